// The exFAT reader on an image made by mkfs.exfat and written through exfat-fuse
// (tests/fixtures/exfat): every file of the manifest is found with its state and size and
// reads back byte for byte; The Sleuth Kit's list of deleted files is a second opinion;
// RAW and Lost variants list the same; damaged copies end in errors or partial lists.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "disk/fs/exfat/ExFATVolume.h"
#include "disk/fs/fat/fs_fixture.h"
#include "exfat_walk.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_fakedevice.h"
#include "platform/qx_fileio.h"
#include "platform/qx_strings.h"
#include "test_support.h"

namespace {

using exfattest::ExItem;
using exfattest::ExWalker;

// Runs the exFAT volume classes over a real image and compares what they list and read with a
// manifest, with The Sleuth Kit's listing and with damaged copies. Unpack gives each test its own
// image and manifest; a volume is opened on it and an ExWalker turns the folder tree into items.
// CheckAgainstManifest then matches items to manifest lines and hashes the content fetched by
// ReadContent. The same check serves the normal, RAW and Lost classes, so all three must give
// equal results.
struct Image {
  // The image lies in this folder, so both have to stay together for as long as a volume reads
  // from the path.
  std::unique_ptr<qxtest::ScratchDir> dir;
  std::filesystem::path path;
  std::vector<fstest::ManifestEntry> manifest;
};

Image Unpack() {
  Image im;
  im.dir = std::make_unique<qxtest::ScratchDir>();
  im.path = *im.dir / "exfat.img";
  // A failed unpacking leaves the manifest empty, which MatchesManifest asserts against before it
  // opens anything.
  if (!fstest::UnpackXz(qxtest::FixturePath("exfat/exfat.img.xz"), im.path)) return im;
  im.manifest = fstest::ReadManifest(qxtest::FixturePath("exfat/exfat.manifest.tsv"));
  return im;
}

qx::FileHandle Open(const std::filesystem::path& p) { return qx::OpenReadOnly(p.string()); }

std::string PathOf(const ExItem& it) {
  std::string p;
  for (const auto& c : it.comps) p += (p.empty() ? "" : "/") + qx::WideToUtf8(c);
  return p;
}

// Collects the clusters of a file, reads them whole and cuts the result to the file length: 5000
// bytes in 4096-byte clusters are read as 8192 and cut back. A failed read gives an empty result.
// A list that is too short is padded with zeros, which the hash comparison then reveals.
std::vector<uint8_t> ReadContent(CExFATVolume& v, const ExItem& it, bool* listOk) {
  std::vector<uint32_t> list;
  // With flags 3 the file is contiguous and has no FAT chain, so the list follows from first
  // cluster and length; otherwise the FAT is walked.
  if (it.flags == 3) {
    *listOk = v.GetContiguousClusterList(it.first, it.length, list) == 1;
  } else {
    *listOk = v.GetFileClusterList(it.first, list, it.length) == 1;
  }
  const uint32_t cs = v.m_uClusterSize;
  std::vector<uint8_t> out, buf(cs);
  for (uint32_t c : list) {
    if (!v.ReadClusters(c, buf.data(), cs)) return {};
    out.insert(out.end(), buf.begin(), buf.end());
  }
  out.resize(static_cast<size_t>(it.length));
  return out;
}

void CheckAgainstManifest(CExFATVolume& v, const Image& im) {
  ExWalker w(v);
  bool rootOk = false;
  std::vector<ExItem> items = w.Walk(&rootOk);
  EXPECT_TRUE(rootOk);
  size_t files = 0;
  for (const auto& it : items) files += !it.isDir;
  // Equal counts, together with exactly one hit per manifest line below, rule out extra files in
  // the walk.
  EXPECT_EQ(files, im.manifest.size());
  int chains = 0;
  for (const auto& m : im.manifest) {
    std::vector<const ExItem*> hits;
    for (const auto& it : items)
      if (!it.isDir && PathOf(it) == m.path) hits.push_back(&it);
    // An ASSERT leaves only this helper, not the calling test, and needs a function that returns
    // void.
    ASSERT_EQ(hits.size(), 1u) << m.path;
    const ExItem& it = *hits[0];
    EXPECT_EQ(it.deleted, m.state == "deleted") << m.path;
    EXPECT_EQ(it.length, m.size) << m.path;
    // An empty file owns no cluster, so there is nothing to read, hash or rate.
    if (m.size == 0) {
      EXPECT_EQ(it.first, 0u) << m.path;
      continue;
    }
    if (m.note == "fragmented" && it.deleted) {
      // exfat-fuse clears the FAT chain of a deleted file; its clusters interleave with
      // another file's, so it cannot be read back and rates 0.
      EXPECT_EQ(it.flags, 1) << m.path;
      EXPECT_EQ(it.pct, 0) << m.path;
      continue;
    }
    EXPECT_EQ(it.flags, m.note == "fragmented" ? 1 : 3) << m.path;
    chains += it.flags == 1;
    bool listOk = false;
    std::vector<uint8_t> bytes = ReadContent(v, it, &listOk);
    EXPECT_TRUE(listOk) << m.path;
    EXPECT_EQ(fstest::Sha256Hex(bytes), m.sha256) << m.path;
    // Contiguous files are rated from the allocation bitmap (deleted: their clusters are
    // still free; live: in use), chained files by their chains.
    EXPECT_EQ(it.pct, 100) << m.path;
  }
  // Makes sure the FAT chain path was really used, by at least three files, and not just the
  // contiguous one.
  EXPECT_GE(chains, 3);
}

TEST(ExFatFixture, MatchesManifest) {
  Image im = Unpack();
  ASSERT_FALSE(im.manifest.empty());
  CExFATVolume v(fatfs::AdoptHandle{Open(im.path)});
  ASSERT_EQ(v.m_bValid, 1);
  EXPECT_EQ(v.m_uClusterSize, 4096u);
  CheckAgainstManifest(v, im);
}

TEST(ExFatFixture, DeletedFilesAsTskListsThem) {
  Image im = Unpack();
  CExFATVolume v(fatfs::AdoptHandle{Open(im.path)});
  ExWalker w(v);
  std::vector<ExItem> items = w.Walk();
  std::vector<std::string> tsk = fstest::ReadFlsDeletedFiles(qxtest::FixturePath("exfat/exfat.fls.txt"));
  ASSERT_FALSE(tsk.empty());
  std::vector<std::string> ours;
  for (const auto& it : items)
    if (!it.isDir && it.deleted) ours.push_back(PathOf(it));
  // The walk and the listing may order the files differently, so both are sorted and only the sets
  // of paths count.
  std::sort(ours.begin(), ours.end());
  std::sort(tsk.begin(), tsk.end());
  EXPECT_EQ(ours, tsk);
}

TEST(ExFatFixture, NamesAndTimes) {
  Image im = Unpack();
  CExFATVolume v(fatfs::AdoptHandle{Open(im.path)});
  ExWalker w(v);
  std::vector<ExItem> items = w.Walk();
  bool unicode = false, longName = false;
  for (const auto& it : items) {
    if (it.comps.back() == L"Fotograf\u00EDa \u00F1 \u65E5\u672C.jpg") unicode = true;
    if (it.comps.back() == L"a name longer than fifteen characters for three entries.txt") longName = true;
    // A date of 10 characters, two blanks and a time of 5, as in "2017-01-01  17:33"; an
    // unreadable time would give an empty text.
    EXPECT_EQ(it.time.size(), 17u);
  }
  EXPECT_TRUE(unicode);
  EXPECT_TRUE(longName);
}

TEST(ExFatFixture, BitmapAgreesWithTheFiles) {
  Image im = Unpack();
  CExFATVolume v(fatfs::AdoptHandle{Open(im.path)});
  ExWalker w(v);
  for (const auto& it : w.Walk()) {
    if (it.isDir || it.length == 0 || it.flags != 3) continue;
    // Starts at a value that is neither free nor in use, so a call that reports success without
    // setting it fails the check.
    int inUse = -1;
    ASSERT_EQ(v.IsClusterInUse(it.first, &inUse), 1) << PathOf(it);
    EXPECT_EQ(inUse, it.deleted ? 0 : 1) << PathOf(it);
  }
}

TEST(ExFatFixture, RawReadsTheBackupBootRegion) {
  Image im = Unpack();
  std::vector<uint8_t> bytes = qxtest::ReadFileBytes(im.path);
  // Only the main boot sector is wiped. The normal class must then refuse the volume, while the
  // RAW class has to find the backup copy further in.
  std::memset(bytes.data(), 0, 512);
  qxtest::WriteFileBytes(im.path, bytes);
  CExFATVolume normal(fatfs::AdoptHandle{Open(im.path)});
  EXPECT_EQ(normal.m_bValid, 0);
  CRAWExFATVolume raw(fatfs::AdoptHandle{Open(im.path)});
  ASSERT_EQ(raw.m_bValid, 1);
  CheckAgainstManifest(raw, im);
}

TEST(ExFatFixture, LostVolumeInsideADisk) {
  Image im = Unpack();
  const uint64_t offset = 2048 * 512;
  // The volume starts at 1 MiB, and the filler is not zero, so reads that forget the offset return
  // bytes unlike any empty area.
  std::vector<uint8_t> disk(offset, 0x3C);
  std::vector<uint8_t> vol = qxtest::ReadFileBytes(im.path);
  disk.insert(disk.end(), vol.begin(), vol.end());
  disk.resize(disk.size() + (1 << 20), 0x3C);  // another partition behind it
  const auto diskPath = *im.dir / "disk.img";
  qxtest::WriteFileBytes(diskPath, disk);
  CLostExFATVolume v(fatfs::AdoptHandle{Open(diskPath)}, offset);
  ASSERT_EQ(v.m_bValid, 1);
  CheckAgainstManifest(v, im);
  // By physical-drive number, as the engine opens a found partition.
  const int number = qx::CDriveMap::Instance().MapDisk(diskPath.string());
  ASSERT_GE(number, 0);
  CLostExFATVolume byNumber(number, offset);
  // The mapping is dropped before the assertions, so a failed one cannot leave it in the shared
  // map for later tests.
  qx::CDriveMap::Instance().Clear();
  ASSERT_EQ(byNumber.m_bValid, 1);
  EXPECT_EQ(byNumber.GetPartitionOffset(), offset);
}

TEST(ExFatFixture, OpenByRootThroughTheDriveMap) {
  Image im = Unpack();
  qx::CDriveMap& map = qx::CDriveMap::Instance();
  ASSERT_TRUE(map.MapVolume(L'X', im.path.string()));
  CExFATVolume byRoot(L"X:\\");
  EXPECT_EQ(byRoot.m_bValid, 1);
  EXPECT_EQ(byRoot.m_chDriveLetter, L'X');
  CExFATVolume byLetter(L'X');
  EXPECT_EQ(byLetter.m_bValid, 1);
  CRAWExFATVolume raw(L'X');
  EXPECT_EQ(raw.m_bValid, 1);
  qx::MappedVolume mv;
  ASSERT_TRUE(map.FindVolume(L'X', &mv));
  const std::wstring prefix = L"\\\\?\\Volume";
  ASSERT_EQ(mv.volumeGuidPath.rfind(prefix, 0), 0u);
  // What remains after the prefix is the GUID part, opened as a root path, so it must end in a
  // backslash. Such a volume has no letter and reports a blank.
  std::wstring guidRoot = mv.volumeGuidPath.substr(prefix.size());
  if (guidRoot.back() != L'\\') guidRoot += L'\\';
  CExFATVolume byGuid(guidRoot.c_str());
  EXPECT_EQ(byGuid.m_bValid, 1);
  EXPECT_EQ(byGuid.m_chDriveLetter, L' ');
  map.Clear();
}

// Damaged copies: each gives errors or a partial list, never a hang or a crash.
TEST(ExFatFixture, DamagedImages) {
  Image im = Unpack();
  const std::vector<uint8_t> pristine = qxtest::ReadFileBytes(im.path);
  CExFATVolume probe(fatfs::AdoptHandle{Open(im.path)});
  ASSERT_EQ(probe.m_bValid, 1);
  ExWalker pw(probe);
  std::vector<ExItem> items = pw.Walk();
  // These point into items, which must therefore not change while the damage cases below use them.
  const ExItem* many = nullptr;
  const ExItem* docs = nullptr;
  for (const auto& it : items) {
    if (PathOf(it) == "many") many = &it;
    if (PathOf(it) == "docs") docs = &it;
  }
  ASSERT_TRUE(many && docs);
  std::vector<uint32_t> manyChain;
  ASSERT_EQ(probe.GetFileClusterList(many->first, manyChain, 0), 1);
  ASSERT_GE(manyChain.size(), 3u);
  const uint64_t fat = probe.m_uFatOffset;
  const uint64_t heap = probe.m_uClusterHeapOffset;
  const uint32_t cs = probe.m_uClusterSize;
  size_t fullCount = items.size();
  // Where the "docs" set's stream extension lies in the root directory.
  std::vector<uint8_t> rootBytes = pw.ReadFolder(probe.m_uRootCluster, false, 0);
  // 0 can stand for "not found", because a stream extension follows its 32-byte file entry and so
  // lies at offset 32 or later.
  size_t docsStream = 0;
  // The first 64 bytes, the file entry and its stream extension, identify the set.
  for (size_t off = 0; off + 64 <= rootBytes.size(); off += 32)
    if (std::equal(docs->set.begin(), docs->set.begin() + 64, rootBytes.begin() + off)) docsStream = off + 32;
  ASSERT_NE(docsStream, 0u);
  // Cluster numbers start at 2, so cluster 5 would begin 3 * 4096 = 12288 bytes into the heap. The
  // sum holds only while the root folder is contiguous up to this set.
  const uint64_t docsStreamPos = heap + uint64_t{probe.m_uRootCluster - 2} * cs + docsStream;

  // Writes little-endian, as exFAT stores numbers: 0xFFFFFFF0 becomes F0 FF FF FF. The offset is
  // not checked, so it must lie inside the image.
  auto put32 = [](std::vector<uint8_t>& b, uint64_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto put64 = [](std::vector<uint8_t>& b, uint64_t off, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // Each case spoils one thing in a fresh copy. FAT entries are 4 bytes, so cluster n has its
  // entry at fat + 4 * n; the folder length is the 64-bit field 8 bytes into the stream extension.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"folder chain loops back to its start",
       [&](auto& b) { put32(b, fat + 4 * manyChain.back(), manyChain[0]); }},
      {"FAT entry beyond the cluster count", [&](auto& b) { put32(b, fat + 4 * manyChain[0], 0x00FFFFF0); }},
      {"directory cluster of garbage",
       [&](auto& b) {
         auto junk = qxtest::PatternBytes(cs, 11);
         std::memcpy(b.data() + heap + uint64_t{docs->first - 2} * cs, junk.data(), cs);
       }},
      {"huge length of a contiguous folder", [&](auto& b) { put64(b, docsStreamPos + 8, 1ULL << 60); }},
      {"huge ClusterCount", [&](auto& b) { put32(b, 92, 0xFFFFFFF0); }},
      {"root cluster beyond the volume", [&](auto& b) { put32(b, 96, 0x7FFFFFFF); }},
      {"FAT of garbage",
       [&](auto& b) {
         // 16 KiB cover the first 4096 FAT entries.
         auto junk = qxtest::PatternBytes(16 * 1024, 13);
         std::memcpy(b.data() + fat, junk.data(), junk.size());
       }},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = pristine;
    c.damage(bytes);
    qx::FakeDeviceSpec spec;
    spec.data = std::move(bytes);
    CExFATVolume v(fatfs::AdoptHandle{qx::CreateFakeDeviceHandle(std::move(spec))});
    // The damage must not stop the volume from opening, or the walk that the case is about would
    // never run.
    ASSERT_EQ(v.m_bValid, 1) << c.what;
    ExWalker w(v);
    std::vector<ExItem> got = w.Walk();
    // Garbage may be taken for extra entries, so the count may grow, but the margin of 1000
    // catches a walk that keeps listing a loop.
    EXPECT_LE(got.size(), fullCount + 1000) << c.what;
    for (const auto& it : got) {
      // The rating is asked for again on the damaged sets and has to stay a percentage, whatever
      // clusters and lengths they claim.
      int pct = v.GetRecoverablePercent(it.set);
      EXPECT_GE(pct, 0) << c.what;
      EXPECT_LE(pct, 100) << c.what;
    }
  }
}

}  // namespace
