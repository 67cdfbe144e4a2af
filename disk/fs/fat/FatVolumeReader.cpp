// FAT16 and FAT32 volume reader. Layout as in Microsoft's "FAT: General Overview of On-Disk
// Format" (version 1.03): the BPB at the start of the boot sector; FAT16's type text at
// byte 54 and 16-bit FAT size at 22, its fixed root directory after the FATs and cluster 2
// after the root directory; FAT32's 32-bit FAT size at 36, root cluster at 44, type text at
// 82, cluster 2 right after the FATs and 28-bit FAT entries whose upper four bits are
// reserved.
#include "disk/fs/fat/FatVolumeReader.h"

#include <cstring>
#include <cwctype>

#include "common/trace.h"
#include "disk/fs/fat/FatBytes.h"
#include "disk/fs/fat/FatCaps.h"
#include "platform/qx_error.h"

namespace {

constexpr uint8_t kDeletedEntryMark = 0xE5;

// What differs between the two entry widths.
template <class Entry>
struct FatWidth;

template <>
struct FatWidth<uint16_t> {
  static constexpr size_t kTypeOffset = 54;  // "FAT16" of the FAT16 extended BPB
  static constexpr const char* kTypeText = "FAT16";
  static constexpr uint32_t kMaxCluster = fatfs::kFat16MaxCluster;
  static constexpr uint32_t kEntryMask = 0xFFFF;
  static constexpr uint32_t kEndOfChain = 0xFFF8;  // 0xFFF8..0xFFFF end a chain
  static constexpr const wchar_t* kName = L"CFATVolume";
};

template <>
struct FatWidth<uint32_t> {
  static constexpr size_t kTypeOffset = 82;  // "FAT32" of the FAT32 extended BPB
  static constexpr const char* kTypeText = "FAT32";
  static constexpr uint32_t kMaxCluster = fatfs::kFat32MaxCluster;
  static constexpr uint32_t kEntryMask = fatfs::kFat32EntryMask;
  static constexpr uint32_t kEndOfChain = 0x0FFFFFF8;
  static constexpr const wchar_t* kName = L"CFAT32Volume";
};

// Clusters a file of size bytes fills, rounded up.
uint32_t ClustersOfSize(uint32_t size, uint32_t clusterSize) {
  return size / clusterSize + (size % clusterSize ? 1 : 0);
}

}  // namespace

template <class Entry>
CFatVolumeReader<Entry>::CFatVolumeReader() = default;

template <class Entry>
CFatVolumeReader<Entry>::CFatVolumeReader(const wchar_t* root) {
  qx::FileHandle h = fatfs::OpenVolumeRoot(root, &m_chDriveLetter);
  OpenFromHandle(h, 0);
}

template <class Entry>
CFatVolumeReader<Entry>::CFatVolumeReader(wchar_t driveLetter) {
  OpenByLetter(driveLetter);
}

template <class Entry>
CFatVolumeReader<Entry>::CFatVolumeReader(fatfs::AdoptHandle adopted) {
  OpenFromHandle(adopted.handle, 0);
}

template <class Entry>
CFatVolumeReader<Entry>::~CFatVolumeReader() {
  fatfs::CloseIfOpen(m_hVolume);
}

template <class Entry>
int CFatVolumeReader<Entry>::OpenByLetter(wchar_t driveLetter) {
  Reset();
  if (!std::iswalpha(static_cast<wint_t>(driveLetter))) return 0;
  m_chDriveLetter = driveLetter;
  OpenFromHandle(fatfs::OpenVolumeLetter(driveLetter, true), 0);
  return m_bValid;
}

template <class Entry>
void CFatVolumeReader<Entry>::Reset() {
  fatfs::CloseIfOpen(m_hVolume);
  m_chDriveLetter = 0;
  m_bValid = 0;
  m_uBytesPerSector = 0;
  m_uReservedSectors = 0;
  m_uRootEntryCount = 0;
  m_uClusterSize = 4096;
  m_uRootDirOffset = 0;
  m_uRootCluster = 0;
  m_uFatSize = 0;
  m_uFatCount = 0;
  m_uFatOffset = 0;
  m_uSecondFatOffset = 0;
  m_uDataOffset = 0;
  std::memset(m_aFatCache, 0, sizeof(m_aFatCache));
  m_nCachedBlock = kNoBlock;
  m_uClusterCount = 0;
}

template <class Entry>
void CFatVolumeReader<Entry>::OpenFromHandle(qx::FileHandle h, uint64_t bootPos) {
  using W = FatWidth<Entry>;
  m_hVolume = h;
  m_bValid = 0;
  if (m_hVolume == qx::kInvalidHandle) return;
  std::vector<uint8_t> boot(fatfs::kBootReadSize, 0);
  uint32_t got = 0;
  if (!fatfs::ReadAt(m_hVolume, bootPos, boot.data(), fatfs::kBootReadSize, &got)) {
    fatfs::CloseIfOpen(m_hVolume);
    return;
  }
  fatfs::ByteView bs(boot.data(), fatfs::kBootSectorSize);
  if (!bs.Equals(W::kTypeOffset, W::kTypeText, 5) || bs.GetU16LE(510) != 0xAA55) {
    fatfs::CloseIfOpen(m_hVolume);
    return;
  }
  m_uBytesPerSector = bs.GetU16LE(11);
  const uint8_t sectorsPerCluster = bs.GetU8(13);
  m_uReservedSectors = bs.GetU16LE(14);
  m_uFatCount = bs.GetU8(16);
  if constexpr (kIsFat32) {
    m_uFatSize = bs.GetU32LE(36);
    m_uRootCluster = bs.GetU32LE(44);
  } else {
    m_uRootEntryCount = bs.GetU16LE(17);
    m_uFatSize = bs.GetU16LE(22);
  }
  m_uClusterSize = static_cast<uint32_t>(m_uBytesPerSector) * sectorsPerCluster;

  const uint64_t fatBytes = static_cast<uint64_t>(m_uFatSize) * m_uBytesPerSector;
  m_uFatOffset = static_cast<uint64_t>(m_uReservedSectors) * m_uBytesPerSector;
  m_uSecondFatOffset = m_uFatOffset + fatBytes;
  const uint64_t afterFats = m_uFatOffset + m_uFatCount * fatBytes;
  m_uDataOffset = afterFats + static_cast<uint64_t>(m_uRootEntryCount) * fatfs::kDirEntrySize;
  // The root directory of any FAT16 volume lies within its first few MiB; a boot sector
  // whose numbers put it beyond 4 GiB is not a FAT16 boot sector.
  if (m_uClusterSize == 0 || (!kIsFat32 && afterFats > UINT32_MAX)) {
    fatfs::CloseIfOpen(m_hVolume);
    return;
  }
  if constexpr (!kIsFat32) m_uRootDirOffset = static_cast<uint32_t>(afterFats);
  m_uClusterCount = fatfs::ComputeDataClusterCount(bs, m_uDataOffset, m_uClusterSize, m_uFatSize,
                                                   m_uBytesPerSector, kEntryBytes, W::kMaxCluster);
  std::memset(m_aFatCache, 0, sizeof(m_aFatCache));
  m_nCachedBlock = kNoBlock;
  m_bValid = 1;
}

template <class Entry>
std::vector<uint8_t> CFatVolumeReader<Entry>::ReadRootDirectory(uint16_t* entryCount) {
  if (m_uRootEntryCount == 0 || m_hVolume == qx::kInvalidHandle) return {};
  std::vector<uint8_t> root(static_cast<size_t>(m_uRootEntryCount) * fatfs::kDirEntrySize);
  if (!fatfs::ReadExactAt(m_hVolume, GetPartitionOffset() + m_uRootDirOffset, root.data(),
                          static_cast<uint32_t>(root.size())))
    return {};
  if (entryCount) *entryCount = m_uRootEntryCount;
  return root;
}

template <class Entry>
int CFatVolumeReader<Entry>::ReadClusters(uint32_t cluster, void* buffer, uint32_t length) {
  return fatfs::ReadClusterRange(m_hVolume, GetPartitionOffset() + m_uDataOffset, m_uClusterSize,
                                 m_uClusterCount, cluster, buffer, length)
             ? 1
             : 0;
}

template <class Entry>
int CFatVolumeReader<Entry>::GetFatEntry(uint32_t cluster, Entry* value) {
  if (m_hVolume == qx::kInvalidHandle || !value) return 0;
  if (cluster > static_cast<uint64_t>(m_uClusterCount) + 1) {
    qx::SetLastErrorCode(qx::kErrInvalidParameter);
    return 0;
  }
  const int64_t block = cluster >> 10;
  const uint32_t slot = cluster & 0x3FF;
  if (block != m_nCachedBlock) {
    m_nCachedBlock = kNoBlock;
    std::memset(m_aFatCache, 0, sizeof(m_aFatCache));
    if (!fatfs::ReadExactAt(m_hVolume,
                            GetPartitionOffset() + m_uFatOffset + static_cast<uint64_t>(block) * kBlockBytes,
                            m_aFatCache, kBlockBytes))
      return 0;
    m_nCachedBlock = block;
  }
  const fatfs::ByteView cache(m_aFatCache, sizeof(m_aFatCache));
  if constexpr (kIsFat32) {
    *value = cache.GetU32LE(slot * 4) & FatWidth<Entry>::kEntryMask;
  } else {
    *value = cache.GetU16LE(slot * 2);
  }
  return 1;
}

template <class Entry>
int CFatVolumeReader<Entry>::IsClusterFree(uint32_t cluster) {
  Entry v = 0;
  return (GetFatEntry(cluster, &v) && v == 0) ? 1 : 0;
}

template <class Entry>
int CFatVolumeReader<Entry>::GetFileClusterList(uint32_t first, std::vector<Entry>& list, uint32_t size) {
  using W = FatWidth<Entry>;
  list.clear();
  auto fail = [&list]() {
    list.clear();
    list.shrink_to_fit();
    return 0;
  };
  // A first cluster the entry width cannot hold is not on this volume.
  if (first > W::kEntryMask) return fail();
  const uint64_t expected = (size != 0 && m_uClusterSize != 0) ? ClustersOfSize(size, m_uClusterSize) : 0;
  list.push_back(static_cast<Entry>(first));
  uint32_t previous = first;
  // Loop detection (Brent): a cluster met again means the chain runs in a circle; the
  // list stays within a few times the circle and its lead-in before the circle is seen.
  uint32_t mark = first;
  uint64_t power = 1, steps = 0;
  for (;;) {
    Entry entry = 0;
    if (!GetFatEntry(list.back(), &entry)) {
      DebugPrint(L"%ls::GetFileClusterList error . FAT lookup failed.\n", W::kName);
      return fail();
    }
    const uint32_t v = entry;
    if (v == 0 || v == 1) {
      DebugPrint(L"%ls::GetFileClusterList error . FAT = %d.\n", W::kName, static_cast<int>(v));
      return fail();
    }
    if (v >= W::kEndOfChain) return 1;
    if (v > W::kMaxCluster) return fail();  // reserved values and the bad-cluster mark
    if (v == previous) return fail();
    // A chain holds each cluster once and no cluster the volume does not have.
    if (v > static_cast<uint64_t>(m_uClusterCount) + 1 || v == mark || list.size() >= m_uClusterCount) {
      DebugPrint(L"%ls::GetFileClusterList error . Chain loops or leaves the volume.\n", W::kName);
      return fail();
    }
    list.push_back(static_cast<Entry>(v));
    if (size != 0 && list.size() > expected) {
      DebugPrint(L"%ls::GetFileClusterList error . File cluster except.", W::kName);
      return fail();
    }
    previous = v;
    if (++steps == power) {
      mark = v;
      power <<= 1;
      steps = 0;
    }
  }
}

template <class Entry>
int CFatVolumeReader<Entry>::GetRecoverablePercent(std::span<const uint8_t> entry) {
  fatfs::ByteView e(entry);
  if (!e.Has(0, fatfs::kDirEntrySize) || m_uClusterSize == 0) return 0;
  // FAT16 keeps no high cluster word: byte 20 is not part of its first cluster.
  const uint16_t high = kIsFat32 ? e.GetU16LE(20) : 0;
  const uint32_t first = (static_cast<uint32_t>(high) << 16) | e.GetU16LE(26);
  const uint32_t size = e.GetU32LE(28);
  const uint32_t count = ClustersOfSize(size, m_uClusterSize);
  if (e.GetU8(0) == kDeletedEntryMark) {
    uint32_t freeCount = 0;
    const uint64_t lastCluster = static_cast<uint64_t>(m_uClusterCount) + 1;
    for (uint64_t c = first; c < static_cast<uint64_t>(first) + count; ++c) {
      if (c > lastCluster) break;  // beyond the volume: never free
      Entry v = 0;
      if (!GetFatEntry(static_cast<uint32_t>(c), &v)) {
        c |= fatfs::kFatCacheEntries - 1;  // the rest of an unreadable FAT block is not free either
        continue;
      }
      if (v == 0) ++freeCount;
    }
    if (freeCount == count) return (!kIsFat32 || high != 0) ? 100 : 99;
    return static_cast<int>(static_cast<float>(freeCount) * 100.0f / static_cast<float>(count));
  }
  std::vector<Entry> list;
  return (GetFileClusterList(first, list, size) && list.size() == count) ? 100 : 0;
}

template class CFatVolumeReader<uint16_t>;
template class CFatVolumeReader<uint32_t>;
