// fmt_cab: the cabinet plug-in's exports.
#include "plugins/fmt_cab/CabFormat.h"
#include "plugins/sdk/PluginSkeleton.h"

// Hands measuring and name listing to the cab functions through RunGuarded and answers 0 for the
// size at once and for pictures. The two text exports share one listing and differ only in whether
// its bytes come from the reader or from memory.
QXR_DEFINE_PLUGIN_COMMON_EXPORTS("fmt_cab")

QXR_PLUGIN_EXPORT int32_t GetFileSign(void* out) { return FillSignatureRecord(kPluginRow, out); }

QXR_PLUGIN_EXPORT uint64_t GetFileSizeAtOnce(const uint8_t*) { return 0; }

QXR_PLUGIN_EXPORT int32_t GetRawFileInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  return RunGuarded([&] { return cab::FillCabInfo(reader, info); });
}

QXR_PLUGIN_EXPORT int32_t GetThumbnailText(CDiskMappingPointer* reader, uint64_t, char* buf, int32_t len) {
  return RunGuarded([&] { return cab::ListCabNames(reader, buf, len); });
}

// An entry cut off by size ends the listing, and the names before it are kept.
QXR_PLUGIN_EXPORT int32_t GetPreviewText(const uint8_t* data, uint64_t size, char* buf, int32_t len) {
  return RunGuarded([&] { return cab::ListCabNames(data, size, buf, len); });
}

QXR_PLUGIN_EXPORT int32_t GetThumbnailBitmap(CDiskMappingPointer*, uint64_t, PluginBitmap**, int32_t*,
                                             int32_t*) {
  return 0;
}
