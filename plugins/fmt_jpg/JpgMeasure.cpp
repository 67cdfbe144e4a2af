// Measuring a JPEG candidate.
#include "plugins/fmt_jpg/JpgMeasure.h"

#include <algorithm>
#include <cstring>

namespace jpg {
namespace {

constexpr uint8_t kMotionJpegHeader[12] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10,
                                           'A',  'V',  'I',  '1',  0x00, 0x00};
constexpr uint8_t kZeroDensityJfifHeader[16] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',
                                                'I',  'F',  0x00, 0x01, 0x01, 0x01, 0x00, 0x00};
constexpr uint8_t kMarkerSof0 = 0xC0;
constexpr uint8_t kMarkerDht = 0xC4;
constexpr uint8_t kMarkerSos = 0xDA;
constexpr uint8_t kMarkerEoi = 0xD9;
constexpr uint8_t kMarkerApp0 = 0xE0;
// A DHT segment shorter than one table with its 16 counts (and the marker) holds no table.
constexpr uint32_t kMinDhtTotalLength = 18;
constexpr uint32_t kMaxHuffmanValues = 255;

// Marker codes the header walk goes over: 02-BF, SOF0, SOF2, DHT, JPG, SOF12, SOF15, the
// restart markers, DQT to DRI, and APPn, COM and the fill byte (E0-FF).
bool IsWalkableMarker(uint8_t code) {
  return (code >= 0x02 && code <= 0xBF) || code == 0xC0 || code == 0xC2 || code == 0xC4 || code == 0xC8 ||
         code == 0xCC || code == 0xCF || (code >= 0xD0 && code <= 0xD7) || (code >= 0xDB && code <= 0xDE) ||
         code >= 0xE0;
}

// Step 3: walks from offset 2 to the first SOF0 and refuses a small picture behind APP0.
bool IsRefusedAsSmallPicture(const CByteView& bytes) {
  uint8_t third = 0;
  if (!bytes.GetU8(3, &third) || third != kMarkerApp0) return false;
  uint64_t pos = 2;
  for (;;) {
    uint8_t lead = 0;
    uint8_t code = 0;
    if (!bytes.GetU8(pos, &lead) || lead != 0xFF || !bytes.GetU8(pos + 1, &code)) return false;  // no size
    if (code == 0xFF) {
      pos += 1;
      continue;
    }
    if (code == kMarkerSof0) {
      uint16_t height = 0;
      uint16_t width = 0;
      if (!bytes.GetU16BE(pos + 5, &height) || !bytes.GetU16BE(pos + 7, &width)) return false;
      return width >= 1 && width <= kSmallPictureSide && height >= 1 && height <= kSmallPictureSide;
    }
    uint16_t length = 0;
    if (!bytes.GetU16BE(pos + 2, &length)) return false;
    pos += 2 + uint64_t{length};
  }
}

// The tables of a DHT segment whose marker stands at pos: each a class/id byte, 16 counts and
// as many values as the counts add up to, all inside the segment.
bool AreHuffmanTablesSound(const CByteView& bytes, uint64_t pos, uint16_t length) {
  if (uint32_t{length} + 2 < kMinDhtTotalLength) return false;
  const uint64_t end = pos + 2 + length;
  uint64_t table = pos + 4;
  while (table < end) {
    uint8_t classAndId = 0;
    if (!bytes.GetU8(table, &classAndId)) return false;
    if ((classAndId >> 4) > 1 || (classAndId & 0x0F) > 3) return false;
    if (!bytes.Has(table + 1, 16)) return false;
    uint32_t sum = 0;
    for (int i = 1; i <= 16; ++i) sum += bytes.Data()[table + i];
    if (sum > kMaxHuffmanValues) return false;
    table += 17 + sum;
  }
  return table <= end;
}

}  // namespace

uint64_t FindStartOfScan(const CByteView& allBytes) {
  const CByteView bytes = allBytes.From(0, kHeaderWalkLimit);
  if (bytes.Equals(0, kMotionJpegHeader, sizeof(kMotionJpegHeader))) return 0;
  if (bytes.Equals(0, kZeroDensityJfifHeader, sizeof(kZeroDensityJfifHeader))) return 0;
  if (IsRefusedAsSmallPicture(bytes)) return 0;

  // Step 4: the marker walk up to the first marker it does not go over.
  uint64_t pos = 2;
  while (pos + 4 < bytes.Size() && bytes.Data()[pos] == 0xFF) {
    const uint8_t code = bytes.Data()[pos + 1];
    if (!IsWalkableMarker(code)) break;
    if (code == 0xFF) {
      pos += 1;
      continue;
    }
    uint16_t length = 0;
    bytes.GetU16BE(pos + 2, &length);  // inside: pos + 4 < size
    if (code == kMarkerDht && !AreHuffmanTablesSound(bytes, pos, length)) return 0;
    pos += 2 + uint64_t{length};
  }
  // Step 5: the walk must stop in front of the start of scan.
  uint8_t next = 0;
  if (!bytes.GetU8(pos + 1, &next) || next != kMarkerSos) return 0;
  return pos + 1;
}

namespace {

// The bytes of one read step of the end scan: the reader's bytes from the device position of
// the step's start.
struct ScanView {
  uint64_t Start = 0;  // offset of View's first byte from the candidate
  CByteView View;
  bool ReachesDeviceEnd = false;
};

ScanView ViewAt(CDiskMappingPointer* reader, int64_t candidate, uint64_t offset) {
  ScanView step;
  step.Start = offset;
  step.View = ViewReaderBytes(reader);
  step.ReachesDeviceEnd = candidate + static_cast<int64_t>(offset + step.View.Size()) >= reader->TotalLength;
  return step;
}

// The first offset p >= from with p > kZeroRunZone, a nonzero multiple of kZeroRunSpacing
// from the step's start.
uint64_t NextZeroCheckpoint(uint64_t stepStart, uint64_t from) {
  uint64_t p = std::max(from, kZeroRunZone + 1);
  if (p <= stepStart) p = stepStart + 1;
  const uint64_t rel = p - stepStart;
  const uint64_t rounded = (rel + kZeroRunSpacing - 1) / kZeroRunSpacing * kZeroRunSpacing;
  return stepStart + rounded;
}

// Examines the offsets [from, to) of a step whose view holds at least 4 bytes from each of
// them: the file's length when FF D9 or a zero run ends it there, else 0.
uint64_t ScanRun(const ScanView& step, uint64_t from, uint64_t to) {
  const uint8_t* base = step.View.Data() - step.Start;  // base[p] is the byte at offset p (p in the view)
  uint64_t p = from;
  while (p < to) {
    const uint64_t checkpoint = NextZeroCheckpoint(step.Start, p);
    const uint64_t runEnd = std::min(to, checkpoint);
    // FF D9 in [p, runEnd).
    while (p < runEnd) {
      const void* hit = std::memchr(base + p, 0xFF, static_cast<size_t>(runEnd - p));
      if (hit == nullptr) {
        p = runEnd;
        break;
      }
      const auto at = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - base);
      if (base[at + 1] == kMarkerEoi) return at + 2;
      p = at + 1;
    }
    if (p < to && p == checkpoint) {
      if (base[p] == 0xFF && base[p + 1] == kMarkerEoi) return p + 2;
      if (base[p] == 0 && base[p + 1] == 0 && base[p + 2] == 0 && base[p + 3] == 0) return p + 2;
      ++p;
    }
  }
  return 0;
}

}  // namespace

uint64_t MeasureToEndOfImage(CDiskMappingPointer* reader, uint64_t scanStart) {
  const int64_t candidate = ReaderPosition(reader);
  CReaderPositionGuard keep(reader);
  ScanView step = ViewAt(reader, candidate, 0);  // the first read step starts at the candidate
  bool justMoved = true;
  uint64_t i = scanStart;
  for (;;) {
    if (i >= kEndScanCap) return kEndScanCap + 2;
    const uint64_t rel = i - step.Start;
    const uint64_t have = step.View.Size();
    // Move the reader on at the end of a read step, or when the view holds fewer than the 4
    // bytes an examination needs while the device has more.
    if (rel >= kEndScanStep || (rel + 4 > have && !step.ReachesDeviceEnd)) {
      if (justMoved && rel == 0) return i;  // a read that delivers nothing more ends the file here
      if (reader->SeekTo(candidate + static_cast<int64_t>(i)) == 0) return i;
      step = ViewAt(reader, candidate, i);
      justMoved = true;
      if (step.View.Size() == 0) return i;
      continue;
    }
    justMoved = false;
    if (rel >= have) return i;  // the device ends here: the file is cut at its end

    uint64_t fastEnd = step.Start + std::min(kEndScanStep, have >= 3 ? have - 3 : 0);
    fastEnd = std::min(fastEnd, kEndScanCap);
    if (i < fastEnd) {
      const uint64_t size = ScanRun(step, i, fastEnd);
      if (size != 0) return size;
      i = fastEnd;
      continue;
    }
    // The last bytes before the device's end: no room for an end marker or a zero run.
    const uint8_t* p = step.View.Data() + rel;
    if (rel + 1 < have && p[0] == 0xFF && p[1] == kMarkerEoi) return i + 2;
    ++i;
  }
}

int32_t FillJpegInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  const uint64_t scanStart = FindStartOfScan(ViewReaderBytes(reader, kHeaderWalkLimit));
  if (scanStart == 0) return 0;
  info->Size = scanStart;
  info->Flags |= kRawInfoHasSize;
  const uint64_t size = MeasureToEndOfImage(reader, scanStart);
  SetRawFileInfoFound(info, size, "jpg");
  return 1;
}

}  // namespace jpg
