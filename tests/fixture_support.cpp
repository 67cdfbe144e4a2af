// SHA-256 of the fixture checks (see fixture_support.h), FIPS 180-4, of bytes and of files.
#include "fixture_support.h"

namespace qxtest {

namespace {

// Computes SHA-256 incrementally: Update cuts input of any length into 64-byte blocks, Compress
// folds each block into the eight words of m_h, and Hex sends the padding through Update as well
// before printing the state. Between calls m_fill bytes wait in m_block, while m_len counts
// everything fed in. Hex changes all of this state, so an object yields one digest and needs Reset
// before it hashes anything else. Sha256OfFile drives the same path with successive pieces of a
// file.
uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

void Sha256::Reset() {
  static const uint32_t init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(m_h, init, sizeof m_h);
  m_len = 0;
  m_fill = 0;
}

void Sha256::Update(const uint8_t* p, size_t n) {
  m_len += n;
  while (n > 0) {
    // Allowed only while m_block is empty, since waiting bytes come first in the message. After 10
    // bytes, an Update of 150 tops the block up with 54, compresses 64 in place and leaves 32
    // waiting.
    if (m_fill == 0 && n >= 64) {  // whole blocks straight from the input
      Compress(p);
      p += 64;
      n -= 64;
      continue;
    }
    const size_t take = std::min(n, size_t{64} - m_fill);
    std::memcpy(m_block + m_fill, p, take);
    m_fill += take;
    p += take;
    n -= take;
    if (m_fill == 64) {
      Compress(m_block);
      m_fill = 0;
    }
  }
}

std::string Sha256::Hex() {
  // Taken before the padding, because Update adds the padding bytes to m_len too.
  const uint64_t bits = m_len * 8;
  const uint8_t pad = 0x80;
  Update(&pad, 1);
  // Zeros run until 8 bytes are left in a block, going through a block end if need be: with 60
  // message bytes m_fill is 61 after the 0x80, so 3 zeros close that block and 56 more follow.
  const uint8_t zero = 0;
  while (m_fill != 56) Update(&zero, 1);
  uint8_t len[8];
  // Most significant byte first; these 8 bytes fill the block, so the Update below runs the last
  // Compress.
  for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Update(len, 8);
  char out[65];
  // Each call writes 8 digits and a terminator that the next one overwrites; the last terminator
  // needs out[64].
  for (int i = 0; i < 8; ++i) std::snprintf(out + 8 * i, 9, "%08x", m_h[i]);
  return std::string(out, 64);
}

void Sha256::Compress(const uint8_t* b) {
  static const uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    // Assembled by shifts, so the result doesn't depend on the host's byte order or on the
    // alignment of b.
    w[i] = (uint32_t{b[4 * i]} << 24) | (uint32_t{b[4 * i + 1]} << 16) | (uint32_t{b[4 * i + 2]} << 8) |
           b[4 * i + 3];
  }
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = m_h[0], bb = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4], f = m_h[5], g = m_h[6], h = m_h[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = bb;
    bb = a;
    a = t1 + t2;
  }
  m_h[0] += a;
  m_h[1] += bb;
  m_h[2] += c;
  m_h[3] += d;
  m_h[4] += e;
  m_h[5] += f;
  m_h[6] += g;
  m_h[7] += h;
}

std::string Sha256OfFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "";
  Sha256 s;
  static thread_local std::vector<char> piece(size_t{256} << 10);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    // The last read usually comes up short and ends the loop, yet its gcount bytes still belong to
    // the digest. An empty file adds none and gives the digest of an empty message.
    s.Update(reinterpret_cast<const uint8_t*>(piece.data()), static_cast<size_t>(in.gcount()));
  }
  return s.Hex();
}

}  // namespace qxtest
