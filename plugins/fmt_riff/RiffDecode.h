// Pictures of RIFF files: WebP pictures (decoded with libwebp) and the thumbnails stored in
// CorelDRAW drawings (a BMP entry of a ZIP-based drawing, or the "DISP" chunk of a RIFF one:
// four bytes, then a Windows device-independent bitmap).
#pragma once

#include <webp/decode.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugins/sdk/ImageFit.h"
#include "plugins/sdk/PluginBitmap.h"

namespace riff {

// The ZIP entry of a drawing's thumbnail.
constexpr char kCorelThumbnailEntry[] = "metadata/thumbnails/thumbnail.bmp";
// A thumbnail entry claiming more than this uncompressed is not read: a BMP of the largest
// picture we draw (kMaxBitmapPixels at 4 bytes) and its headers.
constexpr uint64_t kMaxThumbnailEntryBytes = uint64_t{kMaxBitmapPixels} * 4 + 4096;
// The RIFF walk of a drawing starts behind its header and version chunk ("RIFF" header,
// "vrsn" chunk of 2 bytes) and keeps 16 bytes of headroom past each chunk start.
constexpr uint64_t kDispWalkStart = 22;
constexpr uint64_t kDispWalkHeadroom = 16;
// A BMP file header in front of a DIB.
constexpr uint64_t kBmpFileHeaderBytes = 14;

// A decoded WebP picture (libwebp's output buffer, straight BGRA), freed with the object.
class CWebPPicture {
 public:
  CWebPPicture();
  ~CWebPPicture();
  CWebPPicture(const CWebPPicture&) = delete;
  CWebPPicture& operator=(const CWebPPicture&) = delete;
  WebPDecoderConfig m_config;
};

// Decodes a still WebP picture: at its own size when width and height are 0, else scaled by
// libwebp to exactly width x height (the aspect ratio is not kept; libwebp's rescaler shrinks
// by area averaging and enlarges by interpolation). False when libwebp cannot decode it or
// the output exceeds kMaxBitmapPixels.
bool DecodeWebPBitmap(const uint8_t* data, size_t length, int32_t width, int32_t height, CWebPPicture* out);

// A bitmap of the picture drawn over opaque black (transparent parts become black). Null on
// failure.
PluginBitmap* MakeBitmapOverBlack(const CWebPPicture& picture);

// The BMP file that the DISP chunk's data (size bytes: four bytes, then the DIB) stands for:
// a 14-byte file header whose pixel offset counts the colour table the DIB really has
// (biClrUsed entries, or 2^bits when that is 0 and bits <= 8) and its colour masks. Empty
// when the DIB header is not a BITMAPINFOHEADER or its pixels would start outside the data.
std::vector<uint8_t> BuildBmpFromDisp(const uint8_t* disp, uint64_t size);

// The drawing's thumbnail fitted into the request's box: 1 with the bitmap and its size;
// 0 when there is none.
int32_t GetCorelDrawThumbnail(const uint8_t* data, uint64_t length, const FitRequest& request,
                              PluginBitmap** bitmap, int32_t* width, int32_t* height);

// True when a BMP file holds plain or bit-field pixels (no run-length, JPEG or PNG ones) and
// its pixel array, as its headers describe it, lies inside the size bytes.
bool IsBmpPixelArrayHeld(const uint8_t* data, size_t size);

// Decodes a BMP file with stb_image (RiffBmp.cpp); false when its pixels are not all there.
bool DecodeBmp(const uint8_t* data, size_t size, const FitRequest& request, DecodedImage* out);

}  // namespace riff
