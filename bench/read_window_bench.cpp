// Sequential reading through the read window, against a plain read of the same file.
//
// The image (1 GiB) is QXR_BENCH_IMAGE when that is set, else a file in the temporary
// folder; it is created on the first run and kept. It is read once before the runs so that
// every run reads from the page cache: the figures compare the reader's own overhead, not
// the disk. The read window runs as the deep scan drives it: path constructor, sequential
// double-buffered mode, ReadNextWindow after each window, touching every 4 KiB of each
// window. The plain reads are what `cat image > /dev/null` does, with a buffer of one
// window and with 128 KiB. At the end the driver prints the read window's rate as a ratio
// of each plain rate (target: at least 0.80).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugins/sdk/DiskMappingPointer.h"

namespace {

constexpr int64_t kImageSize = int64_t{1} << 30;
constexpr double kTargetRatio = 0.8;

std::filesystem::path g_imagePath;
int64_t g_imageLength = 0;

// Creates the image when it is missing or too short: 1 GiB whose every 8-byte group holds
// its own offset.
bool PrepareImage() {
  const char* env = std::getenv("QXR_BENCH_IMAGE");
  g_imagePath = env && *env ? std::filesystem::path(env)
                            : std::filesystem::temp_directory_path() / "qxr-bench-read-window-1GiB.img";
  std::error_code ec;
  const auto existing = std::filesystem::file_size(g_imagePath, ec);
  if (ec || static_cast<int64_t>(existing) < kImageSize) {
    std::fprintf(stderr, "creating %s (1 GiB)\n", g_imagePath.c_str());
    int fd = open(g_imagePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<uint64_t> chunk((1 << 20) / 8);
    for (int64_t at = 0; at < kImageSize; at += 1 << 20) {
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint64_t>(at) + 8 * i;
      if (write(fd, chunk.data(), 1 << 20) != (1 << 20)) {
        close(fd);
        return false;
      }
    }
    close(fd);
  }
  g_imageLength = static_cast<int64_t>(std::filesystem::file_size(g_imagePath, ec));
  return !ec && g_imageLength > 0;
}

// Reads the whole image once so that the runs find it in the page cache.
bool WarmImage() {
  int fd = open(g_imagePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> buf(1 << 20);
  while (read(fd, buf.data(), buf.size()) > 0) {
  }
  close(fd);
  return true;
}

void BM_PlainRead(benchmark::State& state) {
  std::vector<char> buf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    int fd = open(g_imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("cannot open the image");
      break;
    }
    int64_t total = 0;
    for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) total += n;
    close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * g_imageLength);
}

// One pass of the deep scan's read loop over a reader whose first window is loaded.
uint64_t ScanSequentially(CDiskMappingPointer& reader) {
  uint64_t sum = 0;
  reader.BeginDoubleBuffer();
  while (!reader.IsPastEnd() && reader.LastError == 0) {
    const uint8_t* data = reader.Buffer + reader.Cursor;
    const int64_t available = reader.GetAvailableBytes();
    if (available <= 0) break;
    for (int64_t off = 0; off < available; off += 4096) sum += data[off];
    reader.ReadNextWindow();
  }
  reader.EndDoubleBuffer();
  return sum;
}

bool ReaderFits(const CDiskMappingPointer& reader) {
  return reader.LastError == 0 && reader.TotalLength == g_imageLength;
}

// A new reader per pass, as a scan makes one: the buffer's first use is measured too.
void BM_ReadWindowSequential(benchmark::State& state) {
  const std::wstring path = g_imagePath.wstring();
  for (auto _ : state) {
    CDiskMappingPointer reader(path, 0, 0, 512, 0);
    if (!ReaderFits(reader)) {
      state.SkipWithError("the read window cannot read the image");
      break;
    }
    benchmark::DoNotOptimize(ScanSequentially(reader));
  }
  state.SetBytesProcessed(state.iterations() * g_imageLength);
}

// One reader for every pass (a seek to 0 starts the next): the steady reading rate.
void BM_ReadWindowSequentialReused(benchmark::State& state) {
  CDiskMappingPointer reader(g_imagePath.wstring(), 0, 0, 512, 0);
  if (!ReaderFits(reader)) {
    state.SkipWithError("the read window cannot read the image");
    return;
  }
  for (auto _ : state) {
    reader.SeekTo(0);
    benchmark::DoNotOptimize(ScanSequentially(reader));
  }
  state.SetBytesProcessed(state.iterations() * g_imageLength);
}

BENCHMARK(BM_PlainRead)
    ->Arg(kDefaultReadWindowSize)
    ->Arg(int64_t{128} * 1024)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);
BENCHMARK(BM_ReadWindowSequential)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ReadWindowSequentialReused)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The console report, plus the bytes per second of each run for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : benchmark::ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    benchmark::ConsoleReporter::ReportRuns(reports);
    for (const auto& run : reports) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      if (seconds > 0)
        m_rates[ShortName(run.benchmark_name())] = static_cast<double>(g_imageLength) / seconds;
    }
  }

  void Finalize() override {
    benchmark::ConsoleReporter::Finalize();
    std::printf("\nread window rate / plain read rate (target %.2f):\n", kTargetRatio);
    for (const auto& [windowName, windowRate] : m_rates) {
      if (windowName.rfind("BM_ReadWindow", 0) != 0) continue;
      for (const auto& [plainName, plainRate] : m_rates) {
        if (plainName.rfind("BM_PlainRead", 0) != 0) continue;
        const double ratio = windowRate / plainRate;
        std::printf("  %-30s %6.0f MiB/s  vs  %-22s %6.0f MiB/s  ratio %.2f%s\n", windowName.c_str(),
                    windowRate / (1 << 20), plainName.c_str(), plainRate / (1 << 20), ratio,
                    ratio >= kTargetRatio ? "" : "  (below target)");
      }
    }
  }

 private:
  // "BM_PlainRead/131072/min_time:3.000/real_time" -> "BM_PlainRead/131072".
  static std::string ShortName(const std::string& name) {
    const size_t options = name.find("/min_time");
    return options == std::string::npos ? name : name.substr(0, options);
  }

  std::map<std::string, double> m_rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!PrepareImage() || !WarmImage()) {
    std::fprintf(stderr, "cannot prepare the benchmark image %s\n", g_imagePath.c_str());
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
