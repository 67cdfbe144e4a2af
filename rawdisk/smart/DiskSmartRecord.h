// The working record of one disk inside the raw disk library, and the SMART table entries
// it holds.
//
// A record is built from the disk's 512-byte IDENTIFY DEVICE block, its SMART part is
// filled by the drive command transports (SMART READ DATA and READ THRESHOLDS) and by the
// attribute rules, and the enumeration completes it with what only the system knows. It
// never leaves the library: callers get DiskInfo copies.
//
// Integers are 32-bit and signed unless marked; a flag is a 32-bit integer holding 0 or 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rawdisk {

// The SMART tables copy 12-byte entries straight out of the blocks the drive answers; the
// 16-bit status flags are little-endian on the wire and read as they lie in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "SMART entries are read in place");

#pragma pack(push, 1)
// One entry of the attribute table of a SMART READ DATA block (30 entries from byte 2).
struct SmartAttribute {
  uint8_t Id;
  uint16_t StatusFlags;
  uint8_t CurrentValue;
  uint8_t WorstValue;
  uint8_t RawValue[6];  // little-endian
  uint8_t Reserved;     // some vendors keep a seventh raw byte or a threshold here
};

// One entry of the threshold table of a SMART READ THRESHOLDS block (30 entries from byte 2).
struct SmartThreshold {
  uint8_t Id;
  uint8_t ThresholdValue;
  uint8_t Reserved[10];
};
#pragma pack(pop)

static_assert(sizeof(SmartAttribute) == 12);
static_assert(offsetof(SmartAttribute, StatusFlags) == 1);
static_assert(offsetof(SmartAttribute, CurrentValue) == 3);
static_assert(offsetof(SmartAttribute, WorstValue) == 4);
static_assert(offsetof(SmartAttribute, RawValue) == 5);
static_assert(offsetof(SmartAttribute, Reserved) == 11);
static_assert(sizeof(SmartThreshold) == 12);
static_assert(offsetof(SmartThreshold, ThresholdValue) == 1);

constexpr int kSmartEntryCount = 30;
constexpr int kSmartTableOffset = 2;  // both tables start at byte 2 of their block
constexpr int kAtaBlockSize = 512;

// Transport codes (CommandType).
enum : int {
  CMD_TYPE_PHYSICAL_DRIVE = 0,
  CMD_TYPE_SCSI_MINIPORT = 1,
  CMD_TYPE_SILICON_IMAGE = 2,
  CMD_TYPE_SAT = 3,
  CMD_TYPE_SUNPLUS = 4,
  CMD_TYPE_IO_DATA = 5,
  CMD_TYPE_LOGITEC = 6,
  CMD_TYPE_JMICRON = 7,
  CMD_TYPE_CYPRESS = 8,
  CMD_TYPE_PROLIFIC = 9,  // reserved: nothing produces it
  CMD_TYPE_CSMI = 10,
  CMD_TYPE_CSMI_PHYSICAL_DRIVE = 11,
  CMD_TYPE_WMI = 12,
};

// Interface codes (InterfaceType).
enum : int {
  INTERFACE_TYPE_UNKNOWN = 0,
  INTERFACE_TYPE_PATA = 1,
  INTERFACE_TYPE_SATA = 2,
  INTERFACE_TYPE_USB = 3,
  INTERFACE_TYPE_IEEE1394 = 4,
  INTERFACE_TYPE_UASP = 5,
};

// Vendor attribute-set codes (DiskVendorId).
enum : int {
  SSD_VENDOR_GENERAL = 0,
  SSD_VENDOR_MTRON = 2,
  SSD_VENDOR_INDILINX = 3,
  SSD_VENDOR_JMICRON = 4,
  SSD_VENDOR_INTEL = 5,
  SSD_VENDOR_SAMSUNG = 6,
  SSD_VENDOR_SANDFORCE = 7,
  SSD_VENDOR_MICRON = 8,
  SSD_VENDOR_OCZ = 9,
  HDD_VENDOR_SEAGATE = 10,
  HDD_VENDOR_WESTERN_DIGITAL = 11,
  SSD_VENDOR_PLEXTOR = 12,
  SSD_VENDOR_SANDISK = 13,
  SSD_VENDOR_OCZ_VECTOR = 14,
  SSD_VENDOR_TOSHIBA = 15,
  SSD_VENDOR_CORSAIR = 16,
};

// Power-on time units (MeasuredTimeUnitType, DetectedTimeUnitType).
enum : int {
  POWER_ON_UNKNOWN = 0,
  POWER_ON_HOURS = 1,
  POWER_ON_MINUTES = 2,
  POWER_ON_HALF_MINUTES = 3,
  POWER_ON_SECONDS = 4,
  POWER_ON_10_MINUTES = 5,
  POWER_ON_MILLI_SECONDS = 6,  // hours counted from an offset: the raw value carries 894803 too many
};

struct DiskSmartRecord {
  uint8_t IdentifyDevice[kAtaBlockSize] = {};
  uint8_t SmartReadData[kAtaBlockSize] = {};
  uint8_t SmartReadThreshold[kAtaBlockSize] = {};
  SmartAttribute Attribute[kSmartEntryCount] = {};
  SmartThreshold Threshold[kSmartEntryCount] = {};

  int32_t IsSmartEnabled = 0;
  int32_t IsIdInfoIncorrect = 0;
  int32_t IsSmartCorrect = 0;
  int32_t IsThresholdCorrect = 0;
  int32_t IsRawValues8 = 0;
  int32_t IsRawValues7 = 0;
  int32_t IsSmartForcedBySectorCount = 0;
  int32_t IsSmartUnreliable = 0;
  int32_t IsSmartSupported = 0;
  int32_t IsLba48Supported = 0;
  int32_t IsAamSupported = 0;
  int32_t IsApmSupported = 0;
  int32_t IsNcqSupported = 0;
  int32_t IsNvCacheSupported = 0;
  int32_t IsDeviceSleepSupported = 0;
  int32_t IsMaxtorMinute = 0;
  int32_t IsSsd = 0;
  int32_t IsTrimSupported = 0;

  int32_t PhysicalDriveId = 0;
  int32_t ScsiPort = 0;
  int32_t ScsiTargetId = 0;
  int32_t ScsiBus = 0;
  int32_t SiliconImageType = 0;
  uint32_t TotalDiskSize = 0;
  int32_t Cylinder = 0;
  int32_t Head = 0;
  int32_t Sector = 0;
  int32_t Sector28 = 0;
  uint64_t Sector48 = 0;
  uint64_t NumberOfSectors = 0;
  uint32_t DiskSizeChs = 0;
  uint32_t DiskSizeLba28 = 0;
  uint32_t DiskSizeLba48 = 0;
  int32_t DiskSizeWmi = 0;
  int32_t BufferSize = 0;
  uint64_t NvCacheSize = 0;
  int32_t TransferModeType = 0;
  int32_t MeasuredTimeUnitType = 0;
  int32_t DetectedTimeUnitType = 0;
  uint32_t AttributeCount = 0;
  int32_t MeasuredPowerOnHours = -1;
  int32_t DetectedPowerOnHours = -1;
  int32_t PowerOnRawValue = -1;
  int32_t PowerOnCount = 0;
  int32_t Temperature = 0;
  double TemperatureMultiplier = 1.0;
  int32_t NominalMediaRotationRate = 0;
  int32_t HostWrites = -1;
  int32_t HostReads = -1;
  int32_t GBytesErased = -1;
  int32_t NandWrites = -1;
  int32_t WearLevelingCount = -1;
  int32_t Life = -1;
  int32_t Major = 0;
  int32_t DiskStatus = 0;
  uint32_t DriveLetterMap = 0;
  int32_t InterfaceType = 0;
  int32_t CommandType = 0;
  int32_t HostReadsWritesUnit = 0;
  int32_t DiskVendorId = 0;
  int32_t UsbVendorId = 0;
  int32_t UsbProductId = 0;
  uint8_t Target = 0;
  uint16_t CautionReallocatedSectors = 0;
  uint16_t CautionCurrentPendingSectors = 0;
  uint16_t CautionUncorrectableSectors = 0;
  uint16_t CautionLife = 0;
  uint8_t CsmiPhyEntity[64] = {};

  std::wstring SerialNumber;
  std::wstring SerialNumberReverse;
  std::wstring FirmwareRev;
  std::wstring FirmwareRevReverse;
  std::wstring Model;
  std::wstring ModelReverse;
  std::wstring WmiModel;
  std::wstring ModelSerial;
  std::wstring DriveMap;
  std::wstring MaxTransferMode;
  std::wstring CurrentTransferMode;
  std::wstring MajorVersion;
  std::wstring MinorVersion;
  std::wstring Interface;
  std::wstring UsbDeviceName;
  std::wstring CommandTypeString;
  std::wstring SsdVendorString;
  std::wstring DeviceNominalFormFactor;
  std::wstring PnpDeviceId;
  std::wstring SmartKeyName;
};

}  // namespace rawdisk
