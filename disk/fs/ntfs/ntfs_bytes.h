// Checked reads of on-disk NTFS structures, and little-endian stores.
//
// Every structure of a volume is read through the shared CByteView (platform/qx_bytes.h):
// each access is range-checked with an overflow-safe test, and an access outside the view
// reads as zero instead of touching memory past the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/qx_bytes.h"

using CByteView = qx::CByteView;

// Little-endian stores into buffers the caller sized.
inline void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
