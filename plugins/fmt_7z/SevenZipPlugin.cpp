// fmt_7z: the 7z plug-in's exports.
#include "plugins/fmt_7z/SevenZipFormat.h"
#include "plugins/sdk/PluginSkeleton.h"

QXR_DEFINE_PLUGIN_COMMON_EXPORTS("fmt_7z")

QXR_PLUGIN_EXPORT int32_t GetFileSign(void* out) { return FillSignatureRecord(kPluginRow, out); }

// The length from the candidate's signature header alone (never allocates, never fails).
QXR_PLUGIN_EXPORT uint64_t GetFileSizeAtOnce(const uint8_t* candidate) {
  if (candidate == nullptr) return 0;
  return sevenzip::ArchiveLength(CByteView(candidate, sevenzip::kSignatureHeaderBytes));
}

QXR_PLUGIN_EXPORT int32_t GetRawFileInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  return RunGuarded([&] { return sevenzip::FillSevenZipInfo(reader, info); });
}

// The names over the window's bytes from the cursor, at most size of them.
QXR_PLUGIN_EXPORT int32_t GetThumbnailText(CDiskMappingPointer* reader, uint64_t size, char* buf,
                                           int32_t len) {
  return RunGuarded([&] {
    const CByteView bytes = ViewReaderBytes(reader, size);
    return sevenzip::ListSevenZipNames(bytes.Data(), bytes.Size(), buf, len);
  });
}

QXR_PLUGIN_EXPORT int32_t GetPreviewText(const uint8_t* data, uint64_t size, char* buf, int32_t len) {
  return RunGuarded([&] { return sevenzip::ListSevenZipNames(data, size, buf, len); });
}

QXR_PLUGIN_EXPORT int32_t GetThumbnailBitmap(CDiskMappingPointer*, uint64_t, PluginBitmap**, int32_t*,
                                             int32_t*) {
  return 0;
}
