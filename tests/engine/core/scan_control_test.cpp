#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "engine/core/EngineMessages.h"
#include "engine/core/ResultStore.h"
#include "engine/core/ScanControl.h"
#include "engine/ntfs/NtfsEngine.h"
#include "engine_test_support.h"

namespace {

using namespace enginetest;

// The build's language files for every test of this binary (the engine formats its texts
// from them), and the NTFS scan and writer that the recovery tests run.
class LanguageEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    UseBuildLanguageFiles();
    RegisterNtfsEngine();
  }
};
const auto* g_languageEnvironment = ::testing::AddGlobalTestEnvironment(new LanguageEnvironment);

std::atomic<double> g_now{1000.0};
double FakeClock() { return g_now.load(); }

class ScanControlTest : public ::testing::Test {
 protected:
  void SetUp() override { g_nScanMode = SCAN_MODE_DELETED; }
  void TearDown() override {
    CScanControl::SetClock(nullptr);
    CScanControl::ResetProgressTimes();
    g_nScanMode = SCAN_MODE_DELETED;
  }
};

// A volume scan of a test file-system name: the body the test gives, run through the
// controller's dispatch. The table entry is put back afterwards.
class ScopedVolumeScan {
 public:
  ScopedVolumeScan(const std::wstring& name, CScanControl::VolumeScanFn fn)
      : m_name(name), m_old(CScanControl::GetVolumeScan(name)) {
    CScanControl::SetVolumeScan(name, std::move(fn));
  }
  ~ScopedVolumeScan() { CScanControl::SetVolumeScan(m_name, m_old); }

 private:
  std::wstring m_name;
  CScanControl::VolumeScanFn m_old;
};

TEST_F(ScanControlTest, StartWithoutOwnerOrTarget) {
  CScanControl orphan(nullptr, qx::kNoWindow);
  VolumeEntry v;
  orphan.m_pTargetVolume = &v;
  EXPECT_FALSE(orphan.Start());
  EXPECT_FALSE(orphan.IsRunning());

  ScanRun run;
  EXPECT_FALSE(run.scan.Start());  // no target volume in SCAN_MODE_DELETED
  EXPECT_FALSE(run.scan.IsRunning());
  run.window.PumpOnce();
  EXPECT_EQ(run.CountOf(WM_SCAN_END), 1u);
  EXPECT_EQ(run.scan.GetOutcome(), ScanOutcome::NoTarget);
}

TEST_F(ScanControlTest, DeepModeStartsWithoutAVolume) {
  std::atomic<int> ran{0};
  CScanControl::SetScanBody(CScanControl::ScanBody::Deep, [&](CScanControl& s) {
    ran = 1;
    s.SetOutcome(ScanOutcome::Completed);
  });
  g_nScanMode = SCAN_MODE_DEEP;
  ScanRun run;
  ASSERT_TRUE(run.scan.Start());
  run.scan.Wait();
  EXPECT_EQ(ran.load(), 1);
  CScanControl::SetScanBody(CScanControl::ScanBody::Deep, nullptr);

  // Without a deep-scan library the run ends cleanly: not supported, the end message sent.
  ScanRun missing;
  ASSERT_TRUE(missing.scan.Start());
  EXPECT_TRUE(missing.PumpUntilEnd());
  missing.scan.StopAndWait();
  EXPECT_EQ(missing.scan.GetOutcome(), ScanOutcome::NotSupported);
}

TEST_F(ScanControlTest, DispatchByFileSystemName) {
  struct Case {
    const wchar_t* fs;
    bool supported;
    ScanOutcome outcome;
  };
  const Case cases[] = {
      {L"ReFS", true, ScanOutcome::Completed},   // supported, finds nothing
      {L"ntfs", false, ScanOutcome::Completed},  // names compare case-sensitively
      {L"RAW", false, ScanOutcome::Completed},
      {L"FAT32", true, ScanOutcome::NotSupported},  // a scan of another library, absent here
      {L"HFS Plus", true, ScanOutcome::NotSupported},
  };
  for (const Case& c : cases) {
    ScanRun run;
    run.volume.Root = L"Q:\\";
    run.volume.FileSystem = c.fs;
    run.scan.m_pTargetVolume = &run.volume;
    EXPECT_EQ(run.scan.IsFileSystemSupported(), c.supported) << c.fs;
    ASSERT_TRUE(run.RunToEnd()) << c.fs;
    EXPECT_EQ(run.scan.GetOutcome(), c.outcome) << c.fs;
    EXPECT_EQ(run.results.FoundFileCount(), 0u);
    EXPECT_EQ(run.CountOf(WM_SCAN_END), 1u);
    const ScanProgress* last = run.LastProgress();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Total, 0);
    EXPECT_FALSE(last->ShowProgress);
    EXPECT_TRUE(run.scan.IsStopped());
  }
}

TEST_F(ScanControlTest, ReportProgressClipsAndCarriesTheText) {
  ScanRun run;
  run.scan.ReportProgress(150, 100, L"t", 1, 1);
  run.scan.ReportProgress(-5, 100, nullptr, 0, 1);
  run.window.PumpOnce();
  ASSERT_EQ(run.window.Count(), 2u);
  const auto* first = run.window.At(0).payload.As<ScanProgress>();
  EXPECT_EQ(first->Position, 100);
  EXPECT_EQ(first->Total, 100);
  EXPECT_EQ(first->Text, L"t");
  EXPECT_TRUE(first->ShowProgress);
  EXPECT_EQ(run.window.At(0).lParam, 1);
  EXPECT_TRUE(run.window.At(1).payload.As<ScanProgress>()->Text.empty());
  EXPECT_TRUE(run.window.At(1).payload.As<ScanProgress>()->RemainTime.empty());
  // A controller without an owner builds nothing.
  CScanControl orphan(nullptr, run.window.Id());
  orphan.ReportProgress(1, 2, L"x", 1, 1);
  run.window.PumpOnce();
  EXPECT_EQ(run.window.Count(), 2u);
}

TEST_F(ScanControlTest, RemainingTimeClock) {
  EXPECT_EQ(FormatRemainingClock(400000), L"99:06:40");
  EXPECT_EQ(FormatRemainingClock(7384.6), L"02:03:04");
  EXPECT_EQ(FormatRemainingClock(0), L"00:00:00");
  EXPECT_EQ(FormatRemainingClock(-3), L"00:00:00");
}

TEST_F(ScanControlTest, RemainingTimeIsEstimatedAtMostOncePerSecond) {
  if (!LanguageFilesPresent()) GTEST_SKIP() << "language files of the build not made";
  CScanControl::SetClock(FakeClock);
  CScanControl::ResetProgressTimes();
  ScanRun run;
  run.scan.m_tStart = 1000.0;
  g_now = 1010.0;
  run.scan.ReportProgress(10, 100, L"", 1, 1);  // the first report of the process: no fresh estimate
  g_now = 1010.5;
  run.scan.ReportProgress(20, 100, L"", 1, 1);  // within the second: nothing recomputed
  g_now = 1012.0;
  run.scan.ReportProgress(50, 100, L"", 1, 1);  // 12 s for half: 12 s left
  g_now = 1012.4;
  run.scan.ReportProgress(90, 100, L"", 1, 1);  // the same text as the last estimate
  run.window.PumpOnce();
  ASSERT_EQ(run.window.Count(), 4u);
  auto remain = [&](size_t i) { return run.window.At(i).payload.As<ScanProgress>()->RemainTime; };
  EXPECT_TRUE(remain(0).empty());
  EXPECT_TRUE(remain(1).empty());
  EXPECT_EQ(remain(2), FormatUiText(GetUIText(L"RemainTime"), {L"00:00:12"}));
  EXPECT_NE(remain(2).find(L"00:00:12"), std::wstring::npos);
  EXPECT_EQ(remain(3), remain(2));
}

TEST_F(ScanControlTest, ReportPositionByPhaseAndWithoutTotal) {
  CScanControl::SetClock(FakeClock);
  CScanControl::ResetProgressTimes();
  ScanRun run;
  g_now = 2000.0;
  run.scan.ReportPosition(0);  // starts the once-a-second clock
  struct Step {
    int32_t count, phase;
    uint64_t total, position;
    int32_t expect;  // -1: no report
  };
  const Step steps[] = {
      {1, 1, 1000, 250, 25},
      {2, 1, 1000, 500, 25},  // the live transactions: 0 to 50
      {2, 2, 1000, 500, 75},  // the whole-journal walk: 50 to 100
      {2, 2, 0, 500, -1},     // no total: nothing is reported (no division by zero)
  };
  size_t expected = 0;
  for (const Step& s : steps) {
    g_now = g_now.load() + 2.0;
    run.scan.m_nPhaseCount = s.count;
    run.scan.m_nPhase = s.phase;
    run.scan.SetTotal(s.total);
    run.scan.ReportPosition(s.position);
    run.window.PumpOnce();
    if (s.expect >= 0) ++expected;
    ASSERT_EQ(run.window.Count(), expected);
    if (s.expect >= 0) {
      const auto* p = run.window.At(expected - 1).payload.As<ScanProgress>();
      EXPECT_EQ(p->Position, s.expect);
      EXPECT_EQ(p->Total, 100);
    }
  }
  // Within the same second nothing goes out.
  run.scan.SetTotal(10);
  run.scan.ReportPosition(5);
  run.window.PumpOnce();
  EXPECT_EQ(run.window.Count(), expected);
}

TEST_F(ScanControlTest, PauseAndResumeWithoutAThreadChangeNothing) {
  ScanRun run;
  run.scan.Pause();
  EXPECT_FALSE(run.scan.m_bPaused.load());
  EXPECT_TRUE(run.scan.m_evPause.IsSet());
  run.scan.Resume();
  run.scan.Stop();
  run.scan.StopAndWait();
  EXPECT_TRUE(run.scan.m_evPause.IsSet());
}

// A walk over a slow source: each unit of work waits at the pause event, checks the stop
// flag and adds one item.
struct SlowWalk {
  std::atomic<int> units{0};
  std::atomic<bool> ended{false};
  int total = 1000000;
  CScanControl::VolumeScanFn Fn() {
    return [this](CScanControl& s, const std::wstring&) {
      for (int i = 0; i < total; ++i) {
        s.WaitWhilePaused();
        if (s.IsStopped()) break;
        s.AddFoundFile(new FoundFileItem(L"f.bin", L"Q:\\", L"", 1, static_cast<uint64_t>(i)));
        units.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ended = true;
    };
  }
};

TEST_F(ScanControlTest, PauseResumeAndStopOfARunningScan) {
  SlowWalk walk;
  ScopedVolumeScan table(L"UDF", walk.Fn());
  ScanRun run;
  run.volume.FileSystem = L"UDF";
  run.scan.m_pTargetVolume = &run.volume;
  ASSERT_TRUE(run.scan.Start());
  while (walk.units.load() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  run.scan.Pause();
  EXPECT_TRUE(run.scan.m_bPaused.load());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int paused = walk.units.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(walk.units.load(), paused + 1);  // at most the unit under way when paused

  run.scan.Resume();
  while (walk.units.load() < paused + 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Stop while paused: the stop wakes the thread, and Stop returns once it has ended.
  run.scan.Pause();
  run.scan.Stop();
  EXPECT_TRUE(walk.ended.load());
  EXPECT_FALSE(run.scan.IsRunning());
  EXPECT_TRUE(run.PumpUntilEnd(5000));
  EXPECT_EQ(run.scan.GetOutcome(), ScanOutcome::Stopped);
  EXPECT_EQ(run.results.FoundFileCount(), static_cast<size_t>(walk.units.load()));
  run.scan.StopAndWait();
}

// A second Start while a scan runs is refused, and no end message is sent for it (the
// running scan's own end is still to come).
TEST_F(ScanControlTest, SecondStartIsRefused) {
  SlowWalk walk;
  ScopedVolumeScan table(L"UDF", walk.Fn());
  ScanRun run;
  run.volume.FileSystem = L"UDF";
  run.scan.m_pTargetVolume = &run.volume;
  ASSERT_TRUE(run.scan.Start());
  EXPECT_FALSE(run.scan.Start());
  EXPECT_TRUE(run.scan.IsRunning());
  run.window.PumpOnce();
  EXPECT_EQ(run.CountOf(WM_SCAN_END), 0u);
  run.scan.Stop();
  EXPECT_TRUE(run.PumpUntilEnd(5000));
  EXPECT_EQ(run.CountOf(WM_SCAN_END), 1u);
  run.scan.StopAndWait();
  // After the end a new run may start.
  walk.total = 3;
  ASSERT_TRUE(run.scan.Start());
  run.scan.Wait();
  EXPECT_EQ(run.scan.GetOutcome(), ScanOutcome::Completed);
}

// Destroying the controller of a paused scan wakes the thread and waits for it: the
// controller is never freed under a running thread.
TEST_F(ScanControlTest, DestructorWakesAndJoinsAPausedScan) {
  SlowWalk walk;
  ScopedVolumeScan table(L"UDF", walk.Fn());
  CResultStore results;
  VolumeEntry volume;
  volume.FileSystem = L"UDF";
  auto done = std::async(std::launch::async, [&] {
    auto scan = std::make_unique<CScanControl>(&results, qx::kNoWindow);
    scan->m_pTargetVolume = &volume;
    scan->Start();
    while (walk.units.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    scan->Pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    scan.reset();
    return walk.ended.load();
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the destructor hung";
  EXPECT_TRUE(done.get());
}

// A scan that does not look at its stop flag for a while: Stop waits only its bound and
// keeps the thread; the controller goes on holding it until it has ended.
TEST_F(ScanControlTest, StopWaitsABoundedTimeAndKeepsTheThread) {
  std::atomic<bool> release{false};
  ScopedVolumeScan table(L"UDF", [&](CScanControl&, const std::wstring&) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ScanRun run;
  run.volume.FileSystem = L"UDF";
  run.scan.m_pTargetVolume = &run.volume;
  ASSERT_TRUE(run.scan.Start());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run.scan.Stop(100));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_TRUE(run.scan.IsRunning());
  EXPECT_FALSE(run.scan.Start());  // still recorded and running
  release = true;
  EXPECT_TRUE(run.scan.Stop());
  EXPECT_TRUE(run.scan.StopAndWait());
  EXPECT_FALSE(run.scan.IsRunning());
}

// The scan thread sends to its owner window (a report before an error box) just as the
// owner's thread stops it: with the owner's pumped wait installed, the stop answers the send
// while it waits, so neither side waits for the other.
TEST_F(ScanControlTest, StopAnswersTheScanThreadWhileItWaits) {
  std::atomic<int> delivered{-1};
  ScopedVolumeScan table(L"UDF", [&](CScanControl& s, const std::wstring&) {
    while (!s.IsStopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool sent = qx::CMessageBus::Instance().Send(s.GetOwnerWindow(), WM_SCAN_PROGRESS, 0, 1,
                                                 MakeScanProgressPayload(new ScanProgress), nullptr, 10000);
    delivered = sent ? 1 : 0;
  });
  // Declared before the run: the run's end still calls the wait, which counts here.
  int pumpedWaits = 0;
  ScanRun run;
  run.scan.SetPumpedWait([&](const std::function<bool()>& done, uint32_t timeoutMs) {
    ++pumpedWaits;
    // The thread ends without a message to this one: look again every 10 ms.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && std::chrono::steady_clock::now() < until) run.window.PumpWait(10);
  });
  run.volume.FileSystem = L"UDF";
  run.scan.m_pTargetVolume = &run.volume;
  ASSERT_TRUE(run.scan.Start());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(run.scan.Stop());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(delivered.load(), 1);
  EXPECT_GE(pumpedWaits, 1);
  EXPECT_TRUE(run.scan.StopAndWait());
}

TEST_F(ScanControlTest, StopFromTheScanThreadDoesNotWaitForItself) {
  std::atomic<bool> ended{false};
  CScanControl* self = nullptr;
  ScopedVolumeScan table(L"UDF", [&](CScanControl& s, const std::wstring&) {
    self->Stop();  // a callback on the scan thread asking for the stop
    ended = s.IsStopped();
  });
  ScanRun run;
  self = &run.scan;
  run.volume.FileSystem = L"UDF";
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_TRUE(ended.load());
}

TEST(PathHelpers, NextPathComponent) {
  struct Case {
    const wchar_t* path;
    std::vector<std::wstring> parts;
  };
  const Case cases[] = {
      {L"a\\bc\\d", {L"a", L"bc", L"d"}},
      {L"a\\\\\"b\\", {L"a", L"b"}},
      {L"", {}},
      {L"\\x", {L"\\x"}},  // the first character is taken as it stands
  };
  for (const Case& c : cases) {
    const wchar_t* cursor = c.path;
    wchar_t out[261];
    std::vector<std::wstring> got;
    while (NextPathComponent(&cursor, out) > 0) got.push_back(out);
    EXPECT_EQ(got, c.parts) << c.path;
  }
  std::wstring longName(300, L'n');
  const wchar_t* cursor = longName.c_str();
  wchar_t out[261];
  EXPECT_EQ(NextPathComponent(&cursor, out), 260);
  EXPECT_EQ(NextPathComponent(&cursor, out), 40);
}

TEST(PathHelpers, IsValidPathText) {
  EXPECT_TRUE(IsValidPathText(L""));
  EXPECT_TRUE(IsValidPathText(L"C:\\dir\\x.txt"));
  for (const wchar_t* bad : {L"a/b", L"a*", L"a?", L"<", L">", L"a|b", L"\"q\""}) {
    EXPECT_FALSE(IsValidPathText(bad)) << bad;
  }
}

}  // namespace
