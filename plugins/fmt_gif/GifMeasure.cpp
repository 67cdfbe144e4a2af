// Recognising and measuring GIF files.
#include "plugins/fmt_gif/GifMeasure.h"

#include <algorithm>
#include <cstring>

namespace gif {
namespace {

constexpr uint8_t kExtensionIntroducer = 0x21;  // '!'
constexpr uint8_t kImageSeparator = 0x2C;       // ','
constexpr uint8_t kTrailer = 0x3B;              // ';'
constexpr uint64_t kScreenDescriptorEnd = 13;
constexpr uint64_t kImageDescriptorBytes = 10;

// Bytes of the colour table a packed byte announces.
uint64_t ColourTableBytes(uint8_t packed) {
  return (packed & 0x80) ? uint64_t{3} << ((packed & 0x07) + 1) : 0;
}

// Moves pos over a chain of sub-blocks; false when a length byte lies outside the bytes held
// (the walk ends at that position).
bool SkipSubBlocks(const CByteView& bytes, uint64_t* pos) {
  for (;;) {
    uint8_t length = 0;
    if (!bytes.GetU8(*pos, &length)) return false;
    *pos += 1;
    if (length == 0) return true;
    *pos += length;
  }
}

}  // namespace

int32_t IsGifHeader(const uint8_t* data) {
  if (data == nullptr) return 0;
  return std::memcmp(data, "GIF8", 4) == 0 &&
                 (std::memcmp(data + 4, "7a", 2) == 0 || std::memcmp(data + 4, "9a", 2) == 0)
             ? 1
             : 0;
}

uint64_t MeasureGif(const CByteView& bytes, uint64_t windowSize) {
  uint8_t screenPacked = 0;
  if (!bytes.GetU8(10, &screenPacked)) return 0;
  uint64_t pos = kScreenDescriptorEnd + ColourTableBytes(screenPacked);
  const uint64_t halfWindow = windowSize / 2;
  bool sawTrailer = false;
  // Every turn moves pos forward or ends the walk.
  for (;;) {
    uint8_t block = 0;
    if (!bytes.GetU8(pos, &block)) break;
    if (block == kExtensionIntroducer) {
      pos += 2;  // introducer and label
      if (!SkipSubBlocks(bytes, &pos)) break;
    } else if (block == kImageSeparator) {
      if (pos + 20 >= halfWindow) break;
      uint8_t imagePacked = 0;
      if (!bytes.GetU8(pos + 9, &imagePacked)) break;
      pos += kImageDescriptorBytes + 1 + ColourTableBytes(imagePacked);  // descriptor, table, code size
      if (!SkipSubBlocks(bytes, &pos)) break;
    } else {
      sawTrailer = block == kTrailer;
      break;
    }
  }
  // The trailer belongs to the file; a walk that ran out of bytes claims no more than it saw.
  const uint64_t size = sawTrailer ? pos + 1 : pos;
  return std::min<uint64_t>(size, bytes.Size());
}

int32_t FillGifInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  const CByteView bytes = ViewReaderBytes(reader);
  const uint64_t size = MeasureGif(bytes, static_cast<uint64_t>(std::max<int64_t>(reader->WindowSize, 0)));
  if (size < kMinGifSize) return 0;
  SetRawFileInfoFound(info, size, "gif");
  return 1;
}

}  // namespace gif
