// One partition of a physical disk: from its partition table, or found by the
// lost-partition search (also the unallocated gaps it reports).
#pragma once

#include <cstdint>
#include <string>

struct PartitionEntry {
  int32_t Disk = 0;          // physical drive number
  int32_t InExtended = 0;    // 1 for a logical partition of an extended chain
  int32_t Active = 0;        // MBR boot flag 0x80; GPT attribute bit 0
  uint8_t Hidden = 0;        // hidden MBR type, GPT attribute bit 63, or no mount path
  uint8_t UnmountedHfs = 0;  // an HFS+ partition without a mount path
  int32_t Type = 0;          // MBR type byte, or a FileSystemType code
  int32_t Scheme = 1;        // 1 MBR, 2 GPT
  int32_t BytesPerSector = 512;
  uint64_t StartSector = 0;    // first sector, absolute on the disk
  uint64_t SectorCount = 0;    // length in sectors
  uint64_t HiddenSectors = 0;  // hidden-sectors field (byte 28) of the partition's first sector
  std::wstring Name;           // MBR: label of the partition's volume; GPT: partition name
  std::wstring TypeGuid;       // GPT: type GUID in braces, upper-case hexadecimal; empty for MBR
  std::wstring VolumeGuid;     // GUID in braces of the volume on this partition

  // "%d MB" below 1 GiB, else "%.02f GB"; empty when there are no sectors.
  std::wstring GetSizeText() const;
};
