// fmt_swf: the Flash plug-in's exports.
#include "plugins/fmt_swf/SwfMeasure.h"
#include "plugins/sdk/PluginSkeleton.h"

// Connects the plug-in's entry points to the Flash measuring. GetFileSign hands IsSwfHeader to
// StoreCheckProc, and GetRawFileInfo runs FillSwfInfo inside RunGuarded for the size and
// extension. GetFileSizeAtOnce and the thumbnail exports ignore their arguments and return 0.
QXR_DEFINE_PLUGIN_COMMON_EXPORTS("fmt_swf")

QXR_PLUGIN_EXPORT int32_t GetFileSign(void* out) { return StoreCheckProc(swf::IsSwfHeader, out); }

QXR_PLUGIN_EXPORT uint64_t GetFileSizeAtOnce(const uint8_t*) { return 0; }

QXR_PLUGIN_EXPORT int32_t GetRawFileInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  return RunGuarded([&] { return swf::FillSwfInfo(reader, info); });
}

// Movies have no thumbnail.

QXR_PLUGIN_EXPORT int32_t GetThumbnailText(CDiskMappingPointer*, uint64_t, char*, int32_t) { return 0; }

QXR_PLUGIN_EXPORT int32_t GetThumbnailBitmap(CDiskMappingPointer*, uint64_t, PluginBitmap**, int32_t*,
                                             int32_t*) {
  return 0;
}
