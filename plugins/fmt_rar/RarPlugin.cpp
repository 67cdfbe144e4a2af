// fmt_rar: the RAR (1.5 to 4.x) plug-in's exports. RAR 5 archives ("Rar!" 1A 07 01 00) are
// not read.
#include "plugins/fmt_rar/RarBlocks.h"
#include "plugins/sdk/PluginSkeleton.h"

QXR_DEFINE_PLUGIN_COMMON_EXPORTS("fmt_rar")

QXR_PLUGIN_EXPORT int32_t GetFileSign(void* out) { return FillSignatureRecord(kPluginRow, out); }

// Zero for any bytes: the length is known only once the block walk reaches the end block.
QXR_PLUGIN_EXPORT uint64_t GetFileSizeAtOnce(const uint8_t*) { return 0; }

// A 7-byte marker, 13-byte main header and 7-byte end block measure 27 bytes; without an end block
// the result is 0.
QXR_PLUGIN_EXPORT int32_t GetRawFileInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  return RunGuarded([&] { return rar::FillRarInfo(reader, info); });
}

QXR_PLUGIN_EXPORT int32_t GetThumbnailText(CDiskMappingPointer* reader, uint64_t, char* buf, int32_t len) {
  // Unlike measuring, listing needs no end block: names gathered before the walk stops still
  // count.
  return RunGuarded([&] { return rar::ListRarNames(reader, buf, len); });
}

QXR_PLUGIN_EXPORT int32_t GetPreviewText(const uint8_t* data, uint64_t size, char* buf, int32_t len) {
  return RunGuarded([&] { return rar::ListRarNames(data, size, buf, len); });
}

// No picture for archives; the outputs are left unset.
QXR_PLUGIN_EXPORT int32_t GetThumbnailBitmap(CDiskMappingPointer*, uint64_t, PluginBitmap**, int32_t*,
                                             int32_t*) {
  return 0;
}
