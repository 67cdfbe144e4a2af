// Filling the three result trees (folders, dates, categories) from a large scan, offscreen.
//
//   bench_tree_fill [items] [items per feed tick]
//
// `items` results (default 1,000,000) are pushed into the three trees as the result feed
// does, `items per feed tick` (default 5002) per tree at a time, each tick as soon as the
// event loop turns (far faster than the one-second feed, so the fill is what is measured);
// then the end sentinel. The results lie in 4,000 folders on two drives, over three years of
// days and 60 extensions. Reported: the time from the first push to the last tree's end,
// the node counts, and the longest UI-thread stall: the longest gap between two turns of a
// 1 ms timer while the fill runs, on the clock and in the UI thread's processor time, and
// the longest feed tick itself (a turn of the event loop may hold one feed tick and one
// batch of the trees' fill). Goal: the trees in under 10 s, no stall over 50 ms.
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "results/category_tree.h"
#include "results/check_tree_view.h"
#include "results/date_tree.h"
#include "results/folder_tree.h"
#include "tests/results/tree_test_support.h"
#include "ui/application.h"

using namespace qxresults;

namespace {

using qxbench::Clock;
using qxbench::Ms;
using qxbench::Rng;
using qxbench::ThreadCpuMs;

struct Item {
  std::wstring path, time, ext;
};

std::vector<Item> MakeItems(size_t count) {
  static const wchar_t* kExts[] = {
      L"jpg", L"png", L"gif", L"bmp",  L"tif", L"psd", L"raw", L"nef",  L"cr2", L"webp", L"mp3", L"wav",
      L"ogg", L"m4a", L"wma", L"flac", L"amr", L"ape", L"doc", L"docx", L"xls", L"xlsx", L"ppt", L"pptx",
      L"pdf", L"txt", L"rtf", L"odt",  L"xml", L"css", L"cpp", L"h",    L"mp4", L"avi",  L"mkv", L"mov",
      L"wmv", L"flv", L"3gp", L"mpg",  L"ts",  L"vob", L"eml", L"pst",  L"ost", L"msg",  L"dbx", L"mbx",
      L"zip", L"rar", L"7z",  L"exe",  L"dll", L"iso", L"cab", L"gz",   L"tar", L"bin",  L"dat", L"unknow"};
  std::vector<std::wstring> folders;
  Rng rng;
  for (int i = 0; i < 4000; ++i) {
    std::wstring f = (i % 3 == 0 ? L"D:\\" : L"C:\\");
    const int depth = 1 + static_cast<int>(rng.Next() % 4);
    for (int d = 0; d < depth; ++d) f += L"folder" + std::to_wstring(rng.Next() % 40) + L"\\";
    folders.push_back(f);
  }
  folders.push_back(L"C:\\");
  folders.push_back(L"D:\\");
  std::vector<Item> items(count);
  wchar_t time[32];
  for (auto& it : items) {
    it.path = folders[rng.Next() % folders.size()];
    const uint32_t day = rng.Next() % (3 * 365);
    swprintf(time, 32, L"%04u-%02u-%02u  %02u:%02u", 2021 + day / 365, 1 + (day % 365) / 31 % 12,
             1 + day % 28, rng.Next() % 24, rng.Next() % 60);
    it.time = time;
    it.ext = kExts[rng.Next() % (sizeof(kExts) / sizeof(kExts[0]))];
  }
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const size_t perTick = argc > 2 ? std::max<size_t>(1, std::strtoull(argv[2], nullptr, 10)) : 5002;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qargc = 1;
  char arg0[] = "bench_tree_fill";
  char* qargv[] = {arg0, nullptr};
  qx::ui::CUiApplication::Init(qargc, qargv);
  treetest::SetEnglishTreeTexts();

  std::printf("making %zu items...\n", count);
  const std::vector<Item> items = MakeItems(count);

  QWidget host;
  host.resize(660, 600);
  CCheckTreeView folder(std::make_unique<CPathTreeCtrl>(), &host);
  CCheckTreeView date(std::make_unique<CTimeTreeCtrl>(), &host);
  CCheckTreeView type(std::make_unique<CTypeTreeCtrl>(), &host);
  CCheckTreeView* trees[] = {&folder, &date, &type};
  int x = 0;
  for (CCheckTreeView* t : trees) {
    t->setGeometry(x, 0, 220, 600);
    t->show();
    x += 220;
  }
  host.show();
  // The window has painted once before the scan starts, as the program's has (the first
  // paint loads the fonts).
  {
    const auto until = Clock::now() + std::chrono::milliseconds(200);
    qx::ui::CUiApplication::WaitWithPump([&] { return Clock::now() >= until; }, 1000);
  }

  // The longest gap between two turns of the event loop, on the clock and in the UI
  // thread's own processor time (which leaves out the time other processes of a busy
  // machine held the processor).
  Clock::time_point lastBeat = Clock::now();
  double lastCpu = ThreadCpuMs();
  Clock::duration longest{};
  double longestCpu = 0;
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    const double cpu = ThreadCpuMs();
    longest = std::max(longest, now - lastBeat);
    longestCpu = std::max(longestCpu, cpu - lastCpu);
    lastBeat = now;
    lastCpu = cpu;
  });

  const auto start = Clock::now();
  for (CCheckTreeView* t : trees) t->Ctrl().StartFill();
  size_t next = 0;
  QTimer feed;
  Clock::duration longestFeed{};
  QObject::connect(&feed, &QTimer::timeout, [&] {
    const auto tickStart = Clock::now();
    const size_t end = std::min(count, next + perTick);
    for (; next < end; ++next) {
      folder.Ctrl().PushEntry(items[next].path, 0);
      date.Ctrl().PushEntry(items[next].time, 0);
      type.Ctrl().PushEntry(items[next].ext, 0);
    }
    if (next == count) {
      for (CCheckTreeView* t : trees) t->Ctrl().PushEntry(kTreeDataEnd, 1);
      feed.stop();
    }
    longestFeed = std::max(longestFeed, Clock::now() - tickStart);
  });
  feed.start(0);
  lastBeat = Clock::now();
  lastCpu = ThreadCpuMs();
  heartbeat.start(1);
  qx::ui::CUiApplication::WaitWithPump(
      [&] { return !folder.Ctrl().IsFilling() && !date.Ctrl().IsFilling() && !type.Ctrl().IsFilling(); },
      qx::kInfinite);
  const auto elapsed = Clock::now() - start;
  heartbeat.stop();

  std::printf("trees filled from %zu items (%zu per tick) in %.0f ms\n", count, perTick, Ms(elapsed));
  std::printf("nodes: folder %zu (drives %d), date %zu, category %zu\n", folder.Ctrl().Nodes().Size(),
              folder.CtrlAs<CPathTreeCtrl>().GetDriveCount(), date.Ctrl().Nodes().Size(),
              type.Ctrl().Nodes().Size());
  std::printf("longest UI-thread stall: %.1f ms on the clock, %.1f ms of the UI thread's processor time\n",
              Ms(longest), longestCpu);
  std::printf("longest feed tick (the pushes of one tick into the three queues): %.1f ms\n", Ms(longestFeed));
  std::printf("goal: under 10000 ms, no stall over 50 ms: %s\n",
              Ms(elapsed) < 10000 && Ms(longest) <= 50 ? "met" : "NOT met");
  return 0;
}
