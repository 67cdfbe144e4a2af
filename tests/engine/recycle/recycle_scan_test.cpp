// The recycle-bin scan on volumes made by real tools (tests/fixtures/recycle: NTFS through
// ntfs-3g, FAT32 through mtools, with The Sleuth Kit's listing beside them): exactly the files
// deleted below the recycle folders are listed, each once; volumes without a recycle folder
// add nothing; several volumes are visited in turn; recovered files come back byte for byte
// and never land outside the target folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "engine/core/engine_test_support.h"
#include "engine/fat/FatEngine.h"
#include "engine/ntfs/NtfsEngine.h"
#include "engine/recycle/RecycleScan.h"

namespace {

using namespace enginetest;

class RecycleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    RegisterNtfsEngine();
    RegisterFatEngine();
    RegisterRecycleEngine();
    if (LanguageFilesPresent()) UseBuildLanguageFiles();
  }
};
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new RecycleEnvironment);

// One manifest line of the recycle fixtures: state, listed, size, sha256, path.
struct RecycleFile {
  bool deleted = false;
  bool listed = false;
  uint64_t size = 0;
  std::string sha;
  std::string path;
};

std::vector<RecycleFile> LoadRecycleManifest(const std::string& rel) {
  std::vector<RecycleFile> out;
  std::ifstream in(qxtest::FixturePath(rel + ".manifest.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto c = ntfstest::SplitTabs(line);
    if (c.size() < 5) continue;
    out.push_back({c[0] == "deleted", c[1] == "yes", std::stoull(c[2]), c[3], c[4]});
  }
  return out;
}

std::shared_ptr<VolumeEntry> MapFixture(wchar_t letter, const std::string& rel, const wchar_t* fsName) {
  auto v = std::make_shared<VolumeEntry>(MakeVolume(letter, SharedFixtureImage(rel), fsName));
  return v;
}

// A recycle-bin scan over these volumes to its end, with its owner window.
struct RecycleRun : ScanRun {
  bool Run(const RecycleVolumes& volumes) {
    SetRecycleBinVolumes(volumes);
    g_nScanMode = SCAN_MODE_RECYCLE_BIN;
    if (!scan.StartRecycleBinScan()) return false;
    const bool ended = PumpUntilEnd();
    scan.StopAndWait();
    SetRecycleBinVolumes({});
    return ended;
  }
  std::multiset<std::wstring> Listed() const {
    std::multiset<std::wstring> out;
    for (size_t i = 0; i < results.FoundFileCount(); ++i)
      out.insert(results.FoundFileAt(i)->GetPath() + results.FoundFileAt(i)->GetName());
    return out;
  }
};

// The manifest path "a/b/c" as a listed item "X:\a\b\c" (FAT short names of deleted entries
// show '_' for their first character, in every component).
std::wstring ListedPath(wchar_t letter, const std::string& manifestPath, bool fatDeleted) {
  std::wstring p = std::wstring(1, letter) + L":\\";
  std::wstring component;
  auto flush = [&](bool last) {
    // Below the recycle folder every component of a deleted FAT entry lost its first letter.
    if (fatDeleted && !component.empty() && p.size() > 3) component[0] = L'_';
    p += component;
    if (!last) p += L'\\';
    component.clear();
  };
  for (char ch : manifestPath) {
    if (ch == '/') {
      flush(false);
    } else {
      component.push_back(static_cast<wchar_t>(ch));
    }
  }
  flush(true);
  return p;
}

struct FixtureCase {
  const char* rel;
  const wchar_t* fsName;
  bool fat;
};
const FixtureCase kFixtures[] = {
    {"recycle/ntfs_recycle", L"NTFS", false},
    {"recycle/fat32_recycle", L"FAT32", true},
};

// Exactly the files the manifest marks as listed, each once: nothing outside the recycle
// folder, nothing live, and no second walk of the whole volume.
TEST(RecycleScan, ListsTheDeletedFilesOfTheRecycleFolderOnce) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.rel);
    RecycleRun run;
    ASSERT_TRUE(run.Run({MapFixture(L'R', c.rel, c.fsName)}));
    EXPECT_EQ(run.scan.GetOutcome(), ScanOutcome::Completed);
    std::multiset<std::wstring> want;
    for (const RecycleFile& f : LoadRecycleManifest(c.rel)) {
      if (f.listed) want.insert(ListedPath(L'R', f.path, c.fat && f.deleted));
    }
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(run.Listed(), want);
    for (size_t i = 0; i < run.results.FoundFileCount(); ++i) {
      const FoundFileItem* it = run.results.FoundFileAt(i);
      EXPECT_EQ(it->GetDriveLetter(), L'R');
      EXPECT_EQ(it->Deleted, 1);
    }
    // The final report counts what was listed.
    ASSERT_NE(run.LastProgress(), nullptr);
    EXPECT_EQ(run.LastProgress()->Text, run.scan.FormatScanningFileText(want.size()));
  }
}

// The Sleuth Kit agrees: every listed item is a deleted entry below the recycle folder in
// its listing (compared without case and without the first letter, which FAT loses).
TEST(RecycleScan, AgreesWithTheSleuthKit) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.rel);
    std::set<std::wstring> tskDeleted;
    std::ifstream in(qxtest::FixturePath(std::string(c.rel) + ".fls_rp.txt"));
    std::string line;
    auto key = [](std::wstring s) {
      for (auto& ch : s) ch = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(ch)));
      std::wstring out;
      size_t start = 0;
      for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == L'/') {
          if (i > start) out += s.substr(start + 1, i - start - 1) + L"/";
          start = i + 1;
        }
      }
      return out;
    };
    while (std::getline(in, line)) {
      const auto tab = line.find('\t');
      if (tab == std::string::npos || line.find(" * ") == std::string::npos) continue;
      if (line.rfind("r/r", 0) != 0 && line.rfind("-/r", 0) != 0) continue;
      tskDeleted.insert(key(qx::Utf8ToWide(line.substr(tab + 1))));
    }
    RecycleRun run;
    ASSERT_TRUE(run.Run({MapFixture(L'R', c.rel, c.fsName)}));
    ASSERT_GT(run.results.FoundFileCount(), 0u);
    for (size_t i = 0; i < run.results.FoundFileCount(); ++i) {
      const FoundFileItem* it = run.results.FoundFileAt(i);
      std::wstring p = it->GetPath().substr(3) + it->GetName();
      std::replace(p.begin(), p.end(), L'\\', L'/');
      EXPECT_EQ(tskDeleted.count(key(p)), 1u) << qx::WideToUtf8(p);
      EXPECT_EQ(key(p).rfind(c.fat ? L"ECYCLED/" : L"RECYCLE.BIN/", 0), 0u) << qx::WideToUtf8(p);
    }
  }
}

// A volume without a recycle folder adds nothing, however many deleted files it holds.
TEST(RecycleScan, VolumeWithoutRecycleFolderAddsNothing) {
  const FixtureCase plain[] = {
      {"ntfs/ntfs_c4k", L"NTFS", false},
      {"fat/fat32", L"FAT32", true},
      {"fat/fat16", L"FAT", true},
      {"exfat/exfat", L"exFAT", true},
  };
  for (const FixtureCase& c : plain) {
    SCOPED_TRACE(c.rel);
    RecycleRun run;
    ASSERT_TRUE(run.Run({MapFixture(L'P', c.rel, c.fsName)}));
    EXPECT_EQ(run.scan.GetOutcome(), ScanOutcome::Completed);
    EXPECT_EQ(run.results.FoundFileCount(), 0u);
    EXPECT_EQ(run.CountOf(WM_SCAN_END), 1u);
  }
}

// Every volume of the list in turn; entries that are null, without a drive type, or of a
// file system without recycle folders are passed over; a volume the reader refuses shows
// its message and the walk goes on. The target volume is what it was afterwards.
TEST(RecycleScan, VisitsEveryVolumeInTurn) {
  static std::vector<std::wstring> keys;
  keys.clear();
  SetEngineMessageBoxHandler([](qx::WindowId, unsigned, const wchar_t* key, const std::wstring&) {
    keys.push_back(key);
    return kMsgBoxResultClose;
  });
  auto noType = MapFixture(L'M', "recycle/ntfs_recycle", L"NTFS");
  noType->DriveType = 0;
  auto hfs = MapFixture(L'H', "recycle/fat32_recycle", L"HFS Plus");
  auto raw = MapFixture(L'W', "recycle/fat32_recycle", L"FAT32_RAW");
  auto refused = MapFixture(L'Q', "recycle/fat32_recycle", L"NTFS");  // not an NTFS volume
  RecycleRun run;
  VolumeEntry before;
  run.scan.m_pTargetVolume = &before;
  ASSERT_TRUE(run.Run({MapFixture(L'N', "recycle/ntfs_recycle", L"NTFS"), nullptr, noType, hfs, raw, refused,
                       MapFixture(L'F', "recycle/fat32_recycle", L"FAT32"),
                       MapFixture(L'P', "fat/fat32", L"FAT32")}));
  SetEngineMessageBoxHandler(nullptr);
  EXPECT_EQ(keys, std::vector<std::wstring>{L"NTFSInvalid"});
  std::map<wchar_t, size_t> perLetter;
  for (size_t i = 0; i < run.results.FoundFileCount(); ++i)
    ++perLetter[run.results.FoundFileAt(i)->GetDriveLetter()];
  EXPECT_EQ(perLetter, (std::map<wchar_t, size_t>{{L'N', 5}, {L'F', 3}}));
  EXPECT_EQ(run.scan.m_pTargetVolume, &before);
  EXPECT_EQ(run.scan.GetOutcome(), ScanOutcome::InvalidVolume);
  ASSERT_NE(run.LastProgress(), nullptr);
  EXPECT_EQ(run.LastProgress()->Text, run.scan.FormatScanningFileText(8));
  EXPECT_EQ(run.CountOf(WM_SCAN_END), 1u);
}

// A stop asked for before the scan reaches a volume: no volume is walked.
TEST(RecycleScan, StopEndsTheLoop) {
  RecycleRun run;
  run.scan.m_bStop.store(true);
  CRecycleScan(run.scan).ScanRecycleBins({MapFixture(L'N', "recycle/ntfs_recycle", L"NTFS")});
  EXPECT_EQ(run.results.FoundFileCount(), 0u);
  EXPECT_EQ(run.scan.GetOutcome(), ScanOutcome::Stopped);
}

TEST(RecycleScan, FolderNamesByFileSystem) {
  const std::pair<const wchar_t*, std::vector<std::wstring>> cases[] = {
      {L"NTFS", {L"$Recycle.Bin", L"RECYCLER"}},
      {L"FAT32", {L"Recycled"}},
      {L"FAT", {L"Recycled"}},
      {L"exFAT", {L"Recycled"}},
      {L"ntfs", {}},
      {L"NTFS_RAW", {}},
      {L"HFS Plus", {}},
      {L"RAW", {}},
  };
  for (const auto& [fs, want] : cases) EXPECT_EQ(GetRecycleFolderNames(fs), want) << qx::WideToUtf8(fs);
}

// Items find their volume by their drive letter, in either case; no letter finds none.
TEST(RecycleScan, FindsTheVolumeOfADriveLetter) {
  auto c = std::make_shared<VolumeEntry>();
  c->Root = L"C:\\";
  auto d = std::make_shared<VolumeEntry>();
  d->Root = L"d:\\";
  auto empty = std::make_shared<VolumeEntry>();
  const RecycleVolumes volumes{nullptr, empty, c, d};
  const std::pair<wchar_t, std::shared_ptr<VolumeEntry>> cases[] = {
      {L'C', c}, {L'c', c}, {L'D', d}, {L'E', nullptr}, {L'\0', nullptr},
  };
  for (const auto& [letter, want] : cases) EXPECT_EQ(FindRecycleVolume(volumes, letter), want) << int(letter);
}

// Recovery through the drive letter of each item: byte for byte, in the folders of the bin.
TEST(RecycleScan, RecoversByteForByte) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.rel);
    RecycleRun run;
    auto volume = MapFixture(L'R', c.rel, c.fsName);
    ASSERT_TRUE(run.Run({volume}));
    for (size_t i = 0; i < run.results.FoundFileCount(); ++i) run.results.FoundFileAt(i)->Checked = 1;
    qxtest::ScratchDir out;
    CTestRecoverView view;
    RecoverRunSetup setup;
    setup.results = &run.results;
    setup.scanControl = &run.scan;
    setup.scanMode = SCAN_MODE_RECYCLE_BIN;
    setup.findVolumeByLetter = [volume](wchar_t letter) { return letter == L'R' ? volume.get() : nullptr; };
    setup.targetPath = qx::Utf8ToWide(out.Path().string());
    setup.keepStructure = 1;
    CRecoverProcess recovery(setup, &view);
    ASSERT_TRUE(recovery.Start());
    ASSERT_TRUE(recovery.Wait(60000));
    EXPECT_EQ(recovery.GetWrittenCount(), run.results.FoundFileCount());
    EXPECT_TRUE(view.Failures().empty());
    std::multiset<std::string> want, got;
    for (const RecycleFile& f : LoadRecycleManifest(c.rel)) {
      if (f.listed) want.insert(f.sha);
    }
    for (const auto& e : fs::recursive_directory_iterator(out.Path())) {
      if (e.is_regular_file()) got.insert(Sha256OfFile(e.path()));
    }
    EXPECT_EQ(got, want);
  }
}

// Names and folders read from the disk never place a file outside the target folder.
TEST(RecycleScan, HostileNamesStayInsideTheTarget) {
  RecycleRun run;
  auto volume = MapFixture(L'R', "recycle/fat32_recycle", L"FAT32");
  ASSERT_TRUE(run.Run({volume}));
  const FoundFileItem* photo = nullptr;
  for (size_t i = 0; i < run.results.FoundFileCount(); ++i) {
    if (run.results.FoundFileAt(i)->GetName() == L"_C2.JPG") photo = run.results.FoundFileAt(i);
  }
  ASSERT_NE(photo, nullptr);
  CResultStore hostile;
  const wchar_t* const names[] = {L"..", L"../../escape.jpg", L"..\\..\\escape2.jpg", L"/etc/escape3"};
  for (const wchar_t* name : names) {
    auto* item = new FoundFileItem(name, L"R:\\..\\..\\RECYCLED\\../../", photo->GetTimeText().c_str(),
                                   photo->Size, 0);
    item->FirstCluster = photo->FirstCluster;
    item->Checked = 1;
    hostile.AddFoundFile(item);
  }
  qxtest::ScratchDir scratch;
  const fs::path target = scratch.Path() / "a" / "b";
  fs::create_directories(target);
  for (int keep = 0; keep < 2; ++keep) {
    CTestRecoverView view;
    RecoverRunSetup setup;
    setup.results = &hostile;
    setup.scanControl = &run.scan;
    setup.scanMode = SCAN_MODE_RECYCLE_BIN;
    setup.findVolumeByLetter = [volume](wchar_t letter) { return letter == L'R' ? volume.get() : nullptr; };
    setup.targetPath = qx::Utf8ToWide(target.string());
    setup.keepStructure = keep;
    CRecoverProcess recovery(setup, &view);
    ASSERT_TRUE(recovery.Start());
    ASSERT_TRUE(recovery.Wait(60000));
    EXPECT_EQ(recovery.GetWrittenCount(), 4u);
  }
  size_t inside = 0;
  for (const auto& e : fs::recursive_directory_iterator(scratch.Path())) {
    if (!e.is_regular_file()) continue;
    const fs::path rel = fs::relative(e.path(), target);
    EXPECT_NE(*rel.begin(), fs::path("..")) << e.path();
    ++inside;
  }
  EXPECT_EQ(inside, 8u);
}

}  // namespace
