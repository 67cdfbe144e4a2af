// CAtaSmart::Init: finds the machine's disks and rebuilds the record array.
//
// The system's disks come from the drive map (its physical-drive numbers are the ones the
// transports open) and what the kernel tells about each in sysfs (/sys/class/block/<name>):
// size, the removable flag, the vendor and model the disk reported, and where it hangs in
// the device tree: behind a USB bridge (the USB device folder holds idVendor, idProduct and
// product), on a UAS interface (driver "uas"), or on IEEE 1394 (firewire_sbp2). That is what
// the management service reports elsewhere; no service is needed here, so useWmi changes
// nothing. Each disk is then identified over its transports, disks left over are probed
// once more as plain physical drives, the array is sorted and drive letters are mapped
// from the drive map's volumes.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/qx_drivemap.h"
#include "rawdisk/smart/AtaSmart.h"
#include "rawdisk/smart/ServiceStarter.h"

namespace rawdisk {
namespace {

namespace fs = std::filesystem;

// Ancestors of a disk's sysfs folder looked at for its bus; the device tree is never deeper.
constexpr int kMaxDeviceTreeDepth = 32;

std::string ReadLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  size_t first = 0;
  while (first < line.size() && std::isspace(static_cast<unsigned char>(line[first]))) ++first;
  return line.substr(first);
}

std::wstring Widen(const std::string& s) {
  std::wstring w;
  for (unsigned char c : s) w.push_back(static_cast<wchar_t>(c));
  return w;
}

bool NameBegins(const std::wstring& s, const wchar_t* prefix) { return s.rfind(prefix, 0) == 0; }

std::wstring UpperName(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

std::wstring WithoutBlanks8(const std::wstring& s) {
  std::wstring out;
  for (wchar_t c : s)
    if (c != L' ' && out.size() < 8) out.push_back(c);
  return out;
}

}  // namespace

SysfsDisk ReadSysfsDisk(const std::string& sysClassBlock, const std::string& name) {
  SysfsDisk d;
  const fs::path dir = fs::path(sysClassBlock) / name;
  std::error_code ec;
  if (name.empty() || name.find('/') != std::string::npos || !fs::exists(dir / "size", ec)) return d;
  d.found = true;
  const std::string size = ReadLine(dir / "size");
  d.sizeBytes = std::strtoll(size.c_str(), nullptr, 10) * 512;
  d.removable = ReadLine(dir / "removable") == "1";
  const std::string vendor = ReadLine(dir / "device" / "vendor");
  const std::string model = ReadLine(dir / "device" / "model");
  // The kernel names disks behind the ATA layer with the vendor "ATA"; others report the
  // vendor and the product of their SCSI identity, as the system lists them.
  d.model = Widen(vendor.empty() || vendor == "ATA" ? model : vendor + " " + model);
  d.firmware = Widen(ReadLine(dir / "device" / "rev"));

  const fs::path real = fs::canonical(dir, ec);
  if (ec) return d;
  const std::string realText = real.string();
  const size_t devices = realText.find("/devices/");
  d.pnpDeviceId = UpperName(Widen(devices == std::string::npos ? realText : realText.substr(devices + 9)));
  fs::path at = real;
  for (int depth = 0; depth < kMaxDeviceTreeDepth && at.has_relative_path(); ++depth, at = at.parent_path()) {
    std::error_code e2;
    const fs::path driver = fs::read_symlink(at / "driver", e2);
    const std::string driverName = e2 ? std::string() : driver.filename().string();
    if (driverName == "uas") d.uas = true;
    if (driverName == "firewire_sbp2" || driverName == "sbp2") d.ieee1394 = true;
    if (!d.usb && fs::exists(at / "idVendor", e2) && fs::exists(at / "idProduct", e2)) {
      d.usb = true;
      d.usbVendorId = static_cast<int>(std::strtol(ReadLine(at / "idVendor").c_str(), nullptr, 16));
      d.usbProductId = static_cast<int>(std::strtol(ReadLine(at / "idProduct").c_str(), nullptr, 16));
      d.usbName = Widen(ReadLine(at / "product"));
    }
    if (at == at.root_path()) break;
  }
  return d;
}

void CAtaSmart::CompleteFromSystem(DiskSmartRecord& r, const SysfsDisk& d, bool uasp) {
  SmartTrace(L"int index = (int)vars.GetCount() - 1;");
  if (d.sizeBytes > 0) {
    r.DiskSizeWmi = static_cast<int32_t>(d.sizeBytes / 1000 / 1000 - 49);
    const uint32_t wmi = static_cast<uint32_t>(r.DiskSizeWmi);
    if (r.TotalDiskSize == 0 || (r.TotalDiskSize >= 1000 && r.TotalDiskSize <= 9999) ||
        (r.TotalDiskSize > 9999 && r.TotalDiskSize < wmi)) {
      r.TotalDiskSize = wmi;
    }
  }
  r.WmiModel = d.model;
  if (uasp) {
    r.Interface = L"UASP (" + r.Interface + L")";
    r.InterfaceType = INTERFACE_TYPE_UASP;
  } else if (d.usb || d.ieee1394) {
    r.Interface = (d.usb ? L"USB (" : L"IEEE 1394 (") + r.Interface + L")";
    r.InterfaceType = d.usb ? INTERFACE_TYPE_USB : INTERFACE_TYPE_IEEE1394;
    if (d.usb) {
      r.UsbDeviceName = d.usbName;
      r.UsbVendorId = d.usbVendorId;
      r.UsbProductId = d.usbProductId;
    }
  } else if (!r.WmiModel.empty()) {
    // A model the system reports that matches the unswapped strings: the disk stored its
    // texts the other way round.
    const std::wstring w = WithoutBlanks8(r.WmiModel), m = WithoutBlanks8(r.Model),
                       mr = WithoutBlanks8(r.ModelReverse);
    if (w != m && w == mr) {
      UseReversedStrings(r);
    } else if (w != m) {
      SmartTrace(L"WmiModel: %ls", r.WmiModel.c_str());
      SmartTrace(L"Model: %ls", r.Model.c_str());
      SmartTrace(L"SerialNumber: %ls", r.SerialNumber.c_str());
      SmartTrace(L"DISABLED: vars.RemoveAt(index) - 2");
    }
  }
  SmartTrace(L"OK:Check Model Name");
}

void CAtaSmart::UseReversedStrings(DiskSmartRecord& r) {
  r.SerialNumber = r.SerialNumberReverse;
  r.FirmwareRev = r.FirmwareRevReverse;
  r.Model = r.ModelReverse;
  r.ModelSerial = MakeModelSerial(r.Model, r.SerialNumber);
}

void CAtaSmart::CheckReverse(DiskSmartRecord& r) {
  SmartTrace(L"Check Reverse");
  // Well-known vendor words with their byte pairs swapped.
  for (const wchar_t* swapped : {L"DW C", L"iHat", L"ASSM", L"aMtx", L"OTHS", L"UFIJ"}) {
    if (NameBegins(r.Model, swapped)) {
      SmartTrace(L"Reverse");
      UseReversedStrings(r);
      return;
    }
  }
}

void CAtaSmart::Init(int useWmi, int advancedSearch, int* listChanged, int hd204uiGuard,
                     int removeDisksWithoutAttributes) {
  (void)useWmi;  // the system's disks come from sysfs either way
  FlagAdvancedDiskSearch = advancedSearch;
  FlagHd204uiGuard = hd204uiGuard;
  IsWmiConnected = IsNvidiaController = IsMarvellController = 0;

  struct DiskAddress {
    int pd, port, target;
    uint8_t phy[64];
  };
  std::vector<DiskAddress> before;
  if (listChanged != nullptr) {
    *listChanged = 0;
    for (const DiskSmartRecord& r : vars) {
      DiskAddress a{r.PhysicalDriveId, r.ScsiPort, r.ScsiTargetId, {}};
      std::memcpy(a.phy, r.CsmiPhyEntity, 64);
      before.push_back(a);
    }
  }
  vars.clear();
  UsbDevices.clear();
  ControllerMap.clear();
  UaspControllerDevices.clear();
  SiliconImageControllerDevices.clear();
  SiliconImageTypes.clear();
  BlackScsiControllerDevices.clear();
  bool usbMemoryFound = false;

  SmartTrace(L"CAtaSmart::Init - Start");
  const qx::CDriveMap& map = DiskSource != nullptr ? *DiskSource : qx::CDriveMap::Instance();
  const std::vector<qx::MappedDisk> disks = map.Disks();
  auto kernelName = [](const qx::MappedDisk& m) {
    const size_t slash = m.devicePath.rfind('/');
    return slash == std::string::npos ? m.devicePath : m.devicePath.substr(slash + 1);
  };
  auto guarded = [&](const std::wstring& model, const std::wstring& firmware) {
    return FlagHd204uiGuard &&
           (NameBegins(model, L"SAMSUNG HD155UI") || NameBegins(model, L"SAMSUNG HD204UI")) &&
           !NameBegins(firmware, L"1AQ10003");
  };

  // The disks the system lists.
  for (int port = 0; port < 16; ++port) AddDiskCsmi(port);
  for (const qx::MappedDisk& m : disks) {
    if (m.isImage) continue;
    const SysfsDisk d = ReadSysfsDisk(SysClassBlock, kernelName(m));
    if (!d.found) continue;
    bool target = true;
    if (d.removable) {
      target = NameBegins(d.model, L"SanDisk Extreme") || NameBegins(d.model, L"Kingston DT Ultimate") ||
               FlagUsbMemory;
      if (target) usbMemoryFound = true;
    }
    if (guarded(d.model, d.firmware)) target = false;
    SmartTrace(L"DO:GetDiskInfo pd=%d, sp=%d, st=%d, mt=%ls", m.number, -1, -1,
               d.removable ? L"removable media" : L"fixed hard disk media");
    int interfaceType = INTERFACE_TYPE_UNKNOWN;
    if (d.uas) {
      interfaceType = INTERFACE_TYPE_UASP;
      SmartTrace(L"INTERFACE_TYPE_UASP");
    } else if (d.ieee1394) {
      interfaceType = INTERFACE_TYPE_IEEE1394;
      SmartTrace(L"INTERFACE_TYPE_IEEE1394");
    } else if (d.usb) {
      interfaceType = INTERFACE_TYPE_USB;
      SmartTrace(L"INTERFACE_TYPE_USB");
    }
    if (d.usb) SmartTrace(L"usbVendorId=%04X, usbProductId=%04X", d.usbVendorId, d.usbProductId);
    SmartTrace(L"flagTarget && GetDiskInfo");
    if (!target) continue;
    if (GetDiskInfo(m.number, -1, -1, interfaceType, d.usb ? d.usbVendorId : 0, d.usb ? d.usbProductId : 0,
                    -1, 0, IsNvidiaController, IsMarvellController, d.pnpDeviceId)) {
      CompleteFromSystem(vars.back(), d, d.uas);
    }
  }

  // Disks that did not answer as listed: once more as plain physical drives.
  for (const qx::MappedDisk& m : disks) {
    if (m.number < 0 || m.number > 55) continue;
    if (std::any_of(vars.begin(), vars.end(),
                    [&](const DiskSmartRecord& r) { return r.PhysicalDriveId == m.number; }))
      continue;
    const SysfsDisk d = ReadSysfsDisk(SysClassBlock, kernelName(m));
    if (m.isImage || !d.found || d.removable || guarded(d.model, d.firmware)) continue;
    SmartTrace(L"USB-HDD Check");
    const bool usb = d.usb;
    if (usb) SmartTrace(L"Bus Type = USB");
    SmartTrace(L"DO:GetDiskInfo");
    if (GetDiskInfo(m.number, -1, -1, usb ? INTERFACE_TYPE_USB : INTERFACE_TYPE_UNKNOWN, usb ? 0xFFFF : 0, 0,
                    -1, 0, 0, 0, std::wstring())) {
      SmartTrace(L"OK:GetDiskInfo");
      DiskSmartRecord& r = vars.back();
      CheckReverse(r);
      if (usb) r.Interface = L"USB (" + r.Interface + L")";
    }
  }
  SmartTrace(L"OK:GetDiskInfo - PhysicalDrive");
  std::sort(vars.begin(), vars.end(), [](const DiskSmartRecord& a, const DiskSmartRecord& b) {
    if (a.PhysicalDriveId != b.PhysicalDriveId) return a.PhysicalDriveId < b.PhysicalDriveId;
    if (a.PhysicalDriveId == -1) return a.CsmiPhyEntity[28] < b.CsmiPhyEntity[28];
    return false;
  });
  SmartTrace(L"OK:qsort");

  if (FlagAdvancedDiskSearch) {
    for (int port = 0; port < 16; ++port) {
      for (int id = 0; id < 8; ++id) {
        if (GetDiskInfo(-1, port, id, 0, 0, 0, -1, 0, 0, 0, std::wstring())) CheckReverse(vars.back());
      }
    }
    SmartTrace(L"OK:GetDiskInfo - Scsi");
  }

  // Drive letters: the drive map's lettered volumes on each disk.
  SmartTrace(L"Drive Letter Mapping - Start");
  std::vector<uint32_t> letters(qx::kMaxDiskNumber + 1, 0);
  std::vector<std::string> diskNames(qx::kMaxDiskNumber + 1);
  for (const qx::MappedDisk& m : disks) {
    if (m.number >= 0 && m.number <= qx::kMaxDiskNumber && !m.isImage)
      diskNames[static_cast<size_t>(m.number)] = kernelName(m);
  }
  for (const qx::MappedVolume& v : map.Volumes()) {
    if (v.letter < L'A' || v.letter > L'Z' || v.diskNumber < 0 || v.diskNumber > qx::kMaxDiskNumber) continue;
    // Removable as the disk itself says: a USB hard disk holds fixed volumes.
    const SysfsDisk d = ReadSysfsDisk(SysClassBlock, diskNames[static_cast<size_t>(v.diskNumber)]);
    const bool removable = d.found ? d.removable : v.removable;
    if (removable && !(usbMemoryFound && v.letter > L'B')) {
      SmartTrace(L"Drive Letter Mapping - != DRIVE_FIXED");
      continue;
    }
    letters[static_cast<size_t>(v.diskNumber)] |= 1u << (v.letter - L'A');
  }
  SmartTrace(L"Drive Letter Mapping - End");
  for (DiskSmartRecord& r : vars) {
    if (r.PhysicalDriveId < 0 || r.PhysicalDriveId > qx::kMaxDiskNumber) continue;
    const uint32_t set = letters[static_cast<size_t>(r.PhysicalDriveId)];
    for (int n = 0; n < 26; ++n) {
      if (set & (1u << n)) {
        r.DriveLetterMap |= 1u << n;
        r.DriveMap += static_cast<wchar_t>(L'A' + n);
        r.DriveMap += L": ";
      }
    }
    while (!r.DriveMap.empty() && r.DriveMap.back() == L' ') r.DriveMap.pop_back();
  }
  SmartTrace(L"CAtaSmart::Init - Complete");

  if (listChanged != nullptr) {
    if (before.size() != vars.size()) {
      *listChanged = 1;
    } else {
      for (size_t i = 0; i < vars.size(); ++i) {
        const DiskSmartRecord& r = vars[i];
        if (r.PhysicalDriveId != before[i].pd || r.ScsiTargetId != before[i].target ||
            r.ScsiPort != before[i].port || std::memcmp(r.CsmiPhyEntity, before[i].phy, 64) != 0) {
          *listChanged = 1;
          break;
        }
      }
    }
  }
  if (removeDisksWithoutAttributes) {
    vars.erase(std::remove_if(vars.begin(), vars.end(),
                              [](const DiskSmartRecord& r) { return r.AttributeCount == 0; }),
               vars.end());
  }
}

}  // namespace rawdisk
