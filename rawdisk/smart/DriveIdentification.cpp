// Drive identification: which transport obtains a disk's IDENTIFY DEVICE block, in which
// order and with which device select, and the walk over the disks behind a CSMI port.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rawdisk/smart/AtaSmart.h"

namespace rawdisk {
namespace {

// USB vendor ids, compared with usbVendorId to choose which bridge commands a USB disk is sent and
// whether the general attempts may follow.
constexpr int USB_VENDOR_LOGITEC = 0x0789;
constexpr int USB_VENDOR_IO_DATA = 0x04BB;
constexpr int USB_VENDOR_JMICRON = 0x152D;
constexpr int USB_VENDOR_SUNPLUS = 0x04FC;
constexpr int USB_VENDOR_CYPRESS = 0x04B4;
constexpr int USB_VENDOR_INITIO = 0x13FD;
constexpr int USB_VENDOR_OXFORD = 0x0928;

// One IDENTIFY attempt over a bridge: kind (CommandType 3-8) and device select, with the
// text written when it answers.
struct BridgeAttempt {
  int kind;
  // ATA device select: 0xA0 addresses device 0, and 0xB0, with bit 4 set, device 1.
  uint8_t target;
  const wchar_t* text;
};

// CSMI request codes and the layouts of their answers (after the 28-byte request header).
constexpr uint32_t kCsmiGetDriverInfo = 1;
constexpr uint32_t kCsmiGetRaidInfo = 10;
constexpr uint32_t kCsmiGetRaidConfig = 11;
constexpr uint32_t kCsmiGetPhyInfo = 20;
constexpr uint32_t kCsmiDriverInfoSize = 204;
constexpr uint32_t kCsmiRaidInfoSize = 128;
constexpr uint32_t kCsmiRaidNumSets = 28;          // u32: number of RAID sets
constexpr uint32_t kCsmiRaidMaxDrivesPerSet = 32;  // u32: largest number of drives in a set
constexpr uint32_t kCsmiRaidConfigIndex = 28;      // u32: the set asked for
constexpr uint32_t kCsmiRaidConfigDrives = 64;     // first drive entry of the set
constexpr uint32_t kCsmiRaidDriveSize = 136;
constexpr uint32_t kCsmiRaidDriveSasAddress = 88;  // 8 bytes within a drive entry
// The size counts everything up to the last entity: 32 bytes in front plus 32 entities of 64 bytes
// make 2080.
constexpr uint32_t kCsmiPhyInfoSize = 2080;
constexpr uint32_t kCsmiPhyCount = 28;     // u8: number of PHYs
constexpr uint32_t kCsmiPhyEntities = 32;  // 32 entities of 64 bytes
constexpr uint32_t kCsmiPhyEntitySize = 64;
constexpr uint32_t kCsmiMaxPhys = 32;
constexpr uint32_t kCsmiEntityAttachedSas = 48;  // attached SAS address within an entity

// Caps on the counts a CSMI driver reports, before anything is allocated from them: a
// controller holds a few RAID sets of a few dozen drives; a larger count is a driver fault.
constexpr uint32_t kCsmiMaxRaidSets = 32;
constexpr uint32_t kCsmiMaxDrivesPerSet = 128;

// Reads four little-endian bytes at any alignment. The top byte is cast before the shift, since a
// value of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t Get32(const uint8_t* at) {
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

// Tries one route after another until an IDENTIFY answers, then returns what AddDisk returns; 0
// means that nothing was added. Bridged interfaces use only the bridge commands. Other disks try
// Silicon Image first if a type is given, then the physical drive number, and the SCSI port alone
// only when there is no drive number.
int CAtaSmart::GetDiskInfo(int physicalDriveId, int scsiPort, int scsiTargetId, int interfaceType,
                           int usbVendorId, int usbProductId, int scsiBus, int siliconImageType, int isNvidia,
                           int isMarvell, const std::wstring& pnpDeviceId) {
  SmartTrace(L"GetDiskInfo");
  if (vars.size() > 48) {
    SmartTrace(L"GetDiskInfo - FALSE0");
    return 0;
  }
  // Each drive number is taken once. Negative numbers are not compared, because disks known only
  // by their port, such as those from AddDiskCsmi, all carry -1.
  if (physicalDriveId >= 0) {
    for (const DiskSmartRecord& r : vars) {
      if (r.PhysicalDriveId == physicalDriveId) {
        SmartTrace(L"GetDiskInfo - FALSE1");
        return 0;
      }
    }
  }
  uint8_t identify[kAtaBlockSize] = {};

  // Gives the member flag that enables a bridge kind. A kind not listed gives 0, so tryBridges
  // skips it.
  auto flagOf = [&](int kind) {
    switch (kind) {
      case CMD_TYPE_SAT:
        return FlagUsbSat;
      case CMD_TYPE_SUNPLUS:
        return FlagUsbSunplus;
      case CMD_TYPE_IO_DATA:
        return FlagUsbIodata;
      case CMD_TYPE_LOGITEC:
        return FlagUsbLogitec;
      case CMD_TYPE_JMICRON:
        return FlagUsbJmicron;
      case CMD_TYPE_CYPRESS:
        return FlagUsbCypress;
      default:
        return 0;
    }
  };
  // Tries the attempts in order; the first that answers is added. -1 when none answered.
  auto tryBridges = [&](std::initializer_list<BridgeAttempt> attempts) -> int {
    for (const BridgeAttempt& a : attempts) {
      // A disabled kind is passed over without sending the drive anything.
      if (!flagOf(a.kind)) continue;
      if (DoIdentifyDeviceSat(physicalDriveId, a.target, identify, a.kind)) {
        SmartTrace(L"%ls", a.text);
        // An answer ends the search even if AddDisk returns 0. That is why "none answered" needs
        // its own value, -1: callers test for r >= 0.
        return AddDisk(physicalDriveId, scsiPort, scsiTargetId, scsiBus, a.target, a.kind, identify,
                       siliconImageType, nullptr, pnpDeviceId);
      }
    }
    return -1;
  };

  // True for USB, IEEE 1394 and UASP. The vendor rules below apply to USB alone, so the other two
  // go straight to the general attempts.
  const bool bridged = interfaceType != INTERFACE_TYPE_UNKNOWN && interfaceType != INTERFACE_TYPE_PATA &&
                       interfaceType != INTERFACE_TYPE_SATA;
  if (bridged) {
    if (physicalDriveId < 0) return 0;
    WakeUp(physicalDriveId);
    const bool usb = interfaceType == INTERFACE_TYPE_USB;
    if (usb && usbVendorId == USB_VENDOR_LOGITEC && usbProductId == 0x00D9) {
      SmartTrace(L"FALSE: usbVendorId == USB_VENDOR_LOGITEC && productId == 0x00D9");
      return 0;
    }
    // Must stand before the general I-O DATA case, or product 0x0122 would be sent that vendor's
    // own command kind. Both kinds are tried on 0xA0 before 0xB0, and a failure ends here without
    // the general attempts.
    if (usb && ((usbVendorId == USB_VENDOR_IO_DATA && usbProductId == 0x0122) ||
                usbVendorId == USB_VENDOR_JMICRON)) {
      SmartTrace(
          L"(usbVendorId == USB_VENDOR_IO_DATA && productId == 0x0122) || usbVendorId == USB_VENDOR_JMICRON");
      const int r = tryBridges({{CMD_TYPE_JMICRON, 0xA0, L"AddDisk - USB0A"},
                                {CMD_TYPE_SAT, 0xA0, L"AddDisk - USB1A"},
                                {CMD_TYPE_JMICRON, 0xB0, L"AddDisk - USB0B"},
                                {CMD_TYPE_SAT, 0xB0, L"AddDisk - USB1B"}});
      if (r >= 0) return r;
      SmartTrace(L"FALSE - USB0");
      return 0;
    }
    if (usb && usbVendorId == USB_VENDOR_IO_DATA) {
      SmartTrace(L"usbVendorId == USB_VENDOR_IO_DATA");
      const int r = tryBridges(
          {{CMD_TYPE_IO_DATA, 0xA0, L"AddDisk - USB2"}, {CMD_TYPE_IO_DATA, 0xB0, L"AddDisk - USB3"}});
      if (r >= 0) return r;
      // Falls through to the general attempts below.
    } else if (usb && usbVendorId == USB_VENDOR_SUNPLUS) {
      SmartTrace(L"usbVendorId == USB_VENDOR_SUNPLUS");
      const int r = tryBridges(
          {{CMD_TYPE_SUNPLUS, 0xA0, L"AddDisk - USB4"}, {CMD_TYPE_SUNPLUS, 0xB0, L"AddDisk - USB5"}});
      // Turns -1 into 0 and stops: unlike I-O DATA, this vendor does not go on to the general
      // attempts.
      return r >= 0 ? r : 0;
    } else if (usb && usbVendorId == USB_VENDOR_CYPRESS) {
      SmartTrace(L"usbVendorId == USB_VENDOR_CYPRESS");
      const int r = tryBridges(
          {{CMD_TYPE_CYPRESS, 0xA0, L"AddDisk - USB6"}, {CMD_TYPE_CYPRESS, 0xB0, L"AddDisk - USB7"}});
      return r >= 0 ? r : 0;
    } else if (usb && (usbVendorId == USB_VENDOR_INITIO || usbVendorId == USB_VENDOR_OXFORD)) {
      SmartTrace(L"usbVendorId == USB_VENDOR_INITIO || usbVendorId == USB_VENDOR_OXFORD");
      const int r =
          tryBridges({{CMD_TYPE_SAT, 0xA0, L"AddDisk - USB8"}, {CMD_TYPE_SAT, 0xB0, L"AddDisk - USB9"}});
      return r >= 0 ? r : 0;
    }
    SmartTrace(L"else (USB-HDD)");
    // Every kind is tried on 0xA0 before any is tried on 0xB0. The order decides the recorded
    // CommandType when a bridge would answer several kinds, so SAT wins over the vendor kinds on
    // the same device select.
    const int r = tryBridges({{CMD_TYPE_SAT, 0xA0, L"AddDisk - USB10"},
                              {CMD_TYPE_JMICRON, 0xA0, L"AddDisk - USB11"},
                              {CMD_TYPE_SUNPLUS, 0xA0, L"AddDisk - USB12"},
                              {CMD_TYPE_CYPRESS, 0xA0, L"AddDisk - USB13"},
                              {CMD_TYPE_LOGITEC, 0xA0, L"AddDisk - USB14"},
                              {CMD_TYPE_SAT, 0xB0, L"AddDisk - USB15"},
                              {CMD_TYPE_JMICRON, 0xB0, L"AddDisk - USB16"},
                              {CMD_TYPE_SUNPLUS, 0xB0, L"AddDisk - USB17"},
                              {CMD_TYPE_CYPRESS, 0xB0, L"AddDisk - USB18"},
                              {CMD_TYPE_LOGITEC, 0xB0, L"AddDisk - USB19"}});
    return r >= 0 ? r : 0;
  }

  if (siliconImageType != 0) {
    WakeUp(physicalDriveId);
    SmartTrace(L"physicalDriveId=%d, scsiPort=%d, scsiBus=%d, scsiTargetId=%d", physicalDriveId, scsiPort,
               scsiBus, scsiTargetId);
    // When this fails, the disk is not given up: control goes on to the drive number or the SCSI
    // port below.
    if (DoIdentifyDeviceSi(physicalDriveId, scsiPort, scsiBus, siliconImageType, identify)) {
      SmartTrace(L"AddDisk - Si");
      return AddDisk(physicalDriveId, scsiPort, scsiTargetId, scsiBus, 0xA0, CMD_TYPE_SILICON_IMAGE, identify,
                     siliconImageType, nullptr, pnpDeviceId);
    }
  }

  if (physicalDriveId >= 0) {
    // Holds the device select that gets recorded with the disk, so it must change together with
    // the request. Up to three requests are made: 0xA0, 0xA0 again after a wake-up, then 0xB0.
    uint8_t target = 0xA0;
    SmartTrace(L"DoIdentifyDevicePd(%d, 0xA0) - 1", physicalDriveId);
    bool answered = DoIdentifyDevicePd(physicalDriveId, 0xA0, identify) != 0;
    if (!answered) {
      SmartTrace(L"WakeUp(%d)", physicalDriveId);
      WakeUp(physicalDriveId);
      SmartTrace(L"DoIdentifyDevicePd(%d, 0xA0) - 2", physicalDriveId);
      answered = DoIdentifyDevicePd(physicalDriveId, 0xA0, identify) != 0;
    }
    if (!answered) {
      SmartTrace(L"DoIdentifyDevicePd(%d, 0xB0) - 3", physicalDriveId);
      target = 0xB0;
      answered = DoIdentifyDevicePd(physicalDriveId, 0xB0, identify) != 0;
    }
    if (answered) {
      SmartTrace(L"AddDisk(%d, %d, %d) - 6", physicalDriveId, scsiPort, scsiTargetId);
      return AddDisk(physicalDriveId, scsiPort, scsiTargetId, scsiBus, target, CMD_TYPE_PHYSICAL_DRIVE,
                     identify, siliconImageType, nullptr, pnpDeviceId);
    }
    SmartTrace(L"DoIdentifyDeviceScsi(%d, %d) - 4", scsiPort, scsiTargetId);
    // For a disk with a drive number, the SCSI port is a last resort, used only with an NVIDIA or
    // Marvell controller or the advanced search flag. The tests come before the call, so otherwise
    // no request is sent.
    if ((isNvidia || isMarvell || FlagAdvancedDiskSearch) && scsiPort >= 0 && scsiTargetId >= 0 &&
        DoIdentifyDeviceScsi(scsiPort, scsiTargetId, identify)) {
      SmartTrace(L"AddDisk(%d, %d, %d) - 5", physicalDriveId, scsiPort, scsiTargetId);
      return AddDisk(physicalDriveId, scsiPort, scsiTargetId, scsiBus, 0xA0, CMD_TYPE_SCSI_MINIPORT, identify,
                     siliconImageType, nullptr, pnpDeviceId);
    }
    return 0;
  }

  SmartTrace(L"DoIdentifyDeviceScsi(%d, %d) - 7", scsiPort, scsiTargetId);
  // Without a drive number the port and target id are the only address left, so no controller
  // condition applies here.
  if (scsiPort >= 0 && scsiTargetId >= 0 && DoIdentifyDeviceScsi(scsiPort, scsiTargetId, identify)) {
    SmartTrace(L"AddDisk(%d, %d, %d) - 8", physicalDriveId, scsiPort, scsiTargetId);
    return AddDisk(physicalDriveId, scsiPort, scsiTargetId, scsiBus, 0xA0, CMD_TYPE_SCSI_MINIPORT, identify,
                   siliconImageType, nullptr, pnpDeviceId);
  }
  return 0;
}

// Asks the port in turn for driver info, RAID info, the configuration of each RAID set and the
// PHYs, then adds each PHY's disk that answers IDENTIFY. A failed query returns 0 before any disk
// is added. After that the result is 1, even if no disk was found. CsmiType 0 turns the walk off
// and 2 limits it to RAID members.
int CAtaSmart::AddDiskCsmi(int scsiPort) {
  if (CsmiType == 0 || scsiPort < 0) return 0;
  // The port's requests go through the transport, which owns the port device; every buffer
  // below is owned here and released on every path.
  std::vector<uint8_t> driverInfo(kCsmiDriverInfoSize, 0);
  // The answer's content is not used; the request only shows whether the port speaks CSMI.
  if (!SendCsmiIoctl(scsiPort, kCsmiGetDriverInfo, driverInfo.data(), kCsmiDriverInfoSize)) {
    SmartTrace(L"FAILED: CC_CSMI_SAS_GET_DRIVER_INFO");
    return 0;
  }
  std::vector<uint8_t> raidInfo(kCsmiRaidInfoSize, 0);
  if (!SendCsmiIoctl(scsiPort, kCsmiGetRaidInfo, raidInfo.data(), kCsmiRaidInfoSize)) {
    SmartTrace(L"FAILED: CC_CSMI_SAS_GET_RAID_INFO");
    return 0;
  }
  const uint32_t sets = Get32(raidInfo.data() + kCsmiRaidNumSets);
  const uint32_t drivesPerSet = Get32(raidInfo.data() + kCsmiRaidMaxDrivesPerSet);
  // Checked before the counts are multiplied. At the caps the buffer below is 32 * 128 * 136 + 200
  // = 557256 bytes.
  if (sets > kCsmiMaxRaidSets || drivesPerSet > kCsmiMaxDrivesPerSet) {
    SmartTrace(L"FAILED: CC_CSMI_SAS_GET_RAID_INFO");
    return 0;
  }

  std::vector<uint8_t> raidDriveBytes;  // byte 2 of each RAID member's SAS address
  {
    // One buffer serves all sets. For one set of 4 drives it has 4 * 136 + 200 = 744 bytes, while
    // the last drive entry ends at 64 + 4 * 136 = 608.
    const size_t size = static_cast<size_t>(sets) * drivesPerSet * kCsmiRaidDriveSize + 200;
    std::vector<uint8_t> config(size, 0);
    for (uint32_t set = 0; set < sets; ++set) {
      // Cleared before each request, so that drive entries left from the previous set are not
      // taken for members of this one.
      std::fill(config.begin(), config.end(), 0);
      // Writing the low byte of the 32-bit index is enough: the set number stays below 32 and the
      // other bytes were just zeroed.
      config[kCsmiRaidConfigIndex] = static_cast<uint8_t>(set);
      if (!SendCsmiIoctl(scsiPort, kCsmiGetRaidConfig, config.data(), static_cast<uint32_t>(size))) {
        SmartTrace(L"FAILED: CC_CSMI_SAS_GET_RAID_CONFIG");
        return 0;
      }
      for (uint32_t d = 0; d < drivesPerSet; ++d) {
        const size_t at = kCsmiRaidConfigDrives + static_cast<size_t>(d) * kCsmiRaidDriveSize;
        if (at + kCsmiRaidDriveSize > size) break;
        // An entry whose first byte is 0 counts as empty. Only byte 2 of the address is kept, the
        // same byte that the PHY filter compares.
        if (config[at] != 0) raidDriveBytes.push_back(config[at + kCsmiRaidDriveSasAddress + 2]);
      }
    }
  }

  std::vector<uint8_t> phyInfo(kCsmiPhyInfoSize, 0);
  if (!SendCsmiIoctl(scsiPort, kCsmiGetPhyInfo, phyInfo.data(), kCsmiPhyInfoSize)) {
    SmartTrace(L"FAILED: CC_CSMI_SAS_GET_PHY_INFO");
    return 0;
  }
  const uint32_t phys = phyInfo[kCsmiPhyCount];
  // A count above 32 would lead past the end of phyInfo, so then no PHY is visited and the result
  // is still 1.
  if (phys <= kCsmiMaxPhys) {
    for (uint32_t i = 0; i < phys; ++i) {
      const uint8_t* entity = phyInfo.data() + kCsmiPhyEntities + i * kCsmiPhyEntitySize;
      bool qualifies = true;
      // With CsmiType 2 a PHY counts only if its attached address matches a RAID member in byte 2;
      // with no members none qualifies. Other non-zero types take every PHY.
      if (CsmiType == 2) {
        const uint8_t b = entity[kCsmiEntityAttachedSas + 2];
        qualifies = std::find(raidDriveBytes.begin(), raidDriveBytes.end(), b) != raidDriveBytes.end();
      }
      if (!qualifies) continue;
      uint8_t identify[kAtaBlockSize] = {};
      if (DoIdentifyDeviceCsmi(scsiPort, entity, identify)) {
        // These disks have no drive number, target id or bus, hence the -1 values; the PHY entity
        // is their address. It points into phyInfo and is valid only until this method returns.
        AddDisk(-1, scsiPort, -1, -1, 0xA0, CMD_TYPE_CSMI, identify, 0, entity, std::wstring());
      }
    }
  }
  return 1;
}

}  // namespace rawdisk
