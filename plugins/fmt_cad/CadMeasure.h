// Recognising and measuring AutoCAD DWG drawings (little-endian): "AC10" and the version
// characters at 0, the preview locator u32 at 13. A drawing has no length field: it ends where
// the data stop, which on a disk shows as a 512-byte block (counted from the drawing's start)
// whose last 16 bytes are zero, or as the device's end.
#pragma once

#include <cstdint>

#include "plugins/sdk/PluginSkeleton.h"

namespace cad {

constexpr uint64_t kBlockBytes = 512;
constexpr uint64_t kBlockTailBytes = 16;
// Drawings of 512 bytes or less are refused: no drawing is that small.
constexpr uint64_t kMinDrawingSize = 513;
// The walk for the ending block stops here and refuses: drawings are far smaller, and a
// candidate in data without zero runs must not make one look-up read the whole disk.
constexpr uint64_t kMaxDrawingSize = uint64_t{512} << 20;

// GetRawFileInfo's body. When no end is found within kMaxDrawingSize the record is filled
// with the size reached but the result is 0.
int32_t FillDrawingInfo(CDiskMappingPointer* reader, RawFileInfo* info);

}  // namespace cad
