// Calling into format plug-ins.
#include "engine/registry/PluginCalls.h"

#include <cstring>
#include <vector>

namespace {

// Runs a plug-in call; any exception counts as the result 0.
template <typename Call>
int32_t Guarded(Call&& call) noexcept {
  // The callers CallFileSignCheck and CallGetRawFileInfo are noexcept too, so an exception that
  // got past this point would end the program.
  try {
    return call();
  } catch (...) {
    return 0;
  }
}

// Takes the bitmap a call handed out when the call counts; releases or ignores it otherwise.
PluginBitmapPtr AcceptBitmap(int32_t result, PluginBitmap* bitmap) {
  if (bitmap == nullptr) return nullptr;
  if (bitmap->RecordSize != sizeof(PluginBitmap)) return nullptr;  // not ours: never released on a guess
  // Ownership is taken before the result is judged, so the rejecting return below also releases
  // the bitmap.
  PluginBitmapPtr owned(bitmap);
  if (result == 0 || !IsWellFormedPluginBitmap(bitmap)) return nullptr;
  return owned;
}

template <typename Proc, typename Source>
PluginBitmapPtr CallBitmap(Proc proc, Source source, uint64_t size, int32_t boxWidth, int32_t boxHeight) {
  if (proc == nullptr) return nullptr;
  // Stays null if the plug-in throws before handing anything out. If it throws afterwards, the
  // result is 0 and AcceptBitmap releases the bitmap.
  PluginBitmap* bitmap = nullptr;
  // The plug-in gets pointers to these copies and may overwrite them; the values are not read
  // back.
  int32_t cx = boxWidth;
  int32_t cy = boxHeight;
  const int32_t result = Guarded([&] { return proc(source, size, &bitmap, &cx, &cy); });
  return AcceptBitmap(result, bitmap);
}

template <typename Proc, typename Source>
std::string CallText(Proc proc, Source source, uint64_t size, const std::string& extension,
                     PluginTextBufferSize bufferSize) {
  if (proc == nullptr) return {};
  // The buffer carries the extension in and the text out. The zero fill terminates the extension:
  // with a told length of 300 at most 299 bytes are copied, so index 299 is still zero.
  std::vector<char> buffer(static_cast<size_t>(bufferSize.BufferBytes), '\0');
  // The extension, terminated inside the length the plug-in is told.
  std::memcpy(buffer.data(), extension.data(),
              std::min(extension.size(), static_cast<size_t>(bufferSize.Length) - 1));
  const int32_t result = Guarded([&] { return proc(source, size, buffer.data(), bufferSize.Length); });
  // In a buffer of 302 bytes this is index 301, just past what a plug-in told 301 may write, so a
  // full text of 301 bytes survives.
  buffer.back() = '\0';
  if (result == 0) return {};
  return std::string(buffer.data(), BoundedTextLength(buffer.data(), buffer.size()));
}

}  // namespace

int32_t CallFileSignCheck(FileSignCheckProc check, const uint8_t* data) noexcept {
  // A null pointer counts as not recognised, and the plug-in is not entered at all.
  if (check == nullptr || data == nullptr) return 0;
  return Guarded([&] { return check(data); });
}

int32_t CallGetRawFileInfo(GetRawFileInfoProc getRawFileInfo, CDiskMappingPointer* reader,
                           RawFileInfo* info) noexcept {
  if (getRawFileInfo == nullptr || reader == nullptr || info == nullptr) return 0;
  return Guarded([&] { return getRawFileInfo(reader, info); });
}

bool IsWellFormedPluginBitmap(const PluginBitmap* bitmap) {
  // The record size is tested first because the other fields have meaning only if the plug-in was
  // built with the same record layout.
  if (bitmap == nullptr || bitmap->RecordSize != sizeof(PluginBitmap)) return false;
  if (bitmap->Width <= 0 || bitmap->Height <= 0 || bitmap->Pixels == nullptr) return false;
  // Widened before multiplying: 65536 x 65536 is 4294967296, which does not fit in 32 bits.
  if (int64_t{bitmap->Width} * bitmap->Height > kMaxBitmapPixels) return false;
  // Rows must be packed without padding, and the byte count must match exactly: 140 x 100 pixels
  // need a stride of 560 and 56000 bytes.
  return bitmap->Stride == bitmap->Width * 4 &&
         bitmap->PixelBytes == static_cast<uint64_t>(bitmap->Stride) * static_cast<uint64_t>(bitmap->Height);
}

PluginPicture RequestReaderThumbnail(const CPluginModule& module, CDiskMappingPointer* reader, uint64_t size,
                                     const std::string& extension, int32_t boxWidth, int32_t boxHeight) {
  PluginPicture picture;
  if (reader == nullptr) return picture;
  // The flag only says whether to ask. If the function itself is absent, CallBitmap gets a null
  // pointer and returns no bitmap.
  if (module.GetDataExport(kExportHasThumbnailBitmap) != 0) {
    picture.Bitmap = CallBitmap(module.GetFunction<GetThumbnailBitmapProc>(kExportGetThumbnailBitmap), reader,
                                size, boxWidth, boxHeight);
  }
  // Tests the bitmap and not its flag, so text is also requested when the bitmap call failed or
  // its record was rejected.
  if (!picture.Bitmap && module.GetDataExport(kExportHasThumbnail) != 0) {
    picture.Text = CallText(module.GetFunction<GetThumbnailTextProc>(kExportGetThumbnailText), reader, size,
                            extension, kDeepScanThumbnailText);
  }
  return picture;
}

PluginPicture RequestDataThumbnail(const CPluginModule& module, const uint8_t* data, uint64_t size,
                                   const std::string& extension, int32_t boxWidth, int32_t boxHeight) {
  PluginPicture picture;
  if (data == nullptr) return picture;
  // Reads the same two flags as the reader variant but calls the preview exports, which take
  // memory instead of a reader.
  if (module.GetDataExport(kExportHasThumbnailBitmap) != 0) {
    picture.Bitmap = CallBitmap(module.GetFunction<GetPreviewBitmapProc>(kExportGetPreviewBitmap), data, size,
                                boxWidth, boxHeight);
  }
  if (!picture.Bitmap && module.GetDataExport(kExportHasThumbnail) != 0) {
    picture.Text = CallText(module.GetFunction<GetPreviewTextProc>(kExportGetPreviewText), data, size,
                            extension, kFileThumbnailText);
  }
  return picture;
}

PluginPicture RequestPreview(const CPluginModule& module, const uint8_t* data, uint64_t size,
                             const std::string& extension) {
  PluginPicture picture;
  if (data == nullptr) return picture;
  if (module.GetDataExport(kExportHasThumbnailBitmap) != 0) {
    picture.Bitmap =
        CallBitmap(module.GetFunction<GetPreviewBitmapProc>(kExportGetPreviewBitmap), data, size, 0, 0);
  }
  // Does not depend on the bitmap, unlike in the two thumbnail requests, so a failed bitmap call
  // neither causes nor prevents this one.
  if (module.GetDataExport(kExportHasThumbnail) != 0) {
    picture.Text = CallText(module.GetFunction<GetPreviewTextProc>(kExportGetPreviewText), data, size,
                            extension, kPreviewText);
  }
  return picture;
}
