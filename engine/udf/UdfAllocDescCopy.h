// A deleted UDF entry's descriptors as a found file carries them (plain data, shared with the
// found-file record).
#pragma once

#include <cstdint>
#include <memory>

// A private copy of a deleted UDF file entry's allocation descriptors (or embedded data).
struct UdfAllocDescCopy {
  uint16_t Kind = 0;                 // ICB flags & 7: 0 short, 1 long, 2 extended, 3 embedded data
  uint32_t Length = 0;               // bytes
  std::unique_ptr<uint8_t[]> Bytes;  // null when there were none
};
