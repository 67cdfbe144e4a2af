// Caps on what the HFS+ reader takes from a volume, each with its reason: every size,
// count and depth below comes from disk and may be crafted.
#pragma once

#include <cstdint>

namespace hfsfs {

// B-tree node sizes are powers of two from 512 to 32768 bytes (TN1150).
constexpr uint32_t kMinNodeSize = 512;
constexpr uint32_t kMaxNodeSize = 32768;
// Allocation blocks are powers of two of at least 512 bytes; above 1 GiB a block is no
// volume's (the offsets computed from it would leave any device).
constexpr uint32_t kMinBlockSize = 512;
constexpr uint32_t kMaxBlockSize = 1u << 30;
// The catalog header node is read with this many bytes.
constexpr uint32_t kCatalogHeaderBytes = 8192;
// Levels of a B-tree the walks descend. A real catalog of millions of files is under ten
// levels deep; more means a child pointer leads back up the tree.
constexpr int kMaxTreeDepth = 32;
// Folder levels a path is built from (The Sleuth Kit caps its directory walks at 128 too);
// a parent chain longer than this loops or is crafted.
constexpr int kMaxFolderDepth = 128;
// Extent records of one fork taken from the extents-overflow file (eight extents each):
// 4096 records are 32768 extents, far more than any file system leaves one fork in.
constexpr uint32_t kMaxOverflowRecords = 4096;
// Characters of an HFSUniStr255 name.
constexpr uint32_t kMaxNameLength = 255;
// Catalog key lengths accepted by the walks.
constexpr uint16_t kMinKeyLength = 6;
constexpr uint16_t kMaxKeyLength = 516;

}  // namespace hfsfs
