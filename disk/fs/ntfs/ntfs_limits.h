// Caps on every count, length and depth that the NTFS reader takes from a volume.
//
// A volume under recovery is damaged or hostile by assumption: each value read from it
// that drives a loop, a recursion or an allocation is bounded here, with the reason for
// the bound beside it.
#pragma once

#include <cstdint>

namespace ntfs_limits {

// Boot sector. Logical sectors of real disks are 512 to 4096 bytes; mkntfs accepts 256.
constexpr uint32_t kMinBytesPerSector = 256;
constexpr uint32_t kMaxBytesPerSector = 4096;
// NTFS clusters are at most 2 MiB (Windows 10 1709 and later; 64 KiB before).
constexpr uint32_t kMaxClusterSize = 2u * 1024 * 1024;
// File records and index blocks are 1 KiB or 4 KiB on every NTFS version; the update
// sequence protects them in 512-byte strides, so neither can be smaller than one stride.
// 64 KiB is far above anything a formatter writes.
constexpr uint32_t kMinRecordSize = 512;
constexpr uint32_t kMaxRecordSize = 64u * 1024;
// Byte size of the first read of a volume (boot sector and the sectors after it).
constexpr uint32_t kBootReadSize = 4096;
// Device byte offsets must stay seekable as a signed 64-bit position.
constexpr uint64_t kMaxDeviceOffset = 0x7FFFFFFFFFFFFFFFull;

// The update sequence is applied in strides of this size, whatever the sector size.
constexpr uint32_t kFixupStride = 512;

// Smallest attribute header: type, length, non-resident flag, name and flags (16 bytes).
constexpr uint32_t kMinAttrHeader = 16;
// A resident header holds its value offset and length in the first 24 bytes.
constexpr uint32_t kResidentHeaderSize = 24;
// A non-resident header holds its sizes up to offset 64.
constexpr uint32_t kNonResidentHeaderSize = 64;

// Attribute lists: NTFS keeps the list in the base record only and limits it to 256 KiB,
// so a record reached through a list never follows a list of its own (depth 1), and a
// longer list is read no further than 256 KiB.
constexpr uint32_t kMaxAttrListDepth = 1;
constexpr uint32_t kMaxAttrListSize = 256u * 1024;
constexpr uint32_t kAttrListEntryMin = 32;

// Run lists: one run takes at least one byte of an attribute that lies inside one record,
// so a record's attribute never holds more runs than this.
constexpr uint32_t kMaxRunsPerAttribute = kMaxRecordSize;

// Directory index: a B+ tree of file names in 4 KiB nodes holding at least two entries
// each would need more than 2^32 names to reach this depth; a deeper descent is a loop.
constexpr uint32_t kMaxIndexDepth = 32;
// Index blocks read by one lookup or walk; each block is read at most once (visited set).
constexpr uint32_t kMaxIndexBlocksPerWalk = 1u << 20;
// Smallest index entry: reference, lengths and flags.
constexpr uint32_t kMinIndexEntry = 16;
// Offset of the name in a $FILE_NAME value, and the longest name (255 UTF-16 units).
constexpr uint32_t kFileNameHeader = 66;
constexpr uint32_t kMaxNameUnits = 255;
// A name given to a lookup longer than this (UTF-16 units) sorts after every entry.
constexpr uint32_t kMaxCompareNameUnits = 259;

// LZNT1: one call expands one compression unit of at most 64 KiB in 4 KiB chunks.
constexpr uint32_t kLznt1OutputSize = 65536;
constexpr uint32_t kLznt1ChunkSize = 4096;

// EFS: the $EFS stream fits in the 64 KiB the recovery reads of it.
constexpr uint32_t kMaxEfsStreamLength = 65535;
constexpr uint32_t kEfsBlockSize = 65536;

// Recoverable share: bitmap bytes are counted in pieces of this size.
constexpr uint32_t kBitmapReadPiece = 65536;

}  // namespace ntfs_limits
