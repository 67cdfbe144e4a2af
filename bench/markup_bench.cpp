// Laying out the preview's hex dump through the inline mark-up, offscreen.
//
//   bench_markup [Google Benchmark flags]
//
// One full dump (1,920 bytes: 120 rows of 16, a 4-pixel space after each byte) is set into a
// mark-up text and measured, as the preview window does for its hex and character columns;
// a second case draws it as well. A fresh text each iteration, so nothing is reused.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <string>
#include <vector>

#include "preview/preview_text.h"
#include "ui/markup.h"

namespace {

std::wstring FullDump() {
  std::vector<uint8_t> bytes(qxpreview::kHexDumpBytes);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  return qxpreview::BuildHexDumpMarkup(bytes.data(), bytes.size()).Binary;
}

bool DumpFont(int id, QFont* font) {
  if (id != 5) return false;
  *font = QFont(QStringLiteral("Monospace"));
  font->setPixelSize(12);
  return true;
}

void BM_SetAndMeasureDump(benchmark::State& state) {
  const std::wstring dump = FullDump();
  for (auto _ : state) {
    qx::ui::CMarkupText text;
    text.Set(dump, DumpFont, QFont(), QColor(Qt::blue));
    QSize size = text.Measure(2000, false);
    benchmark::DoNotOptimize(size);
  }
}
BENCHMARK(BM_SetAndMeasureDump)->Unit(benchmark::kMillisecond);

void BM_SetMeasureAndDrawDump(benchmark::State& state) {
  const std::wstring dump = FullDump();
  QImage canvas(800, 2400, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    qx::ui::CMarkupText text;
    text.Set(dump, DumpFont, QFont(), QColor(Qt::blue));
    QSize size = text.Measure(2000, false);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    text.Draw(painter, QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignTop, Qt::black, false);
    benchmark::DoNotOptimize(size);
  }
}
BENCHMARK(BM_SetMeasureAndDrawDump)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
