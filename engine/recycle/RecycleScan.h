// The recycle-bin scan: the deleted files of the recycle folders of every fixed volume.
//
// The scan visits the volumes it is given in turn and runs the deleted-file scan of each
// volume's file system (through the scan controller's dispatch table) with one recycle
// folder as its start folder: "$Recycle.Bin" and then "RECYCLER" on NTFS, "Recycled" on
// FAT32, FAT16 and exFAT. Items are those scans' own FoundFileItem records; their Path begins
// with the volume's root, so the drive letter finds the volume again for previews and
// recovery. The recycle bins' index files ($I..., INFO2) are not read: items keep the names
// their entries have in the recycle folder.
//
// Only folders that exist are walked. A volume without a recycle folder contributes nothing
// (the deleted-file scans would walk a whole volume when their start folder is missing, so
// each folder is looked up first), and each recycle folder is walked once. Volumes whose
// file system is none of the four are passed over; one whose reader refuses it gets that
// scan's "...Invalid" message box, and the walk goes on with the next volume.
//
// The main window hands in its fixed volumes (SetRecycleBinVolumes) just before it starts
// the scan; the scan thread takes its own copy of that list at its start, so a refresh of
// the window's lists while it runs changes nothing under it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "disk/VolumeEntry.h"
#include "engine/core/ScanControl.h"

using RecycleVolumes = std::vector<std::shared_ptr<VolumeEntry>>;

// The recycle folders of a volume with that file-system name, in walking order; empty for
// the names that have none ("NTFS_RAW", "HFS Plus", "RAW", ...). Compared exactly.
std::vector<std::wstring> GetRecycleFolderNames(const std::wstring& fileSystem);

// Where a recycle folder was looked for.
enum class RecycleFolderLookup {
  Found,          // the folder exists; its path is the start folder of the walk
  Missing,        // the volume has no such folder: nothing to walk
  InvalidVolume,  // the reader refuses the volume (the scan shows its message)
};

// Looks the folder (root + name) up on the volume with that file system's reader; the
// path to walk goes to foundPath. FAT-family names are matched the way those file systems
// match them, without regard to case ("RECYCLED" is found for "Recycled").
RecycleFolderLookup FindRecycleFolder(CScanControl& scan, const VolumeEntry& volume, const std::wstring& name,
                                      std::wstring* foundPath);

class CRecycleScan {
 public:
  explicit CRecycleScan(CScanControl& scan) : m_scan(scan) {}
  CRecycleScan(const CRecycleScan&) = delete;
  CRecycleScan& operator=(const CRecycleScan&) = delete;

  // The thread body: walks the recycle folders of every volume, then sends the final
  // progress report and WM_SCAN_END. The controller's target volume is each volume in turn
  // while it is walked, and what it was before once the scan ends (the list's entries are
  // not kept past the scan). The final report counts the files of all walks.
  void ScanRecycleBins(const RecycleVolumes& volumes);

 private:
  CScanControl& m_scan;
};

// The volumes the next recycle-bin scan visits (the main window's fixed volumes); set on
// the main thread before the scan starts. Process-wide, like the dispatch tables.
void SetRecycleBinVolumes(RecycleVolumes volumes);
RecycleVolumes GetRecycleBinVolumes();

// The volume of the list whose root begins with that drive letter (either case), or null:
// how previews, thumbnails and recovery find the volume of a recycle-bin item.
std::shared_ptr<VolumeEntry> FindRecycleVolume(const RecycleVolumes& volumes, wchar_t letter);

// Installs the recycle-bin scan as the controller's recycle-bin body. The program and the
// command-line drivers call it once at start-up, after the NTFS and FAT engines; calling it
// again does no harm.
void RegisterRecycleEngine();
