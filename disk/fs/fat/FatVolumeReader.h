// One FAT volume reader for 16-bit and 32-bit FAT entries: boot sector and geometry, the
// fixed root directory (FAT16), cluster reads, FAT lookups through a one-block cache, the
// cluster chain of a file and the recoverable share of a directory entry.
//
// CFatVolumeReader<uint16_t> reads FAT16 and CFatVolumeReader<uint32_t> FAT32; CFATVolume
// and CFAT32Volume (FATVolume.h, FAT32Volume.h) derive from them with their Lost and RAW
// variants. Counts, ranges and sums of clusters are computed in 32 or 64 bits for both
// widths; only FAT entries and the cluster lists a chain yields have the entry's width.
// Every disk position below is a byte offset inside the volume; GetPartitionOffset is added
// before each seek. FAT12 volumes are not read.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "disk/fs/fat/FatDevice.h"
#include "platform/qx_fileio.h"

template <class Entry>
class CFatVolumeReader {
  static_assert(std::is_same_v<Entry, uint16_t> || std::is_same_v<Entry, uint32_t>,
                "FAT entries are 16 or 32 bits wide");

 public:
  static constexpr bool kIsFat32 = sizeof(Entry) == 4;
  static constexpr uint32_t kEntryBytes = sizeof(Entry);
  static constexpr uint32_t kBlockBytes = 1024 * kEntryBytes;
  // The cached-block value when no block is cached.
  static constexpr int64_t kNoBlock = kIsFat32 ? -1 : 0xFFFF;

  // Closed and invalid, cluster size 4096.
  CFatVolumeReader();
  // Opens the volume of a root ("D:\" or a volume GUID "{...}\"); null leaves it invalid.
  explicit CFatVolumeReader(const wchar_t* root);
  // Opens "\\.\X:"; a character that is not a letter leaves the volume closed and invalid.
  explicit CFatVolumeReader(wchar_t driveLetter);
  // Reads the boot sector at byte 0 of an already open handle, which the volume then owns.
  explicit CFatVolumeReader(fatfs::AdoptHandle adopted);
  virtual ~CFatVolumeReader();
  CFatVolumeReader(const CFatVolumeReader&) = delete;
  CFatVolumeReader& operator=(const CFatVolumeReader&) = delete;

  // Opens the volume of a drive letter on this object (after Reset); returns the valid flag.
  int OpenByLetter(wchar_t driveLetter);
  // Closes the handle and puts every field back to its constructed value.
  void Reset();

  virtual uint64_t GetPartitionOffset() const { return 0; }

  // The fixed root directory (root entry count x 32 bytes); *entryCount is set only on
  // success. Empty when there is no root directory (always on FAT32), no handle, or the
  // read fails.
  std::vector<uint8_t> ReadRootDirectory(uint16_t* entryCount);

  // Reads length bytes from cluster on (length may span several clusters). Refuses a
  // cluster below 2, a null buffer, a zero length, a volume without a handle and a range
  // that runs beyond the volume's last cluster; a short read is a failure.
  int ReadClusters(uint32_t cluster, void* buffer, uint32_t length);

  // The FAT entry of a cluster through the cache (FAT32: its reserved upper four bits
  // masked off); fails for a cluster above the volume's last cluster and when the FAT block
  // cannot be read.
  int GetFatEntry(uint32_t cluster, Entry* value);

  // 1 when the cluster's FAT entry is 0 (a failed lookup counts as not free).
  int IsClusterFree(uint32_t cluster);

  // The cluster chain from first. size 0: no size known (directories); otherwise the chain
  // may hold at most size / cluster size (rounded up) clusters. 1 when the list holds the
  // whole chain; 0 with the list emptied when the chain is broken: a lookup fails, an entry
  // is free, reserved or bad, beyond the last cluster, points to itself, the chain is longer
  // than the size allows, or it loops (longer than the volume has clusters).
  int GetFileClusterList(uint32_t first, std::vector<Entry>& list, uint32_t size);

  // Recoverable share (0 to 100) of a 32-byte directory entry: for a deleted entry the part
  // of its clusters (counted from its first cluster on) whose FAT entries are free, for any
  // other the chain test. On FAT32 a deleted entry whose clusters are all free rates 100
  // with a nonzero high cluster word and 99 with a zero one (its high word may have been
  // cleared by the deletion).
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
  uint16_t m_uBytesPerSector = 0;         // from the boot sector
  uint16_t m_uReservedSectors = 0;        // from the boot sector
  uint16_t m_uRootEntryCount = 0;         // FAT16: 32-byte entries of the fixed root directory
  uint32_t m_uClusterSize = 4096;         // bytes per sector x sectors per cluster
  uint32_t m_uRootDirOffset = 0;          // FAT16: bytes to the fixed root directory
  uint32_t m_uRootCluster = 0;            // FAT32: first cluster of the root directory
  uint32_t m_uFatSize = 0;                // sectors per FAT
  uint8_t m_uFatCount = 0;                // FAT copies
  uint64_t m_uFatOffset = 0;              // bytes to the first FAT
  uint64_t m_uSecondFatOffset = 0;        // FAT offset + one FAT's bytes
  uint64_t m_uDataOffset = 0;             // bytes to cluster 2
  uint8_t m_aFatCache[kBlockBytes] = {};  // one block of 1024 FAT entries
  int64_t m_nCachedBlock = kNoBlock;      // block in the cache; kNoBlock when none
  uint32_t m_uClusterCount = 0;           // data clusters, from the total sectors and the FAT's size
};

extern template class CFatVolumeReader<uint16_t>;
extern template class CFatVolumeReader<uint32_t>;
