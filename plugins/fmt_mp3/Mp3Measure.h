// Measuring an MP3 file that begins with an ID3v2 tag: the tag, then a run of MPEG audio
// Layer III frames (ISO/IEC 11172-3, ISO/IEC 13818-3 and the MPEG-2.5 extension), APE tags,
// a Monkey's Audio stream, and an ID3v1 tag that ends the file. Also the title proposal from
// the tag's TIT2 frame.
#pragma once

#include <cstdint>

#include "plugins/sdk/PluginSkeleton.h"

namespace mp3 {

// The length of the MPEG audio Layer III frame whose header is p[0..3]: 144000 x bit rate /
// sample rate for MPEG-1, 72000 x bit rate / sample rate for MPEG-2 and MPEG-2.5, plus the
// padding byte; 0 when the header is unusable.
uint32_t GetMpegFrameLength(const uint8_t* p);

// GetRawFileInfo's body: every candidate with the signature is recognised; Size, Extension
// ("mp3" or "ape"), Valid and, when wanted and found, Title. The reader is left where it was.
int32_t FillMp3Info(CDiskMappingPointer* reader, RawFileInfo* info);

}  // namespace mp3
