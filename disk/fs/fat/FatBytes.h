// Byte reads of the FAT family's structures, and the data-cluster count of a FAT volume.
//
// Every on-disk structure of the FAT family (boot sectors, directory entries, FAT blocks,
// bitmap blocks) is read through the shared checked byte view (platform/qx_bytes.h): a read
// outside the range yields 0 instead of touching memory it does not own, and the range test
// cannot overflow.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/qx_bytes.h"

namespace fatfs {

// The FAT family's name for the shared view.
using ByteView = qx::CByteView;

// Clusters of a FAT volume's data area: from the total sector count (16-bit field at 19, else
// 32-bit at 32) when it is set and reaches past the data area, never more than the FAT has
// entries for (entryBytes: 2 for FAT16, 4 for FAT32), never a cluster number above maxCluster.
inline uint32_t ComputeDataClusterCount(const ByteView& bs, uint64_t dataOffset, uint32_t clusterSize,
                                        uint32_t fatSize, uint16_t bytesPerSector, uint32_t entryBytes,
                                        uint32_t maxCluster) {
  const uint64_t fatEntries = static_cast<uint64_t>(fatSize) * bytesPerSector / entryBytes;
  uint64_t count = fatEntries >= 2 ? fatEntries - 2 : 0;
  uint64_t totalSectors = bs.GetU16LE(19);
  if (totalSectors == 0) totalSectors = bs.GetU32LE(32);
  const uint64_t totalBytes = totalSectors * bytesPerSector;
  if (totalBytes > dataOffset && clusterSize != 0) {
    count = std::min<uint64_t>(count, (totalBytes - dataOffset) / clusterSize);
  }
  count = std::min<uint64_t>(count, maxCluster - 1);
  return static_cast<uint32_t>(count);
}

}  // namespace fatfs
