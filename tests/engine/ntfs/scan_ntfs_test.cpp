#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>
#include <thread>

#include "common/app_environment.h"
#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/NTFSAttr.h"
#include "disk/fs/ntfs/NTFSRecoverable.h"
#include "disk/fs/ntfs/NTFSVolume.h"
#include "engine/core/engine_test_support.h"
#include "engine/ntfs/NtfsEngine.h"
#include "engine/ntfs/NtfsScan.h"

namespace {

using namespace enginetest;

// The build's language files and the NTFS scans for every test of this binary.
class NtfsEngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    UseBuildLanguageFiles();
    RegisterNtfsEngine();
  }
};
const auto* g_ntfsEnvironment = ::testing::AddGlobalTestEnvironment(new NtfsEngineEnvironment);

// Deleted files that no reader can list: the NTFS helper's fixture notes that ntfs-3g
// overwrote the $FILE_NAME of this one when it deleted it (The Sleuth Kit lists it as an
// orphan without a name).
bool IsWiped(const std::string& fixture, const std::string& path) {
  return fixture == "ntfs/ntfs_c512" && path == "gone_split.bin";
}

const char* const kFixtures[] = {"ntfs/ntfs_c512", "ntfs/ntfs_c1k", "ntfs/ntfs_c4k",
                                 "ntfs/ntfs_c64k", "ntfs/ntfs_s4k", "engine/ntfs_fragmft"};

using ItemKey = std::tuple<std::wstring, std::wstring, uint64_t>;  // Path, Name, Size

std::set<ItemKey> Items(const CResultStore& store, std::map<std::wstring, uint64_t>* ids = nullptr) {
  std::set<ItemKey> out;
  for (size_t i = 0; i < store.FoundFileCount(); ++i) {
    const FoundFileItem* it = store.FoundFileAt(i);
    out.insert({it->GetPath(), it->GetName(), it->Size});
    if (ids) (*ids)[it->GetPath() + it->GetName()] = it->FileId;
  }
  return out;
}

std::string Describe(const std::set<ItemKey>& s) {
  std::string out;
  for (const auto& [p, n, z] : s) out += "  " + qx::WideToUtf8(p + n) + " " + std::to_string(z) + "\n";
  return out;
}

class ScanNtfsFixture : public ::testing::TestWithParam<const char*> {};

// Every deleted file of the fixture is listed with its folder path, name, size and record
// number, and nothing else is; The Sleuth Kit's deleted files are among them.
TEST_P(ScanNtfsFixture, ListsTheDeletedFilesOfTheManifest) {
  const std::string fixture = GetParam();
  const fs::path image = SharedFixtureImage(fixture);
  ASSERT_FALSE(image.empty());
  ScanRun run;
  run.volume = MakeVolume(L'N', image);
  g_nScanMode = SCAN_MODE_DELETED;
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_EQ(run.scan.GetOutcome(), ScanOutcome::Completed);

  std::map<std::wstring, uint64_t> ids;
  const std::set<ItemKey> got = Items(run.results, &ids);
  std::set<ItemKey> want;
  std::map<std::wstring, uint64_t> wantIds;
  for (const auto& e : LoadAnyManifest(fixture)) {
    if (!e.deleted || e.dir || IsWiped(fixture, e.path)) continue;
    const std::wstring path = ExpectedItemPath(run.volume.Root, e.path);
    const std::wstring name = qx::Utf8ToWide(e.Name());
    want.insert({path, name, e.size});
    wantIds[path + name] = e.inode;
  }
  ASSERT_FALSE(want.empty());
  std::set<ItemKey> missing, extra;
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                      std::inserter(missing, missing.end()));
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::inserter(extra, extra.end()));
  EXPECT_TRUE(missing.empty()) << "not listed:\n" << Describe(missing);
  EXPECT_TRUE(extra.empty()) << "listed but not deleted:\n" << Describe(extra);
  for (const auto& [key, id] : wantIds) EXPECT_EQ(ids[key], id) << qx::WideToUtf8(key);
  EXPECT_EQ(run.results.FoundFileCount(), got.size());  // no file listed twice

  // The Sleuth Kit as a second opinion: its deleted files with a name are ours too.
  std::set<std::wstring> ours;
  for (const auto& [p, n, z] : got) ours.insert(p + n);
  for (const auto& f : ntfstest::LoadFls(fs::path(fixture).filename().string(), "fls_rdp")) {
    // Directories, orphans without a name and named streams are not file items.
    if (f.type.find("d") != std::string::npos || f.path.rfind("$OrphanFiles", 0) == 0 ||
        f.path.find(':') != std::string::npos) {
      continue;
    }
    if (fixture == "engine/ntfs_fragmft") continue;  // read through its own loader below
    std::wstring path = run.volume.Root + qx::Utf8ToWide(f.path);
    for (wchar_t& c : path) {
      if (c == L'/') c = L'\\';
    }
    EXPECT_TRUE(ours.count(path)) << "fls lists " << f.path;
  }

  // Every item's texts and flags are filled.
  for (size_t i = 0; i < run.results.FoundFileCount(); ++i) {
    const FoundFileItem* it = run.results.FoundFileAt(i);
    EXPECT_EQ(it->Deleted, 1);
    EXPECT_GE(it->Recoverable, 0);
    EXPECT_LE(it->Recoverable, 100);
    EXPECT_EQ(it->GetTimeText().size(), 17u) << qx::WideToUtf8(it->GetTimeText());
    EXPECT_FALSE(it->GetTypeText().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ScanNtfsFixture, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return fs::path(p.param).filename().string();
                         });

TEST(ScanNtfs, FragmentedMftFixtureListsTheFilesOfItsLaterFragments) {
  const fs::path image = SharedFixtureImage("engine/ntfs_fragmft");
  ScanRun run;
  run.volume = MakeVolume(L'N', image);
  ASSERT_TRUE(run.RunToEnd());
  std::set<std::wstring> names;
  for (const auto& [p, n, z] : Items(run.results)) names.insert(p + n);
  EXPECT_TRUE(names.count(L"N:\\late\\inner\\deeper\\deep_1.txt"));
  EXPECT_TRUE(names.count(L"N:\\late\\inner\\deeper\\deep_3.txt"));
  EXPECT_TRUE(names.count(L"N:\\late\\inner\\data_6.txt"));
}

// A RAW-reported volume lists the same deleted files, without a live list.
TEST(ScanNtfs, RawVolumeListsTheSameFiles) {
  // Two copies: the drive map gives one file one letter.
  qxtest::ScratchDir dir;
  ScanRun normal, raw;
  normal.volume = MakeVolume(L'N', CopyFixtureImage("ntfs/ntfs_c4k", dir.Path() / "a"));
  raw.volume = MakeVolume(L'R', CopyFixtureImage("ntfs/ntfs_c4k", dir.Path() / "b"), L"NTFS_RAW");
  ASSERT_TRUE(normal.RunToEnd());
  ASSERT_TRUE(raw.RunToEnd());
  std::set<std::tuple<std::wstring, uint64_t, uint64_t>> a, b;
  for (size_t i = 0; i < normal.results.FoundFileCount(); ++i) {
    auto* it = normal.results.FoundFileAt(i);
    a.insert({it->GetPath().substr(1), it->FileId, it->Size});
  }
  for (size_t i = 0; i < raw.results.FoundFileCount(); ++i) {
    auto* it = raw.results.FoundFileAt(i);
    b.insert({it->GetPath().substr(1), it->FileId, it->Size});
  }
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
}

TEST(ScanNtfs, NoChangeJournalOnThisSystem) {
  CResultStore results;
  CScanControl scan(&results, qx::kNoWindow);
  CNtfsScan ntfs(scan);
  std::vector<uint64_t> live{1, 2, 3};
  EXPECT_FALSE(ntfs.CollectLiveNtfsRecords(L'C', live));
  EXPECT_TRUE(live.empty());
}

TEST(ScanNtfs, FolderLimitAndPathFilter) {
  const fs::path image = SharedFixtureImage("ntfs/ntfs_c4k");
  struct Case {
    const wchar_t* limit;
    const wchar_t* pathFilter;
    const wchar_t* everyPathHas;  // null: no limit, everything listed
  };
  const Case cases[] = {
      {L"N:\\many", L"", L"N:\\many\\"},
      {L"N:\\olddir", L"", nullptr},   // a deleted folder is in no index: no limit
      {L"N:\\", L"", nullptr},         // the root alone is no limit
      {L"N:\\nowhere", L"", nullptr},  // a folder that cannot be found: no limit
      {L"", L"\\sub\\", L"\\sub\\"},
  };
  size_t all = 0;
  {
    ScanRun run;
    run.volume = MakeVolume(L'N', image);
    ASSERT_TRUE(run.RunToEnd());
    all = run.results.FoundFileCount();
  }
  for (const Case& c : cases) {
    ScanRun run;
    run.volume = MakeVolume(L'N', image);
    run.scan.m_strFolderLimit = c.limit;
    g_strPathFile = c.pathFilter;
    ASSERT_TRUE(run.RunToEnd());
    g_strPathFile.clear();
    EXPECT_TRUE(run.scan.m_strFolderLimit.empty());
    if (c.everyPathHas == nullptr) {
      EXPECT_EQ(run.results.FoundFileCount(), all) << qx::WideToUtf8(c.limit);
      continue;
    }
    EXPECT_GT(run.results.FoundFileCount(), 0u);
    EXPECT_LT(run.results.FoundFileCount(), all);
    for (size_t i = 0; i < run.results.FoundFileCount(); ++i) {
      EXPECT_NE(run.results.FoundFileAt(i)->GetPath().find(c.everyPathHas), std::wstring::npos);
    }
  }
}

TEST(ScanNtfs, FindDirectoryRecord) {
  const fs::path image = SharedFixtureImage("ntfs/ntfs_c4k");
  const std::wstring root = MakeVolume(L'N', image).Root;
  CNTFSVolume volume(root.c_str());
  ASSERT_TRUE(volume.m_nValid);
  CResultStore results;
  CScanControl scan(&results, qx::kNoWindow);
  CNtfsScan ntfs(scan);
  std::map<std::string, uint64_t> dirs;
  for (const auto& e : ntfstest::LoadManifest("ntfs_c4k")) {
    if (e.dir && !e.deleted) dirs[e.path] = e.inode;
  }
  EXPECT_EQ(ntfs.FindDirectoryRecord(&volume, L"N:\\docs\\notes\\deep"), dirs["docs/notes/deep"]);
  EXPECT_EQ(ntfs.FindDirectoryRecord(&volume, L"N:\\DOCS\\Notes"), dirs["docs/notes"]);  // upper-case compare
  EXPECT_EQ(ntfs.FindDirectoryRecord(&volume, L"N:\\"), ~uint64_t{0});
  EXPECT_EQ(ntfs.FindDirectoryRecord(&volume, L"N:\\docs\\readme.txt"), ~uint64_t{0});  // a file
  EXPECT_EQ(ntfs.FindDirectoryRecord(&volume, L"N:\\missing"), ~uint64_t{0});
}

// The folder of files whose parent chain breaks: the language file's text, or its key.
std::wstring LostText() { return g_strLostDir.empty() ? std::wstring(L"LostDir") : g_strLostDir; }

// Record patches of an image copy: folder chains that break.
class ScanNtfsPatched : public ::testing::Test {
 protected:
  void SetUp() override {
    m_image = CopyFixtureImage("ntfs/ntfs_c4k", m_dir.Path());
    ASSERT_FALSE(m_image.empty());
    m_bytes = qxtest::ReadFileBytes(m_image);
    for (const auto& e : ntfstest::LoadManifest("ntfs_c4k")) m_inode[e.path] = e.inode;
  }
  // Sets the parent reference of the first $FILE_NAME of record n.
  void SetParent(uint64_t n, uint64_t parent) {
    std::vector<uint8_t> rec = ntfstest::ReadRecord(m_bytes, n);
    size_t fn = ntfstest::FindAttr(rec, 0x30);
    ASSERT_NE(fn, 0u);
    size_t value = fn + (rec[fn + 20] | (rec[fn + 21] << 8));
    for (int i = 0; i < 6; ++i) rec[value + i] = static_cast<uint8_t>(parent >> (8 * i));
    ntfstest::WriteRecord(&m_bytes, n, rec);
  }
  void ClearDirectoryFlag(uint64_t n) {
    std::vector<uint8_t> rec = ntfstest::ReadRecord(m_bytes, n);
    rec[22] &= static_cast<uint8_t>(~2);
    ntfstest::WriteRecord(&m_bytes, n, rec);
  }
  // The Path the scan gives the file at the manifest path.
  std::wstring ScannedPath(const std::string& manifestPath) {
    qxtest::WriteFileBytes(m_image, m_bytes);
    ScanRun run;
    run.volume = MakeVolume(L'P', m_image);
    EXPECT_TRUE(run.RunToEnd());
    for (size_t i = 0; i < run.results.FoundFileCount(); ++i) {
      const FoundFileItem* it = run.results.FoundFileAt(i);
      if (it->FileId == m_inode[manifestPath]) return it->GetPath();
    }
    return L"(not listed)";
  }
  uint64_t RecordCount() {
    qxtest::WriteFileBytes(m_image, m_bytes);
    CNTFSVolume v(MakeVolume(L'P', m_image).Root.c_str());
    return v.GetRecordCount();
  }
  qxtest::ScratchDir m_dir;
  fs::path m_image;
  std::vector<uint8_t> m_bytes;
  std::map<std::string, uint64_t> m_inode;
};

TEST_F(ScanNtfsPatched, AFolderReusedByAFileGivesTheLostFolder) {
  ClearDirectoryFlag(m_inode["docs"]);
  EXPECT_EQ(ScannedPath("docs/gone.txt"), L"P:\\" + LostText() + L"\\");
}

TEST_F(ScanNtfsPatched, AParentChainThatLoopsEndsAtTheRepeat) {
  SetParent(m_inode["docs"], m_inode["docs"]);
  EXPECT_EQ(ScannedPath("docs/gone.txt"), L"P:\\" + LostText() + L"\\docs\\");
}

// A parent reference equal to the record count lies outside the MFT: the walk ends there.
TEST_F(ScanNtfsPatched, AParentAtTheRecordCountEndsTheWalk) {
  const uint64_t count = RecordCount();
  ASSERT_GT(count, 0u);
  SetParent(m_inode["docs"], count);
  EXPECT_EQ(ScannedPath("docs/gone.txt"), L"P:\\" + LostText() + L"\\docs\\");
  SetParent(m_inode["docs"], count - 1);  // the last record: inside, read (it is no folder)
  EXPECT_EQ(ScannedPath("docs/gone.txt"), L"P:\\" + LostText() + L"\\docs\\");
}

// The formatted-partition feed: a live record's path is rebuilt through raw MFT reads, which
// follow the $MFT's own runs; with the MFT taken as contiguous the later fragments would be
// read from the wrong clusters.
TEST(AddNtfsFileRecord, FollowsTheRunsOfAFragmentedMft) {
  const fs::path image = SharedFixtureImage("engine/ntfs_fragmft");
  ScanRun run;
  run.volume = MakeVolume(L'F', image);
  CNTFSVolume volume(run.volume.Root.c_str());
  ASSERT_TRUE(volume.m_nValid);
  CScanControl& scan = run.scan;
  CNtfsScan ntfs(scan);
  scan.m_pTargetVolume = &run.volume;
  scan.m_bStop = false;

  const uint64_t deeper = ntfs.FindDirectoryRecord(&volume, L"F:\\late\\inner\\deeper");
  ASSERT_NE(deeper, ~uint64_t{0});
  // The folder's record lies past the first fragment: the contiguous place holds other data.
  std::vector<uint8_t> contiguous(volume.m_dwFileRecordSize);
  uint32_t got = 0;
  ASSERT_TRUE(volume.ReadVolumeBytes(volume.m_ullMftOffset + deeper * volume.m_dwFileRecordSize,
                                     contiguous.data(), volume.m_dwFileRecordSize, &got));
  std::unique_ptr<uint8_t[]> raw = ntfs.ReadRawMftRecord(&volume, deeper);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(std::memcmp(raw.get(), "FILE", 4), 0);
  EXPECT_NE(std::memcmp(raw.get(), contiguous.data(), volume.m_dwFileRecordSize), 0);

  uint64_t live = 0;
  for (const auto& e : LoadAnyManifest("engine/ntfs_fragmft")) {
    if (e.path == "late/inner/deeper/deep_2.txt") live = e.inode;
  }
  ASSERT_NE(live, 0u);
  std::unique_ptr<uint8_t[]> bytes = ntfs.ReadRawMftRecord(&volume, live);
  ASSERT_NE(bytes, nullptr);
  EXPECT_TRUE(ntfs.AddNtfsFileRecord(&volume, live, bytes.get()));
  ASSERT_EQ(run.results.FoundFileCount(), 1u);
  const FoundFileItem* item = run.results.FoundFileAt(0);
  EXPECT_EQ(item->GetPath(), L"F:\\late\\inner\\deeper\\");
  EXPECT_EQ(item->GetName(), L"deep_2.txt");
  EXPECT_EQ(item->Size, 40000u);
  EXPECT_EQ(item->Recoverable, -1);
  EXPECT_EQ(scan.m_nFilesFound, 1u);

  // Records that the feed does not list: a deleted one, a system file, a directory.
  uint64_t deleted = 0;
  for (const auto& e : LoadAnyManifest("engine/ntfs_fragmft")) {
    if (e.path == "late/inner/deeper/deep_1.txt") deleted = e.inode;
  }
  for (uint64_t n : {deleted, uint64_t{0}, deeper}) {
    std::unique_ptr<uint8_t[]> b = ntfs.ReadRawMftRecord(&volume, n);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(ntfs.AddNtfsFileRecord(&volume, n, b.get())) << n;
  }
  EXPECT_FALSE(ntfs.AddNtfsFileRecord(&volume, 1, nullptr));
  scan.m_bStop = true;
  EXPECT_FALSE(ntfs.AddNtfsFileRecord(&volume, live, bytes.get()));  // a stop ends the feed
  EXPECT_EQ(run.results.FoundFileCount(), 1u);
}

// The scan reads the volume's cluster bitmap once, however many deleted files it weighs, and
// every file's recoverable share is the one the per-file computation gives. Some bitmap
// bytes are marked in use so that the shares are not all the same.
TEST(ScanNtfs, ReadsTheClusterBitmapOncePerScan) {
  std::vector<uint8_t> image = qxtest::ReadFileBytes(SharedFixtureImage("ntfs/ntfs_c4k"));
  ASSERT_FALSE(image.empty());
  // The byte ranges of the $Bitmap data on the image.
  std::vector<std::pair<int64_t, int64_t>> bitmapRanges;
  uint64_t bitmapBytes = 0;
  {
    ntfstest::CMemoryVolume volume(image);
    ASSERT_EQ(volume.m_nValid, 1);
    CFileRecord bitmap(&volume);
    bitmap.SetAttrMask(0x83);
    ASSERT_TRUE(bitmap.LoadRecord(6) && bitmap.BuildAttributes());
    auto* data = dynamic_cast<CAttrNonResident*>(bitmap.GetUnnamedDataAttr());
    ASSERT_NE(data, nullptr);
    bitmapBytes = data->GetDataSize(nullptr);
    data->GetDataRuns().ForEach([&](const tagDataRun_Entry* r) {
      const int64_t from = r->LCN * volume.m_dwClusterSize;
      bitmapRanges.push_back({from, from + static_cast<int64_t>(r->Clusters * volume.m_dwClusterSize)});
    });
  }
  ASSERT_FALSE(bitmapRanges.empty());
  for (int64_t at = bitmapRanges[0].first; at < bitmapRanges[0].first + static_cast<int64_t>(bitmapBytes);
       at += 3) {
    image[static_cast<size_t>(at)] |= 0x0F;
  }

  std::atomic<int> bitmapReads{0};
  ScopedFakeNtfsReaders readers(image, [&](int64_t offset, uint32_t length) {
    for (const auto& [from, to] : bitmapRanges) {
      if (offset < to && offset + static_cast<int64_t>(length) > from) ++bitmapReads;
    }
  });
  ScanRun run;
  run.volume.Root = L"N:\\";
  run.volume.FileSystem = L"NTFS";
  ASSERT_TRUE(run.RunToEnd());
  ASSERT_EQ(run.scan.GetOutcome(), ScanOutcome::Completed);

  ntfstest::CMemoryVolume volume(image);
  size_t weighed = 0;
  std::set<int> shares;
  for (size_t i = 0; i < run.results.FoundFileCount(); ++i) {
    const FoundFileItem* it = run.results.FoundFileAt(i);
    CFileRecord record(&volume);
    ASSERT_TRUE(record.LoadRecord(it->FileId) && record.BuildAttributes());
    CAttrBase* data = record.GetUnnamedDataAttr();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(it->Recoverable, GetNtfsRecoverablePercent(&volume, data)) << qx::WideToUtf8(it->GetName());
    if (dynamic_cast<CAttrNonResident*>(data) != nullptr) ++weighed;
    shares.insert(it->Recoverable);
  }
  EXPECT_GE(weighed, 5u);
  EXPECT_GE(shares.size(), 2u);  // the marked bytes make some shares 0
  // One read per 64 KiB piece of the bitmap, not one per file or run.
  EXPECT_LE(bitmapReads.load(), static_cast<int>((bitmapBytes + 65535) / 65536));
}

// A stop pressed while the volume reader opens is not lost: the scan lists nothing.
TEST(ScanNtfs, StopDuringTheReaderOpenIsKept) {
  const fs::path image = SharedFixtureImage("ntfs/ntfs_c4k");
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  bool enteredOnce = false;
  ScopedFakeNtfsReaders readers(qxtest::ReadFileBytes(image), nullptr, nullptr, [&] {
    if (!enteredOnce) {
      enteredOnce = true;
      entered.set_value();
      releaseFuture.wait();
    }
  });
  ScanRun run;
  run.volume = MakeVolume(L'N', image);
  run.scan.m_pTargetVolume = &run.volume;
  ASSERT_TRUE(run.scan.Start());
  entered.get_future().wait();
  auto stopper = std::async(std::launch::async, [&] { run.scan.Stop(); });
  while (!run.scan.IsStopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  release.set_value();
  stopper.get();
  EXPECT_TRUE(run.PumpUntilEnd(10000));
  run.scan.StopAndWait();
  EXPECT_EQ(run.results.FoundFileCount(), 0u);
  EXPECT_EQ(run.scan.GetOutcome(), ScanOutcome::Stopped);
}

// Pause, resume and stop of the NTFS scan: the first item found pauses (or stops) the run on
// the scan thread, at a known place.
TEST(ScanNtfs, PauseResumeAndStopOfTheScan) {
  const fs::path image = SharedFixtureImage("ntfs/ntfs_c4k");
  size_t all = 0;
  {
    ScanRun run;
    run.volume = MakeVolume(L'N', image);
    CScanControl* scan = &run.scan;
    run.results.SetFirstItemHandler([scan] { scan->Pause(); });
    run.scan.m_pTargetVolume = &run.volume;
    ASSERT_TRUE(run.scan.Start());
    while (!run.scan.m_bPaused.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(run.results.FoundFileCount(), 1u);  // held at the next candidate
    EXPECT_TRUE(run.scan.IsRunning());
    run.scan.Resume();
    EXPECT_TRUE(run.PumpUntilEnd());
    run.scan.StopAndWait();
    all = run.results.FoundFileCount();
    EXPECT_GT(all, 10u);
    EXPECT_EQ(run.scan.GetOutcome(), ScanOutcome::Completed);
  }
  {
    ScanRun run;
    run.volume = MakeVolume(L'N', image);
    CScanControl* scan = &run.scan;
    run.results.SetFirstItemHandler([scan] { scan->Stop(); });
    ASSERT_TRUE(run.RunToEnd());
    EXPECT_EQ(run.results.FoundFileCount(), 1u);
    EXPECT_EQ(run.scan.GetOutcome(), ScanOutcome::Stopped);
  }
}

// An unusable volume: the information box and a synchronous empty report, no items.
TEST(ScanNtfs, InvalidVolume) {
  qxtest::ScratchDir dir;
  qxtest::WriteFileBytes(dir / "zeros.img", std::vector<uint8_t>(1 << 20, 0));
  static std::vector<std::wstring> keys;
  keys.clear();
  SetEngineMessageBoxHandler([](qx::WindowId, unsigned, const wchar_t* key, const std::wstring&) {
    keys.push_back(key);
    return kMsgBoxResultClose;
  });
  ScanRun run;
  run.volume = MakeVolume(L'Z', dir / "zeros.img");
  // The empty report is sent, not posted: pump the window while the scan runs.
  run.scan.m_pTargetVolume = &run.volume;
  ASSERT_TRUE(run.scan.Start());
  EXPECT_TRUE(run.PumpUntilEnd());
  run.scan.StopAndWait();
  SetEngineMessageBoxHandler(nullptr);
  EXPECT_EQ(run.scan.GetOutcome(), ScanOutcome::InvalidVolume);
  EXPECT_EQ(keys, std::vector<std::wstring>{L"NTFSInvalid"});
  EXPECT_EQ(run.results.FoundFileCount(), 0u);
  ASSERT_GE(run.window.Count(), 2u);
  EXPECT_TRUE(run.window.At(0).sent);
}

}  // namespace
