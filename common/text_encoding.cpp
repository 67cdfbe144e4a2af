// Conversions between byte texts and wide strings (see text_functions.h).
#include <algorithm>
#include <cstring>
#include <new>

#include "common/text_functions.h"
#include "platform/qx_strings.h"

namespace {

constexpr uint32_t kCodePage936 = 936;
constexpr wchar_t kByteOrderMark = 0xFEFF;

// The text up to its first zero character.
std::wstring CutAtFirstZero(std::wstring text) {
  const size_t zero = text.find(L'\0');
  if (zero != std::wstring::npos) text.resize(zero);
  return text;
}

int HexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::wstring Utf8ToCString(const char* bytes, int length) {
  if (bytes == nullptr || length <= 0) return std::wstring();
  const size_t count = static_cast<size_t>(length);
  if (qx::IsValidUtf8(bytes, count)) {
    std::wstring text = qx::Utf8ToWide(bytes, count);
    if (!text.empty() && text[0] == kByteOrderMark) text.erase(0, 1);
    return CutAtFirstZero(std::move(text));
  }
  // Not UTF-8: the ANSI reading up to the first zero byte, and never past the buffer.
  const void* zero = std::memchr(bytes, '\0', count);
  const size_t used = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : count;
  return qx::AnsiToWide(bytes, used);
}

std::wstring Utf8BufferToCString(const char* text) {
  if (text == nullptr) return std::wstring();
  return qx::Utf8ToWide(text, std::strlen(text));
}

char* CStringToUtf8Buffer(std::wstring text) {
  const std::string utf8 = qx::WideToUtf8(text);
  char* buffer = new (std::nothrow) char[utf8.size() + 1]();
  if (buffer == nullptr) return nullptr;
  std::memcpy(buffer, utf8.data(), utf8.size());
  return buffer;
}

std::string WideToUtf8String(const wchar_t* text) {
  if (text == nullptr) return std::string();
  return qx::WideToUtf8(text);
}

void Cp936ToUtf8(std::string& text) { text = qx::WideToUtf8(qx::AnsiToWide(text, kCodePage936)); }

void Utf8ToCp936(std::string& text) { text = qx::WideToAnsi(qx::Utf8ToWide(text), kCodePage936); }

int WideCharToAnsiChar(char out[2], wchar_t ch) {
  const std::string bytes = qx::WideToAnsi(std::wstring(1, ch));
  if (bytes.empty() || bytes.size() > 2) return 0;
  std::memcpy(out, bytes.data(), bytes.size());
  return static_cast<int>(bytes.size());
}

int AnsiCharToWideChar(wchar_t* out, const char in[2]) {
  if (out == nullptr || in == nullptr) return 0;
  const std::wstring text = qx::AnsiToWide(in, 2);
  // Two bytes that are two characters, or a character outside the 16-bit range, do not fit
  // the one unit the caller gave.
  if (text.size() != 1 || static_cast<uint32_t>(text[0]) > 0xFFFF) return 0;
  *out = text[0];
  return 1;
}

void Utf8TripletToUtf16(unsigned char out[2], const unsigned char in[3]) {
  out[1] = static_cast<unsigned char>((in[0] << 4) + ((in[1] >> 2) & 0x0F));
  out[0] = static_cast<unsigned char>((in[1] << 6) + (in[2] & 0x3F));
}

void Utf16ToUtf8Triplet(unsigned char out[3], const unsigned char in[2]) {
  out[0] = static_cast<unsigned char>(0xE0 | (in[1] >> 4));
  out[1] = static_cast<unsigned char>(0x80 | ((in[1] & 0x0F) << 2) | (in[0] >> 6));
  out[2] = static_cast<unsigned char>(0x80 | (in[0] & 0x3F));
}

int DecodePercentU(const char* text, wchar_t* out, int mode) {
  if (text == nullptr || (mode != 1 && mode != 2) || (mode == 2 && out == nullptr)) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const size_t length = std::strlen(text);
  size_t i = 0;
  int units = 0;
  const auto emit = [&](uint32_t unit) {
    if (mode == 2) out[units] = static_cast<wchar_t>(unit);
    ++units;
  };
  while (i < length) {
    if (p[i] != '%') {
      emit(p[i]);
      ++i;
      continue;
    }
    if (i + 1 >= length) break;  // a final '%' is dropped
    if (p[i + 1] != 'u') {
      i += 2;  // '%' and the character after it are dropped
      continue;
    }
    // "%u" and up to four more characters; the leading hex digits among them give the unit.
    const size_t digitsEnd = std::min(length, i + 6);
    uint32_t unit = 0;
    for (size_t k = i + 2; k < digitsEnd; ++k) {
      const int v = HexDigitValue(p[k]);
      if (v < 0) break;
      unit = unit * 16 + static_cast<uint32_t>(v);
    }
    emit(unit);
    i = digitsEnd;
  }
  return units;
}

std::string PercentUToAnsiString(const char* text) {
  const int count = DecodePercentU(text, nullptr, 1);
  if (count <= 0) return std::string();
  std::wstring units(static_cast<size_t>(count), L'\0');
  DecodePercentU(text, units.data(), 2);
  std::u16string utf16;
  utf16.reserve(units.size());
  for (wchar_t u : units) {
    if (u == L'\0') break;  // the text ends at its first zero unit
    utf16.push_back(static_cast<char16_t>(u));
  }
  return qx::WideToAnsi(qx::Utf16ToWide(utf16));
}
