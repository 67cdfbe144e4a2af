// File-system codes, names and boot-sector recognition, on boot sectors written by the
// usual formatters (tests/fixtures/bootsectors) and on crafted sectors.
#include "disk/fscodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../platform/fs_heads.h"
#include "common/ScanMode.h"
#include "disk/FileSystemType.h"
#include "disk/PartitionEntry.h"
#include "disk/VolumeEntry.h"
#include "platform/qx_fsprobe.h"
#include "test_support.h"

namespace {

static_assert(FS_TYPE_UNKNOWN == 0 && FS_TYPE_FAT16 == 6 && FS_TYPE_NTFS == 7 && FS_TYPE_FAT32 == 11);
static_assert(FS_TYPE_HFSPLUS == 0xAF && FS_TYPE_REFS == 0xE07 && FS_TYPE_UDF == 0xF07);
static_assert(FS_TYPE_APFS == 0xFAF && FS_TYPE_UNALLOCATED == 0xFFF && FS_TYPE_EXFAT == -7);
static_assert(static_cast<uint32_t>(FS_TYPE_EXFAT) == 0xFFFFFFF9u);

using Sector = std::vector<uint8_t>;

Sector Fixture(const std::string& name) {
  Sector s = qxtest::ReadFileBytes(qxtest::FixturePath("bootsectors/" + name));
  EXPECT_EQ(s.size(), 4096u) << name;
  return s;
}

void Put(Sector& s, size_t off, const char* text) { std::memcpy(s.data() + off, text, std::strlen(text)); }

Sector WithOem(Sector s, const char* oem) {
  Put(s, 3, oem);
  return s;
}

Sector Zeros() { return Sector(4096, 0); }

Sector Prefix(const std::string& name, size_t n) {
  Sector s = Fixture(name);
  s.resize(n);
  return s;
}

struct BootCase {
  const char* name;
  std::function<Sector()> make;
  FileSystemType expected;
};

std::vector<BootCase> BootCases() {
  return {
      // As the formatters wrote them.
      {"NtfsMkfs", [] { return Fixture("ntfs.bin"); }, FS_TYPE_NTFS},
      {"ExfatMkfs", [] { return Fixture("exfat.bin"); }, FS_TYPE_EXFAT},
      {"HfsPlusXorriso", [] { return Fixture("hfsplus.bin"); }, FS_TYPE_HFSPLUS},
      // mkfs.vfat writes the OEM name "mkfs.fat": FAT is known by its parameter block,
      // whatever the OEM name says. FAT12 has no code.
      {"Fat16MkfsOem", [] { return Fixture("fat16-mkfs.bin"); }, FS_TYPE_FAT16},
      {"Fat32MkfsOem", [] { return Fixture("fat32-mkfs.bin"); }, FS_TYPE_FAT32},
      {"Fat12MkfsOem", [] { return Fixture("fat12-mkfs.bin"); }, FS_TYPE_UNKNOWN},
      // The same sectors under the OEM names of the system's own formatters.
      {"Fat16Msdos50", [] { return WithOem(Fixture("fat16-mkfs.bin"), "MSDOS5.0"); }, FS_TYPE_FAT16},
      {"Fat16Mswin40", [] { return WithOem(Fixture("fat16-mkfs.bin"), "MSWIN4.0"); }, FS_TYPE_FAT16},
      {"Fat32Mswin41", [] { return WithOem(Fixture("fat32-mkfs.bin"), "MSWIN4.1"); }, FS_TYPE_FAT32},
      {"Fat32Msdos50", [] { return WithOem(Fixture("fat32-mkfs.bin"), "MSDOS5.0"); }, FS_TYPE_FAT32},
      {"Fat12Msdos50", [] { return WithOem(Fixture("fat12-mkfs.bin"), "MSDOS5.0"); }, FS_TYPE_UNKNOWN},
      {"Fat32LowerCaseOem", [] { return WithOem(Fixture("fat32-mkfs.bin"), "mswin4.1"); }, FS_TYPE_FAT32},
      // An NTFS parameter block under another OEM name is still NTFS by its shape.
      {"NtfsShapeOtherOem", [] { return WithOem(Fixture("ntfs.bin"), "XXXXXXXX"); }, FS_TYPE_NTFS},
      {"NtfsShapeLowerCaseOem", [] { return WithOem(Fixture("ntfs.bin"), "ntfs    "); }, FS_TYPE_NTFS},
      {"NtfsShapeWrongMark",
       [] {
         Sector s = WithOem(Fixture("ntfs.bin"), "XXXXXXXX");
         s[38] = 0x00;
         return s;
       },
       FS_TYPE_UNKNOWN},
      {"NtfsShapeWithFats",
       [] {
         Sector s = WithOem(Fixture("ntfs.bin"), "XXXXXXXX");
         s[16] = 2;
         return s;
       },
       FS_TYPE_UNKNOWN},
      {"NtfsShapeWithTotalSectors32",
       [] {
         Sector s = WithOem(Fixture("ntfs.bin"), "XXXXXXXX");
         s[34] = 1;
         return s;
       },
       FS_TYPE_UNKNOWN},
      {"ExfatLowerCaseOem", [] { return WithOem(Fixture("exfat.bin"), "exfat   "); }, FS_TYPE_UNKNOWN},
      // A FAT OEM name without either FAT string falls through to the later tests.
      {"Mswin41Alone", [] { return WithOem(Zeros(), "MSWIN4.1"); }, FS_TYPE_UNKNOWN},
      {"Mswin41ThenHfs",
       [] {
         Sector s = WithOem(Zeros(), "MSWIN4.1");
         Put(s, 1024, "H+");
         return s;
       },
       FS_TYPE_HFSPLUS},
      {"Mswin41ThenApfs",
       [] {
         Sector s = WithOem(Zeros(), "MSWIN4.1");
         Put(s, 32, "NXSB");
         return s;
       },
       FS_TYPE_APFS},
      {"Mswin41ThenNtfsShape",
       [] {
         Sector s = WithOem(Fixture("ntfs.bin"), "MSWIN4.1");
         return s;
       },
       FS_TYPE_NTFS},
      {"Msdos50FatStringsMisplaced",
       [] {
         Sector s = WithOem(Zeros(), "MSDOS5.0");
         Put(s, 54, "FAT32   ");
         Put(s, 82, "FAT16   ");
         return s;
       },
       FS_TYPE_UNKNOWN},
      {"Hfsx",
       [] {
         Sector s = Zeros();
         Put(s, 1024, "HX");
         return s;
       },
       FS_TYPE_HFSPLUS},
      {"HfsLowerCase",
       [] {
         Sector s = Zeros();
         Put(s, 1024, "h+");
         return s;
       },
       FS_TYPE_UNKNOWN},
      {"ApfsMagic",
       [] {
         Sector s = Zeros();
         Put(s, 32, "NXSB");
         return s;
       },
       FS_TYPE_APFS},
      {"ApfsMagicLowerCase",
       [] {
         Sector s = Zeros();
         Put(s, 32, "nxsb");
         return s;
       },
       FS_TYPE_UNKNOWN},
      // First match wins: the OEM name comes before the volume-header signature.
      {"NtfsOemBeforeHfs",
       [] {
         Sector s = Fixture("ntfs.bin");
         Put(s, 1024, "H+");
         return s;
       },
       FS_TYPE_NTFS},
      {"AllZero", [] { return Zeros(); }, FS_TYPE_UNKNOWN},
      // Too few bytes are never recognised; exactly enough are.
      {"NtfsExactlyEnough", [] { return Prefix("ntfs.bin", 1026); }, FS_TYPE_NTFS},
      {"NtfsOneByteShort", [] { return Prefix("ntfs.bin", 1025); }, FS_TYPE_UNKNOWN},
      {"NtfsOneSector", [] { return Prefix("ntfs.bin", 512); }, FS_TYPE_UNKNOWN},
      {"HfsExactlyEnough", [] { return Prefix("hfsplus.bin", 1026); }, FS_TYPE_HFSPLUS},
      {"Empty", [] { return Sector(); }, FS_TYPE_UNKNOWN},
  };
}

TEST(BootSectorFsType, RecognisesFileSystems) {
  for (const BootCase& c : BootCases()) {
    SCOPED_TRACE(c.name);
    const Sector s = c.make();
    EXPECT_EQ(GetBootSectorFsType(s.data(), s.size()), c.expected);
  }
  EXPECT_EQ(GetBootSectorFsType(nullptr, 4096), FS_TYPE_UNKNOWN);
}

// The partition codes and the volume names come from one recogniser: on the heads of
// volumes made by mkntfs, mkfs.vfat, mkfs.exfat, mkudffs and xorriso, and on crafted boot
// sectors on which the two used to disagree (the code first, then the name, before), both
// answer alike.
TEST(BootSectorFsType, CodesAndVolumeNamesAgree) {
  auto head = [](const char* name) {
    Sector s = qxtest::LoadFsHead(name);
    EXPECT_EQ(s.size(), qx::kFsProbeBytes) << name;
    return s;
  };
  auto put16 = [](Sector& s, size_t off, uint16_t v) {
    s[off] = static_cast<uint8_t>(v);
    s[off + 1] = static_cast<uint8_t>(v >> 8);
  };
  struct Case {
    const char* name;
    std::function<Sector()> make;
    FileSystemType code;
    const wchar_t* volumeName;
  };
  const Case cases[] = {
      {"ntfs.img", [&] { return head("ntfs.img"); }, FS_TYPE_NTFS, L"NTFS"},
      {"exfat.img", [&] { return head("exfat.img"); }, FS_TYPE_EXFAT, L"exFAT"},
      {"fat16.img", [&] { return head("fat16.img"); }, FS_TYPE_FAT16, L"FAT"},
      {"fat32.img", [&] { return head("fat32.img"); }, FS_TYPE_FAT32, L"FAT32"},
      {"fat12.img", [&] { return head("fat12.img"); }, FS_TYPE_UNKNOWN, L"FAT"},  // no FAT12 code
      {"ext4.img", [&] { return head("ext4.img"); }, FS_TYPE_UNKNOWN, L""},
      // HFS+ has no system volume name; the volume list asks the HFS+ reader.
      {"hfsplus.bin", [] { return Fixture("hfsplus.bin"); }, FS_TYPE_HFSPLUS, L""},
      // Before: 0 and "UDF".
      {"udf512.img", [&] { return head("udf512.img"); }, FS_TYPE_UDF, L"UDF"},
      {"udf2048.img", [&] { return head("udf2048.img"); }, FS_TYPE_UDF, L"UDF"},
      // Before: 0 and "FAT" / "FAT32" (an OEM name other than Windows' own).
      {"Fat16MkfsOem", [] { return Fixture("fat16-mkfs.bin"); }, FS_TYPE_FAT16, L"FAT"},
      {"Fat32LowerCaseOem", [] { return WithOem(Fixture("fat32-mkfs.bin"), "mswin4.1"); }, FS_TYPE_FAT32,
       L"FAT32"},
      // Before: NTFS and "" (an NTFS parameter block under another OEM name).
      {"NtfsShapeOtherOem", [] { return WithOem(Fixture("ntfs.bin"), "XXXXXXXX"); }, FS_TYPE_NTFS, L"NTFS"},
      // Before: NTFS and "" (no sector size an NTFS volume can have).
      {"NtfsSectorSize0",
       [&] {
         Sector s = Fixture("ntfs.bin");
         put16(s, 11, 0);
         return s;
       },
       FS_TYPE_UNKNOWN, L""},
      {"NtfsSectorSize768",
       [&] {
         Sector s = Fixture("ntfs.bin");
         put16(s, 11, 768);
         return s;
       },
       FS_TYPE_UNKNOWN, L""},
      // Before: FAT16 and "" (the type text under a Windows OEM name, no parameter block).
      {"Msdos50Fat16TextAlone",
       [] {
         Sector s = WithOem(Zeros(), "MSDOS5.0");
         Put(s, 54, "FAT16   ");
         s[510] = 0x55;
         s[511] = 0xAA;
         return s;
       },
       FS_TYPE_UNKNOWN, L""},
      // Before: FAT16 and "" (a FAT16 block without its fixed root directory).
      {"Fat16WithoutRootEntries",
       [&] {
         Sector s = WithOem(Fixture("fat16-mkfs.bin"), "MSWIN4.1");
         put16(s, 17, 0);
         return s;
       },
       FS_TYPE_UNKNOWN, L""},
      // Before: FAT32 and "" (a FAT32 volume of fewer than 65,525 clusters, as mkfs.vfat
      // makes on small media and Linux and our FAT32 reader read).
      {"SmallFat32",
       [&] {
         Sector s = WithOem(Fixture("fat32-mkfs.bin"), "MSWIN4.1");
         s[32] = 0x00;
         s[33] = 0xF0;  // 61,440 sectors: about 59,000 clusters
         s[34] = 0x00;
         s[35] = 0x00;
         return s;
       },
       FS_TYPE_FAT32, L"FAT32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Sector s = c.make();
    EXPECT_EQ(GetBootSectorFsType(s.data(), s.size()), c.code);
    EXPECT_EQ(qx::ProbeFileSystemName(s.data(), s.size()), c.volumeName);
  }
}

TEST(FileSystemNames, MapOntoCodes) {
  struct Case {
    const wchar_t* name;
    FileSystemType expected;
  };
  const Case cases[] = {
      {L"NTFS", FS_TYPE_NTFS},       {L"NTFS_RAW", FS_TYPE_NTFS},   {L"FAT32", FS_TYPE_FAT32},
      {L"FAT32_RAW", FS_TYPE_FAT32}, {L"FAT", FS_TYPE_FAT16},       {L"FAT_RAW", FS_TYPE_FAT16},
      {L"exFAT", FS_TYPE_EXFAT},     {L"exFAT_RAW", FS_TYPE_EXFAT}, {L"HFS Plus", FS_TYPE_HFSPLUS},
      {L"UDF", FS_TYPE_UDF},         {L"ReFS", FS_TYPE_REFS},       {L"ReFS_RAW", FS_TYPE_REFS},
      {L"RAW", FS_TYPE_UNKNOWN},     {L"ntfs", FS_TYPE_UNKNOWN},    {L"EXFAT", FS_TYPE_UNKNOWN},
      {L"FAT16", FS_TYPE_UNKNOWN},   {L"HFS+", FS_TYPE_UNKNOWN},    {L"HFS Plus ", FS_TYPE_UNKNOWN},
      {L"UDF_RAW", FS_TYPE_UNKNOWN}, {L"APFS", FS_TYPE_UNKNOWN},    {L"", FS_TYPE_UNKNOWN},
  };
  for (const Case& c : cases) EXPECT_EQ(GetFileSystemTypeFromName(c.name), c.expected) << "name " << c.name;
}

TEST(FileSystemType, FromScanModeVolumeOrPartition) {
  VolumeEntry ntfsVolume;
  ntfsVolume.FileSystem = L"NTFS";
  VolumeEntry rawVolume;
  rawVolume.FileSystem = L"exFAT_RAW";
  PartitionEntry fat32Part;
  fat32Part.Type = FS_TYPE_FAT32;
  PartitionEntry exfatPart;
  exfatPart.Type = FS_TYPE_EXFAT;
  PartitionEntry mbrTypeByte;
  mbrTypeByte.Type = 0x0C;  // an MBR type byte that is no code of its own is handed on

  struct Case {
    const char* name;
    int mode;
    const VolumeEntry* volume;
    const PartitionEntry* partition;
    int32_t expected;
  };
  const Case cases[] = {
      {"LostPartitionUsesPartition", SCAN_MODE_LOST_PARTITION, &ntfsVolume, &fat32Part, FS_TYPE_FAT32},
      {"LostPartitionExfat", SCAN_MODE_LOST_PARTITION, nullptr, &exfatPart, FS_TYPE_EXFAT},
      {"LostPartitionTypeByte", SCAN_MODE_LOST_PARTITION, nullptr, &mbrTypeByte, 0x0C},
      {"LostPartitionWithoutPartition", SCAN_MODE_LOST_PARTITION, &ntfsVolume, nullptr, FS_TYPE_UNKNOWN},
      {"DeletedUsesVolume", SCAN_MODE_DELETED, &ntfsVolume, &fat32Part, FS_TYPE_NTFS},
      {"FormattedRawName", SCAN_MODE_FORMATTED, &rawVolume, nullptr, FS_TYPE_EXFAT},
      {"RemovableWithoutVolume", SCAN_MODE_REMOVABLE, nullptr, &fat32Part, FS_TYPE_UNKNOWN},
      {"RecycleBin", SCAN_MODE_RECYCLE_BIN, &ntfsVolume, nullptr, FS_TYPE_NTFS},
      {"Deep", SCAN_MODE_DEEP, &ntfsVolume, nullptr, FS_TYPE_NTFS},
      {"UnknownMode", 0, &rawVolume, &fat32Part, FS_TYPE_EXFAT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetFileSystemType(c.mode, c.volume, c.partition), c.expected) << c.name;
  }
}

TEST(HiddenPartitionType, OnlyTheHiddenForms) {
  const std::set<int> hidden = {0x11, 0x14, 0x16, 0x17, 0x1B, 0x1C, 0x1E};
  for (int t = 0; t < 256; ++t) {
    EXPECT_EQ(IsHiddenPartitionType(static_cast<uint8_t>(t)), hidden.count(t) != 0) << "type " << t;
  }
  EXPECT_FALSE(IsHiddenPartitionType(0x07));
  EXPECT_TRUE(IsHiddenPartitionType(0x17));
}

TEST(Records, NewEntriesHoldTheirInitialValues) {
  const VolumeEntry v;
  EXPECT_TRUE(v.Root.empty() && v.Label.empty() && v.FileSystem.empty());
  EXPECT_EQ(v.Length, 0u);
  EXPECT_EQ(v.DeviceNumber.DeviceNumber, 0u);
  const PartitionEntry p;
  EXPECT_EQ(p.Scheme, 1);
  EXPECT_EQ(p.BytesPerSector, 512);
  EXPECT_EQ(p.Type, 0);
  EXPECT_TRUE(p.Name.empty() && p.TypeGuid.empty() && p.VolumeGuid.empty());
}

}  // namespace
