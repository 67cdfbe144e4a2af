// The machine's logical volumes (drive letters of the drive map) in three groups: fixed
// volumes with a file system the system names, removable and USB volumes, and volumes
// without one ("RAW"), which are probed with the program's own readers.
//
// Ownership: entries are shared. A refresh (Enumerate, RemoveAll, RemoveVolumeByLetter)
// drops the list's references only; a caller that keeps a VolumeRef (a row of the main
// window, the selected volume, a scan target) keeps its entry alive and unchanged. The
// list's generation tells such a caller that its entry belongs to an older list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/VolumeEntry.h"

namespace qx {
struct MappedVolume;
}

using VolumeRef = std::shared_ptr<VolumeEntry>;

struct VolumeDiskNumber {
  int32_t Letter = 0;
  int32_t DiskNumber = 0;
};

// Drive types the list works with (the system's values).
enum VolumeDriveType : int32_t {
  DRIVE_TYPE_UNKNOWN = 0,
  DRIVE_TYPE_NO_ROOT_DIR = 1,
  DRIVE_TYPE_REMOVABLE = 2,
  DRIVE_TYPE_FIXED = 3,
  DRIVE_TYPE_REMOTE = 4,
  DRIVE_TYPE_CDROM = 5,
};

// Whether the volume of that letter holds an HFS+ volume. Until an HFS+ reader is
// wired in, the default answers false.
using HfsPlusProbe = std::function<bool(wchar_t letter)>;
void SetHfsPlusProbe(HfsPlusProbe probe);

class VolumeList {
 public:
  VolumeList() = default;
  ~VolumeList() = default;
  VolumeList(const VolumeList&) = delete;
  VolumeList& operator=(const VolumeList&) = delete;

  // Refreshes the drive map and rebuilds the list from its lettered volumes. False when
  // the drive map gives nothing to read.
  bool Enumerate();
  // Rebuilds the list from these volumes (tests; Enumerate uses the drive map's).
  bool EnumerateFrom(const std::vector<qx::MappedVolume>& volumes);
  void RemoveAll();

  // Case-sensitive first letter; fixed, then removable, then RAW volumes.
  VolumeRef FindByLetter(wchar_t letter) const;
  // Exact root; fixed, then RAW volumes (removable volumes are not searched).
  VolumeRef FindByRoot(const std::wstring& root) const;
  VolumeRef GetRawVolume(size_t index) const;
  VolumeRef GetRemovableVolume(size_t index) const;
  // Appends (without clearing) every volume on that physical drive: fixed, RAW, removable.
  // Volumes whose disk is unknown are on no drive.
  bool GetVolumesOfDisk(int diskNumber, std::vector<VolumeRef>& out) const;
  bool GetRemovableVolumesOfDisk(int diskNumber, std::vector<VolumeRef>& out) const;

  int AddVolume(VolumeRef entry);
  bool AddVolumeByLetter(wchar_t letter);
  bool RemoveVolumeByLetter(wchar_t letter);
  // Pairs {letter, disk} of every volume whose disk is known: fixed, removable, RAW.
  int ListVolumeDiskNumbers(std::vector<VolumeDiskNumber>& out) const;

  // Grows by one with every rebuild or removal.
  uint64_t Generation() const { return m_uGeneration; }

  std::vector<VolumeRef> FixedVolumes;
  std::vector<VolumeRef> RawVolumes;
  std::vector<VolumeRef> RemovableVolumes;

 private:
  bool AddFixedVolume(const qx::MappedVolume& v);
  bool AddRemovableVolume(const qx::MappedVolume& v);
  bool AddRawVolume(const qx::MappedVolume& v);
  uint64_t m_uGeneration = 0;
};

// The drive type of a mapped volume: optical drives 5, removable media 2, others 3 (image
// files too); 1 for a volume without a device.
int32_t GetVolumeDriveType(const qx::MappedVolume& v);
// True when the volume's device sits on a USB bus.
bool IsUsbVolume(const std::wstring& root);
// Fills DeviceNumber (and HasDeviceNumber) and Length of the entry from the drive map.
void QueryVolumeDevice(VolumeEntry& e);
// {letter, disk} of a lettered volume; false when the letter has no volume or its disk
// is not known.
bool GetVolumeDiskNumber(wchar_t letter, VolumeDiskNumber* out);
// The letter of the lowest set bit of a unit mask (bit 0 = A); the character after Z for
// a mask without any of the 26 low bits.
wchar_t DriveLetterFromMask(uint32_t unitMask);
