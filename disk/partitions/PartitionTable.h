// The partition table of one physical disk: the four MBR slots, the logical partitions of
// an extended chain, or the GPT entries behind a protective MBR.
//
// Formats followed: the IBM PC MBR and EBR layout (four 16-byte slots at byte 446, the
// 0x55 0xAA signature at 510; links of an extended chain relative to the start of the
// extended partition, logical partitions relative to their own EBR) and the UEFI GPT
// header and entry array (UEFI specification, chapter 5).
//
// Sector numbers become byte offsets with the disk's logical sector size (512, or 4096
// on 4Kn disks), so that a partition's offset matches the volume that lies on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/PartitionEntry.h"
#include "platform/qx_fileio.h"

// What the table reader reads: bytes of a whole disk at byte offsets.
class IDiskSource {
 public:
  virtual ~IDiskSource() = default;
  // Reads exactly len bytes at offset; false when they cannot all be read.
  virtual bool ReadAt(uint64_t offset, void* buffer, uint32_t len) = 0;
  // Bytes of the disk; 0 when unknown.
  virtual uint64_t Length() const = 0;
  // Logical sector size of the disk.
  virtual uint32_t SectorSize() const = 0;
};

// A disk held in memory (tests, fuzz targets).
class CMemoryDiskSource : public IDiskSource {
 public:
  CMemoryDiskSource(const uint8_t* data, size_t size, uint32_t sectorSize = 512)
      : m_pData(data), m_uSize(size), m_uSectorSize(sectorSize) {}
  bool ReadAt(uint64_t offset, void* buffer, uint32_t len) override;
  uint64_t Length() const override { return m_uSize; }
  uint32_t SectorSize() const override { return m_uSectorSize; }

 private:
  const uint8_t* m_pData;
  size_t m_uSize;
  uint32_t m_uSectorSize;
};

// A disk behind a read-only handle (not owned). The sector size is the device's logical
// sector size; for an image file it is 512 unless the image shows a GPT header at 4096
// instead of 512 (an image of a 4Kn disk).
class CHandleDiskSource : public IDiskSource {
 public:
  explicit CHandleDiskSource(qx::FileHandle h);
  bool ReadAt(uint64_t offset, void* buffer, uint32_t len) override;
  uint64_t Length() const override { return m_uLength; }
  uint32_t SectorSize() const override { return m_uSectorSize; }

 private:
  qx::FileHandle m_hDisk;
  uint64_t m_uLength = 0;
  uint32_t m_uSectorSize = 512;
};

// The volume that lies on a partition, as the machine's volume list knows it.
struct PartitionVolumeInfo {
  std::wstring VolumeGuid;    // GUID in braces; empty when no volume lies there
  std::wstring Label;         // volume label; may be empty
  bool HasMountPath = false;  // a drive letter or a mount folder
};

// Finds the volume whose first byte lies at that byte offset of that disk. The default
// asks the drive map; tests put their own.
using PartitionVolumeLookup = std::function<bool(int disk, uint64_t byteOffset, PartitionVolumeInfo* out)>;

class PartitionTable {
 public:
  PartitionTable();
  ~PartitionTable();
  PartitionTable(const PartitionTable&) = delete;
  PartitionTable& operator=(const PartitionTable&) = delete;

  // Opens "\\.\PhysicalDrive%d" through the drive map and appends its partitions (the
  // table is not emptied first). 1 when sector 0 carried the MBR signature, else 0.
  int ReadHardDiskMBR(int disk);
  // The same over any source (image in memory, open handle).
  int ReadFromSource(IDiskSource& source, int disk);

  void RemoveAll();

  // End sector (start + count) of the last entry; 0 for an empty table.
  uint64_t GetLastPartitionEnd() const;
  bool HasActivePartition() const;
  // count sectors at first sector; null unless all were read.
  std::unique_ptr<uint8_t[]> ReadSectors(qx::FileHandle h, uint64_t firstSector, uint32_t count) const;

  // Replaces the volume lookup (null restores the drive-map lookup).
  void SetVolumeLookup(PartitionVolumeLookup lookup);

  const std::vector<std::unique_ptr<PartitionEntry>>& Entries() const { return m_arrEntries; }
  size_t GetCount() const { return m_arrEntries.size(); }
  PartitionEntry* GetAt(size_t i) const { return i < m_arrEntries.size() ? m_arrEntries[i].get() : nullptr; }

  int32_t Scheme = 1;  // 1 MBR, 2 GPT: the last protective or ordinary slot handled
  int32_t BytesPerSector = 512;
  // Why the last read stopped short, for the user ("" when the table was read whole):
  // a looping or overlong extended chain, an EBR or GPT array that could not be read.
  std::wstring LastProblem;

 private:
  struct ChainState;
  int ReadExtendedChain(IDiskSource& src, uint64_t ebrSector, uint64_t extendedStart, int disk,
                        ChainState& st);
  int ReadGpt(IDiskSource& src, int disk);
  void AddVolumeData(PartitionEntry& e, int disk, uint32_t sectorSize, bool gpt);
  uint64_t ReadHiddenSectors(IDiskSource& src, uint64_t sector, uint32_t sectorSize);
  void Note(const wchar_t* problem);

  std::vector<std::unique_ptr<PartitionEntry>> m_arrEntries;
  PartitionVolumeLookup m_fnLookup;
};

// A GUID of 16 on-disk bytes (first three fields little-endian) as
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::wstring GuidToString(const uint8_t* bytes16);

// The volume on a partition, from the drive map: the volume of that disk whose offset is
// that byte offset, its label and whether it has a letter or a mount folder.
bool LookupVolumeInDriveMap(int disk, uint64_t byteOffset, PartitionVolumeInfo* out);

// The GUID in braces of the volume that starts at that sector of that disk; empty when
// none does.
std::wstring GetVolumeGuidOfPartition(int disk, uint64_t startSector, uint32_t sectorSize = 512);
// The label of the volume with that GUID (in braces); empty when it has none or no such
// volume exists.
std::wstring GetVolumeLabelByGuid(const std::wstring& guid);
// True when the volume of that GUID path ("\\?\Volume{...}\") has a drive letter or a
// mount folder.
bool HasMountPath(const std::wstring& volumeGuidPath);
