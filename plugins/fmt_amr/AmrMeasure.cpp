// Measuring an AMR narrowband file.
#include "plugins/fmt_amr/AmrMeasure.h"

#include <algorithm>

namespace amr {
namespace {

constexpr uint8_t kMagic[kMagicBytes] = {'#', '!', 'A', 'M', 'R', '\n'};
// Header bits that must be clear: the F bit (set only in payloads with several frames per
// block) and the two padding bits.
constexpr uint8_t kHeaderReservedBits = 0x83;

// Speech modes 0-7 (4.75 to 12.2 kbit/s), AMR SID (39 bits), the SID frames of GSM-EFR (43),
// TDMA-EFR (38) and PDC-EFR (37), three types for future use, and NO_DATA (the header alone).
constexpr uint8_t kFrameBytes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 7, 6, 6, 0, 0, 0, 1};

// True when the four bytes from the header byte are all zero (missing bytes count as zero):
// the zeros of an empty sector, not frames of mode 0.
bool IsZeroRun(const CByteView& bytes) {
  for (size_t i = 0; i < 4 && i < bytes.Size(); ++i) {
    if (bytes.Data()[i] != 0) return false;
  }
  return true;
}

}  // namespace

uint32_t FrameBytes(uint32_t frameType) { return frameType < 16 ? kFrameBytes[frameType] : 0; }

int32_t FillAmrInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  const CByteView head = ViewReaderBytes(reader, kMagicBytes + 4);
  if (!head.Equals(0, kMagic, kMagicBytes) || head.Size() < kMagicBytes + 4) return 0;
  if ((head.Data()[kMagicBytes] & kHeaderReservedBits) != 0 || IsZeroRun(head.From(kMagicBytes, 4))) return 0;

  uint64_t total = kMagicBytes;
  uint64_t room = 0;
  {
    CReaderPositionGuard keep(reader);
    CReaderWalk walk(reader);
    room = walk.Room();
    for (uint64_t frames = 0; frames < kMaxFrames && total < room; ++frames) {
      const CByteView at = walk.At(total, 4);
      if (at.Size() == 0) break;
      const uint8_t header = at.Data()[0];
      if ((header & kHeaderReservedBits) != 0 || IsZeroRun(at)) break;
      const uint32_t length = FrameBytes((header >> 3) & 0x0F);
      if (length == 0) break;
      total += length;
    }
  }
  // A last frame cut by the device's end ends the file there.
  total = std::min(total, room);
  if (total <= kMaxRefusedSize) return 0;
  SetRawFileInfoFound(info, total, "amr");
  return 1;
}

}  // namespace amr
