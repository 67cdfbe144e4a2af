// exFAT volume reader. Layout as in Microsoft's "exFAT File System Specification": the
// main boot sector (FileSystemName at 3, FatOffset at 80, ClusterHeapOffset at 88,
// ClusterCount at 92, root cluster at 96, the shifts at 108 and 109, NumberOfFats at 110),
// the backup boot region at sector 12, 32-bit FAT entries (0xFFFFFFF7 bad, 0xFFFFFFFF end
// of chain).
#include "disk/fs/exfat/ExFATVolume.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "common/trace.h"
#include "disk/fs/exfat/ExFATCaps.h"
#include "disk/fs/fat/FatBytes.h"
#include "disk/fs/fat/FatCaps.h"
#include "platform/qx_error.h"

// Turns an open device handle into exFAT geometry and then answers cluster and chain questions
// from it. OpenFromHandle checks the boot sector and derives the sizes, offsets and usable cluster
// count that the other methods rely on. Chain walks fetch each link through GetFatEntry, whose
// single cached block is shared by the calls on one object. Contiguous runs are computed without
// touching the FAT. Close returns the geometry and caches to their starting values, and has to
// come before another volume is opened on the same object.
CExFATVolume::CExFATVolume() = default;

CExFATVolume::CExFATVolume(const wchar_t* root) {
  qx::FileHandle h = fatfs::OpenVolumeRoot(root, &m_chDriveLetter);
  OpenFromHandle(h, 0);
}

CExFATVolume::CExFATVolume(wchar_t driveLetter) { OpenByLetter(driveLetter); }

// While a constructor of this class runs, GetPartitionOffset resolves to the version here, which
// returns 0, so OpenFromHandle measures the device from byte 0 of the handle.
CExFATVolume::CExFATVolume(fatfs::AdoptHandle adopted) { OpenFromHandle(adopted.handle, 0); }

CExFATVolume::~CExFATVolume() { fatfs::CloseIfOpen(m_hVolume); }

int CExFATVolume::OpenByLetter(wchar_t driveLetter) {
  Close();
  // Close leaves the letter alone, so it is cleared here; a rejected character then leaves no
  // letter of the former volume behind.
  m_chDriveLetter = 0;
  if (!std::iswalpha(static_cast<wint_t>(driveLetter))) return 0;
  m_chDriveLetter = driveLetter;
  OpenFromHandle(fatfs::OpenVolumeLetter(driveLetter, true), 0);
  return m_bValid;
}

void CExFATVolume::Close() {
  fatfs::CloseIfOpen(m_hVolume);
  m_bValid = 0;
  m_uBytesPerSector = 0;
  // Kept nonzero because the cluster list methods divide by it without asking whether a volume is
  // open.
  m_uClusterSize = 4096;
  m_uClusterCount = 0;
  m_uRootCluster = 0;
  m_uFatLength = 0;
  m_uFatOffset = 0;
  m_uClusterHeapOffset = 0;
  std::memset(m_aFatCache, 0, sizeof(m_aFatCache));
  m_nCachedBlock = -1;
  m_uUsableClusters = 0;
  // State 0 makes FindBitmap search again; otherwise the next volume would be judged by the
  // previous one's bitmap.
  m_nBitmapState = 0;
  m_vBitmapClusters.clear();
  m_uBitmapLength = 0;
  m_vBitmapBlock.clear();
  m_nBitmapBlock = -1;
}

// bootPos is used as given, without GetPartitionOffset added. The handle member is simply
// overwritten, so a volume opened earlier must be closed first.
void CExFATVolume::OpenFromHandle(qx::FileHandle h, uint64_t bootPos) {
  m_hVolume = h;
  m_bValid = 0;
  if (m_hVolume == qx::kInvalidHandle) return;
  // Zero-filled because the byte count is not examined: a read ending before byte 510 fails the
  // 0xAA55 test below.
  std::vector<uint8_t> boot(fatfs::kBootReadSize, 0);
  uint32_t got = 0;
  if (!fatfs::ReadAt(m_hVolume, bootPos, boot.data(), fatfs::kBootReadSize, &got)) {
    Close();
    return;
  }
  fatfs::ByteView bs(boot.data(), fatfs::kBootSectorSize);
  const uint8_t sectorShift = bs.GetU8(108);
  const uint8_t clusterShift = bs.GetU8(109);
  // The shifts are checked before anything is shifted by them. Sector shift 9 with cluster shift 3
  // gives 512-byte sectors and 4096-byte clusters; the largest allowed sum, 25, still fits the
  // 32-bit cluster size.
  if (!bs.Equals(3, "EXFAT   ", 8) || bs.GetU16LE(510) != 0xAA55 || bs.GetU8(110) != 1 ||
      sectorShift < exfatfs::kMinBytesPerSectorShift || sectorShift > exfatfs::kMaxBytesPerSectorShift ||
      sectorShift + clusterShift > exfatfs::kMaxClusterShift) {
    Close();
    return;
  }
  m_uBytesPerSector = static_cast<uint16_t>(1u << sectorShift);
  m_uClusterSize = static_cast<uint32_t>(m_uBytesPerSector) << clusterShift;
  m_uClusterCount = bs.GetU32LE(92);
  m_uRootCluster = bs.GetU32LE(96);
  m_uFatLength = bs.GetU32LE(84);
  // Widened before multiplying, since a 32-bit sector number times the sector size can exceed 32
  // bits.
  m_uFatOffset = static_cast<uint64_t>(bs.GetU32LE(80)) * m_uBytesPerSector;
  m_uClusterHeapOffset = static_cast<uint64_t>(bs.GetU32LE(88)) * m_uBytesPerSector;

  // The clusters the reader treats as the volume's: no more than the FAT has entries for,
  // the volume length holds and the device holds, so a crafted ClusterCount cannot make a
  // walk or a list run beyond the data that exists.
  const uint64_t fatEntries = static_cast<uint64_t>(m_uFatLength) * m_uBytesPerSector / 4;
  // The first two FAT entries belong to no cluster: 8 sectors of 512 bytes hold 1024 entries,
  // enough for 1022 clusters numbered 2 to 1023.
  uint64_t usable = std::min<uint64_t>(m_uClusterCount, fatEntries >= 2 ? fatEntries - 2 : 0);
  const uint64_t volumeSectors = bs.GetU64LE(72);
  // A zero length, or one whose byte count would overflow, sets no limit here; the other bounds
  // still apply.
  if (volumeSectors != 0 && volumeSectors <= UINT64_MAX / m_uBytesPerSector) {
    const uint64_t volumeBytes = volumeSectors * m_uBytesPerSector;
    usable = std::min<uint64_t>(usable, volumeBytes > m_uClusterHeapOffset
                                            ? (volumeBytes - m_uClusterHeapOffset) / m_uClusterSize
                                            : 0);
  }
  int64_t deviceLength = 0;
  if (qx::GetDeviceLength(m_hVolume, &deviceLength) && deviceLength >= 0) {
    const uint64_t heapStart = GetPartitionOffset() + m_uClusterHeapOffset;
    const uint64_t dev = static_cast<uint64_t>(deviceLength);
    usable = std::min<uint64_t>(usable, dev > heapStart ? (dev - heapStart) / m_uClusterSize : 0);
  }
  // Keeps the last cluster number, usable count plus one, at or below kMaxClusterNumber, so no
  // cluster number coincides with a FAT mark.
  m_uUsableClusters = static_cast<uint32_t>(std::min<uint64_t>(usable, exfatfs::kMaxClusterNumber - 1));
  std::memset(m_aFatCache, 0, sizeof(m_aFatCache));
  m_nCachedBlock = -1;
  m_bValid = 1;
}

int CExFATVolume::ReadClusters(uint32_t cluster, void* buffer, uint32_t length) {
  return fatfs::ReadClusterRange(m_hVolume, GetPartitionOffset() + m_uClusterHeapOffset, m_uClusterSize,
                                 m_uUsableClusters, cluster, buffer, length)
             ? 1
             : 0;
}

int CExFATVolume::GetFatEntry(uint32_t cluster, uint32_t* value) {
  if (m_hVolume == qx::kInvalidHandle || !value) return 0;
  if (cluster > static_cast<uint64_t>(m_uUsableClusters) + 1) {
    qx::SetLastErrorCode(qx::kErrInvalidParameter);
    return 0;
  }
  // A block holds 1024 entries: cluster 5000 is slot 904 of block 4.
  const int block = static_cast<int>(cluster >> 10);
  const uint32_t slot = cluster & 0x3FF;
  if (block != m_nCachedBlock) {
    // Invalidated before the read, so a failed read cannot leave an old block number on
    // overwritten data.
    m_nCachedBlock = -1;
    std::memset(m_aFatCache, 0, sizeof(m_aFatCache));
    if (!fatfs::ReadExactAt(
            m_hVolume,
            GetPartitionOffset() + m_uFatOffset + static_cast<uint64_t>(block) * exfatfs::kFatBlockBytes,
            m_aFatCache, exfatfs::kFatBlockBytes))
      return 0;
    m_nCachedBlock = block;
  }
  *value = fatfs::ByteView(m_aFatCache, sizeof(m_aFatCache)).GetU32LE(slot * 4);
  return 1;
}

int CExFATVolume::GetFileClusterList(uint32_t first, std::vector<uint32_t>& list, uint64_t size) {
  list.clear();
  auto fail = [&list]() {
    list.clear();
    list.shrink_to_fit();
    return 0;
  };
  uint64_t expected = 0;
  // An upper limit only: 10000 bytes in 4096-byte clusters allow 3. A shorter chain still returns
  // 1, which is why GetRecoverablePercent compares the list length itself.
  if (size != 0) expected = size / m_uClusterSize + (size % m_uClusterSize ? 1 : 0);
  const uint64_t lastCluster = static_cast<uint64_t>(m_uUsableClusters) + 1;
  list.push_back(first);
  uint32_t current = first;
  // Loop detection (Brent): a cluster met again means the chain runs in a circle; the
  // list stays within a few times the circle and its lead-in before the circle is seen.
  uint32_t mark = first;
  uint64_t power = 1, steps = 0;
  for (;;) {
    uint32_t v = 0;
    if (!GetFatEntry(current, &v)) {
      DebugPrint(L"CExFATVolume::GetFileClusterList lookup failed . cluster = %u.\n", current);
      return fail();
    }
    if (v == 0) {
      DebugPrint(L"CExFATVolume::GetFileClusterList free . FAT = %d.\n", static_cast<int>(v));
      return fail();
    }
    if (v == 1) {
      DebugPrint(L"CExFATVolume::GetFileClusterList invailed value . FAT = %d.\n", static_cast<int>(v));
      return fail();
    }
    if (v == 0xFFFFFFF7 || v == 0xFFFFFFF8) {
      DebugPrint(L"CExFATVolume::GetFileClusterList bad cluster . FAT = %d.\n", static_cast<int>(v));
      return fail();
    }
    if (v >= 0xFFFFFFF9 && v <= 0xFFFFFFFE) {
      DebugPrint(L"CExFATVolume::GetFileClusterList reserve . FAT = %d.\n", static_cast<int>(v));
      return fail();
    }
    // The end mark must be recognised before the range test below, which would reject it as beyond
    // the last cluster.
    if (v == 0xFFFFFFFF) return 1;
    if (v == current) return fail();
    if (v > lastCluster || v == mark || list.size() >= m_uUsableClusters) {
      DebugPrint(L"CExFATVolume::GetFileClusterList broken . FAT = %u.\n", v);
      return fail();
    }
    list.push_back(v);
    current = v;
    if (size != 0 && list.size() > expected) {
      DebugPrint(L"CExFATVolume::GetFileClusterList error . File cluster except.");
      return fail();
    }
    // The mark moves after 1, 2, 4, 8 ... steps. For 5, 6, 7, 6 it moves to 6 after the first
    // step, and the second arrival at 6 fails the walk.
    if (++steps == power) {
      mark = v;
      power <<= 1;
      steps = 0;
    }
  }
}

int CExFATVolume::GetContiguousClusterList(uint32_t first, uint64_t length, std::vector<uint32_t>& list) {
  list.clear();
  if (first < 2) return 0;
  // Rounded up by remainder rather than by adding to the length, which could wrap for a huge
  // value.
  uint64_t n = length / m_uClusterSize + (length % m_uClusterSize ? 1 : 0);
  if (n == 0) n = 1;
  const uint64_t lastCluster = static_cast<uint64_t>(m_uUsableClusters) + 1;
  if (first > lastCluster) return 0;
  const uint64_t fits = lastCluster - first + 1;
  // With first 98, last cluster 100 and a run of 5, the list gets 98, 99 and 100 and the result is
  // 0.
  const uint64_t take = std::min(n, fits);
  list.reserve(static_cast<size_t>(take));
  for (uint64_t k = 0; k < take; ++k) list.push_back(static_cast<uint32_t>(first + k));
  return take == n ? 1 : 0;
}
