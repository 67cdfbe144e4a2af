// libFuzzer target of the ZIP plug-in's text exports with the extensions of its document kinds
// (entry list, Word text, sheet text, slides), chosen at build time: ZIP_FUZZ_TEXT 1
// GetThumbnailText over a reader, 2 GetPreviewText over a copy in memory. The plug-in's
// sources are compiled into the target, so the exports are called directly.
//
// Input layout: byte 0 chooses the reader's window (1 to 256 sectors), bytes 1-2 the
// candidate's offset in the device (below 4096), byte 3 the extension in the text buffer
// (which picks the entry list, Word text, sheet text or slides); the rest is the device.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/qx_fakedevice.h"
#include "platform/qx_fileio.h"
#include "plugins/sdk/DiskMappingPointer.h"

extern "C" int32_t GetThumbnailText(CDiskMappingPointer* reader, uint64_t size, char* buf, int32_t len);
extern "C" int32_t GetPreviewText(const uint8_t* data, uint64_t size, char* buf, int32_t len);

namespace {

constexpr const char* kExtensions[] = {"zip", "docx", "xlsx", "pptx", "odt", "xps"};
constexpr int32_t kLengths[] = {300, 1922, 49, 7};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const int64_t window = int64_t{512} * (1 + (data[0] & 0x7F)) * ((data[0] & 0x80) ? 2 : 1);
  const int64_t offset = (data[1] | (data[2] << 8)) % 4096;
  const char* extension = kExtensions[data[3] % 6];
  const int32_t len = kLengths[(data[3] >> 4) % 4];
  std::vector<uint8_t> device(data + 4, data + size);
  // The program's buffer: one byte longer than len, ending in a zero the plug-in may not touch.
  std::vector<char> buffer(static_cast<size_t>(len) + 1, 0);
  std::strncpy(buffer.data(), extension, static_cast<size_t>(len));
  buffer[static_cast<size_t>(len)] = 0;
#if ZIP_FUZZ_TEXT == 1
  qx::FakeDeviceSpec spec;
  spec.data = device;
  const qx::FileHandle handle = qx::CreateFakeDeviceHandle(std::move(spec));
  {
    CDiskMappingPointer reader(handle, 0, 0, window);
    reader.SeekTo(offset % static_cast<int64_t>(device.size() + 1));
    const int64_t before = reader.GetPosition();
    GetThumbnailText(&reader, device.size(), buffer.data(), len);
    if (reader.GetPosition() != before) __builtin_trap();  // the reader-position rule
  }
  qx::CloseFileHandle(handle);
#elif ZIP_FUZZ_TEXT == 2
  (void)window;
  (void)offset;
  GetPreviewText(device.data(), device.size(), buffer.data(), len);
#else
#error "ZIP_FUZZ_TEXT must be 1 or 2"
#endif
  if (buffer[static_cast<size_t>(len)] != 0 ||
      std::memchr(buffer.data(), 0, static_cast<size_t>(len)) == nullptr) {
    __builtin_trap();  // the text ends with its terminator inside len bytes
  }
  return 0;
}
