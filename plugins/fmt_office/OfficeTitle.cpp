// Titles of found compound documents (see OfficeTitle.h).
#include "plugins/fmt_office/OfficeTitle.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/compound/compound_file.h"
#include "plugins/fmt_office/OfficeCompound.h"
#include "plugins/fmt_office/OfficeText.h"

namespace office {

namespace {

// Format identifier of the SummaryInformation property set, F29F85E0-4FF9-1068-AB91-08002B27B3D9,
// as stored (the first three groups little-endian).
constexpr uint8_t kSummaryFormatId[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                          0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
constexpr uint32_t kTitlePropertyId = 2;
constexpr uint32_t kTypeString8 = 30;

// Clears the whole field before copying, so nothing of a longer earlier title stays behind, and
// copies at most sizeof(info->Title) - 1 bytes, so a zero byte always ends it.
void StoreTitle(RawFileInfo* info, const std::string& title) {
  const size_t n = std::min({title.size(), kMaxTitleBytes, sizeof(info->Title) - 1});
  std::memset(info->Title, 0, sizeof(info->Title));
  std::memcpy(info->Title, title.data(), n);
  info->Flags |= kRawInfoHasTitle;
}

bool HasVisibleByte(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x20; });
}

// n bytes of text cut back to the start of a UTF-8 sequence.
size_t Utf8Boundary(const std::string& text, size_t n) {
  // Text no longer than n needs no cut, and returning here keeps text[n] below within the string.
  // The loop then steps back over continuation bytes (10xxxxxx): for 61 C3 A9 and n = 2, text[2]
  // is A9, so n drops to 1, where C3 starts a sequence, and only 61 is kept.
  if (n >= text.size()) return text.size();
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

std::string TitleFromSummaryStream(const uint8_t* bytes, size_t size) {
  const CByteView v(bytes, size);
  if (v.GetU16LE(0) != 0xFFFE) return {};
  const uint32_t sections = v.GetU32LE(24);
  for (uint64_t i = 0; i < sections && i < 16; ++i) {
    // The section list starts at byte 28 with 20 bytes an entry, a 16-byte format identifier and
    // then the section's u32 offset: entry 1 is at 48 and its offset at 64.
    const size_t at = static_cast<size_t>(28 + 20 * i);
    if (!v.Has(at, 20)) return {};
    if (!v.Equals(at, kSummaryFormatId, sizeof(kSummaryFormatId))) continue;
    const uint64_t section = v.GetU32LE(at + 16);
    uint32_t count = 0;
    // A section begins with its own u32 size, then the property count at +4; the id and offset
    // pairs follow from +8.
    if (section > size || !v.GetU32LE(static_cast<size_t>(section + 4), &count)) return {};
    // The count comes from the file and may be huge; the test of pair + 8 against size ends the
    // loop at the stream's end.
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t pair = section + 8 + 8 * k;
      uint32_t id = 0;
      uint32_t offset = 0;
      if (pair + 8 > size || !v.GetU32LE(static_cast<size_t>(pair), &id) ||
          !v.GetU32LE(static_cast<size_t>(pair + 4), &offset)) {
        return {};
      }
      if (id != kTitlePropertyId) continue;
      // Property offsets count from the section's start, not the stream's. The 64-bit sum of two
      // 32-bit values cannot wrap.
      const uint64_t value = section + offset;
      uint32_t type = 0;
      uint32_t length = 0;
      if (value + 8 > size || !v.GetU32LE(static_cast<size_t>(value), &type) ||
          !v.GetU32LE(static_cast<size_t>(value + 4), &length)) {
        return {};
      }
      if (type != kTypeString8) return {};
      // The check above ensures value + 8 <= size, so the subtraction cannot underflow. With size
      // 200, value 180 and a stated length of 50, 12 bytes are taken.
      const uint64_t n = std::min<uint64_t>(length, size - (value + 8));
      std::string text(reinterpret_cast<const char*>(bytes + value + 8), static_cast<size_t>(n));
      text.resize(std::strlen(text.c_str()));  // the string ends at its NUL
      if (!HasVisibleByte(text)) return {};
      text.resize(std::min(text.size(), kMaxTitleBytes));
      return text;
    }
    return {};
  }
  return {};
}

bool FillOfficeTitleFromProperties(CDiskMappingPointer* reader, uint64_t size, RawFileInfo* info) {
  const CByteView held = ViewReaderBytes(reader);
  const uint64_t n = std::min<uint64_t>({size, static_cast<uint64_t>(reader->WindowSize), held.Size()});
  qx::CCompoundFile file;
  if (file.OpenView(held.Ptr(0, static_cast<size_t>(n)), static_cast<size_t>(n)) != qx::CompoundError::kOk) {
    return false;
  }
  std::vector<uint8_t> stream;
  // The name starts with the control character 5. The hex escape ends before the S, which is no
  // hex digit.
  if (file.ReadStream(L"\x0005SummaryInformation", &stream, kMaxSummaryBytes) != qx::CompoundError::kOk) {
    return false;
  }
  const std::string title = TitleFromSummaryStream(stream.data(), stream.size());
  // info is still untouched on every false return.
  if (title.empty()) return false;
  StoreTitle(info, title);
  return true;
}

bool FillOfficeTitleFromText(CDiskMappingPointer* reader, uint64_t size, const std::string& extension,
                             RawFileInfo* info) {
  // Carries the extension in and the text out. The last byte is neither filled nor offered to the
  // callee, so it stays zero.
  char text[kMaxTitleBytes] = {};
  std::memcpy(text, extension.data(), std::min(extension.size(), sizeof(text) - 1));
  if (GetOfficeThumbnailText(reader, size, text, static_cast<int32_t>(sizeof(text) - 1)) == 0) return false;
  std::string title(text, strnlen(text, sizeof(text) - 1));
  if (!HasVisibleByte(title)) return false;
  if (title.compare(0, 3, "\xEF\xBB\xBF") == 0) title.erase(0, 3);  // a leading byte-order mark
  title.resize(Utf8Boundary(title, kMaxTitleBytes));
  StoreTitle(info, title);
  return true;
}

}  // namespace office
