// Recognising and measuring Flash SWF movies (little-endian): "FWS" (uncompressed) or "CWS"
// (a zlib stream from byte 8 on holds everything after the 8-byte header), the version byte
// at 3, FileLength u32 at 4 (the uncompressed length, header included), then the frame
// RECT: 5 bits Nbits, then Xmin, Xmax, Ymin and Ymax of Nbits bits each, most significant
// bit first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/sdk/PluginSkeleton.h"

namespace swf {

constexpr size_t kHeaderBytes = 8;
// Bytes of the movie body inflated to read the frame RECT (a RECT takes at most 17 bytes).
constexpr size_t kRectProbeBytes = 512;
constexpr size_t kMinRectBytes = 16;
// A compressed movie that inflates to more than this is refused: movies are far smaller, and
// a damaged FileLength must not make one look-up inflate gigabytes.
constexpr uint64_t kMaxInflatedBytes = uint64_t{256} << 20;
// Compressed bytes handed to zlib per call.
constexpr size_t kInflateInputStep = size_t{1} << 20;

// The check function: "FWS" or "CWS".
int32_t IsSwfHeader(const uint8_t* data);

// Nbits bits from bit position *bit of bytes (most significant first), as a value with a
// sign bit and Nbits - 1 magnitude bits; *bit moves on. False when the bits are not there.
bool ReadSwfBits(const CByteView& bytes, uint64_t* bit, uint32_t nbits, int64_t* value);

// The frame RECT at the start of bytes: Xmin and Ymin 0, Xmax and Ymax above 0, Nbits at
// least 2.
bool IsPlausibleRect(const CByteView& bytes);

// GetRawFileInfo's body.
int32_t FillSwfInfo(CDiskMappingPointer* reader, RawFileInfo* info);

}  // namespace swf
