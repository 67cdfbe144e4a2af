// Recognising and measuring ASF files.
#include "plugins/fmt_asf/AsfMeasure.h"

#include <algorithm>
#include <string_view>

namespace asf {
namespace {

// {8CABDCA1-A947-11CF-8EE4-00C00C205365}
constexpr uint8_t kFilePropertiesObject[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                               0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// {B7DC0791-A9B7-11CF-8EE6-00C00C205365}
constexpr uint8_t kStreamPropertiesObject[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                                 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// {F8699E40-5B4D-11CF-A8FD-00805F5C442B}
constexpr uint8_t kAudioMedia[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
// {BC19EFC0-5B4D-11CF-A8FD-00805F5C442B}
constexpr uint8_t kVideoMedia[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

// Both offsets count from the start of the object, its GUID and size included.
constexpr uint64_t kFileSizeField = 40;    // in the File Properties Object
constexpr uint64_t kStreamTypeField = 24;  // in the Stream Properties Object

}  // namespace

// Checks the header's size and object count, walks the sub-objects for the file size and stream
// types, then limits the size to what the device holds. Info is written only on success.
int32_t FillAsfInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  // A negative window size becomes 0, and the field reads below then fail.
  const uint64_t window = static_cast<uint64_t>(std::max<int64_t>(reader->WindowSize, 0));
  // The window from the candidate: every field is read only when these bytes hold it.
  const CByteView bytes = ViewReaderBytes(reader, window);
  uint64_t headerSize = 0;
  uint32_t headerObjects = 0;
  if (!bytes.GetU64LE(16, &headerSize) || !bytes.GetU32LE(24, &headerObjects)) return 0;
  if (headerSize < kHeaderObjectBytes || headerSize > window || headerObjects < kMinHeaderObjects) return 0;

  uint64_t fileSize = 0;
  std::string_view extension;
  bool sawVideo = false;
  uint64_t position = kHeaderObjectBytes;
  // Stops at the stated object count or when 40 bytes or fewer remain in the window, whichever
  // comes first.
  for (uint32_t visited = 0; visited < headerObjects && position + 40 < window; ++visited) {
    uint64_t objectSize = 0;
    if (!bytes.GetU64LE(position + 16, &objectSize)) break;  // the window ends here
    // An object smaller than its own GUID and size is damaged; a size of 0 would also keep the
    // walk on the same spot.
    if (objectSize < kObjectHeaderBytes) return 0;
    if (bytes.Equals(position, kFilePropertiesObject, 16)) {
      uint64_t size = 0;
      if (objectSize < kMinPropertiesObjectBytes || !bytes.GetU64LE(position + kFileSizeField, &size) ||
          size < kMinFileSize) {
        return 0;
      }
      fileSize = size;
    } else if (bytes.Equals(position, kStreamPropertiesObject, 16)) {
      if (objectSize < kMinPropertiesObjectBytes) return 0;
      // Video wins in either order: audio then video changes "wma" to "wmv", and after video a
      // later audio stream changes nothing. Other stream types leave the extension as it is.
      if (!(sawVideo && !extension.empty())) {
        if (bytes.Equals(position + kStreamTypeField, kAudioMedia, 16)) {
          extension = "wma";
        } else if (bytes.Equals(position + kStreamTypeField, kVideoMedia, 16)) {
          extension = "wmv";
          sawVideo = true;
        }
      }
    }
    // Such an object runs past the window, so the walk ends but keeps what it has found. The test
    // also keeps the addition below from wrapping.
    if (objectSize > window) break;
    position += objectSize;
  }
  // Both objects are needed: a size without an audio or video stream is refused, and so is a
  // stream without a size.
  if (fileSize == 0 || extension.empty()) return 0;
  // A file that claims more than the device holds ends at the device's end.
  const int64_t rest = reader->TotalLength - ReaderPosition(reader);
  // With 3,000,000 bytes left, a stated size of 5,000,000 becomes 3,000,000.
  if (rest > 0) fileSize = std::min(fileSize, static_cast<uint64_t>(rest));
  SetRawFileInfoFound(info, fileSize, extension);
  return 1;
}

}  // namespace asf
