/*
 * Encrypts and decrypts byte streams with AES-128, using lookup tables that are built on first use
 * and then shared by all contexts. Key setup expands 16 key bytes into 44 words, laid out for the
 * direction in which the block functions walk them. The update calls cut input into blocks, hand
 * each to a per-mode step that keeps the chaining value current, and hold the remainder in the
 * context for the final call. Set the mode before the decryption key and before the reset, since
 * both read it. The two whole-buffer helpers run this sequence once in ECB mode on a context of
 * their own.
 */
#include "common/codec/aes.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qx {
namespace {

// Cipher tables, built once from the FIPS-197 definitions: S-boxes from the multiplicative
// inverse in GF(2^8) (polynomial 0x11B) and the affine transform with constant 0x63; round
// tables combine SubBytes with MixColumns (forward) or InvMixColumns (inverse) for one
// byte of a little-endian column word.
struct AesTables {
  uint8_t fsb[256];
  uint8_t rsb[256];
  // ft[k] is ft[0] with each entry rotated left by 8k bits, so byte k of a state word indexes its
  // table directly and no rotation is needed per lookup. For input 0 the S-box gives 0x63, hence
  // ft[0][0] = 0xA56363C6 and ft[1][0] = 0x6363C6A5.
  uint32_t ft[4][256];
  uint32_t rt[4][256];
  // One constant per key expansion step: 1, 2, 4 and so on up to 0x80, then 0x1B and 0x36 once
  // doubling passes eight bits.
  uint32_t rcon[10];
};

AesTables g_aesTables;
// Guards the single build of g_aesTables; code that reads the tables gets them through Tables(),
// so it can't see them half filled.
std::once_flag g_aesTablesOnce;

// Multiplies by 2 in GF(2^8). When the top bit is shifted out, 0x1B brings the result back into
// the field: 0x57 gives 0xAE, and 0xAE gives 0x47.
inline uint8_t XTime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00)); }

// Shift-and-add multiplication: a doubles on each pass and is added, by XOR, where b has a bit
// set. For b = 0x0E the result is 2a ^ 4a ^ 8a.
inline uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

inline uint32_t Rotl8(uint32_t w) { return (w << 8) | (w >> 24); }

void BuildAesTables() {
  AesTables& t = g_aesTables;
  // Powers and logarithms of the generator 3.
  uint8_t pow[256];
  uint8_t log[256] = {};
  uint8_t x = 1;
  // The powers of 3 run through all 255 nonzero values and come back to 1 at i = 255. That last
  // pass leaves log[1] at 255, so the inverse of 1 is looked up as pow[0] = 1.
  for (int i = 0; i < 256; ++i) {
    pow[i] = x;
    log[x] = static_cast<uint8_t>(i);
    // x ^ 2x is 3x in this field, which steps to the next power.
    x = static_cast<uint8_t>(x ^ XTime(x));
  }
  x = 1;
  for (int i = 0; i < 10; ++i) {
    t.rcon[i] = x;
    x = XTime(x);
  }
  for (int i = 0; i < 256; ++i) {
    // Since 3^255 = 1, the inverse of 3^n is 3^(255 - n). Zero has no logarithm and no inverse,
    // and the S-box definition maps it to 0 here.
    uint8_t inv = i == 0 ? 0 : pow[255 - log[i]];
    uint8_t s = inv;
    uint8_t y = inv;
    // The affine transform is the XOR of the inverse with its four left rotations, then 0x63. For
    // i = 1 the rotations add 2, 4, 8 and 16 to give 0x1F, and 0x1F ^ 0x63 = 0x7C.
    for (int k = 0; k < 4; ++k) {
      y = static_cast<uint8_t>((y << 1) | (y >> 7));
      s ^= y;
    }
    s ^= 0x63;
    t.fsb[i] = s;
    t.rsb[s] = static_cast<uint8_t>(i);
  }
  // A second loop is needed because rsb is filled in S-box output order and is complete only after
  // the first loop ends.
  for (int i = 0; i < 256; ++i) {
    uint8_t s = t.fsb[i];
    // Column bytes (low byte first): 2s, s, s, 3s.
    uint32_t f = static_cast<uint32_t>(XTime(s)) | (static_cast<uint32_t>(s) << 8) |
                 (static_cast<uint32_t>(s) << 16) | (static_cast<uint32_t>(XTime(s) ^ s) << 24);
    uint8_t r = t.rsb[i];
    // Column bytes: 14r, 9r, 13r, 11r.
    uint32_t g = static_cast<uint32_t>(GfMul(r, 0x0E)) | (static_cast<uint32_t>(GfMul(r, 0x09)) << 8) |
                 (static_cast<uint32_t>(GfMul(r, 0x0D)) << 16) |
                 (static_cast<uint32_t>(GfMul(r, 0x0B)) << 24);
    for (int k = 0; k < 4; ++k) {
      t.ft[k][i] = f;
      t.rt[k][i] = g;
      f = Rotl8(f);
      g = Rotl8(g);
    }
  }
}

// The first caller builds the tables while concurrent callers wait in call_once; afterwards the
// tables are only read.
const AesTables& Tables() {
  std::call_once(g_aesTablesOnce, BuildAesTables);
  return g_aesTables;
}

inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t B0(uint32_t w) { return w & 0xFF; }
inline uint32_t B1(uint32_t w) { return (w >> 8) & 0xFF; }
inline uint32_t B2(uint32_t w) { return (w >> 16) & 0xFF; }
inline uint32_t B3(uint32_t w) { return w >> 24; }

// Each pass derives the next four words from the previous four, so the tenth pass writes
// rk[40..43], the end of the array. Both key setters start from this schedule.
void ExpandKey(const uint8_t key[16], uint32_t rk[kAesRoundKeyWords]) {
  const AesTables& t = Tables();
  for (int i = 0; i < 4; ++i) rk[i] = LoadLe32(key + 4 * i);
  for (int i = 0; i < 10; ++i) {
    uint32_t* w = rk + 4 * i;
    uint32_t last = w[3];
    // SubWord(RotWord(last)) with the first byte of the word in the low bits.
    uint32_t sub = static_cast<uint32_t>(t.fsb[B1(last)]) | (static_cast<uint32_t>(t.fsb[B2(last)]) << 8) |
                   (static_cast<uint32_t>(t.fsb[B3(last)]) << 16) |
                   (static_cast<uint32_t>(t.fsb[B0(last)]) << 24);
    // The round constant belongs to the first byte of the word, which is the low byte in this
    // little-endian layout, so it is XORed in without a shift.
    w[4] = w[0] ^ sub ^ t.rcon[i];
    w[5] = w[1] ^ w[4];
    w[6] = w[2] ^ w[5];
    w[7] = w[3] ^ w[6];
  }
}

// Works byte by byte at equal indexes, so dst may be the same buffer as a or b; the CFB and CBC
// steps rely on this.
inline void XorBlock(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  for (unsigned i = 0; i < kAesBlockSize; ++i) dst[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

// The range test depends on the mode constants being consecutive, 1 to 4; a new mode has to extend
// the range and both per-block switches.
bool IsKnownMode(int32_t mode) { return mode >= kAesModeEcb && mode <= kAesModeCfb; }

// One block of the encryption direction: in and out are distinct 16-byte ranges.
void EncryptOneBlock(AesContext* ctx, const uint8_t* in, uint8_t* out) {
  switch (ctx->mode) {
    case kAesModeEcb:
      std::memcpy(out, in, kAesBlockSize);
      AesEncryptBlock(ctx->roundKeys, ctx->keyWords, out);
      break;
    // The ciphertext just produced becomes the value mixed into the next plaintext block.
    case kAesModeCbc:
      XorBlock(out, in, ctx->chain);
      AesEncryptBlock(ctx->roundKeys, ctx->keyWords, out);
      std::memcpy(ctx->chain, out, kAesBlockSize);
      break;
    // The chain is encrypted over and over without taking in any data, so the keystream depends
    // only on key and iv, and decryption does the same.
    case kAesModeOfb:
      AesEncryptBlock(ctx->roundKeys, ctx->keyWords, ctx->chain);
      XorBlock(out, in, ctx->chain);
      break;
    // The encrypted chain XORed with the plaintext is the ciphertext, and it stays in the chain as
    // input for the next block.
    case kAesModeCfb:
      AesEncryptBlock(ctx->roundKeys, ctx->keyWords, ctx->chain);
      XorBlock(ctx->chain, ctx->chain, in);
      std::memcpy(out, ctx->chain, kAesBlockSize);
      break;
  }
}

// One block of the decryption direction.
void DecryptOneBlock(AesContext* ctx, const uint8_t* in, uint8_t* out) {
  uint8_t saved[16];
  switch (ctx->mode) {
    case kAesModeEcb:
      std::memcpy(out, in, kAesBlockSize);
      AesDecryptBlock(ctx->roundKeys, ctx->keyWords, out);
      break;
    case kAesModeCbc:
      // The next chaining value is this ciphertext, but the old chain is still needed for the XOR
      // below. The copy keeps the ciphertext until the chain can be replaced.
      std::memcpy(saved, in, kAesBlockSize);
      std::memcpy(out, in, kAesBlockSize);
      AesDecryptBlock(ctx->roundKeys, ctx->keyWords, out);
      XorBlock(out, out, ctx->chain);
      std::memcpy(ctx->chain, saved, kAesBlockSize);
      break;
    case kAesModeOfb:
      AesEncryptBlock(ctx->roundKeys, ctx->keyWords, ctx->chain);
      XorBlock(out, in, ctx->chain);
      break;
    case kAesModeCfb:
      std::memcpy(saved, in, kAesBlockSize);
      // The forward cipher is used here too: the keystream is the encrypted previous ciphertext,
      // so the context must hold the encryption schedule.
      AesEncryptBlock(ctx->roundKeys, ctx->keyWords, ctx->chain);
      XorBlock(out, in, ctx->chain);
      std::memcpy(ctx->chain, saved, kAesBlockSize);
      break;
  }
}

// Output for the stream modes at the end: the keystream of one more block over the
// count held-back bytes.
void FinishStreamMode(AesContext* ctx, uint8_t* out, unsigned* outLen, bool decrypting) {
  // The output is as long as the held input, with no padding. Encryption arrives with 0 to 15
  // bytes, decryption with up to 16, because its update keeps a full last block back.
  AesEncryptBlock(ctx->roundKeys, ctx->keyWords, ctx->chain);
  unsigned n = ctx->count > kAesBlockSize ? kAesBlockSize : ctx->count;
  for (unsigned i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(ctx->partial[i] ^ ctx->chain[i]);
  if (ctx->mode == kAesModeCfb && !decrypting) {
    for (unsigned i = 0; i < n; ++i) ctx->chain[i] = out[i];
  }
  *outLen = n;
}

// The iv placed in the contexts of the whole-buffer helpers; ECB never reads it.
constexpr uint8_t kAesBufferIv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                      0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

}  // namespace

// Sets only mode, padding and iv. Call it before choosing another mode or padding, as it
// overwrites both, and follow it with a key setter and AesReset, which prepare the remaining
// fields.
void AesInit(const uint8_t* iv, AesContext* ctx) {
  if (!ctx) return;
  ctx->mode = kAesModeEcb;
  ctx->padding = kAesPaddingPkcs7;
  if (iv)
    std::memcpy(ctx->iv, iv, kAesBlockSize);
  else
    std::memset(ctx->iv, 0, kAesBlockSize);
}

void AesSetKey(const uint8_t key[16], AesContext* ctx) {
  if (!ctx || !key) return;
  ctx->keyWords = 4;
  ExpandKey(key, ctx->roundKeys);
}

// Builds the schedule in a local array first, because the inverse cipher needs the round keys in
// reverse order and mostly transformed.
int AesSetDecryptKey(const uint8_t key[16], AesContext* ctx) {
  if (!ctx || !key) return 0;
  const AesTables& t = Tables();
  uint32_t ek[kAesRoundKeyWords];
  ExpandKey(key, ek);
  ctx->keyWords = 4;
  if (ctx->mode == kAesModeOfb || ctx->mode == kAesModeCfb) {
    // OFB and CFB run the forward cipher in both directions: decrypting in these modes
    // needs the encryption schedule, so the decryption key of such a context is that one.
    std::memcpy(ctx->roundKeys, ek, sizeof(ek));
    return 0;
  }
  uint32_t* dk = ctx->roundKeys;
  for (int i = 0; i < 4; ++i) dk[i] = ek[40 + i];
  // Round keys 9 down to 1 go to dk[4..39]: round 9 is read from ek[36..39] and stored at
  // dk[4..7], round 1 is read from ek[4..7] and stored at dk[36..39]. The first and last round
  // keys are only swapped, since no InvMixColumns step adjoins them.
  for (int round = 9, o = 4; round >= 1; --round, o += 4) {
    for (int i = 0; i < 4; ++i) {
      uint32_t w = ek[4 * round + i];
      // InvMixColumns of the round key: the inverse round tables applied to S(w) undo
      // their built-in inverse S-box.
      dk[o + i] =
          t.rt[0][t.fsb[B0(w)]] ^ t.rt[1][t.fsb[B1(w)]] ^ t.rt[2][t.fsb[B2(w)]] ^ t.rt[3][t.fsb[B3(w)]];
    }
  }
  for (int i = 0; i < 4; ++i) dk[40 + i] = ek[i];
  return 0;
}

// Starts a new message under the same key by dropping held bytes and restoring the iv. The mode
// must already be set, because ECB leaves the chain untouched.
int AesReset(AesContext* ctx) {
  if (!ctx) return 0;
  ctx->count = 0;
  if (ctx->mode != kAesModeEcb) std::memcpy(ctx->chain, ctx->iv, kAesBlockSize);
  return 0;
}

void AesEncryptBlock(const uint32_t roundKeys[kAesRoundKeyWords], int /*keyWords*/, uint8_t block[16]) {
  const AesTables& t = Tables();
  const uint32_t* rk = roundKeys;
  // The first round key is mixed in before any substitution; the nine table rounds and the last
  // round use the other ten.
  uint32_t x0 = LoadLe32(block) ^ rk[0];
  uint32_t x1 = LoadLe32(block + 4) ^ rk[1];
  uint32_t x2 = LoadLe32(block + 8) ^ rk[2];
  uint32_t x3 = LoadLe32(block + 12) ^ rk[3];
  for (int round = 1; round < 10; ++round) {
    rk += 4;
    // Each lookup does SubBytes and MixColumns for one byte. Taking bytes 0 to 3 from successive
    // columns x0, x1, x2, x3 is ShiftRows. All four new columns read all four old ones, so the x
    // values may change only after y3 is known.
    uint32_t y0 = rk[0] ^ t.ft[0][B0(x0)] ^ t.ft[1][B1(x1)] ^ t.ft[2][B2(x2)] ^ t.ft[3][B3(x3)];
    uint32_t y1 = rk[1] ^ t.ft[0][B0(x1)] ^ t.ft[1][B1(x2)] ^ t.ft[2][B2(x3)] ^ t.ft[3][B3(x0)];
    uint32_t y2 = rk[2] ^ t.ft[0][B0(x2)] ^ t.ft[1][B1(x3)] ^ t.ft[2][B2(x0)] ^ t.ft[3][B3(x1)];
    uint32_t y3 = rk[3] ^ t.ft[0][B0(x3)] ^ t.ft[1][B1(x0)] ^ t.ft[2][B2(x1)] ^ t.ft[3][B3(x2)];
    x0 = y0;
    x1 = y1;
    x2 = y2;
    x3 = y3;
  }
  rk += 4;
  // The last round has no MixColumns, so it takes plain S-box bytes instead of the combined
  // tables.
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return k ^ (static_cast<uint32_t>(t.fsb[B0(a)]) | (static_cast<uint32_t>(t.fsb[B1(b)]) << 8) |
                (static_cast<uint32_t>(t.fsb[B2(c)]) << 16) | (static_cast<uint32_t>(t.fsb[B3(d)]) << 24));
  };
  StoreLe32(block, last(x0, x1, x2, x3, rk[0]));
  StoreLe32(block + 4, last(x1, x2, x3, x0, rk[1]));
  StoreLe32(block + 8, last(x2, x3, x0, x1, rk[2]));
  StoreLe32(block + 12, last(x3, x0, x1, x2, rk[3]));
}

void AesDecryptBlock(const uint32_t roundKeys[kAesRoundKeyWords], int /*keyWords*/, uint8_t block[16]) {
  const AesTables& t = Tables();
  const uint32_t* rk = roundKeys;
  uint32_t x0 = LoadLe32(block) ^ rk[0];
  uint32_t x1 = LoadLe32(block + 4) ^ rk[1];
  uint32_t x2 = LoadLe32(block + 8) ^ rk[2];
  uint32_t x3 = LoadLe32(block + 12) ^ rk[3];
  for (int round = 1; round < 10; ++round) {
    rk += 4;
    // The columns are taken in the opposite order to encryption, x0, x3, x2, x1, which undoes
    // ShiftRows. The tables include InvMixColumns, which is why the middle round keys have to be
    // transformed the same way.
    uint32_t y0 = rk[0] ^ t.rt[0][B0(x0)] ^ t.rt[1][B1(x3)] ^ t.rt[2][B2(x2)] ^ t.rt[3][B3(x1)];
    uint32_t y1 = rk[1] ^ t.rt[0][B0(x1)] ^ t.rt[1][B1(x0)] ^ t.rt[2][B2(x3)] ^ t.rt[3][B3(x2)];
    uint32_t y2 = rk[2] ^ t.rt[0][B0(x2)] ^ t.rt[1][B1(x1)] ^ t.rt[2][B2(x0)] ^ t.rt[3][B3(x3)];
    uint32_t y3 = rk[3] ^ t.rt[0][B0(x3)] ^ t.rt[1][B1(x2)] ^ t.rt[2][B2(x1)] ^ t.rt[3][B3(x0)];
    x0 = y0;
    x1 = y1;
    x2 = y2;
    x3 = y3;
  }
  rk += 4;
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return k ^ (static_cast<uint32_t>(t.rsb[B0(a)]) | (static_cast<uint32_t>(t.rsb[B1(b)]) << 8) |
                (static_cast<uint32_t>(t.rsb[B2(c)]) << 16) | (static_cast<uint32_t>(t.rsb[B3(d)]) << 24));
  };
  StoreLe32(block, last(x0, x3, x2, x1, rk[0]));
  StoreLe32(block + 4, last(x1, x0, x3, x2, rk[1]));
  StoreLe32(block + 8, last(x2, x1, x0, x3, rk[2]));
  StoreLe32(block + 12, last(x3, x2, x1, x0, rk[3]));
}

// With PKCS#7 and 13 bytes held, partial[13..15] each become 3. With none held, the whole block
// becomes 16s, so a pad is always there to remove.
int AesPad(uint8_t partial[16], unsigned count, int padding) {
  if (padding == kAesPaddingNone) return count == 0 ? 0 : kAesErrNotAligned;
  if (padding == kAesPaddingPkcs7) {
    if (count >= kAesBlockSize) count = 0;  // a full block pads with a block of its own
    uint8_t fill = static_cast<uint8_t>(kAesBlockSize - count);
    std::memset(partial + count, fill, fill);
    return fill;
  }
  return kAesErrBadArgument;
}

int AesUnpad(const uint8_t block[16], int padding) {
  if (padding == kAesPaddingNone) return 0;
  if (padding != kAesPaddingPkcs7) return kAesErrBadArgument;
  // The last byte states the pad length, and that many trailing bytes must all repeat it: a final
  // 3 requires block[13..15] to be 3. Zero and values above 16 are rejected before the loop uses n
  // to compute its start.
  unsigned n = block[15];
  if (n < 1 || n > kAesBlockSize) return kAesErrBadPadding;
  for (unsigned i = kAesBlockSize - n; i < kAesBlockSize; ++i) {
    if (block[i] != n) return kAesErrBadPadding;
  }
  return static_cast<int>(n);
}

int AesEncryptUpdate(AesContext* ctx, const uint8_t* in, unsigned len, uint8_t* out, unsigned* outLen) {
  if (!ctx || !outLen || (len > 0 && !in)) return kAesErrBadArgument;
  if (!IsKnownMode(ctx->mode)) return kAesErrBadArgument;
  if (ctx->count >= kAesBlockSize) return kAesErrBadArgument;  // not a context between encryption calls
  // Summed in 64 bits because count 15 plus the largest unsigned length would wrap to 14 and look
  // like a short input.
  uint64_t total = static_cast<uint64_t>(ctx->count) + len;
  if (total < kAesBlockSize) {
    if (len > 0) std::memcpy(ctx->partial + ctx->count, in, len);
    ctx->count += len;
    *outLen = 0;
    return kAesOk;
  }
  // Checked only once a block will be written, so a call that merely adds to partial may pass a
  // null out.
  if (in == out || !out) return kAesErrBadArgument;
  // Completes the held block first, then works straight from the input. With 5 bytes held and 30
  // given, 11 complete the first block, 16 form a second, and 3 stay in partial with *outLen = 32.
  unsigned take = kAesBlockSize - ctx->count;
  std::memcpy(ctx->partial + ctx->count, in, take);
  EncryptOneBlock(ctx, ctx->partial, out);
  unsigned done = kAesBlockSize;
  const uint8_t* src = in + take;
  unsigned left = len - take;
  while (left >= kAesBlockSize) {
    EncryptOneBlock(ctx, src, out + done);
    src += kAesBlockSize;
    left -= kAesBlockSize;
    done += kAesBlockSize;
  }
  if (left > 0) std::memcpy(ctx->partial, src, left);
  ctx->count = left;
  *outLen = done;
  return kAesOk;
}

int AesEncryptFinal(AesContext* ctx, uint8_t* out, unsigned* outLen) {
  if (!ctx || !outLen || !out) return kAesErrBadArgument;
  *outLen = 0;
  if (ctx->count >= kAesBlockSize) return kAesErrBadArgument;
  switch (ctx->mode) {
    case kAesModeEcb:
    case kAesModeCbc: {
      // Without padding nothing is written: the data either ended on a block boundary or the call
      // reports the misfit.
      if (ctx->padding == kAesPaddingNone) return ctx->count == 0 ? kAesOk : kAesErrNotAligned;
      if (ctx->padding != kAesPaddingPkcs7) return kAesErrBadArgument;
      AesPad(ctx->partial, ctx->count, ctx->padding);
      EncryptOneBlock(ctx, ctx->partial, out);
      ctx->count = 0;
      *outLen = kAesBlockSize;
      return kAesOk;
    }
    case kAesModeOfb:
    case kAesModeCfb:
      FinishStreamMode(ctx, out, outLen, false);
      ctx->count = 0;
      return kAesOk;
    default:
      return kAesErrBadArgument;
  }
}

int AesDecryptUpdate(AesContext* ctx, const uint8_t* in, unsigned len, uint8_t* out, unsigned* outLen) {
  if (!ctx || !outLen || (len > 0 && !in)) return kAesErrBadArgument;
  if (!IsKnownMode(ctx->mode)) return kAesErrBadArgument;
  // A count of 16 is valid here, unlike in encryption, because a full block is held until more
  // input shows it isn't the last.
  if (ctx->count > kAesBlockSize) return kAesErrBadArgument;
  uint64_t total = static_cast<uint64_t>(ctx->count) + len;
  if (total <= kAesBlockSize) {
    // The last block always stays in partial for the final step.
    if (len > 0) std::memcpy(ctx->partial + ctx->count, in, len);
    ctx->count += len;
    *outLen = 0;
    return kAesOk;
  }
  if (in == out || !out) return kAesErrBadArgument;
  unsigned take = kAesBlockSize - ctx->count;
  std::memcpy(ctx->partial + ctx->count, in, take);
  DecryptOneBlock(ctx, ctx->partial, out);
  unsigned done = kAesBlockSize;
  const uint8_t* src = in + take;
  unsigned left = len - take;  // at least 1, since total > 16
  // Strictly greater, so 1 to 16 bytes remain. Given 32 bytes on an empty context, only the first
  // block is decrypted; the second waits for AesDecryptFinal, which must strip its padding.
  while (left > kAesBlockSize) {
    DecryptOneBlock(ctx, src, out + done);
    src += kAesBlockSize;
    left -= kAesBlockSize;
    done += kAesBlockSize;
  }
  std::memcpy(ctx->partial, src, left);
  ctx->count = left;
  *outLen = done;
  return kAesOk;
}

int AesDecryptFinal(AesContext* ctx, uint8_t* out, unsigned* outLen) {
  if (!ctx || !outLen || !out) return kAesErrBadArgument;
  *outLen = 0;
  if (ctx->count > kAesBlockSize) return kAesErrBadArgument;
  switch (ctx->mode) {
    case kAesModeEcb:
    case kAesModeCbc: {
      // No ciphertext at all counts as an empty message, not as missing padding.
      if (ctx->count == 0) return kAesOk;
      *outLen = kAesBlockSize;
      if (ctx->count != kAesBlockSize) return kAesErrBadCipherLength;
      DecryptOneBlock(ctx, ctx->partial, out);
      ctx->count = 0;
      int n = AesUnpad(out, ctx->padding);
      // Pad lengths are at most 16 and the error codes start at 0x1001, so one return value can
      // carry either without confusion.
      if (n == kAesErrBadPadding || n == kAesErrBadArgument) return n;
      *outLen = kAesBlockSize - static_cast<unsigned>(n);
      return kAesOk;
    }
    case kAesModeOfb:
    case kAesModeCfb:
      FinishStreamMode(ctx, out, outLen, true);
      ctx->count = 0;
      return kAesOk;
    default:
      return kAesErrBadArgument;
  }
}

int AesEncryptWithStatsKey(const uint8_t* in, int len, uint8_t** out, int* outLen, const uint8_t key[16]) {
  if (!out || !outLen || !key || len < 0 || (len > 0 && !in)) return -1;
  *out = nullptr;
  *outLen = 0;
  // The ciphertext is (len / 16 + 1) * 16 bytes; the allocation keeps room for it and
  // for a terminator, and is limited to what an int length can describe.
  if (static_cast<uint64_t>(len) + 2 * kAesBlockSize > static_cast<uint64_t>(INT32_MAX)) return -1;
  // The ciphertext is at most len + 16 bytes, which this always covers: for len = 0 it is 24 bytes
  // for a single block of 16.
  size_t cap = static_cast<size_t>(len) * 2 + 24;
  auto* buffer = static_cast<uint8_t*>(std::malloc(cap));
  if (!buffer) return -1;
  std::memset(buffer, 0, static_cast<size_t>(len) + 4);
  AesContext ctx{};
  AesInit(kAesBufferIv, &ctx);
  ctx.mode = kAesModeEcb;
  ctx.padding = kAesPaddingPkcs7;
  AesSetKey(key, &ctx);
  AesReset(&ctx);
  unsigned first = 0;
  unsigned second = 0;
  // The final block goes directly behind what the update wrote. For len = 20 the update writes 16
  // bytes and the final call another 16, giving 32.
  if (AesEncryptUpdate(&ctx, in, static_cast<unsigned>(len), buffer, &first) != kAesOk ||
      AesEncryptFinal(&ctx, buffer + first, &second) != kAesOk) {
    std::free(buffer);
    return -1;
  }
  *out = buffer;
  *outLen = static_cast<int>(first + second);
  return 0;
}

int AesDecryptBuffer(const uint8_t* in, int len, uint8_t** out, int* outLen, const uint8_t key[16]) {
  if (!out || !outLen || !key || len < 0 || (len > 0 && !in)) return -1;
  *out = nullptr;
  *outLen = 0;
  // The final step writes a whole block; keep room for it even for input shorter than one.
  size_t cap = static_cast<size_t>(len) + 2;
  // Padding is removed only after the block has been decrypted into the buffer, so 16 bytes plus
  // the two trailing zeros is the minimum.
  if (cap < kAesBlockSize + 2) cap = kAesBlockSize + 2;
  auto* buffer = static_cast<uint8_t*>(std::calloc(cap, 1));
  if (!buffer) return -1;
  AesContext ctx{};
  AesInit(kAesBufferIv, &ctx);
  ctx.mode = kAesModeEcb;
  ctx.padding = kAesPaddingPkcs7;
  // The mode is ECB at this point, so this stores the inverse schedule that AesDecryptBlock
  // expects.
  AesSetDecryptKey(key, &ctx);
  AesReset(&ctx);
  unsigned first = 0;
  unsigned second = 0;
  if (AesDecryptUpdate(&ctx, in, static_cast<unsigned>(len), buffer, &first) != kAesOk ||
      AesDecryptFinal(&ctx, buffer + first, &second) != kAesOk) {
    std::free(buffer);
    return -1;
  }
  // Clear the pad bytes the final block left behind the plaintext.
  std::memset(buffer + first + second, 0, cap - first - second);
  *out = buffer;
  *outLen = static_cast<int>(first + second);
  return 0;
}

}  // namespace qx
