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
#include "disk/fs/fat/FatVolumeVariants.h"

class CFAT32Volume : public CFatVolumeReader<uint32_t> {
 public:
  using CFatVolumeReader<uint32_t>::CFatVolumeReader;
};

// The partition of a physical drive at a byte offset (FatVolumeVariants.h).
class CLostFAT32Volume : public CLostVolumeOf<CFAT32Volume> {
 public:
  using CLostVolumeOf<CFAT32Volume>::CLostVolumeOf;
};

// By drive letter, from the backup boot sector: sector 6 of the volume.
class CRAWFAT32Volume : public CRawVolumeAt<CFAT32Volume, 6> {
 public:
  using CRawVolumeAt<CFAT32Volume, 6>::CRawVolumeAt;
};
