// Partition tables of disk images made by sfdisk, sgdisk and fdisk, compared with what
// partx (or fdisk -l) lists for them; crafted tables for the bounds of the walk.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "disk/FileSystemType.h"
#include "disk/partitions/PartitionTable.h"
#include "disk/partitions/partition_limits.h"
#include "fixture_support.h"
#include "platform/qx_drivemap.h"
#include "test_support.h"

namespace {

struct Expected {
  uint64_t start;
  uint64_t sectors;
  std::string type;  // "0X7" for MBR, the type GUID for GPT
  std::string name;
};

std::vector<Expected> ReadExpected(const std::string& name) {
  std::ifstream in(qxtest::FixturePath("partitions/" + name + ".expected.tsv"));
  std::vector<Expected> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    Expected e;
    std::string start, sectors;
    std::getline(f, start, '\t');
    std::getline(f, sectors, '\t');
    std::getline(f, e.type, '\t');
    std::getline(f, e.name);
    e.start = std::stoull(start);
    e.sectors = std::stoull(sectors);
    if (e.type == "0X5" || e.type == "0XF") continue;  // the extended container is no partition
    out.push_back(e);
  }
  return out;
}

std::vector<uint8_t> Unpack(const qxtest::ScratchDir& dir, const std::string& name) {
  const auto img = dir / (name + ".img");
  EXPECT_TRUE(qxtest::UnpackXz(qxtest::FixturePath("partitions/" + name + ".img.xz"), img));
  return qxtest::ReadFileBytes(img);
}

std::string TypeText(const PartitionEntry& e) {
  if (e.Scheme == 2) {
    std::string s(e.TypeGuid.begin(), e.TypeGuid.end());
    return s.size() > 2 ? s.substr(1, s.size() - 2) : s;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "0X%X", static_cast<unsigned>(e.Type));
  return buf;
}

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

PartitionVolumeLookup NoVolumes() {
  return [](int, uint64_t, PartitionVolumeInfo*) { return false; };
}

// ---- fixtures made by real tools -------------------------------------------------------

struct FixtureCase {
  const char* name;
  int scheme;
  uint32_t sectorSize;
};

class PartitionFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(PartitionFixture, ListAgreesWithPartx) {
  const FixtureCase c = GetParam();
  qxtest::ScratchDir dir;
  const auto img = dir / (std::string(c.name) + ".img");
  ASSERT_TRUE(qxtest::UnpackXz(qxtest::FixturePath(std::string("partitions/") + c.name + ".img.xz"), img));
  qx::FileHandle h = qx::OpenReadOnly(img.string());
  ASSERT_NE(h, qx::kInvalidHandle);
  CHandleDiskSource src(h);
  PartitionTable t;
  t.SetVolumeLookup(NoVolumes());
  EXPECT_EQ(t.ReadFromSource(src, 3), 1);
  qx::CloseFileHandle(h);

  const auto want = ReadExpected(c.name);
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(t.GetCount(), want.size());
  EXPECT_EQ(t.Scheme, c.scheme);
  EXPECT_EQ(t.BytesPerSector, static_cast<int32_t>(c.sectorSize));
  EXPECT_TRUE(t.LastProblem.empty()) << Narrow(t.LastProblem);
  for (size_t i = 0; i < want.size(); ++i) {
    const PartitionEntry& e = *t.GetAt(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(e.StartSector, want[i].start);
    EXPECT_EQ(e.SectorCount, want[i].sectors);
    EXPECT_EQ(TypeText(e), want[i].type);
    if (c.scheme == 2) {
      EXPECT_EQ(Narrow(e.Name), want[i].name);
    }
    EXPECT_EQ(e.Disk, 3);
    EXPECT_EQ(e.Scheme, c.scheme);
    EXPECT_EQ(e.BytesPerSector, static_cast<int32_t>(c.sectorSize));
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, PartitionFixture,
                         ::testing::Values(FixtureCase{"mbr", 1, 512}, FixtureCase{"gpt", 2, 512},
                                           FixtureCase{"gptgap", 2, 512}, FixtureCase{"gpt4k", 2, 4096}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PartitionTable, MbrChainFlagsAndHiddenSectors) {
  qxtest::ScratchDir dir;
  const auto bytes = Unpack(dir, "mbr");
  CMemoryDiskSource src(bytes.data(), bytes.size());
  PartitionTable t;
  t.SetVolumeLookup(NoVolumes());
  ASSERT_EQ(t.ReadFromSource(src, 0), 1);
  ASSERT_EQ(t.GetCount(), 5u);
  // Primaries, then the three logical partitions with absolute starts.
  const int inExtended[] = {0, 0, 1, 1, 1};
  // mkntfs and mkfs.vfat were given each partition's start as the hidden-sectors value;
  // the Linux partition holds no boot sector.
  const uint64_t hidden[] = {2048, 18432, 36864, 0, 0};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(t.GetAt(i)->InExtended, inExtended[i]) << i;
    EXPECT_EQ(t.GetAt(i)->HiddenSectors, hidden[i]) << i;
    EXPECT_TRUE(t.GetAt(i)->TypeGuid.empty());
  }
  EXPECT_EQ(t.GetAt(0)->Active, 1);
  EXPECT_EQ(t.GetAt(1)->Active, 0);
  EXPECT_EQ(t.GetAt(0)->GetSizeText(), L"8 MB");
  EXPECT_EQ(t.GetLastPartitionEnd(), 118784u + 4096u);
  EXPECT_TRUE(t.HasActivePartition());
}

TEST(PartitionTable, GptFileSystemsAttributesAndGuids) {
  qxtest::ScratchDir dir;
  {
    const auto bytes = Unpack(dir, "gptgap");
    CMemoryDiskSource src(bytes.data(), bytes.size());
    PartitionTable t;
    t.SetVolumeLookup(NoVolumes());
    ASSERT_EQ(t.ReadFromSource(src, 1), 1);
    ASSERT_EQ(t.GetCount(), 3u);       // the unused entry 2 (and 4) lie between used ones
    EXPECT_EQ(t.GetAt(0)->Active, 1);  // attribute bit 0
    EXPECT_EQ(t.GetAt(1)->Active, 0);
    EXPECT_EQ(t.GetAt(1)->Hidden, 1);  // attribute bit 63 (and no volume)
    EXPECT_EQ(t.GetAt(1)->Type, FS_TYPE_UNKNOWN);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(t.GetAt(i)->VolumeGuid.size(), 38u);  // the unique partition GUID
      EXPECT_EQ(t.GetAt(i)->HiddenSectors, 0u);
    }
  }
  {
    const auto bytes = Unpack(dir, "gpt");
    CMemoryDiskSource src(bytes.data(), bytes.size());
    PartitionTable t;
    t.SetVolumeLookup(NoVolumes());
    ASSERT_EQ(t.ReadFromSource(src, 1), 1);
    ASSERT_EQ(t.GetCount(), 3u);
    EXPECT_EQ(t.GetAt(0)->Type, FS_TYPE_NTFS);  // the file system from its boot sector
    EXPECT_EQ(t.GetAt(0)->UnmountedHfs, 0);
  }
  {
    const auto bytes = Unpack(dir, "gpt4k");
    CMemoryDiskSource src(bytes.data(), bytes.size(), 4096);
    PartitionTable t;
    t.SetVolumeLookup(NoVolumes());
    ASSERT_EQ(t.ReadFromSource(src, 1), 1);
    ASSERT_EQ(t.GetCount(), 2u);
    EXPECT_EQ(t.GetAt(0)->Type, FS_TYPE_EXFAT);  // found at 256 x 4096, not 256 x 512
    EXPECT_EQ(t.GetAt(0)->GetSizeText(), L"4 MB");
  }
}

// Volumes found on a partition through the lookup: the volume GUID replaces the
// partition's, a mount path clears the flags that stand for "no mount".
TEST(PartitionTable, VolumeDataFromLookup) {
  qxtest::ScratchDir dir;
  const auto bytes = Unpack(dir, "gptgap");
  CMemoryDiskSource src(bytes.data(), bytes.size());
  PartitionTable t;
  t.SetVolumeLookup([](int disk, uint64_t off, PartitionVolumeInfo* out) {
    if (disk != 4 || off != 2048u * 512u) return false;
    out->VolumeGuid = L"{11111111-2222-3333-4444-555555555555}";
    out->HasMountPath = true;
    return true;
  });
  ASSERT_EQ(t.ReadFromSource(src, 4), 1);
  ASSERT_EQ(t.GetCount(), 3u);
  EXPECT_EQ(t.GetAt(0)->VolumeGuid, L"{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(t.GetAt(0)->Hidden, 0);
  EXPECT_EQ(t.GetAt(2)->Hidden, 1);  // no volume: no mount path
}

// The disk image mapped as a physical drive, opened by its Windows name.
TEST(PartitionTable, ReadHardDiskMbrThroughDriveMap) {
  qxtest::ScratchDir dir;
  const auto img = dir / "gpt.img";
  ASSERT_TRUE(qxtest::UnpackXz(qxtest::FixturePath("partitions/gpt.img.xz"), img));
  ASSERT_EQ(qx::CDriveMap::Instance().MapDisk(img.string(), 200), 200);
  PartitionTable t;
  EXPECT_EQ(t.ReadHardDiskMBR(200), 1);
  EXPECT_EQ(t.GetCount(), 3u);
  EXPECT_EQ(t.ReadHardDiskMBR(201), 0);  // no such drive
  qx::CDriveMap::Instance().Clear();
}

// A volume image mapped both as a disk and as a lettered volume starts at sector 0 of
// that disk: the drive-map lookup finds it, with its letter as a mount path.
TEST(PartitionTable, DriveMapVolumeLookup) {
  qxtest::ScratchDir dir;
  const auto img = dir / "vol.img";
  qxtest::WriteFileBytes(img, std::vector<uint8_t>(64 * 1024));
  auto& map = qx::CDriveMap::Instance();
  ASSERT_EQ(map.MapDisk(img.string(), 240), 240);
  ASSERT_TRUE(map.MapVolume(L'P', img.string()));
  const std::wstring guid = GetVolumeGuidOfPartition(240, 0);
  EXPECT_EQ(guid.size(), 38u);
  EXPECT_TRUE(HasMountPath(L"\\\\?\\Volume" + guid + L"\\"));
  EXPECT_TRUE(GetVolumeGuidOfPartition(240, 1).empty());
  EXPECT_TRUE(GetVolumeGuidOfPartition(241, 0).empty());
  EXPECT_FALSE(HasMountPath(L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\"));
  PartitionVolumeInfo info;
  EXPECT_TRUE(LookupVolumeInDriveMap(240, 0, &info));
  EXPECT_EQ(info.VolumeGuid, guid);
  EXPECT_TRUE(info.HasMountPath);
  EXPECT_TRUE(info.Label.empty());  // an image file has no label link
  map.Clear();
}

// ---- crafted tables ------------------------------------------------------------------

void PutU32(std::vector<uint8_t>& d, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU64(std::vector<uint8_t>& d, size_t off, uint64_t v) {
  PutU32(d, off, static_cast<uint32_t>(v));
  PutU32(d, off + 4, static_cast<uint32_t>(v >> 32));
}
void Slot(std::vector<uint8_t>& d, uint64_t sector, int i, uint8_t type, uint32_t start, uint32_t count) {
  const size_t o = sector * 512 + 446 + 16 * i;
  d[o + 4] = type;
  PutU32(d, o + 8, start);
  PutU32(d, o + 12, count);
  d[sector * 512 + 510] = 0x55;
  d[sector * 512 + 511] = 0xAA;
}

std::vector<uint8_t> GptDisk(uint32_t entryCount, uint32_t entrySize, int usedEntries) {
  std::vector<uint8_t> d(2 * 1024 * 1024);
  Slot(d, 0, 0, 0xEE, 1, 4095);
  std::memcpy(d.data() + 512, "EFI PART", 8);
  PutU64(d, 512 + 24, 1);
  PutU64(d, 512 + 40, 34);
  PutU64(d, 512 + 72, 2);
  PutU32(d, 512 + 80, entryCount);
  PutU32(d, 512 + 84, entrySize);
  for (int i = 0; i < usedEntries; ++i) {
    const size_t o = 1024 + 128 * static_cast<size_t>(i);
    d[o] = 0xA2;  // any nonzero type GUID
    PutU64(d, o + 32, 100 + 10 * static_cast<uint64_t>(i));
    PutU64(d, o + 40, 100 + 10 * static_cast<uint64_t>(i) + 9);
  }
  return d;
}

struct CraftedCase {
  const char* name;
  std::vector<uint8_t> disk;
  int result;
  size_t entries;
  bool problem;  // the reader says why it stopped short
};

std::vector<CraftedCase> CraftedCases() {
  std::vector<CraftedCase> cases;
  {  // no signature in sector 0
    std::vector<uint8_t> d(64 * 1024);
    d[446 + 4] = 7;
    PutU32(d, 446 + 12, 10);
    cases.push_back({"NoSignature", d, 0, 0, false});
  }
  {  // slot 2 typed with zero sectors ends the walk
    std::vector<uint8_t> d(64 * 1024);
    Slot(d, 0, 0, 0x07, 63, 10);
    Slot(d, 0, 1, 0x0B, 100, 0);
    Slot(d, 0, 2, 0x0C, 200, 10);
    cases.push_back({"ZeroCountEndsWalk", d, 1, 1, false});
  }
  {  // an EBR whose link points back to itself
    std::vector<uint8_t> d(64 * 1024);
    Slot(d, 0, 0, 0x05, 10, 100);
    Slot(d, 10, 0, 0x83, 1, 5);
    Slot(d, 10, 1, 0x05, 0, 100);
    cases.push_back({"LoopingChain", d, 1, 1, true});
  }
  {  // two EBRs linking to each other
    std::vector<uint8_t> d(64 * 1024);
    Slot(d, 0, 0, 0x05, 10, 100);
    Slot(d, 10, 0, 0x83, 1, 5);
    Slot(d, 10, 1, 0x05, 10, 10);
    Slot(d, 20, 0, 0x83, 1, 5);
    Slot(d, 20, 1, 0x05, 0, 10);
    cases.push_back({"TwoEbrLoop", d, 1, 2, true});
  }
  {  // a chain of 200 EBRs is followed for the first kMaxExtendedLinks links
    std::vector<uint8_t> d(512 * 512);
    Slot(d, 0, 0, 0x05, 1, 400);
    for (uint32_t k = 0; k < 200; ++k) {
      Slot(d, 1 + k, 0, 0x83, 0, 1);  // zero start: the EBR's own sector, never read twice
      Slot(d, 1 + k, 1, 0x05, k + 1, 1);
    }
    cases.push_back({"OverlongChain", d, 1, partlimits::kMaxExtendedLinks, true});
  }
  {  // an EBR link beyond the end of the disk
    std::vector<uint8_t> d(64 * 1024);
    Slot(d, 0, 0, 0x07, 1, 5);
    Slot(d, 0, 1, 0x05, 10, 100);
    Slot(d, 10, 0, 0x83, 1, 5);
    Slot(d, 10, 1, 0x05, 0x7FFFFFF0u, 10);
    cases.push_back({"EbrOutsideDisk", d, 1, 2, true});
  }
  cases.push_back({"GptHugeEntryCount", GptDisk(0xFFFFFFFFu, 128, 3), 1, 3, false});
  cases.push_back({"GptAllEntriesUsed", GptDisk(0xFFFFFFFFu, 128, 128), 1, 128, false});
  cases.push_back({"GptEntrySize256", GptDisk(128, 256, 3), 1, 0, true});
  cases.push_back({"GptHugeEntrySize", GptDisk(128, 0xFFFFFF80u, 3), 1, 0, true});
  {  // a GPT whose entry array is cut short after its second entry
    auto d = GptDisk(128, 128, 3);
    d.resize(1024 + 2 * 128);
    cases.push_back({"TruncatedGpt", d, 1, 2, true});
  }
  {  // a disk of its MBR sector alone
    std::vector<uint8_t> d(512);
    Slot(d, 0, 0, 0x07, 63, 1000);
    cases.push_back({"TruncatedDisk", d, 1, 1, false});
  }
  return cases;
}

// An APFS container behind a GPT entry: its code, and the flag of an HFS-family partition
// the system does not mount.
TEST(PartitionTable, ApfsPartitionIsUnmountedHfs) {
  auto d = GptDisk(128, 128, 1);
  std::memcpy(d.data() + 100 * 512 + 32, "NXSB", 4);
  CMemoryDiskSource src(d.data(), d.size());
  PartitionTable t;
  t.SetVolumeLookup(NoVolumes());
  ASSERT_EQ(t.ReadFromSource(src, 0), 1);
  ASSERT_EQ(t.GetCount(), 1u);
  EXPECT_EQ(t.GetAt(0)->Type, FS_TYPE_APFS);
  EXPECT_EQ(t.GetAt(0)->UnmountedHfs, 1);
  EXPECT_EQ(t.GetAt(0)->Hidden, 1);  // no volume with a mount path
}

TEST(PartitionTable, CraftedTablesGivePartialResults) {
  for (const CraftedCase& c : CraftedCases()) {
    SCOPED_TRACE(c.name);
    CMemoryDiskSource src(c.disk.data(), c.disk.size());
    PartitionTable t;
    t.SetVolumeLookup(NoVolumes());
    EXPECT_EQ(t.ReadFromSource(src, 0), c.result);
    EXPECT_EQ(t.GetCount(), c.entries);
    EXPECT_EQ(!t.LastProblem.empty(), c.problem) << Narrow(t.LastProblem);
  }
}

// A 4096-byte-sector loop device: the sector size comes from the device itself.
TEST(PartitionTable, LoopDeviceWith4096ByteSectors) {
  if (!qxtest::IsRoot()) GTEST_SKIP() << "needs root for losetup";
  qxtest::ScratchDir dir;
  const auto img = dir / "gpt4k.img";
  ASSERT_TRUE(qxtest::UnpackXz(qxtest::FixturePath("partitions/gpt4k.img.xz"), img));
  const std::string cmd = "losetup --sector-size 4096 -r -f --show " + img.string() + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[128] = {};
  const bool got = p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr;
  if (p != nullptr) pclose(p);
  std::string dev = got ? buf : "";
  while (!dev.empty() && (dev.back() == '\n' || dev.back() == ' ')) dev.pop_back();
  if (dev.empty()) GTEST_SKIP() << "no loop device could be set up here";
  const int n = qx::CDriveMap::Instance().MapDisk(dev, 210);
  PartitionTable t;
  t.SetVolumeLookup(NoVolumes());
  const int r = n == 210 ? t.ReadHardDiskMBR(210) : -1;
  std::system(("losetup -d " + dev).c_str());
  qx::CDriveMap::Instance().Clear();
  ASSERT_EQ(r, 1);
  EXPECT_EQ(t.BytesPerSector, 4096);
  ASSERT_EQ(t.GetCount(), 2u);
  EXPECT_EQ(t.GetAt(0)->StartSector, 256u);
  EXPECT_EQ(t.GetAt(0)->Type, FS_TYPE_EXFAT);
}

TEST(PartitionTable, SizeTexts) {
  PartitionEntry e;
  EXPECT_EQ(e.GetSizeText(), L"");
  e.SectorCount = 1023ull * 2048;
  EXPECT_EQ(e.GetSizeText(), L"1023 MB");
  e.SectorCount = 1024ull * 2048;
  EXPECT_EQ(e.GetSizeText(), L"1.00 GB");
  e.SectorCount = UINT64_MAX;  // negative as a signed number
  EXPECT_EQ(e.GetSizeText(), L"");
  EXPECT_EQ(GuidToString(std::vector<uint8_t>{0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44, 0x87, 0xC0,
                                              0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}
                             .data()),
            L"{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}");
}

}  // namespace
