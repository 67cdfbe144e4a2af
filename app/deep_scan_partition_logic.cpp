// The texts and numbers of the partition deep-scan dialog (see deep_scan_partition_logic.h).
#include "app/deep_scan_partition_logic.h"

#include <cwchar>

#include "app/scan_control_ui.h"

namespace qxapp {

// Plain helpers that turn a disk or partition record into the dialog's finished texts and a search
// position into a bar value. They keep no state between calls, so the order of calls does not
// matter.
std::wstring MakeSearchDiskName(const DiskIdentity& disk) {
  return L"HD" + std::to_wstring(disk.DriveIndex) + L": " + disk.Model;
}

std::wstring MakeSearchDiskSize(const DiskIdentity& disk) {
  wchar_t text[64];
  const double gib = static_cast<double>(disk.SizeGiB);
  // The format is picked before rounding, so 0.996 prints as "1.00 GB" while 1.4 prints as "1 GB".
  std::swprintf(text, sizeof text / sizeof text[0], gib < 1.0 ? L"%.2f GB" : L"%.0f GB", gib);
  return text;
}

std::wstring GetFoundPartitionFsName(int32_t type) {
  switch (type) {
    case 6:
      return L"FAT";
    case 7:
      return L"NTFS";
    case 11:
      return L"FAT32";
    case -7:
      return L"exFAT";
    default:
      return std::wstring();
  }
}

std::wstring MakeFoundPartitionName(const PartitionEntry& partition, const std::wstring& defaultName) {
  return (partition.Name.empty() ? defaultName : partition.Name) + L" (*:\\)";
}

int GetSearchProgressValue(int32_t position, int32_t total) { return GetProgressBarValue(position, total); }

}  // namespace qxapp
