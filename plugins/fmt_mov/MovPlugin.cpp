// fmt_mov: the QuickTime and MP4 plug-in's exports.
#include "plugins/fmt_mov/MovFrame.h"
#include "plugins/fmt_mov/MovMeasure.h"
#include "plugins/sdk/ImageFit.h"
#include "plugins/sdk/PluginSkeleton.h"

// Connects the movie reader to the plug-in interface. Recognition goes through CheckFtypBox,
// measuring through FillMovInfo's walk over the top-level boxes, and both bitmap exports share
// DecodeMovieFrame, differing only in whether the bytes come from a reader or from memory.
QXR_DEFINE_PLUGIN_COMMON_EXPORTS("fmt_mov")

namespace {
// Fewer bytes than this hold no movie.
constexpr uint64_t kMinMovieBytes = 15;
}  // namespace

// CheckFtypBox receives no length and views 16 bytes, so whoever calls the stored function must
// pass at least that many.
QXR_PLUGIN_EXPORT int32_t GetFileSign(void* out) { return StoreCheckProc(mov::CheckFtypBox, out); }

// Zero because the length comes from the box walk in GetRawFileInfo.
QXR_PLUGIN_EXPORT uint64_t GetFileSizeAtOnce(const uint8_t*) { return 0; }

QXR_PLUGIN_EXPORT int32_t GetRawFileInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  return RunGuarded([&] { return mov::FillMovInfo(reader, info); });
}

QXR_PLUGIN_EXPORT int32_t GetThumbnailBitmap(CDiskMappingPointer* reader, uint64_t size,
                                             PluginBitmap** bitmap, int32_t* cx, int32_t* cy) {
  if (size < kMinMovieBytes) return 0;
  return DrawReaderBitmapExport(reader, size, mov::DecodeMovieFrame, CreateFittedBitmapFromImage, bitmap, cx,
                                cy);
}

QXR_PLUGIN_EXPORT int32_t GetPreviewBitmap(const uint8_t* data, uint64_t size, PluginBitmap** bitmap,
                                           int32_t* cx, int32_t* cy) {
  if (size < kMinMovieBytes) return 0;
  return DrawBitmapExport(data, size, mov::DecodeMovieFrame, CreateFittedBitmapFromImage, bitmap, cx, cy);
}
