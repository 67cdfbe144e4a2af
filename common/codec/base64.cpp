/*
 * Converts bytes to Base64 text and back, three bytes against four characters of six bits each.
 * The encoder looks characters up in the shared alphabet, and the decoder reverses that with range
 * tests instead of a table. The std::string variants only forward to the pointer versions.
 */
#include "common/codec/base64.h"

namespace qx {
namespace {

// Value of an alphabet character; only called for characters IsBase64Char accepts.
unsigned Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : 63;
}

}  // namespace

bool IsBase64Char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string Base64Encode(const unsigned char* bytes, unsigned len) {
  std::string out;
  if (!bytes || len == 0) return out;
  // Rounds up to whole groups, padding included: 4 bytes need 8 characters.
  out.reserve((static_cast<size_t>(len) + 2) / 3 * 4);
  unsigned i = 0;
  // Comparing len - i rather than i + 3 keeps the unsigned arithmetic from wrapping near the
  // largest length.
  for (; len - i >= 3; i += 3) {
    unsigned b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
    out += kBase64Alphabet[b0 >> 2];
    out += kBase64Alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    out += kBase64Alphabet[((b1 & 0x0F) << 2) | (b2 >> 6)];
    out += kBase64Alphabet[b2 & 0x3F];
  }
  unsigned rest = len - i;
  // One byte fills two characters, the second padded with four zero bits: 0x4D gives 19 and 16, so
  // "TQ==".
  if (rest == 1) {
    unsigned b0 = bytes[i];
    out += kBase64Alphabet[b0 >> 2];
    out += kBase64Alphabet[(b0 & 0x03) << 4];
    out += "==";
  } else if (rest == 2) {
    unsigned b0 = bytes[i], b1 = bytes[i + 1];
    out += kBase64Alphabet[b0 >> 2];
    out += kBase64Alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    out += kBase64Alphabet[(b1 & 0x0F) << 2];
    out += '=';
  }
  return out;
}

std::string Base64EncodeString(const std::string& data) {
  return Base64Encode(reinterpret_cast<const unsigned char*>(data.data()),
                      static_cast<unsigned>(data.size()));
}

std::string Base64Decode(const char* text, unsigned len) {
  std::string out;
  if (!text) return out;
  unsigned group[4];
  unsigned k = 0;
  for (unsigned i = 0; i < len; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '=' || !IsBase64Char(c)) break;
    // Collects values until four are present, then emits three bytes; k is the number still
    // waiting when the loop stops.
    group[k++] = Base64Value(c);
    if (k == 4) {
      out += static_cast<char>(((group[0] << 2) + ((group[1] & 0x30) >> 4)) & 0xFF);
      out += static_cast<char>(((group[1] & 0x0F) << 4) + ((group[2] & 0x3C) >> 2));
      out += static_cast<char>(((group[2] & 0x03) << 6) + group[3]);
      k = 0;
    }
  }
  // A last group of k characters gives k - 1 bytes.
  if (k >= 2) out += static_cast<char>(((group[0] << 2) + ((group[1] & 0x30) >> 4)) & 0xFF);
  // A single leftover character carries only six bits, less than a byte, so it yields nothing.
  if (k >= 3) out += static_cast<char>(((group[1] & 0x0F) << 4) + ((group[2] & 0x3C) >> 2));
  return out;
}

std::string Base64DecodeString(const std::string& text) {
  return Base64Decode(text.data(), static_cast<unsigned>(text.size()));
}

}  // namespace qx
