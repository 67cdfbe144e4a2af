// The main window's live result list at the scale of a large scan, offscreen.
//
//   bench_result_feed [items] [append-seconds]
//
// The main window opens on its result page and starts its result feed; a worker thread plays
// a scan that appends `items` found files (default 1,000,000) through the result store,
// spread evenly over `append-seconds` (default 2; 0: as fast as it can). The driver reports:
//  - the longest stall of the UI thread: the largest lateness of a 5 ms timer on it, for the
//    whole run (feed ticks, row publishing, painting);
//  - the time from the last append to the last row shown (the list holds every row and its
//    views were handed all of them), and to the feed's completion after the scan "ended";
//  - the peak resident memory of the process (VmHWM) and the resident memory at the end.
// Goals: no stall over 50 ms, the whole list in under 5 s, under 1 GiB for a million items.
//
// Everything runs in a scratch folder for the per-user data; the window loads the plug-ins
// and language files of the build's bin folder.
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/main_frame.h"
#include "app/main_messages.h"
#include "app/program_start.h"
#include "bench/bench_support.h"
#include "common/ScanMode.h"
#include "common/app_environment.h"
#include "engine/core/FoundFileItem.h"
#include "platform/qx_strings.h"
#include "ui/ui.h"

namespace {

using qxbench::Clock;
using qxbench::Ms;
using qxbench::ThreadCpuMs;

long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

const wchar_t* const kStems[] = {L"IMG_", L"DSC", L"report-", L"invoice_", L"Scan ", L"backup.", L"notes"};
const wchar_t* const kExts[] = {L".jpg", L".png", L".docx", L".pdf", L".mp4", L".txt", L".xlsx", L".zip"};

}  // namespace

int main(int argc, char** argv) {
  const size_t items = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const double appendSeconds = argc > 2 ? std::strtod(argv[2], nullptr) : 2.0;

  // Scratch per-user folders.
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("qxr-bench-feed-" + std::to_string(getpid()));
  for (const char* sub : {"data", "config", "tmp"}) std::filesystem::create_directories(scratch / sub);
  setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);

  int qargc = 1;
  static char arg0[] = "bench_result_feed";
  static char* qargv[] = {arg0, nullptr};
  qx::ui::CUiApplication::Init(qargc, qargv);
  if (!qxapp::LoadProgramSkin()) {
    std::fprintf(stderr, "no skin\n");
    return 1;
  }
  qxapp::CMainFrame::SetQuitOnDestroy(false);
  InitAppEnvironment();
  const std::wstring programFolder = qx::Utf8ToWide(QXR_BENCH_PROGRAM_DIR);
  SetProgramFolderFromExecutablePath(programFolder + L"/QXRecovery");

  g_nScanMode = SCAN_MODE_DELETED;
  auto* frame = new qxapp::CMainFrame(programFolder);
  if (!frame->Create(qx::kNoWindow, L"QXRecovery", qx::ui::kUiWsMainWindow, 0, 0, 1024, 768)) return 1;
  qx::ui::CUiApplication::WaitWithPump([] { return false; }, 100);
  frame->FindControl<qx::ui::CTabLayoutUI>(L"tabMain")->SelectItem(qxapp::kPageScanResults);
  auto* list = frame->FindControl<qx::ui::CListUI>(L"listFile");
  if (std::getenv("QXR_BENCH_TILES")) frame->ApplyViewMode(0);
  frame->GetScanControl()->m_bStop.store(false);  // a scan runs
  const long rssBefore = StatusKb("VmRSS");

  const Clock::time_point start = Clock::now();
  // The UI thread's lateness, sampled by a 5 ms timer.
  double worstStallMs = 0;
  double worstBusyMs = 0;  // the UI thread's own CPU time within the longest gap
  Clock::time_point lastBeat = Clock::now();
  double lastCpu = ThreadCpuMs();
  QTimer beat;
  beat.setTimerType(Qt::PreciseTimer);
  QObject::connect(&beat, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    const double cpu = ThreadCpuMs();
    worstStallMs = std::max(worstStallMs, Ms(now - lastBeat) - 5.0);
    worstBusyMs = std::max(worstBusyMs, cpu - lastCpu);
    if (std::getenv("QXR_BENCH_GAPS") && Ms(now - lastBeat) > 30) {
      std::fprintf(stderr, "gap %.1f ms (UI thread busy %.1f ms) at %.0f ms, %d rows\n", Ms(now - lastBeat),
                   cpu - lastCpu, Ms(now - start), list->GetCount());
    }
    lastCpu = cpu;
    lastBeat = now;
  });
  beat.start(5);

  frame->StartResultFeed();
  std::atomic<bool> appended{false};
  Clock::time_point lastAppend;
  std::thread scan([&] {
    CResultStore& store = frame->GetResults();
    const size_t slice = 10000;
    for (size_t i = 0; i < items; ++i) {
      const std::wstring name = std::wstring(kStems[i % 7]) + std::to_wstring(i) + kExts[(i / 7) % 8];
      const std::wstring path = L"C:\\Users\\someone\\Documents\\folder" + std::to_wstring(i % 2000) + L"\\";
      store.AddFoundFile(
          new FoundFileItem(name.c_str(), path.c_str(), L"2024-05-06  07:08", 1000 + i, 16 + i));
      if (appendSeconds > 0 && (i + 1) % slice == 0) {
        const auto due =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                        appendSeconds * static_cast<double>(i + 1) / static_cast<double>(items)));
        std::this_thread::sleep_until(due);
      }
    }
    lastAppend = Clock::now();
    appended = true;
  });

  // The last row shown: every row in the list and handed to its views.
  qx::ui::CUiApplication::WaitWithPump(
      [&] { return appended.load() && static_cast<size_t>(list->GetPublishedCount()) == items; }, 600000);
  const Clock::time_point allShown = Clock::now();
  scan.join();
  const double appendMs = Ms(lastAppend - start);
  const double shownMs = Ms(allShown - lastAppend);
  // The scan ends: the next tick completes the feed.
  frame->GetScanControl()->m_bStop.store(true);
  qx::ui::CUiApplication::WaitWithPump([&] { return !frame->HasTimer(kResultRefreshTimer); }, 10000);
  const double completedMs = Ms(Clock::now() - lastAppend);
  const double feedStallMs = worstStallMs;
  const double feedBusyMs = worstBusyMs;
  worstStallMs = 0;
  worstBusyMs = 0;
  lastCpu = ThreadCpuMs();
  lastBeat = Clock::now();
  // A few scrolls and paints of the full list.
  for (int i = 0; i <= 10; ++i) {
    list->SetScrollPos(list->GetScrollRange() * i / 10);
    frame->GetWidget()->repaint();
    qx::ui::CUiApplication::WaitWithPump([] { return false; }, 20);
  }
  beat.stop();

  std::printf("items                       %zu\n", items);
  std::printf("rows in the list            %d\n", list->GetCount());
  std::printf("append time (scan thread)   %.0f ms\n", appendMs);
  std::printf("last append -> last row     %.0f ms\n", shownMs);
  std::printf("last append -> completion   %.0f ms (after the scan ended)\n", completedMs);
  std::printf("longest UI-thread stall     %.1f ms wall clock (while feeding)\n", feedStallMs);
  std::printf("longest UI-thread work      %.1f ms of its own CPU time between two beats\n", feedBusyMs);
  std::printf("longest stall, scrolling    %.1f ms (11 jumps over the full list, each repainted)\n",
              worstStallMs);
  std::printf("resident before the scan    %.0f MiB\n", rssBefore / 1024.0);
  std::printf("peak resident (VmHWM)       %.0f MiB\n", StatusKb("VmHWM") / 1024.0);
  std::printf("resident at the end         %.0f MiB\n", StatusKb("VmRSS") / 1024.0);

  frame->Close();
  qx::ui::CUiApplication::WaitWithPump(
      [] { return qx::ui::WindowImplBase::FindWindowByClass(qxapp::kMainWindowClassName) == nullptr; },
      10000);
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return 0;
}
