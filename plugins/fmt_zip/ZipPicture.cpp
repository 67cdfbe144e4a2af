// The preview picture a ZIP-based document carries (OpenDocument's Thumbnails/thumbnail.png
// and the like), found with minizip and decoded with stb_image (PNG) or libjpeg-turbo (JPEG:
// stb_image's JPEG reader writes past its Huffman tables on crafted input).
//
// libjpeg reports fatal errors through error_exit, which must not return; it jumps back to
// the setjmp in DecodePreviewJpeg. Between the setjmp and any call that may jump, no object
// with a destructor is created, so the jump skips no cleanup; the picture buffer is owned by
// the caller's DecodedImage.
#define STBI_ONLY_PNG
#include "plugins/sdk/StbImageDecode.inl"
// (StbImageDecode.inl brings stb_image, compiled into this unit only.)

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <string_view>

#include "plugins/fmt_zip/ZipDocument.h"
#include "plugins/fmt_zip/ZipPicture.h"

namespace zip {
namespace {

// Entry names taken as the preview picture (whole name, exact).
constexpr std::string_view kPreviewImageNames[] = {
    "docProps/thumbnail.jpeg",
    "preview.jpg",
    "Thumbnails/thumbnail.jpg",
    "previews/thumbnail.png",
    "Thumbnails/thumbnail.png",
    "previews/preview.png",
    "preview.png",
};

bool IsPreviewImageName(std::string_view name) {
  for (std::string_view candidate : kPreviewImageNames) {
    if (name == candidate) return true;
  }
  return false;
}

bool FindAndReadThumbnail(unzFile archive, std::vector<uint8_t>* picture) {
  unz64_file_pos remembered{};
  bool found = false;
  bool wordDocument = false;
  char entryName[1024];
  for (int rc = unzGoToFirstFile(archive); rc == UNZ_OK; rc = unzGoToNextFile(archive)) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(archive, &info, entryName, sizeof(entryName), nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      break;
    }
    if (info.size_filename >= sizeof(entryName)) continue;
    const std::string_view name = entryName;
    if (IsPreviewImageName(name)) {
      found = unzGetFilePos64(archive, &remembered) == UNZ_OK;  // a later one replaces an earlier one
    } else if (name == "word/document.xml") {
      wordDocument = true;
    }
  }
  if (!found || wordDocument) return false;
  if (unzGoToFilePos64(archive, &remembered) != UNZ_OK) return false;
  return ReadCurrentEntry(archive, kMaxPictureBytes, picture) && !picture->empty();
}

}  // namespace

bool ExtractEmbeddedThumbnail(const uint8_t* data, uint64_t size, std::vector<uint8_t>* picture) {
  unzFile archive = OpenZipInMemory(data, size);
  if (archive == nullptr) return false;
  bool ok = false;
  try {
    ok = FindAndReadThumbnail(archive, picture);
  } catch (...) {
    unzClose(archive);
    throw;
  }
  unzClose(archive);
  return ok;
}

namespace {

// Progressive pictures with more scans than this are refused: each scan costs a pass over the
// whole picture (the limit libjpeg-turbo's own fuzzing uses).
constexpr int kMaxJpegScans = 500;

struct JpegErrorManager {
  jpeg_error_mgr Base;
  std::jmp_buf Jump;
};

extern "C" void OnPreviewJpegFatalError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->Jump, 1);
}

extern "C" void OnPreviewJpegMessage(j_common_ptr, int) {}

extern "C" void OnPreviewJpegProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans) {
    OnPreviewJpegFatalError(cinfo);
  }
}

// A colour or grey JPEG picture to BGRA; false for anything libjpeg refuses (CMYK included).
bool DecodePreviewJpeg(const uint8_t* data, size_t size, DecodedImage* out) {
  if (size > 0xFFFFFFFFu) return false;
  jpeg_decompress_struct cinfo{};
  JpegErrorManager errors{};
  jpeg_progress_mgr progress{};
  cinfo.err = jpeg_std_error(&errors.Base);
  errors.Base.error_exit = OnPreviewJpegFatalError;
  errors.Base.emit_message = OnPreviewJpegMessage;
  progress.progress_monitor = OnPreviewJpegProgress;
  if (setjmp(errors.Jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
      int64_t{cinfo.image_width} * cinfo.image_height > kMaxBitmapPixels ||
      (cinfo.jpeg_color_space != JCS_GRAYSCALE && cinfo.jpeg_color_space != JCS_YCbCr &&
       cinfo.jpeg_color_space != JCS_RGB)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  if (!out->Allocate(static_cast<int32_t>(cinfo.output_width), static_cast<int32_t>(cinfo.output_height))) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const size_t stride = size_t{cinfo.output_width} * 4;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->Pixels.data() + size_t{cinfo.output_scanline} * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // libjpeg's BGRA output sets alpha to opaque.
  return true;
}

}  // namespace

bool DecodeZipPreviewPicture(const uint8_t* data, size_t size, const FitRequest&, DecodedImage* out) {
  if (data == nullptr || out == nullptr || size < 4) return false;
  if (data[0] == 0xFF && data[1] == 0xD8) return DecodePreviewJpeg(data, size, out);
  return DecodeWithStbImage(data, size, out);  // PNG
}

int32_t DrawEmbeddedThumbnail(const uint8_t* archive, uint64_t size, PluginBitmap** bitmap, int32_t* cx,
                              int32_t* cy) {
  if (bitmap == nullptr || cx == nullptr || cy == nullptr || archive == nullptr || size == 0) return 0;
  return RunGuarded([&] {
    std::vector<uint8_t> picture;
    if (!ExtractEmbeddedThumbnail(archive, size, &picture)) return 0;
    return DrawBitmapExport(picture.data(), picture.size(), DecodeZipPreviewPicture,
                            CreateFittedBitmapFromImage, bitmap, cx, cy);
  });
}

}  // namespace zip
