// FAT32 volume reader: boot sector and geometry, cluster reads, FAT lookups through a
// one-block cache, the cluster chain of a file and the recoverable share of a directory
// entry. The root directory is an ordinary chain from the root cluster.
//
// Three variants: CFAT32Volume on a mounted volume (by its root), CLostFAT32Volume on a
// partition at a byte offset of a physical drive, CRAWFAT32Volume on a volume that the
// system reports as RAW (by drive letter; reads the backup boot sector at sector 6).
// Every disk position below is a byte offset inside the volume; GetPartitionOffset is
// added before each seek.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "disk/fs/fat/FatDevice.h"
#include "platform/qx_fileio.h"

class CFAT32Volume {
 public:
  // Closed and invalid, cluster size 4096.
  CFAT32Volume();
  // Opens the volume of a root ("D:\" or a volume GUID "{...}\"); null leaves it invalid.
  explicit CFAT32Volume(const wchar_t* root);
  // Opens "\\.\X:"; a character that is not a letter leaves the volume closed and invalid.
  explicit CFAT32Volume(wchar_t driveLetter);
  // Reads the boot sector at byte 0 of an already open handle, which the volume then owns.
  explicit CFAT32Volume(fatfs::AdoptHandle adopted);
  virtual ~CFAT32Volume();
  CFAT32Volume(const CFAT32Volume&) = delete;
  CFAT32Volume& operator=(const CFAT32Volume&) = delete;

  // Opens the volume of a drive letter on this object (after Reset); returns the valid flag.
  int OpenByLetter(wchar_t driveLetter);
  // Closes the handle and puts every field back to its constructed value.
  void Reset();

  virtual uint64_t GetPartitionOffset() const { return 0; }

  // Reads length bytes from cluster on. Refuses a cluster below 2, a null buffer, a zero
  // length, a volume without a handle and a range beyond the volume's last cluster; a
  // short read is a failure.
  int ReadClusters(uint32_t cluster, void* buffer, uint32_t length);

  // The FAT entry of a cluster through the cache, its reserved upper four bits masked off.
  // Fails for a cluster above the volume's last cluster and when the FAT block cannot be read.
  int GetFatEntry(uint32_t cluster, uint32_t* value);

  // 1 when the cluster's FAT entry is 0 (a failed lookup counts as not free).
  int IsClusterFree(uint32_t cluster);

  // The cluster chain from first; size 0 means no size is known. 1 when the list holds the
  // whole chain; 0 with the list emptied when the chain is broken (a lookup fails, an entry
  // is free, reserved, bad, beyond the last cluster or points to itself, the chain is longer
  // than the size allows, or it loops).
  int GetFileClusterList(uint32_t first, std::vector<uint32_t>& list, uint32_t size);

  // Recoverable share (0 to 100) of a 32-byte directory entry. A deleted entry whose
  // clusters are all free rates 100 with a nonzero high cluster word and 99 with a zero one
  // (its high word may have been cleared by the deletion).
  int GetRecoverablePercent(std::span<const uint8_t> entry);

  // Number of data clusters (clusters 2 .. m_uClusterCount + 1 exist).
  uint32_t GetClusterCount() const { return m_uClusterCount; }

 protected:
  void OpenFromHandle(qx::FileHandle h, uint64_t bootPos);

 public:
  wchar_t m_chDriveLetter = 0;  // first character of the root; blank for a volume GUID
  int m_bValid = 0;             // 1 after a boot sector passed the checks
  qx::FileHandle m_hVolume = qx::kInvalidHandle;
  uint16_t m_uBytesPerSector = 0;   // from the boot sector
  uint16_t m_uReservedSectors = 0;  // from the boot sector
  uint32_t m_uClusterSize = 4096;   // bytes per sector x sectors per cluster
  uint32_t m_uRootCluster = 0;      // first cluster of the root directory
  uint32_t m_uFatSize = 0;          // sectors per FAT (32-bit field)
  uint8_t m_uFatCount = 0;          // FAT copies
  uint64_t m_uFatOffset = 0;        // bytes to the first FAT
  uint64_t m_uSecondFatOffset = 0;  // FAT offset + one FAT's bytes
  uint64_t m_uDataOffset = 0;       // bytes to cluster 2
  uint8_t m_aFatCache[4096] = {};   // one block of 1024 32-bit FAT entries
  int m_nCachedBlock = -1;          // block in the cache; -1 when none
  uint32_t m_uClusterCount = 0;     // data clusters, from the total sectors and the FAT's size
};

class CLostFAT32Volume : public CFAT32Volume {
 public:
  // Opens "\\.\PhysicalDriveN" and reads the boot sector at the partition's byte offset.
  CLostFAT32Volume(int driveNumber, uint64_t partitionOffset);
  CLostFAT32Volume(fatfs::AdoptHandle adopted, uint64_t partitionOffset);
  uint64_t GetPartitionOffset() const override { return m_uPartitionOffset; }

  int m_nDriveNumber = -1;
  uint64_t m_uPartitionOffset = 0;
};

class CRAWFAT32Volume : public CFAT32Volume {
 public:
  // Opens "\\.\X:", takes the device's sector size from RawDiskIo::ComputeSectorSize and
  // reads the backup boot sector at 6 x sector size.
  explicit CRAWFAT32Volume(wchar_t driveLetter);
  explicit CRAWFAT32Volume(fatfs::AdoptHandle adopted);

 private:
  void OpenBackup(qx::FileHandle h);
};
