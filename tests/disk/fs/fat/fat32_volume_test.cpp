// FAT32 reader over volumes built in memory: geometry, the masked 28-bit entries, chains,
// recoverable shares with the high-word rule, and the RAW variant's backup boot sector.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "disk/fs/fat/FAT32Volume.h"
#include "fat_image.h"
#include "platform/qx_fakedevice.h"

namespace {

using fattest::FatGeometry;
using fattest::FatImage;

// Builds FAT32 images in memory, fills or damages their bytes, and opens the volume classes on
// fake devices that serve those bytes. The checks then cover whether the volume opened, which
// offsets it worked out from the boot sector, and what its FAT lookups and ratings return. A
// device gets a copy of the bytes, so edits to an image must come before its device is made. Most
// tests share this geometry and change single fields where they need another layout.
FatGeometry Fat32Geometry() {
  FatGeometry g;
  g.fat32 = true;
  g.reservedSectors = 32;
  g.fatSectors = 1000;
  g.sectorsPerCluster = 8;
  g.clusters = 2000;
  return g;
}

qx::FileHandle FakeFat32Device(const std::vector<uint8_t>& bytes) {
  qx::FakeDeviceSpec spec;
  spec.bytes = bytes;
  return qx::CreateFakeDeviceHandle(spec);
}

TEST(Fat32Volume, GeometryFromBootSector) {
  FatImage img(Fat32Geometry());
  std::memcpy(img.bytes.data() + img.ClusterOffset(5), "five", 4);
  CFAT32Volume v(fatfs::AdoptHandle{FakeFat32Device(img.bytes)});
  ASSERT_EQ(v.m_bValid, 1);
  EXPECT_EQ(v.m_uClusterSize, 4096u);
  EXPECT_EQ(v.m_uRootCluster, 2u);
  // 32 reserved sectors and two FATs of 1000 come first: 2032 * 512 = 1040384. FAT32 has no fixed
  // root area to add. Cluster numbers start at 2, so cluster 5 lies three clusters further on.
  EXPECT_EQ(v.m_uDataOffset, 1040384u);                         // cluster 2
  EXPECT_EQ(v.m_uDataOffset + 3 * v.m_uClusterSize, 1052672u);  // cluster 5
  EXPECT_EQ(v.GetClusterCount(), 2000u);
  char buf[4096];
  ASSERT_EQ(v.ReadClusters(5, buf, sizeof(buf)), 1);
  EXPECT_EQ(std::memcmp(buf, "five", 4), 0);
  // Data clusters run from 2 to 2001, so 1 and 2002 sit just outside either end. Cluster 2002
  // would start exactly where the image ends.
  EXPECT_EQ(v.ReadClusters(1, buf, sizeof(buf)), 0);
  EXPECT_EQ(v.ReadClusters(2002, buf, sizeof(buf)), 0);  // beyond the last cluster (2001)
}

// The FAT count has to come from the boot sector: a reader that assumed two FATs would place
// cluster 2 another 512000 bytes further on.
TEST(Fat32Volume, OneFatPutsClusterTwoRightAfterIt) {
  FatGeometry g = Fat32Geometry();
  g.fatCount = 1;
  FatImage img(g);
  CFAT32Volume v(fatfs::AdoptHandle{FakeFat32Device(img.bytes)});
  ASSERT_EQ(v.m_bValid, 1);
  EXPECT_EQ(v.m_uDataOffset, 32u * 512 + 1000u * 512);
}

TEST(Fat32Volume, RefusedBootSectors) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; a case that captures
    // would need another type here.
    void (*damage)(std::vector<uint8_t>&);
  } cases[] = {
      {"FAT16 type text", [](std::vector<uint8_t>& b) { std::memcpy(b.data() + 82, "FAT16   ", 8); }},
      {"bad signature", [](std::vector<uint8_t>& b) { b[511] = 0; }},
      {"zero sectors per cluster", [](std::vector<uint8_t>& b) { b[13] = 0; }},
  };
  for (const auto& c : cases) {
    // A fresh image per case keeps one damage from causing the refusal expected of the next.
    FatImage img(Fat32Geometry());
    c.damage(img.bytes);
    CFAT32Volume v(fatfs::AdoptHandle{FakeFat32Device(img.bytes)});
    EXPECT_EQ(v.m_bValid, 0) << c.what;
    EXPECT_EQ(v.m_hVolume, qx::kInvalidHandle) << c.what;
  }
}

TEST(Fat32Volume, UpperFourBitsAreMaskedOff) {
  FatImage img(Fat32Geometry());
  img.SetFat(10, 0xF000000B);  // next cluster 11 with reserved bits set
  img.SetFat(11, 0x1FFFFFFF);  // end of chain with a reserved bit set
  img.SetFat(12, 0xA0000000);  // free with reserved bits set
  CFAT32Volume v(fatfs::AdoptHandle{FakeFat32Device(img.bytes)});
  uint32_t val = 0;
  ASSERT_EQ(v.GetFatEntry(10, &val), 1);
  // 0xF000000B & 0x0FFFFFFF = 11. Unmasked, the value would lie far beyond cluster 2001 and the
  // chain below would break.
  EXPECT_EQ(val, 11u);
  std::vector<uint32_t> list;
  EXPECT_EQ(v.GetFileClusterList(10, list, 0), 1);
  EXPECT_EQ(list, (std::vector<uint32_t>{10, 11}));
  EXPECT_EQ(v.IsClusterFree(12), 1);
  EXPECT_EQ(v.IsClusterFree(11), 0);
  // The FAT has room for 128000 entries and entry 5000 is zero, so only a check against the
  // cluster count keeps it from passing as free.
  EXPECT_EQ(v.IsClusterFree(5000), 0);  // beyond the volume: lookup fails, not free
}

TEST(Fat32Volume, ClusterChains) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> fat;
    uint32_t first;
    // Size 0 sets no limit on the chain's length. Otherwise the size is rounded up to clusters of
    // 4096: 8192 bytes allow two, so a chain of three fails, and 8193 bytes allow three. The loop
    // case runs with size 0, so the reader needs a stop of its own there.
    uint32_t size;
    int result;
    std::vector<uint32_t> list;
  } cases[] = {
      {"end right away", {{10, 0x0FFFFFFF}}, 10, 0, 1, {10}},
      {"second entry 0xFFFFFFFF", {{10, 11}, {11, 0x0FFFFFFF}}, 10, 0, 1, {10, 11}},
      {"second entry free", {{10, 11}, {11, 0}}, 10, 0, 0, {}},
      {"bad cluster", {{10, 0x0FFFFFF7}}, 10, 0, 0, {}},
      {"points to itself", {{10, 10}}, 10, 0, 0, {}},
      {"longer than the size", {{10, 11}, {11, 12}, {12, 0x0FFFFFF8}}, 10, 8192, 0, {}},
      {"exactly the size", {{10, 11}, {11, 12}, {12, 0x0FFFFFF8}}, 10, 8193, 1, {10, 11, 12}},
      {"loop", {{10, 11}, {11, 12}, {12, 13}, {13, 11}}, 10, 0, 0, {}},
      {"entry beyond the last cluster", {{10, 0x00100000}}, 10, 0, 0, {}},
  };
  for (const auto& c : cases) {
    FatImage img(Fat32Geometry());
    for (auto [cl, val] : c.fat) img.SetFat(cl, val);
    CFAT32Volume v(fatfs::AdoptHandle{FakeFat32Device(img.bytes)});
    std::vector<uint32_t> list;
    EXPECT_EQ(v.GetFileClusterList(c.first, list, c.size), c.result) << c.what;
    // Compared after failures too: a refused chain leaves the list empty, not partly filled.
    EXPECT_EQ(list, c.list) << c.what;
  }
}

TEST(Fat32Volume, FailedLookupInTheMiddleBreaksTheChain) {
  FatImage img(Fat32Geometry());
  img.SetChain({10, 1500});  // cluster 1500 lies in the FAT's second block
  qx::FakeDeviceSpec spec;
  spec.bytes = img.bytes;
  // Entries take 4 bytes, so entry 1500 is at byte 6000 of the FAT and entry 10 at byte 40. The
  // fault matches only a read that starts exactly here, so the test relies on the reader fetching
  // the FAT in 4096-byte blocks counted from its start.
  const int64_t block1 = static_cast<int64_t>(img.FatOffset()) + 4096;
  spec.failRead = [block1](int64_t off, uint32_t) -> uint32_t { return off == block1 ? 23 : 0; };
  CFAT32Volume v(fatfs::AdoptHandle{qx::CreateFakeDeviceHandle(spec)});
  ASSERT_EQ(v.m_bValid, 1);
  std::vector<uint32_t> list;
  EXPECT_EQ(v.GetFileClusterList(10, list, 0), 0);
  EXPECT_TRUE(list.empty());
}

TEST(Fat32Volume, RecoverableShareAndHighWord) {
  FatGeometry g = Fat32Geometry();
  g.sectorsPerCluster = 1;
  g.clusters = 70000;  // clusters above 65535 exist
  // 70002 entries of 4 bytes need 547 sectors; 600 leave room to spare.
  g.fatSectors = 600;
  FatImage img(g);
  // Cluster 65541 is the only data cluster in use. It falls in the range 65539 to 65542 of the
  // "one of four" case, which gives 75, and it is the live entry's whole chain.
  img.SetFat(0x10005, 0x0FFFFFFF);
  CFAT32Volume v(fatfs::AdoptHandle{FakeFat32Device(img.bytes)});
  ASSERT_EQ(v.m_bValid, 1);
  struct Case {
    const char* what;
    std::vector<uint8_t> entry;
    // For a deleted entry, the free share of the consecutive clusters from its first one. A high
    // word of 0 may have been cleared by the deletion, so the start is uncertain and a full score
    // drops to 99.
    int pct;
  } cases[] = {
      {"all free, high word set",
       fattest::DirEntry("\xE5"
                         "HIGH   BIN",
                         0x20, 0x10001, 1024),
       100},
      {"all free, high word 0",
       fattest::DirEntry("\xE5"
                         "LOW    BIN",
                         0x20, 0x0001F, 1024),
       99},
      {"size 0, high word set",
       fattest::DirEntry("\xE5"
                         "ZERO   BIN",
                         0x20, 0x10001, 0),
       100},
      {"size 0, high word 0",
       fattest::DirEntry("\xE5"
                         "ZERO   BIN",
                         0x20, 0x00010, 0),
       99},
      {"one of four in use",
       fattest::DirEntry("\xE5"
                         "PART   BIN",
                         0x20, 0x10003, 2048),
       75},
      // The largest FAT32 file size: the count of clusters runs far beyond the volume, whose
      // clusters alone are counted (free ones up to the last cluster: well under 1 percent).
      {"deleted, 4 GiB - 1 bytes",
       fattest::DirEntry("\xE5"
                         "HUGE   BIN",
                         0x20, 0x10001, 0xFFFFFFFF),
       0},
      {"live, 4 GiB - 1 bytes", fattest::DirEntry("HUGE    BIN", 0x20, 0x10005, 0xFFFFFFFF), 0},
  };
  // The huge deleted file claims 8388608 clusters of 512 bytes, of which 4464 are free and inside
  // the volume: about 0.05 percent, so 0.
  for (const auto& c : cases) EXPECT_EQ(v.GetRecoverablePercent(c.entry), c.pct) << c.what;
}

TEST(Fat32Volume, RawVolumeReadsTheBackupBootSector) {
  FatImage img(Fat32Geometry());
  // The backup must be copied before sector 0 is wiped.
  std::memcpy(img.bytes.data() + 6 * 512, img.bytes.data(), 512);  // backup at sector 6
  std::memset(img.bytes.data(), 0, 512);                           // sector 0 destroyed
  CFAT32Volume normal(fatfs::AdoptHandle{FakeFat32Device(img.bytes)});
  EXPECT_EQ(normal.m_bValid, 0);
  CRAWFAT32Volume raw(fatfs::AdoptHandle{FakeFat32Device(img.bytes)});
  ASSERT_EQ(raw.m_bValid, 1);
  // Offsets still count from the volume's start; counted from the backup sector, this would be
  // 3072 bytes higher.
  EXPECT_EQ(raw.m_uDataOffset, 1040384u);
  EXPECT_EQ(raw.GetPartitionOffset(), 0u);
}

TEST(Fat32Volume, LostVolumeAtAnOffset) {
  FatImage img(Fat32Geometry());
  img.SetChain({3, 9, 4});
  // 32256 is no multiple of 4096, so the volume's structures lie off 4096-byte boundaries on the
  // disk.
  const uint64_t offset = 63 * 512;
  std::vector<uint8_t> disk(offset, 0);
  disk.resize(offset + img.bytes.size());
  std::memcpy(disk.data() + offset, img.bytes.data(), img.bytes.size());
  CLostFAT32Volume v(fatfs::AdoptHandle{FakeFat32Device(disk)}, offset);
  ASSERT_EQ(v.m_bValid, 1);
  std::vector<uint32_t> list;
  // The size is exactly three clusters, and the step back from 9 to 4 shows that the list keeps
  // chain order.
  ASSERT_EQ(v.GetFileClusterList(3, list, 3 * 4096), 1);
  EXPECT_EQ(list, (std::vector<uint32_t>{3, 9, 4}));
}

}  // namespace
