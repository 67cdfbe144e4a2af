// fmt_asf: the ASF plug-in's exports (Windows Media video and audio). It draws no pictures.
#include "plugins/fmt_asf/AsfMeasure.h"
#include "plugins/sdk/PluginSkeleton.h"

QXR_DEFINE_PLUGIN_COMMON_EXPORTS("fmt_asf")

QXR_PLUGIN_EXPORT int32_t GetFileSign(void* out) { return FillSignatureRecord(kPluginRow, out); }

QXR_PLUGIN_EXPORT uint64_t GetFileSizeAtOnce(const uint8_t*) { return 0; }

QXR_PLUGIN_EXPORT int32_t GetRawFileInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  return RunGuarded([&] { return asf::FillAsfInfo(reader, info); });
}

QXR_PLUGIN_EXPORT int32_t GetThumbnailBitmap(CDiskMappingPointer*, uint64_t, PluginBitmap**, int32_t*,
                                             int32_t*) {
  return 0;
}
