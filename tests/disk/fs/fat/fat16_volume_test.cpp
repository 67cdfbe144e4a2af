// FAT16 reader over volumes built in memory: boot-sector checks, geometry, FAT lookups,
// cluster chains (with the broken-chain cases), recoverable shares and cluster reads.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "disk/fs/fat/FATVolume.h"
#include "fat_image.h"
#include "platform/qx_fakedevice.h"

namespace {

using fattest::FatGeometry;
using fattest::FatImage;

// The spec copies the bytes, so later changes to an image do not reach a handle already made from
// it.
qx::FileHandle Fake(const std::vector<uint8_t>& bytes) {
  qx::FakeDeviceSpec spec;
  spec.bytes = bytes;
  return qx::CreateFakeDeviceHandle(spec);
}

TEST(Fat16Volume, GeometryFromBootSector) {
  FatImage img(FatGeometry{});  // 512-byte sectors, 4 reserved, 2 FATs of 200, 512 root entries
  CFATVolume v(fatfs::AdoptHandle{Fake(img.bytes)});
  ASSERT_EQ(v.m_bValid, 1);
  // (4 reserved + 2 * 200 FAT sectors) * 512 = 206848.
  EXPECT_EQ(v.m_uRootDirOffset, 206848u);
  // The root directory takes 512 entries * 32 = 16384 bytes, and cluster 2 starts right behind it.
  EXPECT_EQ(v.m_uDataOffset, 223232u);
  EXPECT_EQ(v.m_uFatOffset, 2048u);
  EXPECT_EQ(v.m_uSecondFatOffset, 2048u + 200 * 512);
  EXPECT_EQ(v.m_uClusterSize, 512u);
  EXPECT_EQ(v.GetClusterCount(), 1000u);
  EXPECT_EQ(v.GetPartitionOffset(), 0u);
}

TEST(Fat16Volume, OneFatPutsRootRightAfterIt) {
  FatGeometry g;
  g.fatCount = 1;
  FatImage img(g);
  CFATVolume v(fatfs::AdoptHandle{Fake(img.bytes)});
  ASSERT_EQ(v.m_bValid, 1);
  // A reader that assumed two FATs would look 200 sectors further on, at 206848.
  EXPECT_EQ(v.m_uRootDirOffset, 2048u + 200 * 512);
}

TEST(Fat16Volume, RefusedBootSectors) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
  } cases[] = {
      {"FAT12 type", [](std::vector<uint8_t>& b) { std::memcpy(b.data() + 54, "FAT12   ", 8); }},
      {"FAT32 volume", [](std::vector<uint8_t>& b) { std::memcpy(b.data() + 54, "        ", 8); }},
      {"bad signature", [](std::vector<uint8_t>& b) { b[510] = 0; }},
      {"zero sectors per cluster", [](std::vector<uint8_t>& b) { b[13] = 0; }},
      {"zero bytes per sector", [](std::vector<uint8_t>& b) { b[11] = b[12] = 0; }},
  };
  // A new image for each case keeps the damages from adding up.
  for (const auto& c : cases) {
    FatImage img(FatGeometry{});
    c.damage(img.bytes);
    CFATVolume v(fatfs::AdoptHandle{Fake(img.bytes)});
    EXPECT_EQ(v.m_bValid, 0) << c.what;
    EXPECT_EQ(v.m_hVolume, qx::kInvalidHandle) << c.what;
  }
}

TEST(Fat16Volume, ClosedVolumes) {
  CFATVolume none;
  EXPECT_EQ(none.m_bValid, 0);
  EXPECT_EQ(none.m_uClusterSize, 4096u);
  uint8_t buf[512];
  // Cluster 2 would be valid on an open volume, so the refusal comes from the volume being closed.
  EXPECT_EQ(none.ReadClusters(2, buf, 512), 0);
  uint16_t v = 0;
  EXPECT_EQ(none.GetFatEntry(2, &v), 0);
  // The count pointer may be null; the caller then has only the vector's size.
  EXPECT_TRUE(none.ReadRootDirectory(nullptr).empty());
  CFATVolume nullRoot(static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(nullRoot.m_bValid, 0);
  CFATVolume notALetter(L'1');
  EXPECT_EQ(notALetter.m_bValid, 0);
  EXPECT_EQ(notALetter.m_hVolume, qx::kInvalidHandle);
}

TEST(Fat16Volume, RootDirectoryAndClusterReads) {
  FatImage img(FatGeometry{});
  auto e = fattest::DirEntry("HELLO   TXT", 0x20, 5, 3);
  std::memcpy(img.bytes.data() + img.RootOffset(), e.data(), 32);
  std::memcpy(img.bytes.data() + img.ClusterOffset(5), "abc", 3);
  CFATVolume v(fatfs::AdoptHandle{Fake(img.bytes)});
  uint16_t count = 0;
  std::vector<uint8_t> root = v.ReadRootDirectory(&count);
  // The count covers every slot of the root area, used or not: only one entry was written here.
  ASSERT_EQ(count, 512);
  ASSERT_EQ(root.size(), 512u * 32);
  EXPECT_EQ(std::memcmp(root.data(), "HELLO   TXT", 11), 0);

  // The 0xEE fill makes it visible whether a refused read touched the buffer.
  std::vector<uint8_t> buf(512, 0xEE);
  EXPECT_EQ(v.ReadClusters(0, buf.data(), 512), 0);
  EXPECT_EQ(v.ReadClusters(1, buf.data(), 512), 0);
  EXPECT_EQ(buf[0], 0xEE);  // nothing read
  EXPECT_EQ(v.ReadClusters(5, nullptr, 512), 0);
  EXPECT_EQ(v.ReadClusters(5, buf.data(), 0), 0);
  ASSERT_EQ(v.ReadClusters(5, buf.data(), 512), 1);
  EXPECT_EQ(std::memcmp(buf.data(), "abc", 3), 0);
  // The last cluster (1001) reads; one beyond it, or a range running past it, does not.
  EXPECT_EQ(v.ReadClusters(1001, buf.data(), 512), 1);
  EXPECT_EQ(v.ReadClusters(1002, buf.data(), 512), 0);
  EXPECT_EQ(v.ReadClusters(1001, buf.data(), 513), 0);
}

TEST(Fat16Volume, ShortReadAtDeviceEndFails) {
  FatImage img(FatGeometry{});
  img.bytes.resize(img.bytes.size() - 100);  // the last cluster is cut short
  CFATVolume v(fatfs::AdoptHandle{Fake(img.bytes)});
  // The boot sector and the FATs are whole, so the volume opens although its last cluster has only
  // 412 of 512 bytes on the device.
  ASSERT_EQ(v.m_bValid, 1);
  std::vector<uint8_t> buf(512);
  EXPECT_EQ(v.ReadClusters(1000, buf.data(), 512), 1);
  EXPECT_EQ(v.ReadClusters(1001, buf.data(), 512), 0);
}

// One FAT chain and what following it must give. A size of 0 turns the length check off. Otherwise
// the size is rounded up to clusters: 1500 bytes accept the three clusters 10, 11, 20, while 1536
// bytes, exactly three, refuse a chain of four.
struct ChainCase {
  const char* what;
  std::vector<std::pair<uint32_t, uint32_t>> fat;  // cluster -> entry
  uint16_t first;
  uint32_t size;
  int result;
  // Stays empty when result is 0, even if the chain broke after some good clusters.
  std::vector<uint16_t> list;
};

TEST(Fat16Volume, ClusterChains) {
  const ChainCase cases[] = {
      {"end mark right away", {{10, 0xFFFF}}, 10, 0, 1, {10}},
      {"bad cluster", {{10, 0xFFF7}}, 10, 0, 0, {}},
      {"reserved value", {{10, 0xFFF0}}, 10, 0, 0, {}},
      {"free entry in the chain", {{10, 11}, {11, 0}}, 10, 0, 0, {}},
      {"entry 1 in the chain", {{10, 1}}, 10, 0, 0, {}},
      {"points to itself", {{10, 11}, {11, 11}}, 10, 0, 0, {}},
      {"three clusters, size of three", {{10, 11}, {11, 20}, {20, 0xFFF8}}, 10, 1500, 1, {10, 11, 20}},
      {"four clusters, size of three", {{10, 11}, {11, 12}, {12, 13}, {13, 0xFFFF}}, 10, 1536, 0, {}},
      {"long chain without size",
       {{10, 11}, {11, 12}, {12, 13}, {13, 14}, {14, 0xFFFA}},
       10,
       0,
       1,
       {10, 11, 12, 13, 14}},
      // A loop back to an earlier cluster is cut by the cluster count, not followed forever.
      {"loop without size", {{10, 11}, {11, 12}, {12, 10}}, 10, 0, 0, {}},
      // An entry naming a cluster the volume does not have.
      {"entry beyond the last cluster", {{10, 11}, {11, 5000}}, 10, 0, 0, {}},
      {"first cluster beyond the volume", {}, 4000, 0, 0, {}},
  };
  for (const auto& c : cases) {
    FatImage img(FatGeometry{});
    // Entries not set here are 0, which means free. 0xFFF8, 0xFFFA and 0xFFFF all end a chain, but
    // 0xFFF7 and 0xFFF0 break it.
    for (auto [cl, val] : c.fat) img.SetFat(cl, val);
    CFATVolume v(fatfs::AdoptHandle{Fake(img.bytes)});
    std::vector<uint16_t> list;
    EXPECT_EQ(v.GetFileClusterList(c.first, list, c.size), c.result) << c.what;
    EXPECT_EQ(list, c.list) << c.what;
  }
}

TEST(Fat16Volume, FailedLookupInTheMiddleBreaksTheChain) {
  // Cluster 10 -> 2000 -> end; the FAT block of cluster 2000 (block 1) cannot be read.
  FatGeometry g;
  // The default 1000 clusters end at 1001, so a larger volume is needed for cluster 2000 to exist.
  g.clusters = 3000;
  FatImage img(g);
  img.SetChain({10, 2000});
  qx::FakeDeviceSpec spec;
  spec.bytes = img.bytes;
  // FAT16 entries are two bytes wide: entry 2000 is at byte 4000, in the block from 2048 to 4095,
  // and entry 10 is at byte 20 in the block before it.
  const int64_t block1 = static_cast<int64_t>(img.FatOffset()) + 2048;
  spec.failRead = [block1](int64_t off, uint32_t len) -> uint32_t {
    // Any read that covers the first byte of block 1 fails, wherever it starts. Entry 10 stays
    // readable only if the reader does not fetch both blocks in one read.
    return (off <= block1 && block1 < off + len) ? 23 : 0;
  };
  CFATVolume v(fatfs::AdoptHandle{qx::CreateFakeDeviceHandle(spec)});
  ASSERT_EQ(v.m_bValid, 1);
  std::vector<uint16_t> list;
  EXPECT_EQ(v.GetFileClusterList(10, list, 0), 0);
  EXPECT_TRUE(list.empty());
  // A later lookup in a readable block works: the failed block was not cached.
  uint16_t val = 0;
  EXPECT_EQ(v.GetFatEntry(10, &val), 1);
  EXPECT_EQ(val, 2000);
  // The hook is still active, so this entry must fail again and not be answered from stale data.
  EXPECT_EQ(v.GetFatEntry(2000, &val), 0);
}

TEST(Fat16Volume, RecoverableShare) {
  FatImage img(FatGeometry{});
  // FAT16 has no allocation bitmap, so a nonzero FAT entry is what marks a cluster as taken.
  img.SetFat(21, 0xFFFF);  // of clusters 20..23, 21 is in use again
  img.SetChain({30, 31});  // a live file one cluster short of its size
  img.SetChain({40, 41});
  CFATVolume v(fatfs::AdoptHandle{Fake(img.bytes)});
  struct Case {
    const char* what;
    // In the deleted names the 0xE5 is a literal of its own, because a hex escape would also
    // swallow following letters such as E or F.
    std::vector<uint8_t> entry;
    // Deleted files are taken as one run from the first cluster: 2048 bytes at 20 cover 20 to 23,
    // with 21 taken, so 75. At 1000 only two of four clusters exist, so 50. For live files the
    // chain must match the size: 30, 31 is short of three clusters and gives 0.
    int pct;
  } cases[] = {
      {"deleted, size 0",
       fattest::DirEntry("\xE5"
                         "EMPTY  TXT",
                         0x20, 20, 0),
       100},
      {"deleted, 3 of 4 free",
       fattest::DirEntry("\xE5"
                         "FOUR   BIN",
                         0x20, 20, 2048),
       75},
      {"deleted, all free",
       fattest::DirEntry("\xE5"
                         "FREE   BIN",
                         0x20, 22, 1000),
       100},
      {"deleted beyond the volume",
       fattest::DirEntry("\xE5"
                         "FAR    BIN",
                         0x20, 1000, 4 * 512),
       50},
      {"live, chain one short", fattest::DirEntry("SHORT   BIN", 0x20, 30, 3 * 512), 0},
      {"live, chain right", fattest::DirEntry("RIGHT   BIN", 0x20, 40, 2 * 512), 100},
  };
  for (const auto& c : cases) EXPECT_EQ(v.GetRecoverablePercent(c.entry), c.pct) << c.what;
}

TEST(Fat16Volume, LostVolumeAtAnOffset) {
  FatImage img(FatGeometry{});
  img.SetChain({7, 8, 9});
  std::memcpy(img.bytes.data() + img.ClusterOffset(8), "eight", 5);
  const uint64_t offset = 1 << 20;
  // The filler is not zero, so a read that forgets the offset meets 0x5A bytes and not something
  // like an empty sector or a free FAT entry.
  std::vector<uint8_t> disk(offset, 0x5A);
  disk.resize(offset + img.bytes.size());
  std::memcpy(disk.data() + offset, img.bytes.data(), img.bytes.size());
  CLostFATVolume v(fatfs::AdoptHandle{Fake(disk)}, offset);
  ASSERT_EQ(v.m_bValid, 1);
  EXPECT_EQ(v.GetPartitionOffset(), offset);
  std::vector<uint16_t> list;
  // Size 0 skips the length check; the list must come from the FAT inside the shifted volume.
  ASSERT_EQ(v.GetFileClusterList(7, list, 0), 1);
  EXPECT_EQ(list, (std::vector<uint16_t>{7, 8, 9}));
  char buf[512];
  // Cluster reads must add the partition offset as well, not only the FAT lookups.
  ASSERT_EQ(v.ReadClusters(8, buf, 512), 1);
  EXPECT_EQ(std::memcmp(buf, "eight", 5), 0);
}

TEST(Fat16Volume, RawVolumeReadsSectorZero) {
  FatImage img(FatGeometry{});
  CRAWFATVolume good(fatfs::AdoptHandle{Fake(img.bytes)});
  EXPECT_EQ(good.m_bValid, 1);
  std::memset(img.bytes.data(), 0, 512);  // FAT16 has no backup boot sector
  CRAWFATVolume zeroed(fatfs::AdoptHandle{Fake(img.bytes)});
  // With sector 0 cleared there is nothing to fall back on, unlike the raw exFAT volume, which
  // opens from its backup in sector 12.
  EXPECT_EQ(zeroed.m_bValid, 0);
}

}  // namespace
