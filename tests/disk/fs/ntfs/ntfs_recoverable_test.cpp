// Recoverable share of a deleted file's data, from the volume's $Bitmap: on the fixture's
// own live and deleted files, and on runs placed over chosen bitmap bytes.
#include <gtest/gtest.h>

#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/NTFSRecoverable.h"
#include "ntfs_builders.h"
#include "ntfs_test_support.h"

namespace {

using ntfstest::CMemoryVolume;

class NtfsRecoverable : public ::testing::Test {
 protected:
  void SetUp() override {
    m_image = qxtest::ReadFileBytes(ntfstest::FixtureImage("ntfs_c4k"));
    ASSERT_FALSE(m_image.empty());
    for (const auto& e : ntfstest::LoadManifest("ntfs_c4k")) m_inodes[e.path] = e.inode;
  }

  // Byte offset in the image of byte 0 of the $Bitmap data.
  size_t BitmapOffset() {
    CMemoryVolume volume(m_image);
    CFileRecord bitmap(&volume);
    bitmap.m_dwAttrMask = 0x83;
    EXPECT_TRUE(bitmap.LoadRecord(6) && bitmap.BuildAttributes());
    auto* data = dynamic_cast<CAttrNonResident*>(bitmap.GetUnnamedDataAttr());
    EXPECT_NE(data, nullptr);
    if (!data) return 0;
    return static_cast<size_t>(data->GetDataRuns().First()->LCN) * volume.m_dwClusterSize;
  }

  int ShareOf(CNTFSVolume& volume, const std::vector<uint8_t>& runs) {
    CFileRecord owner(&volume);
    ntfstest::CRecordBuilder b;
    const size_t at = b.AddNonResident(0x80, 0, 0xFFFF, 0, 0, runs);
    m_attrBytes = b.Plain();
    CAttrNonResident attr(m_attrBytes.data() + at, &owner);
    return GetNtfsRecoverablePercent(&volume, &attr);
  }

  std::vector<uint8_t> m_image;
  std::vector<uint8_t> m_attrBytes;
  std::map<std::string, uint64_t> m_inodes;
};

TEST_F(NtfsRecoverable, LiveAndDeletedFilesOfTheFixture) {
  CMemoryVolume volume(m_image);
  ASSERT_EQ(volume.m_nValid, 1);
  struct Case {
    const char* path;
    int share;
  };
  const Case cases[] = {{"frag_live.bin", 0},
                        {"docs/notes/plan.txt", 0},  // in use
                        {"frag.bin", 100},
                        {"docs/gone.txt", 100},  // deleted, clusters free
                        {"compressed/gone_comp.txt", 100},
                        {"olddir/old1.txt", 100},
                        {"docs/readme.txt", 100}};  // resident data
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CFileRecord record(&volume);
    ASSERT_TRUE(record.LoadRecord(m_inodes.at(c.path)));
    ASSERT_TRUE(record.BuildAttributes());
    CAttrBase* data = record.GetUnnamedDataAttr();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(GetNtfsRecoverablePercent(&volume, data), c.share);
  }
  EXPECT_EQ(GetNtfsRecoverablePercent(&volume, nullptr), 0);
}

TEST_F(NtfsRecoverable, SharesCountBitmapBytes) {
  const size_t bitmap = BitmapOffset();
  ASSERT_NE(bitmap, 0u);
  m_image[bitmap + 0] = 0x1F;  // clusters 0-4 in use, 5-7 free
  m_image[bitmap + 1] = 0x00;
  m_image[bitmap + 2] = 0x01;
  CMemoryVolume volume(m_image);
  ASSERT_EQ(volume.m_nValid, 1);
  // 16 clusters at LCN 8: bytes 1 (free) and 2 (one cluster in use).
  EXPECT_EQ(ShareOf(volume, {0x11, 0x10, 0x08}), 50);
  // 3 clusters at LCN 5: bits 5 to 7 of byte 0 only, all free.
  EXPECT_EQ(ShareOf(volume, {0x11, 0x03, 0x05}), 100);
  // 4 clusters at LCN 3: byte 0 bits 3-7 (cluster 3 and 4 in use): one byte, not free.
  EXPECT_EQ(ShareOf(volume, {0x11, 0x04, 0x03}), 0);
  // Two runs of 100 (LCN 5, 3 clusters) and 0 (LCN 16, byte 2).
  EXPECT_EQ(ShareOf(volume, {0x11, 0x03, 0x05, 0x11, 0x08, 0x0B}), 50);
  // A sparse run counts 100; so does a run whose first bitmap byte lies past the bitmap.
  EXPECT_EQ(ShareOf(volume, {0x11, 0x08, 0x10, 0x01, 0x08}), 50);
  EXPECT_EQ(ShareOf(volume, {0x31, 0x08, 0x00, 0x00, 0x10}), 100);  // LCN 0x100000
  // A run longer than the bitmap reads short: 0.
  EXPECT_EQ(ShareOf(volume, {0x13, 0xFF, 0xFF, 0xFF, 0x08}), 0);
  // A run of 2^48 clusters: no read that long is tried.
  EXPECT_EQ(ShareOf(volume, {0x17, 0, 0, 0, 0, 0, 0, 0x01, 0x08}), 0);
  // No runs.
  EXPECT_EQ(ShareOf(volume, {}), 0);
}

}  // namespace
