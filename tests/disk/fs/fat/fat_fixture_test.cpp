// The FAT readers on images made by mkfs.vfat, mtools and fusefat (tests/fixtures/fat):
// every file of the manifest is found with its state and size and reads back byte for
// byte; The Sleuth Kit's list of deleted files is a second opinion; RAW and Lost variants
// list the same; damaged copies end in errors or partial lists, never in a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "disk/fs/fat/FAT32Volume.h"
#include "disk/fs/fat/FATVolume.h"
#include "fat_walk.h"
#include "fs_fixture.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_fakedevice.h"
#include "platform/qx_fileio.h"
#include "platform/qx_strings.h"
#include "test_support.h"

namespace {

using fattest::FatItem;
using fattest::FatWalker;

std::wstring Upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return s;
}

// One path component of the walk against the name the fixture script gave. 8.3 names are
// stored in upper case (mtools keeps a lower-case name's case in flags that the reader does
// not read), a file without an extension ends in a dot, and a deleted one shows '_' first.
bool ComponentMatches(const std::wstring& got, bool isShort, bool deleted, const std::string& want) {
  std::wstring w = qx::Utf8ToWide(want);
  if (!isShort) return got == w;
  std::wstring g = got;
  if (!g.empty() && g.back() == L'.') g.pop_back();
  g = Upper(g);
  w = Upper(w);
  if (deleted) return g.size() == w.size() && !g.empty() && g[0] == L'_' && g.substr(1) == w.substr(1);
  return g == w;
}

bool PathMatches(const FatItem& it, const std::string& path, bool caseInsensitiveLong = false) {
  std::vector<std::string> want = fstest::SplitPath(path);
  if (want.size() != it.comps.size()) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    if (caseInsensitiveLong && !it.compShort[i]) {
      if (Upper(it.comps[i]) != Upper(qx::Utf8ToWide(want[i]))) return false;
    } else if (!ComponentMatches(it.comps[i], it.compShort[i], it.compDeleted[i], want[i])) {
      return false;
    }
  }
  return true;
}

struct Image {
  std::unique_ptr<qxtest::ScratchDir> dir;
  std::filesystem::path path;
  std::vector<fstest::ManifestEntry> manifest;
  std::filesystem::path fls;
};

// The unpacked image of this name (shared by the tests of the process, which only read it:
// a 48 MiB image took as long to unpack as a test to check it) with its manifest.
const Image& Shared(const std::string& name) {
  static std::map<std::string, Image> images;
  auto it = images.find(name);
  if (it == images.end()) {
    Image im;
    im.path = qxtest::SharedFixtureImage("fat/" + name);
    if (!im.path.empty())
      im.manifest = fstest::ReadManifest(qxtest::FixturePath("fat/" + name + ".manifest.tsv"));
    im.fls = qxtest::FixturePath("fat/" + name + ".fls.txt");
    it = images.emplace(name, std::move(im)).first;
  }
  return it->second;
}

// A copy of the shared image in a scratch folder of its own, for a test that patches it.
Image CopyOf(const std::string& name) {
  const Image& shared = Shared(name);
  Image im;
  im.dir = std::make_unique<qxtest::ScratchDir>();
  im.path = *im.dir / (name + ".img");
  im.manifest = shared.manifest;
  im.fls = shared.fls;
  std::filesystem::copy_file(shared.path, im.path);
  return im;
}

// Overwrites n bytes of a file at offset, the rest of it as it was.
void PatchFile(const std::filesystem::path& p, uint64_t offset, const void* bytes, size_t n) {
  std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(n));
  ASSERT_TRUE(f.good()) << p;
}

qx::FileHandle Open(const std::filesystem::path& p) { return qx::OpenReadOnly(p.string()); }

template <class Vol>
std::vector<uint8_t> ReadContent(Vol& v, const FatItem& it, bool* chainOk, bool* contiguous) {
  using Cluster = std::conditional_t<std::is_base_of_v<CFAT32Volume, Vol>, uint32_t, uint16_t>;
  const uint32_t cs = v.m_uClusterSize;
  const uint32_t count = it.size / cs + (it.size % cs ? 1 : 0);
  std::vector<Cluster> list;
  *chainOk = true;
  if (!it.Deleted()) {
    *chainOk =
        v.GetFileClusterList(static_cast<Cluster>(it.first), list, it.size) == 1 && list.size() == count;
  } else {
    for (uint32_t i = 0; i < count; ++i) list.push_back(static_cast<Cluster>(it.first + i));
  }
  *contiguous = true;
  for (size_t i = 1; i < list.size(); ++i)
    if (list[i] != list[i - 1] + 1) *contiguous = false;
  // Each cluster read straight into its place (the 34 MiB file of the FAT32 image grew its
  // buffer again and again when appended cluster by cluster).
  std::vector<uint8_t> out(list.size() * size_t{cs});
  for (size_t k = 0; k < list.size(); ++k)
    if (!v.ReadClusters(list[k], out.data() + k * cs, cs)) return {};
  out.resize(it.size);
  return out;
}

std::vector<const FatItem*> Files(const std::vector<FatItem>& items) {
  std::vector<const FatItem*> out;
  for (const auto& it : items)
    if (!it.isDir) out.push_back(&it);
  return out;
}

// Every manifest file is listed once with its state and size, and its bytes read back:
// live files through their chains, deleted files from their first cluster on.
template <class Vol>
void CheckAgainstManifest(Vol& v, const Image& im, bool fat32) {
  FatWalker<Vol> walker(v);
  std::vector<FatItem> items = walker.Walk();
  std::vector<const FatItem*> files = Files(items);
  EXPECT_EQ(files.size(), im.manifest.size());
  int fragmentedSeen = 0;
  for (const auto& m : im.manifest) {
    std::vector<const FatItem*> hits;
    for (const FatItem* f : files)
      if (PathMatches(*f, m.path)) hits.push_back(f);
    ASSERT_EQ(hits.size(), 1u) << m.path;
    const FatItem& it = *hits[0];
    EXPECT_EQ(it.Deleted(), m.state == "deleted") << m.path;
    EXPECT_EQ(it.size, m.size) << m.path;
    if (m.size == 0 && !it.Deleted()) {
      // An empty live file has first cluster 0, whose FAT entry is the media mark: its
      // "chain" is one cluster where none is expected, so it rates 0 (nothing to copy).
      EXPECT_EQ(it.first, 0u) << m.path;
      EXPECT_EQ(it.pct, 0) << m.path;
      continue;
    }
    if (m.note == "overwritten") {
      // Deleted and then overwritten by a later file: every cluster is in use again.
      EXPECT_EQ(it.pct, 0) << m.path;
      continue;
    }
    bool chainOk = false, contiguous = false;
    std::vector<uint8_t> bytes = ReadContent(v, it, &chainOk, &contiguous);
    EXPECT_TRUE(chainOk) << m.path;
    EXPECT_EQ(fstest::Sha256Hex(bytes), m.sha256) << m.path;
    if (m.note == "fragmented" && !contiguous) ++fragmentedSeen;
    // Live files: the chain has the length the size calls for. Deleted files: nothing was
    // written after the deletions, so every cluster is still free (99 when the deletion
    // cleared the FAT32 high word).
    if (!it.Deleted()) {
      EXPECT_EQ(it.pct, 100) << m.path;
    } else {
      const bool highWord = (it.entry[20] | it.entry[21]) != 0;
      EXPECT_EQ(it.pct, (fat32 && !highWord) ? 99 : 100) << m.path;
    }
  }
  EXPECT_GE(fragmentedSeen, 1) << "the fixture's fragmented files are stored in one piece";
}

// The Sleuth Kit lists the same deleted files (it shows deleted 8.3 names with '_' too, and
// lower-case 8.3 names in lower case, and no trailing dot).
void CheckAgainstTsk(const std::vector<FatItem>& items, const Image& im) {
  std::vector<std::string> tsk = fstest::ReadFlsDeletedFiles(im.fls);
  ASSERT_FALSE(tsk.empty());
  std::vector<const FatItem*> deleted;
  for (const FatItem* f : Files(items))
    if (f->Deleted()) deleted.push_back(f);
  EXPECT_EQ(deleted.size(), tsk.size());
  for (const std::string& p : tsk) {
    int hits = 0;
    for (const FatItem* f : deleted) {
      std::vector<std::string> want = fstest::SplitPath(p);
      if (want.size() != f->comps.size()) continue;
      bool same = true;
      for (size_t i = 0; i < want.size() && same; ++i) {
        std::wstring g = f->comps[i];
        if (f->compShort[i] && !g.empty() && g.back() == L'.') g.pop_back();
        same = Upper(g) == Upper(qx::Utf8ToWide(want[i]));
      }
      hits += same;
    }
    EXPECT_EQ(hits, 1) << p;
  }
}

TEST(FatFixture, Fat16MatchesManifestAndTsk) {
  const Image& im = Shared("fat16");
  ASSERT_FALSE(im.manifest.empty());
  CFATVolume v(fatfs::AdoptHandle{Open(im.path)});
  ASSERT_EQ(v.m_bValid, 1);
  EXPECT_EQ(v.m_uClusterSize, 2048u);
  CheckAgainstManifest(v, im, false);
  FatWalker<CFATVolume> w(v);
  CheckAgainstTsk(w.Walk(), im);
}

TEST(FatFixture, Fat32MatchesManifestAndTsk) {
  const Image& im = Shared("fat32");
  ASSERT_FALSE(im.manifest.empty());
  CFAT32Volume v(fatfs::AdoptHandle{Open(im.path)});
  ASSERT_EQ(v.m_bValid, 1);
  EXPECT_EQ(v.m_uClusterSize, 512u);
  CheckAgainstManifest(v, im, true);
  FatWalker<CFAT32Volume> w(v);
  std::vector<FatItem> items = w.Walk();
  CheckAgainstTsk(items, im);
  // Files beyond cluster 65535 need the high word of their first cluster.
  int high = 0;
  for (const FatItem* f : Files(items)) high += f->first > 0xFFFF;
  EXPECT_GE(high, 2);
}

TEST(FatFixture, NamesAsTheReaderGivesThem) {
  const Image& im = Shared("fat16");
  CFATVolume v(fatfs::AdoptHandle{Open(im.path)});
  FatWalker<CFATVolume> w(v);
  std::map<std::wstring, const FatItem*> byPath;
  std::vector<FatItem> items = w.Walk();
  for (const auto& it : items) {
    std::wstring p;
    for (const auto& c : it.comps) p += (p.empty() ? L"" : L"\\") + c;
    byPath[p] = &it;
  }
  // An 8.3 file without an extension keeps its trailing dot; a deleted one shows '_'.
  EXPECT_TRUE(byPath.count(L"NOEXT."));
  EXPECT_TRUE(byPath.count(L"_ELNOEXT."));
  EXPECT_TRUE(byPath.count(L"_LDDIR\\_.JPG"));
  // Long names, also of deleted entries, also inside a deleted folder.
  EXPECT_TRUE(byPath.count(L"gone file.txt"));
  EXPECT_TRUE(byPath.count(L"_LDDIR\\b with long name.png"));
  EXPECT_TRUE(byPath.count(L"MANY\\entry number 07 with a rather long name.txt"));
  // 8.3 names come as stored (upper case); the lower-case flags of byte 12 are not read.
  EXPECT_TRUE(byPath.count(L"DOCS\\NESTED\\DEEPER\\FILE.BIN"));
  // Write times come out in the fixed text form.
  ASSERT_TRUE(byPath.count(L"NOEXT."));
  EXPECT_EQ(byPath[L"NOEXT."]->time.size(), 17u);
  EXPECT_EQ(byPath[L"NOEXT."]->time.substr(10, 2), L"  ");
}

TEST(FatFixture, RawFat32ReadsTheBackupBootSector) {
  Image im = CopyOf("fat32");
  const std::vector<uint8_t> zeros(512, 0);
  PatchFile(im.path, 0, zeros.data(), zeros.size());
  CFAT32Volume normal(fatfs::AdoptHandle{Open(im.path)});
  EXPECT_EQ(normal.m_bValid, 0);
  CRAWFAT32Volume raw(fatfs::AdoptHandle{Open(im.path)});
  ASSERT_EQ(raw.m_bValid, 1);
  CheckAgainstManifest(raw, im, true);
}

TEST(FatFixture, RawFat16WithoutSectorZeroIsRefused) {
  Image im = CopyOf("fat16");
  CRAWFATVolume intact(fatfs::AdoptHandle{Open(im.path)});
  EXPECT_EQ(intact.m_bValid, 1);
  const std::vector<uint8_t> zeros(512, 0);
  PatchFile(im.path, 0, zeros.data(), zeros.size());
  CRAWFATVolume raw(fatfs::AdoptHandle{Open(im.path)});
  EXPECT_EQ(raw.m_bValid, 0);
}

TEST(FatFixture, LostVolumesInsideADisk) {
  for (const char* name : {"fat16", "fat32"}) {
    const Image& im = Shared(name);
    const uint64_t offset = 2048 * 512;
    // The disk: offset bytes of 0xA5, then the volume (copied through the stream's buffer,
    // not through a buffer of the whole image).
    qxtest::ScratchDir dir;
    const auto diskPath = dir / "disk.img";
    {
      const std::vector<uint8_t> head(offset, 0xA5);
      std::ofstream disk(diskPath, std::ios::binary | std::ios::trunc);
      disk.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
      std::ifstream vol(im.path, std::ios::binary);
      disk << vol.rdbuf();
      ASSERT_TRUE(disk.good());
    }
    if (std::string(name) == "fat16") {
      CLostFATVolume v(fatfs::AdoptHandle{Open(diskPath)}, offset);
      ASSERT_EQ(v.m_bValid, 1);
      CheckAgainstManifest(v, im, false);
    } else {
      // By physical-drive number, as the engine opens a found partition.
      const int number = qx::CDriveMap::Instance().MapDisk(diskPath.string());
      ASSERT_GE(number, 0);
      CLostFAT32Volume v(number, offset);
      qx::CDriveMap::Instance().Clear();
      ASSERT_EQ(v.m_bValid, 1);
      EXPECT_EQ(v.m_nDriveNumber, number);
      EXPECT_EQ(v.GetPartitionOffset(), offset);
      CheckAgainstManifest(v, im, true);
    }
  }
}

// A FAT16 volume at mkfs.vfat's cluster limit (fat16-edge, see make_fat16_edge.sh): cluster
// counts and ranges that pass 65,535 are counted in full, never wrapped to 16 bits.
TEST(FatFixture, Fat16CountsPast65535Clusters) {
  const Image& im = Shared("fat16-edge");
  CFATVolume v(fatfs::AdoptHandle{Open(im.path)});
  ASSERT_EQ(v.m_bValid, 1);
  ASSERT_EQ(v.GetClusterCount(), 65439u);
  uint16_t count = 0;
  const std::vector<uint8_t> root = v.ReadRootDirectory(&count);
  ASSERT_GE(root.size(), 4u * 32);
  // Root entries: volume label, ONE.TXT (cluster 2, 100 bytes), FILL.BIN, deleted END.BIN
  // (clusters 65,400 to 65,440, the volume's last 41).
  auto entry = [&root](size_t index, uint32_t size) {
    std::vector<uint8_t> e(root.begin() + index * 32, root.begin() + index * 32 + 32);
    e[28] = static_cast<uint8_t>(size);
    e[29] = static_cast<uint8_t>(size >> 8);
    e[30] = static_cast<uint8_t>(size >> 16);
    e[31] = static_cast<uint8_t>(size >> 24);
    return e;
  };
  ASSERT_EQ(std::memcmp(root.data() + 32, "ONE     TXT", 11), 0);
  ASSERT_EQ(std::memcmp(root.data() + 96, "\xE5ND     BIN", 11), 0);
  struct Case {
    const char* what;
    size_t index;
    uint32_t size;
    int pct;
  } cases[] = {
      {"deleted, as written", 3, 41 * 512, 100},
      // 200 clusters from 65,400: the 41 the volume has are free, the rest lie beyond it.
      {"deleted, range past cluster 65,535", 3, 200 * 512, 20},
      // 65,537 clusters claimed: far more than the volume holds.
      {"deleted, more clusters than 16 bits count", 3, 65537u * 512, 0},
      {"live, as written", 1, 100, 100},
      // A one-cluster chain under a size of 65,537 clusters is one that lost its tail.
      {"live, size of 65,537 clusters", 1, 65536u * 512 + 100, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(v.GetRecoverablePercent(entry(c.index, c.size)), c.pct) << c.what;

  // FILL.BIN's chain (clusters 3 to 65,399) under a size of 65,537 clusters: shorter than
  // the size allows, so whole.
  std::vector<uint16_t> list;
  EXPECT_EQ(v.GetFileClusterList(3, list, 65537u * 512), 1);
  EXPECT_EQ(list.size(), 65397u);
}

TEST(FatFixture, OemNameMsWin41ChangesNothing) {
  Image im = CopyOf("fat32");
  PatchFile(im.path, 3, "MSWIN4.1", 8);
  CFAT32Volume v(fatfs::AdoptHandle{Open(im.path)});
  ASSERT_EQ(v.m_bValid, 1);
  CheckAgainstManifest(v, im, true);
}

// Normal volumes by root: a drive letter and a volume GUID root with a closing backslash.
TEST(FatFixture, OpenByRootThroughTheDriveMap) {
  const Image& im = Shared("fat32");
  qx::CDriveMap& map = qx::CDriveMap::Instance();
  ASSERT_TRUE(map.MapVolume(L'Q', im.path.string()));
  CFAT32Volume byLetter(L"Q:\\");
  EXPECT_EQ(byLetter.m_bValid, 1);
  EXPECT_EQ(byLetter.m_chDriveLetter, L'Q');
  CFAT32Volume byLetterOnly(L'Q');
  EXPECT_EQ(byLetterOnly.m_bValid, 1);
  CRAWFAT32Volume raw(L'Q');
  EXPECT_EQ(raw.m_bValid, 1);
  EXPECT_EQ(raw.m_chDriveLetter, L'Q');
  qx::MappedVolume mv;
  ASSERT_TRUE(map.FindVolume(L'Q', &mv));
  const std::wstring prefix = L"\\\\?\\Volume";
  ASSERT_EQ(mv.volumeGuidPath.rfind(prefix, 0), 0u);
  std::wstring guidRoot = mv.volumeGuidPath.substr(prefix.size());  // "{...}\"
  ASSERT_EQ(guidRoot.front(), L'{');
  if (guidRoot.back() != L'\\') guidRoot += L'\\';
  CFAT32Volume byGuid(guidRoot.c_str());
  EXPECT_EQ(byGuid.m_bValid, 1);
  EXPECT_EQ(byGuid.m_chDriveLetter, L' ');
  CFAT32Volume unknown(L"R:\\");
  EXPECT_EQ(unknown.m_bValid, 0);
  map.Clear();
}

// Damaged copies of the FAT32 image: each gives errors or a partial list, never a hang or
// a crash.
TEST(FatFixture, DamagedImages) {
  const Image& im = Shared("fat32");
  const std::vector<uint8_t> pristine = qxtest::ReadFileBytes(im.path);
  CFAT32Volume probe(fatfs::AdoptHandle{Open(im.path)});
  ASSERT_EQ(probe.m_bValid, 1);
  FatWalker<CFAT32Volume> pw(probe);
  std::vector<FatItem> items = pw.Walk();
  auto find = [&](const std::wstring& name) -> const FatItem* {
    for (const auto& it : items)
      if (Upper(it.comps.back()) == Upper(name)) return &it;
    return nullptr;
  };
  const FatItem* many = find(L"many");
  const FatItem* docs = find(L"docs");
  const FatItem* report = find(L"report.doc");
  ASSERT_TRUE(many && docs && report);
  std::vector<uint32_t> manyChain;
  ASSERT_EQ(probe.GetFileClusterList(many->first, manyChain, 0), 1);
  ASSERT_GE(manyChain.size(), 3u);
  const uint64_t fat = probe.m_uFatOffset;
  const uint64_t dataOff = probe.m_uDataOffset;
  const uint32_t cs = probe.m_uClusterSize;
  const size_t fullCount = Files(items).size();

  auto put32 = [](std::vector<uint8_t>& b, uint64_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool volumeValid;
  } cases[] = {
      {"folder chain loops back to its start",
       [&](std::vector<uint8_t>& b) { put32(b, fat + 4 * manyChain.back(), manyChain.front()); }, true},
      {"folder chain loops in its middle",
       [&](std::vector<uint8_t>& b) { put32(b, fat + 4 * manyChain[2], manyChain[1]); }, true},
      {"FAT entry beyond the cluster count",
       [&](std::vector<uint8_t>& b) { put32(b, fat + 4 * report->first, 0x0FFFFF00); }, true},
      {"directory cluster of garbage",
       [&](std::vector<uint8_t>& b) {
         auto junk = qxtest::PatternBytes(cs, 7);
         std::memcpy(b.data() + dataOff + uint64_t{docs->first - 2} * cs, junk.data(), cs);
       },
       true},
      {"root cluster beyond the volume", [&](std::vector<uint8_t>& b) { put32(b, 44, 0x0FFFFF00); }, true},
      {"FAT of garbage",
       [&](std::vector<uint8_t>& b) {
         auto junk = qxtest::PatternBytes(64 * 1024, 9);
         std::memcpy(b.data() + fat, junk.data(), junk.size());
       },
       true},
      {"huge sectors per FAT", [&](std::vector<uint8_t>& b) { put32(b, 36, 0xFFFFFFFF); }, true},
  };
  std::vector<uint8_t> bytes;  // one buffer for every case
  for (const auto& c : cases) {
    bytes.assign(pristine.begin(), pristine.end());
    c.damage(bytes);
    qx::FakeDeviceSpec spec;
    spec.bytes = bytes;
    CFAT32Volume v(fatfs::AdoptHandle{qx::CreateFakeDeviceHandle(std::move(spec))});
    ASSERT_EQ(v.m_bValid, c.volumeValid ? 1 : 0) << c.what;
    FatWalker<CFAT32Volume> w(v);
    std::vector<FatItem> got = w.Walk();
    EXPECT_LE(Files(got).size(), fullCount + 2000) << c.what;
    for (const FatItem* f : Files(got)) {
      if (f->Deleted()) continue;
      std::vector<uint32_t> list;
      if (v.GetFileClusterList(f->first, list, f->size)) {
        EXPECT_LE(list.size(), f->size / cs + (f->size % cs ? 1u : 0u) + (f->size == 0 ? 1u : 0u)) << c.what;
      }
    }
  }
}

}  // namespace
