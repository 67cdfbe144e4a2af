// Small FAT16 and FAT32 volumes built in memory for the reader tests: a boot sector with
// chosen geometry, FAT entries set one by one, directory entries and cluster bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fattest {

// Lays out a FAT volume in one byte vector: reserved sectors, FATs, the root area on FAT16, then
// the data clusters. The constructor turns the geometry into offsets, sizes the vector and writes
// the boot sector fields; tests then set FAT entries and patch the public bytes through the offset
// getters. Numbers are stored low byte first, as FAT requires. Only the first FAT is ever filled
// in, and nothing checks ranges.
inline void PutU16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The caller must keep the fields consistent: a FAT needs room for clusters + 2 entries, of 2
// bytes on FAT16 and 4 on FAT32.
struct FatGeometry {
  bool fat32 = false;
  uint16_t bytesPerSector = 512;
  uint8_t sectorsPerCluster = 1;
  uint16_t reservedSectors = 4;
  uint8_t fatCount = 2;
  uint32_t fatSectors = 200;
  uint16_t rootEntries = 512;  // FAT16 only
  uint32_t clusters = 1000;    // data clusters in the image
  uint32_t rootCluster = 2;    // FAT32 only
};

class FatImage {
 public:
  explicit FatImage(const FatGeometry& g) : m_g(g) {
    m_clusterSize = uint32_t{g.bytesPerSector} * g.sectorsPerCluster;
    m_fatOffset = uint64_t{g.reservedSectors} * g.bytesPerSector;
    const uint64_t fatBytes = uint64_t{g.fatSectors} * g.bytesPerSector;
    m_rootOffset = m_fatOffset + g.fatCount * fatBytes;
    // FAT16 keeps its root in a fixed area of 32-byte entries, 512 * 32 = 16384 bytes by default.
    // The FAT32 root is an ordinary cluster chain.
    m_dataOffset = g.fat32 ? m_rootOffset : m_rootOffset + uint64_t{g.rootEntries} * 32;
    bytes.assign(m_dataOffset + uint64_t{g.clusters} * m_clusterSize, 0);
    const uint64_t totalSectors = bytes.size() / g.bytesPerSector;
    PutU16(bytes, 11, g.bytesPerSector);
    bytes[13] = g.sectorsPerCluster;
    PutU16(bytes, 14, g.reservedSectors);
    bytes[16] = g.fatCount;
    if (g.fat32) {
      PutU32(bytes, 32, static_cast<uint32_t>(totalSectors));
      PutU32(bytes, 36, g.fatSectors);
      PutU32(bytes, 44, g.rootCluster);
      std::memcpy(bytes.data() + 82, "FAT32   ", 8);
    } else {
      PutU16(bytes, 17, g.rootEntries);
      // A FAT16 sector count that does not fit 16 bits goes into the 32-bit field, and the 16-bit
      // one stays 0.
      if (totalSectors < 0x10000)
        PutU16(bytes, 19, static_cast<uint16_t>(totalSectors));
      else
        PutU32(bytes, 32, static_cast<uint32_t>(totalSectors));
      PutU16(bytes, 22, static_cast<uint16_t>(g.fatSectors));
      std::memcpy(bytes.data() + 54, "FAT16   ", 8);
    }
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
    // Entries 0 and 1 are reserved and stand for no data cluster. SetFat needs m_fatOffset and the
    // sized vector, so this comes last.
    SetFat(0, g.fat32 ? 0x0FFFFFF8 : 0xFFF8);
    SetFat(1, g.fat32 ? 0x0FFFFFFF : 0xFFFF);
  }

  // FAT32 values are stored with their upper four bits intact, which the masking test needs; FAT16
  // values are cut to 16 bits.
  void SetFat(uint32_t cluster, uint32_t value) {
    if (m_g.fat32)
      PutU32(bytes, m_fatOffset + uint64_t{cluster} * 4, value);
    else
      PutU16(bytes, m_fatOffset + uint64_t{cluster} * 2, static_cast<uint16_t>(value));
  }
  // A chain over the given clusters, ended with an end-of-chain mark.
  void SetChain(const std::vector<uint32_t>& clusters) {
    // {3, 9, 4} sets entry 3 to 9, entry 9 to 4 and entry 4 to the end mark.
    for (size_t i = 0; i < clusters.size(); ++i)
      SetFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : (m_g.fat32 ? 0x0FFFFFFF : 0xFFFF));
  }
  // The cluster must be at least 2, or the unsigned subtraction wraps.
  uint64_t ClusterOffset(uint32_t cluster) const {
    return m_dataOffset + uint64_t{cluster - 2} * m_clusterSize;
  }
  uint64_t RootOffset() const { return m_rootOffset; }
  uint64_t FatOffset() const { return m_fatOffset; }
  uint32_t ClusterSize() const { return m_clusterSize; }

  std::vector<uint8_t> bytes;

 private:
  FatGeometry m_g;
  uint32_t m_clusterSize;
  uint64_t m_fatOffset, m_rootOffset, m_dataOffset;
};

// A 32-byte 8.3 directory entry.
inline std::vector<uint8_t> DirEntry(const char name11[11], uint8_t attr, uint32_t firstCluster,
                                     uint32_t size) {
  std::vector<uint8_t> e(32, 0);
  std::memcpy(e.data(), name11, 11);
  e[11] = attr;
  // The first cluster is split in two: 0x10005 puts 1 here and 5 at byte 26.
  PutU16(e, 20, static_cast<uint16_t>(firstCluster >> 16));
  PutU16(e, 26, static_cast<uint16_t>(firstCluster));
  PutU32(e, 28, size);
  return e;
}

}  // namespace fattest
