// HFS+ and HFSX volume reader, read-only (Apple Technical Note TN1150, "HFS Plus Volume
// Format"): the volume header, the header records of the catalog and extents-overflow
// B-trees, catalog nodes located through the catalog file's extents (the first eight in the
// volume header, the rest in the extents-overflow file), the walk of the live catalog,
// folder paths built from folder thread records, and HFS+ dates as local time.
//
// Every on-disk structure is big-endian; it is read through a checked byte view and kept
// in host order. Names read from the catalog are made safe before they become path
// components or file names. Trace lines go to standard output.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "disk/fs/hfsplus/HFSPlusJournal.h"
#include "disk/fs/hfsplus/HFSPlusScanCallback.h"
#include "platform/qx_fileio.h"

// One extent: first allocation block and number of blocks.
struct HFSPlusExtentDescriptor {
  uint32_t startBlock = 0;
  uint32_t blockCount = 0;
};

// HFSPlusForkData (80 bytes on disk).
struct HFSPlusForkDataRec {
  uint64_t logicalSize = 0;
  uint32_t clumpSize = 0;
  uint32_t totalBlocks = 0;
  HFSPlusExtentDescriptor extents[8];
};

// HFSPlusVolumeHeader (512 bytes at byte 1024 of the volume).
struct HFSPlusVolumeHeaderRec {
  uint16_t signature = 0;
  uint16_t version = 0;
  uint32_t attributes = 0;
  uint32_t lastMountedVersion = 0;
  uint32_t journalInfoBlock = 0;
  uint32_t createDate = 0;
  uint32_t modifyDate = 0;
  uint32_t backupDate = 0;
  uint32_t checkedDate = 0;
  uint32_t fileCount = 0;
  uint32_t folderCount = 0;
  uint32_t blockSize = 0;
  uint32_t totalBlocks = 0;
  uint32_t freeBlocks = 0;
  uint32_t nextAllocation = 0;
  uint32_t rsrcClumpSize = 0;
  uint32_t dataClumpSize = 0;
  uint32_t nextCatalogID = 0;
  uint32_t writeCount = 0;
  uint64_t encodingsBitmap = 0;
  uint32_t finderInfo[8] = {};
  HFSPlusForkDataRec allocationFile;
  HFSPlusForkDataRec extentsFile;
  HFSPlusForkDataRec catalogFile;
  HFSPlusForkDataRec attributesFile;
  HFSPlusForkDataRec startupFile;
};

// BTHeaderRec (106 bytes at byte 14 of a B-tree's node 0).
struct BTHeaderRec {
  uint16_t treeDepth = 0;
  uint32_t rootNode = 0;
  uint32_t leafRecords = 0;
  uint32_t firstLeafNode = 0;
  uint32_t lastLeafNode = 0;
  uint16_t nodeSize = 0;
  uint16_t maxKeyLength = 0;
  uint32_t totalNodes = 0;
  uint32_t freeNodes = 0;
  uint32_t clumpSize = 0;
  uint8_t btreeType = 0;
  uint8_t keyCompareType = 0;
  uint32_t attributes = 0;
};

// Node kinds of BTNodeDescriptor.
enum : int8_t { kBTLeafNode = -1, kBTIndexNode = 0, kBTHeaderNode = 1, kBTMapNode = 2 };
// Catalog record types.
enum : int16_t {
  kHFSPlusFolderRecord = 1,
  kHFSPlusFileRecord = 2,
  kHFSPlusFolderThreadRecord = 3,
  kHFSPlusFileThreadRecord = 4,
};
// Volume kinds.
enum : int { kHfsKindNone = 0, kHfsKindPlus = 1, kHfsKindX = 3 };

// "YYYY-MM-DD hh:mm" of an HFS+ date (seconds since 1904-01-01 00:00 UTC) in the machine's
// local time.
std::wstring FormatHFSTime(uint32_t hfsDate);

class CHFSPlusVolume {
 public:
  CHFSPlusVolume();
  virtual ~CHFSPlusVolume();
  CHFSPlusVolume(const CHFSPlusVolume&) = delete;
  CHFSPlusVolume& operator=(const CHFSPlusVolume&) = delete;

  // Opens "\\.\" + text + ":" (the engine passes a drive letter) and reads the headers.
  // Refused when a device is open already.
  bool OpenVolume(const char* text);
  // Opens "\\.\PhysicalDriveN" and reads the volume at the partition's byte offset.
  bool OpenPhysicalDrive(int driveNumber, uint64_t partitionOffset);
  // Takes an open read-only handle (an image file, a test's in-memory device), which the
  // volume then owns, and reads the volume at the byte offset.
  bool OpenHandle(qx::FileHandle handle, uint64_t partitionOffset);

  // Reads up to length bytes at offset (plus the partition offset); the bytes delivered,
  // 0 when no device is open or the read fails.
  uint32_t ReadAt(void* buffer, uint32_t length, uint64_t offset);

  // The steps of opening.
  bool ParseVolumeHeader();
  bool ReadCatalogHeader();
  bool ReadExtentsHeader();

  // Byte offset inside the volume of a catalog node; all ones when the node lies outside
  // the catalog file.
  uint64_t GetOffsetFromNodeIndex(uint32_t node);
  // Reads one catalog node and walks it (index nodes recursively).
  void ReadChildNode(uint32_t node);
  // Walks the whole catalog from its root, reporting every file.
  void ReadCatalogTreeNodes();
  // The thread record of a folder: its parent's ID and its name (as read).
  bool GetFolderThread(uint32_t folderId, uint32_t* parentId, std::wstring* name);
  // "Volume\Folder\...\" of a folder, built from its thread records; each component safe.
  std::wstring GetFolderPath(uint32_t folderId);
  // True when a file is not to be reported (".DS_Store", the system folders at the root).
  bool IsSystemFile(const std::wstring& folderPath, const std::wstring& name) const;
  void SetScanCallback(IScanJournalCallback* callback) {
    if (callback) m_pCallback = callback;
  }
  // Reports a catalog file record (recordData: the record from its recordType on) found
  // under folderPath, once per file ID.
  void ReportFileRecord(const uint8_t* recordData, size_t recordSize, const std::wstring& folderPath,
                        const std::wstring& name);

  // Every extent of a fork: the eight of its fork record, then those the extents-overflow
  // file holds for (fileId, forkType), until totalBlocks are covered. False when the
  // extents found do not cover the fork (the list then holds what was found).
  bool GetForkExtents(uint32_t fileId, uint8_t forkType, const HFSPlusForkDataRec& fork,
                      std::vector<HFSPlusExtentDescriptor>* out);

  // ---- Journal scan (HFSPlusJournal.cpp): old catalog nodes kept by the journal ----
  // Reads the journal info block of a journaled volume (attribute 0x2000).
  bool ReadJournalInfoBlock();
  // Loads the whole journal (inside this volume, sized by the info block and bounded by
  // the device) and checks its header.
  bool LoadJournal();
  // Frees the journal and empties the list of reported file IDs.
  void FreeJournal();
  // Bytes of pending transactions; in an empty journal the start is first moved back to
  // the most recent block list found in the data area.
  uint64_t GetJournalUsedSize();
  // Walks the pending transactions from start to end.
  void ScanLiveBlockLists(IScanJournalCallback* callback);
  // Searches the journal outside the pending transactions for older block lists.
  void ScanExpiredBlockLists(IScanJournalCallback* callback);
  // Hands each journaled block of one block list (bytesUsed bytes, its data after
  // headerSize bytes) on to ParseJournalBlock.
  void ParseJournalBlockList(const uint8_t* list, uint32_t bytesUsed, uint32_t headerSize);
  // The file of the volume that holds byte offset x.
  HFSJournalBlockKind ClassifyJournalBlock(uint64_t offset);
  // Catalog leaf nodes found in the journal report their file records.
  void ParseJournalBlock(const uint8_t* node, uint32_t size, HFSJournalBlockKind kind);
  // One record of a journaled catalog leaf node of nodeSize bytes.
  void ParseJournalCatalogRecord(const uint8_t* node, uint32_t nodeSize, uint16_t offset);
  // Journal info block fields, host order.
  uint32_t GetJournalInfoFlags() const;
  uint64_t GetJournalOffset() const;
  uint64_t GetJournalSize() const;
  bool HasJournal() const { return !m_vJournal.empty(); }

  uint64_t GetRecordCounter() const { return m_uRecordCounter; }
  uint32_t GetBlockSize() const { return m_VolumeHeader.blockSize; }

 private:
  bool OpenDevice(qx::FileHandle handle, uint64_t partitionOffset);
  bool ReadNode(uint64_t offset, uint32_t nodeSize, std::vector<uint8_t>* node);
  void WalkNode(uint32_t node, int depth, bool isRoot);
  void HandleLeafRecord(const uint8_t* node, uint32_t nodeSize, uint32_t offset);
  bool FindFolderThread(uint32_t folderId, uint32_t* parentId, std::wstring* name);
  // Offset of node in a B-tree file laid out in the extents given.
  uint64_t NodeOffsetIn(const std::vector<HFSPlusExtentDescriptor>& extents, uint32_t totalBlocks,
                        uint32_t nodeSize, uint32_t node) const;
  bool ReadOverflowRecords(uint32_t fileId, uint8_t forkType,
                           std::unordered_map<uint32_t, std::vector<HFSPlusExtentDescriptor>>* out);
  void Trace(const char* line) const;

 public:
  int m_nKind = kHfsKindNone;                     // 0 none, 1 HFS+, 3 HFSX
  qx::FileHandle m_hVolume = qx::kInvalidHandle;  // the open device
  uint64_t m_uPartitionOffset = 0;                // byte offset of the volume on the device
  uint64_t m_uRecordCounter = 0;                  // index records visited by the walk
  std::vector<uint8_t> m_vJournal;                // the whole journal, when loaded
  std::string m_strDevicePath;                    // "\\.\X:" or "\\.\PhysicalDriveN"
  std::wstring m_strVolumeName;                   // name of the root folder (ID 2), as read
  HFSPlusVolumeHeaderRec m_VolumeHeader;          // host order
  BTHeaderRec m_CatalogHeader;                    // host order
  BTHeaderRec m_ExtentsHeader;                    // host order
  uint8_t m_aJournalInfo[180] = {};               // first 180 bytes of the JournalInfoBlock
  IScanJournalCallback* m_pCallback = nullptr;    // not owned
  std::unordered_set<uint32_t> m_setReportedIds;  // file IDs reported so far

 private:
  std::vector<HFSPlusExtentDescriptor> m_vCatalogExtents;  // every extent of the catalog file
  std::vector<HFSPlusExtentDescriptor> m_vExtentsExtents;  // the extents-overflow file's eight
  std::unordered_set<uint32_t> m_setWalked;                // catalog nodes walked this walk
  // Folder threads looked up so far (ID -> parent, name); a failed lookup is kept too.
  struct ThreadEntry {
    bool found = false;
    uint32_t parent = 0;
    std::wstring name;
  };
  std::unordered_map<uint32_t, ThreadEntry> m_mapThreads;
};
