// Turning image bytes into a bitmap fitted into a box: the drawing routine of the plug-ins
// that show pictures. A plug-in supplies the decoder of its format; the fitting rule, the
// downscaling (area averaging) and the bitmap record are the same for all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugins/sdk/PluginInterface.h"

// The box a bitmap call asks for. NoScale is the call's own choice (set by the bitmap
// exports exactly when the box is 0 x 0): the picture comes back at its natural size.
struct FitRequest {
  int32_t BoxWidth = 0;
  int32_t BoxHeight = 0;
  bool NoScale = false;
};

// A decoded picture: 4 bytes per pixel, blue, green, red, alpha (straight, not premultiplied),
// top row first, Width x 4 bytes per row. Natural* is the size the file declares; Width and
// Height may be smaller when the decoder already reduced the picture while decoding (never
// below the fitted size).
struct DecodedImage {
  int32_t NaturalWidth = 0;
  int32_t NaturalHeight = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Pixels;

  // Sizes the picture (all pixels zero); false when a side is not positive or the picture
  // exceeds kMaxBitmapPixels.
  bool Allocate(int32_t width, int32_t height);
};

// A format's decoder: true with the picture in out; false when the bytes cannot be decoded.
// Reads only data[0 .. size).
using ImageDecodeProc = bool (*)(const uint8_t* data, size_t size, const FitRequest& request,
                                 DecodedImage* out);

// The size a w x h picture is drawn at, computed in single precision and truncated toward
// zero: unchanged with NoScale or when it fits the box; otherwise only the side that matches
// the picture's orientation is held to the box (a landscape picture W x (h / w x W) when
// wider than the box, else w x (h / w x w); a portrait one likewise by height), so a nearly
// square landscape picture can come out taller than the box. A side that would come out 0
// is drawn 1 pixel wide. False when w or h is not positive.
bool ComputeFittedSize(int32_t w, int32_t h, const FitRequest& request, int32_t* fittedWidth,
                       int32_t* fittedHeight);

// Shrinks a 4-channel picture by area averaging: every target pixel is the mean of the
// source area it covers, with partly covered source pixels weighted by their share. dw <= sw
// and dh <= sh. False on bad sizes.
bool DownscaleByAreaAveraging(const uint8_t* src, int32_t sw, int32_t sh, uint8_t* dst, int32_t dw,
                              int32_t dh);

// How transparency is handed out.
enum class AlphaTreatment {
  kOnWhite,        // drawn on white: transparent parts become white, the bitmap is opaque
  kPremultiplied,  // alpha kept, the colours multiplied by it
};

// Fits a decoded picture into the request's box and hands it out as a new bitmap: 1 with
// *bitmapOut, *widthOut and *heightOut set (the two sizes may be null); 0 on any failure, with
// no bitmap made. A null bitmapOut gives 0.
int32_t CreateFittedBitmapFromDecoded(DecodedImage* image, const FitRequest& request, AlphaTreatment alpha,
                                      PluginBitmap** bitmapOut, int32_t* widthOut, int32_t* heightOut);

// Decodes size image bytes with the plug-in's decoder, draws transparent parts on white and
// fits the result into the box (CreateFittedBitmapFromDecoded). 0 on any failure.
int32_t CreateFittedBitmapFromImage(const uint8_t* data, uint32_t size, const FitRequest& request,
                                    ImageDecodeProc decode, PluginBitmap** bitmapOut, int32_t* widthOut,
                                    int32_t* heightOut);

// The body of a plug-in's GetThumbnailBitmap and GetPreviewBitmap: 0 when bitmap, cx or cy is
// missing; the box comes from *cx x *cy (0 x 0 asks for the natural size); on success *cx
// and *cy receive the bitmap's size. draw is CreateFittedBitmapFromImage or a plug-in's own
// routine of the same shape, given the bytes and the box.
using FittedDrawProc = int32_t (*)(const uint8_t* data, uint32_t size, const FitRequest& request,
                                   ImageDecodeProc decode, PluginBitmap** bitmapOut, int32_t* widthOut,
                                   int32_t* heightOut);
int32_t DrawBitmapExport(const uint8_t* data, uint64_t size, ImageDecodeProc decode, FittedDrawProc draw,
                         PluginBitmap** bitmap, int32_t* cx, int32_t* cy);
// GetThumbnailBitmap over a reader: the bytes from the reader's cursor, at most size and at
// most what the reader holds (GetAvailableBytes).
int32_t DrawReaderBitmapExport(const CDiskMappingPointer* reader, uint64_t size, ImageDecodeProc decode,
                               FittedDrawProc draw, PluginBitmap** bitmap, int32_t* cx, int32_t* cy);
