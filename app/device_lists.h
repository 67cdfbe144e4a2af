// The device lists of the mode pages as plain data: which volumes, disks and partitions each
// list shows, the texts of their rows, and the scan source a chosen row gives.
//
// Every list keeps the rows it was built from (DeviceListRows): a volume row holds its
// VolumeRef, a disk row a copy of its disk's record. A refresh of the volume list therefore
// never frees what a row, the selected volume or the scan target still refer to; the
// snapshot's generation tells whether a list was built from an older volume list.
//
// Nothing here touches a window; the main window (main_frame_devices.cpp) turns these rows
// into list rows and calls the choices below from its buttons.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/PartitionEntry.h"
#include "disk/identity/PhysicalDiskList.h"
#include "disk/volumes/VolumeList.h"

class CScanControl;

namespace qxapp {

using DiskRef = std::shared_ptr<const DiskIdentity>;

// ---- row texts ----

// "%s (%s)": the volume's label and root.
std::wstring MakeVolumeRowName(const VolumeEntry& volume);
// The UI text "DiskInfo" used as a format with the file system, the free and the total size.
std::wstring MakeVolumeRowInfo(const VolumeEntry& volume, const std::wstring& infoFormat);
// The used share in per cent (0..100, truncated); -1 when it is unknown: a volume without
// clusters, or one that reports more free clusters than it has.
int GetVolumeUsedPercent(const VolumeEntry& volume);
// "37%", or unknownText for an unknown share.
std::wstring MakeUsedPercentText(int percent, const std::wstring& unknownText);
// "HD%d: %s (%s GB)" with the drive number, the model and the size in GiB without decimals.
std::wstring MakeDiskRowName(const DiskIdentity& disk);
// "%s (%s) " with the partition's name and size, then its file system for the types that
// name one (6 FAT, 7 NTFS, 11 FAT32, -7 exFAT).
std::wstring MakeLostPartitionRowName(const PartitionEntry& partition);

// ---- the rows of one list ----

struct DeviceListRow {
  enum class Kind { kVolume, kDisk };
  Kind RowKind = Kind::kVolume;
  VolumeRef Volume;  // volume rows
  DiskRef Disk;      // disk rows; null when the disk's record is missing
};

struct DeviceListRows {
  uint64_t Generation = 0;  // of the volume list the rows were built from
  std::vector<DeviceListRow> Rows;

  // The row at index, or null outside the rows.
  const DeviceListRow* At(int index) const;
  // The volume of the row at index, or null (outside, a disk row).
  VolumeRef VolumeAt(int index) const;
};

// "listDisk": the fixed volumes, then the RAW ones a reader names (not those named "RAW").
DeviceListRows BuildFixedVolumeRows(const VolumeList& volumes);
// "listAllDisk": the fixed volumes, then the removable ones.
DeviceListRows BuildAllVolumeRows(const VolumeList& volumes);
// "listRemoveableDisk": the removable volumes.
DeviceListRows BuildRemovableVolumeRows(const VolumeList& volumes);
// "listHD": the physical disks.
DeviceListRows BuildDiskRows(const std::vector<DiskRef>& disks, uint64_t generation);
// "listHDAndPart": every physical disk, then the fixed, the removable and the RAW volumes.
DeviceListRows BuildDeepScanTargetRows(const std::vector<DiskRef>& disks, const VolumeList& volumes);

// ---- where the lists come from ----

// Fills the volume list and the disk list (the program: the drive map's volumes and disks).
using DeviceEnumerator = std::function<void(VolumeList& volumes, PhysicalDiskList& disks)>;
// Process-wide; null restores the system's (tests hand in drive maps of image files).
void SetDeviceEnumerator(DeviceEnumerator enumerator);

class CDeviceLists {
 public:
  // Reads the volumes and the disks anew.
  void Refresh();
  // Reads the volumes anew; the disks stay.
  void RefreshVolumes();

  const VolumeList& Volumes() const { return m_volumes; }
  const std::vector<DiskRef>& Disks() const { return m_disks; }
  uint64_t Generation() const { return m_volumes.Generation(); }

 private:
  VolumeList m_volumes;
  std::vector<DiskRef> m_disks;
};

// ---- the scan source ----

enum ScanSourceKind : int32_t { kSourceImage = 0, kSourceVolume = 1, kSourceDisk = 2 };

// What a scan reads: the controller's target fields, with the volume held.
struct ScanSource {
  int32_t Kind = kSourceVolume;
  VolumeRef Volume;
  int32_t DiskNumber = 0;
  std::wstring ImagePath;
};

enum class TargetChoice {
  kChosen,         // the source was set
  kNoSelection,    // no row (or an index outside the rows)
  kRecordMissing,  // a disk row without its record: the source is left as it was
};

// The deep-scan target of a row of "listHDAndPart": a disk row gives the disk (kind 2), a
// volume row the volume (kind 1), also after an image file had been chosen. A disk row
// whose record is missing changes nothing.
TargetChoice ChooseDeepScanTarget(const DeviceListRows& rows, int index, ScanSource* source);

// An image file as the source (kind 0).
void ChooseImageSource(const std::wstring& path, ScanSource* source);

// The path an open-file dialog's answer names: the folder and the chosen names (the last
// one wins), joined with the folder's own separator ("/" for a POSIX folder, else "\"),
// however long the folder is. Empty when no name was chosen.
std::wstring JoinChosenImagePath(const std::wstring& folder, const std::vector<std::wstring>& names);
// The same from the dialog's buffer form: the folder in the first fileOffset characters (a
// single choice: the folder and the name are one path), then names separated by NUL
// characters and ended by two.
std::wstring ImagePathFromOpenFileBuffer(const std::wstring& buffer, size_t fileOffset);

// Writes the source into the controller's target fields (the volume by its pointer: the
// caller keeps the ScanSource, and with it the volume, while the controller may use it).
void ApplyScanSource(const ScanSource& source, CScanControl& scan);

}  // namespace qxapp
