// The allocation bitmap of an exFAT volume (one bit per cluster of the heap, from cluster
// 2 on, set when the cluster is in use) and the recoverable share of an entry set.
//
// Streams marked "no FAT chain" (flags 3) keep nothing in the FAT: which of their clusters
// are still in use is known only from the bitmap.
#include <algorithm>
#include <vector>

#include "disk/fs/exfat/ExFATCaps.h"
#include "disk/fs/exfat/ExFATVolume.h"
#include "disk/fs/fat/FatBytes.h"

namespace {

constexpr uint8_t kBitmapEntry = 0x81;
constexpr uint8_t kNoFatChainFlags = 3;

// Primary entries that follow the generic template: byte 1 counts the secondary entries
// of their set (file entries, live and deleted, and the benign primaries).
bool HasSecondaryCount(uint8_t type) {
  return type == 0x85 || type == 0x05 || (type >= 0xA0 && type <= 0xBF);
}

}  // namespace

// Searches the root directory for the (first) allocation bitmap entry; remembers the
// result.
int CExFATVolume::FindBitmap() {
  if (m_nBitmapState != 0) return m_nBitmapState == 1;
  m_nBitmapState = -1;
  if (!m_bValid) return 0;
  std::vector<uint32_t> dir;
  if (!GetFileClusterList(m_uRootCluster, dir, 0)) dir.assign(1, m_uRootCluster);
  const uint64_t maxClusters = std::max<uint64_t>(1, exfatfs::kMaxDirectoryBytes / m_uClusterSize);
  if (dir.size() > maxClusters) dir.resize(static_cast<size_t>(maxClusters));
  std::vector<uint8_t> buf(m_uClusterSize);
  uint64_t skip = 0;  // entries of the current set that lie ahead
  for (uint32_t cluster : dir) {
    if (!ReadClusters(cluster, buf.data(), m_uClusterSize)) return 0;
    fatfs::ByteView v(buf.data(), buf.size());
    for (size_t off = 0; off + exfatfs::kEntrySize <= buf.size(); off += exfatfs::kEntrySize) {
      if (skip > 0) {
        --skip;
        continue;
      }
      const uint8_t type = v.GetU8(off);
      if (type == 0x00) return 0;  // end of the directory
      if (type == kBitmapEntry && (v.GetU8(off + 1) & 1) == 0) {
        const uint32_t first = v.GetU32LE(off + 20);
        m_uBitmapLength = v.GetU64LE(off + 24);
        if (!GetFileClusterList(first, m_vBitmapClusters, m_uBitmapLength))
          GetContiguousClusterList(first, m_uBitmapLength, m_vBitmapClusters);
        if (m_vBitmapClusters.empty()) return 0;
        m_nBitmapState = 1;
        return 1;
      }
      // A whole entry set is passed over at once.
      if (HasSecondaryCount(type)) skip = v.GetU8(off + 1);
    }
  }
  return 0;
}

int CExFATVolume::IsClusterInUse(uint32_t cluster, int* inUse) {
  if (!inUse || cluster < 2 || cluster > static_cast<uint64_t>(m_uUsableClusters) + 1) return 0;
  if (!FindBitmap()) return 0;
  const uint64_t bit = cluster - 2;
  const uint64_t byte = bit / 8;
  if (byte >= m_uBitmapLength) return 0;
  const uint32_t blockBytes = std::min(m_uClusterSize, exfatfs::kBitmapBlockBytes);
  const int64_t block = static_cast<int64_t>(byte / blockBytes);
  if (block != m_nBitmapBlock) {
    m_nBitmapBlock = -1;
    const uint64_t start = static_cast<uint64_t>(block) * blockBytes;
    const uint64_t index = start / m_uClusterSize;
    if (index >= m_vBitmapClusters.size()) return 0;
    m_vBitmapBlock.assign(blockBytes, 0);
    const uint64_t pos = GetPartitionOffset() + m_uClusterHeapOffset +
                         static_cast<uint64_t>(m_vBitmapClusters[index] - 2) * m_uClusterSize +
                         start % m_uClusterSize;
    if (!fatfs::ReadExactAt(m_hVolume, pos, m_vBitmapBlock.data(), blockBytes)) return 0;
    m_nBitmapBlock = block;
  }
  *inUse = (m_vBitmapBlock[byte % blockBytes] >> (bit % 8)) & 1;
  return 1;
}

int CExFATVolume::GetRecoverablePercent(std::span<const uint8_t> set) {
  fatfs::ByteView s(set);
  if (!s.Has(0, 2 * exfatfs::kEntrySize) || m_uClusterSize == 0) return 0;
  const uint64_t length = GetExFATValidDataLength(set);
  const uint32_t first = GetExFATFirstCluster(set);
  const uint64_t count = length / m_uClusterSize + (length % m_uClusterSize ? 1 : 0);
  if (GetExFATGeneralSecondaryFlags(set) == kNoFatChainFlags) {
    // A deleted set's data survives in clusters that are free; a live set owns its
    // clusters, which are in use.
    const bool deleted = (s.GetU8(0) & 0x80) == 0;
    uint64_t good = 0;
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t c = static_cast<uint64_t>(first) + k;
      int inUse = 0;
      if (c > UINT32_MAX || !IsClusterInUse(static_cast<uint32_t>(c), &inUse)) break;
      if (deleted ? !inUse : inUse) ++good;
    }
    if (good == count) return 100;
    return static_cast<int>(static_cast<float>(good) * 100.0f / static_cast<float>(count));
  }
  std::vector<uint32_t> list;
  return (GetFileClusterList(first, list, length) && list.size() == count) ? 100 : 0;
}
