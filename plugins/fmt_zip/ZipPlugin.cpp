// fmt_zip: the ZIP plug-in's exports.
#include "plugins/fmt_zip/ZipDocument.h"
#include "plugins/fmt_zip/ZipMeasure.h"
#include "plugins/fmt_zip/ZipPicture.h"
#include "plugins/sdk/PluginSkeleton.h"

// Forwards the plug-in's exports into namespace zip, keeping hardly any logic here. The info and
// text exports run their work inside RunGuarded, while the size measurement and both bitmap
// exports call straight through. The bitmap exports take their bytes from different places, a
// reader's window or a block in memory, and then meet in DrawEmbeddedThumbnail, so a change there
// reaches both.
QXR_DEFINE_PLUGIN_COMMON_EXPORTS("fmt_zip")

QXR_PLUGIN_EXPORT int32_t GetFileSign(void* out) { return FillSignatureRecord(kPluginRow, out); }

QXR_PLUGIN_EXPORT uint64_t GetFileSizeAtOnce(const uint8_t* candidate) {
  return zip::MeasureCandidateBytes(candidate);
}

QXR_PLUGIN_EXPORT int32_t GetRawFileInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  return RunGuarded([&] { return zip::FillZipInfo(reader, info); });
}

QXR_PLUGIN_EXPORT int32_t GetThumbnailText(CDiskMappingPointer* reader, uint64_t size, char* buf,
                                           int32_t len) {
  return RunGuarded([&] { return zip::GetZipThumbnailText(reader, size, buf, len); });
}

QXR_PLUGIN_EXPORT int32_t GetPreviewText(const uint8_t* data, uint64_t size, char* buf, int32_t len) {
  return RunGuarded([&] { return zip::GetZipPreviewText(data, size, buf, len); });
}

QXR_PLUGIN_EXPORT int32_t GetThumbnailBitmap(CDiskMappingPointer* reader, uint64_t size,
                                             PluginBitmap** bitmap, int32_t* cx, int32_t* cy) {
  // cx and cy are tested before the reader is used; a missing bitmap is left to
  // DrawEmbeddedThumbnail, which answers 0 for it.
  if (reader == nullptr || cx == nullptr || cy == nullptr) return 0;
  // TotalLength is signed, hence the cast for the comparison with size.
  if (size > static_cast<uint64_t>(reader->TotalLength)) return 0;
  const CByteView bytes = ViewReaderBytes(reader, size);  // the window must hold the file
  return zip::DrawEmbeddedThumbnail(bytes.Data(), bytes.Size(), bitmap, cx, cy);
}

QXR_PLUGIN_EXPORT int32_t GetPreviewBitmap(const uint8_t* data, uint64_t size, PluginBitmap** bitmap,
                                           int32_t* cx, int32_t* cy) {
  // The low 32 bits of the size, as the preview call hands the whole file over.
  return zip::DrawEmbeddedThumbnail(data, size & 0xFFFFFFFFu, bitmap, cx, cy);
}
