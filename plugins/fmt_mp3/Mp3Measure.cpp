// Measuring an MP3 file.
#include "plugins/fmt_mp3/Mp3Measure.h"

#include <algorithm>
#include <cstring>

#include "plugins/fmt_mp3/Id3Tag.h"

namespace mp3 {
namespace {

constexpr uint64_t kId3v1Bytes = 128;
constexpr uint64_t kQmciBytes = 133;
constexpr uint64_t kApeTagFooterBytes = 32;
// The Monkey's Audio descriptor and header fields read (bytes from "MAC ").
constexpr size_t kMacFieldsBytes = 68;
// Bytes of the title copied at most.
constexpr size_t kMaxTitleBytes = 46;
// The walk ends after this many steps (more than 24 hours of the shortest frames).
constexpr uint64_t kMaxSteps = uint64_t{1} << 24;

// Layer III bit rates in kbit/s by index 1 to 14.
constexpr uint16_t kBitRateMpeg1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr uint16_t kBitRateMpeg2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

uint32_t ReadU32LE(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The bytes a Monkey's Audio stream takes from its "MAC " marker, or 0 when it overflows.
uint64_t MonkeysAudioLength(const uint8_t* p) {
  const uint64_t headerData = ReadU32LE(p + 20);
  const uint64_t frameData = ReadU32LE(p + 24) | (uint64_t{ReadU32LE(p + 28)} << 32);
  const uint64_t terminating = ReadU32LE(p + 32);
  const uint64_t frames = ReadU32LE(p + 64);
  uint64_t length = 76 + headerData + terminating + 4 * frames + 15;
  if (__builtin_add_overflow(length, frameData, &length)) return 0;
  return length;
}

// The TIT2 text of the tag in bytes as the title: ISO-8859-1 or UTF-8 text up to its first
// zero byte, at most kMaxTitleBytes. UTF-16 text is not copied (its bytes are no 8-bit name).
bool FillTitle(const CByteView& bytes, RawFileInfo* info) {
  id3::Frame title;
  if (!id3::FindFrame(bytes, "TIT2", &title) || title.Content.size() <= 2) return false;
  const uint8_t encoding = title.Content[0];
  if (encoding == 1 || encoding == 2) return false;
  const uint8_t* text = title.Content.data() + 1;
  const size_t available = std::min(title.Content.size() - 1, kMaxTitleBytes);
  if (available >= 2 && text[0] == 0xFF && text[1] == 0xFE) return false;
  size_t n = 0;
  while (n < available && text[n] != 0) ++n;
  if (n == 0) return false;
  std::memcpy(info->Title, text, n);
  info->Title[n] = '\0';
  info->Flags |= kRawInfoHasTitle;
  return true;
}

}  // namespace

uint32_t GetMpegFrameLength(const uint8_t* p) {
  const uint32_t version = (p[1] >> 3) & 0x03;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  const uint32_t bitRateIndex = p[2] >> 4;
  const uint32_t sampleRateIndex = (p[2] >> 2) & 0x03;
  const uint32_t padding = (p[2] >> 1) & 0x01;
  if (version == 1 || sampleRateIndex == 3 || bitRateIndex == 0 || bitRateIndex == 15) return 0;
  static constexpr uint32_t kSampleRates[4][3] = {
      {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  const uint32_t sampleRate = kSampleRates[version][sampleRateIndex];
  if (version == 3) return 144000 * uint32_t{kBitRateMpeg1[bitRateIndex]} / sampleRate + padding;
  return 72000 * uint32_t{kBitRateMpeg2[bitRateIndex]} / sampleRate + padding;
}

int32_t FillMp3Info(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  info->Flags = 0;
  info->Valid = 0;
  const CByteView head = ViewReaderBytes(reader);
  const uint64_t tagLength = id3::TagLength(head);
  if (tagLength == 0) return 0;
  // The title first: it reads the bytes held now, before the walk moves the reader.
  if (static_cast<uint8_t>(info->Title[0]) != kNoTitleWantedMarker) {
    FillTitle(head.From(0, static_cast<size_t>(std::min<uint64_t>(tagLength, head.Size()))), info);
  }

  uint64_t total = tagLength;
  uint64_t room = 0;
  bool monkeysAudio = false;
  {
    CReaderPositionGuard keep(reader);
    CReaderWalk walk(reader);
    room = walk.Room();
    for (uint64_t steps = 0; steps < kMaxSteps && total < room; ++steps) {
      const CByteView at = walk.At(total, kMacFieldsBytes);
      if (at.Size() <= 4) break;
      const uint8_t* p = at.Data();
      uint64_t length = 0;
      if (std::memcmp(p, "TAG", 3) == 0 || std::memcmp(p, "tag", 3) == 0) {
        total += kId3v1Bytes;
        break;
      }
      if (std::memcmp(p, "QMCI", 4) == 0) {
        length = kQmciBytes;
      } else if (std::memcmp(p, "APET", 4) == 0) {
        uint32_t tagSize = 0;
        if (!at.GetU32LE(12, &tagSize)) break;
        length = kApeTagFooterBytes + tagSize;
      } else if (std::memcmp(p, "MAC ", 4) == 0) {
        if (at.Size() < kMacFieldsBytes) break;
        length = MonkeysAudioLength(p);
        if (length == 0) break;
        monkeysAudio = true;
      } else if (p[0] == 0xFF && ((p[1] & 0xFE) == 0xE2 || (p[1] & 0xFE) == 0xF2 || (p[1] & 0xFE) == 0xFA)) {
        length = GetMpegFrameLength(p);
        if (length <= 4) break;
      } else {
        break;
      }
      if (__builtin_add_overflow(total, length, &total)) {
        total = room;
        break;
      }
    }
  }
  // A last frame or block cut by the device's end ends the file there.
  total = std::min(total, room);
  SetRawFileInfoFound(info, total, monkeysAudio ? "ape" : "mp3");
  return 1;
}

}  // namespace mp3
