// The deleted-file scans of FAT32, FAT16 and exFAT volumes.
//
// CFatScan runs on the scan thread of a CScanControl: the controller's volume-scan table
// calls ScanFat32, ScanFat, ScanExFat and their RAW forms (RegisterFatEngine), the
// recycle-bin scan calls the first three with a start folder, and the formatted-partition
// search uses the exFAT walk in its record mode. Each walk reads the volume through the
// FAT-family readers, decodes the directory entries itself and hands every file it keeps to
// the controller (CScanControl::AddFoundFile). Only files become items; folders are walked,
// never listed.
//
// Which files become items:
//  - live FAT32 and FAT16 scans: every entry with the deleted mark, and every file below a
//    folder that carries the deleted mark (Deleted 0 for a live one);
//  - RAW FAT32: live files only; RAW FAT16: live files of the root, below it as the live scan;
//  - exFAT: deleted file sets, and live ones below a deleted folder (RAW: every file set).
//    For exFAT items Deleted holds the contiguity of the data: 1 when the stream is marked
//    "no FAT chain", 0 when its clusters follow the FAT, for live files too.
//
// Bounds: a folder text longer than 260 characters is not walked (this bounds the depth);
// each folder cluster is walked at most once per scan, so folders that point at each other
// or at an ancestor cannot make a walk run for ever; chains are bounded by the readers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "disk/fs/exfat/ExFATVolume.h"
#include "disk/fs/fat/FAT32Volume.h"
#include "disk/fs/fat/FATVolume.h"
#include "engine/core/ScanControl.h"

class CFatScan {
 public:
  explicit CFatScan(CScanControl& scan) : m_scan(scan) {}
  CFatScan(const CFatScan&) = delete;
  CFatScan& operator=(const CFatScan&) = delete;

  // ---- FAT32 ----

  // startFolder: null or empty walks the whole volume; a folder that cannot be found too.
  void ScanFat32(const wchar_t* startFolder);
  void ScanFat32Raw();
  // 1 walked, 0 refused (text too long, first entry not the folder's own dot entry,
  // folder walked before, no memory). text null: the root text.
  int IntoDir(CFAT32Volume& volume, uint32_t firstCluster, const wchar_t* text, bool isRoot, bool inDeleted);
  int IntoDirRaw(CFAT32Volume& volume, uint32_t firstCluster, const wchar_t* text, bool isRoot);
  // The full cluster of the first entry of the folder named name (exact compare), or
  // 0xFFFFFFFF.
  uint32_t FindFat32EntryCluster(CFAT32Volume& volume, uint32_t folderCluster, const std::wstring& name);
  // The first cluster of a folder given by its full path ("X:\a\b"), or 0xFFFFFFFF.
  uint32_t FindFat32FolderCluster(CFAT32Volume* volume, const wchar_t* path);

  // ---- FAT16 ----

  void ScanFat(const wchar_t* startFolder);
  void ScanFatRaw();
  int FAT16IntoDir(CFATVolume& volume, uint16_t firstCluster, const wchar_t* text, bool inDeleted);
  int FAT16IntoRoot(CFATVolume& volume);
  int FAT16IntoRootRaw(CFATVolume& volume);
  uint16_t FindFat16EntryCluster(CFATVolume& volume, bool inRoot, uint16_t folderCluster,
                                 const std::wstring& name);
  uint16_t FindFat16FolderCluster(CFATVolume* volume, const wchar_t* path);

  // The folder's own parent cluster (from its ".." entry), or 0; puts the name of the
  // child folder (the entry of folderCluster whose cluster is childCluster) in front of
  // path as "name\path".
  uint32_t PrependNameFromParent(CFAT32Volume* volume, uint32_t folderCluster, uint32_t childCluster,
                                 std::wstring& path);
  uint32_t PrependNameFromParent(CFATVolume* volume, uint32_t folderCluster, uint32_t childCluster,
                                 std::wstring& path);

  // ---- exFAT ----

  void ScanExFat(const wchar_t* startFolder);
  void ScanExFatRaw();
  // 1 when an item was added in this folder or below, else 0.
  int IntoDir(CExFATVolume& volume, uint32_t firstCluster, const wchar_t* text, bool isRoot, int inDeleted,
              uint64_t validDataLength, bool contiguous, bool recordMode);
  int IntoDirRaw(CExFATVolume& volume, uint32_t firstCluster, const wchar_t* text, bool isRoot,
                 uint64_t validDataLength, bool contiguous);
  // The first cluster of a folder given by its full path, or 0xFFFFFFFF; the three values
  // describe the folder found (deleted is never set back to 0).
  uint32_t FindExFatFolderCluster(CExFATVolume& volume, const wchar_t* path, int* deleted, uint64_t* length,
                                  int* contiguous);
  uint32_t FindExFatEntryCluster(CExFATVolume& volume, uint32_t folderCluster, const std::wstring& name,
                                 bool firstComponent, int* deleted, uint64_t* length, int* contiguous);

 private:
  enum class FatWalk { Live, Raw };
  template <class Vol>
  int WalkFatFolder(Vol& volume, uint32_t first, const std::wstring& folderText, bool isRoot, bool inDeleted,
                    FatWalk kind);
  template <class Vol>
  void FatFolderStep(Vol& volume, std::span<const uint8_t> window, size_t index,
                     const std::wstring& folderText, bool inDeleted, FatWalk kind);
  template <class Vol>
  void FatFileStep(Vol& volume, std::span<const uint8_t> window, size_t index, const std::wstring& folderText,
                   bool inDeleted, FatWalk kind, uint16_t* previousHigh);
  template <class Vol>
  int FatRootWalk(Vol& volume, bool raw);
  template <class Vol>
  uint32_t FindFatEntryInChain(Vol& volume, uint32_t folderCluster, const std::wstring& name);
  template <class Vol>
  uint32_t PrependName(Vol* volume, uint32_t folderCluster, uint32_t childCluster, std::wstring& path);

  int WalkExFatFolder(CExFATVolume& volume, uint32_t first, const wchar_t* text, bool isRoot, int inDeleted,
                      uint64_t validDataLength, bool contiguous, bool recordMode, bool raw);
  // The recoverable share of a file set: contiguous streams from the allocation bitmap
  // (-1 when the bitmap cannot tell), chained ones by their chain.
  static int ExFatRecoverable(CExFATVolume& volume, std::span<const uint8_t> set, bool contiguous);

  // "X:\" of the reader's drive letter.
  static std::wstring RootText(wchar_t driveLetter);
  // ReportProgress(count modulo 20000, 20000, found text, shown, posted).
  void ReportRolling(uint64_t count);
  bool Stopped() const { return m_scan.IsStopped(); }
  // Marks a folder cluster as walked; false when it was walked before in this scan.
  bool EnterFolder(uint32_t cluster) { return m_setWalked.insert(cluster).second; }
  // The bound of the FAT32 high-word search: the volume's cluster count as the system
  // reports it, else the reader's last cluster.
  uint32_t HighWordSearchLimit(const CFAT32Volume& volume) const;
  // The refused-volume report of every scan: a sent empty progress report, then the box.
  void ReportInvalidVolume(const wchar_t* key);
  void ResetCounts();

  CScanControl& m_scan;
  std::unordered_set<uint32_t> m_setWalked;  // folder clusters walked in this scan
};
