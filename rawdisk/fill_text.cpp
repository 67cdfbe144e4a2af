#include "rawdisk/fill_text.h"

#include "platform/qx_strings.h"

namespace rawdisk_local {
namespace {

size_t Utf16UnitsOf(wchar_t c) { return static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1; }

}  // namespace

size_t CountUtf16Units(const std::wstring& text) {
  size_t n = 0;
  for (wchar_t c : text) n += Utf16UnitsOf(c);
  return n;
}

std::string ConvertToProgramAnsiLocal(const std::wstring& text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (wchar_t c : text) {
    if (static_cast<uint32_t>(c) < 0x80) {  // ASCII is the same in every ANSI code page
      out.push_back(static_cast<char>(c));
      continue;
    }
    const std::string bytes = qx::WideToAnsi(std::wstring(1, c));
    // The platform gives one '?' for a character the code page lacks; here it is one '?'
    // for each of its UTF-16 units.
    if (bytes.empty() || bytes == "?") {
      out.append(Utf16UnitsOf(c), '?');
    } else {
      out += bytes;
    }
  }
  return out;
}

}  // namespace rawdisk_local
