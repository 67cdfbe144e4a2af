// Drive identification: the IDENTIFY transports tried for a disk and their order, and the
// walk over a CSMI port, with a fake drive transport.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rawdisk/smart/AtaSmart.h"
#include "tests/rawdisk/FakeDriveTransport.h"
#include "tests/rawdisk/IdentifyBlock.h"

namespace rawdisk {
namespace {

using testing::FakeDriveTransport;
using testing::IdentifyBlock;
using testing::ScopedDriveTransport;
using testing::TypicalSataDisk;

std::vector<std::wstring> g_trace;
void Collect(const wchar_t* line) { g_trace.emplace_back(line); }

bool Traced(const wchar_t* text) {
  for (const std::wstring& l : g_trace)
    if (l == text) return true;
  return false;
}

class IdentificationTest : public ::testing::Test {
 protected:
  FakeDriveTransport fake;
  ScopedDriveTransport scope{&fake};
  CAtaSmart smart;
  SmartTraceSink oldSink = nullptr;

  void SetUp() override {
    g_trace.clear();
    oldSink = SetSmartTraceSink(&Collect);
    fake.drives[0] = std::vector<uint8_t>(4096, 0);
  }
  void TearDown() override { SetSmartTraceSink(oldSink); }

  // The device answers IDENTIFY (command byte 0xEC somewhere in the block) with `block`
  // when accept says so, and nothing else.
  void AnswerIdentify(std::function<bool(const ScsiRequest&)> accept) {
    IdentifyBlock b = TypicalSataDisk();
    b.Word(82, 0);  // no SMART reading
    const std::vector<uint8_t> data = b.Vector();
    fake.onScsi = [accept, data](qx::FileHandle, ScsiRequest* r) {
      const bool identify = std::memchr(r->cdb, 0xEC, r->cdbLength) != nullptr;
      testing::FakeScsiAnswer a;
      if (identify && accept(*r)) {
        a.data = data;
      } else {
        a.status = kScsiStatusCheckCondition;
        a.sense = testing::FixedSense(kSenseIllegalRequest, 0x20, 0);
      }
      return FakeDriveTransport::Apply(a, r);
    };
  }
  std::vector<uint8_t> Opcodes() const {
    std::vector<uint8_t> out;
    for (const auto& c : fake.calls) out.push_back(c.cdb[0]);
    return out;
  }
};

TEST_F(IdentificationTest, ParallelSlaveAnsweringOnlyAtB0) {
  AnswerIdentify([](const ScsiRequest& r) { return r.cdb[13] == 0xB0; });
  ASSERT_EQ(smart.GetDiskInfo(0, -1, -1, INTERFACE_TYPE_UNKNOWN, 0, 0, -1, 0, 0, 0, L""), 1);
  EXPECT_EQ(smart.vars[0].Target, 0xB0);
  EXPECT_EQ(smart.vars[0].CommandTypeString, L"pd2");
  EXPECT_EQ(smart.vars[0].CommandType, CMD_TYPE_PHYSICAL_DRIVE);
  EXPECT_TRUE(Traced(L"DoIdentifyDevicePd(0, 0xB0) - 3"));
  // The same drive number again is refused before any command.
  const size_t calls = fake.calls.size();
  EXPECT_EQ(smart.GetDiskInfo(0, -1, -1, 0, 0, 0, -1, 0, 0, 0, L""), 0);
  EXPECT_EQ(fake.calls.size(), calls);
  EXPECT_EQ(fake.OpenHandles(), 0u);
}

TEST_F(IdentificationTest, UsbBridgeRows) {
  struct Case {
    const char* name;
    int vendor, product;
    bool jmicronAndSat;            // FlagUsbJmicron and FlagUsbSat
    std::vector<uint8_t> opcodes;  // first CDB byte of every command sent, in order
    const wchar_t* traced;
  } cases[] = {
      {"Logitec 0x00D9 is never sent a command",
       0x0789,
       0x00D9,
       true,
       {},
       L"FALSE: usbVendorId == USB_VENDOR_LOGITEC && productId == 0x00D9"},
      {"JMicron with its kinds off", 0x152D, 0x2338, false, {}, L"FALSE - USB0"},
      {"JMicron", 0x152D, 0x2338, true, {0xDF, 0xA1, 0xDF, 0xA1}, L"FALSE - USB0"},
      {"I-O DATA falls through to the general row",
       0x04BB,
       0x0001,
       true,
       {0xE3, 0xE3, 0xA1, 0xDF, 0xF8, 0x24, 0xE0, 0xA1, 0xDF, 0xF8, 0x24, 0xE0},
       L"else (USB-HDD)"},
      {"Cypress", 0x04B4, 0x6830, true, {0x24, 0x24}, L"usbVendorId == USB_VENDOR_CYPRESS"},
  };
  AnswerIdentify([](const ScsiRequest&) { return false; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.calls.clear();
    g_trace.clear();
    smart.FlagUsbJmicron = smart.FlagUsbSat = c.jmicronAndSat;
    EXPECT_EQ(smart.GetDiskInfo(0, -1, -1, INTERFACE_TYPE_USB, c.vendor, c.product, -1, 0, 0, 0, L""), 0);
    EXPECT_EQ(Opcodes(), c.opcodes);
    EXPECT_TRUE(Traced(c.traced));
  }
  EXPECT_TRUE(smart.vars.empty());
}

TEST_F(IdentificationTest, BridgeAnswerIsAddedWithItsKind) {
  // A SAT bridge of an unknown maker answers the first general attempt.
  AnswerIdentify([](const ScsiRequest& r) { return r.cdb[0] == 0xA1 && r.cdb[8] == 0xA0; });
  ASSERT_EQ(smart.GetDiskInfo(0, -1, -1, INTERFACE_TYPE_USB, 0x1234, 0x5678, -1, 0, 0, 0, L""), 1);
  EXPECT_EQ(smart.vars[0].CommandType, CMD_TYPE_SAT);
  EXPECT_EQ(smart.vars[0].CommandTypeString, L"sa1");
  EXPECT_TRUE(Traced(L"AddDisk - USB10"));
  // A bridged disk without a drive number gets no attempt.
  EXPECT_EQ(smart.GetDiskInfo(-1, 0, 0, INTERFACE_TYPE_USB, 0, 0, -1, 0, 0, 0, L""), 0);
}

TEST_F(IdentificationTest, PortOnlyDiskIsTriedThroughTheMiniportOnly) {
  EXPECT_EQ(smart.GetDiskInfo(-1, 2, 1, INTERFACE_TYPE_UNKNOWN, 0, 0, -1, 0, 0, 0, L""), 0);
  EXPECT_TRUE(fake.calls.empty());
  ASSERT_EQ(fake.portCalls.size(), 1u);
  EXPECT_EQ(fake.portCalls[0].kind, PortRequestKind::kScsiMiniport);
  EXPECT_EQ(fake.portCalls[0].port, 2);
}

// CSMI answers for a port: driver info, RAID info with the given counts, RAID config with
// one member drive, PHY info with two PHYs attached to SAS addresses whose byte 2 is 0x11
// and 0x22; IDENTIFY through STP answers with a disk per PHY.
struct CsmiPort {
  uint32_t sets = 1, drivesPerSet = 2;
  uint8_t memberByte = 0x22;
  bool failConfig = false;
  std::vector<uint32_t> codes;

  bool Answer(uint32_t code, uint8_t* block, uint32_t size) {
    codes.push_back(code);
    auto put32 = [&](uint32_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) block[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    switch (code) {
      case 1:
        return true;
      case 10:
        put32(28, sets);
        put32(32, drivesPerSet);
        return true;
      case 11:
        if (failConfig) return false;
        if (size >= 64 + 136) {
          block[64] = 'M';                  // a drive's model
          block[64 + 88 + 2] = memberByte;  // its SAS address, byte 2
        }
        return true;
      case 20:
        block[28] = 2;
        block[32 + 48 + 2] = 0x11;
        block[32 + 64 + 48 + 2] = 0x22;
        return true;
      case 25: {
        IdentifyBlock b = TypicalSataDisk();
        b.Word(82, 0).Serial(block[32 + 2] == 0x11 ? "PHY-ONE" : "PHY-TWO");
        std::memcpy(block + 164, b.bytes, 512);
        return true;
      }
      default:
        return false;
    }
  }
};

TEST_F(IdentificationTest, CsmiPortAddsTheDisksOfItsPhys) {
  CsmiPort port;
  fake.onPort = [&](PortRequestKind, int, uint32_t code, void* block, uint32_t size) {
    return port.Answer(code, static_cast<uint8_t*>(block), size);
  };
  smart.CsmiType = 1;
  EXPECT_EQ(smart.AddDiskCsmi(0), 1);
  ASSERT_EQ(smart.vars.size(), 2u);
  EXPECT_EQ(smart.vars[0].CommandType, CMD_TYPE_CSMI);
  EXPECT_EQ(smart.vars[0].PhysicalDriveId, -1);
  EXPECT_EQ(smart.vars[0].CsmiPhyEntity[50], 0x11);

  // Only RAID members: the PHY whose attached address matches the member drive.
  smart.vars.clear();
  smart.CsmiType = 2;
  EXPECT_EQ(smart.AddDiskCsmi(0), 1);
  ASSERT_EQ(smart.vars.size(), 1u);
  EXPECT_EQ(smart.vars[0].SerialNumber, L"PHY-TWO");

  // No RAID set: nothing qualifies, the port was still walked.
  smart.vars.clear();
  port.sets = 0;
  EXPECT_EQ(smart.AddDiskCsmi(0), 1);
  EXPECT_TRUE(smart.vars.empty());

  smart.CsmiType = 0;
  EXPECT_EQ(smart.AddDiskCsmi(0), 0);
}

TEST_F(IdentificationTest, CsmiCountsAreBoundedAndFailuresEndThePort) {
  CsmiPort port;
  fake.onPort = [&](PortRequestKind, int, uint32_t code, void* block, uint32_t size) {
    return port.Answer(code, static_cast<uint8_t*>(block), size);
  };
  smart.CsmiType = 1;
  // Counts no controller has: refused before anything is allocated from them.
  struct Counts {
    uint32_t sets, drives;
  } hostile[] = {{0xFFFFFFFFu, 0xFFFFFFFFu}, {0x10000, 1}, {1, 0x1000000}};
  for (const Counts& c : hostile) {
    port.codes.clear();
    port.sets = c.sets;
    port.drivesPerSet = c.drives;
    EXPECT_EQ(smart.AddDiskCsmi(0), 0);
    EXPECT_EQ(port.codes, (std::vector<uint32_t>{1, 10}));
  }
  port.sets = 2;
  port.drivesPerSet = 4;
  port.failConfig = true;
  port.codes.clear();
  EXPECT_EQ(smart.AddDiskCsmi(0), 0);
  EXPECT_EQ(port.codes, (std::vector<uint32_t>{1, 10, 11}));
  EXPECT_TRUE(smart.vars.empty());
}

}  // namespace
}  // namespace rawdisk
