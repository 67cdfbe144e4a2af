// UTF-8 checks and the conversion to code page 936 through iconv.
#include "plugins/fmt_zip/ZipTextCodec.h"

#include <iconv.h>

#include <cstdint>

namespace zip {
namespace {

// The length of the well-formed UTF-8 sequence at text[at], or 0.
size_t SequenceLength(std::string_view text, size_t at) {
  // char may be signed, so the cast keeps bytes from 0x80 up positive for the range tests below.
  const auto b = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
  const size_t rest = text.size() - at;
  const uint8_t lead = b(0);
  if (lead < 0x80) return 1;
  size_t n = 0;
  uint32_t cp = 0;
  // C0 and C1 could only begin overlong forms and F5 upwards would pass U+10FFFF, so they end in
  // the 0 branch, as do stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, since b() does no bounds check.
  if (rest < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E4 B8 AD goes 0x4, 0x138, 0x4E2D.
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Two-byte forms need no overlong test because the lead starts at C2. ED A0 80 gives 0xD800 and
  // is refused as a surrogate.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

// Owns one iconv descriptor; a copy would close it twice, so copying is deleted.
class CIconv {
 public:
  CIconv() {
    m_cd = iconv_open("CP936", "UTF-8");
    if (m_cd == kNone) m_cd = iconv_open("GBK", "UTF-8");
  }
  ~CIconv() {
    if (m_cd != kNone) iconv_close(m_cd);
  }
  CIconv(const CIconv&) = delete;
  CIconv& operator=(const CIconv&) = delete;
  // One character (a well-formed UTF-8 sequence) to code page 936; "?" when it has none.
  std::string Convert(std::string_view character) {
    if (m_cd == kNone) return "?";
    char in[4];
    // Fits because SequenceLength never returns more than 4.
    character.copy(in, character.size());
    char out[8];
    char* inPtr = in;
    size_t inLeft = character.size();
    char* outPtr = out;
    size_t outLeft = sizeof(out);
    // Resets the conversion state, so a character that failed earlier cannot affect this one.
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return "?";
    return std::string(out, sizeof(out) - outLeft);
  }

 private:
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  iconv_t m_cd;
};

}  // namespace

bool IsUtf8Text(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t n = SequenceLength(text, at);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

std::string ConvertUtf8ToCp936(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string out;
  out.reserve(text.size());
  CIconv converter;
  for (size_t at = 0; at < text.size();) {
    const size_t n = SequenceLength(text, at);
    // Only one byte is skipped, so the bytes E4 41 become "?A".
    if (n == 0) {
      out += '?';
      ++at;
    } else if (n == 1) {
      out += text[at];
      ++at;
    } else {
      out += converter.Convert(text.substr(at, n));
      at += n;
    }
  }
  return out;
}

size_t Utf8PrefixLength(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  // text[limit] exists here, as text is longer than limit. With "ab" followed by E4 B8 AD and
  // limit 4, end steps back from 4 to 2.
  size_t end = limit;
  // Step back over continuation bytes to the start of the sequence that limit cuts.
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace zip
