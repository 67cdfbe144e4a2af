// The HFS+ form of a found file: a deleted file taken from the journal, with its fork data.
//
// Header-only: the scan controller builds these items in its journal callback, so the core
// library uses this type without linking the HFS+ library.
#pragma once

#include <cstdint>

#include "engine/core/FoundFileItem.h"

// HFSPlusForkData as the journal scanner hands it over, in host byte order: u64 logical
// size, u32 clump size, u32 total blocks, eight extents of {u32 start block, u32 count}.
struct HfsForkData {
  uint8_t Bytes[80];
};
static_assert(sizeof(HfsForkData) == 80, "HFS+ fork data is 80 bytes");

// A deleted HFS+ file taken from the journal.
class HfsFoundFileItem : public FoundFileItem {
 public:
  HfsFoundFileItem(const wchar_t* name, const wchar_t* path, const wchar_t* timeText, uint64_t size,
                   const HfsForkData& fork)
      : FoundFileItem(name, path, timeText, size, 0), ForkData(fork) {}
  HfsForkData ForkData;
};
