// qxscan disk-info: prints what RawDiskIo::GetDiskInfo reports for each disk of the machine:
// identity, sizes, interface and transport, versions and transfer modes, feature flags,
// temperature, power-on figures, health, and one line per SMART attribute.
//
// Commanding a disk needs the right to send it commands (root, or CAP_SYS_RAWIO); disks
// that do not answer IDENTIFY DEVICE are not listed. Set QXR_DISKINFO_TRACE to see the
// enumeration's diagnostic lines on standard error.
#include "tools/qxscan/qxscan_diskinfo.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "rawdisk/RawDiskIo.h"

namespace {

const char* HealthText(int status) {
  switch (status) {
    case 1:
      return "good";
    case 2:
      return "caution";
    case 3:
      return "bad";
    default:
      return "unknown";
  }
}

void PrintDisk(const DiskInfo& d) {
  std::printf("PhysicalDrive%d\n", d.PhysicalDriveId);
  std::printf("  model: %ls\n  serial: %ls\n  firmware: %ls\n", d.Model.c_str(), d.SerialNumber.c_str(),
              d.FirmwareRev.c_str());
  std::printf("  system model: %ls\n", d.WmiModel.c_str());
  std::printf("  interface: %ls (type %d), transport %d, device select %02X\n", d.Interface.c_str(),
              d.InterfaceType, d.CommandType, d.Target);
  if (d.UsbVendorId != 0 || d.UsbProductId != 0) {
    std::printf("  usb: %04X:%04X %ls\n", static_cast<unsigned>(d.UsbVendorId),
                static_cast<unsigned>(d.UsbProductId), d.UsbDeviceName.c_str());
  }
  std::printf("  size: %d MB, sectors %" PRIu64 ", LBA28 %d, LBA48 %" PRIu64 ", CHS %d/%d/%d\n",
              d.TotalDiskSize, d.NumberOfSectors, d.Sector28, d.Sector48, d.Cylinder, d.Head, d.Sector);
  std::printf("  versions: %ls / %ls\n", d.MajorVersion.c_str(), d.MinorVersion.c_str());
  std::printf("  transfer: %ls (max %ls)\n", d.CurrentTransferMode.c_str(), d.MaxTransferMode.c_str());
  std::printf("  features: SMART=%d LBA48=%d APM=%d AAM=%d NCQ=%d TRIM=%d DEVSLP=%d SSD=%d\n",
              d.IsSmartSupported, d.IsLba48Supported, d.IsApmSupported, d.IsAamSupported, d.IsNcqSupported,
              d.IsTrimSupported, d.IsDeviceSleepSupported, d.IsSsd);
  std::printf("  rotation: %d, form factor: %ls, buffer: %d bytes\n", d.NominalMediaRotationRate,
              d.DeviceNominalFormFactor.c_str(), d.BufferSize);
  std::printf("  temperature: %d C, power-on hours: %d, power cycles: %d, life: %d\n", d.Temperature,
              d.MeasuredPowerOnHours, d.PowerOnCount, d.Life);
  std::printf("  health: %s\n", HealthText(d.DiskStatus));
  if (!d.Attributes.empty()) std::printf("  id  cur worst thr raw\n");
  for (const DiskInfoAttribute& a : d.Attributes) {
    std::printf("  %02X  %3u %5u %3u %" PRIu64 "\n", a.Id, a.CurrentValue, a.WorstValue, a.ThresholdValue,
                a.RawValue);
  }
}

}  // namespace

int RunDiskInfoCommand(int argc, char** argv) {
  (void)argv;
  if (argc != 0) {
    std::fprintf(stderr, "usage: qxscan disk-info\n");
    return 2;
  }
  std::vector<DiskInfo> disks;
  RawDiskIo::GetDiskInfo(disks);
  for (const DiskInfo& d : disks) PrintDisk(d);
  std::fprintf(stderr, "%zu disk(s)\n", disks.size());
  return 0;
}
