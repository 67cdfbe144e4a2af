// Measuring an Ogg file.
#include "plugins/fmt_ogg/OggMeasure.h"

#include <algorithm>
#include <cstring>

namespace ogg {
namespace {

constexpr uint8_t kCapture[4] = {'O', 'g', 'g', 'S'};
constexpr uint8_t kBeginningOfStream = 0x02;
// A Theora identification header: packet type 0x80 and "theora".
constexpr uint8_t kTheoraHeader[7] = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};
// Where the first packet of the first page starts when that page has one lacing byte: a
// Theora stream first.
constexpr size_t kFirstPacketOffset = 28;
// Where the first packet of the second page starts behind an Ogg Skeleton first page (a
// 64-byte fishead packet): a Theora stream second.
constexpr size_t kSecondStreamPacketOffset = 120;

// The length of the page whose header bytes are page (at least its 27 header bytes and its
// lacing bytes held), or 0 when it is no page or its lacing is impossible.
uint64_t PageLength(const CByteView& page) {
  if (!page.Equals(0, kCapture, sizeof(kCapture)) || page.Size() < kPageHeaderBytes) return 0;
  if (page.Data()[4] != 0) return 0;  // stream structure version
  const uint32_t segments = page.Data()[26];
  if (page.Size() < kPageHeaderBytes + segments) return 0;
  uint32_t lacing = 0;
  for (uint32_t i = 0; i < segments; ++i) lacing += page.Data()[kPageHeaderBytes + i];
  if (segments + lacing > kMaxPageLacing) return 0;
  return kPageHeaderBytes + segments + lacing;
}

const char* ExtensionOf(const CByteView& first) {
  if (first.Equals(kFirstPacketOffset, kTheoraHeader, sizeof(kTheoraHeader))) return "ogm";
  if (first.Equals(kSecondStreamPacketOffset, kTheoraHeader, sizeof(kTheoraHeader))) return "ogv";
  return "ogg";
}

}  // namespace

int32_t FillOggInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  const CByteView first = ViewReaderBytes(reader);
  if (first.Size() < kPageHeaderBytes || !first.Equals(0, kCapture, sizeof(kCapture))) return 0;
  if ((first.Data()[5] & kBeginningOfStream) == 0) return 0;

  // Taken before the walk moves the reader (its window may be read anew).
  const char* extension = ExtensionOf(first);
  std::memset(info->Extension, 0, sizeof(info->Extension));
  std::memcpy(info->Extension, extension, std::strlen(extension));
  info->Flags |= kRawInfoHasExtension;

  uint64_t total = 0;
  uint64_t room = 0;
  {
    CReaderPositionGuard keep(reader);
    CReaderWalk walk(reader);
    room = walk.Room();
    for (uint64_t pages = 0; pages < kMaxPages && total < room; ++pages) {
      // The page's header and its lacing bytes (at most 255).
      const uint64_t length = PageLength(walk.At(total, kPageHeaderBytes + 255));
      if (length == 0) break;
      total += length;
    }
  }
  // The last page cut by the device's end ends the file there.
  total = std::min(total, room);

  if (total <= kMaxRefusedSize) return 0;
  SetRawFileInfoFound(info, total, extension);
  return 1;
}

}  // namespace ogg
