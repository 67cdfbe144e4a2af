// MD5 against RFC 1321's test suite and md5sum (tool_vectors.inc).
#include "common/codec/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec_test_util.h"

namespace {

using namespace qx;

#include "tool_vectors.inc"

// Checks MD5 digests against known hex text through three routes: Md5HexString on a C string,
// Md5HexDigest on a buffer with a length, and an MD5_CTX fed by Update and closed by Final. The
// raw 16 bytes from Final are turned into hex before comparison. Later tests vary the piece size,
// the output buffer length and the reuse of one context.
std::string HexOf(const char* text) {
  char out[64];
  Md5HexString(text, out, sizeof(out));
  return out;
}

TEST(Md5, Rfc1321TestSuite) {
  EXPECT_EQ(HexOf(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HexOf("a"), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(HexOf("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(HexOf("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(HexOf("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b");
  EXPECT_EQ(HexOf("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            "d174ab98d277d9f5a5611c2c9f419d9f");
  EXPECT_EQ(HexOf("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Md5, MatchesMd5sumAcrossThePaddingBoundaries) {
  for (const auto& v : kToolMd5Vectors) {
    auto bytes = codectest::ToolInput(v.length);
    EXPECT_EQ(Md5HexDigest(bytes.data(), bytes.size()), v.hex) << v.length;
    // The same message fed in uneven pieces.
    MD5_CTX ctx;
    // 13 does not divide the 64-byte MD5 block, so a long message has pieces that straddle blocks:
    // the fifth covers bytes 52 to 64. The min shortens the last piece; 30 bytes go in as 13, 13
    // and 4.
    for (size_t at = 0; at < bytes.size(); at += 13)
      ctx.Update(bytes.data() + at, static_cast<unsigned>(std::min<size_t>(13, bytes.size() - at)));
    unsigned char digest[16];
    EXPECT_EQ(ctx.Final(digest), 0);
    EXPECT_EQ(codectest::ToHex(digest, 16), v.hex) << v.length;
  }
}

// The length counts the terminator: 33 holds all 32 digits, 17 holds 16. Refilling with 'x'
// exposes stray writes.
TEST(Md5, OutputBufferLengths) {
  char out[40];
  std::memset(out, 'x', sizeof(out));
  Md5HexString("abc", out, 33);
  EXPECT_STREQ(out, "900150983cd24fb0d6963f7d28e17f72");
  std::memset(out, 'x', sizeof(out));
  Md5HexString("abc", out, 17);
  EXPECT_STREQ(out, "900150983cd24fb0");
  EXPECT_EQ(out[17], 'x');  // nothing written beyond outLen
  std::memset(out, 'x', sizeof(out));
  Md5HexString("abc", out, 1);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(out[1], 'x');
  std::memset(out, 'x', sizeof(out));
  Md5HexString("abc", out, 0);
  EXPECT_EQ(out[0], 'x');
  Md5HexString("abc", nullptr, 33);  // writes nothing, does not crash
  // The buffer still starts with 'x' here, so the empty string must come from this call.
  Md5HexString(nullptr, out, 33);
  EXPECT_STREQ(out, "");
}

TEST(Md5, OneObjectHashesMessagesInARow) {
  MD5_CTX ctx;
  unsigned char first[16], second[16];
  ctx.Update(reinterpret_cast<const unsigned char*>("message digest"), 14);
  ctx.Final(first);
  // No Init in between: Final itself leaves the context ready for a new message.
  ctx.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
  ctx.Final(second);
  EXPECT_EQ(codectest::ToHex(first, 16), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(codectest::ToHex(second, 16), "900150983cd24fb0d6963f7d28e17f72");
  ctx.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
  ctx.Init();  // Init drops what was fed so far
  ctx.Final(second);
  EXPECT_EQ(codectest::ToHex(second, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
