// Drawing a Windows icon: its largest image (the deepest colour among equals), stored either
// as a PNG file or as a device-independent bitmap (BITMAPINFOHEADER, colour rows bottom-up,
// then a 1-bit transparency mask) with 1, 4, 8, 24 or 32 bits per pixel, uncompressed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/sdk/ImageFit.h"

namespace ico {

// An ImageDecodeProc. Icons whose chosen image is stored in another form (16 bits per pixel,
// compressed bitmaps) are not drawn.
bool DecodeIcon(const uint8_t* data, size_t size, const FitRequest& request, DecodedImage* out);

// The bitmap form of one icon image.
bool DecodeIconBitmap(const uint8_t* data, size_t size, DecodedImage* out);

}  // namespace ico
