// ISO 9660 disc images: the length from the primary volume descriptor and the listing of the
// root directory's names. Format: ECMA-119 (volume descriptor at sector 16 of 2048 bytes;
// both-byte-order fields; directory records).
#pragma once

#include <cstdint>

#include "plugins/sdk/PluginSkeleton.h"

namespace iso {

// Where the primary volume descriptor stands in an image: the candidate's first byte.
constexpr int64_t kDescriptorOffset = 0x8000;

// Measures the image whose primary volume descriptor stands at the reader's cursor: its
// length is the volume space size times the logical block size, counted from 0x8000 bytes
// before the cursor. The position is kept.
int32_t FillIsoInfo(CDiskMappingPointer* reader, RawFileInfo* info);

// The names in the first records of the root directory (after "." and ".."), one per line
// ("\n"), in UTF-8, at most 11 and at most len bytes with the terminator; 1 when something
// was listed. The reader stands at the image's start; data holds the image from its start.
int32_t ListIsoNames(CDiskMappingPointer* reader, char* buf, int32_t len);
int32_t ListIsoNames(const uint8_t* data, uint64_t size, char* buf, int32_t len);

}  // namespace iso
