#include "rawdisk/fill_text.h"

#include "platform/qx_strings.h"

namespace rawdisk {

std::string ConvertFillTextToAnsi(const std::wstring& text) {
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
      out.append(qx::Utf16Length(std::wstring(1, c)), '?');
    } else {
      out += bytes;
    }
  }
  return out;
}

}  // namespace rawdisk
