// fmt_gzip: the gzip plug-in's exports.
#include "plugins/fmt_gzip/GzipFormat.h"
#include "plugins/sdk/PluginSkeleton.h"

// Connects the gzip plug-in's exports to FillGzipInfo, which measures through the reader, and to
// ShowGzipText, which both text exports share.
QXR_DEFINE_PLUGIN_COMMON_EXPORTS("fmt_gzip")

QXR_PLUGIN_EXPORT int32_t GetFileSign(void* out) { return FillSignatureRecord(kPluginRow, out); }

// A gzip header does not state the compressed length, so nothing can be told from the first bytes;
// GetRawFileInfo finds the length by inflating.
QXR_PLUGIN_EXPORT uint64_t GetFileSizeAtOnce(const uint8_t*) { return 0; }

QXR_PLUGIN_EXPORT int32_t GetRawFileInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  return RunGuarded([&] { return gzip::FillGzipInfo(reader, info); });
}

// The text over the window's bytes from the cursor, at most size of them.
QXR_PLUGIN_EXPORT int32_t GetThumbnailText(CDiskMappingPointer* reader, uint64_t size, char* buf,
                                           int32_t len) {
  return RunGuarded([&] {
    const CByteView bytes = ViewReaderBytes(reader, size);
    return gzip::ShowGzipText(bytes.Data(), bytes.Size(), buf, len);
  });
}

// The bytes are already in memory here, so no reader is needed; ShowGzipText looks at no more than
// the first 512.
QXR_PLUGIN_EXPORT int32_t GetPreviewText(const uint8_t* data, uint64_t size, char* buf, int32_t len) {
  return RunGuarded([&] { return gzip::ShowGzipText(data, size, buf, len); });
}

QXR_PLUGIN_EXPORT int32_t GetThumbnailBitmap(CDiskMappingPointer*, uint64_t, PluginBitmap**, int32_t*,
                                             int32_t*) {
  return 0;
}
