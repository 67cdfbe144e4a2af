/*
 * Checks that a file system is named from the first bytes of a volume and that unrecognised input
 * gives an empty name. Stored volume heads go through Probe whole or with single fields damaged,
 * and straight to ProbeFileSystemName when cut short. The last case reads a volume out of a larger
 * file by offset.
 */
#include <gtest/gtest.h>

#include <string>

#include "fs_heads.h"
#include "platform/qx_fsprobe.h"
#include "test_support.h"

namespace {

using namespace qx;

std::wstring Probe(const std::vector<uint8_t>& bytes) {
  return ProbeFileSystemName(bytes.data(), bytes.size());
}

TEST(FsProbe, NamesVolumesMadeByRealTools) {
  struct Case {
    const char* head;
    const wchar_t* name;
  };
  // FAT12 and FAT16 share the name FAT, and ext4 stands for a real volume that must stay unnamed.
  const Case cases[] = {
      {"fat12.img", L"FAT"},   {"fat16.img", L"FAT"},  {"fat32.img", L"FAT32"}, {"ntfs.img", L"NTFS"},
      {"exfat.img", L"exFAT"}, {"udf512.img", L"UDF"}, {"udf2048.img", L"UDF"}, {"ext4.img", L""},
  };
  for (const auto& c : cases) {
    auto bytes = qxtest::LoadFsHead(c.head);
    // LoadFsHead returns nothing when a fixture cannot be opened. Without this check the ext4 row
    // would pass on empty input.
    ASSERT_EQ(bytes.size(), 98'304u) << c.head;
    EXPECT_EQ(Probe(bytes), c.name) << c.head;
  }
}

TEST(FsProbe, FatIsKnownByItsParameterBlockNotItsOemName) {
  auto fat16 = qxtest::LoadFsHead("fat16.img");
  ASSERT_FALSE(fat16.empty());
  auto renamed = fat16;
  // The OEM name fills bytes 3 to 10 of the boot sector.
  std::copy_n("QX TEST!", 8, renamed.begin() + 3);
  EXPECT_EQ(Probe(renamed), L"FAT");

  struct Damage {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  // Values are stored low byte first: F4 01 is 0x01F4 = 500. Each row damages a fresh copy, so one
  // bad field alone must be enough to refuse the volume.
  const Damage damages[] = {
      {"no jump", 0, {0x00}},
      {"bytes per sector 0", 11, {0x00, 0x00}},
      {"bytes per sector 500", 11, {0xF4, 0x01}},
      {"sectors per cluster 3", 13, {0x03}},
      {"no reserved sectors", 14, {0x00, 0x00}},
      {"no FATs", 16, {0x00}},
      {"no root entries on FAT16", 17, {0x00, 0x00}},
      {"bad media byte", 21, {0x12}},
      {"FAT larger than the volume", 22, {0xFF, 0xFF}},
  };
  for (const auto& d : damages) {
    auto bytes = fat16;
    std::copy(d.bytes.begin(), d.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(d.offset));
    EXPECT_EQ(Probe(bytes), L"") << d.what;
  }

  // FAT32 needs an empty root entry count and the 32-bit FAT size.
  auto fat32 = qxtest::LoadFsHead("fat32.img");
  ASSERT_FALSE(fat32.empty());
  // Bytes 00 02 make the root entry count 0x0200 = 512 instead of 0.
  fat32[17] = 0x00;
  fat32[18] = 0x02;
  EXPECT_EQ(Probe(fat32), L"");
}

TEST(FsProbe, ShortAndEmptyInputs) {
  auto fat32 = qxtest::LoadFsHead("fat32.img");
  // One byte short of the 512-byte boot sector, which on its own is enough for FAT32.
  EXPECT_EQ(ProbeFileSystemName(fat32.data(), 511), L"");
  EXPECT_EQ(ProbeFileSystemName(fat32.data(), 512), L"FAT32");
  EXPECT_EQ(ProbeFileSystemName(nullptr, 0), L"");
  auto udf = qxtest::LoadFsHead("udf2048.img");
  EXPECT_EQ(ProbeFileSystemName(udf.data(), 32768 + 2048 + 6), L"");  // cut before the NSR descriptor
  std::vector<uint8_t> zeros(kFsProbeBytes, 0);
  EXPECT_EQ(Probe(zeros), L"");
}

TEST(FsProbe, ReadsAVolumeAtAnOffsetInAFile) {
  qxtest::ScratchDir dir;
  auto exfat = qxtest::LoadFsHead("exfat.img");
  // 1 MiB of zeros goes in front, so the volume is found at offset 1 << 20 and nothing at 0.
  std::vector<uint8_t> disk(1 << 20, 0);
  disk.insert(disk.end(), exfat.begin(), exfat.end());
  qxtest::WriteFileBytes(dir / "disk.img", disk);
  EXPECT_EQ(ProbeFileSystemNameAt((dir / "disk.img").string(), 1 << 20), L"exFAT");
  EXPECT_EQ(ProbeFileSystemNameAt((dir / "disk.img").string(), 0), L"");
  // A missing file and a negative offset give the same empty name as an unknown volume.
  EXPECT_EQ(ProbeFileSystemNameAt((dir / "missing.img").string()), L"");
  EXPECT_EQ(ProbeFileSystemNameAt((dir / "disk.img").string(), -1), L"");
}

}  // namespace
