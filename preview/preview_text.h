// The texts the preview window shows: the hex dump of an item's first bytes in the window
// library's inline mark-up, and the text of a text file decoded by its byte-order mark.
//
// Nothing here uses Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qxpreview {

// The hex page shows at most this many bytes; the text view at most kPreviewTextBytes.
constexpr size_t kHexDumpBytes = 1920;
constexpr size_t kPreviewTextBytes = 1024;
constexpr size_t kHexDumpRow = 16;

struct HexDumpMarkup {
  std::wstring Binary;  // "binary": rows of "%02X{x 4}"
  std::wstring Chars;   // "txtData": the same rows as characters
};

// The dump of the first n bytes (at most kHexDumpBytes): rows of 16 separated by "{n}",
// each byte followed by "{x 4}", the whole in skin font 5. In the character column a byte of
// 0x20..0x7E shows as itself and every other byte (control bytes, zero, 0x7F and above) as
// "."; "<" and "{" are wrapped in raw tags, so bytes never act as mark-up.
HexDumpMarkup BuildHexDumpMarkup(const uint8_t* data, size_t n);

// "txtString": the bytes up to the first zero (at most kHexDumpBytes - 2) in the program's
// code page.
std::wstring DumpBytesAsText(const uint8_t* data, size_t n);

// How DecodePreviewText read the bytes.
enum class TextEncoding { Utf16Le, Utf16Be, Utf8Bom, Ansi };

// The text of a text file's first bytes: FF FE UTF-16 little-endian, FE FF big-endian,
// EF BB UTF-8 (the byte-order mark not shown), anything else UTF-8 when the bytes are UTF-8
// (a character cut at the end of the bytes read is dropped) and the program's code page
// otherwise. The text ends at its first zero character.
std::wstring DecodePreviewText(const uint8_t* data, size_t n, TextEncoding* how = nullptr);

}  // namespace qxpreview
