// The FAT-family scans on damaged and crafted copies of the fixtures: looping and broken
// folder chains, folders that point at themselves or their ancestors, garbage directory
// clusters, crafted exFAT entry sets, huge lengths, hostile names, the allocation bitmap
// as the source of a contiguous file's share. Each gives an error or a partial list, never
// a hang or a crash.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <set>

#include "disk/fscodes.h"
#include "engine/core/RecoverProcess.h"
#include "engine/fat/FatScan.h"
#include "engine/fat/RecoverFileFat.h"
#include "fat_engine_test_support.h"
#include "platform/qx_error.h"

namespace {

using namespace fatenginetest;

const auto* g_craftedEnvironment = ::testing::AddGlobalTestEnvironment(new FatEngineEnvironment);

// The cluster chain of a folder in an image (as the FAT stores it).
std::vector<uint32_t> ChainOf(const std::vector<uint8_t>& image, const FatGeometry& g, uint32_t first) {
  std::vector<uint32_t> out{first};
  const uint32_t end = g.fat32 ? 0x0FFFFFF8 : 0xFFF8;
  for (uint32_t c = GetFatEntry(image, g, first); c >= 2 && c < end && out.size() < 1000;
       c = GetFatEntry(image, g, c))
    out.push_back(c);
  return out;
}

std::multiset<std::wstring> PathSet(const CResultStore& store) {
  auto v = ItemPaths(store);
  return std::multiset<std::wstring>(v.begin(), v.end());
}

size_t CountBelow(const CResultStore& store, const std::wstring& prefix) {
  size_t n = 0;
  for (const auto& p : ItemPaths(store)) n += p.rfind(prefix, 0) == 0;
  return n;
}

// ---------------------------------------------------------------------------------------
// FAT16 and FAT32

// Damaged folder chains and directory clusters: the walk reads what it can and ends; the
// folders that are not damaged are listed as before.
TEST(FatCrafted, DamagedFolderChainsGivePartialLists) {
  for (const char* rel : {"fat/fat16", "fat/fat32"}) {
    const bool fat32 = std::string(rel) == "fat/fat32";
    const wchar_t* fsName = fat32 ? L"FAT32" : L"FAT";
    const std::vector<uint8_t>& clean = FixtureBytes(rel);
    const FatGeometry g = GeometryOf(clean, fat32);
    const size_t manyEntry = FindFatEntry(clean, L"MANY", fat32 ? g.dataOffset : g.rootDirOffset);
    ASSERT_NE(manyEntry, 0u);
    const uint32_t many = FatEntryCluster(clean, manyEntry);
    const std::vector<uint32_t> chain = ChainOf(clean, g, many);
    ASSERT_GE(chain.size(), 3u) << rel;
    auto cleanRun = RunScan(SharedFixtureImage(rel), fsName);
    const std::multiset<std::wstring> cleanPaths = PathSet(cleanRun->results);
    const size_t cleanMany = CountBelow(cleanRun->results, L"F:\\MANY\\");
    const size_t cleanOther = cleanPaths.size() - cleanMany;

    struct Case {
      const char* what;
      std::function<void(std::vector<uint8_t>&)> patch;
      bool subsetOfClean;  // the folder's items are some of those listed before
    };
    const Case cases[] = {
        {"chain loops back to its start", [&](auto& b) { SetFatEntry(b, g, chain.back(), many); }, true},
        {"chain points to itself", [&](auto& b) { SetFatEntry(b, g, chain[1], chain[1]); }, true},
        {"entry beyond the cluster count",
         [&](auto& b) { SetFatEntry(b, g, chain[0], fat32 ? 0x0FFFFFE0 : 0xFFE0); }, true},
        {"free entry inside the chain", [&](auto& b) { SetFatEntry(b, g, chain[1], 0); }, true},
        {"garbage directory cluster",
         [&](auto& b) {
           std::mt19937 rng(7);
           const uint64_t at = g.ClusterOffset(chain[1]);
           for (uint32_t i = 0; i < g.clusterSize; ++i) b[at + i] = static_cast<uint8_t>(rng());
         },
         false},
    };
    std::vector<uint8_t> bytes;  // one buffer for every case
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(rel) + ": " + c.what);
      bytes.assign(clean.begin(), clean.end());
      c.patch(bytes);
      auto run = RunScanOnBytes(bytes, fsName);
      EXPECT_EQ(run->scan.GetOutcome(), ScanOutcome::Completed);
      const std::multiset<std::wstring> got = PathSet(run->results);
      EXPECT_EQ(got.size() - CountBelow(run->results, L"F:\\MANY\\"), cleanOther);
      if (c.subsetOfClean) {
        EXPECT_LE(CountBelow(run->results, L"F:\\MANY\\"), cleanMany);
        for (const auto& p : got) EXPECT_EQ(cleanPaths.count(p), 1u) << qx::WideToUtf8(p);
      }
    }
  }
}

// Folders that point at themselves or at an ancestor (live or deleted) are walked once: the
// scan ends, and nothing is listed twice.
TEST(FatCrafted, FolderLoopsAreWalkedOnce) {
  for (const char* rel : {"fat/fat16", "fat/fat32"}) {
    SCOPED_TRACE(rel);
    const bool fat32 = std::string(rel) == "fat/fat32";
    const wchar_t* fsName = fat32 ? L"FAT32" : L"FAT";
    std::vector<uint8_t> bytes = FixtureBytes(rel);
    const FatGeometry g = GeometryOf(bytes, fat32);
    const size_t docs = FindFatEntry(bytes, L"DOCS", fat32 ? g.dataOffset : g.rootDirOffset);
    const size_t nested = FindFatEntry(bytes, L"NESTED", g.dataOffset);
    const size_t old = FindFatEntry(bytes, L"_LD.TXT", g.dataOffset);
    const size_t report = FindFatEntry(bytes, L"REPORT.DOC", g.dataOffset);
    ASSERT_TRUE(docs && nested && old && report);
    auto makeFolder = [&](size_t entry, uint32_t cluster) {
      bytes[entry + 11] = 0x10;
      Put32(bytes, entry + 28, 0);
      Put16(bytes, entry + 20, static_cast<uint16_t>(cluster >> 16));
      Put16(bytes, entry + 26, static_cast<uint16_t>(cluster));
    };
    // In DOCS\NESTED a deleted folder pointing at DOCS; in DOCS a live folder pointing at
    // DOCS itself.
    makeFolder(old, FatEntryCluster(bytes, docs));
    makeFolder(report, FatEntryCluster(bytes, docs));
    auto run = RunScanOnBytes(bytes, fsName);
    EXPECT_EQ(run->scan.GetOutcome(), ScanOutcome::Completed);
    const std::multiset<std::wstring> got = PathSet(run->results);
    auto clean = RunScan(SharedFixtureImage(rel), fsName);
    EXPECT_EQ(got.size(), clean->results.FoundFileCount() - 1);  // _LD.TXT is a folder now
    for (const auto& p : got) EXPECT_EQ(got.count(p), 1u) << qx::WideToUtf8(p);
    EXPECT_EQ(CountBelow(run->results, L"F:\\DOCS\\NESTED\\_LD.TXT\\"), 0u);
  }
}

// A deleted FAT32 folder with a size field and a cleared high word is looked for at each
// high word in turn, up to the volume's cluster count; the right one is recognised by its
// dot entry. Its files are listed with their full first clusters and come back whole.
TEST(FatCrafted, HighWordSearchFindsAFolderWithAClearedHighWord) {
  std::vector<uint8_t> bytes = FixtureBytes("fat/fat32");
  const FatGeometry g = GeometryOf(bytes, true);
  const size_t high = FindFatEntry(bytes, L"HIGH", g.dataOffset);
  ASSERT_NE(high, 0u);
  ASSERT_GE(FatEntryCluster(bytes, high), 0x10000u);
  bytes[high] = 0xE5;
  Put32(bytes, high + 28, 1);
  Put16(bytes, high + 20, 0);
  // The deleted file inside loses its high word too: it takes the high word of the folder
  // walk's latest item (at first the folder's own).
  const size_t lateEntry = FindFatEntry(bytes, L"late deleted.bin", g.dataOffset);
  ASSERT_NE(lateEntry, 0u);
  const uint32_t lateCluster = FatEntryCluster(bytes, lateEntry);
  ASSERT_GE(lateCluster, 0x10000u);
  Put16(bytes, lateEntry + 20, 0);
  MappedImage image = WriteImage(bytes);

  auto run = RunScan(image.path, L"FAT32");
  const FoundFileItem* late = FindItem(run->results, L"late deleted.bin", L"F:\\_IGH\\");
  const FoundFileItem* live = FindItem(run->results, L"late file.bin", L"F:\\_IGH\\");
  ASSERT_NE(late, nullptr);
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(late->Deleted, 1);
  EXPECT_EQ(live->Deleted, 0);  // a live file below a deleted folder
  EXPECT_EQ(late->FirstCluster, lateCluster);
  CRecoverFileFAT32 writer(qx::kNoWindow);
  auto stream =
      writer.ReadToStream(&run->volume, nullptr, const_cast<FoundFileItem*>(late), 0, SCAN_MODE_DELETED);
  ASSERT_NE(stream, nullptr);
  for (const auto& m : Manifest("fat/fat32"))
    if (m.path == "high/late deleted.bin") {
      EXPECT_EQ(qxtest::Sha256Hex(stream->GetData()), m.sha256);
    }

  // The system's cluster count bounds the candidates: below the folder, nothing is found.
  auto bounded = std::make_unique<ScanRun>();
  bounded->volume = MakeVolume(L'G', image.path, L"FAT32");
  bounded->volume.TotalClusters = 1000;
  g_nScanMode = SCAN_MODE_DELETED;
  ASSERT_TRUE(bounded->RunToEnd());
  EXPECT_EQ(CountBelow(bounded->results, L"G:\\_IGH\\"), 0u);
  EXPECT_EQ(bounded->results.FoundFileCount(), run->results.FoundFileCount() - 2);
}

int RecordBox(qx::WindowId, unsigned, const wchar_t* key, const std::wstring&);
std::vector<std::wstring>& Boxes() {
  static std::vector<std::wstring> boxes;
  return boxes;
}
int RecordBox(qx::WindowId, unsigned, const wchar_t* key, const std::wstring&) {
  Boxes().push_back(key);
  return kMsgBoxResultClose;
}

// Volumes a reader refuses end the scan with the information box of their key: a FAT12
// volume named "FAT" (not read), a boot sector of another file system, a RAW volume whose
// backup boot sector is gone.
TEST(FatCrafted, RefusedVolumesEndWithTheirMessage) {
  struct Case {
    const char* rel;
    const wchar_t* fsName;
    std::function<void(std::vector<uint8_t>&)> patch;
    const wchar_t* key;
  };
  const Case cases[] = {
      {"fat/fat16", L"FAT", [](auto& b) { std::memcpy(&b[54], "FAT12   ", 8); }, L"FATInvalid"},
      {"fat/fat16", L"FAT32", [](auto&) {}, L"FAT32Invalid"},
      {"fat/fat32", L"exFAT", [](auto&) {}, L"exFATInvalid"},
      {"fat/fat32", L"FAT32_RAW", [](auto& b) { std::fill(b.begin(), b.begin() + 8192, 0); },
       L"FAT32Invalid"},
      {"exfat/exfat", L"exFAT_RAW", [](auto& b) { std::fill(b.begin(), b.begin() + 16384, 0); },
       L"exFATInvalid"},
      {"exfat/exfat", L"FAT_RAW", [](auto&) {}, L"FATInvalid"},
  };
  SetEngineMessageBoxHandler(RecordBox);
  std::vector<uint8_t> bytes;  // one buffer for every case
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8(c.key));
    const std::vector<uint8_t>& clean = FixtureBytes(c.rel);
    bytes.assign(clean.begin(), clean.end());
    c.patch(bytes);
    Boxes().clear();
    auto run = RunScanOnBytes(bytes, c.fsName);
    EXPECT_EQ(run->scan.GetOutcome(), ScanOutcome::InvalidVolume);
    EXPECT_EQ(run->results.FoundFileCount(), 0u);
    EXPECT_EQ(Boxes(), std::vector<std::wstring>{c.key});
    EXPECT_GE(run->CountOf(WM_SCAN_END), 1u);
  }
  SetEngineMessageBoxHandler(nullptr);
}

// A stop asked for during the walk ends it: the outcome says so and the list is partial.
TEST(FatCrafted, StopDuringTheWalkEndsIt) {
  static std::atomic<CScanControl*> running{nullptr};
  static std::atomic<int> reads{0};
  reads = 0;
  ScopedFatDevice device(FixtureBytes("fat/fat16"), nullptr, [](int64_t, uint32_t) {
    if (++reads == 6 && running.load()) running.load()->m_bStop.store(true);
  });
  ScanRun run;
  run.volume.Root = L"S:\\";
  run.volume.FileSystem = L"FAT";
  running = &run.scan;
  ASSERT_TRUE(run.RunToEnd());
  running = nullptr;
  EXPECT_EQ(run.scan.GetOutcome(), ScanOutcome::Stopped);
  auto whole = RunScan(SharedFixtureImage("fat/fat16"), L"FAT");
  EXPECT_LT(run.results.FoundFileCount(), whole->results.FoundFileCount());
}

// The name of a lost folder is found in its parent's entries (the formatted-partition
// search climbs this way): the child's name goes in front of the path and the parent's own
// parent comes back.
TEST(FatCrafted, PrependNameFromParentClimbsOneLevel) {
  for (const char* rel : {"fat/fat16", "fat/fat32"}) {
    SCOPED_TRACE(rel);
    const bool fat32 = std::string(rel) == "fat/fat32";
    const std::vector<uint8_t>& bytes = FixtureBytes(rel);
    const FatGeometry g = GeometryOf(bytes, fat32);
    const uint32_t docs =
        FatEntryCluster(bytes, FindFatEntry(bytes, L"DOCS", fat32 ? g.dataOffset : g.rootDirOffset));
    const uint32_t nested = FatEntryCluster(bytes, FindFatEntry(bytes, L"NESTED", g.dataOffset));
    const uint32_t deeper = FatEntryCluster(bytes, FindFatEntry(bytes, L"DEEPER", g.dataOffset));
    ScopedFatDevice device(bytes);
    CResultStore results;
    CScanControl control(&results, qx::kNoWindow);
    control.m_bStop = false;  // as during a scan (an idle controller reads as stopped)
    CFatScan scan(control);
    std::wstring path = L"x";
    if (fat32) {
      auto reader = OpenFat32Reader(L"P:\\");
      EXPECT_EQ(scan.PrependNameFromParent(reader.get(), nested, deeper, path), docs);
      EXPECT_EQ(scan.PrependNameFromParent(reader.get(), nested, 12345, path), 0u);       // no such child
      EXPECT_EQ(scan.PrependNameFromParent(reader.get(), deeper + 1, deeper, path), 0u);  // not a folder
    } else {
      auto reader = OpenFat16Reader(L"P:\\");
      EXPECT_EQ(scan.PrependNameFromParent(reader.get(), nested, deeper, path), docs);
      EXPECT_EQ(scan.PrependNameFromParent(reader.get(), nested, 12345, path), 0u);
      EXPECT_EQ(scan.PrependNameFromParent(reader.get(), deeper + 1, deeper, path), 0u);
    }
    EXPECT_EQ(path, L"DEEPER\\x");
  }
}

// ---------------------------------------------------------------------------------------
// exFAT

// The share of a contiguous file comes from the allocation bitmap (the FAT holds nothing
// for it); when the bitmap cannot be read the share is not known (-1).
TEST(ExFatCrafted, ContiguousShareComesFromTheBitmap) {
  const std::vector<uint8_t>& clean = FixtureBytes("exfat/exfat");
  const ExFatGeometry g = ExGeometryOf(clean);
  const uint64_t root = g.ClusterOffset(g.rootCluster);
  ASSERT_EQ(clean[root + 32], 0x81);  // the allocation bitmap entry
  const uint64_t bitmap = g.ClusterOffset(Get32(clean, root + 32 + 20));
  const size_t set = FindExFatSet(clean, L"deleted contiguous.bin", g.heapOffset);
  ASSERT_NE(set, 0u);
  const uint32_t first = Get32(clean, set + 32 + 20);  // 3 clusters of 4 KiB
  auto markInUse = [&](std::vector<uint8_t>& b, uint32_t c) {
    b[bitmap + (c - 2) / 8] |= 1 << ((c - 2) % 8);
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> patch;
    bool failBitmapReads;
    int share;
  };
  const Case cases[] = {
      {"all clusters free", [](auto&) {}, false, 100},
      {"first cluster in use again", [&](auto& b) { markInUse(b, first); }, false, 66},
      {"every cluster in use again",
       [&](auto& b) {
         for (uint32_t c = first; c < first + 3; ++c) markInUse(b, c);
       },
       false, 0},
      {"FAT entries of the clusters hold values",
       [&](auto& b) {
         for (uint32_t c = first; c < first + 3; ++c) Put32(b, g.fatOffset + 4 * c, 0x1234);
       },
       false, 100},
      {"bitmap unreadable", [](auto&) {}, true, -1},
  };
  std::vector<uint8_t> bytes;  // one buffer for every case
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bytes.assign(clean.begin(), clean.end());
    c.patch(bytes);
    const int64_t bitmapAt = static_cast<int64_t>(bitmap);
    ScopedFatDevice device(bytes, [&](int64_t off, uint32_t len) -> uint32_t {
      const bool hits = off < bitmapAt + 4096 && bitmapAt < off + static_cast<int64_t>(len);
      return c.failBitmapReads && hits ? uint32_t{qx::kErrCrc} : 0u;
    });
    ScanRun run;
    run.volume.Root = L"E:\\";
    run.volume.FileSystem = L"exFAT";
    ASSERT_TRUE(run.RunToEnd());
    const FoundFileItem* item = FindItem(run.results, L"deleted contiguous.bin");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Recoverable, c.share);
    EXPECT_EQ(item->Deleted, 1);  // contiguous
  }
}

// Crafted entry sets in a folder: a dismissed set is passed over whole, a name of 250
// characters (18 secondary entries) is read, a set cut short by a newer one gives way to
// it, garbage primaries are passed over one entry at a time, and folders pointing at
// themselves or at the root are not walked again.
TEST(ExFatCrafted, EntrySetsAreReadAsWholeSets) {
  std::vector<uint8_t> bytes = FixtureBytes("exfat/exfat");
  const ExFatGeometry g = ExGeometryOf(bytes);
  const size_t manySet = FindExFatSet(bytes, L"many", g.heapOffset);
  ASSERT_NE(manySet, 0u);
  const uint32_t manyCluster = Get32(bytes, manySet + 32 + 20);
  const uint64_t at = g.ClusterOffset(manyCluster);
  std::vector<uint8_t> cluster(g.clusterSize, 0);
  size_t pos = 0;
  auto put = [&](const std::vector<uint8_t>& set) {
    std::copy(set.begin(), set.end(), cluster.begin() + static_cast<std::ptrdiff_t>(pos));
    pos += set.size();
  };
  const std::u16string longName(250, u'L');
  put(MakeExFatSet(u"dismissed flags.bin", true, false, 0, 40, 249));
  put(MakeExFatSet(u"after dismissed.bin", true, false, 3, 40, 249));
  put(MakeExFatSet(longName, true, false, 3, 41, 256));
  {
    // A set that claims six secondary entries, cut by a newer set after two.
    std::vector<uint8_t> cut = MakeExFatSet(u"cut", true, false, 3, 42, 100);
    cut[1] = 6;
    put(cut);
    put(MakeExFatSet(u"inside.bin", true, false, 3, 42, 263));
  }
  {
    std::vector<uint8_t> garbage(32, 0);
    garbage[0] = 0x05;
    garbage[1] = 200;
    put(garbage);
  }
  put(MakeExFatSet(u"after garbage.bin", true, false, 3, 43, 270));
  {
    // A file entry with 19 secondary entries is no file set.
    std::vector<uint8_t> big = MakeExFatSet(std::u16string(255, u'B'), true, false, 3, 44, 10);
    big[1] = 19;
    big.resize(big.size() + 32, 0);
    big[big.size() - 32] = 0x41;
    put(big);
  }
  put(MakeExFatSet(u"after big count.bin", true, false, 3, 44, 277));
  put(MakeExFatSet(u"self", false, true, 3, manyCluster, g.clusterSize));
  put(MakeExFatSet(u"to root", true, true, 1, g.rootCluster, 0));
  std::copy(cluster.begin(), cluster.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  MappedImage image = WriteImage(bytes);

  auto run = RunScan(image.path, L"exFAT");
  EXPECT_EQ(run->scan.GetOutcome(), ScanOutcome::Completed);
  const std::wstring many = L"F:\\many\\";
  EXPECT_EQ(FindItem(run->results, L"dismissed flags.bin"), nullptr);
  EXPECT_EQ(FindItem(run->results, L"cut"), nullptr);
  for (const std::wstring& name :
       {std::wstring(L"after dismissed.bin"), std::wstring(250, L'L'), std::wstring(L"inside.bin"),
        std::wstring(L"after garbage.bin"), std::wstring(L"after big count.bin")}) {
    EXPECT_NE(FindItem(run->results, name, many), nullptr) << qx::WideToUtf8(name);
  }
  EXPECT_EQ(CountBelow(run->results, L"F:\\many\\self\\"), 0u);
  EXPECT_EQ(CountBelow(run->results, L"F:\\many\\to root\\"), 0u);
  // The deleted files in the folder's later clusters are still listed.
  for (const wchar_t* later :
       {L"entry number 28 with a rather long name.txt", L"entry number 56 with a rather long name.txt"})
    EXPECT_NE(FindItem(run->results, later, many), nullptr);
  const std::multiset<std::wstring> got = PathSet(run->results);
  for (const auto& p : got) EXPECT_EQ(got.count(p), 1u) << qx::WideToUtf8(p);
}

// Huge lengths: a contiguous folder of 40,960,000 bytes or more is not read, and a start
// folder below one is still found with the folder's run capped by the volume; a file's
// crafted length cannot make its copy run off the volume.
TEST(ExFatCrafted, HugeLengthsAreBounded) {
  std::vector<uint8_t> bytes = FixtureBytes("exfat/exfat");
  const ExFatGeometry g = ExGeometryOf(bytes);
  const size_t docs = FindExFatSet(bytes, L"docs", g.heapOffset);
  const size_t olddir = FindExFatSet(bytes, L"olddir", g.heapOffset);
  const size_t file = FindExFatSet(bytes, L"deleted contiguous.bin", g.heapOffset);
  ASSERT_TRUE(docs && olddir && file);
  Put64(bytes, docs + 32 + 8, uint64_t{1} << 62);
  bytes[olddir + 32 + 1] = 3;
  Put64(bytes, olddir + 32 + 8, 40960000);
  Put64(bytes, file + 32 + 8, uint64_t{1} << 60);
  MappedImage image = WriteImage(bytes);

  auto run = RunScan(image.path, L"exFAT");
  EXPECT_EQ(run->scan.GetOutcome(), ScanOutcome::Completed);
  EXPECT_EQ(CountBelow(run->results, L"F:\\docs\\"), 0u);
  EXPECT_EQ(CountBelow(run->results, L"F:\\olddir\\"), 0u);
  EXPECT_NE(FindItem(run->results, L"entry number 07 with a rather long name.txt"), nullptr);
  const FoundFileItem* huge = FindItem(run->results, L"deleted contiguous.bin");
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(huge->Size, uint64_t{1} << 60);
  EXPECT_LT(huge->Recoverable, 100);  // the run leaves the volume: those clusters are not free

  // The lookup of a start folder below the huge folder caps its run and finds it.
  auto limited = RunScan(image.path, L"exFAT", L'F', L"F:\\docs\\nested");
  EXPECT_EQ(limited->scan.GetOutcome(), ScanOutcome::Completed);
  EXPECT_EQ(limited->results.FoundFileCount(), 0u);  // nested holds no deleted file

  // The copy of the huge file is refused before a target exists.
  qxtest::ScratchDir out;
  CRecoverFileExFAT writer(qx::kNoWindow);
  EXPECT_EQ(writer.Recover(&run->volume, nullptr, const_cast<FoundFileItem*>(huge), SCAN_MODE_DELETED,
                           qx::Utf8ToWide(out.Path().string()), nullptr, false),
            0);
  EXPECT_TRUE(fs::is_empty(out.Path()));
  EXPECT_EQ(
      writer.ReadToStream(&run->volume, nullptr, const_cast<FoundFileItem*>(huge), 4096, SCAN_MODE_DELETED),
      nullptr);
}

// ---------------------------------------------------------------------------------------
// Names from the disk

// Long names, 8.3 names and exFAT names that would climb out of the target, hold slashes,
// backslashes or control characters: every recovered file lands inside the target folder
// under a safe name, with the structure kept.
TEST(FatCrafted, HostileNamesStayInsideTheTarget) {
  struct Case {
    const char* rel;
    const wchar_t* fsName;
    std::function<void(std::vector<uint8_t>&)> patch;
  };
  auto lfnChars = [](std::vector<uint8_t>& b, size_t entry, const std::u16string& text) {
    // The one long-name entry right before the 8.3 entry: 13 characters, then a NUL.
    static const size_t at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    const size_t lfn = entry - 32;
    ASSERT_EQ(b[lfn + 11], 0x0F);
    for (size_t i = 0; i < 13; ++i)
      Put16(b, lfn + at[i], i < text.size() ? text[i] : (i == text.size() ? 0 : 0xFFFF));
  };
  auto exName = [](std::vector<uint8_t>& b, size_t set, const std::u16string& text) {
    ASSERT_LE(text.size(), 15u);
    const size_t e = set + 64;
    for (size_t i = 0; i < 15; ++i) Put16(b, e + 2 + 2 * i, i < text.size() ? text[i] : 0);
    b[set + 32 + 3] = static_cast<uint8_t>(text.size());
  };
  const Case cases[] = {
      {"fat/fat16", L"FAT",
       [&](std::vector<uint8_t>& b) {
         const FatGeometry g = GeometryOf(b, false);
         lfnChars(b, FindFatEntry(b, L"gone file.txt", g.rootDirOffset), u"../..\\x\x01.txt");
         // 8.3 names with a slash and a backslash; a folder named "..".
         const size_t olddir = FindFatEntry(b, L"_LDDIR", g.rootDirOffset);
         std::memcpy(&b[olddir + 1], "/..    ", 7);
         const size_t sub = FindFatEntry(b, L"_UB", g.dataOffset);
         std::memcpy(&b[sub + 1], "\\..    ", 7);
         const size_t nested = FindFatEntry(b, L"NESTED", g.dataOffset);
         std::memcpy(&b[nested], "..      ", 8);
       }},
      {"exfat/exfat", L"exFAT",
       [&](std::vector<uint8_t>& b) {
         const ExFatGeometry g = ExGeometryOf(b);
         exName(b, FindExFatSet(b, L"old.txt", g.heapOffset), u"..");
         exName(b, FindExFatSet(b, L"olddir", g.heapOffset), u"../..");
         exName(b, FindExFatSet(b, L"c.txt", g.heapOffset), u"a\\b\x7f.");
         exName(b, FindExFatSet(b, L"deleted contiguous.bin", g.heapOffset), u".");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    std::vector<uint8_t> bytes = FixtureBytes(c.rel);
    c.patch(bytes);
    MappedImage image = WriteImage(bytes);
    auto run = RunScan(image.path, c.fsName, L'H');
    for (size_t i = 0; i < run->results.FoundFileCount(); ++i) run->results.FoundFileAt(i)->Checked = 1;
    qxtest::ScratchDir out;
    const fs::path target = out / "target";
    fs::create_directory(target);
    CTestRecoverView view;
    RecoverRunSetup setup;
    setup.results = &run->results;
    setup.scanControl = &run->scan;
    setup.volume = &run->volume;
    setup.targetPath = qx::Utf8ToWide(target.string());
    setup.keepStructure = 1;
    CRecoverProcess recovery(setup, &view);
    recovery.RecoverThread();
    EXPECT_EQ(recovery.GetFailedCount(), 0u);
    EXPECT_EQ(recovery.GetWrittenCount(), run->results.FoundFileCount());
    size_t files = 0;
    const fs::path canonicalTarget = fs::canonical(target);
    for (const auto& e : fs::recursive_directory_iterator(target)) {
      EXPECT_EQ(fs::canonical(e.path()).string().rfind(canonicalTarget.string() + "/", 0), 0u) << e.path();
      for (const auto& part : fs::relative(e.path(), target)) {
        EXPECT_NE(part, "..");
        EXPECT_NE(part, ".");
        for (unsigned char ch : part.string()) EXPECT_TRUE(ch >= 0x20 && ch != 0x7F) << e.path();
      }
      files += e.is_regular_file();
    }
    EXPECT_EQ(files, run->results.FoundFileCount());
    std::set<std::string> beside;
    for (const auto& e : fs::directory_iterator(out.Path())) beside.insert(e.path().filename().string());
    EXPECT_EQ(beside, std::set<std::string>{"target"});
  }
}

// A deleted folder whose long name is ".." (dotdot16/32, see make_dotdot.sh, with the
// folder's long-name entry rewritten) is listed with its files, as any other folder, and its
// files are recovered with the structure kept inside the target, under a safe folder name.
TEST(FatCrafted, DeletedFolderNamedDotDotIsListedAndRecoveredInside) {
  const struct {
    const char* rel;
    const wchar_t* fsName;
    bool fat32;
  } cases[] = {{"fat/dotdot16", L"FAT", false}, {"fat/dotdot32", L"FAT32", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    std::vector<uint8_t> bytes = FixtureBytes(c.rel);
    const FatGeometry g = GeometryOf(bytes, c.fat32);
    const size_t folder = FindFatEntry(bytes, L"dd folder", c.fat32 ? g.dataOffset : g.rootDirOffset);
    ASSERT_NE(folder, 0u);
    ASSERT_EQ(bytes[folder], 0xE5);
    ASSERT_EQ(bytes[folder - 32 + 11], 0x0F);  // its one long-name entry
    // The long name becomes "..": two dots, the terminating 0, then 0xFFFF fill.
    static const size_t at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t i = 0; i < 13; ++i) Put16(bytes, folder - 32 + at[i], i < 2 ? u'.' : (i == 2 ? 0 : 0xFFFF));
    MappedImage image = WriteImage(bytes);
    auto run = RunScan(image.path, c.fsName, L'H');
    const FoundFileItem* inner = FindItem(run->results, L"_NNER.TXT", L"H:\\..\\");
    const FoundFileItem* deep = FindItem(run->results, L"_EEP.TXT", L"H:\\..\\_UB\\");
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(inner->Deleted, 1);

    for (size_t i = 0; i < run->results.FoundFileCount(); ++i) run->results.FoundFileAt(i)->Checked = 1;
    qxtest::ScratchDir out;
    const fs::path target = out / "target";
    fs::create_directory(target);
    CTestRecoverView view;
    RecoverRunSetup setup;
    setup.results = &run->results;
    setup.scanControl = &run->scan;
    setup.volume = &run->volume;
    setup.targetPath = qx::Utf8ToWide(target.string());
    setup.keepStructure = 1;
    CRecoverProcess recovery(setup, &view);
    recovery.RecoverThread();
    EXPECT_EQ(recovery.GetFailedCount(), 0u);
    EXPECT_EQ(qxtest::ReadFileBytes(target / "__" / "_NNER.TXT"),
              (std::vector<uint8_t>{'i', 'n', 'n', 'e', 'r', ' ', 'f', 'i', 'l', 'e', '\n'}));
    EXPECT_EQ(qxtest::ReadFileBytes(target / "__" / "_UB" / "_EEP.TXT"),
              (std::vector<uint8_t>{'d', 'e', 'e', 'p', ' ', 'f', 'i', 'l', 'e', '\n'}));
    std::set<std::string> beside;
    for (const auto& e : fs::directory_iterator(out.Path())) beside.insert(e.path().filename().string());
    EXPECT_EQ(beside, std::set<std::string>{"target"});
  }
}

// ---------------------------------------------------------------------------------------
// Random damage

// Bytes of the FAT and of the folders' first clusters damaged at random: every scan ends,
// and every file it lists can be read or is refused, without a crash.
TEST(FatCrafted, RandomDamageNeverHangsOrCrashes) {
  struct Case {
    const char* rel;
    const wchar_t* fsName;
    std::vector<const wchar_t*> folders;
  };
  const Case cases[] = {
      {"fat/fat16", L"FAT", {L"MANY", L"DOCS", L"NESTED", L"DEEPER", L"_LDDIR", L"_UB", L"FRAG"}},
      {"fat/fat32", L"FAT32", {L"MANY", L"DOCS", L"NESTED", L"_LDDIR", L"_UB", L"FRAG", L"HIGH"}},
      {"exfat/exfat", L"exFAT", {L"many", L"docs", L"nested", L"olddir", L"sub", L"frag"}},
  };
  std::mt19937 rng(2024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    const std::vector<uint8_t>& clean = FixtureBytes(c.rel);
    // The ranges worth damaging: the start of the FAT, the root and the folders.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    if (std::wstring(c.fsName) == L"exFAT") {
      const ExFatGeometry g = ExGeometryOf(clean);
      ranges.push_back({g.fatOffset, 1024});
      ranges.push_back({g.ClusterOffset(g.rootCluster), g.clusterSize});
      for (const wchar_t* f : c.folders) {
        const size_t set = FindExFatSet(clean, f, g.heapOffset);
        ASSERT_NE(set, 0u);
        ranges.push_back({g.ClusterOffset(Get32(clean, set + 32 + 20)), g.clusterSize});
      }
    } else {
      const bool fat32 = std::wstring(c.fsName) == L"FAT32";
      const FatGeometry g = GeometryOf(clean, fat32);
      ranges.push_back({g.fatOffset, 1024});
      ranges.push_back(fat32 ? std::make_pair(g.ClusterOffset(g.rootCluster), uint64_t{g.clusterSize})
                             : std::make_pair(g.rootDirOffset, g.dataOffset - g.rootDirOffset));
      for (const wchar_t* f : c.folders) {
        const size_t entry = FindFatEntry(clean, f, 512);
        ASSERT_NE(entry, 0u);
        ranges.push_back({g.ClusterOffset(FatEntryCluster(clean, entry)), g.clusterSize});
      }
    }
    // The 48 MiB FAT32 image is damaged fewer times.
    const int rounds = std::wstring(c.fsName) == L"FAT32" ? 6 : 20;
    // One buffer and one file for every round: a fresh copy of the image per round cost
    // more than its scan.
    PatchedImageFile image;
    std::vector<uint8_t> bytes;
    for (int round = 0; round < rounds; ++round) {
      bytes.assign(clean.begin(), clean.end());
      for (int k = 0; k < 48; ++k) {
        const auto& r = ranges[rng() % ranges.size()];
        bytes[r.first + rng() % r.second] = static_cast<uint8_t>(rng());
      }
      image.Write(bytes);
      ScanRun run;
      run.volume = MakeVolume(L'D', image.Path(), c.fsName);
      g_nScanMode = SCAN_MODE_DELETED;
      ASSERT_TRUE(run.RunToEnd());
      EXPECT_NE(run.scan.GetOutcome(), ScanOutcome::Stopped);
      auto writer = CreateRecoverFile(GetFileSystemTypeFromName(c.fsName), qx::kNoWindow);
      for (size_t i = 0; i < run.results.FoundFileCount(); ++i) {
        FoundFileItem* item = run.results.FoundFileAt(i);
        auto stream = writer->ReadToStream(&run.volume, nullptr, item, 65536, SCAN_MODE_DELETED);
        if (stream) {
          EXPECT_LE(stream->GetSize(), 65536);
        }
      }
    }
  }
}

}  // namespace
