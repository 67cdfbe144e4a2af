// The UDF form of a found file: a deleted entry with a copy of its allocation descriptors.
//
// Header-only: the scan controller builds these items in its UDF callback, so the core
// library uses this type without linking the UDF library.
#pragma once

#include <memory>

#include "engine/core/FoundFileItem.h"
#include "engine/udf/UdfAllocDescCopy.h"

// A deleted UDF entry.
class UdfFoundFileItem : public FoundFileItem {
 public:
  UdfFoundFileItem(const wchar_t* name, const wchar_t* path, const wchar_t* timeText, uint64_t size)
      : FoundFileItem(name, path, timeText, size, 0) {}
  // Null when the scanner passed none.
  const UdfAllocDescCopy* GetAllocDescs() const { return GetUdfAllocDescs(); }
  void SetAllocDescs(std::unique_ptr<UdfAllocDescCopy> descs) { SetUdfAllocDescs(std::move(descs)); }
};
