// The FAT16, FAT32 and exFAT deleted-file scans and writers on the committed fixtures
// (images made with mkfs.vfat/mtools and mkfs.exfat/exfat-fuse): the files listed are those
// the manifests record as deleted, with The Sleuth Kit as a second opinion, and every one
// that survived comes back byte for byte, in its folders when the structure is kept.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "disk/fscodes.h"
#include "engine/core/RecoverProcess.h"
#include "engine/fat/RecoverFileFat.h"
#include "fat_engine_test_support.h"

namespace {

using namespace fatenginetest;

const auto* g_fixtureEnvironment = ::testing::AddGlobalTestEnvironment(new FatEngineEnvironment);

std::wstring Upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return s;
}

// The folders below the root and the name of an item.
std::vector<std::wstring> Components(const FoundFileItem& it) {
  std::vector<std::wstring> out;
  std::wstring cur;
  for (wchar_t c : it.GetPath().substr(3)) {
    if (c == L'\\') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(it.GetName());
  return out;
}

// A listed component against the name the fixture script gave: equal, or an 8.3 name
// (upper case; a file without extension ends in a dot; a deleted one shows '_' first).
bool ComponentMatches(const std::wstring& got, const std::string& wantUtf8) {
  const std::wstring want = qx::Utf8ToWide(wantUtf8);
  if (got == want) return true;
  std::wstring g = got;
  if (!g.empty() && g.back() == L'.') g.pop_back();
  g = Upper(g);
  const std::wstring w = Upper(want);
  if (g == w) return true;
  return g.size() == w.size() && !g.empty() && g[0] == L'_' && g.substr(1) == w.substr(1);
}

bool PathMatches(const FoundFileItem& it, const std::string& manifestPath) {
  const std::vector<std::wstring> got = Components(it);
  const std::vector<std::string> want = fstest::SplitPath(manifestPath);
  if (got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); ++i)
    if (!ComponentMatches(got[i], want[i])) return false;
  return true;
}

// The Sleuth Kit shows a deleted 8.3 name with '_' first, in the case its flags give and
// without a trailing dot.
bool TskPathMatches(const FoundFileItem& it, const std::string& tskPath) {
  const std::vector<std::wstring> got = Components(it);
  const std::vector<std::string> want = fstest::SplitPath(tskPath);
  if (got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); ++i) {
    std::wstring g = got[i];
    if (!g.empty() && g.back() == L'.') g.pop_back();
    if (Upper(g) != Upper(qx::Utf8ToWide(want[i]))) return false;
  }
  return true;
}

struct FixtureCase {
  const char* rel;
  const wchar_t* fsName;
  bool exfat;
};
const FixtureCase kCases[] = {
    {"fat/fat16", L"FAT", false},
    {"fat/fat32", L"FAT32", false},
    {"exfat/exfat", L"exFAT", true},
};

// Each item against the manifest entry it lists; fails the test when an item matches none
// or several.
std::map<const FoundFileItem*, fstest::ManifestEntry> MatchItems(
    const CResultStore& store, const std::vector<fstest::ManifestEntry>& entries) {
  std::map<const FoundFileItem*, fstest::ManifestEntry> out;
  for (size_t i = 0; i < store.FoundFileCount(); ++i) {
    const FoundFileItem* it = store.FoundFileAt(i);
    int hits = 0;
    for (const auto& m : entries) {
      if (PathMatches(*it, m.path)) {
        out[it] = m;
        ++hits;
      }
    }
    EXPECT_EQ(hits, 1) << qx::WideToUtf8(it->GetPath() + it->GetName());
  }
  return out;
}

// Whether the recovered bytes can equal what was written: files overwritten after their
// deletion and deleted exFAT files whose FAT chain the driver cleared cannot.
bool Survived(const fstest::ManifestEntry& m, bool exfat) {
  if (m.note == "overwritten") return false;
  if (exfat && m.state == "deleted" && m.note == "fragmented") return false;
  return true;
}

class FatFixtureScan : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FatFixtureScan, ListsTheDeletedFilesOfTheManifestAndTsk) {
  const FixtureCase c = GetParam();
  auto run = RunScan(SharedFixtureImage(c.rel), c.fsName);
  EXPECT_EQ(run->scan.GetOutcome(), ScanOutcome::Completed);
  std::vector<fstest::ManifestEntry> deleted;
  for (const auto& m : Manifest(c.rel))
    if (m.state == "deleted") deleted.push_back(m);
  ASSERT_FALSE(deleted.empty());
  const CResultStore& store = run->results;
  EXPECT_EQ(store.FoundFileCount(), deleted.size());
  auto matched = MatchItems(store, deleted);
  for (const auto& m : deleted) {
    int hits = 0;
    for (const auto& [item, entry] : matched) hits += entry.path == m.path;
    EXPECT_EQ(hits, 1) << "listed " << hits << " times: " << m.path;
  }
  for (const auto& [item, m] : matched) {
    const std::string what = m.path;
    EXPECT_EQ(item->Size, m.size) << what;
    EXPECT_EQ(item->GetPath().substr(0, 3), L"F:\\") << what;
    EXPECT_EQ(item->GetTimeText().size(), 17u) << what;
    EXPECT_FALSE(item->GetTypeText().empty()) << what;
    if (c.exfat) {
      // Deleted tells the contiguity of an exFAT file's data.
      if (m.size != 0) {
        EXPECT_EQ(item->Deleted, m.note == "fragmented" ? 0 : 1) << what;
      }
      if (m.note == "fragmented") {
        EXPECT_EQ(item->Recoverable, 0) << what;  // its chain was cleared by the driver
      } else if (m.size != 0) {
        EXPECT_EQ(item->Recoverable, 100) << what;  // free in the allocation bitmap
      }
    } else {
      EXPECT_EQ(item->Deleted, 1) << what;
      if (m.note == "overwritten") {
        EXPECT_EQ(item->Recoverable, 0) << what;
      } else if (m.size != 0) {
        EXPECT_EQ(item->Recoverable, 100) << what;
      }
    }
  }
  // The Sleuth Kit's deleted files are listed too.
  const std::string fls = std::string(c.rel) + ".fls.txt";
  const std::vector<std::string> tsk = fstest::ReadFlsDeletedFiles(qxtest::FixturePath(fls));
  ASSERT_FALSE(tsk.empty());
  for (const std::string& p : tsk) {
    int hits = 0;
    for (size_t i = 0; i < store.FoundFileCount(); ++i) hits += TskPathMatches(*store.FoundFileAt(i), p);
    EXPECT_EQ(hits, 1) << "fls lists " << p;
  }
}

// A recovery run of every item with the structure kept: each file lands in its folders,
// under its listed name without a trailing dot, and every file that survived on the disk
// has the bytes that were written.
TEST_P(FatFixtureScan, RecoversEveryFileByteForByteInItsFolders) {
  const FixtureCase c = GetParam();
  auto run = RunScan(SharedFixtureImage(c.rel), c.fsName);
  for (size_t i = 0; i < run->results.FoundFileCount(); ++i) run->results.FoundFileAt(i)->Checked = 1;
  qxtest::ScratchDir out;
  CTestRecoverView view;
  qx::CRecordingReceiver dialog;
  RecoverRunSetup setup;
  setup.results = &run->results;
  setup.scanControl = &run->scan;
  setup.scanMode = SCAN_MODE_DELETED;
  setup.volume = &run->volume;
  setup.dialogWindow = dialog.Id();
  setup.targetPath = qx::Utf8ToWide(out.Path().string());
  setup.keepStructure = 1;
  CRecoverProcess recovery(setup, &view);
  recovery.RecoverThread();
  dialog.PumpOnce();
  EXPECT_EQ(recovery.GetWrittenCount(), run->results.FoundFileCount());
  EXPECT_EQ(recovery.GetFailedCount(), 0u);
  EXPECT_TRUE(view.Failures().empty());

  std::vector<fstest::ManifestEntry> deleted;
  for (const auto& m : Manifest(c.rel))
    if (m.state == "deleted") deleted.push_back(m);
  auto matched = MatchItems(run->results, deleted);
  std::set<std::string> expectedFiles;
  size_t compared = 0;
  for (const auto& [item, m] : matched) {
    fs::path file = out.Path();
    for (const auto& part : CRecoverProcess::KeepStructureComponents(item->GetPath(), SCAN_MODE_DELETED))
      file /= qx::WideToUtf8(part);
    file /= qx::WideToUtf8(FatTargetName(item->GetName()));
    expectedFiles.insert(fs::relative(file, out.Path()).string());
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(qxtest::ReadFileBytes(file).size(), m.size) << m.path;
    if (!Survived(m, c.exfat)) continue;
    EXPECT_EQ(Sha256OfFile(file), m.sha256) << m.path;
    ++compared;
  }
  EXPECT_GT(compared, deleted.size() / 2);
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(out.Path()))
    if (e.is_regular_file()) files.insert(fs::relative(e.path(), out.Path()).string());
  EXPECT_EQ(files, expectedFiles);
  bool progress = false;
  for (uint32_t id : dialog.Ids()) progress |= id == WM_RECOVER_PROGRESS;
  EXPECT_TRUE(progress);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FatFixtureScan, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FixtureCase>& p) {
                           return fs::path(p.param.rel).filename().string();
                         });

// The 8.3 name of a file without an extension keeps its dot in the list; the recovered
// file's name drops it.
TEST(FatFixture, TrailingDotStaysInTheListAndLeavesTheTargetName) {
  auto run = RunScan(SharedFixtureImage("fat/fat16"), L"FAT");
  FoundFileItem* item = const_cast<FoundFileItem*>(FindItem(run->results, L"_ELNOEXT."));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetTypeText(), L"unknow");
  item->Checked = 1;
  qxtest::ScratchDir out;
  CTestRecoverView view;
  RecoverRunSetup setup;
  setup.results = &run->results;
  setup.scanControl = &run->scan;
  setup.volume = &run->volume;
  setup.targetPath = qx::Utf8ToWide(out.Path().string());
  CRecoverProcess recovery(setup, &view);
  recovery.RecoverThread();
  EXPECT_EQ(recovery.GetWrittenCount(), 1u);
  EXPECT_TRUE(fs::exists(out / "_ELNOEXT"));
  EXPECT_FALSE(fs::exists(out / "_ELNOEXT."));
}

// A start folder (the recycle-bin scan's) limits the walk to that folder; one that cannot
// be found makes the scan cover the whole volume.
TEST(FatFixture, StartFolderLimitsTheWalk) {
  struct Case {
    const char* rel;
    const wchar_t* fsName;
    const wchar_t* folder;
    size_t items;           // 0: the whole volume's count
    const wchar_t* prefix;  // every item's Path begins with it
  };
  const Case cases[] = {
      {"fat/fat32", L"FAT32", L"F:\\MANY", 11, L"F:\\MANY\\"},
      {"fat/fat32", L"FAT32", L"F:\\DOCS\\NESTED", 1, L"F:\\DOCS\\NESTED\\"},
      {"fat/fat32", L"FAT32", L"F:\\many", 0, L"F:\\"},  // 8.3 names are compared exactly
      {"fat/fat32", L"FAT32", L"F:\\", 0, L"F:\\"},
      {"fat/fat16", L"FAT", L"F:\\MANY", 11, L"F:\\MANY\\"},
      // A deleted folder is found in the root, but the chain of a deleted folder cannot be
      // followed to look further.
      {"fat/fat16", L"FAT", L"F:\\_LDDIR", 3, L"F:\\_LDDIR\\"},
      {"fat/fat16", L"FAT", L"F:\\_LDDIR\\_UB", 0, L"F:\\"},
      {"fat/fat16", L"FAT", L"F:\\NOSUCH", 0, L"F:\\"},
      {"exfat/exfat", L"exFAT", L"F:\\many", 8, L"F:\\many\\"},
      // A deleted folder makes the walk list its live files as well.
      {"exfat/exfat", L"exFAT", L"F:\\olddir", 3, L"F:\\olddir\\"},
      {"exfat/exfat", L"exFAT", L"F:\\frag", 1, L"F:\\frag\\"},
      {"exfat/exfat", L"exFAT", L"F:\\Olddir", 0, L"F:\\"},
  };
  std::map<std::string, size_t> whole;
  for (const Case& c : cases) {
    if (!whole.count(c.rel))
      whole[c.rel] = RunScan(SharedFixtureImage(c.rel), c.fsName)->results.FoundFileCount();
    auto run = RunScan(SharedFixtureImage(c.rel), c.fsName, L'F', c.folder);
    const std::string what = qx::WideToUtf8(c.folder);
    EXPECT_EQ(run->results.FoundFileCount(), c.items ? c.items : whole[c.rel]) << what;
    for (const std::wstring& p : ItemPaths(run->results)) EXPECT_EQ(p.rfind(c.prefix, 0), 0u) << what;
  }
}

// The RAW forms read the backup boot sectors (FAT32: sector 6, exFAT: sector 12; FAT16 has
// none) and list the live files (exFAT: every file set; FAT16: live root files, below the
// root as the live walk); a live file comes back through its FAT chain, fragmented or not.
TEST(FatFixture, RawVolumesListAndRecoverTheirFiles) {
  struct Case {
    const char* rel;
    const wchar_t* fsName;
    bool zeroBootSector;
    std::function<bool(const fstest::ManifestEntry&)> listed;
  };
  const Case cases[] = {
      {"fat/fat32", L"FAT32_RAW", true, [](const fstest::ManifestEntry& m) { return m.state == "live"; }},
      {"exfat/exfat", L"exFAT_RAW", true, [](const fstest::ManifestEntry&) { return true; }},
      {"fat/fat16", L"FAT_RAW", false,
       [](const fstest::ManifestEntry& m) {
         const bool inRoot = m.path.find('/') == std::string::npos;
         return inRoot ? m.state == "live" : m.state == "deleted";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    std::vector<uint8_t> bytes = FixtureBytes(c.rel);
    if (c.zeroBootSector) std::fill(bytes.begin(), bytes.begin() + 512, 0);
    MappedImage image = WriteImage(bytes);
    auto run = RunScan(image.path, c.fsName, L'R');
    EXPECT_EQ(run->scan.GetOutcome(), ScanOutcome::Completed);
    std::vector<fstest::ManifestEntry> want;
    for (const auto& m : Manifest(c.rel))
      if (c.listed(m)) want.push_back(m);
    EXPECT_EQ(run->results.FoundFileCount(), want.size());
    auto matched = MatchItems(run->results, want);
    size_t fragmented = 0;
    for (auto& [item, m] : matched) {
      const bool exfat = std::string(c.rel) == "exfat/exfat";
      if (!exfat && m.state == "live") {
        EXPECT_EQ(item->Deleted, 0) << m.path;
        // A live file whose chain has the length its size needs rates 100; an empty one
        // has no chain and rates 0.
        EXPECT_EQ(item->Recoverable, m.size ? 100 : 0) << m.path;
      }
      // The 34 MiB file of zeros that fills the FAT32 image is not read back.
      if (!Survived(m, exfat) || m.size == 0 || m.size > (1u << 20)) continue;
      CRecoverFileFatFamily* writer = nullptr;
      std::unique_ptr<CRecoverFile> made =
          CreateRecoverFile(GetFileSystemTypeFromName(c.fsName), qx::kNoWindow);
      writer = dynamic_cast<CRecoverFileFatFamily*>(made.get());
      ASSERT_NE(writer, nullptr);
      auto stream =
          writer->ReadToStream(&run->volume, nullptr, const_cast<FoundFileItem*>(item), 0, SCAN_MODE_DELETED);
      ASSERT_NE(stream, nullptr) << m.path;
      EXPECT_EQ(qxtest::Sha256Hex(stream->GetData()), m.sha256) << m.path;
      fragmented += m.note == "fragmented";
    }
    if (std::string(c.rel) != "fat/fat16") {
      EXPECT_GE(fragmented, 1u);
    }
  }
}

}  // namespace
