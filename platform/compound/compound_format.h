// On-disk layout of compound files (OLE structured storage, MS-CFB), shared by the reader
// and the writer, and the caps the reader puts on what it reads from a file.
//
// A compound file is a header sector followed by sectors of 512 bytes (version 3) or 4096
// bytes (version 4); sector n starts at byte (n + 1) * sector size. The FAT chains the
// sectors of each stream; the DIFAT lists the FAT's own sectors (109 in the header, the rest
// in chained DIFAT sectors). The directory is an array of 128-byte entries in a sector
// chain; each storage's children form a red-black tree through left/right sibling links
// ordered by CompareCompoundNames. Streams shorter than the cutoff live in 64-byte mini
// sectors inside the mini stream (the root entry's data), chained by the mini FAT.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// Header fields (byte offsets in the first 512 bytes).
constexpr size_t kCfbHeaderSize = 512;
constexpr uint8_t kCfbSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr size_t kCfbOffSignature = 0;            // 8 bytes
constexpr size_t kCfbOffClsid = 8;                // 16 bytes, zero
constexpr size_t kCfbOffMinorVersion = 24;        // u16, 0x003E
constexpr size_t kCfbOffMajorVersion = 26;        // u16, 3 or 4
constexpr size_t kCfbOffByteOrder = 28;           // u16, 0xFFFE (little-endian)
constexpr size_t kCfbOffSectorShift = 30;         // u16, 9 (v3) or 12 (v4)
constexpr size_t kCfbOffMiniSectorShift = 32;     // u16, 6
constexpr size_t kCfbOffDirSectorCount = 40;      // u32, 0 in version 3
constexpr size_t kCfbOffFatSectorCount = 44;      // u32
constexpr size_t kCfbOffFirstDirSector = 48;      // u32
constexpr size_t kCfbOffTransaction = 52;         // u32, 0
constexpr size_t kCfbOffMiniCutoff = 56;          // u32, 4096
constexpr size_t kCfbOffFirstMiniFatSector = 60;  // u32
constexpr size_t kCfbOffMiniFatSectorCount = 64;  // u32
constexpr size_t kCfbOffFirstDifatSector = 68;    // u32
constexpr size_t kCfbOffDifatSectorCount = 72;    // u32
constexpr size_t kCfbOffHeaderDifat = 76;         // 109 u32 FAT sector numbers
constexpr uint32_t kCfbHeaderDifatCount = 109;

constexpr uint16_t kCfbMinorVersion = 0x003E;
constexpr uint16_t kCfbByteOrderMark = 0xFFFE;
constexpr uint16_t kCfbSectorShiftV3 = 9;
constexpr uint16_t kCfbSectorShiftV4 = 12;
constexpr uint16_t kCfbMiniSectorShift = 6;
constexpr uint32_t kCfbMiniSectorSize = 64;
constexpr uint32_t kCfbMiniStreamCutoff = 4096;

// Sector numbers with a meaning of their own.
constexpr uint32_t kCfbMaxRegularSector = 0xFFFFFFFA;
constexpr uint32_t kCfbDifatSector = 0xFFFFFFFC;  // a sector of the DIFAT
constexpr uint32_t kCfbFatSector = 0xFFFFFFFD;    // a sector of the FAT
constexpr uint32_t kCfbEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kCfbFreeSector = 0xFFFFFFFF;
constexpr uint32_t kCfbNoStream = 0xFFFFFFFF;  // empty sibling or child link

// Directory entry fields (byte offsets in a 128-byte entry).
constexpr size_t kCfbDirEntrySize = 128;
constexpr size_t kCfbDirOffName = 0;           // 32 UTF-16LE units, zero-terminated
constexpr size_t kCfbDirOffNameLength = 64;    // u16, bytes including the terminator
constexpr size_t kCfbDirOffType = 66;          // u8
constexpr size_t kCfbDirOffColor = 67;         // u8, 0 red, 1 black
constexpr size_t kCfbDirOffLeft = 68;          // u32 left sibling
constexpr size_t kCfbDirOffRight = 72;         // u32 right sibling
constexpr size_t kCfbDirOffChild = 76;         // u32 root of the children's tree
constexpr size_t kCfbDirOffClsid = 80;         // 16 bytes
constexpr size_t kCfbDirOffStateBits = 96;     // u32
constexpr size_t kCfbDirOffCreated = 100;      // u64 FILETIME
constexpr size_t kCfbDirOffModified = 108;     // u64 FILETIME
constexpr size_t kCfbDirOffStartSector = 116;  // u32
constexpr size_t kCfbDirOffSize = 120;         // u64; version 3 uses the low 32 bits only
constexpr uint32_t kCfbMaxNameUnits = 31;      // name units before the terminator

constexpr uint8_t kCfbColorRed = 0;
constexpr uint8_t kCfbColorBlack = 1;

enum class CompoundEntryType : uint8_t {
  kUnused = 0,
  kStorage = 1,
  kStream = 2,
  kRoot = 5,
};

// Caps on what the reader takes from a file, each with its reason.
// FAT entries: 2^27 entries (512 MiB of FAT in memory) map a 64 GiB version-3 file or a
// 512 GiB version-4 file; anything larger is no document this system reads.
constexpr uint64_t kCfbMaxFatEntries = 1ull << 27;
// Directory entries: real documents hold tens to a few thousand; 65536 entries (8 MiB of
// directory) bound the memory and the tree walk for a hostile file.
constexpr uint32_t kCfbMaxDirectoryEntries = 1u << 16;
// Storage nesting: documents nest a few levels; the cap bounds the path lengths built.
constexpr uint32_t kCfbMaxStorageDepth = 64;
// Mini FAT sectors: the mini stream is below 4096 bytes per stream, so a mini FAT of 2^16
// sectors (16 Mi mini sectors, 1 GiB of small streams) is far beyond any real file.
constexpr uint32_t kCfbMaxMiniFatSectors = 1u << 16;

}  // namespace qx
