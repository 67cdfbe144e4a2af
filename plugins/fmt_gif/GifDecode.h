// Decoding the first picture of a GIF file with giflib, onto its logical screen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/sdk/ImageFit.h"

namespace gif {

// An ImageDecodeProc. The first image is drawn onto a transparent canvas of the logical
// screen's size (or the image's own size when the screen is empty); its transparent colour
// stays transparent. An image cut short keeps the rows that were decoded.
bool DecodeGif(const uint8_t* data, size_t size, const FitRequest& request, DecodedImage* out);

}  // namespace gif
