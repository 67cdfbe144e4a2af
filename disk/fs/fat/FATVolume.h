// FAT16 volume reader: the FAT volume reader on 16-bit entries (FatVolumeReader.h).
//
// Three variants: CFATVolume on a mounted volume (by its root), CLostFATVolume on a
// partition at a byte offset of a physical drive, CRAWFATVolume on a volume that the system
// reports as RAW (by drive letter; FAT16 keeps no backup boot sector, so sector 0 is read).
#pragma once

#include <cstdint>

#include "disk/fs/fat/FatDevice.h"
#include "disk/fs/fat/FatVolumeReader.h"

class CFATVolume : public CFatVolumeReader<uint16_t> {
 public:
  using CFatVolumeReader<uint16_t>::CFatVolumeReader;
};

class CLostFATVolume : public CFATVolume {
 public:
  // Opens "\\.\PhysicalDriveN" and reads the boot sector at the partition's byte offset.
  CLostFATVolume(int driveNumber, uint64_t partitionOffset);
  CLostFATVolume(fatfs::AdoptHandle adopted, uint64_t partitionOffset);
  uint64_t GetPartitionOffset() const override { return m_uPartitionOffset; }

  int m_nDriveNumber = -1;
  uint64_t m_uPartitionOffset = 0;
};

class CRAWFATVolume : public CFATVolume {
 public:
  // Opens "\\.\X:" and reads the boot sector at byte 0.
  explicit CRAWFATVolume(wchar_t driveLetter);
  explicit CRAWFATVolume(fatfs::AdoptHandle adopted);
};
