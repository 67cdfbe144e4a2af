// fmt_iso: the ISO 9660 plug-in's exports. The deep scan finds an image by its primary
// volume descriptor and moves the find's start back by 0x8000 bytes.
#include "plugins/fmt_iso/IsoFormat.h"
#include "plugins/sdk/PluginSkeleton.h"

QXR_DEFINE_PLUGIN_COMMON_EXPORTS("fmt_iso")

QXR_PLUGIN_EXPORT int32_t GetFileSign(void* out) { return FillSignatureRecord(kPluginRow, out); }

QXR_PLUGIN_EXPORT uint64_t GetFileSizeAtOnce(const uint8_t*) { return 0; }

QXR_PLUGIN_EXPORT int32_t GetRawFileInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  return RunGuarded([&] { return iso::FillIsoInfo(reader, info); });
}

QXR_PLUGIN_EXPORT int32_t GetThumbnailText(CDiskMappingPointer* reader, uint64_t, char* buf, int32_t len) {
  return RunGuarded([&] { return iso::ListIsoNames(reader, buf, len); });
}

QXR_PLUGIN_EXPORT int32_t GetPreviewText(const uint8_t* data, uint64_t size, char* buf, int32_t len) {
  return RunGuarded([&] { return iso::ListIsoNames(data, size, buf, len); });
}

QXR_PLUGIN_EXPORT int32_t GetThumbnailBitmap(CDiskMappingPointer*, uint64_t, PluginBitmap**, int32_t*,
                                             int32_t*) {
  return 0;
}
