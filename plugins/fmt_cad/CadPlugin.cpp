// fmt_cad: the drawing plug-in's exports.
#include "plugins/fmt_cad/CadMeasure.h"
#include "plugins/fmt_cad/CadPreview.h"
#include "plugins/sdk/PluginSkeleton.h"

// Connects the exports to two separate jobs: finding a drawing's end through the reader, and
// drawing its stored preview from the reader or from bytes in memory. Text and the size at once
// are answered with 0.
QXR_DEFINE_PLUGIN_COMMON_EXPORTS("fmt_cad")

QXR_PLUGIN_EXPORT int32_t GetFileSign(void* out) { return FillSignatureRecord(kPluginRow, out); }

QXR_PLUGIN_EXPORT uint64_t GetFileSizeAtOnce(const uint8_t*) { return 0; }

QXR_PLUGIN_EXPORT int32_t GetRawFileInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  return RunGuarded([&] { return cad::FillDrawingInfo(reader, info); });
}

QXR_PLUGIN_EXPORT int32_t GetThumbnailText(CDiskMappingPointer*, uint64_t, char*, int32_t) { return 0; }

// Called without RunGuarded because the preview functions check their arguments first and then
// enter RunGuarded themselves for the copying and decoding.
QXR_PLUGIN_EXPORT int32_t GetThumbnailBitmap(CDiskMappingPointer* reader, uint64_t size,
                                             PluginBitmap** bitmap, int32_t* cx, int32_t* cy) {
  return cad::DrawPreviewFromReader(reader, size, bitmap, cx, cy);
}

QXR_PLUGIN_EXPORT int32_t GetPreviewBitmap(const uint8_t* data, uint64_t size, PluginBitmap** bitmap,
                                           int32_t* cx, int32_t* cy) {
  return cad::DrawPreviewFromData(data, size, bitmap, cx, cy);
}
