// The HFS+ form of a found file: a file of the catalog or of the journal, with its fork data.
//
// Header-only: the scan controller builds these items in its journal callback, so the core
// library uses this type without linking the HFS+ library.
#pragma once

#include "engine/core/FoundFileItem.h"
#include "engine/hfs/HfsForkData.h"

// An HFS+ file with the data fork its catalog record gave. FileId holds the file's catalog
// node ID when the builder knows it (the writer then finds extents past the fork's eight in
// the extents-overflow file), else 0.
class HfsFoundFileItem : public FoundFileItem {
 public:
  HfsFoundFileItem(const wchar_t* name, const wchar_t* path, const wchar_t* timeText, uint64_t size,
                   const HfsForkData& fork, uint32_t catalogId = 0)
      : FoundFileItem(name, path, timeText, size, catalogId) {
    SetHfsForkData(fork);
  }
  const HfsForkData& GetForkData() const { return *GetHfsForkData(); }
};
