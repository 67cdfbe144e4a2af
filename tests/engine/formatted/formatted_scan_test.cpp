// The formatted-partition scan on volumes made by real tools and quick-formatted again by
// their own mkfs tool (tests/fixtures/formatted: FAT32 and FAT16 through mtools, exFAT
// through exfat-fuse, NTFS through ntfs-3g): the former files come back under the lost
// folders and byte for byte; crafted copies with '..' cycles, chains that point at
// themselves, folders found twice and hostile names end, list what they should and never
// place a file outside the target folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "disk/fs/ntfs/NTFSVolume.h"
#include "engine/core/ClusterSet.h"
#include "engine/fat/FatScanCaps.h"
#include "engine/fat/fat_engine_test_support.h"
#include "engine/formatted/FormattedCaps.h"
#include "engine/formatted/FormattedScan.h"
#include "engine/ntfs/NtfsEngine.h"

namespace {

using namespace fatenginetest;

class FormattedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    RegisterNtfsEngine();
    RegisterFatEngine();
    RegisterFormattedEngine();
    if (LanguageFilesPresent()) UseBuildLanguageFiles();
  }
};
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new FormattedEnvironment);

// One manifest line: size, sha256, the old path, the folder the scan lists the file under
// ("-": not listed).
struct FormattedFile {
  uint64_t size = 0;
  std::string sha;
  std::string oldPath;
  std::string folder;
  bool Listed() const { return folder != "-"; }
  std::wstring Name() const { return qx::Utf8ToWide(oldPath.substr(oldPath.rfind('/') + 1)); }
};

std::vector<FormattedFile> LoadFormattedManifest(const std::string& rel) {
  std::vector<FormattedFile> out;
  std::ifstream in(qxtest::FixturePath(rel + ".manifest.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto c = ntfstest::SplitTabs(line);
    if (c.size() == 3) c.emplace_back();  // an empty folder: the root
    if (c.size() < 4) continue;
    out.push_back({std::stoull(c[0]), c[1], c[2], c[3]});
  }
  return out;
}

std::wstring Folded(std::wstring s) {
  for (wchar_t& ch : s) ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch)));
  return s;
}

struct FixtureCase {
  const char* rel;
  const wchar_t* fsName;
};
const FixtureCase kFixtures[] = {
    {"formatted/fat32_formatted", L"FAT32"},
    {"formatted/fat16_formatted", L"FAT"},
    {"formatted/exfat_formatted", L"exFAT"},
    {"formatted/ntfs_formatted", L"NTFS"},
};

// A formatted-partition scan of a mapped image to its end.
std::unique_ptr<ScanRun> RunFormatted(const fs::path& image, const wchar_t* fsName, wchar_t letter = L'F') {
  auto run = std::make_unique<ScanRun>();
  run->volume = MakeVolume(letter, image, fsName);
  g_nScanMode = SCAN_MODE_FORMATTED;
  EXPECT_TRUE(run->RunToEnd());
  return run;
}

// The same over image bytes (a patched copy written to a scratch file).
std::unique_ptr<ScanRun> RunFormattedOnBytes(const std::vector<uint8_t>& bytes, const wchar_t* fsName) {
  MappedImage image = WriteImage(bytes);
  auto run = RunFormatted(image.path, fsName, L'G');
  run->scratch = std::move(image.dir);  // the copy goes with the run
  return run;
}

size_t CountNamed(const CResultStore& store, const std::wstring& name) {
  size_t n = 0;
  for (size_t i = 0; i < store.FoundFileCount(); ++i)
    n += Folded(store.FoundFileAt(i)->GetName()) == Folded(name);
  return n;
}

// Every manifest file with a listed folder comes back under it, with its size; nothing else
// is listed (the new file systems hold no files); the files whose entries the format
// overwrote are not listed.
TEST(FormattedScan, ListsTheFormerFilesUnderTheLostFolders) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.rel);
    auto run = RunFormatted(SharedFixtureImage(c.rel), c.fsName);
    EXPECT_EQ(run->scan.GetOutcome(), ScanOutcome::Completed);
    EXPECT_EQ(run->CountOf(WM_SCAN_END), 1u);
    std::multiset<std::wstring> want, got;
    std::map<std::wstring, uint64_t> sizes;
    for (const FormattedFile& f : LoadFormattedManifest(c.rel)) {
      const std::wstring item = Folded(L"F:\\" + qx::Utf8ToWide(f.folder) + f.Name());
      if (f.Listed()) {
        want.insert(item);
        sizes[item] = f.size;
      } else {
        EXPECT_EQ(CountNamed(run->results, f.Name()), 0u) << f.oldPath;
      }
    }
    ASSERT_GE(want.size(), 6u);
    for (size_t i = 0; i < run->results.FoundFileCount(); ++i) {
      const FoundFileItem* it = run->results.FoundFileAt(i);
      const std::wstring item = Folded(it->GetPath() + it->GetName());
      got.insert(item);
      EXPECT_EQ(it->Size, sizes[item]) << qx::WideToUtf8(item);
    }
    EXPECT_EQ(got, want);
    ASSERT_NE(run->LastProgress(), nullptr);
    EXPECT_EQ(run->LastProgress()->Text, run->scan.FormatScanningFileText(want.size()));
  }
}

// The NTFS fixture shows why a missing record does not end the search: mkntfs zeroed the
// record right behind the new MFT, and the old records follow it.
TEST(FormattedScan, NtfsSearchStepsOverTheZeroedTailOfTheNewMft) {
  const fs::path image = SharedFixtureImage("formatted/ntfs_formatted");
  qx::CDriveMap::Instance().MapVolume(L'N', image.string());
  CNTFSVolume volume(L"N:\\");
  ASSERT_TRUE(volume.m_nValid);
  const std::vector<uint8_t> bytes = qxtest::ReadFileBytes(image);
  const uint64_t next = volume.m_ullMftOffset + volume.GetRecordCount() * volume.m_dwFileRecordSize;
  ASSERT_LT(next + 4, bytes.size());
  EXPECT_NE(std::string(bytes.begin() + next, bytes.begin() + next + 4), "FILE");
  auto run = RunFormatted(image, L"NTFS");
  EXPECT_EQ(run->results.FoundFileCount(), 7u);
}

// A run of missing records longer than the bound ends the NTFS search; a shorter one is
// stepped over. An old record copied behind a gap of each length shows it.
TEST(FormattedScan, NtfsSearchEndsAfterALongRunOfMissingRecords) {
  const std::vector<uint8_t> clean = qxtest::ReadFileBytes(SharedFixtureImage("formatted/ntfs_formatted"));
  qx::CDriveMap::Instance().MapVolume(L'N', SharedFixtureImage("formatted/ntfs_formatted").string());
  CNTFSVolume volume(L"N:\\");
  ASSERT_TRUE(volume.m_nValid);
  const uint64_t rs = volume.m_dwFileRecordSize;
  const size_t readme = static_cast<size_t>(volume.m_ullMftOffset + 75 * rs);  // the last old record
  ASSERT_EQ(std::string(clean.begin() + readme, clean.begin() + readme + 4), "FILE");
  const struct {
    uint64_t gap;
    size_t listed;
  } cases[] = {
      {10, 2}, {formattedscan::kMaxMissingMftRecordRun, 2}, {formattedscan::kMaxMissingMftRecordRun + 1, 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.gap);
    std::vector<uint8_t> image = clean;
    const size_t to = readme + static_cast<size_t>((1 + k.gap) * rs);
    ASSERT_LE(to + rs, image.size());
    std::copy(clean.begin() + readme, clean.begin() + readme + rs, image.begin() + to);
    auto run = RunFormattedOnBytes(image, L"NTFS");
    EXPECT_EQ(CountNamed(run->results, L"readme.txt"), k.listed);
  }
}

// Recovery in the formatted mode writes every listed file byte for byte, in its lost folder.
TEST(FormattedScan, RecoversByteForByte) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.rel);
    auto run = RunFormatted(SharedFixtureImage(c.rel), c.fsName);
    for (size_t i = 0; i < run->results.FoundFileCount(); ++i) run->results.FoundFileAt(i)->Checked = 1;
    qxtest::ScratchDir out;
    CTestRecoverView view;
    RecoverRunSetup setup;
    setup.results = &run->results;
    setup.scanControl = &run->scan;
    setup.scanMode = SCAN_MODE_FORMATTED;
    setup.volume = &run->volume;
    setup.targetPath = qx::Utf8ToWide(out.Path().string());
    setup.keepStructure = 1;
    CRecoverProcess recovery(setup, &view);
    ASSERT_TRUE(recovery.Start());
    ASSERT_TRUE(recovery.Wait(60000));
    EXPECT_TRUE(view.Failures().empty());
    std::map<std::wstring, std::string> want, got;
    for (const FormattedFile& f : LoadFormattedManifest(c.rel)) {
      if (!f.Listed()) continue;
      std::wstring rel = qx::Utf8ToWide(f.folder) + f.Name();
      std::replace(rel.begin(), rel.end(), L'\\', L'/');
      want[Folded(rel)] = f.sha;
    }
    for (const auto& e : fs::recursive_directory_iterator(out.Path())) {
      if (e.is_regular_file())
        got[Folded(qx::Utf8ToWide(fs::relative(e.path(), out.Path()).string()))] = Sha256OfFile(e.path());
    }
    EXPECT_EQ(got, want);
  }
}

// Other file-system names end the scan at once; a volume its reader refuses ends it too,
// with the NTFS reader's message only.
TEST(FormattedScan, OtherOrRefusedVolumesEndTheScan) {
  static std::vector<std::wstring> keys;
  keys.clear();
  SetEngineMessageBoxHandler([](qx::WindowId, unsigned, const wchar_t* key, const std::wstring&) {
    keys.push_back(key);
    return kMsgBoxResultClose;
  });
  const struct {
    const char* rel;
    const wchar_t* fsName;
    ScanOutcome outcome;
    const wchar_t* key;
  } cases[] = {
      {"formatted/fat32_formatted", L"HFS Plus", ScanOutcome::NotSupported, nullptr},
      {"formatted/fat32_formatted", L"FAT32_RAW", ScanOutcome::NotSupported, nullptr},
      {"formatted/ntfs_formatted", L"NTFS_RAW", ScanOutcome::NotSupported, nullptr},
      {"formatted/exfat_formatted", L"FAT32", ScanOutcome::InvalidVolume, nullptr},
      {"formatted/ntfs_formatted", L"FAT", ScanOutcome::InvalidVolume, nullptr},
      {"formatted/fat16_formatted", L"exFAT", ScanOutcome::InvalidVolume, nullptr},
      {"formatted/fat16_formatted", L"NTFS", ScanOutcome::InvalidVolume, L"NTFSInvalid"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(qx::WideToUtf8(k.fsName));
    keys.clear();
    auto run = RunFormatted(SharedFixtureImage(k.rel), k.fsName);
    EXPECT_EQ(run->scan.GetOutcome(), k.outcome);
    EXPECT_EQ(run->results.FoundFileCount(), 0u);
    EXPECT_EQ(run->CountOf(WM_SCAN_END), 1u);
    EXPECT_EQ(keys, k.key ? std::vector<std::wstring>{k.key} : std::vector<std::wstring>{});
  }
  SetEngineMessageBoxHandler(nullptr);
}

// ---------------------------------------------------------------------------------------
// FAT: crafted copies

struct FatCase {
  const char* rel;
  const wchar_t* fsName;
  bool fat32;
};
const FatCase kFatCases[] = {
    {"formatted/fat32_formatted", L"FAT32", true},
    {"formatted/fat16_formatted", L"FAT", false},
};

uint32_t LastDataCluster(const std::vector<uint8_t>& image, bool fat32) {
  qx::FakeDeviceSpec spec;
  spec.bytes = image;
  if (fat32)
    return CFAT32Volume(fatfs::AdoptHandle{qx::CreateFakeDeviceHandle(std::move(spec))}).GetClusterCount() +
           1;
  return CFATVolume(fatfs::AdoptHandle{qx::CreateFakeDeviceHandle(std::move(spec))}).GetClusterCount() + 1;
}

// The folder cluster of "sub" copied into the volume's last data cluster, with its file
// renamed: the search reads every data cluster up to the last one.
TEST(FormattedFatSearch, ReadsTheLastDataCluster) {
  for (const FatCase& c : kFatCases) {
    SCOPED_TRACE(c.rel);
    std::vector<uint8_t> image = FixtureBytes(c.rel);
    const FatGeometry g = GeometryOf(image, c.fat32);
    const size_t subEntry = FindFatEntry(image, L"SUB", g.dataOffset);
    ASSERT_NE(subEntry, 0u);
    const uint64_t sub = g.ClusterOffset(FatEntryCluster(image, subEntry) & (c.fat32 ? 0xFFFFFFFF : 0xFFFF));
    const uint64_t last = g.ClusterOffset(LastDataCluster(image, c.fat32));
    ASSERT_LE(last + g.clusterSize, image.size());
    std::copy(image.begin() + sub, image.begin() + sub + g.clusterSize, image.begin() + last);
    const size_t notes = FindFatEntry(image, L"NOTES.TXT", last);
    ASSERT_GE(notes, last);
    std::memcpy(image.data() + notes, "LASTCL  TXT", 11);
    auto run = RunFormattedOnBytes(image, c.fsName);
    const FoundFileItem* item = FindItem(run->results, L"LASTCL.TXT");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetPath(), L"G:\\LostDir0\\SUB\\");
    EXPECT_EQ(CountNamed(run->results, L"NOTES.TXT"), 1u);
  }
}

// '..' entries that form a cycle: "deeper" gets an entry naming "sub", whose '..' names
// "deeper". The climb ends at the first folder it meets again, and every file is listed.
TEST(FormattedFatSearch, DotDotCycleEnds) {
  for (const FatCase& c : kFatCases) {
    SCOPED_TRACE(c.rel);
    std::vector<uint8_t> image = FixtureBytes(c.rel);
    const FatGeometry g = GeometryOf(image, c.fat32);
    const size_t subEntry = FindFatEntry(image, L"SUB", g.dataOffset);
    const size_t deeperEntry = FindFatEntry(image, L"DEEPER", g.dataOffset);
    ASSERT_NE(subEntry, 0u);
    ASSERT_NE(deeperEntry, 0u);
    const uint32_t sub = FatEntryCluster(image, subEntry), deeper = FatEntryCluster(image, deeperEntry);
    const uint64_t subAt = g.ClusterOffset(sub), deeperAt = g.ClusterOffset(deeper);
    // sub's '..' names deeper.
    Put16(image, subAt + 32 + 26, static_cast<uint16_t>(deeper));
    Put16(image, subAt + 32 + 20, c.fat32 ? static_cast<uint16_t>(deeper >> 16) : 0);
    // A free slot of deeper gets a folder entry "LOOP" naming sub (a copy of its '.' entry).
    size_t slot = deeperAt + 64;
    while (image[slot] != 0) slot += 32;
    ASSERT_LT(slot + 32, deeperAt + g.clusterSize);
    std::copy(image.begin() + subAt, image.begin() + subAt + 32, image.begin() + slot);
    std::memcpy(image.data() + slot, "LOOP       ", 11);
    std::atomic<bool> ended{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 600 && !ended.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(ended.load()) << "the search did not end";
      if (!ended.load()) std::abort();  // a climb without end: no later test could run
    });
    auto run = RunFormattedOnBytes(image, c.fsName);
    ended.store(true);
    watchdog.join();
    EXPECT_EQ(run->scan.GetOutcome(), ScanOutcome::Completed);
    for (const wchar_t* name : {L"NOTES.TXT", L"data file.bin", L"summer holiday.txt", L"report one.txt"})
      EXPECT_EQ(CountNamed(run->results, name), 1u) << qx::WideToUtf8(name);
  }
}

// Names read from the disk become folder names of the recovered files: a folder entry
// named ".." or holding a backslash never places a file outside the target folder.
TEST(FormattedFatSearch, HostileFolderNamesStayInsideTheTarget) {
  std::vector<uint8_t> image = FixtureBytes("formatted/fat32_formatted");
  const FatGeometry g = GeometryOf(image, true);
  const size_t subEntry = FindFatEntry(image, L"SUB", g.dataOffset);
  const size_t deeperEntry = FindFatEntry(image, L"DEEPER", g.dataOffset);
  ASSERT_NE(subEntry, 0u);
  ASSERT_NE(deeperEntry, 0u);
  std::memcpy(image.data() + subEntry, "..\\..\\X    ", 11);
  std::memcpy(image.data() + deeperEntry, "..         ", 11);
  auto run = RunFormattedOnBytes(image, L"FAT32");
  const FoundFileItem* deep = FindItem(run->results, L"data file.bin");
  ASSERT_NE(deep, nullptr);
  EXPECT_NE(deep->GetPath().find(L".."), std::wstring::npos);  // the names as the disk has them
  for (size_t i = 0; i < run->results.FoundFileCount(); ++i) run->results.FoundFileAt(i)->Checked = 1;
  qxtest::ScratchDir scratch;
  const fs::path target = scratch.Path() / "a" / "b";
  fs::create_directories(target);
  CTestRecoverView view;
  RecoverRunSetup setup;
  setup.results = &run->results;
  setup.scanControl = &run->scan;
  setup.scanMode = SCAN_MODE_FORMATTED;
  setup.volume = &run->volume;
  setup.targetPath = qx::Utf8ToWide(target.string());
  setup.keepStructure = 1;
  CRecoverProcess recovery(setup, &view);
  ASSERT_TRUE(recovery.Start());
  ASSERT_TRUE(recovery.Wait(60000));
  size_t inside = 0;
  for (const auto& e : fs::recursive_directory_iterator(scratch.Path())) {
    if (!e.is_regular_file()) continue;
    const fs::path rel = fs::relative(e.path(), target);
    EXPECT_NE(*rel.begin(), fs::path("..")) << e.path();
    ++inside;
  }
  EXPECT_EQ(inside, run->results.FoundFileCount());
  EXPECT_EQ(inside, 6u);
}

// The plausibility test of an entry's times and dates, field by field.
TEST(FormattedFatSearch, PlausibleEntries) {
  std::vector<uint8_t> good(32, 0);
  const uint16_t time = (13 << 11) | (59 << 5) | 29, date = (40 << 9) | (12 << 5) | 31;
  for (size_t off : {14, 22}) Put16(good, off, time);
  for (size_t off : {16, 18, 24}) Put16(good, off, date);
  EXPECT_TRUE(IsPlausibleFatEntry(good));
  EXPECT_FALSE(IsPlausibleFatEntry(std::span<const uint8_t>(good.data(), 31)));
  const struct {
    size_t off;
    uint16_t value;
  } bad[] = {
      {14, 24 << 11},                   // creation at 24:00
      {22, 60 << 5},                    // minute 60
      {22, 30},                         // 60 seconds
      {16, (40 << 9) | (13 << 5) | 1},  // month 13
      {18, (40 << 9) | (1 << 5) | 0},   // day 0
      {24, (0 << 9) | (1 << 5) | 1},    // a date in 1980
      {24, (40 << 9) | (0 << 5) | 1},   // month 0
  };
  for (const auto& b : bad) {
    std::vector<uint8_t> e = good;
    Put16(e, b.off, b.value);
    EXPECT_FALSE(IsPlausibleFatEntry(e)) << b.off << " " << b.value;
  }
}

// An implausible entry ends the search of its cluster: the files after it are not listed.
TEST(FormattedFatSearch, ImplausibleEntryEndsItsCluster) {
  std::vector<uint8_t> image = FixtureBytes("formatted/fat32_formatted");
  const FatGeometry g = GeometryOf(image, true);
  const size_t plan = FindFatEntry(image, L"PLAN.TXT", g.dataOffset);
  ASSERT_NE(plan, 0u);
  Put16(image, plan + 16, (40 << 9) | (13 << 5) | 1);  // month 13
  auto run = RunFormattedOnBytes(image, L"FAT32");
  EXPECT_EQ(CountNamed(run->results, L"PLAN.TXT"), 0u);
  EXPECT_EQ(CountNamed(run->results, L"report one.txt"), 1u);  // before it in the cluster
  EXPECT_EQ(CountNamed(run->results, L"NOTES.TXT"), 1u);       // other clusters
}

// ---------------------------------------------------------------------------------------
// exFAT

std::atomic<uint64_t> g_clockMs{0};
std::atomic<uint64_t> g_clockStep{0};
uint64_t TestClock() { return g_clockMs.fetch_add(g_clockStep.load()); }

// The search's own reports (not the walks' rolling ones, nor the final report).
size_t SearchReports(const ScanRun& run) {
  size_t n = 0;
  for (size_t i = 0; i < run.window.Count(); ++i) {
    const qx::Message& m = run.window.At(i);
    if (m.id != WM_SCAN_PROGRESS) continue;
    const ScanProgress* p = m.payload.As<ScanProgress>();
    n += p && p->ShowProgress && p->Total != 0 && p->Total != fatscan::kRollingProgressTotal;
  }
  return n;
}

// Progress goes out at most once per 100 ms of the monotonic clock, whatever the number of
// clusters and sets.
TEST(FormattedExFatSearch, ReportsProgressAtMostEvery100Ms) {
  CFormattedScan::SetSteadyClock(&TestClock);
  const struct {
    uint64_t stepMs;
    bool many;
  } cases[] = {{0, false}, {formattedscan::kExFatProgressIntervalMs, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.stepMs);
    g_clockMs = 1000;
    g_clockStep = k.stepMs;
    auto run = RunFormatted(SharedFixtureImage("formatted/exfat_formatted"), L"exFAT");
    if (k.many) {
      EXPECT_GT(SearchReports(*run), 100u);  // one per cluster at least
    } else {
      EXPECT_EQ(SearchReports(*run), 1u);
    }
  }
  CFormattedScan::SetSteadyClock(nullptr);
}

// A file set met in a lost cluster whose data a folder walk has listed already is not
// listed again (nor kept: the sanitizer build sees any item that is not freed); a folder
// found twice is walked twice but lists only what the first walk did not.
TEST(FormattedExFatSearch, WhatAWalkListedIsNotListedAgain) {
  std::vector<uint8_t> image = FixtureBytes("formatted/exfat_formatted");
  const ExFatGeometry g = ExGeometryOf(image);
  const size_t notes = FindExFatSet(image, L"notes.txt", g.heapOffset);
  const size_t sub = FindExFatSet(image, L"sub", g.heapOffset);
  const size_t cover = FindExFatSet(image, L"cover.txt", g.heapOffset);
  ASSERT_NE(notes, 0u);
  ASSERT_NE(sub, 0u);
  ASSERT_NE(cover, 0u);
  // Copies of the "notes.txt" and "sub" sets in a free part of the "pics" cluster (which
  // holds "cover.txt" and comes after the clusters of docs and sub).
  size_t slot = cover;
  while (image[slot] != 0) slot += 32;
  const size_t notesBytes = (1 + image[notes + 1]) * 32, subBytes = (1 + image[sub + 1]) * 32;
  ASSERT_LT((slot - g.heapOffset) % g.clusterSize + notesBytes + subBytes, g.clusterSize);
  std::copy(image.begin() + notes, image.begin() + notes + notesBytes, image.begin() + slot);
  std::copy(image.begin() + sub, image.begin() + sub + subBytes, image.begin() + slot + notesBytes);
  auto run = RunFormattedOnBytes(image, L"exFAT");
  EXPECT_EQ(CountNamed(run->results, L"notes.txt"), 1u);
  EXPECT_EQ(CountNamed(run->results, L"data file.bin"), 1u);
  EXPECT_EQ(CountNamed(run->results, L"cover.txt"), 1u);
  EXPECT_EQ(run->results.FoundFileCount(), 6u);
}

// Crafted chains and folders: a folder whose FAT entry points at itself, a folder set that
// names its own ancestor, a folder set naming the root. The search ends and lists the rest.
TEST(FormattedExFatSearch, CraftedChainsAndFoldersEnd) {
  const std::vector<uint8_t> clean = FixtureBytes("formatted/exfat_formatted");
  const ExFatGeometry g = ExGeometryOf(clean);
  const size_t subSet = FindExFatSet(clean, L"sub", g.heapOffset);
  const size_t deeperSet = FindExFatSet(clean, L"deeper", g.heapOffset);
  ASSERT_NE(subSet, 0u);
  ASSERT_NE(deeperSet, 0u);
  const uint32_t sub = GetExFATFirstCluster(std::span<const uint8_t>(clean.data() + subSet, 96));
  const uint32_t docs = static_cast<uint32_t>((subSet - g.heapOffset) / g.clusterSize + 2);
  const std::function<void(std::vector<uint8_t>&)> patches[] = {
      // sub's FAT entry points at itself, as a chain of its own folder stream.
      [&](std::vector<uint8_t>& im) {
        Put32(im, g.fatOffset + 4ull * sub, sub);
        im[subSet + 33] = 1;
      },
      // "deeper" names sub (its ancestor) as its first cluster.
      [&](std::vector<uint8_t>& im) { Put32(im, deeperSet + 32 + 20, sub); },
      // "deeper" names docs, the cluster that holds sub's set.
      [&](std::vector<uint8_t>& im) { Put32(im, deeperSet + 32 + 20, docs); },
      // "sub" names the root cluster.
      [&](std::vector<uint8_t>& im) { Put32(im, subSet + 32 + 20, g.rootCluster); },
  };
  for (size_t i = 0; i < std::size(patches); ++i) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> image = clean;
    patches[i](image);
    auto run = RunFormattedOnBytes(image, L"exFAT");
    EXPECT_EQ(run->scan.GetOutcome(), ScanOutcome::Completed);
    EXPECT_EQ(CountNamed(run->results, L"report one.txt"), 1u);
    EXPECT_EQ(CountNamed(run->results, L"summer holiday.txt"), 1u);
    EXPECT_LE(run->results.FoundFileCount(), 8u);
  }
}

// A stop ends the search of every file system at its next check (the volumes are read
// through slow fake devices, so the search is still running when the stop comes).
TEST(FormattedScan, StopEndsTheSearch) {
  auto slow = [](int64_t, uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.rel);
    const std::vector<uint8_t> bytes = qxtest::ReadFileBytes(SharedFixtureImage(c.rel));
    std::unique_ptr<ScopedFatDevice> fat;
    std::unique_ptr<ScopedFakeNtfsReaders> ntfs;
    if (std::wstring(c.fsName) == L"NTFS") {
      ntfs = std::make_unique<ScopedFakeNtfsReaders>(bytes, slow);
    } else {
      fat = std::make_unique<ScopedFatDevice>(bytes, nullptr, slow);
    }
    ScanRun run;
    run.volume.Root = L"S:\\";
    run.volume.FileSystem = c.fsName;
    run.scan.m_pTargetVolume = &run.volume;
    g_nScanMode = SCAN_MODE_FORMATTED;
    ASSERT_TRUE(run.scan.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(run.scan.Stop());
    ASSERT_TRUE(run.PumpUntilEnd());
    run.scan.StopAndWait();
    EXPECT_EQ(run.scan.GetOutcome(), ScanOutcome::Stopped);
    EXPECT_EQ(run.CountOf(WM_SCAN_END), 1u);
  }
}

// The cluster set: numbers inside the bitset and beyond it, before and after a reset.
TEST(ClusterSet, InsertsAndFindsAnyNumber) {
  CClusterSet set;
  EXPECT_TRUE(set.Insert(7));  // no bitset yet
  EXPECT_FALSE(set.Insert(7));
  set.Reset(1000);
  EXPECT_FALSE(set.Contains(7));
  for (uint32_t c : {0u, 63u, 64u, 1000u, 1001u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(set.Contains(c)) << c;
    EXPECT_TRUE(set.Insert(c)) << c;
    EXPECT_FALSE(set.Insert(c)) << c;
    EXPECT_TRUE(set.Contains(c)) << c;
  }
  EXPECT_EQ(set.Count(), 6u);
  EXPECT_FALSE(set.Contains(65));
  set.Clear();
  EXPECT_TRUE(set.Empty());
  EXPECT_FALSE(set.Contains(1000));
  EXPECT_FALSE(set.Contains(0xFFFFFFFFu));
}

}  // namespace
