// The device lists of the mode pages as plain data.
#include "app/device_lists.h"

#include <cwchar>
#include <utility>

#include "common/ui_format.h"
#include "engine/core/ScanControl.h"
#include "platform/qx_thread.h"

namespace qxapp {

// ---- row texts ----

std::wstring MakeVolumeRowName(const VolumeEntry& volume) {
  return volume.Label + L" (" + volume.Root + L")";
}

std::wstring MakeVolumeRowInfo(const VolumeEntry& volume, const std::wstring& infoFormat) {
  return FormatUiText(infoFormat, {volume.FileSystem, volume.GetFreeSizeText(), volume.GetTotalSizeText()});
}

int GetVolumeUsedPercent(const VolumeEntry& volume) {
  // A volume whose size the system does not tell has no share to show.
  if (volume.TotalClusters == 0 || volume.FreeClusters > volume.TotalClusters) return -1;
  // With 1000 clusters of which 630 are free, 370 * 100 / 1000 gives 37. The cast below drops the
  // fraction, so 99.9 becomes 99.
  const float used = static_cast<float>(volume.TotalClusters - volume.FreeClusters) * 100.0f /
                     static_cast<float>(volume.TotalClusters);
  return static_cast<int>(used);
}

std::wstring MakeUsedPercentText(int percent, const std::wstring& unknownText) {
  // The -1 of GetVolumeUsedPercent ends here; a real share of zero still reads "0%".
  if (percent < 0) return unknownText;
  return std::to_wstring(percent) + L"%";
}

std::wstring MakeDiskRowName(const DiskIdentity& disk) {
  wchar_t size[64];
  std::swprintf(size, sizeof size / sizeof size[0], L"%.0f", static_cast<double>(disk.SizeGiB));
  return L"HD" + std::to_wstring(disk.DriveIndex) + L": " + disk.Model + L" (" + size + L" GB)";
}

std::wstring MakeLostPartitionRowName(const PartitionEntry& partition) {
  std::wstring text = partition.Name + L" (" + partition.GetSizeText() + L") ";
  switch (partition.Type) {
    case 6:
      text += L"FAT";
      break;
    case 7:
      text += L"NTFS";
      break;
    case 11:
      text += L"FAT32";
      break;
    case -7:
      text += L"exFAT";
      break;
    // The row then ends with the blank after the closing bracket.
    default:
      break;
  }
  return text;
}

// ---- the rows of one list ----

const DeviceListRow* DeviceListRows::At(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= Rows.size()) return nullptr;
  // The pointer aims into Rows, so it holds only until the rows are changed or destroyed.
  return &Rows[static_cast<size_t>(index)];
}

VolumeRef DeviceListRows::VolumeAt(int index) const {
  const DeviceListRow* row = At(index);
  if (row == nullptr || row->RowKind != DeviceListRow::Kind::kVolume) return nullptr;
  return row->Volume;
}

namespace {

void AppendVolumes(DeviceListRows& out, const std::vector<VolumeRef>& volumes) {
  for (const VolumeRef& v : volumes) {
    // Null references get no row, so a row's index need not be the volume's index in the source
    // list.
    if (v) out.Rows.push_back({DeviceListRow::Kind::kVolume, v, nullptr});
  }
}

void AppendDisks(DeviceListRows& out, const std::vector<DiskRef>& disks) {
  // Disks are not filtered: a null one still takes a row, and ChooseDeepScanTarget answers it with
  // kRecordMissing.
  for (const DiskRef& d : disks) out.Rows.push_back({DeviceListRow::Kind::kDisk, nullptr, d});
}

}  // namespace

DeviceListRows BuildFixedVolumeRows(const VolumeList& volumes) {
  DeviceListRows out;
  out.Generation = volumes.Generation();
  AppendVolumes(out, volumes.FixedVolumes);
  // A volume the system does not name but a reader does ("HFS Plus", "NTFS_RAW", ...) is
  // scanned from this list too; one that no reader names ("RAW") is not.
  for (const VolumeRef& v : volumes.RawVolumes) {
    if (v && v->FileSystem != L"RAW") out.Rows.push_back({DeviceListRow::Kind::kVolume, v, nullptr});
  }
  return out;
}

DeviceListRows BuildAllVolumeRows(const VolumeList& volumes) {
  DeviceListRows out;
  out.Generation = volumes.Generation();
  AppendVolumes(out, volumes.FixedVolumes);
  AppendVolumes(out, volumes.RemovableVolumes);
  return out;
}

DeviceListRows BuildRemovableVolumeRows(const VolumeList& volumes) {
  DeviceListRows out;
  out.Generation = volumes.Generation();
  AppendVolumes(out, volumes.RemovableVolumes);
  return out;
}

DeviceListRows BuildDiskRows(const std::vector<DiskRef>& disks, uint64_t generation) {
  DeviceListRows out;
  // The disk vector carries no generation of its own, so the caller supplies the number.
  out.Generation = generation;
  AppendDisks(out, disks);
  return out;
}

DeviceListRows BuildDeepScanTargetRows(const std::vector<DiskRef>& disks, const VolumeList& volumes) {
  DeviceListRows out;
  out.Generation = volumes.Generation();
  // Disks come first and none is skipped, so row i is disk i; with two disks the first volume is
  // at index 2.
  AppendDisks(out, disks);
  AppendVolumes(out, volumes.FixedVolumes);
  AppendVolumes(out, volumes.RemovableVolumes);
  // Here the RAW volumes enter whatever their file-system name is, unlike in BuildFixedVolumeRows.
  AppendVolumes(out, volumes.RawVolumes);
  return out;
}

// ---- where the lists come from ----

namespace {

// Shared by all CDeviceLists objects. Both refresh methods copy the function out before they call
// it, so a later SetDeviceEnumerator does not disturb a refresh under way.
qx::LockedValue<DeviceEnumerator> g_enumerator;

void EnumerateSystem(VolumeList& volumes, PhysicalDiskList& disks) {
  volumes.Enumerate();  // refreshes the drive map too
  if (disks.GetCount() == 0) disks.IdentifyAllDisks();
}

}  // namespace

void SetDeviceEnumerator(DeviceEnumerator enumerator) { g_enumerator.Set(std::move(enumerator)); }

void CDeviceLists::Refresh() {
  PhysicalDiskList disks;
  DeviceEnumerator enumerate = g_enumerator.Get();
  if (enumerate) {
    enumerate(m_volumes, disks);
  } else {
    EnumerateSystem(m_volumes, disks);
  }
  m_disks.clear();
  for (size_t i = 0; i < disks.GetCount(); ++i) {
    // Each record is copied into its own shared object, because the pointer belongs to the local
    // list, which ends with this method. Rows built earlier keep their old records alive after the
    // clear() above. A null record is skipped.
    if (const DiskIdentity* d = disks.GetAt(i)) m_disks.push_back(std::make_shared<const DiskIdentity>(*d));
  }
}

void CDeviceLists::RefreshVolumes() {
  // The disk list is read again only when it was empty: identifying disks is slow, and a
  // memory card changes the volumes, not the disks the deep scan lists.
  PhysicalDiskList disks;
  DeviceEnumerator enumerate = g_enumerator.Get();
  if (enumerate) {
    // The enumerator's signature demands a disk list. This local one is dropped on return, and
    // m_disks keeps what Refresh last stored.
    enumerate(m_volumes, disks);
  } else {
    m_volumes.Enumerate();
  }
}

// ---- the scan source ----

TargetChoice ChooseDeepScanTarget(const DeviceListRows& rows, int index, ScanSource* source) {
  const DeviceListRow* row = rows.At(index);
  // A null source is answered like a missing row, so nothing below needs to test it again.
  if (row == nullptr || source == nullptr) return TargetChoice::kNoSelection;
  if (row->RowKind == DeviceListRow::Kind::kDisk) {
    if (!row->Disk) return TargetChoice::kRecordMissing;
    source->Kind = kSourceDisk;
    source->DiskNumber = row->Disk->DriveIndex;
    // The leftovers of an earlier choice go, so the source no longer keeps a volume alive that it
    // does not scan.
    source->Volume = nullptr;
    source->ImagePath.clear();
    return TargetChoice::kChosen;
  }
  if (!row->Volume) return TargetChoice::kRecordMissing;
  // DiskNumber may keep an old value here; ApplyScanSource reads it only for kSourceDisk.
  source->Kind = kSourceVolume;
  source->Volume = row->Volume;
  source->ImagePath.clear();
  return TargetChoice::kChosen;
}

void ChooseImageSource(const std::wstring& path, ScanSource* source) {
  if (source == nullptr) return;
  source->Kind = kSourceImage;
  source->ImagePath = path;
  source->Volume = nullptr;
}

std::wstring JoinChosenImagePath(const std::wstring& folder, const std::vector<std::wstring>& names) {
  // Only the last name counts, so an empty last name gives an empty path even when earlier names
  // are filled.
  if (names.empty() || names.back().empty()) return std::wstring();
  // The first character decides: "/home/a" and "x.img" give "/home/a/x.img", while "C:\img" gives
  // "C:\img\x.img". A folder that already ends in either slash gets no second one, and an empty
  // folder gives the bare name.
  const wchar_t separator = !folder.empty() && folder[0] == L'/' ? L'/' : L'\\';
  std::wstring path = folder;
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path.push_back(separator);
  return path + names.back();
}

std::wstring ImagePathFromOpenFileBuffer(const std::wstring& buffer, size_t fileOffset) {
  // Offset 0 leaves no folder part, and an offset at or past the end leaves no name.
  if (fileOffset == 0 || fileOffset >= buffer.size()) return std::wstring();
  std::wstring folder = buffer.substr(0, fileOffset);
  while (!folder.empty() && folder.back() == L'\0') folder.pop_back();
  std::vector<std::wstring> names;
  size_t at = fileOffset;
  // For "C:\img", NUL, "a.img", NUL, "b.img" and two NULs, fileOffset is 7: the folder loses its
  // NUL, the names are "a.img" and "b.img", and the result is "C:\img\b.img". The second closing
  // NUL looks like an empty name and stops the loop. Without a closing NUL, at passes the end of
  // the buffer and the size test stops it.
  while (at < buffer.size() && buffer[at] != L'\0') {
    size_t end = buffer.find(L'\0', at);
    if (end == std::wstring::npos) end = buffer.size();
    names.push_back(buffer.substr(at, end - at));
    at = end + 1;
  }
  return JoinChosenImagePath(folder, names);
}

void ApplyScanSource(const ScanSource& source, CScanControl& scan) {
  scan.m_nTargetKind = source.Kind;
  // Written for every kind, so a source without a volume clears the pointer of an earlier scan.
  // The disk number and the path below are written only for their own kind and otherwise keep
  // their former values.
  scan.m_pTargetVolume = source.Volume.get();
  if (source.Kind == kSourceDisk) scan.m_nDiskNumber = source.DiskNumber;
  if (source.Kind == kSourceImage) scan.m_strTargetPath = source.ImagePath;
}

}  // namespace qxapp
