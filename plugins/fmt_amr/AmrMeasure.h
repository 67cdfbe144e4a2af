// Measuring an AMR narrowband file (RFC 4867 storage format): the "#!AMR\n" magic, then
// frames, each a header byte (bit 7 F, bits 3-6 the frame type, bit 2 Q, bits 0-1 padding)
// and the frame's bits padded to whole bytes. Frame sizes by type follow 3GPP TS 26.101:
// the eight speech modes, the comfort-noise (SID) frames and the no-data frame.
#pragma once

#include <cstdint>

#include "plugins/sdk/PluginSkeleton.h"

namespace amr {

constexpr uint64_t kMagicBytes = 6;
// A file of this length or less (the magic and two frames of the smallest mode) is refused.
constexpr uint64_t kMaxRefusedSize = 38;
// The walk ends after this many frames: 24 hours at 50 frames per second.
constexpr uint64_t kMaxFrames = uint64_t{50} * 3600 * 24;

// Bytes of a frame of the given type, header byte included; 0 for the types that have no
// defined size (12 to 14), which end the walk.
uint32_t FrameBytes(uint32_t frameType);

// GetRawFileInfo's body: 1 with Size, Extension "amr" and Valid; 0 when refused. The reader
// is left where it was.
int32_t FillAmrInfo(CDiskMappingPointer* reader, RawFileInfo* info);

}  // namespace amr
