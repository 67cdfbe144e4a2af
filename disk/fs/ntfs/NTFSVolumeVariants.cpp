/*
 * Opens NTFS volumes in two further ways: at a byte offset on a physical disk, and by drive letter
 * when the boot sector may be damaged. Each constructor runs its opening first and loads the $MFT
 * record only on success, because that load needs the handle and geometry. A failed opening closes
 * the handle.
 */
#include "disk/fs/ntfs/NTFSVolumeVariants.h"

#include <algorithm>
#include <vector>

#include "disk/fs/ntfs/ntfs_limits.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_fileio.h"
#include "rawdisk/RawDiskIo.h"

// ---- CLostNTFSVolume ----

CLostNTFSVolume::CLostNTFSVolume(int driveNumber, uint64_t partitionOffset)
    : m_nDrive(driveNumber), m_ullPartitionOffset(partitionOffset) {
  // Runs in this constructor body because a virtual call made during base construction would still
  // get the base's partition offset of 0.
  if (OpenPhysicalDrive()) LoadMftRecord();
}

bool CLostNTFSVolume::OpenPhysicalDrive() {
  m_hVolume = qx::OpenDeviceForRead(L"\\\\.\\PhysicalDrive" + std::to_wstring(m_nDrive));
  if (m_hVolume == qx::kInvalidHandle) return false;
  std::vector<uint8_t> boot(ntfs_limits::kBootReadSize, 0);
  uint32_t got = 0;
  // The range test precedes the signed cast, and the OEM test sees only a completely read buffer.
  if (m_ullPartitionOffset > ntfs_limits::kMaxDeviceOffset ||
      !qx::SeekHandle(m_hVolume, static_cast<int64_t>(m_ullPartitionOffset), qx::SeekOrigin::Begin,
                      nullptr) ||
      !qx::ReadFromHandle(m_hVolume, boot.data(), ntfs_limits::kBootReadSize, &got) ||
      got < ntfs_limits::kBootReadSize || !HasNtfsOemId(boot.data(), boot.size()) ||
      !TakeGeometry(boot.data(), boot.size(), false)) {
    CloseVolume();
    return false;
  }
  return true;
}

// ---- CRAWNTFSVolume ----

CRAWNTFSVolume::CRAWNTFSVolume(wchar_t driveLetter) : m_strLetter(1, driveLetter) {
  if (OpenVolume()) LoadMftRecord();
}

bool CRAWNTFSVolume::TryBackupBootSector() {
  // The volume's length; without it the opening goes straight to sector 0.
  int64_t length = 0;
  if (!qx::GetDeviceLength(m_hVolume, &length) || length <= 0) return false;
  const uint32_t sectorSize = RawDiskIo::ComputeSectorSize(qx::HandleAsPointer(m_hVolume));
  if (sectorSize == 0 || static_cast<uint64_t>(length) < sectorSize) return false;
  std::vector<uint8_t> sector(std::max<uint32_t>(sectorSize, 512), 0);
  uint32_t got = 0;
  // The last sector: a length of 1048576 with 512-byte sectors seeks to 1048064.
  if (!qx::SeekHandle(m_hVolume, length - sectorSize, qx::SeekOrigin::Begin, nullptr) ||
      !qx::ReadFromHandle(m_hVolume, sector.data(), sectorSize, &got) || got != sectorSize) {
    return false;
  }
  // A backup whose fields do not check falls back to sector 0 as a missing one does.
  return HasNtfsOemId(sector.data(), sector.size()) && TakeGeometry(sector.data(), sector.size(), true);
}

bool CRAWNTFSVolume::OpenVolume() {
  if (m_strLetter.empty()) return false;
  m_hVolume = qx::OpenDeviceForRead(L"\\\\.\\" + m_strLetter + L":");
  if (m_hVolume == qx::kInvalidHandle) return false;
  // A failed try leaves the handle open and the geometry unchanged, but may have moved the file
  // position, hence the seek to 0 below.
  if (TryBackupBootSector()) return true;

  // Sector 0, without the OEM test.
  const uint32_t sectorSize = RawDiskIo::ComputeSectorSize(qx::HandleAsPointer(m_hVolume));
  std::vector<uint8_t> sector(std::max<uint32_t>(sectorSize, 512), 0);
  uint32_t got = 0;
  // The raw defaults do not admit an all-zero sector: its record size byte 0 decodes to 2^0 = 1
  // byte, below the minimum.
  if (sectorSize == 0 || !qx::SeekHandle(m_hVolume, 0, qx::SeekOrigin::Begin, nullptr) ||
      !qx::ReadFromHandle(m_hVolume, sector.data(), sectorSize, &got) || got != sectorSize ||
      !TakeGeometry(sector.data(), sector.size(), true)) {
    CloseVolume();
    return false;
  }
  return true;
}
