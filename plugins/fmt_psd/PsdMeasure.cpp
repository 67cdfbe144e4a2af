// Recognising and measuring Photoshop files.
#include "plugins/fmt_psd/PsdMeasure.h"

#include <algorithm>

namespace psd {
namespace {

constexpr uint64_t kSectionsStart = 26;
constexpr uint16_t kCompressionRaw = 0;
constexpr uint16_t kCompressionRunLength = 1;

// Reads an unsigned big-endian number of width 2, 4 or 8 at device position pos through the
// reader; false when the position is past the device or the bytes are not all held.
bool ReadNumberAt(CDiskMappingPointer* reader, int64_t pos, int width, uint64_t* value) {
  if (reader->SeekTo(pos) == 0) return false;
  const CByteView bytes = ViewReaderBytes(reader, static_cast<uint64_t>(width));
  if (width == 2) {
    uint16_t v = 0;
    if (!bytes.GetU16BE(0, &v)) return false;
    *value = v;
    return true;
  }
  if (width == 4) {
    uint32_t v = 0;
    if (!bytes.GetU32BE(0, &v)) return false;
    *value = v;
    return true;
  }
  return bytes.GetU64BE(0, value);
}

}  // namespace

int32_t FillPsdInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  info->Flags = 0;
  info->Valid = 0;
  const CByteView header = ViewReaderBytes(reader, kSectionsStart);
  uint16_t version = 0;
  uint16_t channels = 0;
  uint32_t height = 0;
  uint32_t width = 0;
  uint16_t depth = 0;
  uint32_t reserved = 1;
  if (!header.GetU16BE(4, &version) || !header.GetU32BE(6, &reserved) || !header.GetU16BE(12, &channels) ||
      !header.GetU32BE(14, &height) || !header.GetU32BE(18, &width) || !header.GetU16BE(22, &depth)) {
    return 0;
  }
  if (version != 1 && version != 2) return 0;
  const bool bigDocument = version == 2;
  if (reserved != 0 || channels < 1 || channels > kMaxChannels) return 0;
  if (height < 1 || height > kMaxSide || width < 1 || width > kMaxSide) return 0;
  if (depth == 0 || (depth != 1 && depth % 8 != 0)) return 0;

  const int64_t candidate = ReaderPosition(reader);
  CReaderPositionGuard keep(reader);
  const uint64_t windowSize = static_cast<uint64_t>(std::max<int64_t>(reader->WindowSize, 0));
  uint64_t offset = kSectionsStart;
  for (int section = 0; section < 3; ++section) {
    // PSB widens the layer and mask information length to 64 bits.
    const int lengthWidth = (bigDocument && section == 2) ? 8 : 4;
    uint64_t length = 0;
    if (!ReadNumberAt(reader, candidate + static_cast<int64_t>(offset), lengthWidth, &length)) return 0;
    if (length > windowSize) return 0;
    offset += static_cast<uint64_t>(lengthWidth) + length;
  }
  uint64_t compression = 0;
  if (!ReadNumberAt(reader, candidate + static_cast<int64_t>(offset), 2, &compression)) return 0;
  if (compression != kCompressionRaw && compression != kCompressionRunLength) return 0;

  // Raw pixel bytes, also for run-length data; 1-bit pictures count no pixel bytes.
  const uint64_t pixelBytes = uint64_t{width} * height * channels * (depth / 8);
  const uint64_t size = offset + 2 + pixelBytes;
  if (size >= kMaxPsdSize) return 0;
  SetRawFileInfoFound(info, size, bigDocument ? "psb" : "psd");
  return 1;
}

}  // namespace psd
