// IDENTIFY interpretation and disk admission: texts, sizes, versions, transfer modes,
// feature flags, the SMART step and the duplicate rule, over synthetic IDENTIFY blocks and
// a fake drive transport.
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
using testing::FakeScsiAnswer;
using testing::IdentifyBlock;
using testing::ScopedDriveTransport;
using testing::TypicalSataDisk;

class AdmissionTest : public ::testing::Test {
 protected:
  FakeDriveTransport fake;
  ScopedDriveTransport scope{&fake};
  CAtaSmart smart;

  // AddDisk of a block through the physical-drive transport (drive 0, master).
  int Add(IdentifyBlock block, int pd = 0, uint8_t target = 0xA0, int type = CMD_TYPE_PHYSICAL_DRIVE) {
    return smart.AddDisk(pd, -1, -1, -1, target, type, block.bytes, 0, nullptr, L"");
  }
};

// A SMART READ DATA block with a few attributes of a hard disk.
std::vector<uint8_t> SmartData() {
  std::vector<uint8_t> b(512, 0);
  const uint8_t entries[][12] = {
      {0x01, 0x2F, 0x00, 200, 200, 0, 0, 0, 0, 0, 0, 0},
      {0x05, 0x33, 0x00, 200, 200, 0, 0, 0, 0, 0, 0, 0},
      {0x09, 0x32, 0x00, 99, 99, 0x10, 0x27, 0, 0, 0, 0, 0},  // 10000 hours
      {0xC2, 0x22, 0x00, 110, 100, 37, 0, 0, 0, 0, 0, 0},     // 37 degrees
  };
  for (size_t i = 0; i < 4; ++i) std::memcpy(&b[2 + 12 * i], entries[i], 12);
  return b;
}

std::vector<uint8_t> SmartThresholds() {
  std::vector<uint8_t> b(512, 0);
  const uint8_t ids[][2] = {{0x01, 51}, {0x05, 140}, {0x09, 0}, {0xC2, 0}};
  for (size_t i = 0; i < 4; ++i) {
    b[2 + 12 * i] = ids[i][0];
    b[3 + 12 * i] = ids[i][1];
  }
  return b;
}

TEST_F(AdmissionTest, TextsVersionsModesAndFeaturesOfATypicalDisk) {
  fake.drives[0] = std::vector<uint8_t>(4096, 0);  // SMART reads fail: no answers queued
  ASSERT_EQ(Add(TypicalSataDisk()), 1);
  ASSERT_EQ(smart.vars.size(), 1u);
  const DiskSmartRecord& r = smart.vars[0];
  EXPECT_EQ(r.Model, L"WDC WD10EALX-009BA0");
  EXPECT_EQ(r.SerialNumber, L"WD-WCAV12345678");
  EXPECT_EQ(r.FirmwareRev, L"01.01A01");
  EXPECT_EQ(r.ModelReverse, L"DW CDW01AEXL0-90AB 0");
  EXPECT_EQ(r.ModelSerial, L"WDC WD10EALX-009BA0WD-WCAV12345678");
  EXPECT_EQ(r.CommandTypeString, L"pd1");
  EXPECT_EQ(r.Major, 9);
  EXPECT_EQ(r.MajorVersion, L"ACS-2");
  EXPECT_EQ(r.MinorVersion, L"ACS-2 Revision 3");
  EXPECT_EQ(r.MaxTransferMode, L"SATA/300");
  EXPECT_EQ(r.CurrentTransferMode, L"SATA/300");
  EXPECT_EQ(r.TransferModeType, 11);
  EXPECT_EQ(r.Interface, L"Serial ATA");
  EXPECT_EQ(r.InterfaceType, INTERFACE_TYPE_SATA);
  EXPECT_EQ(r.IsSmartSupported, 1);
  EXPECT_EQ(r.IsLba48Supported, 1);
  EXPECT_EQ(r.IsApmSupported, 1);
  EXPECT_EQ(r.IsAamSupported, 1);
  EXPECT_EQ(r.IsNcqSupported, 0);
  EXPECT_EQ(r.NominalMediaRotationRate, 7200);
  EXPECT_EQ(r.IsSsd, 0);
  EXPECT_EQ(r.TotalDiskSize, 1000155u);
  // No SMART answer: the record joins without SMART values.
  EXPECT_EQ(r.IsSmartCorrect, 0);
  EXPECT_EQ(r.Temperature, 0);
  EXPECT_EQ(r.MeasuredPowerOnHours, -1);
}

TEST_F(AdmissionTest, SizesFromGeometryAndLbaCounts) {
  struct Case {
    uint32_t lba28Words;
    uint32_t chs, lba28, lba48, total;
    uint64_t sectors;
  } cases[] = {
      {0x0FFFFFFF, 8406, 137389, 1000155, 1000155, 1953525168},
      // Words 60-61 below the LBA28 limit: the LBA48 size is dropped after it was chosen.
      {0x0FFFFFFE, 8406, 137389, 0, 1000155, 1953525168},
  };
  for (const Case& c : cases) {
    smart.vars.clear();
    IdentifyBlock b = TypicalSataDisk();
    b.Dword(60, c.lba28Words).Word(82, 0);  // no SMART reading
    ASSERT_EQ(Add(b), 1) << std::hex << c.lba28Words;
    const DiskSmartRecord& r = smart.vars[0];
    EXPECT_EQ(r.DiskSizeChs, c.chs);
    EXPECT_EQ(r.DiskSizeLba28, c.lba28);
    EXPECT_EQ(r.DiskSizeLba48, c.lba48);
    EXPECT_EQ(r.TotalDiskSize, c.total);
    EXPECT_EQ(r.NumberOfSectors, c.sectors);
  }
}

TEST_F(AdmissionTest, VersionAndTransferModeWords) {
  struct Case {
    uint16_t w76, w77, w80, w81, w88;
    int major;
    const wchar_t *majorText, *minorText, *maxMode, *curMode;
    int modeType;
  } cases[] = {
      {0x000E, 0x0004, 1 << 11, 0x0100, 0, 11, L"ACS-4", L"---- [0100h]", L"SATA/600", L"SATA/300", 12},
      {0x000E, 0x0006, 1 << 12, 0x0000, 0, 12, L"", L"----", L"SATA/600", L"SATA/600", 12},
      // Parallel ATA: UDMA/100 supported, UDMA/66 selected.
      {0x0000, 0x0000, 1 << 6, 0x0029, 0x103F, 6, L"ATA/ATAPI-6", L"ATA8-ACS version 4", L"UDMA/100",
       L"UDMA/66", 8},
      {0x0000, 0x0000, 1 << 3, 0x0000, 0x0000, 3, L"ATA-3", L"----", L"PIO/DMA", L"PIO/DMA", 2},
  };
  for (const Case& c : cases) {
    smart.vars.clear();
    IdentifyBlock b = TypicalSataDisk();
    b.Word(76, c.w76).Word(77, c.w77).Word(80, c.w80).Word(81, c.w81).Word(88, c.w88).Word(82, 0);
    ASSERT_EQ(Add(b), 1);
    const DiskSmartRecord& r = smart.vars[0];
    EXPECT_EQ(r.Major, c.major);
    EXPECT_EQ(r.MajorVersion, c.majorText);
    EXPECT_EQ(r.MinorVersion, c.minorText);
    EXPECT_EQ(r.MaxTransferMode, c.maxMode);
    EXPECT_EQ(r.CurrentTransferMode, c.curMode);
    EXPECT_EQ(r.TransferModeType, c.modeType);
    EXPECT_EQ(r.Interface, c.w76 != 0 ? L"Serial ATA" : L"Parallel ATA");
  }
}

TEST_F(AdmissionTest, UnusableBlocksAreNotAdded) {
  IdentifyBlock del = TypicalSataDisk();
  del.bytes[60] = 127;  // inside the model area
  EXPECT_EQ(Add(del), 0);

  IdentifyBlock ctrlFirst = TypicalSataDisk();
  ctrlFirst.bytes[58] = 0x07;  // a control byte before the byte 127: it becomes a blank
  ctrlFirst.bytes[60] = 127;
  ctrlFirst.Word(82, 0);
  EXPECT_EQ(Add(ctrlFirst), 1);

  smart.vars.clear();
  IdentifyBlock noGeometry = TypicalSataDisk();
  noGeometry.Word(1, 0).Word(3, 0).Word(6, 0);
  EXPECT_EQ(Add(noGeometry), 0);

  IdentifyBlock noModel = TypicalSataDisk();
  noModel.Model("");
  EXPECT_EQ(Add(noModel), 0);

  // A geometry word out of range is clamped and marks the block as wrong: admitted only
  // by the advanced search.
  IdentifyBlock bigHeads = TypicalSataDisk();
  bigHeads.Word(3, 255).Word(82, 0);
  EXPECT_EQ(Add(bigHeads), 0);
  smart.FlagAdvancedDiskSearch = 1;
  EXPECT_EQ(Add(bigHeads), 1);
  EXPECT_EQ(smart.vars.back().Head, 16);
  EXPECT_EQ(smart.vars.back().IsIdInfoIncorrect, 1);
  EXPECT_TRUE(smart.vars.size() == 1);
}

TEST_F(AdmissionTest, SmartIsReadTwiceAndThresholdsOnceOverThePhysicalDrive) {
  fake.drives[0] = std::vector<uint8_t>(4096, 0);
  fake.answers.push_back(FakeScsiAnswer{.data = SmartData()});
  fake.answers.push_back(FakeScsiAnswer{.data = SmartData()});
  fake.answers.push_back(FakeScsiAnswer{.data = SmartThresholds()});
  ASSERT_EQ(Add(TypicalSataDisk()), 1);
  const DiskSmartRecord& r = smart.vars[0];
  EXPECT_EQ(r.IsSmartEnabled, 1);
  EXPECT_EQ(r.IsSmartCorrect, 1);
  EXPECT_EQ(r.IsThresholdCorrect, 1);
  EXPECT_EQ(r.AttributeCount, 4u);
  EXPECT_EQ(r.Temperature, 37);
  EXPECT_EQ(r.MeasuredPowerOnHours, 10000);
  EXPECT_EQ(r.Threshold[1].ThresholdValue, 140);
  EXPECT_EQ(r.SmartKeyName, L"Smart");
  EXPECT_EQ(r.DiskVendorId, HDD_VENDOR_WESTERN_DIGITAL);
  ASSERT_EQ(fake.calls.size(), 3u);
  EXPECT_EQ(fake.calls[0].cdb[4], 0xD0);  // READ DATA, READ DATA, READ THRESHOLDS
  EXPECT_EQ(fake.calls[1].cdb[4], 0xD0);
  EXPECT_EQ(fake.calls[2].cdb[4], 0xD1);
  EXPECT_EQ(fake.OpenHandles(), 0u);
}

TEST_F(AdmissionTest, SmartFailuresLeaveTheRecordWithoutSmartValues) {
  // A medium error on the first read: nothing is taken.
  fake.drives[0] = std::vector<uint8_t>(4096, 0);
  fake.answers.push_back(FakeScsiAnswer{.status = kScsiStatusCheckCondition,
                                        .sense = testing::FixedSense(kSenseMediumError, 0x11, 0),
                                        .data = SmartData()});
  ASSERT_EQ(Add(TypicalSataDisk()), 1);
  EXPECT_EQ(smart.vars[0].IsSmartEnabled, 0);
  EXPECT_EQ(smart.vars[0].AttributeCount, 0u);
  EXPECT_EQ(smart.vars[0].Temperature, 0);

  // Data equal to the thresholds block: no SMART at all.
  smart.vars.clear();
  fake.answers.clear();
  for (int i = 0; i < 3; ++i) fake.answers.push_back(FakeScsiAnswer{.data = SmartData()});
  ASSERT_EQ(Add(TypicalSataDisk()), 1);
  EXPECT_EQ(smart.vars[0].IsSmartCorrect, 0);
  EXPECT_EQ(smart.vars[0].IsThresholdCorrect, 0);
  EXPECT_EQ(smart.vars[0].IsSmartEnabled, 0);
  EXPECT_EQ(smart.vars[0].MeasuredPowerOnHours, -1);
}

TEST_F(AdmissionTest, DuplicatesAndTheArrayLimit) {
  IdentifyBlock b = TypicalSataDisk();
  b.Word(82, 0);
  ASSERT_EQ(Add(b, 0), 1);
  // The same model and serial over another path: the earlier record has a system model.
  smart.vars[0].WmiModel = L"WDC WD10EALX-009BA0";
  EXPECT_EQ(Add(b, 1), 0);
  EXPECT_EQ(smart.vars.size(), 1u);
  // Without a system model the new record replaces it only with correct SMART data.
  smart.vars[0].WmiModel.clear();
  EXPECT_EQ(Add(b, 1), 0);
  EXPECT_EQ(smart.vars[0].PhysicalDriveId, 0);
  // A port-only record takes the drive number of the new path.
  smart.vars[0].PhysicalDriveId = -1;
  EXPECT_EQ(Add(b, 4), 0);
  EXPECT_EQ(smart.vars[0].PhysicalDriveId, 4);

  smart.vars.clear();
  for (int i = 0; i < 60; ++i) {
    IdentifyBlock d = b;
    d.Serial("SN" + std::to_string(i));
    Add(d, i);
  }
  EXPECT_EQ(smart.vars.size(), 48u);
}

TEST_F(AdmissionTest, SlaveOverABridgeGetsItsCodeAndSsdWordsCount) {
  IdentifyBlock b = TypicalSataDisk();
  b.Word(82, 0).Word(217, 1).Word(169, 1).Word(168, 3).Word(76, 0x010E);
  ASSERT_EQ(Add(b, 2, 0xB0, CMD_TYPE_JMICRON), 1);
  const DiskSmartRecord& r = smart.vars[0];
  EXPECT_EQ(r.CommandTypeString, L"jm2");
  EXPECT_EQ(r.Target, 0xB0);
  EXPECT_EQ(r.IsSsd, 1);
  EXPECT_EQ(r.NominalMediaRotationRate, 1);
  EXPECT_EQ(r.IsTrimSupported, 1);
  EXPECT_EQ(r.IsNcqSupported, 1);
  EXPECT_EQ(r.DeviceNominalFormFactor, L"2.5 inch");
}

}  // namespace
}  // namespace rawdisk
