// Conversion of the fill text to the program's ANSI code page (CP936), local to the raw
// disk library until it uses the platform's text functions.
#pragma once

#include <cstddef>
#include <string>

namespace rawdisk_local {

// The text in CP936. A character the code page cannot hold becomes one '?' for each of
// its UTF-16 units, so the result has at least CountUtf16Units(text) bytes.
std::string ConvertToProgramAnsiLocal(const std::wstring& text);

// Length of the text in UTF-16 units (a character above U+FFFF counts two).
size_t CountUtf16Units(const std::wstring& text);

}  // namespace rawdisk_local
