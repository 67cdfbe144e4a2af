// RawDiskIo's pass-through reads and device properties, with a fake transport in place of
// SG_IO and sysfs.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/qx_error.h"
#include "platform/qx_fakedevice.h"
#include "platform/qx_fileio.h"
#include "rawdisk/FakeDriveTransport.h"
#include "rawdisk/RawDiskIo.h"

namespace rawdisk {
namespace {

using testing::FakeDriveTransport;
using testing::FakeScsiAnswer;
using testing::FixedSense;
using testing::ScopedDriveTransport;

// Builds an expected command block. Comparing it with a recorded one checks the length as well as
// the bytes.
std::vector<uint8_t> Cdb(std::initializer_list<int> bytes) {
  std::vector<uint8_t> out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// The block address and count of a READ(10) or READ(16).
bool DecodeRead(const ScsiRequest& r, uint64_t* lba, uint32_t* count) {
  // Opcode and length must both fit. The address is big-endian in bytes 2 to 5, so 00 01 23 45
  // gives block 0x12345, and the count is in bytes 7 and 8.
  if (r.cdb[0] == 0x28 && r.cdbLength == 10) {
    *lba = uint64_t{r.cdb[2]} << 24 | r.cdb[3] << 16 | r.cdb[4] << 8 | r.cdb[5];
    *count = r.cdb[7] << 8 | r.cdb[8];
    return true;
  }
  if (r.cdb[0] == 0x88 && r.cdbLength == 16) {
    *lba = 0;
    // Shifts in bytes 2 to 9, the highest first, which is why the address is set to 0 beforehand.
    for (int i = 0; i < 8; ++i) *lba = *lba << 8 | r.cdb[2 + i];
    *count = uint32_t{r.cdb[10]} << 24 | r.cdb[11] << 16 | r.cdb[12] << 8 | r.cdb[13];
    return true;
  }
  return false;
}

// Sector s of the pretend disk holds bytes (s * 7 + i) & 0xFF; sector `bad` answers a
// medium error.
struct PatternDisk {
  // The default lies outside every possible range, since no sum lba + count can be greater than
  // it, so no read fails.
  uint64_t bad = UINT64_MAX;
  bool operator()(qx::FileHandle, ScsiRequest* r) const {
    uint64_t lba = 0;
    uint32_t count = 0;
    // Anything other than a read counts as a command that could not be sent.
    if (!DecodeRead(*r, &lba, &count)) return false;
    FakeScsiAnswer a;
    // One bad sector fails the whole command, even if other sectors in its range are good: with
    // bad = 5, a read of sectors 4 and 5 returns no data at all.
    if (bad >= lba && bad < lba + count) {
      a.status = kScsiStatusCheckCondition;
      a.driverStatus = 0x08;
      a.sense = FixedSense(kSenseMediumError, 0x11, 0x00);
      // The residual equals the full length, meaning that not one byte was transferred.
      a.residual = static_cast<int32_t>(r->dataLength);
      return FakeDriveTransport::Apply(a, r);
    }
    a.data.resize(size_t{count} * 512);
    for (uint32_t s = 0; s < count; ++s) {
      // The cast keeps the low byte, so sector 2 starts with 14 and sector 3 with 21. Neighbouring
      // sectors start with different bytes, which shows up a sector put in the wrong place; the
      // pattern repeats after 256 sectors.
      for (uint32_t i = 0; i < 512; ++i) a.data[s * 512 + i] = static_cast<uint8_t>((lba + s) * 7 + i);
    }
    return FakeDriveTransport::Apply(a, r);
  }
};

// The byte PatternDisk delivers for an absolute disk offset. Offset 1000 is byte 488 of sector 1:
// 7 + 488 = 495, which leaves 239. The two formulas must change together.
uint8_t PatternByte(uint64_t offset) { return static_cast<uint8_t>((offset / 512) * 7 + offset % 512); }

// The fake device supplies a valid handle and a file position, while the data under test comes
// from the fake transport. The device itself holds only zeros, so a read that bypassed the
// transport would not match the pattern.
class ScsiPassThroughTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::FakeDeviceSpec spec;
    spec.data.assign(4096, 0);
    handle_ = qx::CreateFakeDeviceHandle(std::move(spec));
    ASSERT_NE(handle_, qx::kInvalidHandle);
  }
  void TearDown() override { qx::CloseFileHandle(handle_); }
  void* Handle() const { return qx::HandleAsPointer(handle_); }
  int64_t Position() const { return qx::GetHandlePosition(handle_); }

  // Declared before use_, so the fake exists when it is installed and is still alive when the
  // former transport is put back.
  FakeDriveTransport fake_;
  ScopedDriveTransport use_{&fake_};
  qx::FileHandle handle_ = qx::kInvalidHandle;
};

TEST_F(ScsiPassThroughTest, ReadSectorSendsABigEndianRead10AndFillsTheBuffer) {
  fake_.onScsi = PatternDisk{};
  std::vector<uint8_t> buffer(1024);
  ASSERT_TRUE(RawDiskIo::ReadSector(Handle(), buffer.data(), 0x00012345, 2));
  ASSERT_EQ(fake_.calls.size(), 1u);
  EXPECT_EQ(fake_.calls[0].cdb, Cdb({0x28, 0, 0x00, 0x01, 0x23, 0x45, 0, 0x00, 0x02, 0}));
  EXPECT_EQ(fake_.calls[0].direction, ScsiDirection::kFromDevice);
  EXPECT_EQ(fake_.calls[0].dataLength, 1024u);
  EXPECT_EQ(fake_.calls[0].timeoutMs, 2000u);
  EXPECT_EQ(buffer[0], PatternByte(0x12345ull * 512));
  // The last byte belongs to the second sector, 0x12346, so this also shows that both sectors
  // arrived in order.
  EXPECT_EQ(buffer[1023], PatternByte(0x12346ull * 512 + 511));
}

// A count of 0 is not refused: the command is still sent, with zero in its count field and no data
// length.
TEST_F(ScsiPassThroughTest, ReadSectorOfZeroBlocksMovesNoData) {
  fake_.answers.push_back({});
  uint8_t buffer[1];
  EXPECT_TRUE(RawDiskIo::ReadSector(Handle(), buffer, 7, 0));
  ASSERT_EQ(fake_.calls.size(), 1u);
  EXPECT_EQ(fake_.calls[0].cdb, Cdb({0x28, 0, 0, 0, 0, 7, 0, 0, 0, 0}));
  EXPECT_EQ(fake_.calls[0].dataLength, 0u);
}

// What the device, adapter and driver answer decides; the call going through does not.
TEST_F(ScsiPassThroughTest, ReadSectorJudgesStatusSenseAndTransferredBytes) {
  struct Case {
    const char* name;
    FakeScsiAnswer answer;
    bool ok;
    uint32_t error;  // last error when it fails
  };
  // Each answer carries a full 512 bytes, even the failing ones, so a case can fail only through
  // its status, sense, residual, host or driver values.
  auto answer = [](uint8_t status, std::vector<uint8_t> sense, int32_t residual, uint16_t host = 0,
                   uint16_t driver = 0) {
    FakeScsiAnswer a;
    a.status = status;
    a.sense = std::move(sense);
    a.data.assign(512, 0xAB);
    a.residual = residual;
    a.hostStatus = host;
    a.driverStatus = driver;
    return a;
  };
  FakeScsiAnswer notSent;
  notSent.sent = false;
  // A check condition alone does not settle the result. With a recovered error the read succeeds,
  // with a medium error it fails as a CRC error, and without sense data it fails as a general I/O
  // error. A good status is not enough either: a residual of 256 means that half the sector is
  // missing.
  const Case cases[] = {
      {"good", answer(kScsiStatusGood, {}, 0), true, 0},
      {"medium error", answer(kScsiStatusCheckCondition, FixedSense(kSenseMediumError, 0x11, 0), 512, 0, 8),
       false, qx::kErrCrc},
      {"illegal request",
       answer(kScsiStatusCheckCondition, FixedSense(kSenseIllegalRequest, 0x20, 0), 512, 0, 8), false,
       qx::kErrIoDevice},
      {"check condition without sense", answer(kScsiStatusCheckCondition, {}, 0), false, qx::kErrIoDevice},
      {"recovered error",
       answer(kScsiStatusCheckCondition, FixedSense(kSenseRecoveredError, 0x17, 1), 0, 0, 8), true, 0},
      {"short transfer", answer(kScsiStatusGood, {}, 256), false, qx::kErrReadFault},
      {"busy", answer(0x08, {}, 0), false, qx::kErrIoDevice},
      {"host timed out", answer(kScsiStatusGood, {}, 0, 3), false, qx::kErrIoDevice},
      {"driver error", answer(kScsiStatusGood, {}, 0, 0, 6), false, qx::kErrIoDevice},
      {"not sent", notSent, false, qx::kErrIoDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the queue, so an answer left over from an earlier case cannot be used by this one.
    fake_.answers = {c.answer};
    // Keeps a code left by the previous case from satisfying the check below.
    qx::SetLastErrorCode(0);
    uint8_t buffer[512] = {};
    EXPECT_EQ(RawDiskIo::ReadSector(Handle(), buffer, 1, 1), c.ok);
    if (!c.ok) {
      EXPECT_EQ(qx::GetLastErrorCode(), c.error);
    }
  }
}

TEST_F(ScsiPassThroughTest, ReadSectorRefusesWhatItCannotExpress) {
  uint8_t buffer[512];
  EXPECT_FALSE(RawDiskIo::ReadSector(nullptr, buffer, 0, 1));
  EXPECT_EQ(qx::GetLastErrorCode(), qx::kErrInvalidParameter);
  EXPECT_FALSE(RawDiskIo::ReadSector(Handle(), nullptr, 0, 1));
  EXPECT_FALSE(RawDiskIo::ReadSector(Handle(), buffer, 0, 0x10000));  // beyond READ(10)'s count
  // A device of 4096-byte blocks would be read at eight times the asked address.
  fake_.attributes["queue/logical_block_size"] = "4096";
  EXPECT_FALSE(RawDiskIo::ReadSector(Handle(), buffer, 0, 1));
  // Checked once at the end for all four calls: each was turned down before a command was sent.
  EXPECT_TRUE(fake_.calls.empty());
}

TEST_F(ScsiPassThroughTest, ReadFileReadsInAdapterSizedPiecesWithItsUnalignedHeadAndTail) {
  fake_.onScsi = PatternDisk{};
  fake_.attributes["queue/max_hw_sectors_kb"] = "1";  // two sectors a command
  // Offset 1000 is 488 bytes into sector 1, so the read starts with the last 24 bytes of that
  // sector.
  ASSERT_TRUE(qx::SeekHandle(handle_, 1000, qx::SeekOrigin::Begin, nullptr));
  std::vector<uint8_t> buffer(2600, 0xEE);
  ASSERT_EQ(RawDiskIo::ReadFile_SCSI(Handle(), buffer.data(), 2600), 1);

  // 1000..1024 from sector 1, sectors 2-3, 4-5, 6 whole, then 1000 + 2600 - 3584 = 16
  // bytes of sector 7.
  std::vector<std::pair<uint64_t, uint32_t>> reads;
  for (const auto& c : fake_.calls) {
    // DecodeRead works on a request, so one is rebuilt from the recorded bytes.
    ScsiRequest r;
    std::memcpy(r.cdb, c.cdb.data(), c.cdb.size());
    r.cdbLength = static_cast<uint8_t>(c.cdb.size());
    uint64_t lba = 0;
    uint32_t count = 0;
    ASSERT_TRUE(DecodeRead(r, &lba, &count));
    reads.emplace_back(lba, count);
  }
  // The pieces supply 24 + 1024 + 1024 + 512 + 16 = 2600 bytes. The first and last commands still
  // fetch a whole sector, of which only a part belongs in the buffer.
  const std::vector<std::pair<uint64_t, uint32_t>> expected = {{1, 1}, {2, 2}, {4, 2}, {6, 1}, {7, 1}};
  EXPECT_EQ(reads, expected);
  for (uint32_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], PatternByte(1000 + i)) << i;
  // The position moves by the bytes asked for, 1000 + 2600, and not to the end of the last sector
  // fetched.
  EXPECT_EQ(Position(), 3600);
}

TEST_F(ScsiPassThroughTest, ReadFileStopsAtAFailedPieceAndSaysSo) {
  // Sector 5 is the bad one; with two sectors a command, it falls into the third piece.
  fake_.onScsi = PatternDisk{5};
  fake_.attributes["queue/max_hw_sectors_kb"] = "1";
  std::vector<uint8_t> buffer(4096, 0xEE);
  EXPECT_EQ(RawDiskIo::ReadFile_SCSI(Handle(), buffer.data(), 4096), 0);
  EXPECT_EQ(qx::GetLastErrorCode(), qx::kErrCrc);
  // Sectors 0-3 arrived; the piece 4-5 failed, and nothing after it was read.
  EXPECT_EQ(Position(), 4 * 512);
  // The pieces 0-1, 2-3 and 4-5; the failed one is not tried again.
  EXPECT_EQ(fake_.calls.size(), 3u);
  EXPECT_EQ(buffer[4 * 512 - 1], PatternByte(4 * 512 - 1));
  // Still the fill value, so nothing was stored from the failed piece, not even for sector 4,
  // which is good by itself.
  EXPECT_EQ(buffer[4 * 512], 0xEE);
}

TEST_F(ScsiPassThroughTest, ReadFileWithoutAdapterLimitsUsesA64KiBPiece) {
  fake_.onScsi = PatternDisk{};
  // With no queue attributes set, 196,608 bytes have to split into exactly three full pieces.
  std::vector<uint8_t> buffer(3 * 65536);
  ASSERT_EQ(RawDiskIo::ReadFile_SCSI(Handle(), buffer.data(), static_cast<uint32_t>(buffer.size())), 1);
  ASSERT_EQ(fake_.calls.size(), 3u);
  for (const auto& c : fake_.calls) EXPECT_EQ(c.dataLength, 65536u);
}

TEST_F(ScsiPassThroughTest, ReadFileUsesRead16WhereRead10CannotAddress) {
  fake_.onScsi = PatternDisk{};
  // Two sectors from here also take in sector 2^32, which does not fit the 32-bit address of
  // READ(10). The whole piece is expected as a single READ(16) and is not split at the border.
  const int64_t start = int64_t{0xFFFFFFFF} * 512;  // the last sector READ(10) can name
  ASSERT_TRUE(qx::SeekHandle(handle_, start, qx::SeekOrigin::Begin, nullptr));
  std::vector<uint8_t> buffer(1024);
  ASSERT_EQ(RawDiskIo::ReadFile_SCSI(Handle(), buffer.data(), 1024), 1);
  ASSERT_EQ(fake_.calls.size(), 1u);
  EXPECT_EQ(fake_.calls[0].cdb, Cdb({0x88, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 0, 0}));
  // Byte 600 lies in the second of the two sectors, the one beyond the 32-bit range.
  EXPECT_EQ(buffer[600], PatternByte(static_cast<uint64_t>(start) + 600));
  EXPECT_EQ(Position(), start + 1024);

  // Leaves only the next read in the record, so it can be counted and checked as calls[0].
  fake_.calls.clear();
  ASSERT_TRUE(qx::SeekHandle(handle_, int64_t{1} << 41, qx::SeekOrigin::Begin, nullptr));  // sector 2^32
  ASSERT_EQ(RawDiskIo::ReadFile_SCSI(Handle(), buffer.data(), 512), 1);
  ASSERT_EQ(fake_.calls.size(), 1u);
  // The address 2^32 puts its single 1 in byte 5, just above the four low address bytes.
  EXPECT_EQ(fake_.calls[0].cdb, Cdb({0x88, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
}

TEST_F(ScsiPassThroughTest, ReadFileOnAClosedHandleDoesNothing) {
  uint8_t buffer[512];
  EXPECT_EQ(RawDiskIo::ReadFile_SCSI(nullptr, buffer, 512), 0);
  EXPECT_TRUE(fake_.calls.empty());
}

// A usable value for either the mask or the maximum is enough for success. Without a usable mask
// the result is 0, and without a usable maximum the caller's value stays. The hardware limit has a
// fallback in max_sectors_kb, and text that is not a number counts as missing.
TEST_F(ScsiPassThroughTest, AlignMaskAndMaximumTransferComeFromTheQueue) {
  struct Case {
    std::map<std::string, std::string> attributes;
    int result;
    uint32_t mask;
    uint32_t maxTransfer;
  };
  const Case cases[] = {
      {{{"queue/dma_alignment", "511"}, {"queue/max_hw_sectors_kb", "32767"}}, 1, 511, 32767u * 1024},
      {{{"queue/max_sectors_kb", "128"}}, 1, 0, 128 * 1024},
      {{{"queue/dma_alignment", "3"}}, 1, 3, 77},
      {{}, 0, 0, 77},  // learned nothing: failure, the maximum left alone
      {{{"queue/dma_alignment", "x"}, {"queue/max_hw_sectors_kb", ""}}, 0, 0, 77},
  };
  for (const Case& c : cases) {
    fake_.attributes = c.attributes;
    // No case expects 99, so the check proves that the mask is written even when the call fails,
    // while 77 shows a maximum left untouched.
    uint32_t mask = 99;
    uint32_t maxTransfer = 77;
    EXPECT_EQ(RawDiskIo::GetAlignMaskFromDevice(Handle(), &mask, &maxTransfer), c.result);
    EXPECT_EQ(mask, c.mask);
    EXPECT_EQ(maxTransfer, c.maxTransfer);
  }
}

// The report goes to standard output, so the call has to sit between starting the capture and
// fetching the text.
std::string TrimReport(void* handle, int verbose, int* result) {
  ::testing::internal::CaptureStdout();
  *result = RawDiskIo::DeviceSupportsTrim(handle, verbose);
  return ::testing::internal::GetCapturedStdout();
}

TEST_F(ScsiPassThroughTest, TrimReportFromTheQueue) {
  int result = -1;
  // A discard limit other than 0 means TRIM is supported; the size itself does not matter.
  fake_.attributes = {{"queue/discard_max_bytes", "2147450880"}};
  EXPECT_EQ(TrimReport(Handle(), 0, &result), "TRIM=Y");
  EXPECT_EQ(result, 1);
  fake_.attributes = {{"queue/discard_max_bytes", "0"}};
  EXPECT_EQ(TrimReport(Handle(), 0, &result), "TRIM=N");
  EXPECT_EQ(result, 0);
  fake_.attributes = {};
  EXPECT_EQ(TrimReport(Handle(), 0, &result), "TRIM=?");
  // The return value is 0 for both "no" and "unknown"; only the printed text tells them apart.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(TrimReport(nullptr, 1, &result), "");
  // The short report reads queue attributes alone and sends the device no command.
  EXPECT_TRUE(fake_.calls.empty());
}

TEST_F(ScsiPassThroughTest, VerboseTrimReportAddsSeekPenaltyAndRotationRate) {
  FakeScsiAnswer identify;
  identify.data.assign(512, 0);
  // Word 217 is at bytes 434 and 435, low byte first: 0x1C20 is 7200.
  identify.data[434] = 0x20;  // word 217: 7200 rpm
  identify.data[435] = 0x1C;
  fake_.answers = {identify};
  fake_.attributes = {{"queue/discard_max_bytes", "0"}, {"queue/rotational", "1"}};
  int result = -1;
  EXPECT_EQ(TrimReport(Handle(), 1, &result), "TRIM=N, seekPenalty=Y, RPM=7200\n");
  ASSERT_EQ(fake_.calls.size(), 1u);
  EXPECT_EQ(fake_.calls[0].cdb[0], 0x85);   // ATA PASS-THROUGH(16)
  EXPECT_EQ(fake_.calls[0].cdb[14], 0xEC);  // IDENTIFY DEVICE

  // No IDENTIFY answer: a non-rotating device still says 1, an unknown one "?".
  fake_.answers.clear();
  // With the answer queue empty, SendScsi fails, and the rate has to come from the rotational
  // attribute.
  fake_.attributes = {{"queue/discard_max_bytes", "4096"}, {"queue/rotational", "0"}};
  EXPECT_EQ(TrimReport(Handle(), 1, &result), "TRIM=Y, seekPenalty=N, RPM=1\n");
  EXPECT_EQ(result, 1);
  fake_.attributes = {};
  EXPECT_EQ(TrimReport(Handle(), 1, &result), "TRIM=?, seekPenalty=?, RPM=?\n");
}

// The system's transport on things that are not SCSI devices.
TEST(SystemDriveTransport, RefusesCommandsAndAttributesOfAPlainFile) {
  // No fake transport is installed in this test, so ReadSector below goes to the system's
  // transport as well.
  qx::FakeDeviceSpec spec;
  spec.data.assign(512, 0);
  const qx::FileHandle h = qx::CreateFakeDeviceHandle(std::move(spec));
  ScsiRequest r;
  r.cdbLength = 10;
  r.cdb[0] = 0x28;
  EXPECT_FALSE(SystemDriveTransport().SendScsi(h, &r));
  std::string value;
  EXPECT_FALSE(SystemDriveTransport().ReadDeviceAttribute(h, "queue/rotational", &value));
  uint8_t buffer[512];
  EXPECT_FALSE(RawDiskIo::ReadSector(qx::HandleAsPointer(h), buffer, 0, 1));
  // The handle was made directly and not by a fixture, so the test has to close it itself.
  qx::CloseFileHandle(h);
}

}  // namespace
}  // namespace rawdisk
