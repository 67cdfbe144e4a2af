// FAT16 volume reader: boot sector and geometry, the fixed root directory, cluster reads,
// FAT lookups through a one-block cache, the cluster chain of a file and the recoverable
// share of a directory entry.
//
// Three variants: CFATVolume on a mounted volume (by its root), CLostFATVolume on a
// partition at a byte offset of a physical drive, CRAWFATVolume on a volume that the system
// reports as RAW (by drive letter; FAT16 keeps no backup boot sector, so sector 0 is read).
// Every disk position below is a byte offset inside the volume; GetPartitionOffset is
// added before each seek. FAT12 volumes are not read.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "disk/fs/fat/FatDevice.h"
#include "platform/qx_fileio.h"

class CFATVolume {
 public:
  // Closed and invalid, cluster size 4096.
  CFATVolume();
  // Opens the volume of a root ("D:\" or a volume GUID "{...}\"); null leaves it invalid.
  explicit CFATVolume(const wchar_t* root);
  // Opens "\\.\X:"; a character that is not a letter leaves the volume closed and invalid.
  explicit CFATVolume(wchar_t driveLetter);
  // Reads the boot sector at byte 0 of an already open handle, which the volume then owns.
  explicit CFATVolume(fatfs::AdoptHandle adopted);
  virtual ~CFATVolume();
  CFATVolume(const CFATVolume&) = delete;
  CFATVolume& operator=(const CFATVolume&) = delete;

  // Opens the volume of a drive letter on this object (after Reset); returns the valid flag.
  int OpenByLetter(wchar_t driveLetter);
  // Closes the handle and puts every field back to its constructed value.
  void Reset();

  virtual uint64_t GetPartitionOffset() const { return 0; }

  // The fixed root directory (root entry count x 32 bytes); *entryCount is set only on
  // success. Empty when there is no root directory, no handle, or the read fails.
  std::vector<uint8_t> ReadRootDirectory(uint16_t* entryCount);

  // Reads length bytes from cluster on (length may span several clusters). Refuses a
  // cluster below 2, a null buffer, a zero length, a volume without a handle and a range
  // that runs beyond the volume's last cluster; a short read is a failure.
  int ReadClusters(uint32_t cluster, void* buffer, uint32_t length);

  // The FAT entry of a cluster through the cache; fails for a cluster above the volume's
  // last cluster and when the FAT block cannot be read.
  int GetFatEntry(uint16_t cluster, uint16_t* value);

  // The cluster chain from first. size 0: no size known (directories); otherwise the chain
  // may hold at most size / cluster size (rounded up) clusters. 1 when the list holds the
  // whole chain; 0 with the list emptied when the chain is broken: a lookup fails, an entry
  // is free, reserved or bad, beyond the last cluster, points to itself, the chain is longer
  // than the size allows, or it loops (longer than the volume has clusters).
  int GetFileClusterList(uint16_t first, std::vector<uint16_t>& list, uint32_t size);

  // Recoverable share (0 to 100) of a 32-byte directory entry: for a deleted entry the part
  // of its clusters whose FAT entries are free, for any other the chain test.
  int GetRecoverablePercent(std::span<const uint8_t> entry);

  // Number of data clusters (clusters 2 .. m_uClusterCount + 1 exist).
  uint32_t GetClusterCount() const { return m_uClusterCount; }

 protected:
  // Opens from a handle: reads the boot sector at bootPos and decodes it.
  void OpenFromHandle(qx::FileHandle h, uint64_t bootPos);

 public:
  wchar_t m_chDriveLetter = 0;  // first character of the root; blank for a volume GUID
  int m_bValid = 0;             // 1 after a boot sector passed the checks
  qx::FileHandle m_hVolume = qx::kInvalidHandle;
  uint16_t m_uBytesPerSector = 0;    // from the boot sector
  uint16_t m_uReservedSectors = 0;   // from the boot sector
  uint16_t m_uRootEntryCount = 0;    // 32-byte entries of the fixed root directory
  uint32_t m_uClusterSize = 4096;    // bytes per sector x sectors per cluster
  uint32_t m_uRootDirOffset = 0;     // bytes to the fixed root directory
  uint32_t m_uFatSize = 0;           // sectors per FAT
  uint8_t m_uFatCount = 0;           // FAT copies
  uint64_t m_uFatOffset = 0;         // bytes to the first FAT
  uint64_t m_uSecondFatOffset = 0;   // FAT offset + one FAT's bytes
  uint64_t m_uDataOffset = 0;        // bytes to cluster 2
  uint8_t m_aFatCache[2048] = {};    // one block of 1024 16-bit FAT entries
  uint16_t m_uCachedBlock = 0xFFFF;  // block in the cache; 0xFFFF when none
  uint32_t m_uClusterCount = 0;      // data clusters, from the total sectors and the FAT's size
};

class CLostFATVolume : public CFATVolume {
 public:
  // Opens "\\.\PhysicalDriveN" and reads the boot sector at the partition's byte offset.
  CLostFATVolume(int driveNumber, uint64_t partitionOffset);
  CLostFATVolume(fatfs::AdoptHandle adopted, uint64_t partitionOffset);
  uint64_t GetPartitionOffset() const override { return m_uPartitionOffset; }

  int m_nDriveNumber = -1;
  uint64_t m_uPartitionOffset = 0;
};

class CRAWFATVolume : public CFATVolume {
 public:
  // Opens "\\.\X:" and reads the boot sector at byte 0.
  explicit CRAWFATVolume(wchar_t driveLetter);
  explicit CRAWFATVolume(fatfs::AdoptHandle adopted);
};
