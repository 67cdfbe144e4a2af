// Recognising and measuring an ISO base media file (ISO/IEC 14496-12; QuickTime): boxes of a
// 32-bit big-endian size (1: a 64-bit size follows the type) and a four-character type; the
// file begins with an "ftyp" box whose major brand names the kind of file. The length is the
// sum of the top-level boxes that follow, walked from header to header.
#pragma once

#include <cstdint>

#include "plugins/sdk/PluginSkeleton.h"

namespace mov {

// An "ftyp" box of a size outside these bounds or not a multiple of 4 is refused.
constexpr uint64_t kMinFtypSize = 20;
constexpr uint64_t kMaxFtypSize = 256;
// A "moov" box larger than this (16 MiB) ends the walk uncounted.
constexpr uint64_t kMaxMoovSize = 16777216;
// "M4A " files with "key " within this many bytes are protected ("m4p").
constexpr uint64_t kKeySearchBytes = 2048;
// The walk ends after this many boxes.
constexpr uint32_t kMaxTopLevelBoxes = 1u << 20;

// The check function: 1 when data begins a box of sane size whose type is "ftyp".
int32_t CheckFtypBox(const uint8_t* data);

// The extension of a major brand (four bytes), or null for an unknown brand. The "M4A "
// brand gives "m4a"; the caller decides "m4p".
const char* ExtensionOfBrand(const uint8_t* brand);

// GetRawFileInfo's body: 1 with Size, Extension and Valid; 0 when refused. A last box that
// runs past the device's end ends the file there. The reader is left where it was.
int32_t FillMovInfo(CDiskMappingPointer* reader, RawFileInfo* info);

}  // namespace mov
