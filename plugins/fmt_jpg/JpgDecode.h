// Decoding JPEG pictures with libjpeg-turbo, reduced while decoding (1/2, 1/4, 1/8) when a
// thumbnail needs no more.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/sdk/ImageFit.h"
#include "plugins/sdk/PluginBitmap.h"

namespace jpg {

// Progressive pictures with more scans than this are refused: each scan costs a pass over
// the whole picture, and a few kilobytes of crafted scans could otherwise hold a thumbnail
// thread for minutes (the limit libjpeg-turbo's own fuzzing uses).
constexpr int kMaxProgressiveScans = 500;

// An ImageDecodeProc: YCbCr, grey and CMYK/YCCK pictures (Adobe's inverted CMYK included).
bool DecodeJpeg(const uint8_t* data, size_t size, const FitRequest& request, DecodedImage* out);

}  // namespace jpg
