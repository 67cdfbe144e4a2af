// File-system codes, as kept in partition records and in found files of lost partitions.
#pragma once

#include <cstdint>

enum FileSystemType : int32_t {
  FS_TYPE_UNKNOWN = 0,
  FS_TYPE_FAT16 = 6,       // also the MBR type byte of FAT16
  FS_TYPE_NTFS = 7,        // also the MBR type byte of NTFS
  FS_TYPE_FAT32 = 11,      // also the MBR type byte of FAT32
  FS_TYPE_HFSPLUS = 0xAF,  // also the MBR type byte of HFS+
  FS_TYPE_REFS = 0xE07,
  FS_TYPE_UDF = 0xF07,
  FS_TYPE_APFS = 0xFAF,
  FS_TYPE_UNALLOCATED = 0xFFF,  // an unallocated gap found by the lost-partition search
  FS_TYPE_EXFAT = -7,
};

static_assert(sizeof(FileSystemType) == 4, "file-system codes are signed 32-bit values");
