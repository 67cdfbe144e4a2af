// Base64 with the standard alphabet and '=' padding (RFC 4648), between byte strings and
// std::string text.
//
// The encoder writes the canonical form without line breaks. The decoder is strict in the
// middle and lenient at the end: it decodes from the start up to the first character that
// is not an alphabet character (a '=', a blank, a line break, a zero byte) and ignores the
// rest; a trailing group of 2 or 3 characters gives 1 or 2 bytes, padding is never
// required, and bits left over in a last group are dropped. There is no error result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qx {

// The 64 characters; a character's value is its position here.
inline constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(const unsigned char* bytes, unsigned len);
std::string Base64EncodeString(const std::string& data);
// Reads at most len characters of text; a null text decodes to nothing.
std::string Base64Decode(const char* text, unsigned len);
std::string Base64DecodeString(const std::string& text);
// c is an ASCII letter or digit, '+' or '/'.
bool IsBase64Char(unsigned char c);

}  // namespace qx
