// libFuzzer target of one export of one format plug-in, chosen at build time:
// QXR_FUZZ_EXPORT 1 GetRawFileInfo, 2 the check function, 3 GetThumbnailBitmap,
// 4 GetPreviewBitmap, 5 GetThumbnailText, 6 GetPreviewText, 7 GetFileSizeAtOnce. The plug-in's
// sources are compiled into the target, so its exports are called directly, with the
// sanitizers watching every byte they read.
//
// Input layout: byte 0 chooses the reader's window (1 to 256 sectors), the box and the text
// buffer's length, bytes 1-2 the candidate's offset in the device (below 4096) and the
// extension the text buffer holds; the rest is the device. The check function and
// GetFileSizeAtOnce get exactly the readable bytes the scan promises, in a heap block of that
// size. A text export gets a heap buffer of exactly the length it is told (one of the lengths
// the program passes, or a small one), holding an extension as the program hands it over.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/qx_fakedevice.h"
#include "platform/qx_fileio.h"
#include "plugins/sdk/DiskMappingPointer.h"
#include "plugins/sdk/PluginBitmap.h"
#include "plugins/sdk/PluginInterface.h"

extern "C" int32_t GetFileSign(void* out);
extern "C" int32_t GetRawFileInfo(CDiskMappingPointer* reader, RawFileInfo* info);
extern "C" int32_t GetThumbnailBitmap(CDiskMappingPointer* reader, uint64_t size, PluginBitmap** bitmap,
                                      int32_t* cx, int32_t* cy);
extern "C" int32_t GetPreviewBitmap(const uint8_t* data, uint64_t size, PluginBitmap** bitmap, int32_t* cx,
                                    int32_t* cy);
extern "C" int32_t GetThumbnailText(CDiskMappingPointer* reader, uint64_t size, char* buf, int32_t len);
extern "C" int32_t GetPreviewText(const uint8_t* data, uint64_t size, char* buf, int32_t len);
extern "C" uint64_t GetFileSizeAtOnce(const uint8_t* candidate);

namespace {

struct FuzzInput {
  int64_t Window = 0;
  int32_t BoxWidth = 0;
  int32_t BoxHeight = 0;
  int64_t Offset = 0;
  int32_t TextLength = 0;
  const char* Extension = "";
  std::vector<uint8_t> Device;
};

bool Split(const uint8_t* data, size_t size, FuzzInput* in) {
  if (size < 4) return false;
  in->Window = int64_t{512} * (1 + (data[0] & 0x7F)) * ((data[0] & 0x80) ? 2 : 1);
  in->BoxWidth = (data[0] & 0x01) ? 0 : 140;
  in->BoxHeight = (data[0] & 0x01) ? 0 : 100;
  in->Offset = (data[1] | (data[2] << 8)) % 4096;
  // The program's lengths: a deep-scan thumbnail, a file-system thumbnail, the preview pane.
  static constexpr int32_t kTextLengths[4] = {300, 302, 1922, 17};
  in->TextLength = kTextLengths[(data[0] >> 1) & 3];
  // Extensions the text-drawing plug-ins tell apart ("" for none).
  static const char* const kExtensions[16] = {"txt", "doc", "xls",  "ppt", "wps",  "et",  "rtf", "",
                                              "msg", "vsd", "html", "reg", "docx", "zip", "tgz", "iso"};
  in->Extension = kExtensions[(data[2] >> 4) & 15];
  in->Device.assign(data + 3, data + size);
  return true;
}

// A reader over the device, at the candidate's offset (clamped into the device).
struct DeviceReader {
  explicit DeviceReader(const FuzzInput& in) {
    qx::FakeDeviceSpec spec;
    spec.data = in.Device;
    handle = qx::CreateFakeDeviceHandle(std::move(spec));
    reader = new CDiskMappingPointer(handle, 0, 0, in.Window);
    reader->SeekTo(in.Offset % static_cast<int64_t>(in.Device.size() + 1));
  }
  ~DeviceReader() {
    delete reader;
    qx::CloseFileHandle(handle);
  }
  qx::FileHandle handle;
  CDiskMappingPointer* reader;
};

[[maybe_unused]] void CheckPositionKept(CDiskMappingPointer* reader, int64_t before) {
  if (reader->GetPosition() != before) __builtin_trap();  // the reader-position rule
}

[[maybe_unused]] void Release(PluginBitmap* bitmap, int32_t result) {
  if (bitmap == nullptr) return;
  if (result == 0 || bitmap->Width <= 0 || bitmap->Height <= 0 || bitmap->Stride != bitmap->Width * 4) {
    __builtin_trap();  // a bitmap is handed out only with success and well formed
  }
  DeletePluginBitmap(bitmap);
}

// A text buffer of exactly len bytes holding the extension, zeroed behind it.
[[maybe_unused]] std::vector<char> TextBuffer(const FuzzInput& in) {
  std::vector<char> buffer(static_cast<size_t>(in.TextLength), '\0');
  std::memcpy(buffer.data(), in.Extension, std::min(std::strlen(in.Extension), buffer.size() - 1));
  return buffer;
}

[[maybe_unused]] void CheckText(const std::vector<char>& buffer) {
  // The text (or the extension left in place) always ends inside the buffer.
  if (std::memchr(buffer.data(), 0, buffer.size()) == nullptr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in;
  if (!Split(data, size, &in)) return 0;
#if QXR_FUZZ_EXPORT == 1
  DeviceReader device(in);
  RawFileInfo info;
  PrepareRawFileInfo(&info, true);
  const int64_t before = device.reader->GetPosition();
  GetRawFileInfo(device.reader, &info);
  CheckPositionKept(device.reader, before);
#elif QXR_FUZZ_EXPORT == 2
  FileSignCheckProc check = nullptr;
  if (GetFileSign(&check) == 0 || check == nullptr) __builtin_trap();
  std::vector<uint8_t> candidate(kCandidateReadableBytes, 0);  // exactly what the scan promises
  std::memcpy(candidate.data(), in.Device.data(), std::min(in.Device.size(), candidate.size()));
  check(candidate.data());
#elif QXR_FUZZ_EXPORT == 3
  DeviceReader device(in);
  PluginBitmap* bitmap = nullptr;
  int32_t cx = in.BoxWidth;
  int32_t cy = in.BoxHeight;
  const int32_t result = GetThumbnailBitmap(device.reader, in.Device.size(), &bitmap, &cx, &cy);
  Release(bitmap, result);
#elif QXR_FUZZ_EXPORT == 4
  // The whole file in a heap block of exactly its size.
  std::vector<uint8_t> file(in.Device);
  PluginBitmap* bitmap = nullptr;
  int32_t cx = in.BoxWidth;
  int32_t cy = in.BoxHeight;
  const int32_t result = GetPreviewBitmap(file.data(), file.size(), &bitmap, &cx, &cy);
  Release(bitmap, result);
#elif QXR_FUZZ_EXPORT == 5
  DeviceReader device(in);
  std::vector<char> text = TextBuffer(in);
  const int64_t before = device.reader->GetPosition();
  GetThumbnailText(device.reader, in.Device.size(), text.data(), in.TextLength);
  CheckText(text);
  CheckPositionKept(device.reader, before);
#elif QXR_FUZZ_EXPORT == 6
  std::vector<uint8_t> file(in.Device);
  std::vector<char> text = TextBuffer(in);
  GetPreviewText(file.data(), file.size(), text.data(), in.TextLength);
  CheckText(text);
#elif QXR_FUZZ_EXPORT == 7
  std::vector<uint8_t> candidate(kCandidateReadableBytes, 0);  // exactly what the scan promises
  std::memcpy(candidate.data(), in.Device.data(), std::min(in.Device.size(), candidate.size()));
  GetFileSizeAtOnce(candidate.data());
#else
#error "QXR_FUZZ_EXPORT must be 1 to 7"
#endif
  return 0;
}
