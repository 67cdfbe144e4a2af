// exFAT volume reader: boot sector and geometry, cluster reads, FAT lookups through a
// one-block cache, cluster chains, contiguous cluster runs capped by the volume, the
// allocation bitmap, and the recoverable share of an entry set.
//
// Three variants: CExFATVolume on a mounted volume (by its root), CLostExFATVolume on a
// partition at a byte offset of a physical drive, CRAWExFATVolume on a volume that the
// system reports as RAW (by drive letter; reads the backup boot region at sector 12).
// Every disk position below is a byte offset inside the volume; GetPartitionOffset is
// added before each seek.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "disk/fs/exfat/ExFATEntry.h"
#include "disk/fs/fat/FatDevice.h"
#include "disk/fs/fat/FatVolumeVariants.h"
#include "platform/qx_fileio.h"

class CExFATVolume {
 public:
  // Closed and invalid, cluster size 4096.
  CExFATVolume();
  // Opens the volume of a root ("D:\" or a volume GUID "{...}\"); null leaves it invalid.
  explicit CExFATVolume(const wchar_t* root);
  // Opens "\\.\X:"; a character that is not a letter leaves the volume closed and invalid.
  explicit CExFATVolume(wchar_t driveLetter);
  // Reads the boot sector at byte 0 of an already open handle, which the volume then owns.
  explicit CExFATVolume(fatfs::AdoptHandle adopted);
  virtual ~CExFATVolume();
  CExFATVolume(const CExFATVolume&) = delete;
  CExFATVolume& operator=(const CExFATVolume&) = delete;

  // Opens the volume of a drive letter on this object (after closing it); returns whether
  // the volume is valid.
  int OpenByLetter(wchar_t driveLetter);

  virtual uint64_t GetPartitionOffset() const { return 0; }

  // Reads length bytes from cluster on. Refuses a cluster below 2, a null buffer, a zero
  // length, a volume without a handle and a range beyond the volume's last cluster; a
  // short read is a failure.
  int ReadClusters(uint32_t cluster, void* buffer, uint32_t length);

  // The FAT entry of a cluster through the cache; fails for a cluster above the volume's
  // last cluster and when the FAT block cannot be read.
  int GetFatEntry(uint32_t cluster, uint32_t* value);

  // The FAT chain from first; size 0 means no size is known. 1 when the list holds the
  // whole chain; 0 with the list emptied when the chain is broken (a lookup fails, an entry
  // is free, invalid, bad, reserved, beyond the last cluster or points to itself, the chain
  // is longer than the size allows, or it loops).
  int GetFileClusterList(uint32_t first, std::vector<uint32_t>& list, uint64_t size);

  // The clusters of a contiguous run (a stream without a FAT chain): first, first + 1, ...
  // while k x cluster size < length, at least one. The run is cut at the volume's last
  // cluster, so a crafted length cannot make the list grow without bound: 1 when the whole
  // run lies on the volume, 0 when it was cut (the list then holds the part that does) or
  // first is below 2 (empty list).
  int GetContiguousClusterList(uint32_t first, uint64_t length, std::vector<uint32_t>& list);

  // Whether a cluster is marked in use in the allocation bitmap (found in the root
  // directory on first use). 0 when the bitmap cannot be read or does not cover the cluster.
  int IsClusterInUse(uint32_t cluster, int* inUse);

  // Recoverable share (0 to 100) of an entry set (file entry, stream extension, ...); 0 for
  // an empty range. A contiguous stream (flags 3) is rated from the allocation bitmap: for
  // a deleted set the part of its clusters that are free, for a live set the part that is
  // in use. A stream on a FAT chain is rated by the chain test: 100 when the chain has the
  // length ValidDataLength calls for, else 0.
  int GetRecoverablePercent(std::span<const uint8_t> set);

  // Clusters the reader treats as the volume's (2 .. GetUsableClusterCount() + 1): the
  // boot sector's ClusterCount, cut to what the FAT, the volume length and the device hold.
  uint32_t GetUsableClusterCount() const { return m_uUsableClusters; }

 protected:
  void OpenFromHandle(qx::FileHandle h, uint64_t bootPos);
  void Close();

 private:
  int FindBitmap();

 public:
  wchar_t m_chDriveLetter = 0;  // letter of the root; blank for a volume GUID
  int m_bValid = 0;             // 1 after a boot sector passed the checks
  qx::FileHandle m_hVolume = qx::kInvalidHandle;
  uint16_t m_uBytesPerSector = 0;     // 1 << BytesPerSectorShift
  uint32_t m_uClusterSize = 4096;     // bytes per sector << SectorsPerClusterShift
  uint32_t m_uClusterCount = 0;       // ClusterCount of the boot sector
  uint32_t m_uRootCluster = 0;        // FirstClusterOfRootDirectory
  uint32_t m_uFatLength = 0;          // FatLength, in sectors
  uint64_t m_uFatOffset = 0;          // FatOffset x bytes per sector
  uint64_t m_uClusterHeapOffset = 0;  // ClusterHeapOffset x bytes per sector
  uint8_t m_aFatCache[4096] = {};     // one block of 1024 32-bit FAT entries
  int m_nCachedBlock = -1;            // block in the FAT cache; -1 when none

 private:
  uint32_t m_uUsableClusters = 0;
  int m_nBitmapState = 0;                   // 0 not searched yet, 1 found, -1 not found
  std::vector<uint32_t> m_vBitmapClusters;  // clusters of the allocation bitmap, in order
  uint64_t m_uBitmapLength = 0;             // its DataLength, in bytes
  std::vector<uint8_t> m_vBitmapBlock;      // one cached block of the bitmap
  int64_t m_nBitmapBlock = -1;              // its number; -1 when none
};

// The partition of a physical drive at a byte offset (disk/fs/fat/FatVolumeVariants.h).
class CLostExFATVolume : public CLostVolumeOf<CExFATVolume> {
 public:
  using CLostVolumeOf<CExFATVolume>::CLostVolumeOf;
};

// By drive letter, from the backup boot region: sector 12 of the volume.
class CRAWExFATVolume : public CRawVolumeAt<CExFATVolume, 12> {
 public:
  using CRawVolumeAt<CExFATVolume, 12>::CRawVolumeAt;
};
