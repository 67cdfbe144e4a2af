// stb_image for the BMP thumbnails of CorelDRAW drawings.
#define STBI_ONLY_BMP
#include "plugins/fmt_riff/RiffDecode.h"
#include "plugins/sdk/StbImageDecode.inl"

namespace riff {

bool DecodeBmp(const uint8_t* data, size_t size, const FitRequest&, DecodedImage* out) {
  return DecodeWithStbImage(data, size, out);
}

}  // namespace riff
