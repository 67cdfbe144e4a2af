/*
 * Turns the first bytes of an item into wide strings: two mark-up columns for the hex page, a
 * plain code-page string, and the decoded text of a text file. The functions keep no state between
 * calls, cap or cut their input themselves and take a null pointer as no bytes. Decoding looks for
 * a byte-order mark first and only then tries UTF-8 or the code page.
 */
#include "preview/preview_text.h"

#include <algorithm>
#include <cwchar>

#include "common/text_functions.h"
#include "platform/qx_strings.h"

namespace qxpreview {
namespace {

constexpr const wchar_t* kFontOpen = L"{f 5}";
constexpr const wchar_t* kFontClose = L"{/f}";
constexpr const wchar_t* kByteGap = L"{x 4}";
constexpr const wchar_t* kRowBreak = L"{n}";

void AppendDumpChar(std::wstring* out, uint8_t b) {
  if (b == '<' || b == '{') {
    // A tag opener on its own inside raw tags: shown as written.
    out->append(L"{r}");
    out->push_back(static_cast<wchar_t>(b));
    out->append(L"{/r}");
  } else if (b >= 0x20 && b < 0x7F) {
    out->push_back(static_cast<wchar_t>(b));
  } else {
    out->push_back(L'.');
  }
}

std::wstring CutAtZero(std::wstring text) {
  const size_t zero = text.find(L'\0');
  if (zero != std::wstring::npos) text.resize(zero);
  return text;
}

// The length of bytes without a UTF-8 sequence that the end of the read cut short.
size_t WithoutCutUtf8Tail(const uint8_t* data, size_t n) {
  // Steps back over at most three continuation bytes to the lead byte of the last character. For
  // 41 E2 82, back is 1, the lead E2 needs 3 bytes and only 2 are there, so the result is 1 and
  // just 41 stays.
  size_t back = 0;
  while (back < 3 && back < n && (data[n - 1 - back] & 0xC0) == 0x80) ++back;
  // Empty input or nothing but continuation bytes: there is no lead byte to judge, and the index
  // below would wrap.
  if (back >= n) return n;
  const uint8_t lead = data[n - 1 - back];
  size_t need = 0;
  if ((lead & 0xE0) == 0xC0) {
    need = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    need = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    need = 4;
  } else {
    return n;
  }
  return back + 1 < need ? n - back - 1 : n;
}

}  // namespace

HexDumpMarkup BuildHexDumpMarkup(const uint8_t* data, size_t n) {
  HexDumpMarkup out;
  if (data == nullptr) n = 0;
  n = std::min(n, kHexDumpBytes);
  out.Binary = kFontOpen;
  out.Chars = kFontOpen;
  for (size_t i = 0; i < n; ++i) {
    // The break goes in front of a new row, so a dump of exactly 16 bytes does not end in an empty
    // row.
    if (i != 0 && i % kHexDumpRow == 0) {
      out.Binary += kRowBreak;
      out.Chars += kRowBreak;
    }
    wchar_t hex[3];
    std::swprintf(hex, 3, L"%02X", static_cast<unsigned>(data[i]));
    out.Binary += hex;
    out.Binary += kByteGap;
    AppendDumpChar(&out.Chars, data[i]);
    out.Chars += kByteGap;
  }
  out.Binary += kFontClose;
  out.Chars += kFontClose;
  return out;
}

std::wstring DumpBytesAsText(const uint8_t* data, size_t n) {
  if (data == nullptr) return std::wstring();
  n = std::min(n, kHexDumpBytes - 2);
  const auto* end = std::find(data, data + n, uint8_t{0});
  return qx::AnsiToWide(reinterpret_cast<const char*>(data), static_cast<size_t>(end - data));
}

std::wstring DecodePreviewText(const uint8_t* data, size_t n, TextEncoding* how) {
  TextEncoding enc = TextEncoding::Ansi;
  std::wstring text;
  if (data == nullptr) n = 0;
  if (n >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    enc = TextEncoding::Utf16Le;
    // Rounds down to whole 16-bit units: 1023 bytes leave 1021 after the mark, of which 1020 are
    // decoded.
    text = qx::Utf16LeBytesToWide(data + 2, (n - 2) & ~size_t{1}, true);
  } else if (n >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
    enc = TextEncoding::Utf16Be;
    std::u16string units;
    for (size_t i = 2; i + 1 < n; i += 2)
      units.push_back(static_cast<char16_t>((data[i] << 8) | data[i + 1]));
    text = qx::Utf16ToWide(units.data(), units.size(), true);
  } else if (n >= 2 && data[0] == 0xEF && data[1] == 0xBB) {
    enc = TextEncoding::Utf8Bom;
    // Two bytes are enough to choose UTF-8, so the third is skipped only when it really is BF and
    // is otherwise kept as text.
    const size_t skip = n >= 3 && data[2] == 0xBF ? 3 : 2;
    const size_t used = WithoutCutUtf8Tail(data + skip, n - skip);
    text = qx::Utf8ToWide(reinterpret_cast<const char*>(data + skip), used);
  } else if (n > 0) {
    const size_t used = WithoutCutUtf8Tail(data, n);
    const char* bytes = reinterpret_cast<const char*>(data);
    // A character cut by the end of the read does not turn UTF-8 into the code page.
    if (used != n && qx::IsValidUtf8(bytes, used)) {
      text = Utf8ToCString(bytes, static_cast<int>(used));
    } else {
      text = Utf8ToCString(bytes, static_cast<int>(n));
    }
  }
  if (how != nullptr) *how = enc;
  return CutAtZero(std::move(text));
}

}  // namespace qxpreview
