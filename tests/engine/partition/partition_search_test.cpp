// The lost-partition controller: the quick search's layout and probes, on byte tables and
// on disks laid out by sfdisk/fdisk with file systems made by their mkfs tools.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/partition/PartitionCandidates.h"
#include "engine/partition/PartitionScanControl.h"
#include "search_fixtures.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> BootSectorFixture(const char* name) {
  std::vector<uint8_t> b = qxtest::ReadFileBytes(qxtest::FixturePath(std::string("bootsectors/") + name));
  return b;
}

TEST(PartitionScanControlTest, StartsIdleAndUnaimed) {
  CPartitionScanControl control(nullptr);
  EXPECT_EQ(control.m_nDisk, -1);
  EXPECT_EQ(control.m_pCurPartition, nullptr);
  EXPECT_EQ(control.m_nSectorSize, 512u);
  EXPECT_TRUE(control.m_bStop.load());
  EXPECT_EQ(control.m_nReportMode.load(), 1);
  EXPECT_EQ(control.m_nNameCounter, 1);
  EXPECT_FALSE(control.IsRunning());
  EXPECT_EQ(control.GetFoundPartitionCount(), 0u);
  // Nothing to search without an owner or a disk.
  EXPECT_FALSE(control.StartDeepSearch());
  EXPECT_FALSE(control.QuickParsePartition({}));
}

// ---- Layout of the quick search ----

TEST(QuickSearchLayoutTest, GapsAroundKnownPartitions) {
  struct Case {
    const char* what;
    std::vector<KnownPartitionRange> known;
    uint64_t diskSectors;
    std::vector<std::pair<uint64_t, uint64_t>> gaps;
  };
  const Case cases[] = {
      {"no partition, no gap", {}, 4000000, {}},
      {"leading gap of exactly the threshold", {{204800, 1000, 0}}, 0, {{0, 204800}}},
      {"leading stretch one short", {{204799, 1000, 0}}, 0, {}},
      {"between neighbours: exactly the threshold",
       {{2048, 1000, 0}, {3048 + 204800, 10, 0}},
       0,
       {{3048, 204800}}},
      {"between neighbours: one short", {{2048, 1000, 0}, {3048 + 204799, 10, 0}}, 0, {}},
      {"overlapping partitions form no gap", {{2048, 500000, 0}, {4096, 10, 0}}, 0, {}},
      {"trailing gap only with a known disk length", {{2048, 1000, 0}}, 3048 + 204800, {{3048, 204800}}},
      {"trailing stretch one short", {{2048, 1000, 0}}, 3048 + 204799, {}},
  };
  for (const Case& c : cases) {
    std::vector<KnownPartitionRange> known = c.known;
    lostpart::SortKnownPartitions(known);
    const std::vector<PartitionGap> gaps = lostpart::BuildPartitionGaps(known, c.diskSectors);
    ASSERT_EQ(gaps.size(), c.gaps.size()) << c.what;
    for (size_t i = 0; i < gaps.size(); ++i) {
      EXPECT_EQ(gaps[i].FirstSector, c.gaps[i].first) << c.what;
      EXPECT_EQ(gaps[i].SectorCount, c.gaps[i].second) << c.what;
    }
  }
}

TEST(QuickSearchLayoutTest, CandidateOffsets) {
  // The last partition's hidden sectors are not collected; 8191 is, 8192 is not.
  std::vector<KnownPartitionRange> known = {
      {2048, 10, 8191}, {100000, 10, 8192}, {200000, 10, 63}, {300000, 10, 77}};
  EXPECT_EQ(lostpart::BuildCandidateOffsets(known, 1), (std::vector<uint32_t>{8191, 63, 1024, 2048, 4096}));
  EXPECT_EQ(lostpart::BuildCandidateOffsets(known, 2), (std::vector<uint32_t>{8191, 63, 0}));
  std::vector<KnownPartitionRange> one = {{2048, 10, 2048}};
  EXPECT_EQ(lostpart::BuildCandidateOffsets(one, 1), (std::vector<uint32_t>{63, 1024, 2048, 4096}));
}

TEST(QuickSearchLayoutTest, SortKeepsEqualStartsReversed) {
  std::vector<KnownPartitionRange> known = {{500, 1, 1}, {100, 1, 2}, {500, 1, 3}, {0, 1, 4}};
  lostpart::SortKnownPartitions(known);
  std::vector<uint32_t> order;
  for (const auto& k : known) order.push_back(k.HiddenSectors);
  EXPECT_EQ(order, (std::vector<uint32_t>{4, 2, 3, 1}));
}

TEST(QuickSearchLayoutTest, TableLikeSector) {
  struct Case {
    uint8_t type;
    uint32_t relative;
    bool signature;
    bool expected;
  };
  const Case cases[] = {
      {0x06, 2048, true, true},   {0x0B, 63, true, true},    {0x07, 4096, true, true},
      {0x1C, 2048, true, true},   {0x07, 4097, true, false}, {0x83, 2048, true, false},
      {0x07, 2048, false, false},
  };
  for (const Case& c : cases) {
    uint8_t sector[512] = {};
    sector[0x1C2] = c.type;
    std::memcpy(sector + 0x1C6, &c.relative, 4);
    if (c.signature) {
      sector[510] = 0x55;
      sector[511] = 0xAA;
    }
    uint32_t rel = 0;
    EXPECT_EQ(lostpart::IsTableLikeSector(sector, sizeof sector, &rel), c.expected)
        << int(c.type) << " " << c.relative;
    if (c.expected) {
      EXPECT_EQ(rel, c.relative);
    }
  }
}

// ---- Boot sectors made by the mkfs tools ----

TEST(BootSectorCandidateTest, KindsAndRecords) {
  struct Case {
    const char* file;
    int32_t type;
    bool quick;  // the quick search takes it too
  };
  const Case cases[] = {{"ntfs.bin", FS_TYPE_NTFS, true},           {"fat32-mkfs.bin", FS_TYPE_FAT32, true},
                        {"fat16-mkfs.bin", FS_TYPE_FAT16, true},    {"exfat.bin", FS_TYPE_EXFAT, false},
                        {"fat12-mkfs.bin", FS_TYPE_UNKNOWN, false}, {"hfsplus.bin", FS_TYPE_UNKNOWN, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> b = BootSectorFixture(c.file);
    ASSERT_GE(b.size(), 512u) << c.file;
    EXPECT_EQ(lostpart::ClassifyBootSector(b.data(), b.size(), true), c.type) << c.file;
    EXPECT_EQ(lostpart::ClassifyBootSector(b.data(), b.size(), false), c.quick ? c.type : FS_TYPE_UNKNOWN)
        << c.file;
    // One sector is enough: the searches hand over only what they read.
    EXPECT_EQ(lostpart::ClassifyBootSector(b.data(), 512, true), c.type) << c.file;
    if (c.type == FS_TYPE_UNKNOWN) continue;
    // The hidden-sectors field counts back to the start; a field beyond the disk's start
    // does not wrap around.
    const uint64_t hiddenOffset = c.type == FS_TYPE_EXFAT ? 0x40 : 0x1C;
    const uint32_t hidden = 2048;
    std::memset(b.data() + hiddenOffset, 0, c.type == FS_TYPE_EXFAT ? 8 : 4);
    std::memcpy(b.data() + hiddenOffset, &hidden, 4);
    PartitionEntry e;
    ASSERT_TRUE(lostpart::BuildDeepCandidate(b.data(), b.size(), 10000, &e)) << c.file;
    EXPECT_EQ(e.Type, c.type);
    EXPECT_EQ(e.HiddenSectors, 2048u);
    EXPECT_EQ(e.StartSector, 10000u - 2048u);
    EXPECT_GT(e.SectorCount, 0u);
    ASSERT_TRUE(lostpart::BuildDeepCandidate(b.data(), b.size(), 2047, &e)) << c.file;
    EXPECT_EQ(e.StartSector, 2047u);
    EXPECT_EQ(e.HiddenSectors, 0u);
  }
}

TEST(BootSectorCandidateTest, Fat16TotalSectors) {
  std::vector<uint8_t> b = BootSectorFixture("fat16-mkfs.bin");
  ASSERT_GE(b.size(), 512u);
  const uint16_t small = 0x4000;
  std::memcpy(b.data() + 0x13, &small, 2);
  std::memset(b.data() + 0x20, 0, 4);
  EXPECT_EQ(lostpart::BootSectorVolumeSectors(b.data(), 512, FS_TYPE_FAT16), 0x4000u);
  std::memset(b.data() + 0x13, 0, 2);
  EXPECT_EQ(lostpart::BootSectorVolumeSectors(b.data(), 512, FS_TYPE_FAT16), 0u);
}

// ---- The $Volume label ----

// A $Volume record of 1024 bytes whose label attribute lies across byte 510, the end of the
// first fix-up stride.
std::vector<uint8_t> MakeVolumeRecord(const std::u16string& label, uint16_t nameOffsetField) {
  std::vector<uint8_t> r(1024, 0);
  std::memcpy(r.data(), "FILE", 4);
  const uint16_t usaOffset = 0x30, usaCount = 3, firstAttr = 0x38;
  std::memcpy(&r[4], &usaOffset, 2);
  std::memcpy(&r[6], &usaCount, 2);
  std::memcpy(&r[0x14], &firstAttr, 2);
  // A filler attribute up to the label attribute.
  const size_t labelAttr = 0x1D0;
  const uint32_t fillType = 0x40, fillLen = static_cast<uint32_t>(labelAttr - firstAttr);
  std::memcpy(&r[firstAttr], &fillType, 4);
  std::memcpy(&r[firstAttr + 4], &fillLen, 4);
  const uint32_t type = 0x60, valueLength = static_cast<uint32_t>(label.size() * 2);
  const uint16_t valueOffset = 0x18;
  const uint32_t attrLen = (valueOffset + valueLength + 7) & ~7u;
  std::memcpy(&r[labelAttr], &type, 4);
  std::memcpy(&r[labelAttr + 4], &attrLen, 4);
  std::memcpy(&r[labelAttr + 0x0A], &nameOffsetField, 2);
  std::memcpy(&r[labelAttr + 0x10], &valueLength, 4);
  std::memcpy(&r[labelAttr + 0x14], &valueOffset, 2);
  std::memcpy(&r[labelAttr + valueOffset], label.data(), valueLength);
  const uint32_t end = 0xFFFFFFFF;
  std::memcpy(&r[labelAttr + attrLen], &end, 4);
  // Fix-ups: the last word of each 512-byte stride saved in the array, replaced by 0x0007.
  const uint16_t usn = 7;
  std::memcpy(&r[usaOffset], &usn, 2);
  for (int i = 0; i < 2; ++i) {
    std::memcpy(&r[usaOffset + 2 + 2 * i], &r[510 + 512 * i], 2);
    std::memcpy(&r[510 + 512 * i], &usn, 2);
  }
  return r;
}

TEST(NtfsVolumeLabelTest, ReadAfterTheFixups) {
  const std::u16string label = u"A label across the stride end";
  std::vector<uint8_t> r = MakeVolumeRecord(label, 0x18);
  EXPECT_EQ(lostpart::ParseNtfsVolumeLabel(r.data(), r.size()), L"A label across the stride end");
}

TEST(NtfsVolumeLabelTest, ValueFromTheResidentHeader) {
  // The name-offset field says nothing about where the value lies.
  std::vector<uint8_t> r = MakeVolumeRecord(u"DATA", 0x40);
  EXPECT_EQ(lostpart::ParseNtfsVolumeLabel(r.data(), r.size()), L"DATA");
}

TEST(NtfsVolumeLabelTest, DamagedRecords) {
  std::vector<uint8_t> r = MakeVolumeRecord(u"DATA", 0x18);
  std::vector<uint8_t> torn = r;
  torn[1022] ^= 1;  // a stride that does not end in the sequence number
  EXPECT_EQ(lostpart::ParseNtfsVolumeLabel(torn.data(), torn.size()), L"");
  std::vector<uint8_t> noMagic = r;
  noMagic[0] = 'B';
  EXPECT_EQ(lostpart::ParseNtfsVolumeLabel(noMagic.data(), noMagic.size()), L"");
  std::vector<uint8_t> loop = r;
  std::memset(&loop[0x3C], 0, 4);  // an attribute of length 0 ends the walk
  EXPECT_EQ(lostpart::ParseNtfsVolumeLabel(loop.data(), loop.size()), L"");
  std::vector<uint8_t> huge = r;
  const uint32_t big = 0x7FFFFFF0;
  std::memcpy(&huge[0x1D0 + 0x10], &big, 4);  // a value length past the attribute
  EXPECT_EQ(lostpart::ParseNtfsVolumeLabel(huge.data(), huge.size()), L"DATA");
}

// ---- The quick search on real disks ----

struct SearchOwner {
  searchtest::MappedFixtureDisk disk;
  PartitionScanOwner owner;
  CPartitionScanControl control{&owner};

  bool Open(const std::string& name, uint32_t sectorSize) {
    if (!disk.Open(name, sectorSize)) return false;
    owner.FindDiskIdentity = [this](int n) -> const DiskIdentity* {
      return n == disk.number ? &disk.identity : nullptr;
    };
    control.Reset(false);
    control.SetTargetDisk(disk.number, &disk.identity);
    return true;
  }
};

void ExpectFound(CPartitionScanControl& control, int disk,
                 const std::vector<searchtest::ExpectedPartition>& expected, uint32_t sectorSize) {
  std::vector<PartitionEntry*> mine;
  for (size_t i = 0; i < control.GetFoundPartitionCount(); ++i)
    if (control.GetFoundPartition(i)->Disk == disk) mine.push_back(control.GetFoundPartition(i));
  ASSERT_EQ(mine.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const PartitionEntry& p = *mine[i];
    EXPECT_EQ(p.Type, expected[i].Type) << i;
    EXPECT_EQ(p.StartSector + p.HiddenSectors, expected[i].Boot) << i;
    EXPECT_EQ(p.SectorCount, expected[i].Sectors) << i;
    EXPECT_EQ(p.Name, expected[i].Label) << i;
    EXPECT_EQ(p.Scheme, 0);
    EXPECT_EQ(p.Active, 0);
    EXPECT_EQ(p.BytesPerSector, static_cast<int32_t>(sectorSize));
  }
}

TEST(QuickSearchDiskTest, FindsTheDeletedEntriesOfAnMbrDisk) {
  SearchOwner s;
  ASSERT_TRUE(s.Open("mbr-lost", 512));
  EXPECT_TRUE(s.control.QuickParsePartition({}));
  // The extended chain's first table begins the first gap: its FAT16 volume counts its
  // hidden sectors from that table. The NTFS volume lies at the start of the trailing gap.
  ExpectFound(s.control, s.disk.number,
              searchtest::ReadExpected(qxtest::FixturePath("lostpart/mbr-lost.expected.tsv")), 512);
  const PartitionEntry* fat16 = s.control.GetFoundPartition(0);
  EXPECT_EQ(fat16->StartSector, 206848u);
  EXPECT_EQ(fat16->HiddenSectors, 2048u);
  // A second search of the same disk adds nothing.
  EXPECT_FALSE(s.control.QuickParsePartition({}));
  EXPECT_EQ(s.control.GetFoundPartitionCount(), 2u);
}

TEST(QuickSearchDiskTest, ATableInOneGapDoesNotEndTheOthers) {
  SearchOwner s;
  ASSERT_TRUE(s.Open("mbr-lost", 512));
  // The first gap begins with a table that leads to a partition; the second gap is still probed.
  const std::vector<PartitionGap> gaps = {{206848, 532480}, {944128, 1153024}};
  EXPECT_TRUE(s.control.FindLostPartition(gaps, {0}, 1));
  ASSERT_EQ(s.control.GetFoundPartitionCount(), 2u);
  EXPECT_EQ(s.control.GetFoundPartition(0)->Type, FS_TYPE_FAT16);
  EXPECT_EQ(s.control.GetFoundPartition(1)->Type, FS_TYPE_NTFS);
}

TEST(QuickSearchDiskTest, MatchesFoundPartitionsByDiskAndStart) {
  SearchOwner a;
  SearchOwner b;
  ASSERT_TRUE(a.Open("mbr-lost", 512));
  ASSERT_TRUE(b.Open("mbr-lost", 512));
  ASSERT_NE(a.disk.number, b.disk.number);
  // One controller, aimed at one disk after the other: the same places on another disk
  // are other partitions.
  PartitionScanOwner owner;
  owner.FindDiskIdentity = [&](int n) -> const DiskIdentity* {
    return n == a.disk.number ? &a.disk.identity : n == b.disk.number ? &b.disk.identity : nullptr;
  };
  CPartitionScanControl control(&owner);
  control.SetTargetDisk(a.disk.number, &a.disk.identity);
  EXPECT_TRUE(control.QuickParsePartition({}));
  control.Reset(false);
  control.SetTargetDisk(b.disk.number, &b.disk.identity);
  EXPECT_TRUE(control.QuickParsePartition({}));
  ASSERT_EQ(control.GetFoundPartitionCount(), 4u);
  EXPECT_NE(control.FindFoundPartitionByStart(a.disk.number, 944128), nullptr);
  EXPECT_NE(control.FindFoundPartitionByStart(b.disk.number, 944128), nullptr);
  EXPECT_NE(control.FindFoundPartitionByStart(a.disk.number, 944128),
            control.FindFoundPartitionByStart(b.disk.number, 944128));
}

TEST(QuickSearchDiskTest, UsesTheDiskSectorSizeOf4KnDisks) {
  SearchOwner s;
  ASSERT_TRUE(s.Open("gpt4k-lost", 4096));
  EXPECT_EQ(s.control.m_nSectorSize, 4096u);
  EXPECT_TRUE(s.control.QuickParsePartition({}));
  // A 4096-byte file record on 4096-byte sectors: the label is still read.
  ExpectFound(s.control, s.disk.number,
              searchtest::ReadExpected(qxtest::FixturePath("lostpart/gpt4k-lost.expected.tsv")), 4096);
  EXPECT_EQ(s.control.GetFoundPartition(0)->HiddenSectors, 0u);  // the GPT probe is the gap's start
}

TEST(QuickSearchDiskTest, NoTableNoVolumesReadsNothingMore) {
  SearchOwner s;
  ASSERT_TRUE(s.Open("mbr-zeroed", 512));
  EXPECT_FALSE(s.control.QuickParsePartition({}));
  EXPECT_EQ(s.control.GetFoundPartitionCount(), 0u);
}

TEST(QuickSearchDiskTest, ReadSectorsFailsCleanly) {
  SearchOwner s;
  ASSERT_TRUE(s.Open("mbr-lost", 512));
  EXPECT_NE(s.control.ReadSectors(0, 1), nullptr);
  EXPECT_EQ(s.control.ReadSectors(s.disk.identity.Sectors - 1, 2), nullptr);  // a short read
  EXPECT_EQ(s.control.ReadSectors(UINT64_MAX / 2, 1), nullptr);
  s.control.Reset(false);
  EXPECT_EQ(s.control.ReadSectors(0, 1), nullptr);  // not aimed
}

}  // namespace
