// fmt_mp3: the MP3 plug-in's exports.
#include "plugins/fmt_mp3/Mp3Cover.h"
#include "plugins/fmt_mp3/Mp3Measure.h"
#include "plugins/sdk/ImageFit.h"
#include "plugins/sdk/PluginSkeleton.h"

// Connects the MP3 code to the plug-in interface. Candidates are found by a signature record,
// FillMp3Info measures them and proposes a title, and both bitmap exports decode the attached
// picture through DecodeCover.
QXR_DEFINE_PLUGIN_COMMON_EXPORTS("fmt_mp3")

QXR_PLUGIN_EXPORT int32_t GetFileSign(void* out) { return FillSignatureRecord(kPluginRow, out); }

// Zero because the length is found by FillMp3Info's walk over the frames.
QXR_PLUGIN_EXPORT uint64_t GetFileSizeAtOnce(const uint8_t*) { return 0; }

QXR_PLUGIN_EXPORT int32_t GetRawFileInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  return RunGuarded([&] { return mp3::FillMp3Info(reader, info); });
}

QXR_PLUGIN_EXPORT int32_t GetThumbnailText(CDiskMappingPointer*, uint64_t, char*, int32_t) { return 0; }

QXR_PLUGIN_EXPORT int32_t GetThumbnailBitmap(CDiskMappingPointer* reader, uint64_t size,
                                             PluginBitmap** bitmap, int32_t* cx, int32_t* cy) {
  // No minimum size is needed for the decoder: DecodeCover fails on bytes too short for a tag
  // header. It ignores the requested box and delivers the picture unscaled.
  return DrawReaderBitmapExport(reader, size, mp3::DecodeCover, CreateFittedBitmapFromImage, bitmap, cx, cy);
}

QXR_PLUGIN_EXPORT int32_t GetPreviewBitmap(const uint8_t* data, uint64_t size, PluginBitmap** bitmap,
                                           int32_t* cx, int32_t* cy) {
  return DrawBitmapExport(data, size, mp3::DecodeCover, CreateFittedBitmapFromImage, bitmap, cx, cy);
}
