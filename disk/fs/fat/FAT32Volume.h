// FAT32 volume reader: the FAT volume reader on 32-bit entries (FatVolumeReader.h). The
// root directory is an ordinary chain from the root cluster.
//
// Three variants: CFAT32Volume on a mounted volume (by its root), CLostFAT32Volume on a
// partition at a byte offset of a physical drive, CRAWFAT32Volume on a volume that the
// system reports as RAW (by drive letter; reads the backup boot sector at sector 6).
#pragma once

#include <cstdint>

#include "disk/fs/fat/FatDevice.h"
#include "disk/fs/fat/FatVolumeReader.h"

class CFAT32Volume : public CFatVolumeReader<uint32_t> {
 public:
  using CFatVolumeReader<uint32_t>::CFatVolumeReader;
};

class CLostFAT32Volume : public CFAT32Volume {
 public:
  // Opens "\\.\PhysicalDriveN" and reads the boot sector at the partition's byte offset.
  CLostFAT32Volume(int driveNumber, uint64_t partitionOffset);
  CLostFAT32Volume(fatfs::AdoptHandle adopted, uint64_t partitionOffset);
  uint64_t GetPartitionOffset() const override { return m_uPartitionOffset; }

  int m_nDriveNumber = -1;
  uint64_t m_uPartitionOffset = 0;
};

class CRAWFAT32Volume : public CFAT32Volume {
 public:
  // Opens "\\.\X:", takes the device's sector size from RawDiskIo::ComputeSectorSize and
  // reads the backup boot sector at 6 x sector size.
  explicit CRAWFAT32Volume(wchar_t driveLetter);
  explicit CRAWFAT32Volume(fatfs::AdoptHandle adopted);

 private:
  void OpenBackup(qx::FileHandle h);
};
