// FAT32 volume reader. Layout as in Microsoft's "FAT: General Overview of On-Disk Format"
// (version 1.03): the FAT32 BPB (32-bit FAT size at byte 36, root cluster at 44, type text
// at 82), FATs after the reserved sectors, cluster 2 after the FATs, the backup boot sector
// at sector 6, 28-bit FAT entries whose upper four bits are reserved.
#include "disk/fs/fat/FAT32Volume.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "common/trace.h"
#include "disk/fs/fat/FatBytes.h"
#include "disk/fs/fat/FatCaps.h"
#include "platform/qx_error.h"
#include "rawdisk/RawDiskIo.h"

namespace {

constexpr uint8_t kDeletedMark = 0xE5;
// 1024 entries of four bytes make 4096 bytes per cached block. GetFatEntry splits a cluster number
// with a shift by 10 and a mask of 0x3FF, which fit exactly this entry count, so all three must
// change together.
constexpr uint32_t kFat32BlockBytes = fatfs::kFatCacheEntries * 4;
// The backup boot sector of FAT32 is sector 6 of the volume.
constexpr uint32_t kBackupBootSector = 6;

}  // namespace

CFAT32Volume::CFAT32Volume() = default;

CFAT32Volume::CFAT32Volume(const wchar_t* root) {
  qx::FileHandle h = fatfs::OpenVolumeRoot(root, &m_chDriveLetter);
  OpenFromHandle(h, 0);
}

CFAT32Volume::CFAT32Volume(wchar_t driveLetter) { OpenByLetter(driveLetter); }

CFAT32Volume::CFAT32Volume(fatfs::AdoptHandle adopted) { OpenFromHandle(adopted.handle, 0); }

CFAT32Volume::~CFAT32Volume() { fatfs::CloseIfOpen(m_hVolume); }

// Resetting first closes the handle of an earlier volume, which OpenFromHandle would otherwise
// overwrite and leak. A character that is not a letter therefore still leaves the reader closed.
int CFAT32Volume::OpenByLetter(wchar_t driveLetter) {
  Reset();
  if (!std::iswalpha(static_cast<wint_t>(driveLetter))) return 0;
  m_chDriveLetter = driveLetter;
  OpenFromHandle(fatfs::OpenVolumeLetter(driveLetter, true), 0);
  return m_bValid;
}

void CFAT32Volume::Reset() {
  fatfs::CloseIfOpen(m_hVolume);
  m_chDriveLetter = 0;
  m_bValid = 0;
  m_uBytesPerSector = 0;
  m_uReservedSectors = 0;
  // Nonzero on purpose: after a reset, code that divides a file size by the cluster size still has
  // a usable divisor.
  m_uClusterSize = 4096;
  m_uRootCluster = 0;
  m_uFatSize = 0;
  m_uFatCount = 0;
  m_uFatOffset = 0;
  m_uSecondFatOffset = 0;
  m_uDataOffset = 0;
  std::memset(m_aFatCache, 0, sizeof(m_aFatCache));
  m_nCachedBlock = -1;
  m_uClusterCount = 0;
}

// Takes ownership of h and closes it on each failure path. bootPos is where the boot sector is
// read on the device, while the offsets computed below count from the start of the volume; later
// reads add GetPartitionOffset(). That is why a backup boot sector can be passed here without
// shifting the FAT or data positions.
void CFAT32Volume::OpenFromHandle(qx::FileHandle h, uint64_t bootPos) {
  m_hVolume = h;
  m_bValid = 0;
  if (m_hVolume == qx::kInvalidHandle) return;
  // The zero fill matters because ReadAt does not report a short read as failure: bytes that never
  // arrived stay zero, so a truncated boot sector fails the signature test below.
  std::vector<uint8_t> boot(fatfs::kBootReadSize, 0);
  uint32_t got = 0;
  if (!fatfs::ReadAt(m_hVolume, bootPos, boot.data(), fatfs::kBootReadSize, &got)) {
    fatfs::CloseIfOpen(m_hVolume);
    return;
  }
  fatfs::ByteView bs(boot.data(), fatfs::kBootSectorSize);
  if (!bs.Equals(82, "FAT32", 5) || bs.GetU16LE(510) != 0xAA55) {
    fatfs::CloseIfOpen(m_hVolume);
    return;
  }
  m_uBytesPerSector = bs.GetU16LE(11);
  const uint8_t sectorsPerCluster = bs.GetU8(13);
  m_uReservedSectors = bs.GetU16LE(14);
  m_uFatCount = bs.GetU8(16);
  m_uFatSize = bs.GetU32LE(36);
  m_uRootCluster = bs.GetU32LE(44);
  m_uClusterSize = static_cast<uint32_t>(m_uBytesPerSector) * sectorsPerCluster;

  // With 512-byte sectors, 32 reserved sectors and two FATs of 1000 sectors, fatBytes is 512000,
  // the first FAT starts at 16384, the second at 528384 and the data area at 1040384. The products
  // are widened to 64 bits before multiplying so a large FAT size cannot wrap.
  const uint64_t fatBytes = static_cast<uint64_t>(m_uFatSize) * m_uBytesPerSector;
  m_uFatOffset = static_cast<uint64_t>(m_uReservedSectors) * m_uBytesPerSector;
  m_uSecondFatOffset = m_uFatOffset + fatBytes;
  m_uDataOffset = m_uFatOffset + m_uFatCount * fatBytes;
  if (m_uClusterSize == 0) {
    fatfs::CloseIfOpen(m_hVolume);
    return;
  }
  // Clusters are numbered from 2, so the highest number the volume has is m_uClusterCount + 1, the
  // bound the lookups below test against.
  m_uClusterCount =
      fatfs::ComputeDataClusterCount(bs, m_uDataOffset, m_uClusterSize, m_uFatSize, m_uBytesPerSector, 4,
                                     fatfs::kFat32MaxCluster);
  std::memset(m_aFatCache, 0, sizeof(m_aFatCache));
  m_nCachedBlock = -1;
  // Set last, once the geometry is complete and the FAT cache is empty, so a failed open leaves it
  // 0.
  m_bValid = 1;
}

// Reads one contiguous byte range starting at the cluster and does not consult the FAT; a
// fragmented file needs a call for each run from GetFileClusterList. With 4096-byte clusters,
// cluster 5 starts 12288 bytes into the data area.
int CFAT32Volume::ReadClusters(uint32_t cluster, void* buffer, uint32_t length) {
  if (cluster < 2 || !buffer || length == 0 || m_hVolume == qx::kInvalidHandle) {
    qx::SetLastErrorCode(qx::kErrInvalidParameter);
    return 0;
  }
  const uint64_t rel = static_cast<uint64_t>(cluster - 2) * m_uClusterSize;
  const uint64_t areaBytes = static_cast<uint64_t>(m_uClusterCount) * m_uClusterSize;
  // Testing rel first keeps areaBytes - rel from wrapping below zero.
  if (rel > areaBytes || length > areaBytes - rel) {
    qx::SetLastErrorCode(qx::kErrSectorNotFound);
    return 0;
  }
  return fatfs::ReadExactAt(m_hVolume, GetPartitionOffset() + m_uDataOffset + rel, buffer, length) ? 1 : 0;
}

// Looks the entry up through a cache of one FAT block. Cluster 5000 lies in block 4, slot 904: the
// block starts 16384 bytes into the first FAT and the entry 3616 bytes into the block, together
// 20000, or 5000 times 4. Neighbouring clusters then cost no further device read.
int CFAT32Volume::GetFatEntry(uint32_t cluster, uint32_t* value) {
  if (m_hVolume == qx::kInvalidHandle || !value) return 0;
  if (cluster > static_cast<uint64_t>(m_uClusterCount) + 1) {
    qx::SetLastErrorCode(qx::kErrInvalidParameter);
    return 0;
  }
  const int block = static_cast<int>(cluster >> 10);
  const uint32_t slot = cluster & 0x3FF;
  if (block != m_nCachedBlock) {
    // The cache is marked empty before the read, so a failed or partial read cannot be served as
    // this block on the next call.
    m_nCachedBlock = -1;
    std::memset(m_aFatCache, 0, sizeof(m_aFatCache));
    if (!fatfs::ReadExactAt(
            m_hVolume, GetPartitionOffset() + m_uFatOffset + static_cast<uint64_t>(block) * kFat32BlockBytes,
            m_aFatCache, kFat32BlockBytes))
      return 0;
    m_nCachedBlock = block;
  }
  *value = fatfs::ByteView(m_aFatCache, sizeof(m_aFatCache)).GetU32LE(slot * 4) & fatfs::kFat32EntryMask;
  return 1;
}

int CFAT32Volume::IsClusterFree(uint32_t cluster) {
  uint32_t v = 0;
  return (GetFatEntry(cluster, &v) && v == 0) ? 1 : 0;
}

// Follows the chain from first and returns 1 with the clusters in file order, or 0 with an empty
// list, never a partial one. A nonzero size only sets an upper limit on the length: a chain
// shorter than the size needs still succeeds, so callers that need an exact match compare the
// count. Size 0 sets no such limit.
int CFAT32Volume::GetFileClusterList(uint32_t first, std::vector<uint32_t>& list, uint32_t size) {
  list.clear();
  auto fail = [&list]() {
    list.clear();
    list.shrink_to_fit();
    return 0;
  };
  uint32_t expected = 0;
  if (size != 0) expected = size / m_uClusterSize + (size % m_uClusterSize ? 1 : 0);
  list.push_back(first);
  uint32_t previous = first;
  // Loop detection (Brent): a cluster met again means the chain runs in a circle; the
  // list stays within a few times the circle and its lead-in before the circle is seen.
  uint32_t mark = first;
  uint64_t power = 1, steps = 0;
  for (;;) {
    uint32_t v = 0;
    if (!GetFatEntry(list.back(), &v)) {
      DebugPrint(L"CFAT32Volume::GetFileClusterList error . FAT lookup failed.\n");
      return fail();
    }
    if (v == 0 || v == 1) {
      DebugPrint(L"CFAT32Volume::GetFileClusterList error . FAT = %d.\n", static_cast<int>(v));
      return fail();
    }
    // Must precede the range test below, since end-of-chain marks also lie above kFat32MaxCluster.
    if (v >= 0x0FFFFFF8) return 1;
    if (v > fatfs::kFat32MaxCluster) return fail();  // 0x0FFFFFF0..0x0FFFFFF7: reserved, bad
    if (v == previous) return fail();
    // A chain holds each cluster once and no cluster the volume does not have.
    if (v > static_cast<uint64_t>(m_uClusterCount) + 1 || v == mark || list.size() >= m_uClusterCount) {
      DebugPrint(L"CFAT32Volume::GetFileClusterList error . Chain loops or leaves the volume.\n");
      return fail();
    }
    list.push_back(v);
    if (size != 0 && list.size() > expected) {
      DebugPrint(L"CFAT32Volume::GetFileClusterList error . File cluster except.");
      return fail();
    }
    previous = v;
    // The mark moves after 1, 2, 4, 8 and so on steps. For the chain 5, 6, 7, 8 and back to 6, the
    // mark is 6, then 8; the walk passes 6 and 7 again and stops when it meets 8.
    if (++steps == power) {
      mark = v;
      power <<= 1;
      steps = 0;
    }
  }
}

// A live file scores 100 or 0, by whether its chain has exactly the length its size needs. For a
// deleted one the chain is not followed; the score is the share of free clusters in the
// consecutive run from its first cluster. A size of 10000 with 4096-byte clusters needs 3
// clusters, and 2 free ones give 66.
int CFAT32Volume::GetRecoverablePercent(std::span<const uint8_t> entry) {
  fatfs::ByteView e(entry);
  if (!e.Has(0, fatfs::kDirEntrySize) || m_uClusterSize == 0) return 0;
  const uint16_t high = e.GetU16LE(20);
  const uint32_t first = (static_cast<uint32_t>(high) << 16) | e.GetU16LE(26);
  const uint32_t size = e.GetU32LE(28);
  const uint32_t count = size / m_uClusterSize + (size % m_uClusterSize ? 1 : 0);
  if (e.GetU8(0) == kDeletedMark) {
    uint32_t freeCount = 0;
    const uint64_t lastCluster = static_cast<uint64_t>(m_uClusterCount) + 1;
    // The 64-bit counter keeps first + count from wrapping. Clusters past the volume's end stay in
    // count, so they lower the score.
    for (uint64_t c = first; c < static_cast<uint64_t>(first) + count; ++c) {
      if (c > lastCluster) break;  // beyond the volume: never free
      uint32_t v = 0;
      if (!GetFatEntry(static_cast<uint32_t>(c), &v)) {
        // Setting the low ten bits moves to the block's last cluster, and the loop's increment
        // then enters the next block: 5000 becomes 5119, then 5120. Without it, each cluster of
        // the bad block would repeat the failing read.
        c |= fatfs::kFatCacheEntries - 1;  // the rest of an unreadable FAT block is not free either
        continue;
      }
      if (v == 0) ++freeCount;
    }
    // Also catches count 0, which would otherwise divide zero by zero. The result is 99 when the
    // high word of the first cluster is zero, that is, when the run starts below cluster 65536.
    if (freeCount == count) return high != 0 ? 100 : 99;
    return static_cast<int>(static_cast<float>(freeCount) * 100.0f / static_cast<float>(count));
  }
  std::vector<uint32_t> list;
  return (GetFileClusterList(first, list, size) && list.size() == count) ? 100 : 0;
}

// The partition offset is used twice: passed as the position of the boot sector, and kept in a
// member because the offsets derived from that sector are relative to the partition.
CLostFAT32Volume::CLostFAT32Volume(int driveNumber, uint64_t partitionOffset)
    : m_nDriveNumber(driveNumber), m_uPartitionOffset(partitionOffset) {
  OpenFromHandle(fatfs::OpenPhysicalDrive(driveNumber), partitionOffset);
}

CLostFAT32Volume::CLostFAT32Volume(fatfs::AdoptHandle adopted, uint64_t partitionOffset)
    : m_uPartitionOffset(partitionOffset) {
  OpenFromHandle(adopted.handle, partitionOffset);
}

CRAWFAT32Volume::CRAWFAT32Volume(wchar_t driveLetter) {
  m_chDriveLetter = driveLetter;
  OpenBackup(fatfs::OpenVolumeLetter(driveLetter, false));
}

CRAWFAT32Volume::CRAWFAT32Volume(fatfs::AdoptHandle adopted) { OpenBackup(adopted.handle); }

// Sector 6 is a byte position only once the sector size is known: 3072 with 512-byte sectors,
// 24576 with 4096-byte ones. The size is asked from the device, because the boot sector that would
// state it has not been read yet.
void CRAWFAT32Volume::OpenBackup(qx::FileHandle h) {
  if (h == qx::kInvalidHandle) return;
  const unsigned int sectorSize = RawDiskIo::ComputeSectorSize(qx::HandleAsPointer(h));
  OpenFromHandle(h, static_cast<uint64_t>(kBackupBootSector) * sectorSize);
}
