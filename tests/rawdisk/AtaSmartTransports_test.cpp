// The drive command transports of CAtaSmart, with a fake transport in place of SG_IO and
// the controller interfaces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/qx_error.h"
#include "rawdisk/FakeDriveTransport.h"
#include "rawdisk/smart/AtaSmart.h"

namespace rawdisk {
namespace {

using testing::FakeDriveTransport;
using testing::FakeScsiAnswer;
using testing::FixedSense;
using testing::ScopedDriveTransport;

// Lists the leading bytes and fills up to length with zeros, so the tables below leave out
// trailing zeros. A list longer than length would be cut by the resize.
std::vector<uint8_t> Bytes(std::initializer_list<int> bytes, size_t length) {
  std::vector<uint8_t> out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  out.resize(length, 0);
  return out;
}

// Takes only the first length bytes of the block, so comparing the result checks the block's
// length as well as its content.
std::vector<uint8_t> CdbOf(const BridgeCdb& cdb) { return {cdb.bytes, cdb.bytes + cdb.length}; }

// The command blocks of each bridge type with device select B0 and sub-command D8.
TEST(BridgeCommandBlocks, EachBridgeRowExactly) {
  struct Case {
    int type;
    AtaRequest request;
    std::vector<uint8_t> bytes;
  };
  using R = AtaRequest;
  // In the SMART rows B0 is both the device select and the command, D0, D1 or D8 is the
  // sub-command, and 4F C2 is the signature ATA requires in LBA mid and high. Identify has command
  // EC and no signature. Note the small differences between requests: type 3 control uses protocol
  // byte 06 (no data) in place of 08 (data in) with sector count 0, type 4 has LBA low 1 for the
  // thresholds only, and type 8 control clears byte 4.
  const Case cases[] = {
      {3, R::kIdentify, Bytes({0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0xB0, 0xEC}, 12)},
      {3, R::kSmartReadData, Bytes({0xA1, 0x08, 0x0E, 0xD0, 0x01, 0x01, 0x4F, 0xC2, 0xB0, 0xB0}, 12)},
      {3, R::kSmartReadThresholds, Bytes({0xA1, 0x08, 0x0E, 0xD1, 0x01, 0x01, 0x4F, 0xC2, 0xB0, 0xB0}, 12)},
      {3, R::kSmartControl, Bytes({0xA1, 0x06, 0x0E, 0xD8, 0x00, 0x01, 0x4F, 0xC2, 0xB0, 0xB0}, 12)},
      {4, R::kIdentify, Bytes({0xF8, 0x00, 0x22, 0x10, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0xB0, 0xEC}, 12)},
      {4, R::kSmartReadData,
       Bytes({0xF8, 0x00, 0x22, 0x10, 0x01, 0xD0, 0x01, 0x00, 0x4F, 0xC2, 0xB0, 0xB0}, 12)},
      {4, R::kSmartReadThresholds,
       Bytes({0xF8, 0x00, 0x22, 0x10, 0x01, 0xD1, 0x01, 0x01, 0x4F, 0xC2, 0xB0, 0xB0}, 12)},
      {4, R::kSmartControl,
       Bytes({0xF8, 0x00, 0x22, 0x10, 0x01, 0xD8, 0x01, 0x00, 0x4F, 0xC2, 0xB0, 0xB0}, 12)},
      {5, R::kIdentify, Bytes({0xE3, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0xB0, 0xEC}, 12)},
      {5, R::kSmartReadData, Bytes({0xE3, 0x00, 0xD0, 0x00, 0x00, 0x4F, 0xC2, 0xB0, 0xB0}, 12)},
      {5, R::kSmartReadThresholds, Bytes({0xE3, 0x00, 0xD1, 0x00, 0x00, 0x4F, 0xC2, 0xB0, 0xB0}, 12)},
      {5, R::kSmartControl, Bytes({0xE3, 0x00, 0xD8, 0x00, 0x00, 0x4F, 0xC2, 0xB0, 0xB0}, 12)},
      {6, R::kIdentify, Bytes({0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB0, 0xEC, 0x4C}, 10)},
      {6, R::kSmartReadData, Bytes({0xE0, 0x00, 0xD0, 0x00, 0x00, 0x4F, 0xC2, 0xB0, 0xB0, 0x4C}, 10)},
      {6, R::kSmartReadThresholds, Bytes({0xE0, 0x00, 0xD1, 0x00, 0x00, 0x4F, 0xC2, 0xB0, 0xB0, 0x4C}, 10)},
      {6, R::kSmartControl, Bytes({0xE0, 0x00, 0xD8, 0x00, 0x00, 0x4F, 0xC2, 0xB0, 0xB0, 0x4C}, 10)},
      {7, R::kIdentify, Bytes({0xDF, 0x10, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xB0, 0xEC}, 12)},
      {7, R::kSmartReadData,
       Bytes({0xDF, 0x10, 0x00, 0x02, 0x00, 0xD0, 0x01, 0x01, 0x4F, 0xC2, 0xB0, 0xB0}, 12)},
      {7, R::kSmartReadThresholds,
       Bytes({0xDF, 0x10, 0x00, 0x02, 0x00, 0xD1, 0x01, 0x01, 0x4F, 0xC2, 0xB0, 0xB0}, 12)},
      {7, R::kSmartControl,
       Bytes({0xDF, 0x10, 0x00, 0x02, 0x00, 0xD8, 0x01, 0x01, 0x4F, 0xC2, 0xB0, 0xB0}, 12)},
      {8, R::kIdentify,
       Bytes({0x24, 0x24, 0x00, 0xBE, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xB0, 0xEC}, 16)},
      {8, R::kSmartReadData,
       Bytes({0x24, 0x24, 0x00, 0xBE, 0x01, 0x00, 0xD0, 0x00, 0x00, 0x4F, 0xC2, 0xB0, 0xB0}, 16)},
      {8, R::kSmartReadThresholds,
       Bytes({0x24, 0x24, 0x00, 0xBE, 0x01, 0x00, 0xD1, 0x00, 0x00, 0x4F, 0xC2, 0xB0, 0xB0}, 16)},
      {8, R::kSmartControl,
       Bytes({0x24, 0x24, 0x00, 0xBE, 0x00, 0x00, 0xD8, 0x00, 0x00, 0x4F, 0xC2, 0xB0, 0xB0}, 16)},
  };
  for (const Case& c : cases) {
    BridgeCdb cdb;
    // The sub-command is passed for each request but shows up only in the control rows; identify
    // and the two reads use their own fixed values.
    ASSERT_TRUE(BuildBridgeCdb(c.type, c.request, 0xB0, kSmartEnableOperations, &cdb));
    EXPECT_EQ(CdbOf(cdb), c.bytes) << "type " << c.type << " request " << static_cast<int>(c.request);
  }
  BridgeCdb cdb;
  // Types without a command block are refused through the return value, so a caller must check it
  // before using the block.
  for (int type : {0, 1, 2, 9, 10, 12})
    EXPECT_FALSE(BuildBridgeCdb(type, AtaRequest::kIdentify, 0xA0, 0, &cdb));
}

// With a data length of 0 the protocol byte changes from 08 to 06 and the flags from 0E to 20,
// while the sector count in byte 6 stays 1. For SMART, bytes 8, 10 and 12 become 01, 4F and C2
// although the third argument is 0; for identify they stay 0.
TEST(BridgeCommandBlocks, AtaPassThrough16ForThePhysicalDrive) {
  EXPECT_EQ(CdbOf(BuildAtaPassThrough16(kAtaIdentifyDevice, 0, 0, 0xA0, 512)),
            Bytes({0x85, 0x08, 0x0E, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC, 0}, 16));
  EXPECT_EQ(CdbOf(BuildAtaPassThrough16(kAtaSmart, kSmartReadThresholds, 0, 0xB0, 512)),
            Bytes({0x85, 0x08, 0x0E, 0, 0xD1, 0, 0x01, 0, 0x01, 0, 0x4F, 0, 0xC2, 0xB0, 0xB0, 0}, 16));
  EXPECT_EQ(CdbOf(BuildAtaPassThrough16(kAtaSmart, kSmartEnableOperations, 0, 0xA0, 0)),
            Bytes({0x85, 0x06, 0x20, 0, 0xD8, 0, 0x01, 0, 0x01, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}, 16));
}

// Sets only the data, one ATA sector of a single value. The other fields keep their defaults,
// which the senders accept as a successful command; tests change a field to make it fail.
FakeScsiAnswer Answer512(uint8_t fill) {
  FakeScsiAnswer a;
  a.data.assign(512, fill);
  return a;
}

// Member order matters: use_ points at fake_, so fake_ must be declared first to be built before
// it and destroyed after it.
class TransportTest : public ::testing::Test {
 protected:
  // Drive 3 is the only drive the fake has. Tests use other numbers, such as 4 or 9, for a missing
  // drive.
  void SetUp() override { fake_.drives[3] = std::vector<uint8_t>(4096, 0x5A); }
  // Runs after each test body, so a sender that returns early on a failure without closing its
  // handle is caught as well.
  void TearDown() override { EXPECT_EQ(fake_.OpenHandles(), 0u) << "every sender closes its device"; }
  FakeDriveTransport fake_;
  ScopedDriveTransport use_{&fake_};
  CAtaSmart smart_;
};

TEST_F(TransportTest, IdentifyThroughABridgeSendsItsBlockAndTakesTheAnswer) {
  FakeScsiAnswer a = Answer512(0x11);
  fake_.answers = {a};
  uint8_t buffer[512] = {};
  ASSERT_EQ(smart_.DoIdentifyDeviceSat(3, 0xA0, buffer, CMD_TYPE_JMICRON), 1);
  ASSERT_EQ(fake_.calls.size(), 1u);
  BridgeCdb expected;
  // The expected block comes from the same builder, whose bytes the table test above pins down.
  // What is checked here is that the sender passes it on unchanged.
  BuildBridgeCdb(CMD_TYPE_JMICRON, AtaRequest::kIdentify, 0xA0, 0, &expected);
  EXPECT_EQ(fake_.calls[0].cdb, CdbOf(expected));
  EXPECT_EQ(fake_.calls[0].direction, ScsiDirection::kFromDevice);
  EXPECT_EQ(fake_.calls[0].dataLength, 512u);
  EXPECT_EQ(fake_.calls[0].timeoutMs, 2000u);
  EXPECT_EQ(fake_.opened, std::vector<int>{3});
  // The first and the last byte together show that the answer was copied over the full 512 bytes.
  EXPECT_EQ(buffer[0], 0x11);
  EXPECT_EQ(buffer[511], 0x11);
}

// An answer counts only when the command succeeded; the buffer is zeroed first.
TEST_F(TransportTest, BridgeAnswersCountOnlyWhenTheCommandSucceeded) {
  // Each of the four answers has exactly one thing wrong: a check condition, 80 of the 512 bytes
  // not transferred, a command that was never sent, and a host error. Three of them still carry
  // data, which must not reach the caller.
  FakeScsiAnswer checkCondition = Answer512(0x11);
  checkCondition.status = kScsiStatusCheckCondition;
  checkCondition.sense = FixedSense(kSenseIllegalRequest, 0x20, 0x00);
  FakeScsiAnswer shortAnswer = Answer512(0x11);
  shortAnswer.residual = 80;
  FakeScsiAnswer notSent;
  notSent.sent = false;
  FakeScsiAnswer hostError = Answer512(0x11);
  hostError.hostStatus = 1;
  for (const FakeScsiAnswer& a : {checkCondition, shortAnswer, notSent, hostError}) {
    // Queued anew for each pass, so that each call meets exactly one answer.
    fake_.answers = {a};
    uint8_t buffer[512];
    // The pattern 77 differs from both 0 and the answer's 11. A zero afterwards proves that the
    // call cleared the buffer, and an 11 would mean that a failed answer leaked through.
    std::memset(buffer, 0x77, sizeof buffer);
    EXPECT_EQ(smart_.DoIdentifyDeviceSat(3, 0xA0, buffer, CMD_TYPE_SAT), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[511], 0);
  }
}

TEST_F(TransportTest, BridgeSendersRefuseUnknownTypesAndMissingDrives) {
  uint8_t buffer[512];
  // An unknown type is refused before the device is opened, which is why openCount is still 0
  // below although drive 3 exists.
  EXPECT_EQ(smart_.DoIdentifyDeviceSat(3, 0xA0, buffer, CMD_TYPE_SILICON_IMAGE), 0);
  EXPECT_EQ(smart_.DoIdentifyDeviceSat(3, 0xA0, buffer, 9), 0);
  EXPECT_EQ(smart_.DoIdentifyDeviceSat(4, 0xA0, buffer, CMD_TYPE_SAT), 0);  // no drive 4
  EXPECT_TRUE(fake_.calls.empty());
  EXPECT_EQ(fake_.openCount, 0);
}

TEST_F(TransportTest, SmartReadThroughABridgeFillsTheRecordOnlyOnSuccess) {
  // One record serves all three steps, so the failed read in the middle can be checked against
  // what the first read left in it.
  DiskSmartRecord r;
  r.CommandType = CMD_TYPE_SUNPLUS;
  FakeScsiAnswer data = Answer512(0);
  // The attribute table starts at byte 2 with 12 bytes per entry: the id at +0, the current value
  // at +3 and the raw value from +5. Byte 2 is thus the first id and byte 5 its current value.
  data.data[2] = 0x05;  // one attribute entry
  data.data[5] = 100;
  fake_.answers = {data};
  ASSERT_EQ(smart_.GetSmartAttributeSat(3, 0xA0, &r), 1);
  EXPECT_EQ(r.AttributeCount, 1u);
  EXPECT_EQ(fake_.calls[0].cdb[7], 0x00);  // Sunplus: LBA low 0 for READ DATA

  // The fill of 33 would show up in the record if a failed command's data were parsed, so the old
  // id 05 and the count of 1 prove that nothing was written.
  FakeScsiAnswer failed = Answer512(0x33);
  failed.status = kScsiStatusCheckCondition;
  failed.sense = FixedSense(kSenseMediumError, 0x11, 0);
  fake_.answers = {failed};
  EXPECT_EQ(smart_.GetSmartAttributeSat(3, 0xA0, &r), 0);
  EXPECT_EQ(r.SmartReadData[2], 0x05);  // as it was
  EXPECT_EQ(r.AttributeCount, 1u);

  FakeScsiAnswer thresholds = Answer512(0);
  // Threshold entries start at byte 2 too, but the threshold follows the id directly, so the 36
  // goes into byte 3.
  thresholds.data[2] = 0x05;
  thresholds.data[3] = 36;
  fake_.answers = {thresholds};
  ASSERT_EQ(smart_.GetSmartThresholdSat(3, 0xA0, &r), 1);
  // Calls pile up over the test, so the newest one is read with back(), not with index 0.
  EXPECT_EQ(fake_.calls.back().cdb[7], 0x01);  // and 1 for READ THRESHOLDS
  EXPECT_EQ(r.Threshold[0].ThresholdValue, 36);
}

TEST_F(TransportTest, PhysicalDriveIdentifyNeedsAModel) {
  // The command succeeds here and only the content is rejected: an all-zero sector has no model
  // text, so the result is 0.
  FakeScsiAnswer noModel = Answer512(0);
  fake_.answers = {noModel};
  uint8_t buffer[512];
  std::memset(buffer, 0x77, sizeof buffer);
  EXPECT_EQ(smart_.DoIdentifyDevicePd(3, 0xA0, buffer), 0);
  EXPECT_EQ(buffer[100], 0);
  ASSERT_EQ(fake_.calls.size(), 1u);
  EXPECT_EQ(fake_.calls[0].cdb, CdbOf(BuildAtaPassThrough16(kAtaIdentifyDevice, 0, 0, 0xA0, 512)));

  FakeScsiAnswer withModel = Answer512(0);
  // Byte 54 is word 27 of the identify data, where the model text begins. The buffer is expected
  // to start with the same 'T', so the sender hands the text over in drive order; swapping the
  // byte pairs is a separate step.
  std::memcpy(withModel.data.data() + 54, "TQ EMIUH RAODKS", 15);
  fake_.answers = {withModel};
  EXPECT_EQ(smart_.DoIdentifyDevicePd(3, 0xB0, buffer), 1);
  EXPECT_EQ(buffer[54], 'T');
  // Byte 13 of the 16-byte block is the device register, so the caller's B0 must arrive there
  // unchanged.
  EXPECT_EQ(fake_.calls[1].cdb[13], 0xB0);
}

TEST_F(TransportTest, PhysicalDriveSmartReads) {
  DiskSmartRecord r;
  FakeScsiAnswer data = Answer512(0);
  // C2 is attribute 194, the temperature. Its raw value starts five bytes after the id, at byte 7,
  // and the record takes the 41 from there.
  data.data[2] = 0xC2;
  data.data[7] = 41;  // raw byte 0: 41 degrees
  fake_.answers = {data};
  ASSERT_EQ(smart_.GetSmartAttributePd(3, 0xA0, &r), 1);
  EXPECT_EQ(fake_.calls[0].cdb, CdbOf(BuildAtaPassThrough16(kAtaSmart, kSmartReadData, 1, 0xA0, 512)));
  EXPECT_EQ(r.Temperature, 41);

  // An answer without a single attribute reads, but the fill reports nothing found.
  fake_.answers = {Answer512(0)};
  EXPECT_EQ(smart_.GetSmartAttributePd(3, 0xA0, &r), 0);
  // With no answer queued, the threshold read has nothing to succeed with and must return 0.
  fake_.answers = {};
  EXPECT_EQ(smart_.GetSmartThresholdPd(3, 0xA0, &r), 0);
}

TEST_F(TransportTest, SmartControlCommandsAreNeverSent) {
  const uint8_t entity[64] = {};
  // Both routes are set up to succeed, the port handler with true and the SCSI side with two
  // queued answers. The zeros below therefore come from the senders themselves and not from a
  // failing transport.
  fake_.onPort = [](PortRequestKind, int, uint32_t, void*, uint32_t) { return true; };
  fake_.answers = {Answer512(0), Answer512(0)};
  EXPECT_EQ(smart_.ControlSmartStatusPd(3, 0xA0, kSmartEnableOperations), 0);
  EXPECT_EQ(smart_.ControlSmartStatusSat(3, 0xA0, kSmartEnableOperations, CMD_TYPE_SAT), 0);
  EXPECT_EQ(smart_.ControlSmartStatusScsi(0, 0, kSmartEnableOperations), 0);
  EXPECT_EQ(smart_.ControlSmartStatusCsmi(0, entity, kSmartDisableOperations), 0);
  // The return value alone would not tell a refused command from a failed one; the empty call
  // lists and the open count of 0 do.
  EXPECT_TRUE(fake_.calls.empty());
  EXPECT_TRUE(fake_.portCalls.empty());
  EXPECT_EQ(fake_.openCount, 0);
}

TEST_F(TransportTest, MiniportIdentifyBlockAndAnswer) {
  fake_.onPort = [](PortRequestKind kind, int, uint32_t, void* block, uint32_t) {
    auto* b = static_cast<uint8_t*>(block);
    // The sector starts at byte 44, 16 bytes after the 28-byte header, and ends at byte 555,
    // inside the 557-byte block.
    if (kind == PortRequestKind::kScsiMiniport) std::memset(b + 44, 0x42, 512);
    return true;
  };
  uint8_t buffer[512] = {};
  ASSERT_EQ(smart_.DoIdentifyDeviceScsi(2, 1, buffer), 1);
  EXPECT_EQ(buffer[0], 0x42);
  ASSERT_EQ(fake_.portCalls.size(), 1u);
  const auto& call = fake_.portCalls[0];
  EXPECT_EQ(call.kind, PortRequestKind::kScsiMiniport);
  EXPECT_EQ(call.port, 2);
  EXPECT_EQ(call.controlCode, 0x1B0501u);
  ASSERT_EQ(call.block.size(), 557u);
  EXPECT_EQ(call.block[0], 28);  // header length
  // The signature fills its eight bytes without a closing zero, so it is cut out by range and not
  // read as a C string.
  EXPECT_EQ(std::string(call.block.begin() + 4, call.block.begin() + 12), "SCSIDISK");
  EXPECT_EQ(call.block[12], 2);  // timeout
  // The header repeats the control code of the call, low byte first; the three low bytes are
  // enough to rebuild 1B0501.
  EXPECT_EQ(call.block[16] | call.block[17] << 8 | call.block[18] << 16, 0x1B0501);
  // The length counts what follows the header: 557 - 28 = 529.
  EXPECT_EQ(call.block[24] | call.block[25] << 8, 529);  // length
  EXPECT_EQ(call.block[28 + 10], 0xEC);                  // command register
  EXPECT_EQ(call.block[28 + 12], 1);                     // drive number = target id

  // A first answer byte of 0 is no answer.
  fake_.onPort = [](PortRequestKind, int, uint32_t, void*, uint32_t) { return true; };
  EXPECT_EQ(smart_.DoIdentifyDeviceScsi(2, 1, buffer), 0);
}

TEST_F(TransportTest, ControllerTransportsFailCleanlyOnThisSystem) {
  // Replaces the fixture's fake for this test body, so the calls below reach the real system
  // transport and must report 0 there.
  ScopedDriveTransport system(&SystemDriveTransport());
  uint8_t buffer[512];
  const uint8_t entity[64] = {};
  DiskSmartRecord r;
  // The WMI reads get no port or drive number, only the record, so the record has to name the
  // device.
  r.PnpDeviceId = L"SCSI\\DISK&VEN_ATA";
  EXPECT_EQ(smart_.DoIdentifyDeviceScsi(0, 0, buffer), 0);
  EXPECT_EQ(smart_.GetSmartAttributeScsi(0, 0, &r), 0);
  EXPECT_EQ(smart_.GetSmartThresholdScsi(0, 0, &r), 0);
  EXPECT_EQ(smart_.DoIdentifyDeviceSi(0, 0, 0, 3112, buffer), 0);
  EXPECT_EQ(smart_.GetSmartAttributeSi(0, &r), 0);
  EXPECT_EQ(smart_.DoIdentifyDeviceCsmi(0, entity, buffer), 0);
  EXPECT_EQ(smart_.GetSmartAttributeCsmi(0, entity, &r), 0);
  EXPECT_EQ(smart_.GetSmartThresholdCsmi(0, entity, &r), 0);
  EXPECT_EQ(smart_.GetSmartAttributeWmi(&r), 0);
  EXPECT_EQ(smart_.GetSmartThresholdWmi(&r), 0);
  EXPECT_EQ(r.AttributeCount, 0u);
}

TEST_F(TransportTest, FailurePredictionDataIsTheSmartBlock) {
  fake_.onPort = [](PortRequestKind kind, int port, uint32_t, void* block, uint32_t size) {
    // 516 is a four-byte prefix plus the 512 vendor bytes. A request of another kind, port or size
    // is turned down, so the read succeeds only if the sender asks for exactly this.
    if (kind != PortRequestKind::kPredictFailure || port != 3 || size != 516) return false;
    auto* b = static_cast<uint8_t*>(block);
    b[4 + 2] = 0x09;  // attribute 9 at byte 2 of the vendor bytes
    // The low raw byte of that attribute, five bytes after its id. The other raw bytes stay 0, so
    // the power-on value is exactly 10 hex.
    b[4 + 7] = 0x10;
    return true;
  };
  DiskSmartRecord r;
  ASSERT_EQ(smart_.GetSmartAttributeSi(3, &r), 1);
  EXPECT_EQ(r.AttributeCount, 1u);
  EXPECT_EQ(r.PowerOnRawValue, 0x10);
}

TEST_F(TransportTest, CsmiRequestsAndTheirFailures) {
  uint8_t block[64] = {};
  // The handler accepts anything, so the 0 for code 5 has to come from the sender's own check,
  // made before the port is called.
  fake_.onPort = [](PortRequestKind, int, uint32_t, void*, uint32_t) { return true; };
  EXPECT_EQ(smart_.SendCsmiIoctl(0, 5, block, sizeof block), 0);  // no signature for code 5
  EXPECT_TRUE(fake_.portCalls.empty());
  ASSERT_EQ(smart_.SendCsmiIoctl(1, 1, block, sizeof block), 1);
  // Seven characters in an eight-byte field: the zero in the last byte ends the string here.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block + 4)), "CSMIALL");
  EXPECT_EQ(block[12], 60);       // timeout
  EXPECT_EQ(block[24], 64 - 28);  // length after the header

  // Any failure of the driver is a failure, whatever its error.
  for (uint32_t error : {qx::kErrNotSupported, qx::kErrIoDevice, qx::kErrGenFailure}) {
    fake_.onPort = [error](PortRequestKind, int, uint32_t, void*, uint32_t) {
      // Sets the error before returning false, the way a failing driver call reports its reason.
      // The sender must not treat some of these codes as success.
      qx::SetLastErrorCode(error);
      return false;
    };
    EXPECT_EQ(smart_.SendCsmiIoctl(1, 20, block, sizeof block), 0) << error;
  }
}

TEST_F(TransportTest, CsmiAtaCommandFrame) {
  uint8_t entity[64] = {};
  entity[28] = 4;                                         // port identifier
  entity[56] = 2;                                         // attached PHY identifier
  // Eight different values, 50 to 57, so that a shifted or reversed copy would show in the first
  // and last address bytes checked below.
  for (int i = 0; i < 8; ++i) entity[48 + i] = 0x50 + i;  // attached SAS address
  fake_.onPort = [](PortRequestKind, int, uint32_t, void* block, uint32_t size) {
    // The data part of the frame starts at byte 164; the handler fills from there to the end of
    // whatever size the sender asked for.
    std::memset(static_cast<uint8_t*>(block) + 164, 0x61, size - 164);
    return true;
  };
  uint8_t data[512] = {};
  ASSERT_EQ(smart_.SendAtaCommandCsmi(1, entity, kAtaSmart, kSmartReadData, 0, data, 512), 1);
  EXPECT_EQ(data[0], 0x61);
  ASSERT_EQ(fake_.portCalls.size(), 1u);
  // Refers to the recorded block itself, so no further port call may be made while b is in use.
  const std::vector<uint8_t>& b = fake_.portCalls[0].block;
  EXPECT_EQ(fake_.portCalls[0].controlCode, 25u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 4)), "CSMISAS");
  EXPECT_EQ(b[28], 2);
  EXPECT_EQ(b[29], 4);
  EXPECT_EQ(b[32], 0x50);
  EXPECT_EQ(b[39], 0x57);
  // Bytes 44 to 63 are the 20-byte register frame sent to the drive: type 27, flag 80 marking a
  // command, then command B0, feature D0, the signature 4F C2 and device A0.
  const std::vector<uint8_t> fis(b.begin() + 44, b.begin() + 64);
  EXPECT_EQ(fis, Bytes({0x27, 0x80, 0xB0, 0xD0, 0x00, 0x4F, 0xC2, 0xA0, 0, 0, 0, 0, 0x00, 0x00}, 20));
  EXPECT_EQ(b[64], 0x11);  // read, PIO
  // The data length is stored low byte first, 00 02 for 512.
  EXPECT_EQ(b[68] | b[69] << 8, 512);
}

TEST_F(TransportTest, WakeUpReadsTheFirstSectorAndClosesTheDrive) {
  smart_.WakeUp(3);
  EXPECT_EQ(fake_.opened, std::vector<int>{3});
  EXPECT_EQ(fake_.closeCount, 1);
  // A negative number and a missing drive are both ignored: the open count stays at the 1 from
  // drive 3.
  smart_.WakeUp(-1);
  smart_.WakeUp(9);
  EXPECT_EQ(fake_.openCount, 1);
}

TEST(IdentifyStrings, CheckAndSwap) {
  struct Case {
    std::string in;
    int result;
    std::string out;
  };
  // The scan stops at the first byte it objects to. A control byte is replaced by a space with
  // result 0, and the 7F after it is not looked at; a 7F gives result 1 and leaves the text as it
  // was, the later 07 included. The literals are split because "\x07B" would be read as one longer
  // hex escape.
  const Case cases[] = {
      {"ABC", 0, "ABC"},
      {std::string("A\x07"
                   "B\x7F",
                   4),
       0, std::string("A B\x7F", 4)},  // a control byte first
      {std::string("A\x7F"
                   "B\x07",
                   4),
       1,
       std::string("A\x7F"
                   "B\x07",
                   4)},
      {std::string("\xC3\xA9", 2), 0, std::string("\xC3\xA9", 2)},  // high bytes pass
  };
  for (const Case& c : cases) {
    // A writable copy, since the check may edit the bytes in place; the size passed along matters
    // because the text has no closing zero.
    std::vector<uint8_t> bytes(c.in.begin(), c.in.end());
    EXPECT_EQ(CAtaSmart::CheckIdentifyString(bytes.data(), static_cast<int>(bytes.size())), c.result);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.out);
  }
  uint8_t model[8] = {'T', 'Q', 'E', 'M', 'U', ' ', '1', '2'};
  // Swaps within pairs only: TQ, EM, "U " and 12 become QT, ME, " U" and 21.
  CAtaSmart::SwapBytePairs(model, 8);
  EXPECT_EQ(std::string(model, model + 8), "QTME U21");
}

}  // namespace
}  // namespace rawdisk
