// File records: the update sequence, loading directly or through the $MFT's runs, the
// attribute walk with its type mask and callbacks, the accessors, and attribute lists
// (including split attributes and lists that point back at themselves).
#include <gtest/gtest.h>

#include <cstring>

#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/NTFSAttrTypes.h"
#include "ntfs_builders.h"
#include "ntfs_test_support.h"

namespace {

using ntfstest::CMemoryVolume;
using ntfstest::CRecordBuilder;
using ntfstest::FileNameValue;
using ntfstest::Put16;
using ntfstest::Put32;
using ntfstest::Put64;

// A volume whose MFT starts at byte 0 of an in-memory disk, without a $MFT data attribute:
// every record is read at its number times the record size.
class CSyntheticVolume {
 public:
  CSyntheticVolume(uint16_t sectorSize = 512, uint32_t recordSize = 1024, size_t diskSize = 8 << 20)
      : m_disk(qxtest::OffsetBytes(diskSize)), m_recordSize(recordSize), m_sectorSize(sectorSize) {}
  void Put(uint64_t n, const std::vector<uint8_t>& record) {
    std::copy(record.begin(), record.end(), m_disk.begin() + static_cast<std::ptrdiff_t>(n * m_recordSize));
  }
  CMemoryVolume& Open() {
    m_volume = std::make_unique<CMemoryVolume>(m_disk, false);
    m_volume->SetGeometry(m_sectorSize, 4096, m_recordSize, 4096, 0);
    return *m_volume;
  }
  std::vector<uint8_t> m_disk;

 private:
  uint32_t m_recordSize;
  uint16_t m_sectorSize;
  std::unique_ptr<CMemoryVolume> m_volume;
};

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// ---- Update sequence ----

TEST(NtfsFixups, AppliedInStridesOf512Bytes) {
  CRecordBuilder b(4096);
  auto& raw = b.Bytes();
  for (size_t i = 600; i < 4096; ++i) raw[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> plain = b.Plain();
  std::vector<uint8_t> rec = b.Finish(0x0BAD);
  EXPECT_EQ(rec[6], 9);  // 8 strides and the number
  for (uint32_t i = 1; i <= 8; ++i) EXPECT_EQ(rec[i * 512 - 2] | (rec[i * 512 - 1] << 8), 0x0BAD);
  ASSERT_TRUE(ApplyNtfsUpdateSequence(rec.data(), static_cast<uint32_t>(rec.size())));
  for (uint32_t i = 1; i <= 8; ++i) {
    EXPECT_EQ(rec[i * 512 - 2], plain[i * 512 - 2]) << i;
    EXPECT_EQ(rec[i * 512 - 1], plain[i * 512 - 1]) << i;
  }

  std::vector<uint8_t> torn = b.Finish(0x0BAD);
  torn[2 * 512 - 2] ^= 1;  // the second stride was not written with the others
  EXPECT_FALSE(ApplyNtfsUpdateSequence(torn.data(), static_cast<uint32_t>(torn.size())));

  std::vector<uint8_t> tooMany = b.Finish();
  Put16(tooMany, 6, 10);  // 9 strides do not fit in 4096 bytes
  EXPECT_FALSE(ApplyNtfsUpdateSequence(tooMany.data(), static_cast<uint32_t>(tooMany.size())));
  std::vector<uint8_t> outside = b.Finish();
  Put16(outside, 4, 4090);  // the array does not fit
  EXPECT_FALSE(ApplyNtfsUpdateSequence(outside.data(), static_cast<uint32_t>(outside.size())));
}

// On a volume with 4096-byte sectors a 1024-byte record still carries two 512-byte
// strides: their ends must be checked and put back, or every attribute across byte 510
// reads the update sequence number instead of its own bytes.
TEST(NtfsFixups, RecordOnFourKibSectorVolume) {
  CSyntheticVolume disk(4096, 1024);
  CRecordBuilder b(1024);
  b.AddResident(0x10, ntfstest::StdInfoValue(0, 0));
  const std::u16string name(200, u'n');  // the name runs across byte 510
  b.AddResident(0x30, FileNameValue(5, name));
  disk.Put(40, b.Finish());
  CMemoryVolume& volume = disk.Open();
  CFileRecord record(&volume);
  ASSERT_TRUE(record.LoadRecord(40));
  ASSERT_TRUE(record.BuildAttributes());
  EXPECT_EQ(record.GetFileName(), std::wstring(200, L'n'));

  auto torn = b.Finish();
  torn[1022] ^= 0xFF;
  disk.Put(41, torn);
  CMemoryVolume& again = disk.Open();
  CFileRecord bad(&again);
  EXPECT_FALSE(bad.LoadRecord(41));
  EXPECT_EQ(bad.GetRecordNumber(), 41u);  // read, but rejected
  EXPECT_EQ(bad.GetRecordBuffer(), nullptr);
}

// ---- Loading ----

// With the boot sector's MFT cluster pointed at $MFTMirr (which holds records 0 to 3),
// records below 16 are read there, and records from 16 on through the runs of the $MFT
// record found there, which still name the real MFT.
TEST(NtfsRecordLoad, LowRecordsDirectHighRecordsThroughMftRuns) {
  auto image = qxtest::ReadFileBytes(ntfstest::FixtureImage("ntfs_c4k"));
  ASSERT_FALSE(image.empty());
  for (int i = 0; i < 8; ++i) image[48 + i] = image[56 + i];  // MFT cluster := MFT mirror cluster
  CMemoryVolume volume(image);
  ASSERT_EQ(volume.m_nValid, 1);
  ASSERT_NE(volume.m_pMftDataAttr, nullptr);
  CFileRecord record(&volume);
  EXPECT_TRUE(record.LoadRecord(3));    // in the mirror
  EXPECT_FALSE(record.LoadRecord(15));  // past the 4 mirrored records: not a record
  ASSERT_TRUE(record.LoadRecord(64));   // through the $MFT data attribute
  ASSERT_TRUE(record.BuildAttributes());
  EXPECT_EQ(record.GetFileName(), L"docs");
  EXPECT_FALSE(record.LoadRecord(volume.GetRecordCount() + 100));
  EXPECT_EQ(record.GetRecordNumber(), kNtfsNoRecord);
}

TEST(NtfsRecordLoad, FromBuffer) {
  CSyntheticVolume disk;
  CMemoryVolume& volume = disk.Open();
  CFileRecord record(&volume);
  EXPECT_FALSE(record.LoadRecordFromBuffer(7, nullptr));
  EXPECT_EQ(record.GetRecordNumber(), kNtfsNoRecord);
  CRecordBuilder b;
  b.AddResident(0x30, FileNameValue(5, u"a.txt"));
  auto rec = b.Finish();
  ASSERT_TRUE(record.LoadRecordFromBuffer(7, rec.data()));
  EXPECT_EQ(record.GetRecordNumber(), 7u);
  rec[0] = 'B';
  EXPECT_FALSE(record.LoadRecordFromBuffer(8, rec.data()));
  EXPECT_EQ(record.GetRecordNumber(), 8u);
  EXPECT_FALSE(record.BuildAttributes());
}

// ---- Attribute walk ----

class NtfsBuild : public ::testing::Test {
 protected:
  void SetUp() override { m_volume = &m_disk.Open(); }
  // A record with $STANDARD_INFORMATION, $FILE_NAME, $DATA and an extra attribute type.
  std::vector<uint8_t> Record(uint32_t extraType = 0) {
    CRecordBuilder b(1024, 1);
    b.AddResident(0x10, ntfstest::StdInfoValue(0x01D2000000000000ull, 0x800 | 0x4));
    b.AddResident(0x30, FileNameValue(0x0007000000000005ull, u"LONGNA~1.TXT", 2, 77));
    b.AddResident(0x30, FileNameValue(0x0007000000000005ull, u"long name.txt", 1, 77));
    b.AddResident(0x80, Bytes("data"));
    if (extraType) b.AddResident(extraType, Bytes("x"));
    return b.Finish();
  }
  CSyntheticVolume m_disk;
  CMemoryVolume* m_volume = nullptr;
};

TEST_F(NtfsBuild, TypeMask) {
  CFileRecord record(m_volume);
  const auto rec = Record();
  ASSERT_TRUE(record.LoadRecordFromBuffer(30, rec.data()));
  record.m_dwAttrMask = 0x83;
  ASSERT_TRUE(record.BuildAttributes());
  EXPECT_EQ(record.GetAttributeList(0)->GetCount(), 1);
  EXPECT_EQ(record.GetAttributeList(2)->GetCount(), 0);
  EXPECT_EQ(record.GetAttributeList(7)->GetCount(), 1);
  record.SetAttrMask(0x04);
  EXPECT_EQ(record.m_dwAttrMask, 0x07u);

  const auto odd = Record(0x110);
  ASSERT_TRUE(record.LoadRecordFromBuffer(31, odd.data()));
  record.m_dwAttrMask = 0xFFFFFFFF;
  EXPECT_FALSE(record.BuildAttributes());                // type 0x110 has no list
  EXPECT_EQ(record.GetAttributeList(7)->GetCount(), 1);  // the lists built so far stay
  record.m_dwAttrMask = 0x83;
  EXPECT_TRUE(record.BuildAttributes());
}

int g_volumeCalls = 0;
int g_recordCalls = 0;

TEST_F(NtfsBuild, CallbacksTakeAttributesOver) {
  const auto rec = Record();
  g_volumeCalls = g_recordCalls = 0;
  m_volume->SetAttrCallback(0x30, [](const uint8_t*, int* handled) {
    ++g_volumeCalls;
    *handled = 1;
  });
  CFileRecord record(m_volume);
  ASSERT_TRUE(record.LoadRecordFromBuffer(30, rec.data()));
  ASSERT_TRUE(record.BuildAttributes());
  EXPECT_EQ(record.GetAttributeList(2)->GetCount(), 0);
  EXPECT_EQ(g_volumeCalls, 2);

  EXPECT_EQ(record.SetAttrCallback(0x30, [](const uint8_t*, int*) { ++g_recordCalls; }), 1);
  EXPECT_EQ(record.SetAttrCallback(0x110, nullptr), 0);
  ASSERT_TRUE(record.BuildAttributes());
  EXPECT_EQ(g_recordCalls, 2);
  EXPECT_EQ(g_volumeCalls, 2);  // the record's callback goes first; the volume's is not asked
  EXPECT_EQ(record.GetAttributeList(2)->GetCount(), 2);
  record.ClearAttrCallbacks();
  m_volume->ClearAttrCallbacks();
}

TEST_F(NtfsBuild, Accessors) {
  const auto rec = Record();
  CFileRecord record(m_volume);
  ASSERT_TRUE(record.LoadRecordFromBuffer(30, rec.data()));
  ASSERT_TRUE(record.BuildAttributes());
  wchar_t name[256];
  EXPECT_EQ(record.GetFileName(name), 13);  // the DOS name comes first and is passed over
  EXPECT_EQ(std::wstring(name), L"long name.txt");
  EXPECT_EQ(record.GetParentRecordRef(), 5u);  // sequence number 7 dropped
  EXPECT_EQ(record.GetFileSize(), 77u);
  EXPECT_NE(record.IsCompressed(), 0);
  EXPECT_NE(record.IsSystem(), 0);
  EXPECT_EQ(record.IsEncrypted(), 0);
  EXPECT_EQ(record.IsDeleted(), 0);
  EXPECT_EQ(record.IsDirectory(), 0);
  qx::FileTime modified = 0, local = 0;
  record.GetModifyTime(&modified);
  ASSERT_TRUE(qx::FileTimeToLocalFileTime(0x01D2000000000000ull, &local));
  EXPECT_EQ(modified, local);
  CAttrBase* data = record.GetUnnamedDataAttr();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->GetDataSize(nullptr), 4u);

  struct Seen {
    std::vector<uint32_t> types;
  } seen;
  record.ForEachAttribute(
      [](CAttrBase* a, void* context, int* stop) {
        auto* s = static_cast<Seen*>(context);
        s->types.push_back(a->GetAttrType());
        if (s->types.size() == 3) *stop = 1;
      },
      &seen);
  EXPECT_EQ(seen.types, (std::vector<uint32_t>{0x10, 0x30, 0x30}));

  // Only a DOS name: no name. A deleted folder record: flags 2.
  CRecordBuilder dos(1024, 2);
  dos.AddResident(0x30, FileNameValue(5, u"ONLYDOS.TXT", 2));
  const auto rec2 = dos.Finish();
  ASSERT_TRUE(record.LoadRecordFromBuffer(31, rec2.data()));
  ASSERT_TRUE(record.BuildAttributes());
  EXPECT_EQ(record.GetFileName(name), 0);
  EXPECT_EQ(record.IsDeleted(), 1);
  EXPECT_NE(record.IsDirectory(), 0);
  EXPECT_EQ(record.GetUnnamedDataAttr(), nullptr);
  record.GetModifyTime(&modified);
  EXPECT_EQ(modified, 0u);

  CRecordBuilder none;
  const auto rec3 = none.Finish();
  ASSERT_TRUE(record.LoadRecordFromBuffer(32, rec3.data()));
  ASSERT_TRUE(record.BuildAttributes());
  EXPECT_EQ(record.GetParentRecordRef(), kNtfsNoRecord);
}

TEST_F(NtfsBuild, MalformedAttributeWalksEndWithinTheRecord) {
  struct Case {
    const char* what;
    uint32_t length;
  };
  for (const Case& c : {Case{"length 0", 0}, Case{"length 8", 8}, Case{"length past the record", 5000},
                        Case{"length of all ones", 0xFFFFFFFF}}) {
    SCOPED_TRACE(c.what);
    CRecordBuilder b;
    b.AddResident(0x10, ntfstest::StdInfoValue(0, 0));
    const size_t at = b.AddResident(0x30, FileNameValue(5, u"x"));
    b.AddResident(0x80, Bytes("data"));
    Put32(b.Bytes(), at + 4, c.length);
    const auto rec = b.Finish();
    CFileRecord record(m_volume);
    ASSERT_TRUE(record.LoadRecordFromBuffer(33, rec.data()));
    EXPECT_TRUE(record.BuildAttributes());
    EXPECT_EQ(record.GetAttributeList(0)->GetCount(), 1);
    EXPECT_EQ(record.GetAttributeList(7)->GetCount(), 0);
  }
}

// ---- Attribute lists ----

// One attribute-list entry: type, record number, lowest VCN.
std::vector<uint8_t> ListEntry(uint32_t type, uint64_t record, uint64_t lowestVcn = 0) {
  std::vector<uint8_t> e(32, 0);
  Put32(e, 0, type);
  Put16(e, 4, 32);
  e[7] = 0x1A;  // name offset (no name)
  Put64(e, 8, lowestVcn);
  Put64(e, 16, record | (uint64_t{1} << 48));  // sequence number 1 in the top bits
  return e;
}

std::vector<uint8_t> ExtensionRecord(uint64_t base, const std::function<void(CRecordBuilder&)>& fill) {
  CRecordBuilder b(1024, 1);
  Put64(b.Bytes(), 32, base);
  fill(b);
  return b.Finish();
}

TEST(NtfsAttrList, GathersAttributesFromOtherRecords) {
  CSyntheticVolume disk;
  const uint64_t base = 100, ext = 0x1234;
  CRecordBuilder b;
  b.AddResident(0x10, ntfstest::StdInfoValue(0, 0));
  b.AddResident(0x20, ntfstest::Concat({ListEntry(0x10, base), ListEntry(0x80, ext), ListEntry(0x80, base),
                                        ListEntry(0x80, ext)}));
  b.AddResident(0x80, Bytes("base data"));
  disk.Put(base, b.Finish());
  disk.Put(ext, ExtensionRecord(base, [](CRecordBuilder& e) {
             e.AddResident(0x30, FileNameValue(5, u"not asked for"));
             e.AddResident(0x80, Bytes("ext"), u"s");
           }));
  CMemoryVolume& volume = disk.Open();
  CFileRecord record(&volume);
  ASSERT_TRUE(record.LoadRecord(base));
  ASSERT_TRUE(record.BuildAttributes());
  // The extension's $DATA comes first, once although two entries name it; the entry of
  // the base record itself loads nothing.
  CSList<CAttrBase>* data = record.GetAttributeList(7);
  ASSERT_EQ(data->GetCount(), 2);
  EXPECT_EQ(data->First()->GetAttrNameString(), L"s");
  EXPECT_EQ(data->Next()->GetDataSize(nullptr), 9u);
  EXPECT_EQ(record.GetAttributeList(2)->GetCount(), 0);  // $FILE_NAME was not in the list
  auto* list = dynamic_cast<CAttr_AttrList<CAttrResident>*>(record.FirstAttribute(1));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetLoadedRecords().GetCount(), 1);
  EXPECT_EQ(record.GetUnnamedDataAttr()->GetDataSize(nullptr), 9u);

  // Masked types are not followed.
  record.m_dwAttrMask = 0x3;
  ASSERT_TRUE(record.BuildAttributes());
  EXPECT_EQ(record.GetAttributeList(7)->GetCount(), 0);
}

TEST(NtfsAttrList, ListsThatPointAtThemselvesOrBack) {
  CSyntheticVolume disk;
  const uint64_t base = 100, ext = 101;
  // The base lists only itself; its extension lists an attribute list of its own that
  // points back at the base.
  CRecordBuilder b;
  b.AddResident(0x20, ntfstest::Concat({ListEntry(0x20, base), ListEntry(0x20, ext), ListEntry(0x80, ext)}));
  disk.Put(base, b.Finish());
  disk.Put(ext, ExtensionRecord(base, [&](CRecordBuilder& e) {
             e.AddResident(0x20, ntfstest::Concat({ListEntry(0x20, base), ListEntry(0x80, base)}));
             e.AddResident(0x80, Bytes("ext"));
           }));
  CMemoryVolume& volume = disk.Open();
  CFileRecord record(&volume);
  ASSERT_TRUE(record.LoadRecord(base));
  ASSERT_TRUE(record.BuildAttributes());
  EXPECT_EQ(record.GetAttributeList(7)->GetCount(), 1);
  EXPECT_EQ(record.GetAttributeList(1)->GetCount(), 2);  // its own list and the extension's
}

TEST(NtfsAttrList, UnreadableRecordEndsTheList) {
  CSyntheticVolume disk;
  CRecordBuilder b;
  b.AddResident(0x20, ntfstest::Concat({ListEntry(0x80, 200), ListEntry(0x80, 201)}));
  disk.Put(100, b.Finish());
  disk.Put(201, ExtensionRecord(100, [](CRecordBuilder& e) { e.AddResident(0x80, Bytes("x")); }));
  // Record 200 holds no record.
  CMemoryVolume& volume = disk.Open();
  CFileRecord record(&volume);
  ASSERT_TRUE(record.LoadRecord(100));
  ASSERT_TRUE(record.BuildAttributes());
  EXPECT_EQ(record.GetAttributeList(7)->GetCount(), 0);
}

// A $DATA attribute split over two records reads as one: the extent in the extension
// record (VCN 4-7) is joined onto the one that starts at VCN 0.
TEST(NtfsAttrList, SplitAttributeReadsAsOne) {
  CSyntheticVolume disk;
  CRecordBuilder b;
  b.AddResident(0x20, ntfstest::Concat({ListEntry(0x80, 100, 0), ListEntry(0x80, 101, 4)}));
  b.AddNonResident(0x80, 0, 3, 8 * 4096, 8 * 4096 - 100, {0x11, 0x04, 0x40});
  disk.Put(100, b.Finish());
  disk.Put(
      101, ExtensionRecord(100, [](CRecordBuilder& e) {
        e.AddNonResident(0x80, 4, 7, 0, 0, {0x11, 0x04, 0x60});  // sizes are kept in the first extent only
      }));
  CMemoryVolume& volume = disk.Open();
  CFileRecord record(&volume);
  ASSERT_TRUE(record.LoadRecord(100));
  ASSERT_TRUE(record.BuildAttributes());
  ASSERT_EQ(record.GetAttributeList(7)->GetCount(), 1);
  auto* data = dynamic_cast<CAttrNonResident*>(record.GetUnnamedDataAttr());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->GetStartVcn(), 0u);
  EXPECT_EQ(data->GetVcnSpan(), 8u);
  EXPECT_EQ(data->GetDataSize(nullptr), 8u * 4096 - 100);
  std::vector<uint8_t> buf(8 * 4096 - 100);
  uint64_t zero = 0;
  uint32_t got = 0;
  ASSERT_TRUE(data->ReadData(&zero, buf.data(), static_cast<uint32_t>(buf.size()), &got));
  ASSERT_EQ(got, buf.size());
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 4 * 4096, disk.m_disk.begin() + 0x40 * 4096));
  EXPECT_TRUE(std::equal(buf.begin() + 4 * 4096, buf.end(), disk.m_disk.begin() + 0x60 * 4096));

  // An extent that does not follow on (a gap in the VCNs) stays apart.
  disk.Put(101, ExtensionRecord(100, [](CRecordBuilder& e) {
             e.AddNonResident(0x80, 5, 7, 0, 0, {0x11, 0x03, 0x60});
           }));
  CMemoryVolume& gap = disk.Open();
  CFileRecord apart(&gap);
  ASSERT_TRUE(apart.LoadRecord(100));
  ASSERT_TRUE(apart.BuildAttributes());
  EXPECT_EQ(apart.GetAttributeList(7)->GetCount(), 2);
}

// The fixture's split.bin: ntfs-3g kept its $DATA in eight extents named by the attribute
// list; read as one attribute it gives the data as written.
TEST(NtfsAttrList, FixtureFileWithEightExtents) {
  const auto root = ntfstest::MapAsVolume(L'S', ntfstest::FixtureImage("ntfs_c512"));
  CNTFSVolume volume(root.c_str());
  ASSERT_EQ(volume.m_nValid, 1);
  uint64_t inode = 0;
  for (const auto& e : ntfstest::LoadManifest("ntfs_c512")) {
    if (e.path == "split.bin") inode = e.inode;
  }
  ASSERT_NE(inode, 0u);
  CFileRecord record(&volume);
  ASSERT_TRUE(record.LoadRecord(inode));
  ASSERT_TRUE(record.BuildAttributes());
  auto* list = dynamic_cast<CAttr_AttrList<CAttrNonResident>*>(record.FirstAttribute(1));
  ASSERT_NE(list, nullptr);
  EXPECT_GE(list->GetLoadedRecords().GetCount(), 8);  // the $FILE_NAME record and the extents
  ASSERT_EQ(record.GetAttributeList(7)->GetCount(), 1);
  auto* data = dynamic_cast<CAttrNonResident*>(record.GetUnnamedDataAttr());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->GetVcnSpan(), 2400u);
  EXPECT_EQ(record.GetFileName(), L"split.bin");
}

}  // namespace
