// Reading an ID3v2 tag.
#include "plugins/fmt_mp3/Id3Tag.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace id3 {
namespace {

// Walks an ID3v2 tag held in memory and extracts single frames from it. TagLength validates the
// header and FindFrame relies on that before it steps from frame to frame, copying the matching
// content into a Frame. PictureOfApic then cuts the image out of such a frame without copying it
// again. Lengths come from the input, so each is compared with the bytes held before it is used to
// move on.
constexpr uint8_t kTagFlagUnsynchronised = 0x80;
constexpr uint8_t kTagFlagExtendedHeader = 0x40;
constexpr uint8_t kTagFlagFooter = 0x10;  // version 4
// Frame flags (second flag byte) of version 3 and version 4.
constexpr uint8_t kV3Compressed = 0x80;
constexpr uint8_t kV3Encrypted = 0x40;
constexpr uint8_t kV3Grouped = 0x20;
constexpr uint8_t kV4Grouped = 0x40;
constexpr uint8_t kV4Compressed = 0x08;
constexpr uint8_t kV4Encrypted = 0x04;
constexpr uint8_t kV4Unsynchronised = 0x02;
constexpr uint8_t kV4DataLength = 0x01;
// Text encodings of ID3v2: ISO-8859-1, UTF-16 with byte-order mark, UTF-16BE, UTF-8.
constexpr uint8_t kEncodingUtf16 = 1;
constexpr uint8_t kEncodingUtf16Be = 2;

// Undoes unsynchronisation: every FF 00 becomes FF.
std::vector<uint8_t> Resynchronise(const uint8_t* p, size_t n) {
  // Only the one zero after an FF is dropped: FF 00 00 becomes FF 00, and FF 00 E0 becomes FF E0.
  // An FF at the very end is kept.
  std::vector<uint8_t> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(p[i]);
    if (p[i] == 0xFF && i + 1 < n && p[i + 1] == 0x00) ++i;
  }
  return out;
}

bool IsFrameIdChar(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

uint32_t ReadSynchsafe(const uint8_t* p) {
  // The top bit of each byte is masked off, not checked, so the result stays below 2^28. Bytes 00
  // 00 02 01 give 2 x 128 + 1 = 257.
  return (uint32_t{p[0] & 0x7Fu} << 21) | (uint32_t{p[1] & 0x7Fu} << 14) | (uint32_t{p[2] & 0x7Fu} << 7) |
         (p[3] & 0x7Fu);
}

uint64_t TagLength(const CByteView& bytes) {
  static constexpr uint8_t kMagic[3] = {'I', 'D', '3'};
  if (!bytes.Equals(0, kMagic, 3) || bytes.Size() < kHeaderBytes) return 0;
  const uint8_t* p = bytes.Data();
  // The stored size leaves out the header and footer: a stored 257 gives 267, or 277 with a
  // version-4 footer.
  uint64_t length = kHeaderBytes + ReadSynchsafe(p + 6);
  if (p[3] == 4 && (p[5] & kTagFlagFooter) != 0) length += kFooterBytes;
  return length;
}

bool FindFrame(const CByteView& bytes, const char* id, Frame* out) {
  // A nonzero length also proves that ten header bytes are held, so the direct reads below stay
  // inside and the subtraction of kHeaderBytes cannot wrap.
  if (TagLength(bytes) == 0) return false;
  const uint8_t version = bytes.Data()[3];
  const uint8_t tagFlags = bytes.Data()[5];
  // Version 2 is refused because its frames have three-character ids and shorter headers;
  // TagLength still measures such a tag.
  if (version != 3 && version != 4) return false;

  // The frames' bytes: from the end of the header to the end of the tag or of the bytes; a
  // version-3 tag unsynchronised as a whole is resynchronised first.
  const uint64_t tagEnd = kHeaderBytes + ReadSynchsafe(bytes.Data() + 6);
  // The end used here excludes a footer, so the walk never takes one for a frame.
  CByteView body =
      bytes.From(kHeaderBytes, static_cast<size_t>(std::min<uint64_t>(tagEnd, bytes.Size()) - kHeaderBytes));
  std::vector<uint8_t> resynchronised;
  // Version-3 frame sizes are applied to the resynchronised bytes, so this must precede the walk.
  // Version 4 is undone per frame, after its size has been used on the stored bytes.
  if (version == 3 && (tagFlags & kTagFlagUnsynchronised) != 0) {
    resynchronised = Resynchronise(body.Data(), body.Size());
    body = CByteView(resynchronised.data(), resynchronised.size());
  }
  uint64_t pos = 0;
  if ((tagFlags & kTagFlagExtendedHeader) != 0) {
    uint32_t extended = 0;
    // Also guards the version-4 branch, which reads the same four bytes.
    if (!body.GetU32BE(0, &extended)) return false;
    // The version-3 size does not count its own four bytes, so 6 puts the first frame at 10; the
    // version-4 size counts them.
    pos = version == 3 ? uint64_t{4} + extended : ReadSynchsafe(body.Data());
  }

  while (pos + kHeaderBytes <= body.Size()) {
    const uint8_t* h = body.Data() + pos;
    if (!IsFrameIdChar(h[0]) || !IsFrameIdChar(h[1]) || !IsFrameIdChar(h[2]) || !IsFrameIdChar(h[3])) {
      return false;  // padding or damage
    }
    const uint64_t size =
        version == 4 ? ReadSynchsafe(h + 4)
                     : (uint64_t{h[4]} << 24) | (uint64_t{h[5]} << 16) | (uint64_t{h[6]} << 8) | h[7];
    const uint8_t flags = h[9];
    const uint64_t contentStart = pos + kHeaderBytes;
    // The loop condition keeps contentStart within the body, so this subtraction cannot wrap,
    // whereas adding a huge size to a position is avoided.
    const bool fits = size <= body.Size() - contentStart;
    if (std::memcmp(h, id, 4) != 0) {
      if (!fits) return false;
      pos = contentStart + size;
      continue;
    }
    // True for encrypted frames as well. The search goes on behind such a frame, so a later one
    // with the same id can still be returned.
    const bool compressed = (version == 3) ? (flags & (kV3Compressed | kV3Encrypted)) != 0
                                           : (flags & (kV4Compressed | kV4Encrypted)) != 0;
    if (compressed) {
      if (!fits) return false;
      pos = contentStart + size;
      continue;
    }
    // The extra fields count towards the frame's size: a version-4 frame with both has five bytes
    // before its content.
    uint64_t skip = 0;
    if (version == 3 && (flags & kV3Grouped) != 0) skip += 1;
    if (version == 4 && (flags & kV4Grouped) != 0) skip += 1;
    if (version == 4 && (flags & kV4DataLength) != 0) skip += 4;
    if (!fits || skip > size) return false;  // runs past the bytes held or the tag's end
    const uint64_t held = size;
    const uint8_t* content = body.Data() + contentStart + skip;
    const size_t n = static_cast<size_t>(held - skip);
    std::memcpy(out->Id, id, 4);
    out->Id[4] = '\0';
    const bool unsynchronised =
        version == 4 && ((flags & kV4Unsynchronised) != 0 || (tagFlags & kTagFlagUnsynchronised) != 0);
    out->Content = unsynchronised ? Resynchronise(content, n) : std::vector<uint8_t>(content, content + n);
    return true;
  }
  return false;
}

// The result points into apic's Content, so apic must outlive it.
CByteView PictureOfApic(const Frame& apic) {
  const CByteView content(apic.Content.data(), apic.Content.size());
  if (content.Size() < 2) return {};
  const uint8_t encoding = content.Data()[0];
  // MIME type: ISO-8859-1 text ending in a zero byte.
  const uint8_t* mime = content.Data() + 1;
  const auto* mimeEnd = static_cast<const uint8_t*>(std::memchr(mime, 0, content.Size() - 1));
  if (mimeEnd == nullptr) return {};
  const auto mimeLength = static_cast<size_t>(mimeEnd - mime);
  if (mimeLength < 6 || strncasecmp(reinterpret_cast<const char*>(mime), "image/", 6) != 0) return {};
  // Picture type (one byte), then the description in the frame's encoding.
  size_t pos = 1 + mimeLength + 1 + 1;
  // The picture type byte may be missing. For "image/png" the description starts at 1 + 9 + 1 + 1
  // = 12.
  if (pos > content.Size()) return {};
  if (encoding == kEncodingUtf16 || encoding == kEncodingUtf16Be) {
    // Two zero bytes on a character boundary.
    for (;; pos += 2) {
      // Steps of two avoid a false end: 41 00 00 01 holds two adjacent zeros, but they belong to
      // different UTF-16 units.
      if (pos + 2 > content.Size()) return {};
      if (content.Data()[pos] == 0 && content.Data()[pos + 1] == 0) break;
    }
    pos += 2;
  } else {
    const auto* end = static_cast<const uint8_t*>(std::memchr(content.Data() + pos, 0, content.Size() - pos));
    if (end == nullptr) return {};
    pos = static_cast<size_t>(end - content.Data()) + 1;
  }
  return content.From(pos);
}

}  // namespace id3
