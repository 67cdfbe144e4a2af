// FAT16 volume reader: the FAT volume reader on 16-bit entries (FatVolumeReader.h).
//
// Three variants: CFATVolume on a mounted volume (by its root), CLostFATVolume on a
// partition at a byte offset of a physical drive, CRAWFATVolume on a volume that the system
// reports as RAW (by drive letter; FAT16 keeps no backup boot sector, so sector 0 is read).
#pragma once

#include <cstdint>

#include "disk/fs/fat/FatDevice.h"
#include "disk/fs/fat/FatVolumeReader.h"
#include "disk/fs/fat/FatVolumeVariants.h"

class CFATVolume : public CFatVolumeReader<uint16_t> {
 public:
  using CFatVolumeReader<uint16_t>::CFatVolumeReader;
};

// The partition of a physical drive at a byte offset (FatVolumeVariants.h).
class CLostFATVolume : public CLostVolumeOf<CFATVolume> {
 public:
  using CLostVolumeOf<CFATVolume>::CLostVolumeOf;
};

// By drive letter; FAT16 keeps no backup boot sector, so the boot sector at byte 0 is read.
class CRAWFATVolume : public CRawVolumeAt<CFATVolume, 0> {
 public:
  using CRawVolumeAt<CFATVolume, 0>::CRawVolumeAt;
};
