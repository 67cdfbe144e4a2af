// Checked little-endian reads over a byte range of known length.
//
// Every on-disk structure of the FAT family (boot sectors, directory entries, FAT blocks,
// bitmap blocks) is read through this view: a read outside the range yields 0 instead of
// touching memory it does not own, and the range test cannot overflow.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <span>

namespace fatfs {

class ByteView {
 public:
  ByteView() = default;
  ByteView(const uint8_t* data, size_t size) : m_pData(data), m_uSize(data ? size : 0) {}
  explicit ByteView(std::span<const uint8_t> s) : ByteView(s.data(), s.size()) {}

  size_t Size() const { return m_uSize; }
  const uint8_t* Data() const { return m_pData; }

  // True when [off, off + len) lies inside the range.
  bool Has(size_t off, size_t len) const { return off <= m_uSize && len <= m_uSize - off; }

  uint8_t GetU8(size_t off) const { return Has(off, 1) ? m_pData[off] : 0; }
  uint16_t GetU16LE(size_t off) const {
    return Has(off, 2) ? static_cast<uint16_t>(m_pData[off] | (m_pData[off + 1] << 8)) : 0;
  }
  uint32_t GetU32LE(size_t off) const {
    if (!Has(off, 4)) return 0;
    return static_cast<uint32_t>(m_pData[off]) | (static_cast<uint32_t>(m_pData[off + 1]) << 8) |
           (static_cast<uint32_t>(m_pData[off + 2]) << 16) | (static_cast<uint32_t>(m_pData[off + 3]) << 24);
  }
  uint64_t GetU64LE(size_t off) const {
    if (!Has(off, 8)) return 0;
    return static_cast<uint64_t>(GetU32LE(off)) | (static_cast<uint64_t>(GetU32LE(off + 4)) << 32);
  }
  // The sub-range [off, off + len), or an empty view when it does not fit.
  ByteView Sub(size_t off, size_t len) const {
    return Has(off, len) ? ByteView(m_pData + off, len) : ByteView();
  }
  // True when the bytes at off equal text (len bytes).
  bool Equals(size_t off, const char* text, size_t len) const {
    if (!Has(off, len)) return false;
    for (size_t i = 0; i < len; ++i)
      if (m_pData[off + i] != static_cast<uint8_t>(text[i])) return false;
    return true;
  }

 private:
  const uint8_t* m_pData = nullptr;
  size_t m_uSize = 0;
};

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
