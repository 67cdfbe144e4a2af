// UTF-16 and UTF-8 conversions and small wide-text helpers (see qx_strings.h).
#include <cstring>

#include "platform/qx_strings.h"

namespace qx {
namespace {

// Converts text between wide strings, UTF-16 and UTF-8, and measures, cuts, compares and trims
// wide text. UTF-16 passes through DecodeUtf16 and EncodeUtf16, which take a callback that fetches
// or stores one unit, so native units and little-endian bytes share the same loops. UTF-8 passes
// through AppendUtf8 and DecodeUtf8At, one code point at a time. No state is shared between calls,
// and the converters replace or keep bad input instead of reporting it; IsValidUtf8 is the one
// that reports it.
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool IsSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// The code point a wide character stands for; out-of-range values become U+FFFD.
uint32_t CodePointOf(wchar_t c) {
  // The cast turns a negative wchar_t into a huge unsigned number, so one comparison catches both
  // negative and too large values.
  auto u = static_cast<uint32_t>(c);
  return u > kMaxCodePoint ? kReplacementChar : u;
}

// Decoder over a unit source: GetUnit(i) gives unit i.
template <typename GetUnit>
std::wstring DecodeUtf16(size_t count, bool stopAtNul, GetUnit getUnit) {
  std::wstring out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t u = getUnit(i);
    if (u == 0 && stopAtNul) break;
    // A high surrogate in the last position has no partner to fetch, so the bound is tested before
    // getUnit(i + 1).
    if (IsHighSurrogate(u) && i + 1 < count) {
      uint32_t next = getUnit(i + 1);
      if (IsLowSurrogate(next)) {
        // Each surrogate carries ten bits above the 0x10000 base: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = U+1F600.
        out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00)));
        ++i;
        continue;
      }
    }
    // A lone surrogate stays as its own unit so that it is written back unchanged.
    out.push_back(static_cast<wchar_t>(u));
  }
  return out;
}

template <typename PutUnit>
void EncodeUtf16(const std::wstring& text, PutUnit putUnit) {
  for (wchar_t c : text) {
    uint32_t cp = CodePointOf(c);
    if (cp >= 0x10000) {
      // The reverse of the decoder: U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and
      // lower ten bits 0x200 give DE00. Lone surrogates take the other branch and go out
      // unchanged.
      cp -= 0x10000;
      putUnit(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      putUnit(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      putUnit(static_cast<uint16_t>(cp));
    }
  }
}

// Must agree with EncodeUtf16 on how many units an element takes, because lengths and cuts are
// computed from it. An out-of-range value counts as 1, the size of U+FFFD.
size_t UnitsOf(wchar_t c) { return CodePointOf(c) >= 0x10000 ? 2 : 1; }

void AppendUtf8(std::string* out, uint32_t cp) {
  // UTF-8 has no form for surrogates, so a lone one kept by the UTF-16 decoder is replaced here.
  if (IsSurrogate(cp) || cp > kMaxCodePoint) cp = kReplacementChar;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at bytes[i]; returns its length (at least 1) and the code
// point, or U+FFFD for an ill-formed sequence (consuming its maximal invalid prefix, one
// byte at least, as the Unicode standard recommends).
size_t DecodeUtf8At(const uint8_t* bytes, size_t count, size_t i, uint32_t* cp) {
  // The caller must ensure i < count, as the first byte is read unchecked.
  uint8_t b0 = bytes[i];
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t need = 0;
  uint32_t value = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    // A second byte below 0x90 would give a value under U+10000, which belongs in three bytes.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    *cp = kReplacementChar;
    // Stray continuation bytes, C0, C1 and F5 to FF cannot start a sequence and are consumed
    // singly.
    return 1;
  }
  size_t used = 1;
  for (size_t k = 0; k < need; ++k) {
    if (i + used >= count) {
      *cp = kReplacementChar;
      return used;
    }
    uint8_t b = bytes[i + used];
    uint8_t min = k == 0 ? lo : 0x80;
    uint8_t max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) {
      *cp = kReplacementChar;
      // The offending byte is not consumed, so it can start the next sequence: E2 82 41 returns 2
      // with U+FFFD, and the next call reads 41 as A.
      return used;
    }
    value = (value << 6) | (b & 0x3F);
    ++used;
  }
  *cp = value;
  return used;
}

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

}  // namespace

std::wstring Utf16ToWide(const char16_t* units, size_t count, bool stopAtNul) {
  if (!units) return {};
  return DecodeUtf16(count, stopAtNul, [units](size_t i) { return static_cast<uint32_t>(units[i]); });
}

std::wstring Utf16ToWide(const std::u16string& units) { return Utf16ToWide(units.data(), units.size()); }

std::wstring Utf16LeBytesToWide(const void* bytes, size_t byteCount, bool stopAtNul) {
  if (!bytes) return {};
  const auto* b = static_cast<const uint8_t*>(bytes);
  size_t units = byteCount / 2;
  bool oddTail = (byteCount & 1) != 0;
  // The terminator is sought here and not in DecodeUtf16, because finding it must also cancel the
  // odd tail. Bytes 41 00 00 00 42 give just A with stopAtNul, but A, a zero character and U+FFFD
  // without it.
  if (stopAtNul) {
    for (size_t i = 0; i < units; ++i) {
      if (b[2 * i] == 0 && b[2 * i + 1] == 0) {
        units = i;
        oddTail = false;  // the text ended before the odd byte
        break;
      }
    }
  }
  std::wstring out = DecodeUtf16(
      units, false, [b](size_t i) { return static_cast<uint32_t>(b[2 * i] | (b[2 * i + 1] << 8)); });
  if (oddTail) out.push_back(kReplacementChar);
  return out;
}

std::u16string WideToUtf16(const std::wstring& text) {
  std::u16string out;
  out.reserve(text.size());
  EncodeUtf16(text, [&out](uint16_t u) { out.push_back(static_cast<char16_t>(u)); });
  return out;
}

std::vector<uint8_t> WideToUtf16LeBytes(const std::wstring& text) {
  std::vector<uint8_t> out;
  AppendUtf16Le(&out, text);
  return out;
}

void AppendUtf16Le(std::vector<uint8_t>* out, const std::wstring& text) {
  // Room for one unit per element; characters above U+FFFF take two, and the vector then grows as
  // needed.
  out->reserve(out->size() + text.size() * 2);
  EncodeUtf16(text, [out](uint16_t u) {
    out->push_back(static_cast<uint8_t>(u & 0xFF));
    out->push_back(static_cast<uint8_t>(u >> 8));
  });
}

size_t WriteUtf16LeField(uint8_t* field, size_t unitCapacity, const std::wstring& text) {
  if (!field || unitCapacity == 0) return 0;
  std::memset(field, 0, unitCapacity * 2);
  // One unit is held back for the terminator. With a capacity of 4, "ab" followed by U+1F600 needs
  // 4 units but only 3 are free, so "ab" is written and 2 returned.
  std::u16string units = WideToUtf16(TruncateUtf16(text, unitCapacity - 1));
  for (size_t i = 0; i < units.size(); ++i) {
    field[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
    field[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
  }
  return units.size();
}

size_t Utf16Length(const std::wstring& text) {
  size_t n = 0;
  for (wchar_t c : text) n += UnitsOf(c);
  return n;
}

std::wstring TruncateUtf16(const std::wstring& text, size_t maxUnits) {
  size_t units = 0;
  // Counts wide elements, while units counts UTF-16 units; the two differ once a character above
  // U+FFFF is kept.
  size_t keep = 0;
  for (wchar_t c : text) {
    size_t u = UnitsOf(c);
    if (units + u > maxUnits) break;
    units += u;
    ++keep;
  }
  return text.substr(0, keep);
}

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) AppendUtf8(&out, CodePointOf(c));
  return out;
}

std::wstring Utf8ToWide(const char* bytes, size_t count) {
  std::wstring out;
  if (!bytes) return out;
  out.reserve(count);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes);
  size_t i = 0;
  while (i < count) {
    uint32_t cp = 0;
    i += DecodeUtf8At(b, count, i, &cp);
    out.push_back(static_cast<wchar_t>(cp));
  }
  return out;
}

std::wstring Utf8ToWide(const std::string& text) { return Utf8ToWide(text.data(), text.size()); }

bool IsValidUtf8(const char* bytes, size_t count) {
  // A null pointer is valid only as an empty text.
  if (!bytes) return count == 0;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes);
  size_t i = 0;
  while (i < count) {
    uint32_t cp = 0;
    size_t used = DecodeUtf8At(b, count, i, &cp);
    // U+FFFD itself is three bytes; a one- or short sequence yielding it was ill-formed.
    if (cp == kReplacementChar && !(used == 3 && b[i] == 0xEF && b[i + 1] == 0xBF && b[i + 2] == 0xBD))
      return false;
    // At least 1, so the loop always advances.
    i += used;
  }
  return true;
}

// Letters outside A to Z stay as they are, so accented capitals do not match their small forms.
wchar_t FoldAsciiCase(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i])) return false;
  }
  return true;
}

std::wstring TrimBlanks(const std::wstring& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  // For text made up only of blanks, begin has reached end and the result is empty.
  return text.substr(begin, end - begin);
}

}  // namespace qx
