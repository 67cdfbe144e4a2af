// stb_image compiled into one plug-in, with static linkage, no file access and only the
// formats the including source switched on (STBI_ONLY_*). Include in exactly one source file
// of a plug-in.
#include <algorithm>
#include <cstring>

#include "plugins/sdk/PluginBitmap.h"
#include "plugins/sdk/StbImageDecode.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS kMaxStbImageSide
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

bool DecodeWithStbImage(const uint8_t* data, size_t size, DecodedImage* out) {
  if (data == nullptr || size == 0 || size > static_cast<size_t>(INT32_MAX) || out == nullptr) return false;
  const int length = static_cast<int>(size);
  int width = 0;
  int height = 0;
  int channels = 0;
  if (!stbi_info_from_memory(data, length, &width, &height, &channels)) return false;
  if (width <= 0 || height <= 0 || int64_t{width} * height > kMaxBitmapPixels) return false;
  stbi_uc* rgba = stbi_load_from_memory(data, length, &width, &height, &channels, 4);
  if (rgba == nullptr) return false;
  bool ok = false;
  try {
    ok = out->Allocate(width, height);
  } catch (...) {
    ok = false;
  }
  if (ok) {
    // RGBA to BGRA.
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    uint8_t* dst = out->Pixels.data();
    const stbi_uc* src = rgba;
    for (size_t i = 0; i < count; ++i, dst += 4, src += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = src[3];
    }
    out->NaturalWidth = width;
    out->NaturalHeight = height;
  }
  stbi_image_free(rgba);
  return ok;
}
