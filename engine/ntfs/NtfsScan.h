// The NTFS deleted-file scans.
//
// CNtfsScan runs on the scan thread of a CScanControl: the controller's volume-scan table
// calls ScanNtfs and ScanNtfsRaw (RegisterNtfsEngine). Every MFT record that is not in use
// and not a folder becomes a found item, its folder path rebuilt by climbing the parent
// references of the $FILE_NAME attributes; items go to the controller
// (CScanControl::AddFoundFile). AddNtfsFileRecord lists one live record handed in by a
// caller that walks records of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/ScanControl.h"

class CNTFSVolume;

class CNtfsScan {
 public:
  explicit CNtfsScan(CScanControl& scan) : m_scan(scan) {}
  CNtfsScan(const CNtfsScan&) = delete;
  CNtfsScan& operator=(const CNtfsScan&) = delete;

  // folderLimit: null or empty walks the whole volume; otherwise only files below that
  // folder ("X:\a\b") are listed, the whole volume when it cannot be found.
  void ScanNtfs(const wchar_t* folderLimit);
  void ScanNtfsRaw();
  // The record numbers in use on the volume, sorted, when the system can tell them; false
  // (and an empty list) when it cannot.
  bool CollectLiveNtfsRecords(wchar_t driveLetter, std::vector<uint64_t>& out);
  // The record number of a folder given by its full path, or ~0.
  uint64_t FindDirectoryRecord(CNTFSVolume* volume, const wchar_t* path);
  // Lists one live file record given by its bytes; false when it was not listed. The climb
  // through its parent folders ends at a parent record number at or above parentLimit (0:
  // the volume's record count; the formatted-partition scan reads folders beyond it).
  bool AddNtfsFileRecord(CNTFSVolume* volume, uint64_t recordNumber, const uint8_t* record,
                         uint64_t parentLimit = 0);
  // One raw MFT record (the volume's record size), or null.
  std::unique_ptr<uint8_t[]> ReadRawMftRecord(CNTFSVolume* volume, uint64_t recordNumber);

 private:
  CScanControl& m_scan;
};
