#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/NTFSAttr.h"
#include "disk/fs/ntfs/NTFSVolume.h"
#include "engine/ntfs/RecoverFileNtfs.h"
#include "engine_test_support.h"
#include "platform/env_guard.h"
#include "platform/qx_error.h"
#include "rawdisk/RawDiskIo.h"

namespace {

using namespace enginetest;

const char* const kFixtures[] = {"ntfs/ntfs_c512", "ntfs/ntfs_c1k", "ntfs/ntfs_c4k",
                                 "ntfs/ntfs_c64k", "ntfs/ntfs_s4k", "engine/ntfs_fragmft"};

// A scan of a mapped image, then a recovery run of every item (or of those a test checks).
struct Recovery {
  ScanRun scan;
  qx::CRecordingReceiver dialog;  // the recovery dialog's window
  CTestRecoverView view;
  qxtest::ScratchDir out;
  std::wstring target;

  explicit Recovery(const fs::path& image, wchar_t letter = L'V', const wchar_t* fsName = L"NTFS") {
    scan.volume = MakeVolume(letter, image, fsName);
    target = qx::Utf8ToWide((out / "target").string());
    fs::create_directory(out / "target");
  }
  bool Scan() {
    g_nScanMode = SCAN_MODE_DELETED;
    return scan.RunToEnd();
  }
  void CheckAll() {
    for (size_t i = 0; i < scan.results.FoundFileCount(); ++i) scan.results.FoundFileAt(i)->Checked = 1;
  }
  RecoverRunSetup Setup(int keepStructure) {
    RecoverRunSetup s;
    s.results = &scan.results;
    s.scanControl = &scan.scan;
    s.scanMode = SCAN_MODE_DELETED;
    s.volume = &scan.volume;
    s.dialogWindow = dialog.Id();
    s.targetPath = target;
    s.keepStructure = keepStructure;
    return s;
  }
  // Runs the recovery to its end on this thread.
  std::unique_ptr<CRecoverProcess> Run(int keepStructure) {
    auto run = std::make_unique<CRecoverProcess>(Setup(keepStructure), &view);
    run->RecoverThread();
    dialog.PumpOnce();
    return run;
  }
  fs::path TargetFile(const std::string& rel) const { return out / "target" / rel; }
  // Every regular file below the target, relative.
  std::set<std::string> Files() const {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(out / "target")) {
      if (e.is_regular_file()) files.insert(fs::relative(e.path(), out / "target").string());
    }
    return files;
  }
};

const FoundFileItem* FindItem(const CResultStore& store, const std::wstring& name) {
  for (size_t i = 0; i < store.FoundFileCount(); ++i) {
    if (store.FoundFileAt(i)->GetName() == name) return store.FoundFileAt(i);
  }
  return nullptr;
}

class RecoverFixture : public ::testing::TestWithParam<const char*> {};

// Every deleted file of the fixture comes back byte for byte, compressed and fragmented ones
// included, in its folders when the structure is kept.
TEST_P(RecoverFixture, EveryDeletedFileComesBackWhole) {
  const std::string fixture = GetParam();
  Recovery r(SharedFixtureImage(fixture));
  ASSERT_TRUE(r.Scan());
  r.CheckAll();
  auto run = r.Run(1);
  EXPECT_EQ(run->GetWrittenCount(), r.scan.results.FoundFileCount());
  EXPECT_EQ(run->GetFailedCount(), 0u);
  EXPECT_TRUE(r.view.Failures().empty());
  EXPECT_EQ(r.view.Closed(), 1);
  ASSERT_EQ(r.view.Success().size(), 1u);

  size_t compared = 0;
  for (const auto& e : LoadAnyManifest(fixture)) {
    if (!e.deleted || e.dir) continue;
    if (!FindItem(r.scan.results, qx::Utf8ToWide(e.Name()))) continue;  // wiped by the writer of the fixture
    const fs::path file = r.TargetFile(e.path);
    ASSERT_TRUE(fs::exists(file)) << e.path;
    EXPECT_EQ(Sha256OfFile(file), e.sha) << e.path << " " << e.flags;
    ++compared;
  }
  EXPECT_EQ(compared, r.scan.results.FoundFileCount());
  // The progress of each file reached the dialog.
  bool progress = false;
  for (uint32_t id : r.dialog.Ids()) progress |= id == WM_RECOVER_PROGRESS;
  EXPECT_TRUE(progress);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RecoverFixture, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return fs::path(p.param).filename().string();
                         });

// Without the structure every file lands in the target folder itself; equal names get "(n)".
TEST(Recover, FlatTargetWithUniqueNames) {
  Recovery r(SharedFixtureImage("ntfs/ntfs_c4k"));
  ASSERT_TRUE(r.Scan());
  r.CheckAll();
  // Two items with one name: the second becomes "(1)".
  r.scan.results.AddFoundFile(new FoundFileItem(L"gone.txt", L"V:\\docs\\", L"", 7000,
                                                FindItem(r.scan.results, L"gone.txt")->FileId));
  r.scan.results.FoundFileAt(r.scan.results.FoundFileCount() - 1)->Checked = 1;
  auto run = r.Run(0);
  EXPECT_EQ(run->GetFailedCount(), 0u);
  const auto files = r.Files();
  EXPECT_EQ(files.size(), r.scan.results.FoundFileCount());
  EXPECT_TRUE(files.count("gone.txt"));
  EXPECT_TRUE(files.count("gone(1).txt"));
  for (const auto& f : files) EXPECT_EQ(f.find('/'), std::string::npos) << f;
}

// A name that something else takes after the run decided it (here: as the run shows the
// file's name) is passed over for the next numbered one, on one writer thread and on several;
// what took the name is left alone.
TEST(Recover, ANameTakenMeanwhileGetsTheNextNumber) {
  struct TakingView : CTestRecoverView {
    fs::path taken;
    void SetFileNameText(const std::wstring& t) override {
      if (!fs::exists(taken)) qxtest::WriteFileBytes(taken, {1, 2, 3});
      CTestRecoverView::SetFileNameText(t);
    }
  };
  for (unsigned threads : {1u, 4u}) {
    Recovery r(SharedFixtureImage("ntfs/ntfs_c4k"));
    ASSERT_TRUE(r.Scan());
    FoundFileItem* gone = const_cast<FoundFileItem*>(FindItem(r.scan.results, L"gone.txt"));
    ASSERT_NE(gone, nullptr);
    gone->Checked = 1;
    TakingView view;
    view.taken = r.TargetFile("gone.txt");
    CRecoverProcess run(r.Setup(0), &view);
    run.SetWriterThreads(threads);
    run.RecoverThread();
    EXPECT_EQ(run.GetWrittenCount(), 1u) << threads;
    EXPECT_TRUE(view.Failures().empty()) << threads;
    EXPECT_EQ(r.Files(), (std::set<std::string>{"gone.txt", "gone(1).txt"})) << threads;
    EXPECT_EQ(qxtest::ReadFileBytes(r.TargetFile("gone.txt")), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(fs::file_size(r.TargetFile("gone(1).txt")), gone->Size);
  }
}

// ReadToStream decompresses too: thumbnails and previews of compressed files see the file.
TEST(Recover, ReadToStreamDecompresses) {
  Recovery r(SharedFixtureImage("ntfs/ntfs_c512"));
  ASSERT_TRUE(r.Scan());
  std::string want;
  for (const auto& e : LoadAnyManifest("ntfs/ntfs_c512")) {
    if (e.path == "compressed/gone_mixed.bin") want = e.sha;
  }
  const FoundFileItem* item = FindItem(r.scan.results, L"gone_mixed.bin");
  ASSERT_NE(item, nullptr);
  CRecoverFileNTFS reader(qx::kNoWindow);
  auto whole =
      reader.ReadToStream(&r.scan.volume, nullptr, const_cast<FoundFileItem*>(item), 0, SCAN_MODE_DELETED);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(ntfstest::Sha256::Of(whole->GetData()), want);
  EXPECT_EQ(whole->GetPosition(), whole->GetSize());
  auto first = reader.ReadToStream(&r.scan.volume, nullptr, const_cast<FoundFileItem*>(item), 30000,
                                   SCAN_MODE_DELETED);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->GetSize(), 30000);
  EXPECT_TRUE(std::equal(first->GetData().begin(), first->GetData().end(), whole->GetData().begin()));
}

// Where the data of a deleted file lie on the image.
std::vector<tagDataRun_Entry> RunsOf(const std::wstring& root, uint64_t record) {
  CNTFSVolume volume(root.c_str());
  CFileRecord rec(&volume);
  std::vector<tagDataRun_Entry> runs;
  if (!rec.LoadRecord(record) || !rec.BuildAttributes()) return runs;
  auto* data = dynamic_cast<CAttrNonResident*>(rec.GetUnnamedDataAttr());
  if (data) data->GetDataRuns().ForEach([&](tagDataRun_Entry* e) { runs.push_back(*e); });
  return runs;
}

std::vector<uint8_t> FillOf(size_t n) {
  std::vector<uint8_t> fill(n);
  RawDiskIo::FillBadBlocks(fill.data(), static_cast<uint32_t>(n));
  return fill;
}

// Corrupt LZNT1 data is reported and written as fill, never as content; the other units of
// the file keep their place and their bytes.
TEST(Recover, CorruptCompressedUnitIsReportedAndFilled) {
  qxtest::ScratchDir dir;
  const fs::path image = CopyFixtureImage("ntfs/ntfs_c4k", dir.Path());
  std::vector<uint8_t> clean;
  uint64_t record = 0;
  {
    Recovery r(image, L'W');
    ASSERT_TRUE(r.Scan());
    const FoundFileItem* item = FindItem(r.scan.results, L"gone_comp.txt");
    ASSERT_NE(item, nullptr);
    record = item->FileId;
    CRecoverFileNTFS reader(qx::kNoWindow);
    clean = reader.ReadToStream(&r.scan.volume, nullptr, const_cast<FoundFileItem*>(item), 0, 1)->GetData();
    ASSERT_EQ(clean.size(), 70000u);
    auto runs = RunsOf(r.scan.volume.Root, record);
    ASSERT_FALSE(runs.empty());
    ASSERT_NE(runs[0].LCN, -1);
    // The first unit's first chunk becomes garbage: a compressed chunk of 0xFF bytes.
    std::vector<uint8_t> bytes = qxtest::ReadFileBytes(image);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(runs[0].LCN * 4096), 4096, 0xFF);
    qxtest::WriteFileBytes(image, bytes);
  }
  Recovery r(image, L'W');
  ASSERT_TRUE(r.Scan());
  for (size_t i = 0; i < r.scan.results.FoundFileCount(); ++i) {
    if (r.scan.results.FoundFileAt(i)->FileId == record) r.scan.results.FoundFileAt(i)->Checked = 1;
  }
  auto run = r.Run(0);
  EXPECT_EQ(run->GetWrittenCount(), 0u);
  EXPECT_EQ(run->GetFailedCount(), 1u);
  ASSERT_EQ(r.view.Failures().size(), 1u);
  EXPECT_EQ(r.view.Failures()[0].problem, RecoverProblem::DecompressFailed);
  const auto got = qxtest::ReadFileBytes(r.TargetFile("gone_comp.txt"));
  ASSERT_EQ(got.size(), 70000u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 65536, FillOf(65536).begin()));
  EXPECT_TRUE(std::equal(got.begin() + 65536, got.end(), clean.begin() + 65536));
  // The preview does not pass the fill off as the file.
  CRecoverFileNTFS reader(qx::kNoWindow);
  FoundFileItem* item = const_cast<FoundFileItem*>(FindItem(r.scan.results, L"gone_comp.txt"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(reader.ReadToStream(&r.scan.volume, nullptr, item, 0, 1), nullptr);
}

// A read failure inside a file writes a fill of the cluster's size and reports it; the data
// after it keep their place, and the file counts as failed.
TEST(Recover, UnreadableClusterIsFilledAndReported) {
  const fs::path image = SharedFixtureImage("ntfs/ntfs_c4k");
  Recovery clean(image, L'U');
  ASSERT_TRUE(clean.Scan());
  const FoundFileItem* frag = FindItem(clean.scan.results, L"frag.bin");
  ASSERT_NE(frag, nullptr);
  auto runs = RunsOf(clean.scan.volume.Root, frag->FileId);
  ASSERT_GE(runs.size(), 2u);
  const int64_t bad = runs[1].LCN * 4096;  // the first cluster of the second run: VCN runs[1].StartVCN
  const uint64_t badVcn = runs[1].StartVCN;
  CRecoverFileNTFS reader(qx::kNoWindow);
  const std::vector<uint8_t> want =
      reader.ReadToStream(&clean.scan.volume, nullptr, const_cast<FoundFileItem*>(frag), 0, 1)->GetData();

  ScopedFakeNtfsReaders readers(qxtest::ReadFileBytes(image), nullptr, [bad](int64_t off, uint32_t len) {
    return (off < bad + 4096 && bad < off + static_cast<int64_t>(len)) ? uint32_t{qx::kErrCrc} : 0u;
  });
  Recovery r(image, L'U');
  ASSERT_TRUE(r.Scan());
  for (size_t i = 0; i < r.scan.results.FoundFileCount(); ++i) {
    if (r.scan.results.FoundFileAt(i)->GetName() == L"frag.bin") r.scan.results.FoundFileAt(i)->Checked = 1;
  }
  auto run = r.Run(0);
  EXPECT_EQ(run->GetWrittenCount(), 0u);
  EXPECT_EQ(run->GetFailedCount(), 1u);
  ASSERT_EQ(r.view.Failures().size(), 1u);
  EXPECT_EQ(r.view.Failures()[0].problem, RecoverProblem::ReadFailed);
  EXPECT_EQ(r.view.Failures()[0].detail, 1u);  // one cluster filled
  const auto got = qxtest::ReadFileBytes(r.TargetFile("frag.bin"));
  ASSERT_EQ(got.size(), want.size());
  const size_t at = badVcn * 4096;
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(at), want.begin()));
  EXPECT_TRUE(std::equal(got.begin() + static_cast<std::ptrdiff_t>(at),
                         got.begin() + static_cast<std::ptrdiff_t>(at + 4096), FillOf(4096).begin()));
  EXPECT_TRUE(std::equal(got.begin() + static_cast<std::ptrdiff_t>(at + 4096), got.end(),
                         want.begin() + static_cast<std::ptrdiff_t>(at + 4096)));
}

// A full target disk: every file that does not fit is reported, its partial target removed,
// and it counts as failed; the files that fit are written whole.
TEST(Recover, FullTargetDiskIsAFailurePerFile) {
  Recovery r(SharedFixtureImage("ntfs/ntfs_c4k"));
  ASSERT_TRUE(r.Scan());
  r.CheckAll();
  constexpr rlim_t kLimit = 8000;
  size_t small = 0, big = 0;
  for (size_t i = 0; i < r.scan.results.FoundFileCount(); ++i) {
    (r.scan.results.FoundFileAt(i)->Size <= kLimit ? small : big) += 1;
  }
  ASSERT_GT(big, 0u);
  qxtest::FileSizeLimit limit;
  ASSERT_TRUE(limit.Set(kLimit));
  auto run = r.Run(1);
  limit.Restore();

  EXPECT_EQ(run->GetWrittenCount(), small);
  EXPECT_EQ(run->GetFailedCount(), big);
  size_t reported = 0;
  for (const auto& f : r.view.Failures()) {
    EXPECT_EQ(f.problem, RecoverProblem::WriteFailed);
    EXPECT_EQ(f.detail, qx::kErrDiskFull);
    EXPECT_FALSE(fs::exists(qx::WideToUtf8(f.targetPath))) << "partial target left";
    ++reported;
  }
  EXPECT_EQ(reported, big);
  EXPECT_EQ(r.Files().size(), small);
}

// Names and folder names read from the disk are made safe: whatever they hold, every file
// lands inside the target folder.
TEST(Recover, UnsafeNamesFromACraftedImageStayInsideTheTarget) {
  qxtest::ScratchDir dir;
  const fs::path image = CopyFixtureImage("ntfs/ntfs_c4k", dir.Path() / "img");
  std::vector<uint8_t> bytes = qxtest::ReadFileBytes(image);
  std::map<std::string, uint64_t> inode;
  for (const auto& e : ntfstest::LoadManifest("ntfs_c4k")) inode[e.path] = e.inode;
  // Sets the name of the first $FILE_NAME of a record (no longer than the stored one).
  auto setName = [&](uint64_t n, const std::u16string& name) {
    std::vector<uint8_t> rec = ntfstest::ReadRecord(bytes, n);
    size_t fn = ntfstest::FindAttr(rec, 0x30);
    ASSERT_NE(fn, 0u);
    size_t value = fn + (rec[fn + 20] | (rec[fn + 21] << 8));
    ASSERT_LE(name.size(), rec[value + 64]);
    rec[value + 64] = static_cast<uint8_t>(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
      rec[value + 66 + 2 * i] = static_cast<uint8_t>(name[i]);
      rec[value + 66 + 2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
    }
    ntfstest::WriteRecord(&bytes, n, rec);
  };
  setName(inode["docs"], u"..");                  // a folder named ".."
  setName(inode["docs/gone.txt"], u"..\\..\\x");  // a file name with backslashes
  setName(inode["olddir"], u"..\\..");            // a folder name that climbs twice
  setName(inode["olddir/sub"], u"a/\x01");        // a slash and a control character
  setName(inode["olddir/sub/tiny.txt"], u"..");   // a file named ".."
  setName(inode["olddir/old1.txt"], u"\x7F.");
  qxtest::WriteFileBytes(image, bytes);

  Recovery r(image, L'K');
  ASSERT_TRUE(r.Scan());
  r.CheckAll();
  // A crafted item too: a name and a folder far longer than a target name may be.
  const FoundFileItem* gone = nullptr;
  for (size_t i = 0; i < r.scan.results.FoundFileCount(); ++i) {
    if (r.scan.results.FoundFileAt(i)->FileId == inode["docs/gone.txt"]) gone = r.scan.results.FoundFileAt(i);
  }
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->GetPath(), L"K:\\..\\");
  EXPECT_EQ(gone->GetName(), L"..\\..\\x");
  auto* longOne = new FoundFileItem(std::wstring(120, L'\u65E5').c_str(),
                                    (L"K:\\" + std::wstring(200, L'\u00E9') + L"\\..\\").c_str(), L"",
                                    gone->Size, gone->FileId);
  longOne->Checked = 1;
  r.scan.results.AddFoundFile(longOne);

  auto run = r.Run(1);
  EXPECT_EQ(run->GetFailedCount(), 0u);
  EXPECT_EQ(run->GetWrittenCount(), r.scan.results.FoundFileCount());
  const fs::path target = fs::canonical(r.out / "target");
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(target)) {
    const std::string canonical = fs::canonical(e.path()).string();
    EXPECT_EQ(canonical.rfind(target.string() + "/", 0), 0u) << canonical;
    for (const auto& part : fs::relative(e.path(), target)) {
      EXPECT_NE(part, "..");
      EXPECT_NE(part, ".");
      EXPECT_LE(part.string().size(), 255u);
      for (unsigned char c : part.string()) EXPECT_GE(c, 0x20) << e.path();
    }
    files += e.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(files, r.scan.results.FoundFileCount());
  // Nothing was written beside the target.
  std::set<std::string> beside;
  for (const auto& e : fs::directory_iterator(r.out.Path())) beside.insert(e.path().filename().string());
  EXPECT_EQ(beside, std::set<std::string>{"target"});
  EXPECT_TRUE(fs::exists(target / "__" / ".._.._x"));
  EXPECT_EQ(Sha256OfFile(target / "__" / ".._.._x"), [&] {
    for (const auto& e : ntfstest::LoadManifest("ntfs_c4k")) {
      if (e.path == "docs/gone.txt") return e.sha;
    }
    return std::string();
  }());
}

// Stop during a copy: the partial target is removed, the run ends, and the files written
// before still count. The source holds the copy inside a read of frag.bin until the stop
// has been pressed.
TEST(Recover, StopDuringACopyRemovesThePartialTarget) {
  const fs::path image = SharedFixtureImage("ntfs/ntfs_c4k");
  std::atomic<bool> armed{false};
  std::promise<void> reached, release;
  std::shared_future<void> released = release.get_future().share();
  fs::path watched;
  ScopedFakeNtfsReaders readers(qxtest::ReadFileBytes(image), [&](int64_t, uint32_t) {
    if (armed.load() && fs::exists(watched) && fs::file_size(watched) > 0) {
      armed = false;
      reached.set_value();
      released.wait();
    }
  });
  Recovery r(image, L'S');
  watched = r.TargetFile("frag.bin");
  ASSERT_TRUE(r.Scan());
  for (const wchar_t* name : {L"gone.txt", L"frag.bin"}) {
    FoundFileItem* it = const_cast<FoundFileItem*>(FindItem(r.scan.results, name));
    ASSERT_NE(it, nullptr);
    it->Checked = 1;
  }
  armed = true;
  CRecoverProcess run(r.Setup(0), &r.view);
  ASSERT_TRUE(run.Start());
  ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  run.StopRun();
  release.set_value();
  ASSERT_TRUE(run.Wait(30000));
  EXPECT_TRUE(run.WasStopped());
  EXPECT_FALSE(fs::exists(r.TargetFile("frag.bin")));
  EXPECT_TRUE(fs::exists(r.TargetFile("gone.txt")));
  EXPECT_EQ(run.GetWrittenCount(), 1u);
  EXPECT_EQ(run.GetFailedCount(), 0u);
  EXPECT_EQ(r.view.Success().size(), 1u);  // the count of what was written before the stop
  EXPECT_EQ(r.view.Closed(), 1);
  r.dialog.PumpOnce();
  bool progress = false;
  for (uint32_t id : r.dialog.Ids()) progress |= id == WM_RECOVER_PROGRESS;
  EXPECT_TRUE(progress);
}

// The dialog's end never waits for a worker that uses it: the run object stops and joins
// its worker when it goes.
TEST(Recover, DestroyingTheRunStopsAndJoinsTheWorker) {
  const fs::path image = SharedFixtureImage("ntfs/ntfs_c4k");
  ScopedFakeNtfsReaders readers(qxtest::ReadFileBytes(image), [](int64_t, uint32_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  Recovery r(image, L'D');
  ASSERT_TRUE(r.Scan());
  r.CheckAll();
  auto run = std::make_unique<CRecoverProcess>(r.Setup(1), &r.view);
  ASSERT_TRUE(run->Start());
  ASSERT_TRUE(r.dialog.PumpUntil([&] { return r.dialog.Count() > 0; }, 30000));
  auto gone = std::async(std::launch::async, [&] { run.reset(); });
  ASSERT_EQ(gone.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(r.view.Closed(), 1);  // the worker ran its end before the object went
  EXPECT_LT(r.Files().size(), r.scan.results.FoundFileCount());
}

TEST(Recover, NotEnoughFreeSpaceAsksForAnotherFolder) {
  Recovery r(SharedFixtureImage("ntfs/ntfs_c4k"));
  ASSERT_TRUE(r.Scan());
  FoundFileItem* item = r.scan.results.FoundFileAt(0);
  auto* huge = new FoundFileItem(L"huge.bin", item->GetPath().c_str(), L"", 0, item->FileId);
  huge->Size = uint64_t{1} << 62;
  huge->Checked = 1;
  r.scan.results.AddFoundFile(huge);
  qxtest::ScratchDir other;
  r.view.QueueFolder(qx::Utf8ToWide(other.Path().string()));  // still too small: asked again, then cancelled
  auto run = r.Run(0);
  EXPECT_EQ(r.view.Keys(), (std::vector<std::wstring>{L"DiskNoSpace", L"DiskNoSpace"}));
  EXPECT_EQ(run->GetTargetPath(), qx::Utf8ToWide(other.Path().string()));
  EXPECT_EQ(run->GetWrittenCount(), 0u);
  EXPECT_TRUE(r.Files().empty());
  EXPECT_TRUE(r.view.Success().empty());
  EXPECT_EQ(r.view.Closed(), 1);
}

// After a full target the run ends; every item it did not come to gets its own report
// with the reason, and the counts say written, failed and not attempted.
TEST(Recover, ItemsAfterAFullTargetAreEachReportedNotAttempted) {
  Recovery r(SharedFixtureImage("ntfs/ntfs_c4k"));
  ASSERT_TRUE(r.Scan());
  const FoundFileItem* real = r.scan.results.FoundFileAt(0);
  for (size_t i = 0; i < r.scan.results.FoundFileCount(); ++i) r.scan.results.FoundFileAt(i)->Checked = 0;
  auto add = [&](const wchar_t* name, uint64_t size) {
    auto* it = new FoundFileItem(name, real->GetPath().c_str(), L"", 0, real->FileId);
    it->Size = size;
    it->Checked = 1;
    r.scan.results.AddFoundFile(it);
  };
  add(L"first.bin", real->Size);
  add(L"huge.bin", uint64_t{1} << 62);
  add(L"after1.bin", real->Size);
  add(L"after2.bin", real->Size);
  auto run = r.Run(0);  // the folder chooser is cancelled
  EXPECT_EQ(run->GetWrittenCount(), 1u);
  EXPECT_EQ(run->GetFailedCount(), 0u);
  EXPECT_EQ(run->GetNotAttemptedCount(), 3u);
  std::vector<std::wstring> names;
  for (const auto& f : r.view.Failures()) {
    EXPECT_EQ(f.problem, RecoverProblem::NotAttempted);
    EXPECT_EQ(f.detail, qx::kErrDiskFull);
    names.push_back(f.name);
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"huge.bin", L"after1.bin", L"after2.bin"}));
}

// A folder name of the disk that a file in the target already has: the folder is numbered
// and no file of it is dropped.
TEST(Recover, KeepStructureFolderTakenByAFileGetsANumberedName) {
  Recovery r(SharedFixtureImage("ntfs/ntfs_c4k"));
  ASSERT_TRUE(r.Scan());
  r.CheckAll();
  qxtest::WriteFileBytes(r.TargetFile("many"), {'x'});
  size_t inMany = 0;
  for (const auto& e : ntfstest::LoadManifest("ntfs_c4k")) {
    if (e.deleted && !e.dir && e.path.rfind("many/", 0) == 0) ++inMany;
  }
  ASSERT_GT(inMany, 0u);
  auto run = r.Run(1);
  EXPECT_EQ(run->GetFailedCount(), 0u);
  EXPECT_EQ(run->GetWrittenCount(), r.scan.results.FoundFileCount());
  size_t moved = 0;
  for (const std::string& f : r.Files()) moved += f.rfind("(1)many/", 0) == 0 ? 1 : 0;
  EXPECT_EQ(moved, inMany);
  EXPECT_EQ(qxtest::ReadFileBytes(r.TargetFile("many")), std::vector<uint8_t>{'x'});
}

// A target on the scanned image itself is refused before anything is made.
TEST(Recover, ATargetOnTheSourceIsRefusedBeforeAnythingIsMade) {
  qxtest::ScratchDir dir;
  const fs::path image = dir / "vol.img";
  fs::copy_file(SharedFixtureImage("ntfs/ntfs_c4k"), image);
  Recovery r(image);
  ASSERT_TRUE(r.Scan());
  r.CheckAll();
  r.target = qx::Utf8ToWide((image / "new").string());  // the image itself is the nearest path
  auto run = r.Run(1);
  EXPECT_TRUE(run->WasTargetRefused());
  EXPECT_EQ(r.view.Keys(), std::vector<std::wstring>{L"RecoverDiffDrive"});
  EXPECT_EQ(run->GetWrittenCount(), 0u);
  EXPECT_EQ(run->GetNotAttemptedCount(), r.scan.results.FoundFileCount());
  EXPECT_EQ(qxtest::ReadFileBytes(image), qxtest::ReadFileBytes(SharedFixtureImage("ntfs/ntfs_c4k")));
}

// The deep-result run: a folder name taken by a file in the target is numbered (its finds
// are written), and after a find that does not fit every later one is reported as not
// attempted, with the full target as the reason.
TEST(Recover, DeepRunNumbersATakenFolderAndReportsWhatItDidNotComeTo) {
  qxtest::ScratchDir dir;
  qxtest::WriteFileBytes(dir / "jpg", {'x'});
  std::vector<std::wstring> written;
  RawRecoverHooks hooks;
  hooks.writeRawFile = [&](qx::FileHandle, const std::wstring& path, const RawFoundItem&, int32_t,
                           qx::WindowId, const std::atomic<int>*) {
    written.push_back(path);
    RawWriteReport report;
    report.written = true;
    return report;
  };
  SetRawRecoverHooks(hooks);
  CResultStore results;
  CScanControl scan(&results, qx::kNoWindow);
  auto add = [&](const char* name, const char* extension, uint64_t size) {
    auto* item = new RawFoundItem{};
    std::snprintf(item->Name, sizeof item->Name, "%s", name);
    std::snprintf(item->Extension, sizeof item->Extension, "%s", extension);
    item->Size = size;
    item->Valid = 1;
    item->Checked = 1;
    results.AddRawFoundItem(item);
  };
  add("a.jpg", "jpg", 10);
  add("b.jpg", "jpg", 10);
  add("huge.png", "png", uint64_t{1} << 62);
  add("c.zip", "zip", 10);
  RecoverRunSetup setup;
  setup.results = &results;
  setup.scanControl = &scan;
  setup.scanMode = SCAN_MODE_DEEP;
  setup.targetPath = qx::Utf8ToWide(dir.Path().string());
  setup.keepStructure = 1;
  CTestRecoverView view;
  CRecoverProcess run(setup, &view);
  run.RecoverThread();
  SetRawRecoverHooks(RawRecoverHooks{});
  const std::wstring folder = setup.targetPath + L"/(1)jpg/";
  EXPECT_EQ(written, (std::vector<std::wstring>{folder + L"a.jpg", folder + L"b.jpg"}));
  EXPECT_EQ(run.GetWrittenCount(), 2u);
  EXPECT_EQ(run.GetFailedCount(), 0u);
  EXPECT_EQ(run.GetNotAttemptedCount(), 2u);
  ASSERT_EQ(view.Failures().size(), 2u);
  for (const auto& f : view.Failures()) {
    EXPECT_EQ(f.problem, RecoverProblem::NotAttempted);
    EXPECT_EQ(f.detail, qx::kErrDiskFull);
  }
  EXPECT_EQ(view.Keys(), std::vector<std::wstring>{L"DiskNoSpace"});
}

TEST(Recover, AFileSystemWithoutWriterStopsTheRun) {
  Recovery r(SharedFixtureImage("ntfs/ntfs_c4k"), L'V', L"ReFS");
  r.scan.scan.m_pTargetVolume = &r.scan.volume;
  for (int i = 0; i < 3; ++i) {
    auto* it = new FoundFileItem(L"a.txt", L"V:\\", L"", 10, 64);
    it->Checked = 1;
    r.scan.results.AddFoundFile(it);
  }
  auto run = r.Run(0);
  EXPECT_EQ(r.view.Keys(), std::vector<std::wstring>{L"FileSystemUnknow"});
  EXPECT_TRUE(run->WasStopped());
  // The run stopped after the first item; the others are each reported as not attempted.
  ASSERT_EQ(r.view.Failures().size(), 3u);
  EXPECT_EQ(r.view.Failures()[0].problem, RecoverProblem::NoWriter);
  EXPECT_EQ(r.view.Failures()[1].problem, RecoverProblem::NotAttempted);
  EXPECT_EQ(r.view.Failures()[2].problem, RecoverProblem::NotAttempted);
  EXPECT_EQ(run->GetFailedCount(), 1u);
  EXPECT_EQ(run->GetNotAttemptedCount(), 2u);
  bool errorPosted = false;
  for (uint32_t id : r.dialog.Ids()) errorPosted |= id == WM_RECOVER_ERROR;
  EXPECT_TRUE(errorPosted);
}

TEST(Recover, AnUnusableVolumeStopsTheRunWithItsErrorBox) {
  qxtest::ScratchDir dir;
  qxtest::WriteFileBytes(dir / "zeros.img", std::vector<uint8_t>(1 << 20, 0));
  static std::vector<std::wstring> keys;
  keys.clear();
  SetEngineMessageBoxHandler([](qx::WindowId, unsigned, const wchar_t* key, const std::wstring&) {
    keys.push_back(key);
    return kMsgBoxResultClose;
  });
  Recovery r(dir / "zeros.img", L'Y');
  for (int i = 0; i < 2; ++i) {
    auto* it = new FoundFileItem(L"a.txt", L"Y:\\", L"", 10, 64);
    it->Checked = 1;
    r.scan.results.AddFoundFile(it);
  }
  auto run = r.Run(0);
  SetEngineMessageBoxHandler(nullptr);
  EXPECT_EQ(keys, std::vector<std::wstring>{L"ErrorWhenRecover"});
  EXPECT_TRUE(run->WasStopped());
  EXPECT_EQ(run->GetWrittenCount(), 0u);
  ASSERT_EQ(r.view.Failures().size(), 2u);
  EXPECT_EQ(r.view.Failures()[0].problem, RecoverProblem::ReaderInvalid);
  EXPECT_EQ(r.view.Failures()[1].problem, RecoverProblem::NotAttempted);
  EXPECT_EQ(run->GetNotAttemptedCount(), 1u);
}

TEST(Recover, SingleFileGoesToTheChosenPath) {
  Recovery r(SharedFixtureImage("ntfs/ntfs_c4k"));
  ASSERT_TRUE(r.Scan());
  FoundFileItem* item = const_cast<FoundFileItem*>(FindItem(r.scan.results, L"gone.txt"));
  ASSERT_NE(item, nullptr);
  item->Checked = 1;
  RecoverRunSetup setup = r.Setup(1);
  setup.singleFile = true;
  setup.targetPath = qx::Utf8ToWide((r.out / "target" / "chosen name.txt").string());
  qxtest::WriteFileBytes(r.out / "target" / "chosen name.txt", {1, 2, 3});  // the user agreed to replace it
  CRecoverProcess run(setup, &r.view);
  run.RecoverThread();
  EXPECT_EQ(run.GetWrittenCount(), 1u);
  EXPECT_EQ(r.Files(), std::set<std::string>{"chosen name.txt"});  // no folders made
  EXPECT_EQ(fs::file_size(r.out / "target" / "chosen name.txt"), 7000u);
}

// The end of a run opens the target in the file manager where a desktop exists: xdg-open
// gets the path as its own argument, no shell in between.
TEST(Recover, OpensTheTargetWithXdgOpenOnADesktopOnly) {
  qxtest::ScratchDir dir;
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  const fs::path log = dir / "args.txt";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << log.string() << ".tmp\"\nmv \""
           << log.string() << ".tmp\" \"" << log.string() << "\"\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  qxtest::EnvGuard env;
  env.Set("PATH", bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  env.Unset("DISPLAY");
  env.Unset("WAYLAND_DISPLAY");

  const fs::path target = dir / "out; touch pwned $(touch pwned2) 'q\"";
  fs::create_directories(target);
  EXPECT_FALSE(OpenFolderOnDesktop(target.string()));  // headless: nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(log));

  env.Set("WAYLAND_DISPLAY", "wayland-0");
  ASSERT_TRUE(OpenFolderOnDesktop(target.string()));
  for (int i = 0; i < 500 && !fs::exists(log); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(log);
  std::string count, arg;
  std::getline(in, count);
  std::getline(in, arg);
  EXPECT_EQ(count, "1");
  EXPECT_EQ(arg, target.string());
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));
  EXPECT_FALSE(fs::exists(dir / "pwned"));

  // The success box's yes opens the target; with a desktop from DISPLAY too.
  fs::remove(log);
  env.Unset("WAYLAND_DISPLAY");
  env.Set("DISPLAY", ":99");
  Recovery r(SharedFixtureImage("ntfs/ntfs_c4k"));
  ASSERT_TRUE(r.Scan());
  const_cast<FoundFileItem*>(FindItem(r.scan.results, L"gone.txt"))->Checked = 1;
  r.view.m_nSuccessAnswer = kMsgBoxResultYes;
  r.Run(0);
  for (int i = 0; i < 500 && !fs::exists(log); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in2(log);
  std::getline(in2, count);
  std::getline(in2, arg);
  EXPECT_EQ(arg, qx::WideToUtf8(r.target));
}

}  // namespace

namespace {

// The metadata block of the raw EFS backup form, field by field.
TEST(Recover, EfsMetadataBlockLayout) {
  const std::vector<uint8_t> efs = qxtest::PatternBytes(300, 3);
  std::unique_ptr<uint8_t[]> block = BuildEfsMetadataBlock(efs.data(), 300);
  const uint8_t* b = block.get();
  auto u32 = [&](size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
  };
  auto text = [&](size_t at, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(b[at + 2 * i + 1], 0);
      s.push_back(static_cast<char>(b[at + 2 * i]));
    }
    return s;
  };
  EXPECT_EQ(u32(0), 0x100u);
  EXPECT_EQ(text(4, 4), "ROBS");
  EXPECT_EQ(u32(12), 0u);
  EXPECT_EQ(u32(16), 0u);
  EXPECT_EQ(u32(20), 30u);
  EXPECT_EQ(text(24, 4), "NTFS");
  EXPECT_EQ(u32(32), 0u);
  EXPECT_EQ(u32(36), 0u);
  EXPECT_EQ(u32(40), 0u);
  EXPECT_EQ(u32(44), 2u);
  EXPECT_EQ(b[48], 0x10);
  EXPECT_EQ(b[49], 0x19);
  EXPECT_EQ(u32(50), 316u);
  EXPECT_EQ(text(54, 4), "GURE");
  EXPECT_EQ(u32(62), 0u);
  EXPECT_TRUE(std::equal(efs.begin(), efs.end(), b + kEfsMetadataHeaderBytes));
}

}  // namespace
