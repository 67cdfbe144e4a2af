#include "rawdisk/fill_text.h"

#include <iconv.h>

namespace rawdisk_local {
namespace {

constexpr const char* kProgramCodePage = "CP936";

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
  iconv_t cd = iconv_open(kProgramCodePage, "WCHAR_T");
  for (wchar_t c : text) {
    if (static_cast<uint32_t>(c) < 0x80) {  // ASCII is the same in every ANSI code page
      out.push_back(static_cast<char>(c));
      continue;
    }
    bool converted = false;
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      wchar_t in[1] = {c};
      char bytes[8];
      char* inPtr = reinterpret_cast<char*>(in);
      size_t inLeft = sizeof(in);
      char* outPtr = bytes;
      size_t outLeft = sizeof(bytes);
      if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && inLeft == 0) {
        out.append(bytes, static_cast<size_t>(outPtr - bytes));
        converted = true;
      }
      iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    }
    if (!converted) out.append(Utf16UnitsOf(c), '?');
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  return out;
}

}  // namespace rawdisk_local
