// Decoding JPEG pictures with libjpeg-turbo.
//
// libjpeg reports fatal errors through error_exit, which must not return; it jumps back to
// the setjmp in DecodeJpeg. Between the setjmp and any call that may jump, no object with a
// destructor is created, so the jump skips no cleanup; the picture buffer is owned by the
// caller's DecodedImage.
#include "plugins/fmt_jpg/JpgDecode.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE

namespace jpg {
namespace {

struct JpegErrorManager {
  jpeg_error_mgr Base;
  std::jmp_buf Jump;
};

extern "C" void OnJpegFatalError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->Jump, 1);
}

// Warnings (a truncated file, a corrupt marker) are not printed; the picture is drawn as far
// as it goes.
extern "C" void OnJpegMessage(j_common_ptr, int) {}

extern "C" void OnJpegProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxProgressiveScans) OnJpegFatalError(cinfo);
  }
}

// The largest reduction 1/8, 1/4, 1/2 that keeps the picture at least as large as the size
// it will be drawn at.
unsigned ChooseScaleDenominator(int32_t width, int32_t height, int32_t fittedWidth, int32_t fittedHeight) {
  for (unsigned denom = 8; denom > 1; denom /= 2) {
    const int64_t w = (int64_t{width} + denom - 1) / denom;
    const int64_t h = (int64_t{height} + denom - 1) / denom;
    if (w >= fittedWidth && h >= fittedHeight) return denom;
  }
  return 1;
}

// CMYK samples as libjpeg gives them (inverted when an Adobe marker said so) to BGRA.
void ConvertCmykToBgra(uint8_t* pixels, size_t count, bool inverted) {
  for (size_t i = 0; i < count; ++i, pixels += 4) {
    unsigned c = pixels[0];
    unsigned m = pixels[1];
    unsigned y = pixels[2];
    unsigned k = pixels[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    pixels[0] = static_cast<uint8_t>(y * k / 255);  // blue
    pixels[1] = static_cast<uint8_t>(m * k / 255);  // green
    pixels[2] = static_cast<uint8_t>(c * k / 255);  // red
    pixels[3] = 255;
  }
}

// Sizes the picture without letting an allocation failure leave through libjpeg's frames.
bool AllocateNoThrow(DecodedImage* out, int32_t width, int32_t height) {
  try {
    return out->Allocate(width, height);
  } catch (...) {
    return false;
  }
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, const FitRequest& request, DecodedImage* out) {
  if (data == nullptr || size == 0 || out == nullptr) return false;
  jpeg_decompress_struct cinfo{};
  JpegErrorManager errors{};
  jpeg_progress_mgr progress{};
  cinfo.err = jpeg_std_error(&errors.Base);
  errors.Base.error_exit = OnJpegFatalError;
  errors.Base.emit_message = OnJpegMessage;
  progress.progress_monitor = OnJpegProgress;
  if (setjmp(errors.Jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const auto width = static_cast<int64_t>(cinfo.image_width);
  const auto height = static_cast<int64_t>(cinfo.image_height);
  int32_t fittedWidth = 0;
  int32_t fittedHeight = 0;
  if (width <= 0 || height <= 0 || width * height > kMaxBitmapPixels ||
      !ComputeFittedSize(static_cast<int32_t>(width), static_cast<int32_t>(height), request, &fittedWidth,
                         &fittedHeight)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.scale_num = 1;
  cinfo.scale_denom = ChooseScaleDenominator(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                             fittedWidth, fittedHeight);
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 4 || !AllocateNoThrow(out, static_cast<int32_t>(cinfo.output_width),
                                                       static_cast<int32_t>(cinfo.output_height))) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  out->NaturalWidth = static_cast<int32_t>(width);
  out->NaturalHeight = static_cast<int32_t>(height);
  const size_t stride = static_cast<size_t>(out->Width) * 4;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->Pixels.data() + static_cast<size_t>(cinfo.output_scanline) * stride;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
  }
  if (cmyk) ConvertCmykToBgra(out->Pixels.data(), out->Pixels.size() / 4, cinfo.saw_Adobe_marker != 0);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace jpg
