// File-system codes and names, and recognition of a file system from the first sectors
// of a partition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "disk/FileSystemType.h"

struct VolumeEntry;
struct PartitionEntry;

// The code of a file-system name ("NTFS", "FAT32", "FAT", "exFAT", "HFS Plus", "UDF",
// "ReFS" and the "_RAW" forms), compared exactly and case-sensitively; FS_TYPE_UNKNOWN
// for "RAW" and every other name.
FileSystemType GetFileSystemTypeFromName(const std::wstring& name);

// In the lost-partition scan mode the partition's Type (FS_TYPE_UNKNOWN without a
// partition); in every other mode the code of the volume's file-system name
// (FS_TYPE_UNKNOWN without a volume).
FileSystemType GetFileSystemType(int scanMode, const VolumeEntry* volume, const PartitionEntry* partition);

// Bytes a boot-sector test needs: the HFS+ signature lies at bytes 1024 and 1025.
constexpr size_t kBootSectorProbeBytes = 1026;

// The file system whose boot sector (or volume header) begins the data, which are the
// first bytes of a partition, by the one boot-sector recogniser (platform/qx_bootsector.h).
// FAT12 has no code. Fewer than kBootSectorProbeBytes bytes are not recognised.
FileSystemType GetBootSectorFsType(const uint8_t* data, size_t size);

// True for the hidden forms of the FAT12, FAT16, NTFS/exFAT and FAT32 MBR partition types.
bool IsHiddenPartitionType(uint8_t mbrType);
