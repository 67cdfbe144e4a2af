// The drive map: drive letters for volumes and physical-drive numbers for whole disks.
//
// The disk code names its sources the way Windows does: "\\.\C:" (a
// volume), "\\?\Volume{GUID}" (a volume without a letter), "\\.\PhysicalDrive0" (a whole
// disk), and "C:\dir\name" for files on a mounted volume. Such paths stay in this form as
// data (found files, result files); ResolvePlatformPath turns them into POSIX paths only
// at the moment something is opened.
//
// The map is built from the system: every partition block device, every whole disk without
// partitions and every optical drive is a volume; every whole disk (not optical drives) is a
// physical drive. /sys/class/block gives the devices, their parents, offsets, sizes and the
// removable flag; /proc/self/mountinfo the mount points and the mounted file-system types.
// A map file (environment variable QXR_DRIVE_MAP) or calls of MapVolume/MapDisk add image
// files or devices with chosen letters and numbers; those take precedence over the ones
// found. Found volumes get the free letters from C in a stable order (disk number, then
// offset, then volumes without a disk by name); found disks get the free numbers from 0 in
// the order of their device names. Volumes beyond Z keep letter 0 and are reached by their
// volume GUID path.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/qx_fileio.h"

namespace qx {

struct MappedVolume {
  wchar_t letter = 0;           // L'C'; 0 when the volume has no letter
  std::wstring root;            // L"C:\\"; empty without a letter
  std::wstring volumeGuidPath;  // L"\\\\?\\Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}\\"
  std::string devicePath;       // POSIX path of the block device or image file
  std::string mountPoint;       // POSIX mount point, empty when not mounted (images: empty)
  std::wstring fsName;          // "NTFS", "FAT32", "FAT", "exFAT", "UDF", "CDFS"; empty if unknown
  int diskNumber = -1;          // physical-drive number of the disk that holds it, -1 when none
  int64_t offsetOnDisk = 0;     // byte offset of the volume on that disk
  int64_t length = 0;
  bool isImage = false;
  bool removable = false;
};

struct MappedDisk {
  int number = -1;
  std::string devicePath;
  int64_t length = 0;
  bool isImage = false;
  bool removable = false;
};

// Physical-drive numbers go from 0 to this value.
constexpr int kMaxDiskNumber = 255;

class CDriveMap {
 public:
  // The process-wide map, filled by a Refresh on first use.
  static CDriveMap& Instance();

  CDriveMap();
  ~CDriveMap();
  CDriveMap(const CDriveMap&) = delete;
  CDriveMap& operator=(const CDriveMap&) = delete;

  // Rescans the system, drops the entries of an earlier QXR_DRIVE_MAP file and applies that
  // file again when the variable is set. Entries added by LoadMapFile, MapVolume and MapDisk
  // stay.
  void Refresh();
  // Refresh from another block-device folder and mount table (tests use a made-up tree).
  void RefreshFrom(const std::string& sysClassBlock, const std::string& mountInfoPath);

  // Reads a map file: one entry a line, "C: /path/vol.img" or "PhysicalDrive0
  // /path/disk.img" ("\\.\C:" and "\\.\PhysicalDrive0" too), '#' starts a comment line.
  // Relative paths are taken from the map file's folder. Bad lines are skipped; the result
  // is false when the file cannot be read or any line was bad.
  bool LoadMapFile(const std::string& path);

  // Maps an image file or block device as the volume with this letter (A..Z, either case),
  // replacing whatever had the letter. False for a bad letter or a path that is neither.
  bool MapVolume(wchar_t letter, const std::string& posixPath);

  // Maps an image file or block device as a physical drive; number -1 takes the lowest free
  // number. Returns the number, or -1 on failure.
  int MapDisk(const std::string& posixPath, int number = -1);

  // Forgets everything: found and mapped entries.
  void Clear();

  std::vector<MappedVolume> Volumes() const;
  std::vector<MappedDisk> Disks() const;
  bool FindVolume(wchar_t letter, MappedVolume* out) const;
  bool FindVolumeByGuidPath(const std::wstring& guidPath, MappedVolume* out) const;
  bool FindDisk(int number, MappedDisk* out) const;

 private:
  struct State;
  bool LoadMapFileFrom(const std::string& path, bool fromEnvironment);
  void Rebuild();
  mutable std::shared_mutex m_lock;
  std::unique_ptr<State> m_state;
};

// Resolves a path in Windows form to a POSIX path: "\\.\C:" and "\\?\C:" (the volume
// device), "\\?\Volume{GUID}" with or without trailing backslash (the volume device),
// "\\?\Volume{GUID}\dir\name" and "C:\dir\name" (mounted volume: mount point + /dir/name),
// "C:" alone (the mount point), "\\.\PhysicalDrive3" (the disk device). POSIX absolute paths
// pass unchanged; other relative paths get '/' for '\'. ".." never climbs above a volume's
// root (as on Windows, "C:\..\x" is "C:\x"). Unknown drive, volume or disk:
// empty string and last error kErrFileNotFound (device forms) or kErrPathNotFound (file
// forms, and volumes that are not mounted).
std::string ResolvePlatformPath(const std::wstring& path);

// ResolvePlatformPath + OpenReadOnly.
FileHandle OpenDeviceForRead(const std::wstring& path);

// Any path the program holds -> the POSIX path to open. Like ResolvePlatformPath, except
// that in an absolute POSIX path a backslash also separates folders (the program joins
// names to its folders with '\').
std::string ToOsPath(const std::wstring& path);

// The Windows form of a POSIX path on a mounted volume that has a letter
// ("/media/usb/a/b" -> L"E:\a\b", the volume with the longest matching mount point); empty
// when no lettered volume holds it.
std::wstring PosixToWindowsPath(const std::string& posixPath);

// The volume GUID path that a device or image path gets (stable per canonical path).
std::wstring MakeVolumeGuidPath(const std::string& devicePath);

}  // namespace qx
