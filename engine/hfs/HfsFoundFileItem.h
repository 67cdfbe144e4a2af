// The HFS+ form of a found file: a deleted file taken from the journal, with its fork data.
//
// Header-only: the scan controller builds these items in its journal callback, so the core
// library uses this type without linking the HFS+ library.
#pragma once

#include "engine/core/FoundFileItem.h"
#include "engine/hfs/HfsForkData.h"

// A deleted HFS+ file taken from the journal.
class HfsFoundFileItem : public FoundFileItem {
 public:
  HfsFoundFileItem(const wchar_t* name, const wchar_t* path, const wchar_t* timeText, uint64_t size,
                   const HfsForkData& fork)
      : FoundFileItem(name, path, timeText, size, 0) {
    SetHfsForkData(fork);
  }
  const HfsForkData& GetForkData() const { return *GetHfsForkData(); }
};
