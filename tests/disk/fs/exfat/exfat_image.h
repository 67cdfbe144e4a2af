// Small exFAT volumes built in memory for the reader tests: boot sector, FAT, allocation
// bitmap, a root directory with its label, bitmap and up-case entries, and entry sets.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace exfattest {

inline void PutU16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutU64(std::vector<uint8_t>& b, size_t off, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// 512-byte sectors and clusters; FAT at sector 128 (16 sectors), heap at sector 256,
// 1000 clusters unless told (at most 2046); bitmap in cluster 2, up-case table in
// cluster 3, root directory in 4.
class ExFatImage {
 public:
  static constexpr uint32_t kSector = 512;
  static constexpr uint64_t kFatOffset = 128 * 512;
  static constexpr uint64_t kHeapOffset = 256 * 512;
  static constexpr uint32_t kRoot = 4;

  explicit ExFatImage(uint32_t count = 1000) : clusters(count) {
    bytes.assign(kHeapOffset + uint64_t{clusters} * kSector, 0);
    std::memcpy(bytes.data() + 3, "EXFAT   ", 8);
    PutU64(bytes, 72, 256 + clusters);  // VolumeLength
    PutU32(bytes, 80, 128);             // FatOffset
    PutU32(bytes, 84, 16);              // FatLength
    PutU32(bytes, 88, 256);             // ClusterHeapOffset
    PutU32(bytes, 92, clusters);        // ClusterCount
    PutU32(bytes, 96, kRoot);           // FirstClusterOfRootDirectory
    bytes[108] = 9;                     // BytesPerSectorShift
    bytes[109] = 0;                     // SectorsPerClusterShift
    bytes[110] = 1;                     // NumberOfFats
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
    SetFat(0, 0xFFFFFFF8);
    SetFat(1, 0xFFFFFFFF);
    SetFat(2, 0xFFFFFFFF);
    SetFat(3, 0xFFFFFFFF);
    SetFat(4, 0xFFFFFFFF);
    for (uint32_t c : {2u, 3u, 4u}) SetInUse(c, true);
    // Root: volume label, allocation bitmap (cluster 2, 125 bytes), up-case table.
    uint8_t* root = bytes.data() + ClusterOffset(kRoot);
    root[0] = 0x83;
    root[32] = 0x81;
    std::vector<uint8_t> tmp(32, 0);
    PutU32(tmp, 20, 2);
    PutU64(tmp, 24, (clusters + 7) / 8);
    std::memcpy(root + 32 + 20, tmp.data() + 20, 12);
    root[64] = 0x82;
    PutU32(bytes, ClusterOffset(kRoot) + 64 + 20, 3);
    m_rootUsed = 3;
  }

  uint64_t ClusterOffset(uint32_t cluster) const { return kHeapOffset + uint64_t{cluster - 2} * kSector; }
  void SetFat(uint32_t cluster, uint32_t value) { PutU32(bytes, kFatOffset + uint64_t{cluster} * 4, value); }
  void SetChain(const std::vector<uint32_t>& chain) {
    for (size_t i = 0; i < chain.size(); ++i)
      SetFat(chain[i], i + 1 < chain.size() ? chain[i + 1] : 0xFFFFFFFF);
  }
  void SetInUse(uint32_t cluster, bool on) {
    uint8_t& b = bytes[ClusterOffset(2) + (cluster - 2) / 8];
    const uint8_t m = static_cast<uint8_t>(1u << ((cluster - 2) % 8));
    b = on ? (b | m) : (b & ~m);
  }
  // Appends an entry set to the root directory.
  void AddToRoot(const std::vector<uint8_t>& set) {
    std::memcpy(bytes.data() + ClusterOffset(kRoot) + m_rootUsed * 32, set.data(), set.size());
    m_rootUsed += set.size() / 32;
  }

  const uint32_t clusters;
  std::vector<uint8_t> bytes;

 private:
  size_t m_rootUsed = 0;
};

// A file entry set: file entry (0x85, or 0x05 when deleted), stream extension, and name
// entries of 15 characters each.
inline std::vector<uint8_t> EntrySet(const std::u16string& name, bool deleted, bool directory, uint8_t flags,
                                     uint32_t firstCluster, uint64_t validLength, uint16_t date = 0x4A21,
                                     uint16_t time = 0x8C20) {
  const size_t nameEntries = (name.size() + 14) / 15;
  const size_t count = 2 + nameEntries;
  std::vector<uint8_t> s(count * 32, 0);
  s[0] = deleted ? 0x05 : 0x85;
  s[1] = static_cast<uint8_t>(count - 1);
  PutU16(s, 4, directory ? 0x10 : 0x20);
  PutU16(s, 12, time);
  PutU16(s, 14, date);
  s[32] = deleted ? 0x40 : 0xC0;
  s[33] = flags;
  s[35] = static_cast<uint8_t>(name.size());
  PutU64(s, 40, validLength);
  PutU32(s, 52, firstCluster);
  PutU64(s, 56, validLength);
  for (size_t i = 0; i < name.size(); ++i) {
    const size_t e = 2 + i / 15;
    s[e * 32] = deleted ? 0x41 : 0xC1;
    PutU16(s, e * 32 + 2 + 2 * (i % 15), static_cast<uint16_t>(name[i]));
  }
  return s;
}

}  // namespace exfattest
