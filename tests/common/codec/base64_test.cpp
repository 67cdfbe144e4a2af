// Base64 against RFC 4648 and the base64 tool (tool_vectors.inc).
#include "common/codec/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_test_util.h"

namespace {

using namespace qx;

#include "tool_vectors.inc"

// Checks Base64 in both directions against the RFC 4648 pairs and the output of the base64 tool,
// then pins how the decoder treats irregular text. Decoding ends at the first character outside
// the alphabet, padding included, and keeps the whole bytes gathered until then. The remaining
// tests cover zero bytes, null input and the character class.
TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, text] : cases) {
    EXPECT_EQ(Base64EncodeString(plain), text);
    EXPECT_EQ(Base64DecodeString(text), plain);
  }
}

TEST(Base64, MatchesTheBase64Tool) {
  for (const auto& v : kToolBase64Vectors) {
    auto bytes = codectest::ToolInput(v.length);
    EXPECT_EQ(Base64Encode(bytes.data(), v.length), v.text) << v.length;
    std::string back = Base64DecodeString(v.text);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), bytes) << v.length;
  }
}

TEST(Base64, DecoderIsLenientAtTheEnd) {
  EXPECT_EQ(Base64DecodeString("Zm8"), "fo");
  EXPECT_EQ(Base64DecodeString("Zg"), "f");
  // One character carries only 6 bits, too few for a byte, so nothing comes out.
  EXPECT_EQ(Base64DecodeString("Z"), "");
  EXPECT_EQ(Base64DecodeString("Zm9v\nYmFy"), "foo");
  EXPECT_EQ(Base64DecodeString("Zm9v=YmFy"), "foo");
  EXPECT_EQ(Base64DecodeString("Zm9v YmFy"), "foo");
  EXPECT_EQ(Base64DecodeString("!Zm9v"), "");
  EXPECT_EQ(Base64Decode("Zm9vYmFy", 4), "foo");
  // Six characters are a full group of three bytes plus two characters, which give one more: "foo"
  // and "b".
  EXPECT_EQ(Base64Decode("Zm9vYmFy", 6), "foob");
  EXPECT_EQ(Base64Decode(nullptr, 8), "");
  // Leftover bits of a last group are dropped: "Zh" has nonzero low bits.
  EXPECT_EQ(Base64DecodeString("Zh"), "f");
  // A zero byte inside the text ends it too.
  EXPECT_EQ(Base64DecodeString(std::string("Zm9v\0YmFy", 9)), "foo");
}

TEST(Base64, ZeroBytesSurviveBothWays) {
  std::string data("\0\0a\0", 4);
  std::string text = Base64EncodeString(data);
  EXPECT_EQ(text.size(), 8u);
  EXPECT_EQ(Base64DecodeString(text), data);
  EXPECT_EQ(Base64Encode(nullptr, 5), "");
}

// Each accepted byte must occur in the alphabet and exactly 64 must be accepted, so neither an
// extra nor a lost character goes unnoticed.
TEST(Base64, CharacterClass) {
  int count = 0;
  for (int c = 0; c < 256; ++c) {
    if (IsBase64Char(static_cast<unsigned char>(c))) {
      ++count;
      EXPECT_NE(kBase64Alphabet.find(static_cast<char>(c)), std::string_view::npos);
    }
  }
  EXPECT_EQ(count, 64);
  EXPECT_FALSE(IsBase64Char('='));
  EXPECT_FALSE(IsBase64Char(0xC3));
}

}  // namespace
