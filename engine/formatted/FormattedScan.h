// The formatted-partition scan: what a volume held before it was formatted again.
//
// A quick format writes a new, empty file system over the old one and leaves the old
// structures in the space the new one does not use. The scan reads that space instead of
// following the new file system:
//  - NTFS: the file records behind the last record of the new $MFT, one after another, as
//    long as file records follow (a short run of missing records, such as the zeroed tail
//    of the new MFT's last cluster, is stepped over); each goes to the NTFS scan's
//    AddNtfsFileRecord, which climbs its parent references through the old folder records.
//  - FAT32 and FAT16: every data cluster is searched for plausible file entries. A cluster
//    that begins with "." and ".." entries is a folder: the climb through the ".." entries
//    names it from its ancestors' entries up to the highest folder it reaches (its "lost
//    top"), and its files are listed under "X:\LostDir<n>\<names>\", n numbering the lost
//    tops in the order they were met. Files of a folder whose name cannot be found, and of
//    clusters that begin no folder, are listed under "X:\LostDir1\".
//  - exFAT: every cluster that no walk has read yet is searched for entry sets. A folder set
//    is walked with the exFAT walk in its record mode and listed under "X:\Dir<n>\<name>\";
//    a file set met on its own is listed in the root.
// Other file-system names end the scan at once. Files of the new file system are listed
// too (Deleted 0), since the search keeps no list of the clusters the new one uses.
//
// Bounds: every cluster is read once by the search; the ".." climb keeps the clusters it has
// met and a bound on the length of the names it builds, so ".." entries that form a cycle
// end it; the exFAT walks keep the clusters they have met in the controller's cluster set
// and never walk a folder cluster twice within one walk. Progress goes out every 300
// clusters (FAT) or at most every 100 ms (exFAT).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/core/ScanControl.h"

class CFAT32Volume;
class CFATVolume;
class CExFATVolume;

// True when the times and dates of a 32-byte FAT entry are all possible: creation time
// (offset 14) and write time (22) with at most 29 two-second units, 59 minutes and 23 hours;
// creation date (16), last access date (18) and write date (24) with a day of at least 1, a
// month of 1 to 12 and a year field above 0 (after 1980). False for fewer than 32 bytes.
bool IsPlausibleFatEntry(std::span<const uint8_t> entry);

class CFormattedScan {
 public:
  // Milliseconds of a monotonic clock; replaceable for tests.
  using SteadyClockFn = uint64_t (*)();

  explicit CFormattedScan(CScanControl& scan) : m_scan(scan) {}
  CFormattedScan(const CFormattedScan&) = delete;
  CFormattedScan& operator=(const CFormattedScan&) = delete;

  // The thread body of SCAN_MODE_FORMATTED: the search of the target volume's file system,
  // then the final progress report and WM_SCAN_END.
  void ScanFormattedVolume();

  // 1 done, 0 stopped or no memory.
  int FAT32_SearchLostDir(CFAT32Volume& volume);
  int FAT16_SearchLostDir(CFATVolume& volume);
  // 1 done, 0 stopped or no memory.
  int ExFAT_SearchEntry(CExFATVolume& volume);

  // Null restores the system's monotonic clock (process-wide).
  static void SetSteadyClock(SteadyClockFn clock);

 private:
  void ScanNtfsRecords();
  template <class Vol>
  int SearchLostDir(Vol& volume);
  // The exFAT search's progress report, at most one per kExFatProgressIntervalMs.
  void ReportExFatProgress(uint64_t cluster, uint64_t total);

  CScanControl& m_scan;
  uint64_t m_lastExFatReportMs = 0;
  bool m_exFatReported = false;
};

// Installs the formatted-partition scan as the controller's SCAN_MODE_FORMATTED body. The
// program and the command-line drivers call it once at start-up, after the NTFS and FAT
// engines; calling it again does no harm.
void RegisterFormattedEngine();
