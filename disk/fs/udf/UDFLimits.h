// Caps on what the UDF reader takes from a volume, each with its reason: every count,
// length and depth below comes from disk and may be crafted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace udffs {

// The reader works in 512-byte sectors; a logical block is one sector.
constexpr uint32_t kSectorSize = 512;
// The anchor volume descriptor pointer lies at sector 256.
constexpr uint64_t kAnchorSector = 256;
// Extent lengths are the low 30 bits of their field; the top two bits are the extent type.
constexpr uint32_t kExtentLengthMask = 0x3FFFFFFF;
// A main volume descriptor sequence longer than this is read only this far (ECMA-167 puts
// it in 16 sectors at least; mkudffs writes 16 or 32). Keeps a crafted length from making
// the search read the whole device.
constexpr uint32_t kMaxDescriptorSequenceSectors = 256;
// Directory data read at once. A directory of 64 MiB holds over a million identifiers;
// the extents' own lengths (up to 63 x 1 GiB in one file entry) are not trusted further.
constexpr uint64_t kMaxDirectoryBytes = 64ull << 20;
// Directory nesting the walk follows (The Sleuth Kit caps its walks at 128 levels too).
constexpr int kMaxDirectoryDepth = 128;
// An allocation area is kept when it fits in the 512 bytes read.
constexpr uint32_t kMaxAreaBytes = 511;
// The deleted-entry scan reads this many bytes per block.
constexpr uint32_t kScanBlockBytes = 65536;

}  // namespace udffs
