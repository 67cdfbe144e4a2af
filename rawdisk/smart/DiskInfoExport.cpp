// RawDiskIo::GetDiskInfo: enumerates the disks, computes each one's health and hands out
// DiskInfo copies of the working records.
#include <algorithm>
#include <cstring>
#include <vector>

#include "rawdisk/RawDiskIo.h"
#include "rawdisk/smart/AtaSmart.h"

namespace rawdisk {

// One exported attribute entry; the disk's vendor set decides where the values lie.
DiskInfoAttribute ConvertAttribute(const DiskSmartRecord& r, size_t j, bool* hasValues) {
  // Read as the entry's raw 12 bytes, because some vendor sets lay the raw value over the named
  // fields: normally byte 3 is the current value, 4 the worst, 5 to 10 the raw value and 11 is
  // reserved.
  const auto* a = reinterpret_cast<const uint8_t*>(&r.Attribute[j]);
  const uint8_t t = r.Threshold[j].ThresholdValue;
  DiskInfoAttribute out;
  out.Id = a[0];
  int rawFrom = 5, rawLength = 6;
  *hasValues = true;
  if (r.DiskVendorId == SSD_VENDOR_SANDFORCE) {
    // The seventh raw byte is the reserved byte 11; bytes 3 and 4 keep their usual meaning.
    rawLength = 7;
  } else if (r.DiskVendorId == SSD_VENDOR_JMICRON && r.IsRawValues8) {
    // Raw bytes 4 to 11 cover the worst value but leave the current value at byte 3 intact.
    rawFrom = 4;
    rawLength = 8;
    *hasValues = false;
  } else if (r.DiskVendorId == SSD_VENDOR_INDILINX) {
    rawFrom = 3;
    rawLength = 8;
    *hasValues = false;
  }
  if (*hasValues) {
    out.CurrentValue = a[3];
    out.WorstValue = a[4];
    out.ThresholdValue = t;
  } else if (r.DiskVendorId == SSD_VENDOR_JMICRON) {
    // Reached only for the eight-byte layout: a JMicron disk without IsRawValues8 keeps hasValues
    // true and takes the branch above.
    out.CurrentValue = a[3];
  }
  // The byte at rawFrom is the lowest: 0x10, 0x27 and then zeros give 0x2710, which is 10000.
  for (int i = 0; i < rawLength; ++i) out.RawValue |= static_cast<uint64_t>(a[rawFrom + i]) << (8 * i);
  return out;
}

// Copies DiskStatus as it stands, like the other fields, so the health must be computed before
// this runs.
DiskInfo ExportDisk(const DiskSmartRecord& r) {
  DiskInfo d;
  std::memcpy(d.SmartReadData, r.SmartReadData, sizeof d.SmartReadData);
  std::memcpy(d.SmartReadThreshold, r.SmartReadThreshold, sizeof d.SmartReadThreshold);
  // Both tables have 30 slots, so a larger AttributeCount is cut to keep ConvertAttribute inside
  // them.
  const size_t count = std::min<size_t>(r.AttributeCount, kSmartEntryCount);
  d.Attributes.reserve(count);
  bool hasValues = true;
  // Slot 0 exists in the fixed array even when count is 0, so the call stays in bounds, and its
  // result is dropped. Without it an Indilinx disk with no entries would keep hasValues at true.
  ConvertAttribute(r, 0, &hasValues);  // the layout's flags hold also for a disk without entries
  for (size_t j = 0; j < count; ++j) d.Attributes.push_back(ConvertAttribute(r, j, &hasValues));
  d.HasWorstValue = d.HasThresholdValue = hasValues;
  d.IsSmartSupported = r.IsSmartSupported;
  d.IsThresholdCorrect = r.IsThresholdCorrect;
  d.IsRawValues8 = r.IsRawValues8;
  d.IsRawValues7 = r.IsRawValues7;
  d.IsLba48Supported = r.IsLba48Supported;
  d.IsApmSupported = r.IsApmSupported;
  d.IsAamSupported = r.IsAamSupported;
  d.IsNcqSupported = r.IsNcqSupported;
  d.IsDeviceSleepSupported = r.IsDeviceSleepSupported;
  d.IsMaxtorMinute = r.IsMaxtorMinute;
  d.IsSsd = r.IsSsd;
  d.IsTrimSupported = r.IsTrimSupported;
  d.PhysicalDriveId = r.PhysicalDriveId;
  d.ScsiPort = r.ScsiPort;
  d.ScsiTargetId = r.ScsiTargetId;
  d.ScsiBus = r.ScsiBus;
  d.SiliconImageType = r.SiliconImageType;
  d.TotalDiskSize = static_cast<int32_t>(r.TotalDiskSize);
  d.Cylinder = r.Cylinder;
  d.Head = r.Head;
  d.Sector = r.Sector;
  d.Sector28 = r.Sector28;
  d.Sector48 = r.Sector48;
  d.NumberOfSectors = r.NumberOfSectors;
  d.DiskSizeChs = static_cast<int32_t>(r.DiskSizeChs);
  d.DiskSizeLba28 = static_cast<int32_t>(r.DiskSizeLba28);
  d.DiskSizeLba48 = static_cast<int32_t>(r.DiskSizeLba48);
  d.DiskSizeWmi = r.DiskSizeWmi;
  d.BufferSize = r.BufferSize;
  d.NvCacheSize = r.NvCacheSize;
  d.TransferModeType = r.TransferModeType;
  d.MeasuredPowerOnHours = r.MeasuredPowerOnHours;
  d.PowerOnCount = r.PowerOnCount;
  d.HostWrites = r.HostWrites;
  d.HostReads = r.HostReads;
  d.GBytesErased = r.GBytesErased;
  d.NandWrites = r.NandWrites;
  d.WearLevelingCount = r.WearLevelingCount;
  d.Life = r.Life;
  d.Major = r.Major;
  d.InterfaceType = r.InterfaceType;
  d.CommandType = r.CommandType;
  d.DiskVendorId = r.DiskVendorId;
  d.UsbVendorId = r.UsbVendorId;
  d.UsbProductId = r.UsbProductId;
  d.Target = r.Target;
  std::memcpy(d.CsmiPhyEntity, r.CsmiPhyEntity, sizeof d.CsmiPhyEntity);
  d.SerialNumber = r.SerialNumber;
  d.FirmwareRev = r.FirmwareRev;
  d.Model = r.Model;
  d.WmiModel = r.WmiModel;
  d.ModelSerial = r.ModelSerial;
  d.MaxTransferMode = r.MaxTransferMode;
  d.CurrentTransferMode = r.CurrentTransferMode;
  d.MajorVersion = r.MajorVersion;
  d.MinorVersion = r.MinorVersion;
  d.Interface = r.Interface;
  d.UsbDeviceName = r.UsbDeviceName;
  d.SsdVendorString = r.SsdVendorString;
  d.DeviceNominalFormFactor = r.DeviceNominalFormFactor;
  d.PnpDeviceId = r.PnpDeviceId;
  d.Temperature = r.Temperature;
  std::memcpy(d.IdentifyDevice, r.IdentifyDevice, sizeof d.IdentifyDevice);
  d.NominalMediaRotationRate = r.NominalMediaRotationRate;
  d.DiskStatus = r.DiskStatus;
  return d;
}

// The records of an enumerated CAtaSmart, with their health, as DiskInfo copies.
std::vector<DiskInfo> ExportDisks(CAtaSmart& smart) {
  for (size_t i = 0; i < smart.vars.size(); ++i) {
    // A reference, so the limits and the status land in the record that the second loop exports.
    // The limits are set first because a new record holds 0 in them and CheckDiskStatus gets only
    // the index.
    DiskSmartRecord& r = smart.vars[i];
    r.CautionReallocatedSectors = 1;
    r.CautionCurrentPendingSectors = 1;
    r.CautionUncorrectableSectors = 1;
    r.CautionLife = 0;
    r.DiskStatus = smart.CheckDiskStatus(i);
  }
  std::vector<DiskInfo> out;
  out.reserve(smart.vars.size());
  for (const DiskSmartRecord& r : smart.vars) out.push_back(ExportDisk(r));
  return out;
}

}  // namespace rawdisk

// Replaces whatever disks held before. The result is 1 even when no disk was found, which the
// caller sees from an empty vector.
int RawDiskIo::GetDiskInfo(std::vector<DiskInfo>& disks) {
  rawdisk::CAtaSmart smart;
  int listChanged = 0;
  smart.Init(1, 0, &listChanged, 0, 0);
  disks = rawdisk::ExportDisks(smart);
  return 1;
}
