// fmt_riff: the RIFF plug-in's exports (AVI, WAVE, RIFF MIDI, animated cursors, WebP,
// CorelDRAW and the rarer forms of the form table).
#include "plugins/fmt_riff/RiffDecode.h"
#include "plugins/fmt_riff/RiffMeasure.h"
#include "plugins/sdk/ImageFit.h"
#include "plugins/sdk/PluginSkeleton.h"

QXR_DEFINE_PLUGIN_COMMON_EXPORTS("fmt_riff")

namespace {

bool IsWebP(const CByteView& bytes, uint64_t size) {
  return size > riff::kRiffHeaderBytes && bytes.Equals(0, "RIFF", 4) && bytes.Equals(8, "WEBP", 4);
}

// The picture of the bytes: a WebP picture, stretched to exactly the box (or at its own size
// for a 0 x 0 box) over black, with cx and cy left as they came; or a CorelDRAW drawing's
// thumbnail fitted into the box, with cx and cy set to its size.
int32_t DrawRiffPicture(const CByteView& bytes, uint64_t size, PluginBitmap** bitmap, int32_t* cx,
                        int32_t* cy) {
  FitRequest request;
  request.BoxWidth = *cx;
  request.BoxHeight = *cy;
  request.NoScale = *cx == 0 && *cy == 0;
  return RunGuarded([&] {
    if (IsWebP(bytes, size)) {
      // A 0 x 0 box asks for the picture's own size: decoded unscaled.
      riff::CWebPPicture picture;
      if (!riff::DecodeWebPBitmap(bytes.Data(), bytes.Size(), request.BoxWidth, request.BoxHeight,
                                  &picture)) {
        return 0;
      }
      PluginBitmap* made = riff::MakeBitmapOverBlack(picture);
      if (made == nullptr) return 0;
      *bitmap = made;
      return 1;
    }
    int32_t width = 0;
    int32_t height = 0;
    PluginBitmap* made = nullptr;
    if (riff::GetCorelDrawThumbnail(bytes.Data(), bytes.Size(), request, &made, &width, &height) == 0 ||
        made == nullptr) {
      return 0;
    }
    *bitmap = made;
    *cx = width;
    *cy = height;
    return 1;
  });
}

}  // namespace

QXR_PLUGIN_EXPORT int32_t GetFileSign(void* out) { return FillSignatureRecord(kPluginRow, out); }

QXR_PLUGIN_EXPORT uint64_t GetFileSizeAtOnce(const uint8_t*) { return 0; }

QXR_PLUGIN_EXPORT int32_t GetRawFileInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  return RunGuarded([&] { return riff::FillRiffInfo(reader, info); });
}

QXR_PLUGIN_EXPORT int32_t GetThumbnailBitmap(CDiskMappingPointer* reader, uint64_t size,
                                             PluginBitmap** bitmap, int32_t* cx, int32_t* cy) {
  if (reader == nullptr || bitmap == nullptr || cx == nullptr || cy == nullptr) return 0;
  if (reader->TotalLength < 0 || size > static_cast<uint64_t>(reader->TotalLength)) return 0;
  const CByteView bytes = ViewReaderBytes(reader, size);
  if (bytes.Size() == 0) return 0;
  return DrawRiffPicture(bytes, size, bitmap, cx, cy);
}

QXR_PLUGIN_EXPORT int32_t GetPreviewBitmap(const uint8_t* data, uint64_t size, PluginBitmap** bitmap,
                                           int32_t* cx, int32_t* cy) {
  if (data == nullptr || size == 0 || size > SIZE_MAX || bitmap == nullptr || cx == nullptr ||
      cy == nullptr) {
    return 0;
  }
  return DrawRiffPicture(CByteView(data, static_cast<size_t>(size)), size, bitmap, cx, cy);
}
