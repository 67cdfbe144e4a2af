// fmt_exe: the program plug-in's exports.
#include "plugins/fmt_exe/ExeIcon.h"
#include "plugins/fmt_exe/ExeMeasure.h"
#include "plugins/sdk/PluginSkeleton.h"

// Connects the program plug-in's exports to the code that does the work: signature records come
// from the shared skeleton, measuring goes to exe::FillProgramInfo and both picture exports end in
// exe::DrawProgramIcon.
QXR_DEFINE_PLUGIN_COMMON_EXPORTS("fmt_exe")

QXR_PLUGIN_EXPORT int32_t GetFileSign(void* out) { return FillSignatureRecord(kPluginRow, out); }

// Gives 0 whatever the bytes hold; measuring is left to GetRawFileInfo, which has a reader to work
// with.
QXR_PLUGIN_EXPORT uint64_t GetFileSizeAtOnce(const uint8_t*) { return 0; }

QXR_PLUGIN_EXPORT int32_t GetRawFileInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  return RunGuarded([&] { return exe::FillProgramInfo(reader, info); });
}

// Differs from the preview export only in taking its bytes through the reader and in the icon
// mode.
QXR_PLUGIN_EXPORT int32_t GetThumbnailBitmap(CDiskMappingPointer* reader, uint64_t size,
                                             PluginBitmap** bitmap, int32_t* cx, int32_t* cy) {
  return exe::DrawProgramIcon(ViewReaderBytes(reader, size), exe::IconMode::kThumbnail, bitmap, cx, cy);
}

QXR_PLUGIN_EXPORT int32_t GetPreviewBitmap(const uint8_t* data, uint64_t size, PluginBitmap** bitmap,
                                           int32_t* cx, int32_t* cy) {
  return exe::DrawProgramIcon(CByteView(data, static_cast<size_t>(size)), exe::IconMode::kPreview, bitmap, cx,
                              cy);
}
