// The cover picture of an MP3 file: the first attached picture ("APIC") of its ID3v2 tag.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/sdk/ImageFit.h"

namespace mp3 {

// An ImageDecodeProc over the file's bytes: decodes the tag's first attached picture; false
// when the tag has none or it cannot be decoded.
bool DecodeCover(const uint8_t* data, size_t size, const FitRequest& request, DecodedImage* out);

}  // namespace mp3
