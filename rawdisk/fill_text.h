// The fill text of unreadable ranges in the program's ANSI code page (CP936 by default).
#pragma once

#include <string>

namespace rawdisk {

// The text in the ANSI code page. A character the code page cannot hold becomes one '?' for
// each of its UTF-16 units, so the result has at least qx::Utf16Length(text) bytes.
std::string ConvertFillTextToAnsi(const std::wstring& text);

}  // namespace rawdisk
