// stb_image for the BMP thumbnails of CorelDRAW drawings.
#define STBI_ONLY_BMP
#include "plugins/fmt_riff/RiffDecode.h"
#include "plugins/sdk/PluginSkeleton.h"
#include "plugins/sdk/StbImageDecode.inl"

namespace riff {

bool IsBmpPixelArrayHeld(const uint8_t* data, size_t size) {
  const CByteView bmp(data, size);
  const uint32_t pixelOffset = bmp.GetU32LE(10);
  const uint32_t headerSize = bmp.GetU32LE(14);
  int64_t width = 0;
  int64_t height = 0;
  uint32_t bits = 0;
  uint32_t compression = 0;
  if (headerSize == 12 && bmp.Has(14, 12)) {  // BITMAPCOREHEADER
    width = bmp.GetU16LE(18);
    height = bmp.GetU16LE(20);
    bits = bmp.GetU16LE(24);
  } else if (headerSize >= 40 && bmp.Has(14, 40)) {  // BITMAPINFOHEADER and its successors
    width = static_cast<int32_t>(bmp.GetU32LE(18));
    height = static_cast<int32_t>(bmp.GetU32LE(22));
    bits = bmp.GetU16LE(28);
    compression = bmp.GetU32LE(30);
  } else {
    return false;
  }
  // Only plain and bit-field pixels are drawn (stb_image reads no run-length, JPEG or PNG
  // pixels, and takes unknown kinds for plain ones); they fill rows of 4-byte multiples.
  if (compression != 0 && compression != 3 && compression != 6) return false;
  if (width <= 0 || height == 0 || bits == 0 || bits > 32) return false;
  const uint64_t rowBytes = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  const uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
  return pixelOffset <= size && rows <= (size - pixelOffset) / rowBytes;
}

bool DecodeBmp(const uint8_t* data, size_t size, const FitRequest&, DecodedImage* out) {
  // A picture whose pixels the bytes do not hold is refused before it is decoded: stb_image
  // would allocate and walk the whole claimed picture over missing bytes.
  if (!IsBmpPixelArrayHeld(data, size)) return false;
  return DecodeWithStbImage(data, size, out);
}

}  // namespace riff
