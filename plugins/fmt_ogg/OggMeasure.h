// Measuring an Ogg file (RFC 3533): a run of pages, each "OggS", version 0, a header type
// (bit 1: first page of a logical stream), 20 bytes of position, serial, sequence and CRC,
// the segment count at byte 26 and that many lacing bytes, then the segments' bytes.
#pragma once

#include <cstdint>

#include "plugins/sdk/PluginSkeleton.h"

namespace ogg {

constexpr uint64_t kPageHeaderBytes = 27;
// A page's segment count plus the sum of its lacing bytes never exceeds this (255 segments of
// 255 bytes and their 255 lacing bytes).
constexpr uint32_t kMaxPageLacing = 65280;
// The walk ends after this many pages (64 GiB of 4 KiB pages): a device of empty pages is
// not walked page by page to its end.
constexpr uint64_t kMaxPages = uint64_t{1} << 24;
// A file of this length or less is refused.
constexpr uint64_t kMaxRefusedSize = 280;

// GetRawFileInfo's body: 1 with Size, Extension ("ogg", "ogm" or "ogv") and Valid; 0 when
// refused. Pages are followed beyond the window held; the reader is left where it was.
int32_t FillOggInfo(CDiskMappingPointer* reader, RawFileInfo* info);

}  // namespace ogg
