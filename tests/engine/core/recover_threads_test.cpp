// The recovery run with several writer threads: the same files under the same names, the
// same counts and the same report lines in the same order as a run on one thread; a stop
// leaves only whole files; a full target reports each file it could not take.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/fat/FatEngine.h"
#include "engine/ntfs/NtfsEngine.h"
#include "engine_test_support.h"
#include "platform/qx_error.h"

namespace {

using namespace enginetest;

class ThreadsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    RegisterFatEngine();
    RegisterNtfsEngine();
  }
};
const auto* g_threadsEnvironment = ::testing::AddGlobalTestEnvironment(new ThreadsEnvironment);

// A scanned fixture whose found files are all checked, each listed copies times (the same
// name in the same folder: the copies get numbered names).
std::unique_ptr<ScanRun> ScanWithDuplicates(const fs::path& image, const wchar_t* fsName, wchar_t letter,
                                            int copies) {
  auto scan = std::make_unique<ScanRun>();
  scan->volume = MakeVolume(letter, image, fsName);
  g_nScanMode = SCAN_MODE_DELETED;
  EXPECT_TRUE(scan->RunToEnd());
  const size_t found = scan->results.FoundFileCount();
  auto add = [&](const FoundFileItem* it, const std::wstring& name, const std::wstring& path) {
    auto* dup = new FoundFileItem(name.c_str(), path.c_str(), L"", it->Size, it->FileId);
    dup->Size = it->Size;
    dup->Recoverable = it->Recoverable;
    dup->FirstCluster = it->FirstCluster;
    dup->Deleted = it->Deleted;
    scan->results.AddFoundFile(dup);
  };
  const std::wstring firstFolder = found ? scan->results.FoundFileAt(0)->GetPath() : std::wstring();
  for (size_t i = 0; i < found; ++i) {
    const FoundFileItem* it = scan->results.FoundFileAt(i);
    for (int c = 1; c < copies; ++c) add(it, it->GetName(), it->GetPath());
    // Different files under one name in one folder: which one gets which number shows.
    add(it, L"clash.dat", firstFolder);
  }
  for (size_t i = 0; i < scan->results.FoundFileCount(); ++i) scan->results.FoundFileAt(i)->Checked = 1;
  return scan;
}

// What a run left: the files below its target (relative path and bytes' hash), its counts
// and what it showed, target paths made relative.
struct Outcome {
  std::map<std::string, std::string> files;
  std::vector<std::tuple<std::wstring, std::wstring, int, uint32_t, std::string>> failures;
  std::vector<std::wstring> names;
  uint64_t written = 0, failed = 0, notAttempted = 0;
  bool stopped = false;
};

std::string Relative(const std::wstring& path, const fs::path& target) {
  const std::string p = qx::WideToUtf8(path);
  const std::string t = target.string() + "/";
  return p.rfind(t, 0) == 0 ? p.substr(t.size()) : p;
}

std::map<std::string, std::string> FilesBelow(const fs::path& target) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(target)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), target).string()] = Sha256OfFile(e.path());
  }
  return files;
}

struct RunOptions {
  int keepStructure = 0;
  unsigned threads = 1;
  std::function<void(CRecoverProcess&)> beforeRun;
};

Outcome Recover(ScanRun& scan, const fs::path& target, const RunOptions& options, CTestRecoverView* view) {
  fs::create_directories(target);
  RecoverRunSetup setup;
  setup.results = &scan.results;
  setup.scanControl = &scan.scan;
  setup.scanMode = SCAN_MODE_DELETED;
  setup.volume = &scan.volume;
  setup.targetPath = qx::Utf8ToWide(target.string());
  setup.keepStructure = options.keepStructure;
  CRecoverProcess run(setup, view);
  run.SetWriterThreads(options.threads);
  if (options.beforeRun) options.beforeRun(run);
  run.RecoverThread();
  Outcome out;
  out.files = FilesBelow(target);
  for (const RecoverFailure& f : view->Failures()) {
    out.failures.emplace_back(f.name, f.sourcePath, static_cast<int>(f.problem), f.detail,
                              Relative(f.targetPath, target));
  }
  out.names = view->Names();
  out.written = run.GetWrittenCount();
  out.failed = run.GetFailedCount();
  out.notAttempted = run.GetNotAttemptedCount();
  out.stopped = run.WasStopped();
  return out;
}

void ExpectSameOutcome(const Outcome& one, const Outcome& many) {
  EXPECT_EQ(many.files, one.files);
  EXPECT_EQ(many.failures, one.failures);
  EXPECT_EQ(many.names, one.names);
  EXPECT_EQ(many.written, one.written);
  EXPECT_EQ(many.failed, one.failed);
  EXPECT_EQ(many.notAttempted, one.notAttempted);
}

struct SameCase {
  const char* fixture;
  const wchar_t* fsName;
  int keepStructure;
  bool unreadableClusters;  // every seventh 4 KiB block of the image fails after the scan
};

class SameAsOneThread : public ::testing::TestWithParam<SameCase> {};

// Names, bytes, counts, failure lines and the names shown are those of a run on one
// thread, on each file system, flat and with the folders kept, with and without
// unreadable clusters.
TEST_P(SameAsOneThread, WritesAndReportsTheSame) {
  const SameCase c = GetParam();
  const fs::path image = SharedFixtureImage(c.fixture);
  std::atomic<bool> failing{false};
  std::unique_ptr<ScopedFakeNtfsReaders> fake;
  if (c.unreadableClusters) {
    fake = std::make_unique<ScopedFakeNtfsReaders>(qxtest::ReadFileBytes(image), nullptr,
                                                   [&](int64_t off, uint32_t len) -> uint32_t {
                                                     if (!failing.load()) return 0;
                                                     for (int64_t b = off / 4096; b * 4096 < off + len; ++b) {
                                                       if (b % 7 == 3) return qx::kErrCrc;
                                                     }
                                                     return 0;
                                                   });
  }
  auto scan = ScanWithDuplicates(image, c.fsName, L'T', 3);
  ASSERT_GT(scan->results.FoundFileCount(), 3u);
  failing = true;
  qxtest::ScratchDir out;
  CTestRecoverView oneView, manyView;
  const Outcome one = Recover(*scan, out / "one", {c.keepStructure, 1, nullptr}, &oneView);
  const Outcome many = Recover(*scan, out / "many", {c.keepStructure, 4, nullptr}, &manyView);
  ExpectSameOutcome(one, many);
  EXPECT_EQ(one.written + one.failed + one.notAttempted, scan->results.FoundFileCount());
  EXPECT_EQ(one.notAttempted, 0u);
  if (c.unreadableClusters) {
    EXPECT_GT(one.failures.size(), 0u);
  } else {
    EXPECT_EQ(one.written, scan->results.FoundFileCount());
    EXPECT_EQ(one.files.size(), scan->results.FoundFileCount());
  }
  // The copies of a name are numbered: "(1)" and "(2)" beside the plain name.
  size_t numbered = 0;
  for (const auto& f : many.files) numbered += f.first.find("(2)") != std::string::npos ? 1 : 0;
  EXPECT_GT(numbered, 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SameAsOneThread,
                         ::testing::Values(SameCase{"ntfs/ntfs_c4k", L"NTFS", 0, false},
                                           SameCase{"ntfs/ntfs_c4k", L"NTFS", 1, false},
                                           SameCase{"engine/ntfs_fragmft", L"NTFS", 1, false},
                                           SameCase{"ntfs/ntfs_c1k", L"NTFS", 1, true},
                                           SameCase{"fat/fat32", L"FAT32", 0, false},
                                           SameCase{"fat/fat16", L"FAT", 1, false},
                                           SameCase{"exfat/exfat", L"exFAT", 1, false}),
                         [](const ::testing::TestParamInfo<SameCase>& p) {
                           std::string name = fs::path(p.param.fixture).filename().string() +
                                              (p.param.keepStructure ? "_kept" : "_flat") +
                                              (p.param.unreadableClusters ? "_unreadable" : "");
                           return name;
                         });

// A stop while the threads copy: what was written is whole and named as in a full run,
// nothing partial stays, and every item is counted once.
TEST(RecoverThreads, StopLeavesOnlyWholeFiles) {
  const fs::path image = SharedFixtureImage("ntfs/ntfs_c4k");
  std::atomic<CRecoverProcess*> running{nullptr};
  std::atomic<int> reads{0};
  ScopedFakeNtfsReaders fake(qxtest::ReadFileBytes(image), [&](int64_t, uint32_t) {
    CRecoverProcess* run = running.load();
    if (run == nullptr) return;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    if (reads.fetch_add(1) == 40) run->StopRun();
  });
  auto scan = ScanWithDuplicates(image, L"NTFS", L'T', 8);
  const size_t count = scan->results.FoundFileCount();
  qxtest::ScratchDir out;
  CTestRecoverView fullView, stopView;
  const Outcome full = Recover(*scan, out / "full", {1, 1, nullptr}, &fullView);
  ASSERT_EQ(full.written, count);
  const Outcome stopped =
      Recover(*scan, out / "stopped", {1, 4, [&](CRecoverProcess& run) { running = &run; }}, &stopView);
  running = nullptr;
  EXPECT_TRUE(stopped.stopped);
  EXPECT_GT(stopped.written, 0u);
  EXPECT_LT(stopped.written, count);
  EXPECT_EQ(stopped.failed, 0u);
  EXPECT_EQ(stopped.written + stopped.notAttempted, count);
  EXPECT_TRUE(stopped.failures.empty());  // a stop is no failure of the files it did not come to
  EXPECT_EQ(stopped.files.size(), stopped.written);
  for (const auto& [rel, sha] : stopped.files) {
    auto it = full.files.find(rel);
    ASSERT_NE(it, full.files.end()) << rel;
    EXPECT_EQ(sha, it->second) << rel << " is not whole";
  }
}

// A target file system that fills up while four threads write to it (a small tmpfs): each
// file that did not fit has its own line, in the items' order; what stays is whole; the
// counts add up.
TEST(RecoverThreads, FullTmpfsReportsEachFileAndKeepsOnlyWholeOnes) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const fs::path image = SharedFixtureImage("ntfs/ntfs_c4k");
  auto scan = ScanWithDuplicates(image, L"NTFS", L'T', 6);
  const size_t count = scan->results.FoundFileCount();
  qxtest::ScratchDir out;
  CTestRecoverView fullView;
  const Outcome full = Recover(*scan, out / "full", {0, 1, nullptr}, &fullView);
  ASSERT_EQ(full.written, count);

  const fs::path small = out / "small";
  fs::create_directories(small);
  if (::mount("qxr-test", small.c_str(), "tmpfs", 0, "size=160k") != 0)
    GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
  CTestRecoverView view;  // the folder chooser after "DiskNoSpace" is cancelled
  const Outcome got = Recover(*scan, small / "target", {0, 4, nullptr}, &view);
  ::umount2(small.c_str(), MNT_DETACH);

  EXPECT_GT(got.written, 0u);
  EXPECT_LT(got.written, count);
  EXPECT_EQ(got.written + got.failed + got.notAttempted, count);
  EXPECT_EQ(got.failures.size(), got.failed + got.notAttempted);
  for (const auto& f : got.failures) {
    const int problem = std::get<2>(f);
    EXPECT_TRUE(problem == static_cast<int>(RecoverProblem::WriteFailed) ||
                problem == static_cast<int>(RecoverProblem::TargetNotCreated) ||
                problem == static_cast<int>(RecoverProblem::NotAttempted))
        << problem;
    EXPECT_EQ(std::get<3>(f), qx::kErrDiskFull);
  }
  // The lines follow the items' order: their (name, folder) pairs are a subsequence of
  // the items'.
  size_t line = 0;
  for (size_t i = 0; i < count && line < got.failures.size(); ++i) {
    const FoundFileItem* it = scan->results.FoundFileAt(i);
    if (it->GetName() == std::get<0>(got.failures[line]) && it->GetPath() == std::get<1>(got.failures[line]))
      ++line;
  }
  EXPECT_EQ(line, got.failures.size());
  EXPECT_EQ(got.files.size(), got.written);
  for (const auto& [rel, sha] : got.files) {
    auto it = full.files.find(rel);
    ASSERT_NE(it, full.files.end()) << rel;
    EXPECT_EQ(sha, it->second) << rel << " is not whole";
  }
}

}  // namespace
