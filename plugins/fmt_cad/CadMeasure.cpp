// Recognising and measuring DWG drawings.
#include "plugins/fmt_cad/CadMeasure.h"

#include <algorithm>

namespace cad {
namespace {

// Offset just past the last 4-byte word of the bytes that is not 0 (a last word cut short by
// the end of the bytes ends with them); 0 when all the bytes are zero.
uint64_t LastNonZeroWordEnd(const uint8_t* bytes, uint64_t count) {
  for (uint64_t i = count; i > 0; --i) {
    if (bytes[i - 1] != 0) return std::min((i + 3) / 4 * 4, count);
  }
  return 0;
}

}  // namespace

int32_t FillDrawingInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  const CByteView head = ViewReaderBytes(reader);
  if (head.Size() == 0 || !head.Equals(0, "AC10", 4)) return 0;
  const int64_t start = ReaderPosition(reader);
  const int64_t remaining = reader->TotalLength - start;
  if (remaining <= 0) return 0;
  const uint64_t limit = std::min<uint64_t>(static_cast<uint64_t>(remaining), kMaxDrawingSize);

  CReaderPositionGuard keep(reader);
  uint64_t size = 0;
  bool ended = false;
  uint64_t block = 0;  // offset of the block being looked at
  CByteView view = head;
  uint64_t viewStart = 0;  // drawing offset of view's first byte
  while (block < limit) {
    const uint64_t blockBytes = std::min(kBlockBytes, limit - block);
    if (block + blockBytes > viewStart + view.Size()) {
      // The block is not (all) in the bytes held: move the window to it.
      if (reader->SeekTo(start + static_cast<int64_t>(block)) == 0 || reader->LastError != 0) break;
      view = ViewReaderBytes(reader);
      viewStart = block;
      if (view.Size() < blockBytes) break;
    }
    const uint8_t* p = view.Data() + (block - viewStart);
    if (blockBytes < kBlockBytes) {
      // The device ends inside this block: the drawing ends with the device's data.
      const uint64_t end = LastNonZeroWordEnd(p, blockBytes);
      size = end != 0 ? block + end : block;
      ended = true;
      break;
    }
    bool tailZero = true;
    for (uint64_t i = kBlockBytes - kBlockTailBytes; i < kBlockBytes; ++i) tailZero = tailZero && p[i] == 0;
    if (tailZero) {
      // The drawing ends in this block after its last nonzero word, or with the block before.
      const uint64_t end = LastNonZeroWordEnd(p, kBlockBytes - kBlockTailBytes);
      size = end != 0 ? block + end : block;
      ended = true;
      break;
    }
    block += kBlockBytes;
    size = block;
  }
  if (!ended && block >= limit && limit == static_cast<uint64_t>(remaining)) {
    // The device ended on a block boundary after data blocks.
    ended = true;
  }
  if (size < kMinDrawingSize) return 0;
  SetRawFileInfoFound(info, size, "dwg");
  return ended ? 1 : 0;
}

}  // namespace cad
