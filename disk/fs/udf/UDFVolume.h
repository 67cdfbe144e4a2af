// UDF volume reader, read-only, for volumes laid out in 512-byte sectors: the anchor at
// sector 256, the main volume descriptor sequence, the file set descriptor and the root
// directory's extended file entry (ECMA-167 parts 3 and 4, OSTA UDF 2.01). It walks the
// live directory tree, scans the partition for file identifiers no directory reaches any
// more (deleted entries), and gives a file's extents to the recovery.
//
// What it does not do: volumes written with 2048-byte blocks (optical media) have no anchor
// at sector 256 and are refused; the partition reference number of an address is not
// followed (every logical block is taken from the one partition descriptor found); the
// reserve descriptor sequence, virtual and sparable partitions and descriptor CRCs are not
// read.
//
// Diagnostics on damaged descriptors and unreadable sectors go to the standard error
// stream, one line each; read failures are also counted (GetReadErrorCount).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>

#include "disk/fs/udf/UDFRecords.h"
#include "disk/fs/udf/UDFScanCallback.h"
#include "platform/qx_fileio.h"

class CUDFVolume {
 public:
  CUDFVolume();
  ~CUDFVolume();
  CUDFVolume(const CUDFVolume&) = delete;
  CUDFVolume& operator=(const CUDFVolume&) = delete;

  // Opens "\\.\" + text + ":" (the engine passes a drive letter) and reads the volume
  // descriptors. True only when the device opens and the anchor, partition, logical volume
  // and file set descriptors and the root directory's file entry are all found; otherwise
  // false with the device closed.
  bool OpenVolume(const char* text);
  // Opens "\\.\PhysicalDriveN" and reads the volume at the partition's byte offset, as
  // OpenVolume.
  bool OpenPhysicalDrive(int driveNumber, uint64_t partitionOffset);
  // Takes an open read-only handle (an image file, a test's in-memory device), which the
  // volume then owns, and reads the volume at the byte offset, as OpenVolume.
  bool OpenHandle(qx::FileHandle handle, uint64_t partitionOffset);
  void Close();

  // Reads byteCount bytes from sector (x 512, plus the partition offset) into dest. False
  // when no device is open, the count does not fit the reader's buffers, or the read fails
  // or comes short (dest then holds no data to trust).
  bool ReadSectors(uint64_t sector, uint64_t byteCount, void* dest);

  // Walks a directory and everything below it, reporting files to the callback. path is
  // the directory's path relative to the volume, empty for the root, each level ending in
  // a backslash. Starts a new walk: directories walked before may be walked again.
  void ReadDirectory(const UDFFileEntry& entry, const UDFEntryRecord& record, const std::wstring& path);

  // Scans the partition for file identifiers and reports the entries no walk handled under
  // "Deleted\". Progress: SetTotal (partition length in sectors) once, ReportPosition (the
  // block's first sector relative to the partition start) once per block.
  void ScanDeletedEntries();

  // Sum of the file's extent lengths, each raised to the next multiple of 512 above it;
  // *descriptorSize is set to 8, 16 or 20 for kinds 0, 1, 2 (for kinds 4 to 7 the value
  // passed in is used). 0 for embedded data, no bytes, or a descriptor size of 0.
  uint32_t GetAllocatedSize(const UdfDescriptorRecord& descs, uint32_t* descriptorSize) const;
  // The n-th extent: *firstSector = partition start + its first logical block, *end =
  // first + its length in bytes (low 30 bits). False for no bytes, embedded data, kinds 4
  // to 7, an index outside the descriptors, or an extent that leaves the partition.
  bool GetExtent(const UdfDescriptorRecord& descs, uint32_t* firstSector, uint32_t* end, int n) const;

  // The steps of reading the volume descriptors, each true when its descriptor was found.
  bool ReadAnchor();
  bool FindPrimaryVolumeDescriptor();
  bool FindPartitionDescriptor();
  bool FindLogicalVolumeDescriptor();
  bool ReadIntegrityDescriptor();
  bool ReadFileSetDescriptor();
  bool ReadRootFileEntry();

  uint32_t GetPartitionStart() const;   // first sector of the partition
  uint32_t GetPartitionLength() const;  // sectors
  uint64_t GetPartitionEnd() const { return uint64_t{GetPartitionStart()} + GetPartitionLength(); }
  uint64_t GetReadErrorCount() const { return m_uReadErrors; }
  // Empties the visited list before a new scan.
  void ClearVisited() { m_setVisited.clear(); }

 private:
  bool ReadDescriptors();
  bool FindDescriptor(uint16_t tagId, uint8_t* slot, size_t slotSize);
  // Reads and parses the file entry at a logical block of the partition.
  bool ReadFileEntry(uint32_t block, UDFFileEntry* entry);
  // Reads the file entry an identifier points to; false when it cannot be read or its unique
  // ID (other than 0) was handled already, and otherwise marks it handled.
  bool ReadNewFileEntry(const UDFFileIdentifier& fid, UDFFileEntry* entry);
  // The directory's data as its allocation descriptors give it; false when there is none.
  bool ReadDirectoryData(const UDFFileEntry& entry, std::vector<uint8_t>* data);
  void WalkDirectory(const UDFFileEntry& entry, const UDFEntryRecord& record, const std::wstring& path,
                     int depth);
  // Walks identifiers one after the other from the start of data; handle is called for
  // each that is not a parent entry.
  template <class Handle>
  void WalkIdentifiers(std::span<const uint8_t> data, Handle&& handle);
  void HandleDirectoryEntry(const UDFFileIdentifier& fid, const UDFEntryRecord& dir, const std::wstring& path,
                            int depth);
  void HandleScannedEntry(const UDFFileIdentifier& fid);
  // Whether the walk may enter the directory whose file entry lies at block (once per walk).
  bool EnterDirectory(uint32_t block) { return m_setWalkedDirs.insert(block).second; }
  void Diagnose(const char* line) const;

 public:
  uint8_t m_aAnchor[512] = {};              // sector 256 as read
  uint8_t m_aPrimaryVolume[512] = {};       // primary volume descriptor
  uint8_t m_aPartition[512] = {};           // partition descriptor
  uint8_t m_aLogicalVolume[440] = {};       // logical volume descriptor
  uint8_t m_aFileSet[512] = {};             // file set descriptor
  UDFFileEntry m_RootEntry;                 // the root directory's file entry
  UDFEntryRecord m_RootRecord;              // empty name; the root's modification time
  IUDFScanCallback* m_pCallback = nullptr;  // not owned; set before a walk
  uint64_t m_uPartitionOffset = 0;          // byte offset added to every read
  qx::FileHandle m_hDevice = qx::kInvalidHandle;
  std::unordered_set<uint64_t> m_setVisited;  // unique IDs of the file entries handled

 private:
  uint32_t m_uRootBlock = 0;      // logical block of the root's file entry
  uint64_t m_uDeviceSectors = 0;  // sectors from the partition offset on; 0 unknown
  uint64_t m_uReadErrors = 0;
  std::unordered_set<uint32_t> m_setWalkedDirs;  // directory file entries entered this walk
};
