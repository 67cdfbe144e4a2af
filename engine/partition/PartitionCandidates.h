// The byte-level checks of the lost-partition searches, free of any device: which sector is
// the boot sector of a volume the searches list, the partition record a boot sector gives,
// the volume label of an NTFS $Volume record, and the layout of the quick search (known
// partitions, the gaps between them, the offsets probed in each gap).
//
// Formats followed: the FAT BIOS parameter block (Microsoft's FAT documentation 1.03), the
// NTFS boot sector and file record (update sequence, resident attribute header), the exFAT
// main boot sector (exFAT specification, section 3.1), the MBR partition slot layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disk/FileSystemType.h"
#include "disk/PartitionEntry.h"

struct KnownPartitionRange;
struct PartitionGap;

namespace lostpart {

// A stretch between known partitions of at least this many sectors is probed.
constexpr uint64_t kMinGapSectors = 204800;
// Hidden-sectors values of known partitions below this become candidate offsets.
constexpr uint64_t kMaxCandidateHidden = 8192;
// A table-like sector at a gap start is followed when its first slot starts at most this far in.
constexpr uint32_t kMaxTableRelativeStart = 4096;
// NTFS file records are read up to this size (the format's records are 1 KiB or 4 KiB).
constexpr uint32_t kMaxNtfsRecordBytes = 65536;
// The label is at most this many bytes of UTF-16 (the format allows 32 characters).
constexpr uint32_t kMaxLabelBytes = 2046;

// The kind of volume whose boot sector begins data (size bytes, at least one sector; tests
// that need more than there is do not match): FS_TYPE_NTFS, FS_TYPE_FAT32, FS_TYPE_FAT16 or
// FS_TYPE_EXFAT when bytes 510 and 511 are 0x55 0xAA and the recogniser names one of them;
// FS_TYPE_UNKNOWN otherwise. allowExfat false leaves exFAT out (the quick search).
FileSystemType ClassifyBootSector(const uint8_t* data, size_t size, bool allowExfat);

// The 11 label bytes at data + offset (the program code page, up to the first 0 byte;
// trailing blanks stay).
std::wstring ReadFatLabel(const uint8_t* data, size_t size, size_t offset);

// The volume length in sectors a boot sector of that kind gives (NTFS: total sectors + 1 for
// the backup boot sector; FAT16: the 32-bit count, else the 16-bit one; exFAT: VolumeLength).
uint64_t BootSectorVolumeSectors(const uint8_t* data, size_t size, FileSystemType kind);

// The deep search's record of the boot sector at disk sector s (data: from that sector to
// the end of what was read). Type, HiddenSectors, StartSector, SectorCount and, for FAT, Name
// are set; Disk, BytesPerSector and the NTFS label are the caller's. A hidden-sectors field
// larger than s cannot count from a sector of this disk: the record then starts at s with 0
// hidden sectors. False when the sector is no candidate.
bool BuildDeepCandidate(const uint8_t* data, size_t size, uint64_t s, PartitionEntry* out);

// The disk sector (of diskSectorSize bytes) of the backup boot sector of the volume whose
// boot sector of that kind lies at disk sector s: the sector its backup field names on FAT32
// (6 as formatted), sector 12 on exFAT, the last sector on NTFS. 0 when there is none or it
// does not fall on a disk sector.
uint64_t BackupBootSector(const uint8_t* data, size_t size, uint64_t s, int32_t kind,
                          uint32_t diskSectorSize);

// Where the $Volume record (file record 3) of the NTFS volume whose boot sector is boot lies,
// in bytes from the volume's first byte, and the record size. False when the boot sector is
// not NTFS or its geometry is out of range.
bool LocateNtfsVolumeRecord(const uint8_t* boot, size_t size, uint64_t* byteOffset, uint32_t* recordSize);

// The label in the $VOLUME_NAME attribute of a $Volume file record (size bytes, changed in
// place by the update-sequence fix-ups). Empty when the record is not a good file record or
// has no label.
std::wstring ParseNtfsVolumeLabel(uint8_t* record, size_t size);

// True when sector (512 bytes or more) looks like a partition table whose first slot holds
// a FAT16, FAT32 or NTFS partition (plain or hidden type) at most kMaxTableRelativeStart
// sectors in; *relativeStart is that slot's relative start.
bool IsTableLikeSector(const uint8_t* sector, size_t size, uint32_t* relativeStart);

// The share of the disk the deep search has passed when its next chunk begins at
// nextSector, in per cent: 0 for a disk without sectors, never above 100.
double DeepSearchPercent(uint64_t nextSector, uint64_t diskSectors);

// Sorts by first sector, ascending (equal first sectors end in the reverse of their order).
void SortKnownPartitions(std::vector<KnownPartitionRange>& known);
// The gaps of at least kMinGapSectors around sorted known partitions; diskSectors 0 (unknown)
// forms no trailing gap.
std::vector<PartitionGap> BuildPartitionGaps(const std::vector<KnownPartitionRange>& sorted,
                                             uint64_t diskSectors);
// The offsets probed in each gap: the small hidden-sectors values of the known partitions
// but the last, then 0 on a GPT disk (scheme 2) or 63, 1024, 2048 and 4096.
std::vector<uint32_t> BuildCandidateOffsets(const std::vector<KnownPartitionRange>& sorted, int scheme);

}  // namespace lostpart
