// CAtaSmart: disk identity and SMART data for RawDiskIo::GetDiskInfo.
//
// One object lives for one GetDiskInfo call. It finds the disks, identifies each over the
// first transport that answers, reads its SMART data and keeps one DiskSmartRecord per
// disk in `vars`.
//
// The drive command transports all carry the same four ATA commands: IDENTIFY DEVICE
// (0xEC) and SMART (0xB0) with READ DATA (0xD0), READ THRESHOLDS (0xD1) and a control
// sub-command. Physical drives and the SCSI/ATA translation and USB-bridge kinds go through
// SG_IO; the SCSI miniport, Silicon Image, CSMI and management-instrumentation kinds have
// no counterpart here and fail cleanly (result 0) through the same transport seam, so a
// test can still answer them. Every result is nonzero for success; a SMART block is copied
// into the record only when its command succeeded, and only then are the attribute rules
// run on it.
//
// The SMART control commands (enable or disable operations) would change a drive's
// settings: the senders build them but never send them, and report failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/qx_drivemap.h"
#include "platform/qx_fileio.h"
#include "rawdisk/DiskInfo.h"
#include "rawdisk/smart/DiskSmartRecord.h"

namespace rawdisk {

// ATA commands and SMART sub-commands.
constexpr uint8_t kAtaIdentifyDevice = 0xEC;
constexpr uint8_t kAtaSmart = 0xB0;
constexpr uint8_t kSmartReadData = 0xD0;
constexpr uint8_t kSmartReadThresholds = 0xD1;
constexpr uint8_t kSmartEnableOperations = 0xD8;
constexpr uint8_t kSmartDisableOperations = 0xD9;

// The four requests every transport carries.
enum class AtaRequest : uint8_t { kIdentify, kSmartReadData, kSmartReadThresholds, kSmartControl };

// The command block a SCSI/ATA translation or USB-bridge transport sends (bridge type =
// CommandType 3 to 8), exactly as the bridge expects it: target is the ATA device select
// (0xA0 or 0xB0), subCommand the control sub-command (used by kSmartControl only).
// False for a type outside 3 to 8.
struct BridgeCdb {
  uint8_t bytes[16] = {};
  uint8_t length = 0;
};
bool BuildBridgeCdb(int bridgeType, AtaRequest request, uint8_t target, uint8_t subCommand, BridgeCdb* out);

// The ATA PASS-THROUGH(16) block the physical-drive transport sends for one ATA command
// (PIO data-in with dataLength > 0, else non-data), registers as the SMART commands need.
BridgeCdb BuildAtaPassThrough16(uint8_t command, uint8_t features, uint8_t count, uint8_t target,
                                uint32_t dataLength);

// A USB storage device and the ids of its bridge.
struct UsbDeviceEntry {
  std::wstring Name;
  int32_t VendorId = 0;
  int32_t ProductId = 0;
};

struct SysfsDisk;

class CAtaSmart {
 public:
  CAtaSmart();
  virtual ~CAtaSmart();
  CAtaSmart(const CAtaSmart&) = delete;
  CAtaSmart& operator=(const CAtaSmart&) = delete;

  // ---- Drive command transports ----------------------------------------------------
  // pd: physical drive number; target: ATA device select 0xA0/0xB0; buffer: 512 bytes.

  // Physical drive: ATA PASS-THROUGH(16) through SG_IO.
  int DoIdentifyDevicePd(int physicalDriveId, uint8_t target, uint8_t* buffer);
  int GetSmartAttributePd(int physicalDriveId, uint8_t target, DiskSmartRecord* asi);
  int GetSmartThresholdPd(int physicalDriveId, uint8_t target, DiskSmartRecord* asi);
  int ControlSmartStatusPd(int physicalDriveId, uint8_t target, uint8_t command);
  int SendAtaCommandPd(int physicalDriveId, uint8_t target, uint8_t main, uint8_t sub, uint8_t param,
                       uint8_t* data, uint32_t dataSize);

  // SCSI miniport (no counterpart here).
  int DoIdentifyDeviceScsi(int scsiPort, int scsiTargetId, uint8_t* buffer);
  int GetSmartAttributeScsi(int scsiPort, int scsiTargetId, DiskSmartRecord* asi);
  int GetSmartThresholdScsi(int scsiPort, int scsiTargetId, DiskSmartRecord* asi);
  int ControlSmartStatusScsi(int scsiPort, int scsiTargetId, uint8_t command);

  // Silicon Image controllers (no counterpart here).
  int DoIdentifyDeviceSi(int physicalDriveId, int scsiPort, int scsiBus, int siliconImageType,
                         uint8_t* buffer);
  int GetSmartAttributeSi(int physicalDriveId, DiskSmartRecord* asi);

  // SCSI/ATA translation and USB bridges through SG_IO; bridge type = CommandType 3 to 8
  // (the SMART readers take it from the record's CommandType).
  int DoIdentifyDeviceSat(int physicalDriveId, uint8_t target, uint8_t* buffer, int type);
  int GetSmartAttributeSat(int physicalDriveId, uint8_t target, DiskSmartRecord* asi);
  int GetSmartThresholdSat(int physicalDriveId, uint8_t target, DiskSmartRecord* asi);
  int ControlSmartStatusSat(int physicalDriveId, uint8_t target, uint8_t command, int type);

  // CSMI (no counterpart here). phyEntity: the port's 64-byte CSMI SAS PHY entity.
  int DoIdentifyDeviceCsmi(int scsiPort, const uint8_t* phyEntity, uint8_t* buffer);
  int GetSmartAttributeCsmi(int scsiPort, const uint8_t* phyEntity, DiskSmartRecord* asi);
  int GetSmartThresholdCsmi(int scsiPort, const uint8_t* phyEntity, DiskSmartRecord* asi);
  int ControlSmartStatusCsmi(int scsiPort, const uint8_t* phyEntity, uint8_t command);
  int SendAtaCommandCsmi(int scsiPort, const uint8_t* phyEntity, uint8_t main, uint8_t sub, uint8_t param,
                         uint8_t* data, uint32_t dataSize);
  // Fills the request's SRB_IO_CONTROL header (first 28 bytes of block) and sends it to
  // SCSI port `scsiPort`. 1 on success, 0 on any failure (also a code without signature).
  int SendCsmiIoctl(int scsiPort, uint32_t code, uint8_t* block, uint32_t size);

  // Management instrumentation (no counterpart here).
  int GetSmartAttributeWmi(DiskSmartRecord* asi);
  int GetSmartThresholdWmi(DiskSmartRecord* asi);

  // Reads the first sector of the drive so that a sleeping disk spins up.
  void WakeUp(int physicalDriveId);

  // Opens "\\.\PhysicalDriveN" read-only through the transport; close with CloseDevice.
  qx::FileHandle OpenPhysicalDrive(int physicalDriveId);
  static void CloseDevice(qx::FileHandle handle);

  // Text areas of an IDENTIFY block: a byte 1-31 becomes a blank and ends the scan (0);
  // a byte 127 before that rejects the area (1).
  static int CheckIdentifyString(uint8_t* bytes, int length);
  // Exchanges the bytes of every 16-bit word (ATA strings hold two characters a word,
  // high byte first).
  static void SwapBytePairs(uint8_t* bytes, int length);

  // ---- SMART attributes and vendor attribute sets ---------------------------------
  int FillSmartData(DiskSmartRecord* asi);
  int FillSmartThreshold(DiskSmartRecord* asi);
  static int CheckSmartAttributeCorrect(const DiskSmartRecord* asi1, const DiskSmartRecord* asi2);
  void SelectAttributeSet(DiskSmartRecord* asi);
  static int GetTimeUnitType(const std::wstring& model, const std::wstring& firmware, int major,
                             int transferMode);
  static uint32_t ConvertPowerOnTime(uint32_t value, int unit);
  // Health of vars[index]: 0 unknown, 1 good, 2 caution, 3 bad.
  int CheckDiskStatus(size_t index) const;

  // ---- Enumeration, identification and admission -------------------------------------
  void Init(int useWmi, int advancedSearch, int* listChanged, int hd204uiGuard,
            int removeDisksWithoutAttributes);
  int GetDiskInfo(int physicalDriveId, int scsiPort, int scsiTargetId, int interfaceType, int usbVendorId,
                  int usbProductId, int scsiBus, int siliconImageType, int isNvidia, int isMarvell,
                  const std::wstring& pnpDeviceId);
  int AddDisk(int physicalDriveId, int scsiPort, int scsiTargetId, int scsiBus, uint8_t target,
              int commandType, uint8_t* identify, int siliconImageType, const uint8_t* phyEntity,
              const std::wstring& pnpDeviceId);
  int AddDiskCsmi(int scsiPort);

  // ---- State ------------------------------------------------------------------------
  // SG_IO carries ATA PASS-THROUGH on every kernel this builds for.
  int32_t IsAtaPassThrough = 1;
  int32_t IsAtaPassThroughSmart = 1;

  std::vector<DiskSmartRecord> vars;  // the disks found

  int32_t FlagAdvancedDiskSearch = 0;
  int32_t FlagHd204uiGuard = 0;
  int32_t IsWmiConnected = 0;
  int32_t IsNvidiaController = 0;
  int32_t IsMarvellController = 0;
  int32_t FlagUsbSat = 1;
  int32_t FlagUsbSunplus = 1;
  int32_t FlagUsbIodata = 1;
  int32_t FlagUsbLogitec = 1;
  int32_t FlagUsbJmicron = 1;
  int32_t FlagUsbCypress = 1;
  int32_t FlagUsbMemory = 0;
  int32_t CsmiType = 0;
  std::vector<UsbDeviceEntry> UsbDevices;
  std::vector<std::wstring> UaspControllerDevices;
  std::vector<std::wstring> SiliconImageControllerDevices;
  std::vector<int32_t> SiliconImageTypes;
  std::vector<std::wstring> BlackScsiControllerDevices;
  std::wstring ControllerMap;
  std::wstring DriveLetters[26];

  // ---- Enumeration sources, admission helpers ------------------------------------------
  // Where Init finds the system's disks: a /sys/class/block-style folder and a drive map
  // (null: the process's). Tests point both at made-up ones.
  std::string SysClassBlock = "/sys/class/block";
  const qx::CDriveMap* DiskSource = nullptr;
  // Completes the record Init just added with what the system tells about the disk.
  void CompleteFromSystem(DiskSmartRecord& r, const SysfsDisk& d, bool uasp);
  // Takes the unswapped texts when the model reads as a vendor word with swapped pairs.
  void CheckReverse(DiskSmartRecord& r);
  static void UseReversedStrings(DiskSmartRecord& r);
  // The SMART reading of AddDisk for the record's CommandType; *known false when the type
  // has none.
  void ReadSmartByCommandType(DiskSmartRecord& asi, bool* known);

 private:
  // One SMART or IDENTIFY read over SG_IO with the bridge's command block; 512 bytes
  // into out on success.
  int SendBridgeRequest(int physicalDriveId, uint8_t target, int type, AtaRequest request, uint8_t* out);
};

// What sysfs tells about one disk (Init's source in place of a management service).
struct SysfsDisk {
  bool found = false;
  int64_t sizeBytes = 0;
  bool removable = false;
  std::wstring model;        // vendor and model as the system lists the disk
  std::wstring firmware;     // its revision
  std::wstring pnpDeviceId;  // device-tree path below /sys/devices, upper case
  bool usb = false;
  bool uas = false;
  bool ieee1394 = false;
  int usbVendorId = 0;
  int usbProductId = 0;
  std::wstring usbName;  // product name of the USB device
};
// Reads the disk `name` of a /sys/class/block-style folder; found false when it has none.
SysfsDisk ReadSysfsDisk(const std::string& sysClassBlock, const std::string& name);

// The records of an enumerated CAtaSmart, each with its health computed, as the DiskInfo
// copies RawDiskIo::GetDiskInfo hands out.
std::vector<::DiskInfo> ExportDisks(CAtaSmart& smart);

// Model followed by serial number without the characters a file name cannot hold.
std::wstring MakeModelSerial(const std::wstring& model, const std::wstring& serial);

// Diagnostic lines of the disk-information side. They go to the installed sink, else to
// standard error when the environment variable QXR_DISKINFO_TRACE is set, else nowhere.
void SmartTrace(const wchar_t* format, ...);
using SmartTraceSink = void (*)(const wchar_t* line);
// Installs a sink (null removes it); returns the one it replaces. Tests use it.
SmartTraceSink SetSmartTraceSink(SmartTraceSink sink);

}  // namespace rawdisk
