// The disk records RawDiskIo::GetDiskInfo hands out: one DiskInfo per disk, with its
// identity, geometry and sizes, feature flags, SMART blocks and attribute entries.
//
// Both records are plain value types; their layout is part of the library's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One SMART attribute as the caller sees it; raw bytes not taken from the drive's entry
// are 0.
struct DiskInfoAttribute {
  uint8_t Id = 0;
  uint8_t CurrentValue = 0;
  uint8_t WorstValue = 0;
  uint8_t ThresholdValue = 0;
  uint8_t Reserved[4] = {};  // always 0
  uint64_t RawValue = 0;     // little-endian bytes of the entry's raw value
};
static_assert(sizeof(DiskInfoAttribute) == 16);
static_assert(offsetof(DiskInfoAttribute, ThresholdValue) == 3);
static_assert(offsetof(DiskInfoAttribute, RawValue) == 8);

struct DiskInfo {
  uint8_t SmartReadData[512] = {};
  uint8_t SmartReadThreshold[512] = {};
  std::vector<DiskInfoAttribute> Attributes;

  bool IsSmartSupported = false;
  bool HasWorstValue = false;      // false for the two 8-byte raw layouts
  bool HasThresholdValue = false;  // the same as HasWorstValue
  bool IsThresholdCorrect = false;
  bool IsRawValues8 = false;
  bool IsRawValues7 = false;
  bool IsLba48Supported = false;
  bool IsApmSupported = false;
  bool IsAamSupported = false;
  bool IsNcqSupported = false;
  bool IsDeviceSleepSupported = false;
  bool IsMaxtorMinute = false;
  bool IsSsd = false;
  bool IsTrimSupported = false;

  int32_t PhysicalDriveId = 0;
  int32_t ScsiPort = 0;
  int32_t ScsiTargetId = 0;
  int32_t ScsiBus = 0;
  int32_t SiliconImageType = 0;
  int32_t TotalDiskSize = 0;  // MB of 1,000,000 bytes
  int32_t Cylinder = 0;
  int32_t Head = 0;
  int32_t Sector = 0;
  int32_t Sector28 = 0;
  uint64_t Sector48 = 0;
  uint64_t NumberOfSectors = 0;
  int32_t DiskSizeChs = 0;
  int32_t DiskSizeLba28 = 0;
  int32_t DiskSizeLba48 = 0;
  int32_t DiskSizeWmi = 0;  // size the system reports, MB minus 49
  int32_t BufferSize = 0;
  uint64_t NvCacheSize = 0;
  int32_t TransferModeType = 0;
  int32_t MeasuredPowerOnHours = 0;
  int32_t PowerOnCount = 0;
  int32_t HostWrites = 0;
  int32_t HostReads = 0;
  int32_t GBytesErased = 0;
  int32_t NandWrites = 0;
  int32_t WearLevelingCount = 0;
  int32_t Life = 0;
  int32_t Major = 0;
  int32_t InterfaceType = 0;
  int32_t CommandType = 0;
  int32_t DiskVendorId = 0;
  int32_t UsbVendorId = 0;
  int32_t UsbProductId = 0;
  uint8_t Target = 0;
  uint8_t CsmiPhyEntity[64] = {};

  std::wstring SerialNumber;
  std::wstring FirmwareRev;
  std::wstring Model;
  std::wstring WmiModel;  // the model the system reports
  std::wstring ModelSerial;
  std::wstring MaxTransferMode;
  std::wstring CurrentTransferMode;
  std::wstring MajorVersion;
  std::wstring MinorVersion;
  std::wstring Interface;
  std::wstring UsbDeviceName;
  std::wstring SsdVendorString;
  std::wstring DeviceNominalFormFactor;
  std::wstring PnpDeviceId;

  int32_t Temperature = 0;
  uint8_t IdentifyDevice[512] = {};
  int32_t NominalMediaRotationRate = 0;

  // Health: 0 unknown, 1 good, 2 caution, 3 bad.
  int32_t DiskStatus = 0;
};
