// Recognising and measuring GIF files (GIF87a / GIF89a): a 6-byte header, a 7-byte logical
// screen descriptor whose packed byte (offset 10) has the global colour table flag in bit 7
// and its size N in bits 0-2 (3 x 2^(N+1) bytes); then blocks: extension "!" (0x21) with a
// label byte and sub-blocks, image descriptor "," (0x2C) of 10 bytes whose packed byte
// (offset 9) describes a local colour table the same way, followed by the code-size byte and
// sub-blocks, and the trailer ";" (0x3B). A sub-block is a length byte and that many bytes;
// length 0 ends a chain.
#pragma once

#include <cstdint>

#include "plugins/sdk/PluginSkeleton.h"

namespace gif {

// A measured GIF shorter than this is refused.
constexpr uint64_t kMinGifSize = 43;
// Bytes the check function reads.
constexpr size_t kGifHeaderBytes = 6;

// The check function: "GIF8" then "7a" or "9a".
int32_t IsGifHeader(const uint8_t* data);

// The file's length from its block structure: up to and including the trailer of a complete
// file; where the walk stops early, its position, never past the bytes held. bytes are the
// candidate's bytes, windowSize the reader's window (an image block this close to half the
// window ends the walk).
uint64_t MeasureGif(const CByteView& bytes, uint64_t windowSize);

// GetRawFileInfo's body.
int32_t FillGifInfo(CDiskMappingPointer* reader, RawFileInfo* info);

}  // namespace gif
