// Text encodings of the ZIP plug-in's texts: entry names stored as UTF-8 are listed in code
// page 936, and titles are handed to the program in its ANSI code page (936).
#pragma once

#include <string>
#include <string_view>

namespace zip {

// True when text is well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF). Plain ASCII is UTF-8 too.
bool IsUtf8Text(std::string_view text);

// text as UTF-8 in code page 936: a character the code page lacks, and a byte that does not
// begin a well-formed UTF-8 sequence, become '?'. A leading U+FEFF is dropped.
std::string ConvertUtf8ToCp936(std::string_view text);

// The length of the longest start of text, at most limit bytes, that does not end inside a
// UTF-8 sequence.
size_t Utf8PrefixLength(std::string_view text, size_t limit);

}  // namespace zip
