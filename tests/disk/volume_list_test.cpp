// The volume list over volume images mapped to drive letters: file systems made by
// mkntfs, mkfs.vfat and mkfs.exfat (cut from the partition fixture), some with their
// boot sector wiped so that only the backup tells what they hold.
#include <gtest/gtest.h>

#include <cstring>

#include "disk/volumes/VolumeList.h"
#include "fixture_support.h"
#include "platform/qx_drivemap.h"
#include "test_support.h"

namespace {

struct Cut {
  uint64_t start;  // sectors of 512 bytes in mbr.img
  uint64_t count;
};
constexpr Cut kNtfs{2048, 16384};
constexpr Cut kFat32{36864, 69632};
constexpr Cut kExfat{108544, 8192};

class VolumeListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qxtest::UnpackXz(qxtest::FixturePath("partitions/mbr.img.xz"), m_dir / "mbr.img"));
    m_disk = qxtest::ReadFileBytes(m_dir / "mbr.img");
    qx::CDriveMap::Instance().Clear();
  }
  void TearDown() override {
    qx::CDriveMap::Instance().Clear();
    SetHfsPlusProbe(nullptr);
  }
  // Writes a volume image cut from the disk (sector 0 zeroed when asked) and maps it.
  std::string MapCut(wchar_t letter, Cut c, bool wipeBoot) {
    std::vector<uint8_t> v(m_disk.begin() + static_cast<long>(c.start * 512),
                           m_disk.begin() + static_cast<long>((c.start + c.count) * 512));
    if (wipeBoot) std::memset(v.data(), 0, 512);
    return MapBytes(letter, v);
  }
  std::string MapBytes(wchar_t letter, const std::vector<uint8_t>& bytes) {
    const auto p = m_dir / (std::string("vol") + static_cast<char>(letter) + ".img");
    qxtest::WriteFileBytes(p, bytes);
    EXPECT_TRUE(qx::CDriveMap::Instance().MapVolume(letter, p.string()));
    return p.string();
  }
  qxtest::ScratchDir m_dir;
  std::vector<uint8_t> m_disk;
};

TEST_F(VolumeListTest, GroupsAndRawProbes) {
  MapCut(L'Q', kNtfs, false);
  MapCut(L'R', kNtfs, true);
  MapCut(L'S', kFat32, true);
  MapCut(L'T', kExfat, false);
  MapBytes(L'U', std::vector<uint8_t>(1 << 20));  // blank: no file system, but a length
  MapBytes(L'V', {});                             // no media: no length
  MapCut(L'B', kNtfs, false);                     // drive B is never listed
  VolumeList list;
  ASSERT_TRUE(list.Enumerate());

  struct Want {
    wchar_t letter;
    const wchar_t* fs;
    bool raw;
  };
  for (const Want& w :
       {Want{L'Q', L"NTFS", false}, Want{L'R', L"NTFS_RAW", true}, Want{L'S', L"FAT32_RAW", true},
        Want{L'T', L"exFAT", false}, Want{L'U', L"RAW", true}}) {
    SCOPED_TRACE(static_cast<char>(w.letter));
    VolumeRef e = list.FindByLetter(w.letter);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->FileSystem, w.fs);
    EXPECT_EQ(e->Root, std::wstring(1, w.letter) + L":\\");
    EXPECT_EQ(e->DriveType, DRIVE_TYPE_FIXED);
    const auto& group = w.raw ? list.RawVolumes : list.FixedVolumes;
    EXPECT_NE(std::find(group.begin(), group.end(), e), group.end());
  }
  EXPECT_EQ(list.FindByLetter(L'V'), nullptr);
  EXPECT_EQ(list.FindByLetter(L'B'), nullptr);

  // A RAW entry counts 512-byte sectors, one per cluster, all free.
  VolumeRef fat = list.FindByLetter(L'S');
  EXPECT_EQ(fat->SectorsPerCluster, 1u);
  EXPECT_EQ(fat->BytesPerSector, 512u);
  EXPECT_EQ(fat->Length, kFat32.count * 512);
  EXPECT_EQ(fat->TotalClusters, kFat32.count);
  EXPECT_EQ(fat->FreeClusters, fat->TotalClusters);
  EXPECT_EQ(list.FindByLetter(L'Q')->Length, kNtfs.count * 512);

  // Lookups: case-sensitive letters, exact roots.
  EXPECT_EQ(list.FindByLetter(L'q'), nullptr);
  EXPECT_EQ(list.FindByRoot(L"R:\\"), list.FindByLetter(L'R'));
  EXPECT_EQ(list.FindByRoot(L"r:\\"), nullptr);
  EXPECT_EQ(list.FindByLetter(L'R')->CompareRoot(L"r:\\"), 0);
  EXPECT_EQ(list.GetRawVolume(99), nullptr);

  PartitionInformation pi;
  ASSERT_TRUE(list.FindByLetter(L'Q')->GetPartitionInformation(&pi));
  EXPECT_EQ(pi.StartingOffset, 0);
  EXPECT_EQ(pi.PartitionLength, static_cast<int64_t>(kNtfs.count * 512));
  EXPECT_EQ(pi.RecognizedPartition, 1);
  EXPECT_FALSE(VolumeEntry().GetPartitionInformation(&pi));
}

// Until an HFS+ reader is wired in, the probe seam answers; the default says "not HFS+".
TEST_F(VolumeListTest, HfsPlusThroughTheProbe) {
  MapBytes(L'U', std::vector<uint8_t>(1 << 20));
  SetHfsPlusProbe([](wchar_t letter) { return letter == L'U'; });
  VolumeList list;
  ASSERT_TRUE(list.Enumerate());
  ASSERT_NE(list.FindByLetter(L'U'), nullptr);
  EXPECT_EQ(list.FindByLetter(L'U')->FileSystem, L"HFS Plus");
  SetHfsPlusProbe(nullptr);
  ASSERT_TRUE(list.Enumerate());
  EXPECT_EQ(list.FindByLetter(L'U')->FileSystem, L"RAW");
}

// A refresh drops the list's references only: an entry a caller holds stays alive and
// unchanged, and the generation tells that it is from an older list.
TEST_F(VolumeListTest, RefreshKeepsEntriesCallersHold) {
  MapCut(L'S', kFat32, true);
  VolumeList list;
  ASSERT_TRUE(list.Enumerate());
  VolumeRef held = list.FindByLetter(L'S');
  ASSERT_NE(held, nullptr);
  const uint64_t gen = list.Generation();
  ASSERT_TRUE(list.Enumerate());
  EXPECT_GT(list.Generation(), gen);
  EXPECT_EQ(held->FileSystem, L"FAT32_RAW");  // read after the refresh: still the record
  EXPECT_EQ(held->Root, L"S:\\");
  EXPECT_NE(list.FindByLetter(L'S'), held);
  list.RemoveAll();
  EXPECT_EQ(held->TotalClusters, kFat32.count);
  EXPECT_EQ(held.use_count(), 1);
}

// A volume whose disk is not known lies on no disk: it is not counted as a volume of
// physical drive 0.
TEST_F(VolumeListTest, UnknownDiskIsNoDisk) {
  const std::string q = MapCut(L'Q', kNtfs, false);
  MapCut(L'R', kNtfs, true);
  ASSERT_EQ(qx::CDriveMap::Instance().MapDisk(q, 0), 0);  // Q's image is also drive 0
  VolumeList list;
  ASSERT_TRUE(list.Enumerate());
  EXPECT_TRUE(list.FindByLetter(L'Q')->HasDeviceNumber);
  EXPECT_FALSE(list.FindByLetter(L'R')->HasDeviceNumber);
  std::vector<VolumeRef> onZero;
  ASSERT_TRUE(list.GetVolumesOfDisk(0, onZero));
  ASSERT_EQ(onZero.size(), 1u);
  EXPECT_EQ(onZero[0]->Root, L"Q:\\");
  std::vector<VolumeDiskNumber> pairs;
  list.ListVolumeDiskNumbers(pairs);
  for (const auto& p : pairs) EXPECT_NE(p.Letter, L'R');
}

TEST(VolumeEntryText, SizeTexts) {
  VolumeEntry e;
  e.BytesPerSector = 512;
  e.SectorsPerCluster = 8;
  e.TotalClusters = 1023u * 256;
  e.FreeClusters = 500u * 256;
  EXPECT_EQ(e.GetTotalSizeText(), L"1023M");
  EXPECT_EQ(e.GetFreeSizeText(), L"500M");
  e.TotalClusters = 1024u * 256;
  EXPECT_EQ(e.GetTotalSizeText(), L"1.00G");
  e.TotalClusters = 1536u * 256;
  EXPECT_EQ(e.GetTotalSizeText(), L"1.50G");
  EXPECT_EQ(DriveLetterFromMask(0x4), L'C');
  EXPECT_EQ(DriveLetterFromMask(0), static_cast<wchar_t>(L'Z' + 1));
}

}  // namespace
