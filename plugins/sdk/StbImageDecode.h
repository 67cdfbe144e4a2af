// Decoding pictures with stb_image (Debian package libstb-dev). A plug-in compiles its own
// copy of stb_image limited to the formats it needs: it includes StbImageDecode.inl in one
// source file after defining the STBI_ONLY_* switches of those formats.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/sdk/ImageFit.h"

// Sides above this are refused by stb_image itself; the picture as a whole is held to
// kMaxBitmapPixels before anything is decoded.
constexpr int kMaxStbImageSide = 65535;

// Decodes the picture into straight BGRA; false when stb_image cannot decode it or it is too
// large.
bool DecodeWithStbImage(const uint8_t* data, size_t size, DecodedImage* out);
