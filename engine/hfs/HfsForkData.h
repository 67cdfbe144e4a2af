// HFS+ fork data as a found file carries it (plain data, shared with the found-file record).
#pragma once

#include <cstdint>

// HFSPlusForkData as the journal scanner hands it over, in host byte order: u64 logical
// size, u32 clump size, u32 total blocks, eight extents of {u32 start block, u32 count}.
struct HfsForkData {
  uint8_t Bytes[80];
};
static_assert(sizeof(HfsForkData) == 80, "HFS+ fork data is 80 bytes");
