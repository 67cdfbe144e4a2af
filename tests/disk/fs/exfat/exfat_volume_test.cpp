// exFAT reader over volumes built in memory: boot-sector checks, chains with the broken
// cases, contiguous runs capped by the volume, the allocation bitmap and recoverable shares.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "disk/fs/exfat/ExFATVolume.h"
#include "exfat_image.h"
#include "platform/qx_fakedevice.h"

namespace {

using exfattest::ExFatImage;

// The spec takes its own copy of the bytes, so a test has to finish changing its image before it
// calls this. The handle goes to the volume through AdoptHandle.
qx::FileHandle Fake(const std::vector<uint8_t>& bytes) {
  qx::FakeDeviceSpec spec;
  spec.bytes = bytes;
  return qx::CreateFakeDeviceHandle(spec);
}

TEST(ExFatVolume, Geometry) {
  ExFatImage img;
  CExFATVolume v(fatfs::AdoptHandle{Fake(img.bytes)});
  ASSERT_EQ(v.m_bValid, 1);
  EXPECT_EQ(v.m_uBytesPerSector, 512);
  EXPECT_EQ(v.m_uClusterSize, 512u);
  EXPECT_EQ(v.m_uClusterCount, 1000u);
  EXPECT_EQ(v.m_uRootCluster, 4u);
  EXPECT_EQ(v.m_uFatLength, 16u);
  EXPECT_EQ(v.m_uFatOffset, ExFatImage::kFatOffset);
  EXPECT_EQ(v.m_uClusterHeapOffset, ExFatImage::kHeapOffset);
  // VolumeLength is 256 + 1000 sectors and the heap starts at sector 256 with one sector per
  // cluster, so all 1000 declared clusters fit.
  EXPECT_EQ(v.GetUsableClusterCount(), 1000u);
  std::vector<uint8_t> buf(512);
  // Cluster numbers begin at 2, so 0 and 1 name no place in the heap and must be refused.
  EXPECT_EQ(v.ReadClusters(0, buf.data(), 512), 0);
  EXPECT_EQ(v.ReadClusters(1, buf.data(), 512), 0);
  ASSERT_EQ(v.ReadClusters(4, buf.data(), 512), 1);
  // The builder writes 0x83 as the root's first byte, which shows that cluster 4 was mapped to
  // heap offset + (4 - 2) * 512.
  EXPECT_EQ(buf[0], 0x83);
  // With 1000 clusters numbered from 2, the last one is 1001.
  EXPECT_EQ(v.ReadClusters(1001, buf.data(), 512), 1);
  EXPECT_EQ(v.ReadClusters(1002, buf.data(), 512), 0);
}

TEST(ExFatVolume, RefusedBootSectors) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*damage)(std::vector<uint8_t>&);
  } cases[] = {
      {"two FATs", [](std::vector<uint8_t>& b) { b[110] = 2; }},
      {"not EXFAT", [](std::vector<uint8_t>& b) { std::memcpy(b.data() + 3, "NTFS    ", 8); }},
      {"bad signature", [](std::vector<uint8_t>& b) { b[510] = 0; }},
      {"sector shift 8", [](std::vector<uint8_t>& b) { b[108] = 8; }},
      {"sector shift 200", [](std::vector<uint8_t>& b) { b[108] = 200; }},
      {"cluster above 32 MiB", [](std::vector<uint8_t>& b) { b[109] = 17; }},
  };
  // Each case damages a fresh image, so a refusal can only come from that case's own change.
  for (const auto& c : cases) {
    ExFatImage img;
    c.damage(img.bytes);
    CExFATVolume v(fatfs::AdoptHandle{Fake(img.bytes)});
    EXPECT_EQ(v.m_bValid, 0) << c.what;
    // A refused boot sector must also leave the handle member invalid, not just the flag cleared.
    EXPECT_EQ(v.m_hVolume, qx::kInvalidHandle) << c.what;
  }
  CExFATVolume closed;
  EXPECT_EQ(closed.m_bValid, 0);
  // A volume that was never opened still reports a nonzero cluster size.
  EXPECT_EQ(closed.m_uClusterSize, 4096u);
  CExFATVolume notALetter(L'%');
  EXPECT_EQ(notALetter.m_bValid, 0);
  CExFATVolume nullRoot(static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(nullRoot.m_bValid, 0);
}

TEST(ExFatVolume, CrafterClusterCountIsCutToTheVolume) {
  ExFatImage img;
  exfattest::PutU32(img.bytes, 92, 0xFFFFFFF0);  // ClusterCount
  // 0x00FFFFFF sectors of 128 entries give room for over two billion clusters, so the FAT length
  // does not limit the count here. VolumeLength keeps its 1256 sectors, and 1256 - 256 leaves the
  // 1000 expected below.
  exfattest::PutU32(img.bytes, 84, 0x00FFFFFF);  // FatLength
  CExFATVolume v(fatfs::AdoptHandle{Fake(img.bytes)});
  ASSERT_EQ(v.m_bValid, 1);
  EXPECT_EQ(v.m_uClusterCount, 0xFFFFFFF0u);    // the field as read
  EXPECT_EQ(v.GetUsableClusterCount(), 1000u);  // what the volume length and device hold
}

TEST(ExFatVolume, ClusterChains) {
  struct Case {
    const char* what;
    // Pairs of cluster and FAT entry; clusters not listed keep entry 0, which is free. Only
    // 0xFFFFFFFF ends a chain here: 0xFFFFFFF8 counts as broken, unlike FAT16, where 0xFFF8 is an
    // end mark.
    std::vector<std::pair<uint32_t, uint32_t>> fat;
    uint32_t first;
    // Zero turns the length check off. 1024 bytes make two clusters, so the chain 10, 11, 12 is
    // refused as too long.
    uint64_t size;
    int result;
    // Empty wherever the result is 0: the clusters gathered before a break must not be handed out
    // as a partial file.
    std::vector<uint32_t> list;
  } cases[] = {
      {"second entry ends the chain", {{10, 11}, {11, 0xFFFFFFFF}}, 10, 0, 1, {10, 11}},
      {"free entry", {{10, 0}}, 10, 0, 0, {}},
      {"entry 1", {{10, 1}}, 10, 0, 0, {}},
      {"bad 0xFFFFFFF7", {{10, 0xFFFFFFF7}}, 10, 0, 0, {}},
      {"bad 0xFFFFFFF8", {{10, 0xFFFFFFF8}}, 10, 0, 0, {}},
      {"reserved", {{10, 0xFFFFFFFA}}, 10, 0, 0, {}},
      {"points to itself", {{10, 10}}, 10, 0, 0, {}},
      {"longer than the size", {{10, 11}, {11, 12}, {12, 0xFFFFFFFF}}, 10, 1024, 0, {}},
      {"any length without size",
       {{10, 11}, {11, 12}, {12, 13}, {13, 0xFFFFFFFF}},
       10,
       0,
       1,
       {10, 11, 12, 13}},
      {"loop", {{10, 11}, {11, 12}, {12, 13}, {13, 10}}, 10, 0, 0, {}},
      {"loop in the middle", {{10, 11}, {11, 12}, {12, 13}, {13, 14}, {14, 12}}, 10, 0, 0, {}},
      {"beyond the last cluster", {{10, 5000}}, 10, 0, 0, {}},
  };
  for (const auto& c : cases) {
    ExFatImage img;
    // Only the FAT is written. The bitmap bits of these clusters stay clear, and the good chains
    // must be accepted all the same.
    for (auto [cl, val] : c.fat) img.SetFat(cl, val);
    CExFATVolume v(fatfs::AdoptHandle{Fake(img.bytes)});
    std::vector<uint32_t> list;
    EXPECT_EQ(v.GetFileClusterList(c.first, list, c.size), c.result) << c.what;
    EXPECT_EQ(list, c.list) << c.what;
  }
}

TEST(ExFatVolume, FailedLookupInTheMiddleBreaksTheChain) {
  // With the default 1000 clusters the last entry sits at byte 1001 * 4 = 4004, inside the first
  // 4096-byte block. The larger volume is needed to reach a second one: entry 1500 is at byte
  // 6000.
  ExFatImage img(2000);
  img.SetChain({10, 1500});  // cluster 1500 lies in the FAT's second block
  qx::FakeDeviceSpec spec;
  spec.bytes = img.bytes;
  constexpr int64_t block1 = static_cast<int64_t>(ExFatImage::kFatOffset) + 4096;
  // Only a read starting exactly at block1 fails. The test therefore relies on the reader fetching
  // the FAT in aligned 4096-byte blocks; a larger read from the FAT's start would pass the hook.
  spec.failRead = [](int64_t off, uint32_t) -> uint32_t { return off == block1 ? 23 : 0; };
  CExFATVolume v(fatfs::AdoptHandle{qx::CreateFakeDeviceHandle(spec)});
  ASSERT_EQ(v.m_bValid, 1);
  std::vector<uint32_t> list;
  EXPECT_EQ(v.GetFileClusterList(10, list, 0), 0);
  EXPECT_TRUE(list.empty());
  uint32_t val = 0;
  EXPECT_EQ(v.GetFatEntry(10, &val), 1);  // the failed block was not cached
  EXPECT_EQ(val, 1500u);
}

TEST(ExFatVolume, ContiguousRunsAreCappedByTheVolume) {
  ExFatImage img;
  CExFATVolume v(fatfs::AdoptHandle{Fake(img.bytes)});
  std::vector<uint32_t> list;
  // 1025 bytes are two full clusters and one byte, rounded up to three. No FAT entry is set for
  // them, so the run comes from the numbers alone.
  EXPECT_EQ(v.GetContiguousClusterList(10, 1025, list), 1);
  EXPECT_EQ(list, (std::vector<uint32_t>{10, 11, 12}));
  // The same list is passed again: the result must replace the three old numbers, not follow them.
  EXPECT_EQ(v.GetContiguousClusterList(10, 0, list), 1);  // at least one cluster
  EXPECT_EQ(list, (std::vector<uint32_t>{10}));
  // 1536 bytes need clusters 1000 to 1002. The call reports failure but keeps the part inside the
  // volume, while a broken chain gives an empty list.
  EXPECT_EQ(v.GetContiguousClusterList(1000, 512 * 3, list), 0);  // runs past cluster 1001
  EXPECT_EQ(list, (std::vector<uint32_t>{1000, 1001}));
  // A crafted length of 2^63 bytes: the list ends at the volume's last cluster.
  EXPECT_EQ(v.GetContiguousClusterList(2, 1ULL << 63, list), 0);
  // 2^63 / 512 is 2^54 clusters, so the cap has to apply before or while the list is filled;
  // cutting it afterwards would need impossible memory. Clusters 2 to 1001 remain.
  EXPECT_EQ(list.size(), 1000u);
  // When the start itself lies outside the volume, below or above, there is no part to keep.
  EXPECT_EQ(v.GetContiguousClusterList(1, 512, list), 0);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(v.GetContiguousClusterList(5000, 512, list), 0);
  EXPECT_TRUE(list.empty());
}

TEST(ExFatVolume, AllocationBitmap) {
  ExFatImage img;
  // Cluster 100 is bit 98 of the bitmap: byte 12, bit 2. Cluster 101 is bit 3 of the same byte, so
  // a shift by one bit would show in the checks below.
  img.SetInUse(100, true);
  CExFATVolume v(fatfs::AdoptHandle{Fake(img.bytes)});
  int inUse = -1;
  ASSERT_EQ(v.IsClusterInUse(100, &inUse), 1);
  EXPECT_EQ(inUse, 1);
  ASSERT_EQ(v.IsClusterInUse(101, &inUse), 1);
  EXPECT_EQ(inUse, 0);
  ASSERT_EQ(v.IsClusterInUse(4, &inUse), 1);  // the root directory
  EXPECT_EQ(inUse, 1);
  // The return value says whether the cluster could be looked up; its state comes only through the
  // pointer.
  EXPECT_EQ(v.IsClusterInUse(1, &inUse), 0);
  EXPECT_EQ(v.IsClusterInUse(1002, &inUse), 0);
}

TEST(ExFatVolume, BitmapFoundBehindAFileSet) {
  // The bitmap entry follows a file set whose name entries hold the byte 0x81: the search
  // passes over the whole set and does not take a name entry for the bitmap entry.
  ExFatImage img;
  // This block replaces the whole root cluster, so the builder's own label, bitmap and up-case
  // entries are gone and only the entry written below can be found.
  std::vector<uint8_t> root(512, 0);
  auto set = exfattest::EntrySet(u"\u0081\u0081\u0081", false, false, 3, 50, 10);
  std::memcpy(root.data(), set.data(), set.size());
  // Three name characters need one name entry, so the set is 3 * 32 = 96 bytes and the bitmap
  // entry starts at byte 96.
  root[set.size()] = 0x81;
  exfattest::PutU32(root, set.size() + 20, 2);
  // One bit for each of 1000 clusters makes 125 bytes.
  exfattest::PutU64(root, set.size() + 24, 125);
  std::memcpy(img.bytes.data() + img.ClusterOffset(ExFatImage::kRoot), root.data(), root.size());
  img.SetInUse(60, true);
  CExFATVolume v(fatfs::AdoptHandle{Fake(img.bytes)});
  int inUse = 0;
  ASSERT_EQ(v.IsClusterInUse(60, &inUse), 1);
  EXPECT_EQ(inUse, 1);
}

TEST(ExFatVolume, RecoverableShare) {
  ExFatImage img;
  img.SetInUse(21, true);                               // one of 20..23 is in use again
  for (uint32_t c : {40u, 41u}) img.SetInUse(c, true);  // a live contiguous file
  img.SetChain({60, 61});                               // a chain one cluster short of 3
  // The order 70, 75, 71 can only come from the FAT. The bitmap bits of these clusters stay clear,
  // yet the live file is expected at 100: for a chain the cluster count decides.
  img.SetChain({70, 75, 71});
  CExFATVolume v(fatfs::AdoptHandle{Fake(img.bytes)});
  struct Case {
    const char* what;
    std::vector<uint8_t> set;
    // Deleted runs count free clusters, live runs count clusters in use. At 1000 with four
    // clusters, only 1000 and 1001 exist, so 2 of 4 gives 50. A length of 2^62 needs 2^53
    // clusters, and the few hundred free ones round down to 0.
    int pct;
  } cases[] = {
      {"contiguous, length 0", exfattest::EntrySet(u"a", true, false, 3, 20, 0), 100},
      {"deleted contiguous, 3 of 4 free", exfattest::EntrySet(u"b", true, false, 3, 20, 2048), 75},
      {"deleted contiguous, all free", exfattest::EntrySet(u"c", true, false, 3, 22, 1000), 100},
      {"live contiguous, all in use", exfattest::EntrySet(u"d", false, false, 3, 40, 1024), 100},
      {"live contiguous, half in use", exfattest::EntrySet(u"e", false, false, 3, 41, 1024), 50},
      {"deleted contiguous beyond the volume", exfattest::EntrySet(u"f", true, false, 3, 1000, 4 * 512), 50},
      {"huge length", exfattest::EntrySet(u"g", true, false, 3, 500, 1ULL << 62), 0},
      {"chain one short", exfattest::EntrySet(u"h", false, false, 1, 60, 3 * 512), 0},
      {"chain right", exfattest::EntrySet(u"i", false, false, 1, 70, 3 * 512), 100},
  };
  for (const auto& c : cases) EXPECT_EQ(v.GetRecoverablePercent(c.set), c.pct) << c.what;
  EXPECT_EQ(v.GetRecoverablePercent({}), 0);
}

TEST(ExFatVolume, RecoverableShareWithoutABitmapIsZero) {
  ExFatImage img;
  img.bytes[img.ClusterOffset(ExFatImage::kRoot) + 32] = 0x00;  // no bitmap entry: end of root
  CExFATVolume v(fatfs::AdoptHandle{Fake(img.bytes)});
  // Cluster 20 is free in the image and would give 100 if the bitmap could be found. Without it
  // the state is unknown, and the answer is 0.
  EXPECT_EQ(v.GetRecoverablePercent(exfattest::EntrySet(u"a", true, false, 3, 20, 512)), 0);
}

TEST(ExFatVolume, RawVolumeReadsTheBackupBootRegion) {
  ExFatImage img;
  std::memcpy(img.bytes.data() + 12 * 512, img.bytes.data(), 512);
  // The main sector is cleared after the copy to sector 12, so valid boot data exists only in the
  // backup.
  std::memset(img.bytes.data(), 0, 512);
  CExFATVolume normal(fatfs::AdoptHandle{Fake(img.bytes)});
  EXPECT_EQ(normal.m_bValid, 0);
  CRAWExFATVolume raw(fatfs::AdoptHandle{Fake(img.bytes)});
  ASSERT_EQ(raw.m_bValid, 1);
  EXPECT_EQ(raw.m_uRootCluster, 4u);
}

TEST(ExFatVolume, LostVolumeAtAnOffset) {
  ExFatImage img;
  img.SetChain({7, 9});
  const uint64_t offset = 4096 * 512;
  // Zeros in front of the volume make a missing offset visible: an unshifted FAT lookup of cluster
  // 7 would read 0, a free entry, and break the chain.
  std::vector<uint8_t> disk(offset, 0);
  disk.resize(offset + img.bytes.size());
  std::memcpy(disk.data() + offset, img.bytes.data(), img.bytes.size());
  CLostExFATVolume v(fatfs::AdoptHandle{Fake(disk)}, offset);
  ASSERT_EQ(v.m_bValid, 1);
  EXPECT_EQ(v.GetPartitionOffset(), offset);
  std::vector<uint32_t> list;
  ASSERT_EQ(v.GetFileClusterList(7, list, 1024), 1);
  EXPECT_EQ(list, (std::vector<uint32_t>{7, 9}));
  int inUse = 0;
  // This lookup goes through the root directory and the bitmap, so both reads must add the
  // partition offset too.
  ASSERT_EQ(v.IsClusterInUse(4, &inUse), 1);
  EXPECT_EQ(inUse, 1);
}

}  // namespace
