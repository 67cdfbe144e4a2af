// Attributes and data runs: run-list decoding, whole-cluster reads with and without the
// sparse clusters, byte reads through the cluster buffer, resident values and names.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/NTFSAttr.h"
#include "ntfs_builders.h"
#include "ntfs_test_support.h"
#include "platform/qx_error.h"

namespace {

using ntfstest::CMemoryVolume;
using ntfstest::CRecordBuilder;

// A non-resident attribute over the given run bytes, kept with the record bytes it
// points into.
struct NonResident {
  // The attribute is built on a pointer into this vector's storage. Moving the struct moves that
  // storage along unchanged, so the pointer stays good when the helper returns.
  std::vector<uint8_t> bytes;
  std::unique_ptr<CAttrNonResident> attr;
};

// The allocated size follows from the VCN range in 4096-byte clusters, whatever cluster size the
// volume has. VCNs 0 to 23 give 24 * 4096 = 98304. A last VCN of ~0 wraps to an allocated size of
// 0, which the empty-list case relies on.
NonResident MakeNonResident(CFileRecord* record, const std::vector<uint8_t>& runs, uint64_t lastVcn,
                            uint64_t dataSize, uint64_t startVcn = 0) {
  CRecordBuilder b;
  const size_t at =
      b.AddNonResident(0x80, startVcn, lastVcn, (lastVcn - startVcn + 1) * 4096, dataSize, runs);
  NonResident n;
  n.bytes = b.Plain();
  // The bytes must be in their final vector before the pointer is taken. The offset from the
  // builder still fits, since Plain() returns a copy with the same layout.
  n.attr = std::make_unique<CAttrNonResident>(n.bytes.data() + at, record);
  return n;
}

// Copies the entries by value, so the tests can index them and compare them after the walk.
std::vector<tagDataRun_Entry> Runs(CAttrNonResident& a) {
  std::vector<tagDataRun_Entry> out;
  a.GetDataRuns().ForEach([&](const tagDataRun_Entry* r) { out.push_back(*r); });
  return out;
}

class NtfsAttrTest : public ::testing::Test {
 protected:
  // Each test calls this first, because the fixture starts without a volume or a record. The two
  // hooks see the byte offset and the length of a device read; failRead returns an error code, or
  // 0 to let the read pass.
  void Make(uint32_t clusterSize, std::function<void(int64_t, uint32_t)> onRead = nullptr,
            std::function<uint32_t(int64_t, uint32_t)> failRead = nullptr) {
    // 2 MiB is 512 clusters of 4096 bytes, enough for the highest cluster the tests read, LCN 205.
    m_disk = qxtest::OffsetBytes(2 << 20);
    m_volume = std::make_unique<CMemoryVolume>(m_disk, false, std::move(onRead), std::move(failRead));
    m_volume->SetGeometry(512, clusterSize, 1024, 4096, 0);
    m_record = std::make_unique<CFileRecord>(m_volume.get());
  }
  std::vector<uint8_t> Disk(uint64_t offset, size_t length) const {
    return std::vector<uint8_t>(m_disk.begin() + static_cast<std::ptrdiff_t>(offset),
                                m_disk.begin() + static_cast<std::ptrdiff_t>(offset + length));
  }
  std::vector<uint8_t> m_disk;
  std::unique_ptr<CMemoryVolume> m_volume;
  // Declared after the volume it was given a pointer to, so it is destroyed first.
  std::unique_ptr<CFileRecord> m_record;
};

// The expected entries are written as LCN, cluster count, first VCN and last VCN. An LCN of -1
// marks a sparse run.
struct RunCase {
  const char* what;
  std::vector<uint8_t> runs;
  uint64_t lastVcn;
  int valid;
  std::vector<tagDataRun_Entry> expected;
};

// In a run's header byte the low nibble is the size of the length field and the high nibble the
// size of the offset field. Offsets are signed and relative to the LCN of the last run that had
// one: 0xF0 is -16, so after LCN 0x40 it leads to 0x30, and after LCN 8 to -8, which is invalid.
TEST_F(NtfsAttrTest, DecodesRunLists) {
  Make(4096);
  // A length of 0 at VCN 0 gives a last VCN of 0 - 1, which wraps to the largest value and so
  // exceeds 7. Runs of 4 and 8 clusters end at VCN 11, also past 7. Both empty the list, while a
  // list that stops short of the last VCN, as after header byte 0x09, is still valid.
  const RunCase cases[] = {
      {"one run", {0x21, 0x18, 0x34, 0x56}, 23, 1, {{0x5634, 0x18, 0, 23}}},
      {"a run without offset is sparse, the running LCN stays",
       {0x11, 0x10, 0x20, 0x01, 0x10, 0x11, 0x04, 0x01},
       35,
       1,
       {{0x20, 16, 0, 15}, {-1, 16, 16, 31}, {0x21, 4, 32, 35}}},
      {"an offset of 0 is sparse too",
       {0x11, 0x02, 0x08, 0x11, 0x02, 0x00},
       3,
       1,
       {{8, 2, 0, 1}, {-1, 2, 2, 3}}},
      {"negative running LCN: invalid, the runs so far kept",
       {0x11, 0x08, 0x08, 0x11, 0x04, 0xF0},
       11,
       0,
       {{8, 8, 0, 7}}},
      {"a negative offset that stays positive",
       {0x11, 0x04, 0x40, 0x11, 0x04, 0xF0},
       7,
       1,
       {{0x40, 4, 0, 3}, {0x30, 4, 4, 7}}},
      {"header byte 0x09 ends the list, valid",
       {0x11, 0x04, 0x10, 0x09, 0x11, 0x04, 0x10},
       7,
       1,
       {{0x10, 4, 0, 3}}},
      {"a first run of length 0 passes every VCN range: emptied", {0x11, 0x00, 0x05}, 7, 0, {}},
      {"a run past the header's VCNs: emptied", {0x11, 0x04, 0x10, 0x11, 0x08, 0x10}, 7, 0, {}},
      {"a length with its top bit set ends the list", {0x18, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x10}, 7, 1, {}},
      {"an empty list is valid", {}, ~uint64_t{0}, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto n = MakeNonResident(m_record.get(), c.runs, c.lastVcn, 4096);
    EXPECT_EQ(n.attr->IsDataRunValid(), c.valid);
    const auto runs = Runs(*n.attr);
    // Fatal, because the loop below indexes both vectors with the same i. It also ends the test,
    // so later cases do not run.
    ASSERT_EQ(runs.size(), c.expected.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].LCN, c.expected[i].LCN) << i;
      EXPECT_EQ(runs[i].Clusters, c.expected[i].Clusters) << i;
      EXPECT_EQ(runs[i].StartVCN, c.expected[i].StartVCN) << i;
      EXPECT_EQ(runs[i].LastVCN, c.expected[i].LastVCN) << i;
    }
  }
}

TEST_F(NtfsAttrTest, RunListThatRunsOffItsAttributeIsInvalid) {
  Make(4096);
  CRecordBuilder b;
  const std::vector<uint8_t> runs = {0x11, 0x04, 0x10, 0x11, 0x04, 0x10};
  const size_t at = b.AddNonResident(0x80, 0, 7, 32768, 32768, runs);
  auto bytes = b.Plain();
  // The attribute ends right after the second run's header byte: no end byte.
  ntfstest::Put32(bytes, at + 4, 64 + 4);
  // The run list starts at byte 64 of the attribute, so a length of 68 leaves the first run in
  // bytes 64 to 66 and the second header 0x11 in byte 67. Its length and offset bytes lie outside,
  // so only the first run is kept.
  CAttrNonResident attr(bytes.data() + at, m_record.get());
  EXPECT_EQ(attr.IsDataRunValid(), 0);
  EXPECT_EQ(Runs(attr).size(), 1u);
}

// LCN 10 for 4 clusters, 4 sparse clusters, LCN 20 for 4 clusters.
const std::vector<uint8_t> kSparseMiddle = {0x11, 0x04, 0x0A, 0x01, 0x04, 0x11, 0x04, 0x0A};

TEST_F(NtfsAttrTest, WholeClusterReadsWithAndWithoutSparseClusters) {
  Make(4096);
  auto n = MakeNonResident(m_record.get(), kSparseMiddle, 11, 12 * 4096);
  // Filled with 0xEE so that the zeros expected for the sparse clusters must have been written by
  // the read.
  std::vector<uint8_t> buf(3 * 4096, 0xEE);
  uint32_t got = 0;
  ASSERT_TRUE(n.attr->ReadVcnRange(5, 3, buf.data(), static_cast<uint32_t>(buf.size()), &got));
  EXPECT_EQ(got, 3u * 4096);
  EXPECT_EQ(buf, std::vector<uint8_t>(3 * 4096, 0));
  // The same start, VCN 5, lies in the sparse run of VCN 4 to 7. The raw read skips on to VCN 8
  // and delivers LCN 20 to 22, whereas the plain read counts sparse clusters as delivered zeros.
  ASSERT_TRUE(n.attr->ReadVcnRangeRaw(5, 3, buf.data(), static_cast<uint32_t>(buf.size()), &got));
  EXPECT_EQ(got, 3u * 4096);
  EXPECT_EQ(buf, Disk(20 * 4096, 3 * 4096));  // the clusters after the sparse run

  EXPECT_FALSE(
      n.attr->ReadVcnRange(10, 3, buf.data(), static_cast<uint32_t>(buf.size()), &got));  // past VCN 11
  EXPECT_FALSE(n.attr->ReadVcnRange(0, 3, buf.data(), 3 * 4096 - 1, &got));               // too small
  // VCN 2 and 3 are LCN 12 and 13, and VCN 4 is sparse, so this read crosses from stored into
  // sparse clusters. The comparison covers the two stored ones.
  ASSERT_TRUE(n.attr->ReadVcnRange(2, 3, buf.data(), static_cast<uint32_t>(buf.size()), &got));
  EXPECT_EQ(got, 3u * 4096);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 8192, m_disk.begin() + 12 * 4096));
}

TEST_F(NtfsAttrTest, DeviceErrorShortensTheDelivery) {
  // The hook fires only for a read that starts exactly at LCN 11. The second run has offset 1 from
  // LCN 10, so the two runs adjoin on disk, and the test needs the second to be read on its own.
  Make(4096, nullptr, [](int64_t offset, uint32_t) {
    return offset == 11 * 4096 ? static_cast<uint32_t>(qx::kErrCrc) : 0u;
  });
  auto n = MakeNonResident(m_record.get(), {0x11, 0x01, 0x0A, 0x11, 0x01, 0x01}, 1, 8192);
  std::vector<uint8_t> buf(8192);
  uint32_t got = 0;
  // A cluster read reports success with the 4096 bytes that arrived before the error, so its
  // caller has to look at the count.
  EXPECT_TRUE(n.attr->ReadVcnRange(0, 2, buf.data(), 8192, &got));
  EXPECT_EQ(got, 4096u);
  uint64_t zero = 0;
  EXPECT_FALSE(n.attr->ReadData(&zero, buf.data(), 8192, &got));  // a whole read must arrive whole
}

TEST_F(NtfsAttrTest, RawReadPacksACompressionUnit) {
  Make(4096);
  // 10 allocated clusters at LCN 100, 6 sparse, then a unit of 16 at LCN 200.
  auto n = MakeNonResident(m_record.get(), {0x11, 0x0A, 0x64, 0x01, 0x06, 0x11, 0x10, 0x64}, 31, 32 * 4096);
  std::vector<uint8_t> buf(65536);
  uint64_t zero = 0;
  uint32_t got = 0;
  ASSERT_TRUE(n.attr->ReadDataRaw(&zero, buf.data(), 65536, &got));
  EXPECT_EQ(got, 65536u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 10 * 4096, m_disk.begin() + 100 * 4096));
  // The 10 stored clusters are followed directly by LCN 200 to 205, since 10 + 6 clusters fill the
  // 64 KiB buffer. A raw read does not stop at the end of the unit.
  EXPECT_TRUE(std::equal(buf.begin() + 10 * 4096, buf.end(), m_disk.begin() + 200 * 4096));
}

// The last compression unit of a file can hold LZNT1 chunks past the file's data size; a
// raw read delivers the unit's stored clusters whole.
TEST_F(NtfsAttrTest, RawReadOfTheLastUnitGoesPastTheDataSize) {
  Make(4096);
  auto n = MakeNonResident(m_record.get(), {0x11, 0x02, 0x64, 0x01, 0x0E}, 15, 5000);
  std::vector<uint8_t> buf(65536);
  uint64_t zero = 0;
  uint32_t got = 0;
  ASSERT_TRUE(n.attr->ReadDataRaw(&zero, buf.data(), 65536, &got));
  // Two stored clusters give 2 * 4096 bytes; the 14 sparse ones add nothing.
  EXPECT_EQ(got, 8192u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 8192, m_disk.begin() + 100 * 4096));
  ASSERT_TRUE(n.attr->ReadData(&zero, buf.data(), 65536, &got));  // plain reads stop at the data size
  EXPECT_EQ(got, 5000u);
}

TEST_F(NtfsAttrTest, ByteReadsThroughTheClusterBuffer) {
  std::vector<std::pair<int64_t, uint32_t>> reads;
  Make(4096, [&](int64_t offset, uint32_t length) { reads.emplace_back(offset, length); });
  auto n = MakeNonResident(m_record.get(), {0x11, 0x04, 0x0A}, 3, 4 * 4096 - 10);
  std::vector<uint8_t> buf(5000);
  uint64_t offset = 100;
  uint32_t got = 0;
  ASSERT_TRUE(n.attr->ReadData(&offset, buf.data(), 5000, &got));
  EXPECT_EQ(got, 5000u);
  EXPECT_EQ(buf, Disk(10 * 4096 + 100, 5000));
  EXPECT_EQ(offset, 100u);  // not advanced
  // Cluster 0 (3996 bytes used) and cluster 1 (1004 bytes used), each one read.
  const std::vector<std::pair<int64_t, uint32_t>> want = {{10 * 4096, 4096}, {11 * 4096, 4096}};
  // Compares order and count too, so a cluster read twice or an extra read would fail here.
  EXPECT_EQ(reads, want);

  // An offset equal to the data size is a successful read of 0 bytes; one byte further is an
  // error.
  uint64_t end = 4 * 4096 - 10;
  ASSERT_TRUE(n.attr->ReadData(&end, buf.data(), 100, &got));
  EXPECT_EQ(got, 0u);
  ++end;
  EXPECT_FALSE(n.attr->ReadData(&end, buf.data(), 100, &got));
  uint64_t tail = 4 * 4096 - 20;
  ASSERT_TRUE(n.attr->ReadData(&tail, buf.data(), 100, &got));  // cut at the data size
  EXPECT_EQ(got, 10u);
  uint64_t allocated = 0;
  EXPECT_EQ(n.attr->GetDataSize(&allocated), 4u * 4096 - 10);
  EXPECT_EQ(allocated, 4u * 4096);
}

TEST_F(NtfsAttrTest, VcnWithoutRunDeliversNothing) {
  Make(4096);
  auto n = MakeNonResident(m_record.get(), {0x11, 0x02, 0x0A}, 3, 4 * 4096);  // runs cover VCN 0-1 of 0-3
  std::vector<uint8_t> buf(8192);
  // Starts at 1 so that the 0 expected below must come from the call. VCN 2 and 3 are inside the
  // header's range but have no run, which a cluster read reports as an empty success and a byte
  // read as a failure.
  uint32_t got = 1;
  EXPECT_TRUE(n.attr->ReadVcnRange(2, 2, buf.data(), 8192, &got));
  EXPECT_EQ(got, 0u);
  uint64_t offset = 8192;
  EXPECT_FALSE(n.attr->ReadData(&offset, buf.data(), 8192, &got));
}

TEST_F(NtfsAttrTest, ResidentValues) {
  Make(4096);
  CRecordBuilder b;
  const std::vector<uint8_t> value = {'h', 'e', 'l', 'l', 'o'};
  const size_t at = b.AddResident(0x80, value, u"stream");
  auto bytes = b.Plain();
  CAttrResident attr(bytes.data() + at, m_record.get());
  EXPECT_EQ(attr.IsDataRunValid(), 1);
  uint64_t allocated = 0;
  EXPECT_EQ(attr.GetDataSize(&allocated), 5u);
  EXPECT_EQ(allocated, 5u);
  char out[8] = {};
  uint64_t offset = 1;
  uint32_t got = 0;
  ASSERT_TRUE(attr.ReadData(&offset, out, 8, &got));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(out, 4), "ello");
  ASSERT_TRUE(attr.ReadDataRaw(&offset, out, 0, &got));
  EXPECT_EQ(got, 0u);
  offset = 5;
  // Unlike the non-resident read above, a read of one byte at the very end of a resident value
  // fails.
  EXPECT_FALSE(attr.ReadData(&offset, out, 1, &got));

  EXPECT_EQ(attr.IsUnnamed(), 0);
  wchar_t wide[16];
  // The result is the name's length without its terminator, or that length negated when the buffer
  // is too small: 6 characters need room for 7.
  EXPECT_EQ(attr.GetAttrName(wide, 16), 6);
  EXPECT_EQ(std::wstring(wide), L"stream");
  EXPECT_EQ(attr.GetAttrName(wide, 6), -6);  // no room for the terminator
  char narrow[16];
  EXPECT_EQ(attr.GetAttrName(narrow, 16), 6);
  EXPECT_STREQ(narrow, "stream");
  EXPECT_EQ(attr.GetAttrName(narrow, 3), -6);

  // A value that does not lie inside its attribute is no value.
  ntfstest::Put32(bytes, at + 16, 4000);
  CAttrResident bad(bytes.data() + at, m_record.get());
  EXPECT_EQ(bad.GetDataSize(nullptr), 0u);
  EXPECT_EQ(bad.GetValue(), nullptr);
  // Back to 0, so that the failure comes from the value's length of 4000 in a 48-byte attribute
  // and not from the offset.
  offset = 0;
  EXPECT_FALSE(bad.ReadData(&offset, out, 1, &got));
}

}  // namespace
