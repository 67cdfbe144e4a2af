// The UDF form of a found file: a deleted entry with a copy of its allocation descriptors.
//
// Header-only: the scan controller builds these items in its UDF callback, so the core
// library uses this type without linking the UDF library.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/FoundFileItem.h"

// A private copy of a deleted UDF file entry's allocation descriptors (or embedded data).
struct UdfAllocDescCopy {
  uint16_t Kind = 0;                 // ICB flags & 7: 0 short, 1 long, 2 extended, 3 embedded data
  uint32_t Length = 0;               // bytes
  std::unique_ptr<uint8_t[]> Bytes;  // null when there were none
};

// A deleted UDF entry.
class UdfFoundFileItem : public FoundFileItem {
 public:
  UdfFoundFileItem(const wchar_t* name, const wchar_t* path, const wchar_t* timeText, uint64_t size)
      : FoundFileItem(name, path, timeText, size, 0) {}
  std::unique_ptr<UdfAllocDescCopy> AllocDescs;  // null when the scanner passed none
};
