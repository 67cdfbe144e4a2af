// Fitting decoded pictures into a box and handing them out as bitmaps.
#include "plugins/sdk/ImageFit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugins/sdk/PluginBitmap.h"
#include "plugins/sdk/PluginSkeleton.h"

// Turns decoded pictures of four bytes per pixel into bitmaps reduced to a requested box, never
// enlarged. Encoded bytes pass through a decode callback into a DecodedImage, whose alpha is then
// settled in place before the pixels are copied or area-averaged into a new PluginBitmap. The
// target size comes from the picture's natural size, so a decoder may deliver fewer pixels without
// changing the fit. The two export functions at the end translate in/out sizes into a FitRequest
// and run a draw callback under RunGuarded. Results are stored only on success; a failure returns
// 0 or false.
bool DecodedImage::Allocate(int32_t width, int32_t height) {
  // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
  if (width <= 0 || height <= 0 || int64_t{width} * height > kMaxBitmapPixels) return false;
  Width = width;
  Height = height;
  Pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
  return true;
}

// Only the longer side is measured against its box side; the other follows from the aspect ratio.
// 1000 x 500 in a 140 x 100 box gives 140 x 70.
bool ComputeFittedSize(int32_t w, int32_t h, const FitRequest& request, int32_t* fittedWidth,
                       int32_t* fittedHeight) {
  if (w <= 0 || h <= 0) return false;
  if (request.NoScale || (w <= request.BoxWidth && h <= request.BoxHeight)) {
    *fittedWidth = w;
    *fittedHeight = h;
    return true;
  }
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  float nw = 0;
  float nh = 0;
  if (w > h) {
    const float side = w > request.BoxWidth ? static_cast<float>(request.BoxWidth) : fw;
    nw = side;
    nh = fh / fw * side;
  } else {
    // Squares land here too, so the box height decides: 300 x 300 in 140 x 100 becomes 100 x 100.
    const float side = h > request.BoxHeight ? static_cast<float>(request.BoxHeight) : fh;
    nw = fw / fh * side;
    nh = side;
  }
  // Truncation toward zero; never larger than the picture, never 0 (a 1000 x 1 strip in a
  // 140 x 100 box would otherwise come out 0 rows high and make no bitmap).
  *fittedWidth = std::clamp(static_cast<int32_t>(nw), 1, w);
  *fittedHeight = std::clamp(static_cast<int32_t>(nh), 1, h);
  return true;
}

namespace {

// One source pixel's share of a target pixel along one axis.
struct Tap {
  int32_t Source;
  float Weight;
};

// For every target index, the source pixels it covers and their weights (summing to 1).
void BuildTaps(int32_t sourceCount, int32_t targetCount, std::vector<int32_t>* first,
               std::vector<Tap>* taps) {
  // One entry more than there are targets: the taps of target i run from first[i] up to first[i +
  // 1], the last target included.
  first->assign(static_cast<size_t>(targetCount) + 1, 0);
  taps->clear();
  taps->reserve(static_cast<size_t>(sourceCount) + static_cast<size_t>(targetCount) * 2);
  // Source pixels per target pixel. For 5 to 2 it is 2.5: target 0 takes pixels 0, 1 and half of 2
  // with weights 0.4, 0.4, 0.2, and target 1 takes 2, 3, 4 with 0.2, 0.4, 0.4.
  const double scale = static_cast<double>(sourceCount) / targetCount;
  for (int32_t i = 0; i < targetCount; ++i) {
    (*first)[static_cast<size_t>(i)] = static_cast<int32_t>(taps->size());
    const double begin = i * scale;
    // Capped so that rounding in the product cannot carry the range past the last source pixel.
    const double end = std::min((i + 1) * scale, static_cast<double>(sourceCount));
    auto j = static_cast<int32_t>(std::floor(begin));
    for (; j < sourceCount && j < end; ++j) {
      const double covered = std::min(end, j + 1.0) - std::max(begin, static_cast<double>(j));
      if (covered > 0) taps->push_back({j, static_cast<float>(covered / scale)});
    }
  }
  (*first)[static_cast<size_t>(targetCount)] = static_cast<int32_t>(taps->size());
}

}  // namespace

// Works in two passes, since the weights of the two axes are independent. Both buffers are tightly
// packed rows of four-byte pixels, and neither target side may exceed its source side.
bool DownscaleByAreaAveraging(const uint8_t* src, int32_t sw, int32_t sh, uint8_t* dst, int32_t dw,
                              int32_t dh) {
  if (src == nullptr || dst == nullptr || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || dw > sw || dh > sh) {
    return false;
  }
  std::vector<int32_t> firstX;
  std::vector<Tap> tapsX;
  std::vector<int32_t> firstY;
  std::vector<Tap> tapsY;
  BuildTaps(sw, dw, &firstX, &tapsX);
  BuildTaps(sh, dh, &firstY, &tapsY);

  // Rows first: every source row shrunk to dw pixels, kept in floats.
  std::vector<float> rows(static_cast<size_t>(dw) * static_cast<size_t>(sh) * 4);
  for (int32_t y = 0; y < sh; ++y) {
    const uint8_t* in = src + static_cast<size_t>(y) * static_cast<size_t>(sw) * 4;
    float* out = rows.data() + static_cast<size_t>(y) * static_cast<size_t>(dw) * 4;
    for (int32_t x = 0; x < dw; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (int32_t t = firstX[static_cast<size_t>(x)]; t < firstX[static_cast<size_t>(x) + 1]; ++t) {
        const Tap& tap = tapsX[static_cast<size_t>(t)];
        const uint8_t* p = in + static_cast<size_t>(tap.Source) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * tap.Weight;
      }
      std::memcpy(out + static_cast<size_t>(x) * 4, acc, sizeof(acc));
    }
  }
  // Then columns.
  for (int32_t y = 0; y < dh; ++y) {
    uint8_t* out = dst + static_cast<size_t>(y) * static_cast<size_t>(dw) * 4;
    for (int32_t x = 0; x < dw; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (int32_t t = firstY[static_cast<size_t>(y)]; t < firstY[static_cast<size_t>(y) + 1]; ++t) {
        const Tap& tap = tapsY[static_cast<size_t>(t)];
        const float* p = rows.data() + (static_cast<size_t>(tap.Source) * static_cast<size_t>(dw) + x) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * tap.Weight;
      }
      for (int c = 0; c < 4; ++c) {
        // Adding 0.5 makes the truncating cast round to nearest; the clamp absorbs float weights
        // that sum to slightly more than 1. Rounding happens only here, so the first pass adds no
        // error of its own.
        out[static_cast<size_t>(x) * 4 + c] = static_cast<uint8_t>(std::clamp(acc[c] + 0.5f, 0.0f, 255.0f));
      }
    }
  }
  return true;
}

namespace {

// Changes the pixels in place, so it must run just once per picture: a second premultiplying pass
// would darken translucent pixels again.
void ApplyAlphaTreatment(DecodedImage* image, AlphaTreatment alpha) {
  uint8_t* p = image->Pixels.data();
  const size_t count = image->Pixels.size() / 4;
  for (size_t i = 0; i < count; ++i, p += 4) {
    const unsigned a = p[3];
    if (a == 255) continue;
    if (alpha == AlphaTreatment::kOnWhite) {
      // Blends over white, with 127 added to round to nearest: value 100 at alpha 128 gives (12800
      // + 32385 + 127) / 255 = 177. Alpha 0 gives pure white.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * a + 255 * (255 - a) + 127) / 255);
      p[3] = 255;
    } else {
      // Premultiplies the colours and keeps alpha: 200 at alpha 128 becomes 100, the fraction
      // dropped.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(p[c] * a / 255);
    }
  }
}

}  // namespace

int32_t CreateFittedBitmapFromDecoded(DecodedImage* image, const FitRequest& request, AlphaTreatment alpha,
                                      PluginBitmap** bitmapOut, int32_t* widthOut, int32_t* heightOut) {
  if (bitmapOut == nullptr || image == nullptr) return 0;
  // The copy and the averaging below read Width x Height x 4 bytes unchecked, so the buffer must
  // match exactly.
  if (image->Width <= 0 || image->Height <= 0 ||
      image->Pixels.size() != static_cast<size_t>(image->Width) * static_cast<size_t>(image->Height) * 4) {
    return 0;
  }
  // Without a natural size, the decoded size is taken as the picture's full size.
  if (image->NaturalWidth <= 0 || image->NaturalHeight <= 0) {
    image->NaturalWidth = image->Width;
    image->NaturalHeight = image->Height;
  }
  int32_t fw = 0;
  int32_t fh = 0;
  // Natural 4000 x 3000 decoded at 1000 x 750 still fits a 400 x 400 box as 400 x 300.
  if (!ComputeFittedSize(image->NaturalWidth, image->NaturalHeight, request, &fw, &fh)) return 0;
  // A decoder that reduced while decoding never goes below the fitted size; should it have,
  // the picture is drawn at what it has.
  fw = std::min(fw, image->Width);
  fh = std::min(fh, image->Height);

  // Must precede the averaging, or the hidden colours of transparent pixels would bleed into their
  // neighbours.
  ApplyAlphaTreatment(image, alpha);
  PluginBitmap* bitmap = CreatePluginBitmap(fw, fh);
  if (bitmap == nullptr) return 0;
  if (fw == image->Width && fh == image->Height) {
    std::memcpy(bitmap->Pixels, image->Pixels.data(), image->Pixels.size());
  } else if (!DownscaleByAreaAveraging(image->Pixels.data(), image->Width, image->Height, bitmap->Pixels, fw,
                                       fh)) {
    // The caller has not received the bitmap yet, so it has to be released here.
    DeletePluginBitmap(bitmap);
    return 0;
  }
  *bitmapOut = bitmap;
  if (widthOut) *widthOut = fw;
  if (heightOut) *heightOut = fh;
  return 1;
}

int32_t CreateFittedBitmapFromImage(const uint8_t* data, uint32_t size, const FitRequest& request,
                                    ImageDecodeProc decode, PluginBitmap** bitmapOut, int32_t* widthOut,
                                    int32_t* heightOut) {
  if (bitmapOut == nullptr || data == nullptr || size == 0 || decode == nullptr) return 0;
  DecodedImage image;
  // The decoder sees the request as well, which lets it reduce while decoding.
  if (!decode(data, size, request, &image)) return 0;
  return CreateFittedBitmapFromDecoded(&image, request, AlphaTreatment::kOnWhite, bitmapOut, widthOut,
                                       heightOut);
}

// On entry cx and cy hold the box, on success the bitmap's size; after a failure they and the
// bitmap pointer are unchanged.
int32_t DrawBitmapExport(const uint8_t* data, uint64_t size, ImageDecodeProc decode, FittedDrawProc draw,
                         PluginBitmap** bitmap, int32_t* cx, int32_t* cy) {
  if (bitmap == nullptr || cx == nullptr || cy == nullptr || data == nullptr || draw == nullptr) return 0;
  FitRequest request;
  request.BoxWidth = *cx;
  request.BoxHeight = *cy;
  // A box of 0 x 0 asks for the natural size; a single 0 does not.
  request.NoScale = *cx == 0 && *cy == 0;
  return RunGuarded([&] {
    int32_t width = 0;
    int32_t height = 0;
    PluginBitmap* made = nullptr;
    // The low 32 bits of the size, as the preview call hands the whole file over.
    const auto n = static_cast<uint32_t>(size & 0xFFFFFFFFu);
    // The draw callback writes to locals, so the caller's values stay intact until it has both
    // reported success and delivered a bitmap.
    if (draw(data, n, request, decode, &made, &width, &height) == 0 || made == nullptr) return 0;
    *bitmap = made;
    *cx = width;
    *cy = height;
    return 1;
  });
}

int32_t DrawReaderBitmapExport(const CDiskMappingPointer* reader, uint64_t size, ImageDecodeProc decode,
                               FittedDrawProc draw, PluginBitmap** bitmap, int32_t* cx, int32_t* cy) {
  if (bitmap == nullptr || cx == nullptr || cy == nullptr) return 0;
  const CByteView bytes = ViewReaderBytes(reader, size);
  // An empty view ends here, before any decoding, with the caller's box untouched.
  if (bytes.Size() == 0) return 0;
  return DrawBitmapExport(bytes.Data(), bytes.Size(), decode, draw, bitmap, cx, cy);
}
