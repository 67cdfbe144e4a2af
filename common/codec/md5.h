// MD5 message digest (RFC 1321) and its lower-case hexadecimal text.
//
// MD5_CTX follows the RFC's reference routines: Init, Update, Final (which also clears the
// context and initialises it again, so one object hashes message after message) and the
// compression function Transform.
#pragma once

#include <cstdint>
#include <string>

namespace qx {

class MD5_CTX {
 public:
  MD5_CTX();
  virtual ~MD5_CTX();
  MD5_CTX(const MD5_CTX&) = default;
  MD5_CTX& operator=(const MD5_CTX&) = default;

  // State and count back to their initial values, padding block set.
  void Init();
  // Adds length bytes of input to the message.
  void Update(const unsigned char* input, unsigned length);
  // Pads the message, writes the 16-byte digest and starts over; always 0.
  int Final(unsigned char digest[16]);
  // The compression function over one 64-byte block.
  static void Transform(uint32_t state[4], const unsigned char block[64]);

 private:
  static void Encode(unsigned char* output, const uint32_t* input, unsigned length);
  static void Decode(uint32_t* output, const unsigned char* input, unsigned length);

  uint32_t state[4];          // A, B, C, D
  uint32_t count[2];          // message length in bits modulo 2^64, low word first
  unsigned char buffer[64];   // input not yet transformed
  unsigned char padding[64];  // 0x80 followed by 63 zero bytes
};

// Hashes the bytes of text up to its terminating zero and writes the 32 lower-case hex
// digits into out: outLen bytes of out are cleared and the first min(32, outLen - 1) digits
// copied, so out is always terminated. A null out or an outLen of 0 or less writes
// nothing; a null text clears out and gives no digits.
void Md5HexString(const char* text, char* out, int outLen);

// The 32 lower-case hex digits of the digest of length bytes.
std::string Md5HexDigest(const void* data, size_t length);

}  // namespace qx
