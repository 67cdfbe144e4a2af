// fmt_office: the exports of the plug-in for compound documents (Word, Excel, PowerPoint,
// Outlook messages, Visio and the other programs that store their files as OLE2 compound
// files).
#include "plugins/fmt_office/OfficeCompound.h"
#include "plugins/fmt_office/OfficeText.h"
#include "plugins/sdk/PluginSkeleton.h"

QXR_DEFINE_PLUGIN_COMMON_EXPORTS("fmt_office")

QXR_PLUGIN_EXPORT int32_t GetFileSign(void* out) { return FillSignatureRecord(kPluginRow, out); }

QXR_PLUGIN_EXPORT uint64_t GetFileSizeAtOnce(const uint8_t*) { return 0; }

QXR_PLUGIN_EXPORT int32_t GetRawFileInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  return RunGuarded([&] { return office::FillOfficeInfo(reader, info); });
}

QXR_PLUGIN_EXPORT int32_t GetThumbnailText(CDiskMappingPointer* reader, uint64_t size, char* buf,
                                           int32_t len) {
  return RunGuarded([&] { return office::GetOfficeThumbnailText(reader, size, buf, len); });
}

QXR_PLUGIN_EXPORT int32_t GetPreviewText(const uint8_t* data, uint64_t size, char* buf, int32_t len) {
  return RunGuarded([&] { return office::GetOfficePreviewText(data, size, buf, len); });
}

// Compound documents get text thumbnails and previews, no pictures.
QXR_PLUGIN_EXPORT int32_t GetThumbnailBitmap(CDiskMappingPointer*, uint64_t, PluginBitmap**, int32_t*,
                                             int32_t*) {
  return 0;
}

QXR_PLUGIN_EXPORT int32_t GetPreviewBitmap(const uint8_t*, uint64_t, PluginBitmap**, int32_t*, int32_t*) {
  return 0;
}
