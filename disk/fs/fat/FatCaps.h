// Limits of the FAT16 and FAT32 readers, each with its reason. Values read from a disk
// are never trusted beyond these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fatfs {

// Bytes read at the start of a volume when it is opened; the boot sector is the first 512.
constexpr uint32_t kBootReadSize = 4096;
constexpr uint32_t kBootSectorSize = 512;

// Size of one FAT directory entry.
constexpr size_t kDirEntrySize = 32;

// A long name holds at most 255 UTF-16 characters, which is 20 long-name entries of 13;
// the backward walk over long-name entries stops after this many, so a run of orphaned
// long-name entries cannot make a name without bound.
constexpr int kMaxLongNameEntries = 20;

// FAT16: cluster numbers 2 to 0xFFEF name data clusters; 0xFFF0 to 0xFFF7 are reserved or
// bad and 0xFFF8 to 0xFFFF end a chain. No volume has a cluster above this.
constexpr uint32_t kFat16MaxCluster = 0xFFEF;
// FAT32: the same with 28-bit entries.
constexpr uint32_t kFat32MaxCluster = 0x0FFFFFEF;
// The upper four bits of a FAT32 entry are reserved and not part of the cluster number.
constexpr uint32_t kFat32EntryMask = 0x0FFFFFFF;

// One block of the FAT cache holds 1024 entries.
constexpr uint32_t kFatCacheEntries = 1024;

}  // namespace fatfs
