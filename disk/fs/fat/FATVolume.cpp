// FAT16 volume reader. Layout as in Microsoft's "FAT: General Overview of On-Disk Format"
// (version 1.03): BPB at the start of the boot sector, the FAT16 extended BPB's type text
// at byte 54, FATs after the reserved sectors, the fixed root directory after the FATs and
// cluster 2 after the root directory.
#include "disk/fs/fat/FATVolume.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "common/trace.h"
#include "disk/fs/fat/FatBytes.h"
#include "disk/fs/fat/FatCaps.h"
#include "platform/qx_error.h"

namespace {

constexpr uint8_t kDeletedMark = 0xE5;
// Half the FAT32 block, 2048 bytes, for the same 1024 entries, so the shift and mask in
// GetFatEntry split a cluster number the same way.
constexpr uint32_t kFat16BlockBytes = fatfs::kFatCacheEntries * 2;
}  // namespace

CFATVolume::CFATVolume() = default;

// The root may be a volume GUID, in which case the drive letter becomes a blank. An open that
// fails hands on an invalid handle, which OpenFromHandle turns into a reader that is not valid.
CFATVolume::CFATVolume(const wchar_t* root) {
  qx::FileHandle h = fatfs::OpenVolumeRoot(root, &m_chDriveLetter);
  OpenFromHandle(h, 0);
}

CFATVolume::CFATVolume(wchar_t driveLetter) { OpenByLetter(driveLetter); }

CFATVolume::CFATVolume(fatfs::AdoptHandle adopted) { OpenFromHandle(adopted.handle, 0); }

CFATVolume::~CFATVolume() { fatfs::CloseIfOpen(m_hVolume); }

// Returns the validity flag, so 1 means that the boot sector was accepted and not merely that the
// device opened. The letter stays recorded even when the open fails.
int CFATVolume::OpenByLetter(wchar_t driveLetter) {
  Reset();
  if (!std::iswalpha(static_cast<wint_t>(driveLetter))) return 0;
  m_chDriveLetter = driveLetter;
  OpenFromHandle(fatfs::OpenVolumeLetter(driveLetter, true), 0);
  return m_bValid;
}

void CFATVolume::Reset() {
  fatfs::CloseIfOpen(m_hVolume);
  m_chDriveLetter = 0;
  m_bValid = 0;
  m_uBytesPerSector = 0;
  m_uReservedSectors = 0;
  m_uRootEntryCount = 0;
  m_uClusterSize = 4096;
  m_uRootDirOffset = 0;
  m_uFatSize = 0;
  m_uFatCount = 0;
  m_uFatOffset = 0;
  m_uSecondFatOffset = 0;
  m_uDataOffset = 0;
  std::memset(m_aFatCache, 0, sizeof(m_aFatCache));
  // Means that no block is cached. A 16-bit cluster number shifted right by 10 is at most 63, so
  // no real block can match it.
  m_uCachedBlock = 0xFFFF;
  m_uClusterCount = 0;
}

// Owns h from here on and closes it whenever the boot sector cannot be read or is rejected. It
// does not close a handle held before, so a reader in use must go through Reset first.
void CFATVolume::OpenFromHandle(qx::FileHandle h, uint64_t bootPos) {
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
  // The type text and the end signature must both match before any field is used; a FAT32 boot
  // sector carries its text elsewhere and is refused here.
  if (!bs.Equals(54, "FAT16", 5) || bs.GetU16LE(510) != 0xAA55) {
    fatfs::CloseIfOpen(m_hVolume);
    return;
  }
  m_uBytesPerSector = bs.GetU16LE(11);
  const uint8_t sectorsPerCluster = bs.GetU8(13);
  m_uReservedSectors = bs.GetU16LE(14);
  m_uFatCount = bs.GetU8(16);
  m_uRootEntryCount = bs.GetU16LE(17);
  m_uFatSize = bs.GetU16LE(22);
  m_uClusterSize = static_cast<uint32_t>(m_uBytesPerSector) * sectorsPerCluster;

  // With 512-byte sectors, 1 reserved sector, two FATs of 250 sectors and 512 root entries, the
  // FATs start at 512 and 128512, the root directory at 256512 and, 16384 bytes later, the data
  // area at 272896.
  const uint64_t fatBytes = static_cast<uint64_t>(m_uFatSize) * m_uBytesPerSector;
  m_uFatOffset = static_cast<uint64_t>(m_uReservedSectors) * m_uBytesPerSector;
  m_uSecondFatOffset = m_uFatOffset + fatBytes;
  const uint64_t rootOffset = m_uFatOffset + m_uFatCount * fatBytes;
  m_uDataOffset = rootOffset + static_cast<uint64_t>(m_uRootEntryCount) * 32;
  // The root directory of any FAT16 volume lies within its first few MiB; a boot sector
  // whose numbers put it beyond 4 GiB is not a FAT16 boot sector.
  if (m_uClusterSize == 0 || rootOffset > UINT32_MAX) {
    fatfs::CloseIfOpen(m_hVolume);
    return;
  }
  // The narrowing loses nothing, because larger offsets were rejected just above.
  m_uRootDirOffset = static_cast<uint32_t>(rootOffset);
  m_uClusterCount =
      fatfs::ComputeDataClusterCount(bs, m_uDataOffset, m_uClusterSize, m_uFatSize, m_uBytesPerSector, 2,
                                     fatfs::kFat16MaxCluster);
  std::memset(m_aFatCache, 0, sizeof(m_aFatCache));
  m_uCachedBlock = 0xFFFF;
  m_bValid = 1;
}

// Reads the whole fixed area in one go, unused slots included: 512 entries give 16384 bytes. Any
// failure returns an empty vector and leaves *entryCount untouched, so callers should test the
// vector before using the count.
std::vector<uint8_t> CFATVolume::ReadRootDirectory(uint16_t* entryCount) {
  if (m_uRootEntryCount == 0 || m_hVolume == qx::kInvalidHandle) return {};
  std::vector<uint8_t> root(static_cast<size_t>(m_uRootEntryCount) * fatfs::kDirEntrySize);
  if (!fatfs::ReadExactAt(m_hVolume, GetPartitionOffset() + m_uRootDirOffset, root.data(),
                          static_cast<uint32_t>(root.size())))
    return {};
  if (entryCount) *entryCount = m_uRootEntryCount;
  return root;
}

// The root directory has no cluster number and cannot be read here; ReadRootDirectory serves it.
// The range may span several adjacent clusters but must end within the data area: with 100
// clusters of 2048 bytes, cluster 101 is the last, and a read of 2049 bytes from it fails.
int CFATVolume::ReadClusters(uint32_t cluster, void* buffer, uint32_t length) {
  if (cluster < 2 || !buffer || length == 0 || m_hVolume == qx::kInvalidHandle) {
    qx::SetLastErrorCode(qx::kErrInvalidParameter);
    return 0;
  }
  const uint64_t rel = static_cast<uint64_t>(cluster - 2) * m_uClusterSize;
  const uint64_t areaBytes = static_cast<uint64_t>(m_uClusterCount) * m_uClusterSize;
  if (rel > areaBytes || length > areaBytes - rel) {
    qx::SetLastErrorCode(qx::kErrSectorNotFound);
    return 0;
  }
  return fatfs::ReadExactAt(m_hVolume, GetPartitionOffset() + m_uDataOffset + rel, buffer, length) ? 1 : 0;
}

// Fetches the entry through the one-block cache. Cluster 3000 falls in block 2, slot 952: 4096
// bytes to the block plus 1904 within it make 6000, twice the cluster number. Clusters 0 and 1 are
// accepted as well, though their entries describe no data.
int CFATVolume::GetFatEntry(uint16_t cluster, uint16_t* value) {
  if (m_hVolume == qx::kInvalidHandle || !value) return 0;
  if (cluster > m_uClusterCount + 1) {
    qx::SetLastErrorCode(qx::kErrInvalidParameter);
    return 0;
  }
  const uint16_t block = static_cast<uint16_t>(cluster >> 10);
  const uint32_t slot = cluster & 0x3FF;
  if (block != m_uCachedBlock) {
    // Dropping the old block number before the read matters because the buffer is cleared next:
    // after a failed read, a lookup in the old block must read again and not find zeros, which
    // would look like free clusters.
    m_uCachedBlock = 0xFFFF;
    std::memset(m_aFatCache, 0, sizeof(m_aFatCache));
    if (!fatfs::ReadExactAt(m_hVolume,
                            GetPartitionOffset() + m_uFatOffset + uint64_t{block} * kFat16BlockBytes,
                            m_aFatCache, kFat16BlockBytes))
      return 0;
    m_uCachedBlock = block;
  }
  *value = fatfs::ByteView(m_aFatCache, sizeof(m_aFatCache)).GetU16LE(slot * 2);
  return 1;
}

// Walks the FAT from first until an end mark and gives back either the complete list or an empty
// one. The first cluster is listed before anything is looked up, so a chain that ends at once
// yields one cluster.
int CFATVolume::GetFileClusterList(uint16_t first, std::vector<uint16_t>& list, uint32_t size) {
  list.clear();
  auto fail = [&list]() {
    list.clear();
    list.shrink_to_fit();
    return 0;
  };
  uint16_t expected = 0;
  if (size != 0) expected = static_cast<uint16_t>(size / m_uClusterSize + (size % m_uClusterSize ? 1 : 0));
  list.push_back(first);
  uint16_t previous = first;
  // Loop detection (Brent): a cluster met again means the chain runs in a circle; the
  // list stays within a few times the circle and its lead-in before the circle is seen.
  uint16_t mark = first;
  uint64_t power = 1, steps = 0;
  for (;;) {
    uint16_t v = 0;
    if (!GetFatEntry(list.back(), &v)) {
      DebugPrint(L"CFATVolume::GetFileClusterList error . FAT lookup failed.\n");
      return fail();
    }
    // End marks start above kFat16MaxCluster, so this test has to come before the range test,
    // which would reject them as reserved or bad.
    if (v >= 0xFFF8) return 1;
    // A 0 here means that the chain runs into a free cluster, and 1 is no data cluster; either way
    // the chain is broken.
    if (v < 2 || v > fatfs::kFat16MaxCluster) return fail();
    // Catches a cluster that points to itself, one step before the slower mark would.
    if (v == previous) return fail();
    // A chain holds each cluster once and no cluster the volume does not have.
    if (v > m_uClusterCount + 1 || v == mark || list.size() >= m_uClusterCount) {
      DebugPrint(L"CFATVolume::GetFileClusterList error . Chain loops or leaves the volume.\n");
      return fail();
    }
    list.push_back(v);
    if (size != 0 && list.size() > expected) {
      DebugPrint(L"CFATVolume::GetFileClusterList error . File cluster except.");
      return fail();
    }
    previous = v;
    // Each time the step count reaches power, the mark jumps to the current cluster and the next
    // stretch doubles, so once the mark is on the circle and the stretch is at least as long as
    // the circle, the walk meets it.
    if (++steps == power) {
      mark = v;
      power <<= 1;
      steps = 0;
    }
  }
}

// Estimates how much of a file can still be read from its 32-byte directory entry. A deleted entry
// is judged by how many FAT entries are zero in the run after its first cluster, on the assumption
// that the file was stored contiguously; a lookup that fails counts as not free. If 3 of 4
// clusters are free the result is 75.
int CFATVolume::GetRecoverablePercent(std::span<const uint8_t> entry) {
  fatfs::ByteView e(entry);
  if (!e.Has(0, fatfs::kDirEntrySize) || m_uClusterSize == 0) return 0;
  const uint16_t first = e.GetU16LE(26);
  const uint32_t size = e.GetU32LE(28);
  const uint16_t count = static_cast<uint16_t>(size / m_uClusterSize + (size % m_uClusterSize ? 1 : 0));
  if (e.GetU8(0) == kDeletedMark) {
    const uint16_t end = static_cast<uint16_t>(first + count);
    uint32_t freeCount = 0;
    for (uint32_t c = first; c < end; ++c) {
      uint16_t v = 0;
      if (GetFatEntry(static_cast<uint16_t>(c), &v) && v == 0) ++freeCount;
    }
    // Has to come before the division: an empty deleted file has count 0 and returns 100 here.
    if (freeCount == count) return 100;
    return static_cast<int>(static_cast<float>(freeCount) * 100.0f / static_cast<float>(count));
  }
  // The count is compared as well because the walk accepts a chain shorter than the size calls
  // for.
  std::vector<uint16_t> list;
  return (GetFileClusterList(first, list, size) && list.size() == count) ? 100 : 0;
}

CLostFATVolume::CLostFATVolume(int driveNumber, uint64_t partitionOffset)
    : m_nDriveNumber(driveNumber), m_uPartitionOffset(partitionOffset) {
  OpenFromHandle(fatfs::OpenPhysicalDrive(driveNumber), partitionOffset);
}

// The adopted handle spans more than the partition, so the boot sector is read at partitionOffset,
// not at byte 0. The reader closes the handle from now on.
CLostFATVolume::CLostFATVolume(fatfs::AdoptHandle adopted, uint64_t partitionOffset)
    : m_uPartitionOffset(partitionOffset) {
  OpenFromHandle(adopted.handle, partitionOffset);
}

// Unlike OpenByLetter, this passes the character on without requiring a letter; only a NUL is
// refused before the device is opened.
CRAWFATVolume::CRAWFATVolume(wchar_t driveLetter) {
  m_chDriveLetter = driveLetter;
  OpenFromHandle(fatfs::OpenVolumeLetter(driveLetter, false), 0);
}

CRAWFATVolume::CRAWFATVolume(fatfs::AdoptHandle adopted) { OpenFromHandle(adopted.handle, 0); }
