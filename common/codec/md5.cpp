/*
 * Computes MD5 digests of messages fed in pieces of any size and renders them as hex text. Update
 * counts the bits, gathers input in buffer until 64 bytes are there and passes full blocks to
 * Transform, which folds them into state. Final sends the padding and the bit count through Update
 * as well, then encodes state as the digest. The two hex functions drive a local context through
 * that sequence, so their calls share no state.
 */
#include "common/codec/md5.h"

#include <cstdio>
#include <cstring>

namespace qx {
namespace {

// Per-step shift amounts of the four rounds.
constexpr int kS11 = 7, kS12 = 12, kS13 = 17, kS14 = 22;
constexpr int kS21 = 5, kS22 = 9, kS23 = 14, kS24 = 20;
constexpr int kS31 = 4, kS32 = 11, kS33 = 16, kS34 = 23;
constexpr int kS41 = 6, kS42 = 10, kS43 = 15, kS44 = 21;

// A bitwise choice: where a bit of x is 1 the result takes y, elsewhere z. RoundG chooses the same
// way with z as the selector between x and y.
inline uint32_t RoundF(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t RoundG(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t RoundH(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t RoundI(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
// n must stay within 1 to 31, because a shift by 32 is undefined; the amounts used here run from 4
// to 23.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Only a is written. Transform passes the four variables rotated by one place from step to step,
// so each gets its turn as the target without any moving of values.
inline void FF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
  a = RotateLeft(a + RoundF(b, c, d) + x + ac, s) + b;
}
inline void GG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
  a = RotateLeft(a + RoundG(b, c, d) + x + ac, s) + b;
}
inline void HH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
  a = RotateLeft(a + RoundH(b, c, d) + x + ac, s) + b;
}
inline void II(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
  a = RotateLeft(a + RoundI(b, c, d) + x + ac, s) + b;
}

}  // namespace

MD5_CTX::MD5_CTX() { Init(); }

MD5_CTX::~MD5_CTX() = default;

void MD5_CTX::Init() {
  count[0] = count[1] = 0;
  state[0] = 0x67452301;
  state[1] = 0xEFCDAB89;
  state[2] = 0x98BADCFE;
  state[3] = 0x10325476;
  std::memset(buffer, 0, sizeof(buffer));
  std::memset(padding, 0, sizeof(padding));
  padding[0] = 0x80;
}

// Splitting a message differently gives the same digest, since the fill level of buffer is derived
// from count. With 60 bytes waiting and 70 arriving, 4 complete the buffer, 64 are transformed
// straight from input and 2 are kept.
void MD5_CTX::Update(const unsigned char* input, unsigned length) {
  if (!input || length == 0) return;
  unsigned index = (count[0] >> 3) & 0x3F;
  uint32_t bitsLow = static_cast<uint32_t>(length) << 3;
  // A sum smaller than what was added has wrapped, which is the carry into the high word.
  if ((count[0] += bitsLow) < bitsLow) count[1]++;
  // These are the top three bits that the shift by 3 pushed out: 0x40000000 bytes add 0 to the low
  // word and 2 to the high one.
  count[1] += static_cast<uint32_t>(length) >> 29;
  unsigned partLen = 64 - index;
  unsigned i = 0;
  if (length >= partLen) {
    std::memcpy(&buffer[index], input, partLen);
    Transform(state, buffer);
    for (i = partLen; i + 63 < length; i += 64) Transform(state, &input[i]);
    index = 0;
  }
  // Fewer than 64 bytes remain here. If no block was completed, i is still 0 and index still
  // points behind the earlier bytes, so the input is appended.
  std::memcpy(&buffer[index], &input[i], length - i);
}

int MD5_CTX::Final(unsigned char digest[16]) {
  unsigned char bits[8];
  // The length must be taken before the padding goes in, because Update counts padding bytes too.
  Encode(bits, count, 8);
  unsigned index = (count[0] >> 3) & 0x3F;
  // Pads to 56 modulo 64, leaving room for the 8 length bytes, and always by at least one byte:
  // index 55 gives 1, index 56 gives 64. The second Update then completes the block exactly and
  // buffer holds nothing pending.
  unsigned padLen = index < 56 ? 56 - index : 120 - index;
  unsigned char pad[64];
  std::memcpy(pad, padding, sizeof(pad));
  Update(pad, padLen);
  Update(bits, 8);
  Encode(digest, state, 16);
  // Clear everything the message left behind and start over.
  std::memset(state, 0, sizeof(state));
  std::memset(count, 0, sizeof(count));
  std::memset(buffer, 0, sizeof(buffer));
  // Needed after the clearing: a zeroed state is not the MD5 starting value, and the next message
  // would hash wrongly.
  Init();
  return 0;
}

// Sixty-four steps in four rounds that differ in mixing function, shifts and word order: the word
// index advances by 1, 5, 3 and 7 modulo 16. The order of the calls matters, as each step uses the
// results of those before it.
void MD5_CTX::Transform(uint32_t st[4], const unsigned char block[64]) {
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
  uint32_t x[16];
  Decode(x, block, 64);

  FF(a, b, c, d, x[0], kS11, 0xd76aa478);
  FF(d, a, b, c, x[1], kS12, 0xe8c7b756);
  FF(c, d, a, b, x[2], kS13, 0x242070db);
  FF(b, c, d, a, x[3], kS14, 0xc1bdceee);
  FF(a, b, c, d, x[4], kS11, 0xf57c0faf);
  FF(d, a, b, c, x[5], kS12, 0x4787c62a);
  FF(c, d, a, b, x[6], kS13, 0xa8304613);
  FF(b, c, d, a, x[7], kS14, 0xfd469501);
  FF(a, b, c, d, x[8], kS11, 0x698098d8);
  FF(d, a, b, c, x[9], kS12, 0x8b44f7af);
  FF(c, d, a, b, x[10], kS13, 0xffff5bb1);
  FF(b, c, d, a, x[11], kS14, 0x895cd7be);
  FF(a, b, c, d, x[12], kS11, 0x6b901122);
  FF(d, a, b, c, x[13], kS12, 0xfd987193);
  FF(c, d, a, b, x[14], kS13, 0xa679438e);
  FF(b, c, d, a, x[15], kS14, 0x49b40821);

  GG(a, b, c, d, x[1], kS21, 0xf61e2562);
  GG(d, a, b, c, x[6], kS22, 0xc040b340);
  GG(c, d, a, b, x[11], kS23, 0x265e5a51);
  GG(b, c, d, a, x[0], kS24, 0xe9b6c7aa);
  GG(a, b, c, d, x[5], kS21, 0xd62f105d);
  GG(d, a, b, c, x[10], kS22, 0x02441453);
  GG(c, d, a, b, x[15], kS23, 0xd8a1e681);
  GG(b, c, d, a, x[4], kS24, 0xe7d3fbc8);
  GG(a, b, c, d, x[9], kS21, 0x21e1cde6);
  GG(d, a, b, c, x[14], kS22, 0xc33707d6);
  GG(c, d, a, b, x[3], kS23, 0xf4d50d87);
  GG(b, c, d, a, x[8], kS24, 0x455a14ed);
  GG(a, b, c, d, x[13], kS21, 0xa9e3e905);
  GG(d, a, b, c, x[2], kS22, 0xfcefa3f8);
  GG(c, d, a, b, x[7], kS23, 0x676f02d9);
  GG(b, c, d, a, x[12], kS24, 0x8d2a4c8a);

  HH(a, b, c, d, x[5], kS31, 0xfffa3942);
  HH(d, a, b, c, x[8], kS32, 0x8771f681);
  HH(c, d, a, b, x[11], kS33, 0x6d9d6122);
  HH(b, c, d, a, x[14], kS34, 0xfde5380c);
  HH(a, b, c, d, x[1], kS31, 0xa4beea44);
  HH(d, a, b, c, x[4], kS32, 0x4bdecfa9);
  HH(c, d, a, b, x[7], kS33, 0xf6bb4b60);
  HH(b, c, d, a, x[10], kS34, 0xbebfbc70);
  HH(a, b, c, d, x[13], kS31, 0x289b7ec6);
  HH(d, a, b, c, x[0], kS32, 0xeaa127fa);
  HH(c, d, a, b, x[3], kS33, 0xd4ef3085);
  HH(b, c, d, a, x[6], kS34, 0x04881d05);
  HH(a, b, c, d, x[9], kS31, 0xd9d4d039);
  HH(d, a, b, c, x[12], kS32, 0xe6db99e5);
  HH(c, d, a, b, x[15], kS33, 0x1fa27cf8);
  HH(b, c, d, a, x[2], kS34, 0xc4ac5665);

  II(a, b, c, d, x[0], kS41, 0xf4292244);
  II(d, a, b, c, x[7], kS42, 0x432aff97);
  II(c, d, a, b, x[14], kS43, 0xab9423a7);
  II(b, c, d, a, x[5], kS44, 0xfc93a039);
  II(a, b, c, d, x[12], kS41, 0x655b59c3);
  II(d, a, b, c, x[3], kS42, 0x8f0ccc92);
  II(c, d, a, b, x[10], kS43, 0xffeff47d);
  II(b, c, d, a, x[1], kS44, 0x85845dd1);
  II(a, b, c, d, x[8], kS41, 0x6fa87e4f);
  II(d, a, b, c, x[15], kS42, 0xfe2ce6e0);
  II(c, d, a, b, x[6], kS43, 0xa3014314);
  II(b, c, d, a, x[13], kS44, 0x4e0811a1);
  II(a, b, c, d, x[4], kS41, 0xf7537e82);
  II(d, a, b, c, x[11], kS42, 0xbd3af235);
  II(c, d, a, b, x[2], kS43, 0x2ad7d2bb);
  II(b, c, d, a, x[9], kS44, 0xeb86d391);

  // Adding the incoming state chains the blocks, so the digest depends on all earlier ones.
  st[0] += a;
  st[1] += b;
  st[2] += c;
  st[3] += d;
  std::memset(x, 0, sizeof(x));
}

// Low byte first, whatever the host's byte order: 0x67452301 becomes 01 23 45 67. length counts
// bytes and must be a multiple of 4.
void MD5_CTX::Encode(unsigned char* output, const uint32_t* input, unsigned length) {
  for (unsigned i = 0, j = 0; j < length; ++i, j += 4) {
    output[j] = static_cast<unsigned char>(input[i] & 0xFF);
    output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xFF);
    output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xFF);
    output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xFF);
  }
}

void MD5_CTX::Decode(uint32_t* output, const unsigned char* input, unsigned length) {
  for (unsigned i = 0, j = 0; j < length; ++i, j += 4) {
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int, would be
    // shifted into the sign bit.
    output[i] = static_cast<uint32_t>(input[j]) | (static_cast<uint32_t>(input[j + 1]) << 8) |
                (static_cast<uint32_t>(input[j + 2]) << 16) | (static_cast<uint32_t>(input[j + 3]) << 24);
  }
}

namespace {

void DigestToHex(const unsigned char digest[16], char hex[33]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  hex[32] = '\0';
}

}  // namespace

// text must not overlap out, which is cleared before text is read.
void Md5HexString(const char* text, char* out, int outLen) {
  if (!out || outLen <= 0) return;
  std::memset(out, 0, static_cast<size_t>(outLen));
  if (!text) return;
  MD5_CTX ctx;
  // Hash in pieces so that texts longer than an unsigned count stay whole.
  size_t left = std::strlen(text);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (left > 0) {
    unsigned piece = left > 0x40000000u ? 0x40000000u : static_cast<unsigned>(left);
    ctx.Update(p, piece);
    p += piece;
    left -= piece;
  }
  unsigned char digest[16];
  ctx.Final(digest);
  char hex[33];
  DigestToHex(digest, hex);
  // Holds back one byte for the terminator: outLen 17 yields 16 digits, outLen 1 yields none.
  size_t n = static_cast<size_t>(outLen) - 1;
  if (n > 32) n = 32;
  std::memcpy(out, hex, n);
}

// Zero bytes inside data are hashed like others. A null data gives the digest of the empty
// message, whatever length says.
std::string Md5HexDigest(const void* data, size_t length) {
  MD5_CTX ctx;
  const auto* p = static_cast<const unsigned char*>(data);
  while (p && length > 0) {
    unsigned piece = length > 0x40000000u ? 0x40000000u : static_cast<unsigned>(length);
    ctx.Update(p, piece);
    p += piece;
    length -= piece;
  }
  unsigned char digest[16];
  ctx.Final(digest);
  char hex[33];
  DigestToHex(digest, hex);
  return std::string(hex, 32);
}

}  // namespace qx
