// Recognising and measuring Photoshop files (big-endian; Adobe's Photoshop File Formats
// Specification): "8BPS", version u16 at 4 (1 PSD, 2 PSB), 6 reserved bytes at 6, channels
// u16 at 12, height u32 at 14, width u32 at 18, depth u16 at 22, colour mode u16 at 24; from
// offset 26 three sections, each introduced by its length (colour mode data and image
// resources: u32; layer and mask information: u32 in PSD, u64 in PSB); then a u16
// compression code and the pixel data.
#pragma once

#include <cstdint>

#include "plugins/sdk/PluginSkeleton.h"

namespace psd {

constexpr uint16_t kMaxChannels = 56;
constexpr uint32_t kMaxSide = 30000;
// Sizes of 2^32 bytes or more are refused.
constexpr uint64_t kMaxPsdSize = uint64_t{1} << 32;

// GetRawFileInfo's body: the header, the three section lengths (the reader moved over each
// section), the compression code; size = header + 2 + the raw pixel bytes. The reader is left
// where it was.
int32_t FillPsdInfo(CDiskMappingPointer* reader, RawFileInfo* info);

}  // namespace psd
