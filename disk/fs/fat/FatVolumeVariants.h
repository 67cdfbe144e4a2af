// The Lost and RAW forms that the FAT16, FAT32 and exFAT readers share: only where each
// finds its boot sector differs, so one template of each serves the three readers.
//
// CLostVolumeOf<Reader> reads a partition at a byte offset of a physical drive: it opens
// "\\.\PhysicalDriveN" (or adopts a handle), reads the boot sector at the offset and adds
// the offset to every later read. CRawVolumeAt<Reader, Sector> reads a volume that the
// system reports as RAW, by drive letter: its boot sector at Sector x the device's sector
// size (a backup boot sector), or at byte 0 when Sector is 0.
#pragma once

#include <cstdint>

#include "disk/fs/fat/FatDevice.h"
#include "platform/qx_fileio.h"
#include "rawdisk/RawDiskIo.h"

template <class Reader>
class CLostVolumeOf : public Reader {
 public:
  // Opens "\\.\PhysicalDriveN" and reads the boot sector at the partition's byte offset.
  CLostVolumeOf(int driveNumber, uint64_t partitionOffset)
      : m_nDriveNumber(driveNumber), m_uPartitionOffset(partitionOffset) {
    this->OpenFromHandle(fatfs::OpenPhysicalDrive(driveNumber), partitionOffset);
  }
  // The same on an already open handle of the whole drive, which the volume then owns.
  CLostVolumeOf(fatfs::AdoptHandle adopted, uint64_t partitionOffset) : m_uPartitionOffset(partitionOffset) {
    this->OpenFromHandle(adopted.handle, partitionOffset);
  }
  uint64_t GetPartitionOffset() const override { return m_uPartitionOffset; }

  int m_nDriveNumber = -1;
  uint64_t m_uPartitionOffset = 0;  // byte offset of the partition on the drive
};

template <class Reader, uint32_t BootSector>
class CRawVolumeAt : public Reader {
 public:
  // Opens "\\.\X:" and reads the boot sector at BootSector x the device's sector size.
  explicit CRawVolumeAt(wchar_t driveLetter) {
    this->m_chDriveLetter = driveLetter;
    Open(fatfs::OpenVolumeLetter(driveLetter, false));
  }
  explicit CRawVolumeAt(fatfs::AdoptHandle adopted) { Open(adopted.handle); }

 private:
  void Open(qx::FileHandle h) {
    if (h == qx::kInvalidHandle) return;
    uint64_t bootPos = 0;
    if constexpr (BootSector != 0) {
      const unsigned int sectorSize = RawDiskIo::ComputeSectorSize(qx::HandleAsPointer(h));
      bootPos = static_cast<uint64_t>(BootSector) * sectorSize;
    }
    this->OpenFromHandle(h, bootPos);
  }
};
