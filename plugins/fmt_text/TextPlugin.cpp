// fmt_text: the text plug-in's exports.
#include "plugins/fmt_text/TextRecognize.h"
#include "plugins/fmt_text/TextView.h"
#include "plugins/sdk/PluginSkeleton.h"

// Connects the plug-in's entry points to the text recogniser and the text view. GetFileSign hands
// CheckTextPrefix to StoreCheckProc, and GetRawFileInfo runs FillTextInfo. Both text exports end
// in MakeTextView, the thumbnail with bytes from the reader's window and the preview with the
// caller's own memory.
QXR_DEFINE_PLUGIN_COMMON_EXPORTS("fmt_text")

QXR_PLUGIN_EXPORT int32_t GetFileSign(void* out) { return StoreCheckProc(text::CheckTextPrefix, out); }

QXR_PLUGIN_EXPORT uint64_t GetFileSizeAtOnce(const uint8_t*) { return 0; }

QXR_PLUGIN_EXPORT int32_t GetRawFileInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  return RunGuarded([&] { return text::FillTextInfo(reader, info); });
}

QXR_PLUGIN_EXPORT int32_t GetThumbnailText(CDiskMappingPointer* reader, uint64_t size, char* buf,
                                           int32_t len) {
  return RunGuarded([&] {
    // An absent or empty buffer is turned away before the reader is touched.
    if (buf == nullptr || len <= 0) return 0;
    // Only the bytes the window holds from the cursor, at most the file's size.
    const CByteView bytes = ViewReaderBytes(reader, size);
    // The last argument is true here and false for the preview.
    return text::MakeTextView(bytes.Data(), bytes.Size(), buf, len, true);
  });
}

QXR_PLUGIN_EXPORT int32_t GetThumbnailBitmap(CDiskMappingPointer*, uint64_t, PluginBitmap**, int32_t*,
                                             int32_t*) {
  return 0;
}

QXR_PLUGIN_EXPORT int32_t GetPreviewText(const uint8_t* data, uint64_t size, char* buf, int32_t len) {
  return RunGuarded([&] { return text::MakeTextView(data, size, buf, len, false); });
}
