// Opening NTFS volumes: boot sector checks, device paths, attribute callback slots, and
// the Lost and RAW variants, on real images mapped through the drive map, with a table of
// damaged images.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>

#include "common/trace.h"
#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/NTFSAttrTypes.h"
#include "disk/fs/ntfs/NTFSVolume.h"
#include "disk/fs/ntfs/NTFSVolumeVariants.h"
#include "ntfs_test_support.h"

namespace {

using ntfstest::FixtureImage;

// Fills in only what the decoder tests vary, leaving the rest zero: bytes per sector at 11,
// sectors per cluster at 13, the MFT's first cluster at 48, the record and index sizes at 64 and
// 68, and the 55 AA signature at the end. Multi-byte values go low byte first, so 4096 (0x1000) is
// stored as 00 10.
std::vector<uint8_t> BootSector(uint16_t bps, uint8_t spc, uint64_t mftCluster, uint8_t perRecord,
                                uint8_t perIndex) {
  std::vector<uint8_t> b(512, 0);
  std::memcpy(&b[3], "NTFS    ", 8);
  b[11] = static_cast<uint8_t>(bps);
  b[12] = static_cast<uint8_t>(bps >> 8);
  b[13] = spc;
  for (int i = 0; i < 8; ++i) b[48 + i] = static_cast<uint8_t>(mftCluster >> (8 * i));
  b[64] = perRecord;
  b[68] = perIndex;
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// One row of the geometry table. The last four sizes are in bytes and are compared only when ok is
// true, so rows for refused sectors leave them at 0.
struct BootCase {
  const char* what;
  uint16_t bps;
  uint8_t spc;
  uint64_t mft;
  uint8_t perRecord, perIndex;
  // Passed to the decoder: with true, a zero bytes-per-sector or sectors-per-cluster field is
  // replaced by a default instead of being refused.
  bool raw;
  bool ok;
  uint32_t sector = 0, cluster = 0, record = 0, index = 0;
};

TEST(NtfsBootSector, DecodesAndChecksGeometry) {
  // Size bytes with the high bit set are signed powers of two: 0xF6 is -10, so 2^10 = 1024 bytes,
  // and 0xF4 is -12, so 4096. Small positive values count clusters: 2 clusters of 4096 give 8192.
  // In sectors per cluster, 128 is still a plain count (64 KiB), while 0xF4 means 2^12 sectors, or
  // 2 MiB; 0xF3 doubles that and is refused. The last row's offset would be 2^62 * 2^12, which
  // does not fit in 64 bits.
  const BootCase cases[] = {
      {"mkntfs default", 512, 8, 4, 0xF6, 1, false, true, 512, 4096, 1024, 4096},
      {"two clusters per record", 512, 8, 4, 2, 1, false, true, 512, 4096, 8192, 4096},
      {"512-byte clusters", 512, 1, 32, 0xF6, 8, false, true, 512, 512, 1024, 4096},
      {"64 KiB clusters", 512, 128, 2, 0xF6, 0xF4, false, true, 512, 65536, 1024, 4096},
      {"4096-byte sectors", 4096, 1, 4, 1, 1, false, true, 4096, 4096, 4096, 4096},
      {"2 MiB clusters (negative sectors per cluster)", 512, 0xF4, 1, 0xF6, 0xF4, false, true, 512, 2097152,
       1024, 4096},
      {"bytes per sector 0", 0, 8, 4, 0xF6, 1, false, false},
      {"bytes per sector 0, RAW default 512", 0, 8, 4, 0xF6, 1, true, true, 512, 4096, 1024, 4096},
      {"bytes per sector not a power of two", 1000, 8, 4, 0xF6, 1, false, false},
      {"bytes per sector 8192", 8192, 1, 4, 0xF6, 1, false, false},
      {"sectors per cluster 0", 512, 0, 4, 0xF6, 1, false, false},
      {"sectors per cluster 0, RAW default 4096", 512, 0, 4, 0xF6, 1, true, true, 512, 4096, 1024, 4096},
      {"sectors per cluster 3", 512, 3, 4, 0xF6, 1, false, false},
      {"cluster above 2 MiB", 512, 0xF3, 4, 0xF6, 0xF4, false, false},
      {"clusters per record 0 (1-byte records)", 512, 8, 4, 0, 1, false, false},
      {"clusters per record -128 (shift past 64 bits)", 512, 8, 4, 0x80, 1, false, false},
      {"clusters per record 3 (not a power of two)", 512, 8, 4, 3, 1, false, false},
      {"records of 128 KiB", 512, 8, 4, 32, 1, false, false},
      {"index block 256 bytes", 512, 8, 4, 0xF6, 0xF8, false, false},
      {"MFT offset overflows", 512, 8, 0x4000000000000000ull, 0xF6, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto boot = BootSector(c.bps, c.spc, c.mft, c.perRecord, c.perIndex);
    NtfsBootGeometry g;
    ASSERT_EQ(DecodeNtfsBootSector(boot.data(), boot.size(), c.raw, &g), c.ok);
    // What a refused sector leaves in g is not checked, so callers should not rely on it.
    if (!c.ok) continue;
    EXPECT_EQ(g.bytesPerSector, c.sector);
    EXPECT_EQ(g.clusterSize, c.cluster);
    EXPECT_EQ(g.fileRecordSize, c.record);
    EXPECT_EQ(g.indexBlockSize, c.index);
    // The decoder returns the MFT position in bytes, not clusters: cluster 4 of 4096 bytes gives
    // 16384.
    EXPECT_EQ(g.mftOffset, c.mft * c.cluster);
  }
  NtfsBootGeometry g;
  const auto boot = BootSector(512, 8, 4, 0xF6, 1);
  // The sector itself is good; only the stated length, one byte under 512, makes the decoder
  // refuse it.
  EXPECT_FALSE(DecodeNtfsBootSector(boot.data(), 511, false, &g));
  EXPECT_TRUE(HasNtfsOemId(boot.data(), boot.size()));
  // The OEM ID is checked by a function of its own, on the 8 bytes at offset 3. This copy keeps
  // its geometry and 55 AA signature, so the name alone decides.
  auto fat = boot;
  std::memcpy(&fat[3], "MSDOS5.0", 8);
  EXPECT_FALSE(HasNtfsOemId(fat.data(), fat.size()));
}

TEST(NtfsVolumeOpen, RootPaths) {
  // Everything after the drive letter is dropped, the backslash included: the result names the
  // volume device, not its root folder.
  EXPECT_EQ(CNTFSVolume::FormRootPath(L"D:\\"), L"\\\\.\\D:");
  EXPECT_EQ(CNTFSVolume::FormRootPath(L"E:\\some\\folder"), L"\\\\.\\E:");
  const wchar_t* guid = L"{0a1b2c3d-1111-2222-3333-444455556666}";
  const std::wstring withSlash = std::wstring(guid) + L"\\";
  EXPECT_EQ(CNTFSVolume::FormRootPath(guid), L"\\\\?\\Volume" + std::wstring(guid));
  EXPECT_EQ(CNTFSVolume::FormRootPath(withSlash.c_str()), CNTFSVolume::FormRootPath(guid));
  // 10 characters of prefix plus 38 for the GUID with its braces; a trailing backslash would make
  // it 49.
  EXPECT_EQ(CNTFSVolume::FormRootPath(guid).size(), 48u);
  EXPECT_EQ(CNTFSVolume::FormRootPath(nullptr), L"");
  EXPECT_EQ(CNTFSVolume::FormRootPath(L""), L"");
}

TEST(NtfsVolumeOpen, OpensByLetterAndByVolumeGuid) {
  const auto img = FixtureImage("ntfs_c4k");
  ASSERT_FALSE(img.empty());
  const std::wstring root = ntfstest::MapAsVolume(L'P', img);
  CNTFSVolume byRoot(root.c_str());
  EXPECT_EQ(byRoot.m_nValid, 1);
  EXPECT_NE(byRoot.m_hVolume, qx::kInvalidHandle);
  CNTFSVolume byLetter(L'P');
  EXPECT_EQ(byLetter.m_nValid, 1);
  EXPECT_EQ(byLetter.GetRecordCount(), byRoot.GetRecordCount());

  qx::MappedVolume mapped;
  ASSERT_TRUE(qx::CDriveMap::Instance().FindVolume(L'P', &mapped));
  const std::wstring prefix = L"\\\\?\\Volume";
  ASSERT_EQ(mapped.volumeGuidPath.rfind(prefix, 0), 0u);
  // The prefix is cut off because FormRootPath puts it in front of a bare GUID.
  const std::wstring guidRoot = mapped.volumeGuidPath.substr(prefix.size());  // "{...}\"
  // Both spellings, with and without the trailing backslash, must open the same volume.
  for (const std::wstring& r : {guidRoot, guidRoot.substr(0, guidRoot.size() - 1)}) {
    CNTFSVolume byGuid(r.c_str());
    EXPECT_EQ(byGuid.m_nValid, 1);
    EXPECT_EQ(byGuid.GetRecordCount(), byRoot.GetRecordCount());
  }

  // A character that is no drive letter leaves the object closed and invalid; the constructor
  // reports failure through these members.
  CNTFSVolume notALetter(L'1');
  EXPECT_EQ(notALetter.m_hVolume, qx::kInvalidHandle);
  EXPECT_EQ(notALetter.m_nValid, 0);
  CNTFSVolume none(static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(none.m_hVolume, qx::kInvalidHandle);
}

TEST(NtfsVolumeOpen, AttrCallbackSlots) {
  // The slots belong to the object and work without an open volume.
  CNTFSVolume volume(static_cast<const wchar_t*>(nullptr));
  AttrCallback cb = [](const uint8_t*, int*) {};
  // The slot is the attribute type divided by 16, less one: 0x100 gives 15 and 0x30 gives 2. 0x0F
  // lies below the first slot and 0x110 would be slot 16, past the last, so both return 0.
  EXPECT_EQ(volume.SetAttrCallback(0x0F, cb), 0);
  EXPECT_EQ(volume.SetAttrCallback(0x110, cb), 0);
  EXPECT_EQ(volume.SetAttrCallback(0x100, cb), 1);
  EXPECT_EQ(volume.GetAttrCallback(15), cb);
  EXPECT_EQ(volume.SetAttrCallback(0x10F, nullptr), 1);  // the same slot, cleared
  EXPECT_EQ(volume.GetAttrCallback(15), nullptr);
  volume.SetAttrCallback(0x30, cb);
  volume.ClearAttrCallbacks();
  EXPECT_EQ(volume.GetAttrCallback(2), nullptr);
}

// ---- Damaged images ----

class NtfsDamagedImage : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can index into m_image
  // without checking its size again.
  void SetUp() override {
    const auto img = FixtureImage("ntfs_c4k");
    ASSERT_FALSE(img.empty());
    m_image = qxtest::ReadFileBytes(img);
    ASSERT_EQ(m_image.size(), 16u << 20);
  }
  // Writes the bytes to a file in the scratch folder and maps it under the letter, returning the
  // root path the volume constructors take. Mapping a letter again replaces the image behind it,
  // which several tests use to go through variants on Q.
  std::wstring Map(wchar_t letter, const std::vector<uint8_t>& bytes, const std::string& name) {
    const auto path = m_dir / name;
    qxtest::WriteFileBytes(path, bytes);
    return ntfstest::MapAsVolume(letter, path);
  }
  qxtest::ScratchDir m_dir;
  // The undamaged image. Tests patch a copy, so it can also serve as the good volume to compare
  // with.
  std::vector<uint8_t> m_image;
};

TEST_F(NtfsDamagedImage, ZeroedBootSectorOpensOnlyAsRaw) {
  auto image = m_image;
  std::fill(image.begin(), image.begin() + 512, 0);
  const std::wstring root = Map(L'Q', image, "noboot.img");
  CNTFSVolume normal(root.c_str());
  EXPECT_EQ(normal.m_nValid, 0);
  // A volume refused at the boot sector also gives up its handle.
  EXPECT_EQ(normal.m_hVolume, qx::kInvalidHandle);

  CRAWNTFSVolume raw(L'Q');  // from the backup boot sector in the last sector
  ASSERT_EQ(raw.m_nValid, 1);
  EXPECT_EQ(raw.m_strLetter, L"Q");
  EXPECT_EQ(raw.m_dwClusterSize, 4096u);
  EXPECT_EQ(raw.GetPartitionOffset(), 0u);
  CNTFSVolume good(Map(L'R', m_image, "good.img").c_str());
  // The backup leads to the same MFT as the intact volume, not just to some valid geometry.
  EXPECT_EQ(raw.GetRecordCount(), good.GetRecordCount());
  CFileRecord record(&raw);
  // Record 5 is the root directory on every NTFS volume, so loading it proves the MFT offset is
  // right.
  ASSERT_TRUE(record.LoadRecord(5));
  EXPECT_TRUE(record.IsDirectory());
}

TEST_F(NtfsDamagedImage, RawVolumeFallsBackToSectorZero) {
  auto image = m_image;
  std::fill(image.end() - 512, image.end(), 0);  // the backup boot sector
  Map(L'Q', image, "nobackup.img");
  CRAWNTFSVolume raw(L'Q');
  EXPECT_EQ(raw.m_nValid, 1);

  // The copy still lacks its backup from the step above, so now both places a RAW volume looks in
  // are empty.
  std::fill(image.begin(), image.begin() + 512, 0);  // and sector 0: nothing NTFS is left
  Map(L'Q', image, "nothing.img");
  CRAWNTFSVolume none(L'Q');
  EXPECT_EQ(none.m_nValid, 0);
  EXPECT_EQ(none.m_hVolume, qx::kInvalidHandle);

  std::vector<uint8_t> zeros(1 << 20, 0);
  Map(L'Q', zeros, "zeros.img");
  CRAWNTFSVolume empty(L'Q');
  EXPECT_EQ(empty.m_nValid, 0);
}

// A RAW volume of 10,737,418,240 bytes with 512-byte sectors finds its backup boot sector
// at byte 10,737,417,728 (a sparse file: only the image and that sector take space).
TEST_F(NtfsDamagedImage, RawBackupInTheLastSectorOfALargeVolume) {
  const auto path = m_dir / "large.img";
  auto image = m_image;
  // Saved before the next line wipes it; it is written back later at the far end of the file.
  std::vector<uint8_t> boot(image.begin(), image.begin() + 512);
  std::fill(image.begin(), image.begin() + 512, 0);
  std::fill(image.end() - 512, image.end(), 0);  // the image's own backup is not the one found
  qxtest::WriteFileBytes(path, image);
  {
    // Opening for both reading and writing keeps the image already in the file; writing alone
    // would truncate it. The inner braces close the stream, so the data is flushed before the size
    // is checked.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // Writing past the end extends the file: 10,737,417,728 + 512 = 10,737,418,240 bytes.
    f.seekp(10737417728LL);
    f.write(reinterpret_cast<const char*>(boot.data()), 512);
  }
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) != 10737418240ULL) GTEST_SKIP() << "no sparse 10 GiB file here";
  ntfstest::MapAsVolume(L'Q', path);
  CRAWNTFSVolume raw(L'Q');
  EXPECT_EQ(raw.m_nValid, 1);
  EXPECT_EQ(raw.m_dwClusterSize, 4096u);
  // The overload with an error code does not throw, so a failed removal does not fail the test.
  std::filesystem::remove(path, ec);
}

TEST_F(NtfsDamagedImage, RawBackupDefaultsSectorAndClusterSize) {
  auto image = m_image;
  // With sector 0 gone, the geometry can only come from the backup patched below.
  std::fill(image.begin(), image.begin() + 512, 0);
  image[image.size() - 512 + 11] = 0;  // bytes per sector 0 in the backup: taken as 512
  image[image.size() - 512 + 12] = 0;
  Map(L'Q', image, "defaults.img");
  CRAWNTFSVolume raw(L'Q');
  ASSERT_EQ(raw.m_nValid, 1);
  EXPECT_EQ(raw.m_wBytesPerSector, 512);
  EXPECT_EQ(raw.m_dwClusterSize, 4096u);  // 8 sectors per cluster of 512 bytes

  // Bytes per sector is still 0 from the step above, so both defaults apply at once here.
  image[image.size() - 512 + 13] = 0;  // sectors per cluster 0: 4096-byte clusters
  Map(L'Q', image, "defaults2.img");
  CRAWNTFSVolume raw2(L'Q');
  EXPECT_EQ(raw2.m_nValid, 1);
  EXPECT_EQ(raw2.m_dwClusterSize, 4096u);
}

TEST_F(NtfsDamagedImage, TruncatedImages) {
  // Shorter than the 4096 bytes of the first read: closed.
  std::vector<uint8_t> head(m_image.begin(), m_image.begin() + 2048);
  CNTFSVolume tiny(Map(L'Q', head, "tiny.img").c_str());
  EXPECT_EQ(tiny.m_nValid, 0);
  EXPECT_EQ(tiny.m_hVolume, qx::kInvalidHandle);

  // Cut in the middle: the records past the cut fail to load, the others load.
  std::vector<uint8_t> half(m_image.begin(), m_image.begin() + (m_image.size() / 2));
  CNTFSVolume cut(Map(L'Q', half, "half.img").c_str());
  ASSERT_EQ(cut.m_nValid, 1);
  CFileRecord record(&cut);
  EXPECT_TRUE(record.LoadRecord(5));
  uint64_t loaded = 0, failed = 0;
  for (uint64_t n = 0; n < cut.GetRecordCount(); ++n) {
    // One CFileRecord is reused for the whole loop, each load replacing the record before it,
    // failed loads included.
    if (record.LoadRecord(n) && record.BuildAttributes()) {
      ++loaded;
      // Data past the cut reads short or fails, never more than the data size.
      if (CAttrBase* data = record.GetUnnamedDataAttr()) {
        std::vector<uint8_t> buf(65536);
        uint64_t off = 0;
        uint32_t got = 0;
        // The result is ignored because either outcome is allowed past the cut. Only the byte
        // count is bounded, and it starts at 0 so that a read which fails early still passes.
        data->ReadData(&off, buf.data(), static_cast<uint32_t>(buf.size()), &got);
        EXPECT_LE(got, data->GetDataSize(nullptr));
      }
    } else {
      ++failed;
    }
  }
  EXPECT_GT(loaded, 16u);
}

TEST_F(NtfsDamagedImage, FatBootSectorIsNotNtfs) {
  auto image = m_image;
  // All geometry fields stay valid, so the refusal comes from the OEM ID alone.
  std::memcpy(&image[3], "MSDOS5.0", 8);
  CNTFSVolume fat(Map(L'Q', image, "fat.img").c_str());
  EXPECT_EQ(fat.m_nValid, 0);
  EXPECT_EQ(fat.m_hVolume, qx::kInvalidHandle);
}

TEST_F(NtfsDamagedImage, CraftedBootFieldsGiveAnInvalidVolume) {
  struct Patch {
    const char* what;
    size_t offset;
    uint8_t value;
  };
  // Each patch spoils one field of a good sector. 0x80 is -128, a shift no 64-bit size can hold.
  // Byte 55 is the top byte of the 8-byte MFT cluster number at 48, so 0x7F there makes the offset
  // overflow once multiplied by the cluster size.
  const Patch patches[] = {{"bytes per sector 0", 12, 0},
                           {"sectors per cluster 0", 13, 0},
                           {"clusters per record 0x80", 64, 0x80},
                           {"clusters per index block 0", 68, 0},
                           {"MFT cluster far past any offset", 55, 0x7F}};
  for (const auto& p : patches) {
    SCOPED_TRACE(p.what);
    auto image = m_image;
    // Bytes per sector takes two bytes, 11 and 12; both must be 0 for the field to read as 0.
    if (p.offset == 12) image[11] = 0;
    image[p.offset] = p.value;
    CNTFSVolume volume(Map(L'Q', image, "crafted.img").c_str());
    EXPECT_EQ(volume.m_nValid, 0);
    // A count of 0 means a loop over the records of an invalid volume does nothing.
    EXPECT_EQ(volume.GetRecordCount(), 0u);
  }
}

TEST_F(NtfsDamagedImage, VersionBelowThreeStaysInvalid) {
  auto image = m_image;
  // Record 3 is $Volume, and its attribute 0x70 holds the NTFS version.
  auto rec = ntfstest::ReadRecord(image, 3);
  const size_t attr = ntfstest::FindAttr(rec, 0x70);
  ASSERT_NE(attr, 0u);
  // A resident attribute keeps the offset of its value as 16 bits at byte 20 of its header,
  // counted from the attribute's start. In this value, byte 8 is the major version and byte 9 the
  // minor.
  const size_t value = attr + (rec[attr + 20] | (rec[attr + 21] << 8));
  rec[value + 8] = 1;  // NTFS 1.2
  rec[value + 9] = 2;
  ntfstest::WriteRecord(&image, 3, rec);
  CNTFSVolume volume(Map(L'Q', image, "v12.img").c_str());
  EXPECT_EQ(volume.m_nValid, 0);
  // The major version is in the high byte, so 1.2 reads as 0x0102.
  EXPECT_EQ(volume.m_wVersion, 0x0102);
  // Unlike a bad boot sector, an old version does not close the handle. Whether a volume is usable
  // must therefore be read from m_nValid, not from the handle.
  EXPECT_NE(volume.m_hVolume, qx::kInvalidHandle);  // open, geometry kept
  EXPECT_EQ(volume.m_dwFileRecordSize, 1024u);
}

TEST_F(NtfsDamagedImage, UnreadableMftRecordLeavesNoRecordCount) {
  auto image = m_image;
  const size_t off = ntfstest::RecordOffset(image, 0);
  // Overwrites the "FILE" signature of record 0, the record that describes the MFT itself.
  std::memcpy(&image[off], "BAAD", 4);
  CNTFSVolume volume(Map(L'Q', image, "mft0.img").c_str());
  // The volume still counts as valid, so code that uses m_pMftDataAttr must check it for null even
  // when m_nValid is 1.
  EXPECT_EQ(volume.m_nValid, 1);
  EXPECT_NE(volume.m_pMftRecord, nullptr);
  EXPECT_EQ(volume.m_pMftDataAttr, nullptr);
  EXPECT_EQ(volume.GetRecordCount(), 0u);
  CFileRecord record(&volume);  // records are then read straight from the MFT offset
  EXPECT_TRUE(record.LoadRecord(64));
}

TEST_F(NtfsDamagedImage, RecordCountIsWholeRecordsOfTheMftData) {
  auto image = m_image;
  auto rec = ntfstest::ReadRecord(image, 0);
  const size_t attr = ntfstest::FindAttr(rec, 0x80);
  ASSERT_NE(attr, 0u);
  // 10,240,512 bytes, or 10,000.5 records of 1024 bytes; the half record must not be counted.
  const uint64_t size = 10000ull * 1024 + 512;
  // In a non-resident attribute header, the 8 bytes at 48 are the data size. The run list is left
  // alone, so the count follows this field, not the clusters actually mapped.
  for (int i = 0; i < 8; ++i) rec[attr + 48 + i] = static_cast<uint8_t>(size >> (8 * i));
  ntfstest::WriteRecord(&image, 0, rec);
  CNTFSVolume volume(Map(L'Q', image, "count.img").c_str());
  EXPECT_EQ(volume.GetRecordCount(), 10000u);
}

// Sets a 64-bit little-endian value.
void Put64At(std::vector<uint8_t>& b, size_t off, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST_F(NtfsDamagedImage, CorruptRunLists) {
  const uint64_t frag = 431;  // frag_live.bin: 49 runs
  struct Case {
    const char* what;
    // Edits the record in place; runs is the offset within the record of the first run's header
    // byte.
    std::function<void(std::vector<uint8_t>&, size_t runs)> patch;
    int valid;
  };
  const Case cases[] = {
      {"second run turns the LCN negative",
       [](std::vector<uint8_t>& rec, size_t runs) {
         // The header's low nibble is the number of length bytes and its high nibble the number of
         // offset bytes. A header of 0x31 thus makes a run of 1 + 1 + 3 = 5 bytes, and the next
         // header follows it.
         const size_t second = runs + 1 + (rec[runs] & 0x0F) + (rec[runs] >> 4);
         rec[second] = 0x41;  // 1-byte length, 4-byte offset
         rec[second + 1] = 1;
         rec[second + 2] = 0x00;
         rec[second + 3] = 0x00;
         rec[second + 4] = 0x00;
         // Offsets are signed and relative to the previous run's LCN, so adding -2^31 to the first
         // LCN takes it below zero.
         rec[second + 5] = 0x80;  // -2^31
       },
       0},
      {"first run longer than the attribute",
       [](std::vector<uint8_t>& rec, size_t runs) { rec[runs + 1] = 0xFF; }, 0},
      // A header byte with more than 8 length or offset bytes ends the list: what was
      // decoded before stands (nothing here), the list counts as valid.
      {"header byte 0xFF", [](std::vector<uint8_t>& rec, size_t runs) { rec[runs] = 0xFF; }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = m_image;
    auto rec = ntfstest::ReadRecord(image, frag);
    const size_t attr = ntfstest::FindAttr(rec, 0x80);
    ASSERT_NE(attr, 0u);
    // The header of a non-resident attribute holds the offset of its run list as 16 bits at byte
    // 32.
    c.patch(rec, attr + (rec[attr + 32] | (rec[attr + 33] << 8)));
    ntfstest::WriteRecord(&image, frag, rec);
    CNTFSVolume volume(Map(L'Q', image, "runs.img").c_str());
    ASSERT_EQ(volume.m_nValid, 1);
    CFileRecord record(&volume);
    ASSERT_TRUE(record.LoadRecord(frag));
    // A bad run list does not make the record fail: the attribute is still built, and the damage
    // shows only in IsDataRunValid and in reads.
    ASSERT_TRUE(record.BuildAttributes());
    CAttrBase* data = record.GetUnnamedDataAttr();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->IsDataRunValid(), c.valid);
    // The size comes from the attribute header, so it is unaffected by the broken runs.
    std::vector<uint8_t> buf(data->GetDataSize(nullptr));
    uint64_t zero = 0;
    uint32_t got = 0;
    // This must fail in all three cases, even for header 0xFF where the list counts as valid: with
    // no run decoded, nothing maps the first cluster. A valid run list alone does not promise
    // readable data.
    EXPECT_FALSE(data->ReadData(&zero, buf.data(), static_cast<uint32_t>(buf.size()), &got));
    ASSERT_TRUE(record.LoadRecord(64));  // the other records are not touched
  }
}

// The base record's attribute list names only the base record itself: nothing is loaded
// from elsewhere, the base's own attributes stand.
TEST_F(NtfsDamagedImage, AttributeListPointingAtItself) {
  const uint64_t links = 388;  // links.txt: 31 names, most kept in extension records
  // The list is non-resident: its entries lie in a cluster of the volume.
  size_t listOffset = 0;
  uint64_t listSize = 0;
  {
    // First pass over the undamaged image, just to learn where the list lies on the volume.
    CNTFSVolume volume(Map(L'Q', m_image, "plain.img").c_str());
    CFileRecord record(&volume);
    ASSERT_TRUE(record.LoadRecord(links));
    ASSERT_TRUE(record.BuildAttributes());
    // Index 1 is attribute type 0x20, the attribute list, by the same numbering as the callback
    // slots; index 2 further down is 0x30, the file names.
    auto* list = dynamic_cast<CAttrNonResident*>(record.FirstAttribute(1));
    ASSERT_NE(list, nullptr);
    // With a single run the list is contiguous, so its first LCN times the cluster size is its
    // byte position in the image, and the entries can be patched there directly.
    ASSERT_EQ(list->GetDataRuns().GetCount(), 1);
    listOffset = static_cast<size_t>(list->GetDataRuns().First()->LCN) * volume.m_dwClusterSize;
    listSize = list->GetDataSize(nullptr);
  }
  auto image = m_image;
  size_t entries = 0;
  // An entry's fixed fields reach past byte 24, so this bound keeps the 8-byte reference at 16
  // inside the list.
  for (size_t off = 0; off + 24 <= listSize; ++entries) {
    const size_t length = image[listOffset + off + 4] | (image[listOffset + off + 5] << 8);
    // A file reference holds the record number in its low 48 bits and the sequence number in the
    // upper 16: here record 388, sequence 1.
    Put64At(image, listOffset + off + 16, links | (uint64_t{1} << 48));
    // A zero length would never move off forward, and the loop would not end.
    if (length == 0) break;
    off += length;
  }
  ASSERT_GT(entries, 3u);
  CNTFSVolume volume(Map(L'Q', image, "selflist.img").c_str());
  CFileRecord record(&volume);
  ASSERT_TRUE(record.LoadRecord(links));
  ASSERT_TRUE(record.BuildAttributes());
  auto* list = dynamic_cast<CAttr_AttrList<CAttrNonResident>*>(record.FirstAttribute(1));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetLoadedRecords().GetCount(), 0);
  EXPECT_GE(record.GetAttributeList(2)->GetCount(), 1);  // the names the base record holds
  // Fewer than the 31 names of the file, because those kept in extension records can no longer be
  // reached.
  EXPECT_LT(record.GetAttributeList(2)->GetCount(), 31);
}

// docs (64) and docs/notes (65) name each other as parent: the references read as stored,
// and a walk up that remembers where it has been ends.
TEST_F(NtfsDamagedImage, LoopingParentReferences) {
  auto image = m_image;
  auto rec = ntfstest::ReadRecord(image, 64);
  const size_t attr = ntfstest::FindAttr(rec, 0x30);
  ASSERT_NE(attr, 0u);
  // The value of a file name attribute begins with the reference to its parent directory; docs now
  // points to record 65, sequence 1.
  Put64At(rec, attr + (rec[attr + 20] | (rec[attr + 21] << 8)), 65 | (uint64_t{1} << 48));
  ntfstest::WriteRecord(&image, 64, rec);
  CNTFSVolume volume(Map(L'Q', image, "loop.img").c_str());
  CFileRecord record(&volume);
  ASSERT_TRUE(record.LoadRecord(66));  // docs/notes/deep
  ASSERT_TRUE(record.BuildAttributes());
  std::set<uint64_t> met;
  uint64_t parent = record.GetParentRecordRef();
  int steps = 0;
  // Ends at the root or at a record already in met. From 66 the parent is 65; loading 65 gives 64,
  // loading 64 gives 65 again, which the set refuses: two steps, with parent left at 65.
  while (parent != 5 && met.insert(parent).second) {
    ASSERT_TRUE(record.LoadRecord(parent));
    ASSERT_TRUE(record.BuildAttributes());
    parent = record.GetParentRecordRef();
    ++steps;
  }
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(parent, 65u);  // met again
}

TEST_F(NtfsDamagedImage, BootSectorTrace) {
  SetTraceEnabled(true);
  std::vector<uint8_t> head(m_image.begin(), m_image.begin() + 2048);
  // Mapped before the capture starts, so the captured text covers only the volume's own lifetime.
  const std::wstring shortRoot = Map(L'Q', head, "short.img");
  testing::internal::CaptureStderr();
  { CNTFSVolume shortVolume(shortRoot.c_str()); }
  const std::string traced = testing::internal::GetCapturedStderr();
  auto fat = m_image;
  std::memcpy(&fat[3], "MSDOS5.0", 8);
  const std::wstring fatRoot = Map(L'Q', fat, "fat2.img");
  testing::internal::CaptureStderr();
  { CNTFSVolume fatVolume(fatRoot.c_str()); }
  const std::string silent = testing::internal::GetCapturedStderr();
  // Tracing outlives this test unless switched off, so this comes before the checks.
  SetTraceEnabled(false);
  EXPECT_NE(traced.find("Read boot sector error: 0, sec size is 512"), std::string::npos) << traced;
  // A sector that reads fine but is not NTFS is an ordinary result and leaves no trace; only the
  // short read is reported.
  EXPECT_EQ(silent, "");
}

// ---- Lost partitions ----

TEST(NtfsLostVolume, ReadsAPartitionAtAByteOffset) {
  const auto img = FixtureImage("ntfs_c4k");
  ASSERT_FALSE(img.empty());
  const auto image = qxtest::ReadFileBytes(img);
  std::vector<uint8_t> disk(1 << 20, 0);  // 1 MiB before the partition
  disk.insert(disk.end(), image.begin(), image.end());
  qxtest::ScratchDir dir;
  const auto path = dir / "disk.img";
  qxtest::WriteFileBytes(path, disk);
  const int number = qx::CDriveMap::Instance().MapDisk(path.string(), 7);
  // The volumes below are opened by disk number, so the map must have given out the number asked
  // for.
  ASSERT_EQ(number, 7);

  CLostNTFSVolume lost(7, 1048576);
  ASSERT_EQ(lost.m_nValid, 1);
  EXPECT_EQ(lost.GetPartitionOffset(), 1048576u);
  EXPECT_EQ(lost.m_ullMftOffset, 4u * 4096);  // relative to the partition
  CFileRecord record(&lost);
  ASSERT_TRUE(record.LoadRecord(3));
  // 1,048,576 + 16,384 + 3 * 1024 = 1,068,032: the partition offset has to be added by hand,
  // because m_ullMftOffset does not include it.
  const size_t at = 1048576 + lost.m_ullMftOffset + 3 * lost.m_dwFileRecordSize;
  EXPECT_EQ(std::memcmp(&disk[at], "FILE", 4), 0);
  ASSERT_TRUE(record.LoadRecord(64));  // through the $MFT data runs, offset added
  ASSERT_TRUE(record.BuildAttributes());
  EXPECT_EQ(record.GetFileName(), L"docs");

  // Byte 4096 falls in the zeros before the partition, so there is no boot sector to accept.
  CLostNTFSVolume wrongOffset(7, 4096);
  EXPECT_EQ(wrongOffset.m_nValid, 0);
  EXPECT_EQ(wrongOffset.m_hVolume, qx::kInvalidHandle);
  CLostNTFSVolume noDisk(200, 1048576);
  EXPECT_EQ(noDisk.m_nValid, 0);
}

}  // namespace
