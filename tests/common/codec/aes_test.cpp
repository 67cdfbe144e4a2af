// AES-128 against FIPS-197, NIST SP 800-38A and openssl enc (tool_vectors.inc).
#include "common/codec/aes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec_test_util.h"

namespace {

using namespace qx;
using codectest::FromHex;
using codectest::ToHex;

#include "tool_vectors.inc"

// Checks the AES-128 code against published and tool-made ciphertext, feeding messages in pieces
// of several sizes, and pins the error codes for bad input. Prepare brings a context into a known
// state for one direction, then RunCipher drives the update calls and the final call over a whole
// message. A context carries buffered bytes from call to call, so the tests prepare it again
// before each new message. WordsToBytes and Mul let the key-schedule tests view round keys as
// bytes and recompute them without the code under test.
std::vector<uint8_t> WordsToBytes(const uint32_t* w, int count) {
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) {
    // Low byte first: the word 0x16157E2B comes out as 2b 7e 15 16, so a key's first byte sits in
    // the low bits of its word.
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(w[i] >> (8 * k)));
  }
  return out;
}

// Runs a whole message through update calls of the given piece size and one final call.
// Returns the first nonzero result code, or 0; *out receives everything written.
int RunCipher(AesContext* ctx, bool encrypt, const std::vector<uint8_t>& in, size_t piece,
              std::vector<uint8_t>* out) {
  // The slack leaves room for the padding block that the final call may add; the vector is cut to
  // the written length at the end.
  out->assign(in.size() + 32, 0);
  size_t done = 0;
  size_t at = 0;
  // The body runs once even for an empty message, so length 0 still makes one update call of zero
  // bytes. A piece of 0 with a nonempty message would never advance.
  do {
    // The last piece takes what is left: 64 bytes in pieces of 40 go as 40 and 24.
    size_t n = std::min(piece, in.size() - at);
    unsigned got = 0;
    int rc = encrypt
                 ? AesEncryptUpdate(ctx, in.data() + at, static_cast<unsigned>(n), out->data() + done, &got)
                 : AesDecryptUpdate(ctx, in.data() + at, static_cast<unsigned>(n), out->data() + done, &got);
    // After an update error *out keeps its full in.size() + 32 bytes, so its size means something
    // only when the final call was reached.
    if (rc != 0) return rc;
    done += got;
    at += n;
  } while (at < in.size());
  unsigned got = 0;
  int rc = encrypt ? AesEncryptFinal(ctx, out->data() + done, &got)
                   : AesDecryptFinal(ctx, out->data() + done, &got);
  // Added whatever rc says; got starts at 0, so a final call that fails without setting it adds
  // nothing.
  done += got;
  out->resize(done);
  return rc;
}

// Makes a context ready for the first update call. The mode and padding are stored unchecked,
// which lets tests pass unknown values and see which later call refuses them. The encrypt flag
// only picks the key schedule; it does not bind the context to that direction.
void Prepare(AesContext* ctx, int mode, int padding, const std::vector<uint8_t>& key, const uint8_t* iv,
             bool encrypt) {
  // Has to come first: callers pass uninitialised or already used contexts, and clearing later
  // would wipe the settings made below.
  std::memset(ctx, 0, sizeof(*ctx));
  AesInit(iv, ctx);
  ctx->mode = mode;
  ctx->padding = padding;
  if (encrypt)
    AesSetKey(key.data(), ctx);
  else
    AesSetDecryptKey(key.data(), ctx);
  AesReset(ctx);
}

// Both block calls work in place, so the ciphertext left by the first is the input of the second,
// and the round trip must restore the original bytes. The two directions use separate contexts
// because their key schedules differ.
TEST(Aes, Fips197AppendixC1Block) {
  auto key = FromHex("000102030405060708090a0b0c0d0e0f");
  auto block = FromHex("00112233445566778899aabbccddeeff");
  AesContext ctx{};
  AesSetKey(key.data(), &ctx);
  EXPECT_EQ(ctx.keyWords, 4);
  AesEncryptBlock(ctx.roundKeys, ctx.keyWords, block.data());
  EXPECT_EQ(ToHex(block), "69c4e0d86a7b0430d8cdb78070b4c55a");
  AesContext dec{};
  EXPECT_EQ(AesSetDecryptKey(key.data(), &dec), 0);
  AesDecryptBlock(dec.roundKeys, dec.keyWords, block.data());
  EXPECT_EQ(ToHex(block), "00112233445566778899aabbccddeeff");
}

TEST(Aes, Fips197AppendixA1KeyExpansion) {
  auto key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  AesContext ctx{};
  AesSetKey(key.data(), &ctx);
  // w0..w3 are the key; w4..w7 and w40..w43 as listed in the key-expansion example.
  EXPECT_EQ(ToHex(WordsToBytes(ctx.roundKeys, 4)), "2b7e151628aed2a6abf7158809cf4f3c");
  // A round key is four words, so round r starts at word 4r: offset 4 is round 1 and offset 40 is
  // round 10, the last.
  EXPECT_EQ(ToHex(WordsToBytes(ctx.roundKeys + 4, 4)), "a0fafe1788542cb123a339392a6c7605");
  EXPECT_EQ(ToHex(WordsToBytes(ctx.roundKeys + 40, 4)), "d014f9a8c9ee2589e13f0cc8b6630ca6");
}

// Multiplies in the AES field GF(2^8) by shift and add: each set bit of b XORs in a, which is
// doubled at every step. It is written apart from the cipher so that the schedule test does not
// rest on the code it checks.
uint8_t Mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    if (b & 1) r ^= a;
    // Doubling reduces by the AES polynomial when the top bit falls out: 0x80 becomes 0x100 ^
    // 0x1B, and the cast drops bit 8, leaving 0x1B.
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    b >>= 1;
  }
  return r;
}

// The equivalent inverse cipher uses the round keys in reverse order, with InvMixColumns applied
// to the nine inner ones. The first and last round keys are only swapped.
TEST(Aes, DecryptKeyIsTheEquivalentInverseSchedule) {
  auto key = FromHex("000102030405060708090a0b0c0d0e0f");
  AesContext enc{};
  AesContext dec{};
  AesSetKey(key.data(), &enc);
  AesSetDecryptKey(key.data(), &dec);
  auto ek = WordsToBytes(enc.roundKeys, 44);
  auto dk = WordsToBytes(dec.roundKeys, 44);
  // Bytes 160 to 175 are encryption round key 10, which decryption uses first.
  EXPECT_TRUE(std::equal(dk.begin(), dk.begin() + 16, ek.begin() + 160));
  EXPECT_TRUE(std::equal(dk.begin() + 160, dk.end(), ek.begin()));
  for (int round = 9; round >= 1; --round) {
    for (int col = 0; col < 4; ++col) {
      const uint8_t* a = &ek[16 * round + 4 * col];
      // Encryption round 9 lands in decryption slot 1, at byte 16, and round 1 in slot 9, at byte
      // 144.
      const uint8_t* d = &dk[16 * (10 - round) + 4 * col];
      // InvMixColumns of one column, written out from its matrix.
      EXPECT_EQ(d[0], Mul(a[0], 14) ^ Mul(a[1], 11) ^ Mul(a[2], 13) ^ Mul(a[3], 9));
      EXPECT_EQ(d[1], Mul(a[0], 9) ^ Mul(a[1], 14) ^ Mul(a[2], 11) ^ Mul(a[3], 13));
      EXPECT_EQ(d[2], Mul(a[0], 13) ^ Mul(a[1], 9) ^ Mul(a[2], 14) ^ Mul(a[3], 11));
      EXPECT_EQ(d[3], Mul(a[0], 11) ^ Mul(a[1], 13) ^ Mul(a[2], 9) ^ Mul(a[3], 14));
    }
  }
}

// One mode with the expected ciphertext of the shared four-block plaintext. The hex has to be
// lower case without blanks, because it is compared as text with what ToHex returns.
struct Sp80038aCase {
  int mode;
  const char* cipher;
};

// NIST SP 800-38A, appendix F: F.1.1 ECB, F.2.1 CBC, F.3.13 CFB128, F.4.1 OFB (AES-128).
const Sp80038aCase kSp80038a[] = {
    {kAesModeEcb,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {kAesModeCbc,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {kAesModeCfb,
     "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {kAesModeOfb,
     "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
     "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
};

TEST(Aes, NistSp80038aAllModesAnyPieceSize) {
  auto key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  auto iv = FromHex("000102030405060708090a0b0c0d0e0f");
  auto plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  for (const auto& c : kSp80038a) {
    // 64 and 16 line up with blocks, while 7, 1 and 40 leave part of a block waiting between
    // calls. The output must not depend on how the input was cut.
    for (size_t piece : {size_t{64}, size_t{16}, size_t{7}, size_t{1}, size_t{40}}) {
      SCOPED_TRACE(testing::Message() << "mode " << c.mode << " piece " << piece);
      AesContext ctx;
      Prepare(&ctx, c.mode, kAesPaddingNone, key, iv.data(), true);
      std::vector<uint8_t> out;
      ASSERT_EQ(RunCipher(&ctx, true, plain, piece, &out), 0);
      EXPECT_EQ(ToHex(out), c.cipher);
      // Decryption with the decryption key, as the calling order says.
      Prepare(&ctx, c.mode, kAesPaddingNone, key, iv.data(), false);
      std::vector<uint8_t> back;
      ASSERT_EQ(RunCipher(&ctx, false, out, piece, &back), 0);
      EXPECT_EQ(back, plain);
    }
  }
}

// OFB and CFB run the block cipher forward in both directions, since decryption only XORs the same
// keystream back. A context prepared for encryption can therefore decrypt, where ECB and CBC need
// the inverse schedule.
TEST(Aes, OfbAndCfbAlsoDecryptWithTheEncryptionKey) {
  auto key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  auto iv = FromHex("000102030405060708090a0b0c0d0e0f");
  for (int mode : {kAesModeOfb, kAesModeCfb}) {
    // Picks the row by position: 2 is CFB and 3 is OFB, so reordering kSp80038a breaks this line.
    auto cipher = FromHex(kSp80038a[mode == kAesModeOfb ? 3 : 2].cipher);
    AesContext ctx;
    Prepare(&ctx, mode, kAesPaddingNone, key, iv.data(), true);
    std::vector<uint8_t> back;
    ASSERT_EQ(RunCipher(&ctx, false, cipher, 13, &back), 0);
    EXPECT_EQ(ToHex(back).substr(0, 32), "6bc1bee22e409f96e93d7e117393172a");
  }
}

TEST(Aes, MatchesOpensslEncInEveryModeAndPadding) {
  auto key = FromHex(kToolAesKeyHex);
  auto iv = FromHex(kToolAesIvHex);
  for (const auto& v : kToolAesVectors) {
    // Pieces of 5 never match the 16-byte block, so padding and chaining are also checked with
    // bytes held over between updates.
    for (size_t piece : {size_t{1000}, size_t{5}}) {
      SCOPED_TRACE(testing::Message() << "mode " << v.mode << " padding " << v.padding << " length "
                                      << v.length << " piece " << piece);
      auto plain = codectest::ToolInput(v.length);
      AesContext ctx;
      Prepare(&ctx, v.mode, v.padding, key, iv.data(), true);
      std::vector<uint8_t> out;
      ASSERT_EQ(RunCipher(&ctx, true, plain, piece, &out), 0);
      EXPECT_EQ(ToHex(out), v.cipherHex);
      Prepare(&ctx, v.mode, v.padding, key, iv.data(), false);
      std::vector<uint8_t> back;
      ASSERT_EQ(RunCipher(&ctx, false, out, piece, &back), 0);
      EXPECT_EQ(back, plain);
    }
  }
}

TEST(Aes, EcbPkcs7OutputLengths) {
  auto key = FromHex(kToolAesKeyHex);
  std::vector<uint8_t> in(64, 0x41);
  std::vector<uint8_t> out(128);
  // PKCS#7 always adds 1 to 16 bytes: 15 bytes get one and stay in one block, while 16 get a whole
  // extra block and become 32.
  for (auto [len, expected] : {std::pair{0u, 16u}, std::pair{15u, 16u}, std::pair{16u, 32u}}) {
    AesContext ctx;
    Prepare(&ctx, kAesModeEcb, kAesPaddingPkcs7, key, nullptr, true);
    unsigned a = 0, b = 0;
    ASSERT_EQ(AesEncryptUpdate(&ctx, in.data(), len, out.data(), &a), 0);
    ASSERT_EQ(AesEncryptFinal(&ctx, out.data() + a, &b), 0);
    EXPECT_EQ(a + b, expected) << len;
  }
  AesContext ctx;
  Prepare(&ctx, kAesModeEcb, kAesPaddingPkcs7, key, nullptr, true);
  // A value no correct call returns, so the check below proves that the update wrote 0 rather than
  // leaving the variable alone.
  unsigned got = 99;
  ASSERT_EQ(AesEncryptUpdate(&ctx, in.data(), 15, out.data(), &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(ctx.count, 15u);
  // The sixteenth byte completes the block, which encryption releases at once, leaving nothing
  // buffered.
  ASSERT_EQ(AesEncryptUpdate(&ctx, in.data(), 1, out.data(), &got), 0);
  EXPECT_EQ(got, 16u);
  EXPECT_EQ(ctx.count, 0u);
}

TEST(Aes, PaddingNoneNeedsWholeBlocks) {
  auto key = FromHex(kToolAesKeyHex);
  std::vector<uint8_t> in(32, 7), out(64);
  AesContext ctx;
  Prepare(&ctx, kAesModeCbc, kAesPaddingNone, key, nullptr, true);
  unsigned a = 0, b = 0;
  ASSERT_EQ(AesEncryptUpdate(&ctx, in.data(), 32, out.data(), &a), 0);
  ASSERT_EQ(AesEncryptFinal(&ctx, out.data() + a, &b), 0);
  EXPECT_EQ(a + b, 32u);
  // Of 17 bytes one block goes out and one byte stays; without padding the final call cannot
  // complete it.
  Prepare(&ctx, kAesModeEcb, kAesPaddingNone, key, nullptr, true);
  ASSERT_EQ(AesEncryptUpdate(&ctx, in.data(), 17, out.data(), &a), 0);
  EXPECT_EQ(a, 16u);
  EXPECT_EQ(AesEncryptFinal(&ctx, out.data() + a, &b), kAesErrNotAligned);
}

TEST(Aes, DecryptionFinalHandlesTheLastBlock) {
  auto key = FromHex(kToolAesKeyHex);
  // One block of PKCS#7 ciphertext: the update keeps it, the final strips the padding.
  std::vector<uint8_t> plain = {'a', 'b', 'c'};
  AesContext ctx;
  Prepare(&ctx, kAesModeEcb, kAesPaddingPkcs7, key, nullptr, true);
  std::vector<uint8_t> cipher;
  ASSERT_EQ(RunCipher(&ctx, true, plain, 100, &cipher), 0);
  ASSERT_EQ(cipher.size(), 16u);
  Prepare(&ctx, kAesModeEcb, kAesPaddingPkcs7, key, nullptr, false);
  std::vector<uint8_t> out(32);
  unsigned got = 99;
  // Decryption holds back a full block, unlike encryption, because it may be the last one and
  // carry padding. The final call then drops 13 of its 16 bytes and returns 3.
  ASSERT_EQ(AesDecryptUpdate(&ctx, cipher.data(), 16, out.data(), &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(ctx.count, 16u);
  ASSERT_EQ(AesDecryptFinal(&ctx, out.data(), &got), 0);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "abc");

  // A 20-byte ciphertext is not whole blocks.
  std::vector<uint8_t> twenty(20, 1);
  Prepare(&ctx, kAesModeCbc, kAesPaddingPkcs7, key, nullptr, false);
  EXPECT_EQ(RunCipher(&ctx, false, twenty, 100, &out), kAesErrBadCipherLength);

  // Last plaintext byte 0 or 17 is no PKCS#7 padding.
  for (uint8_t last : {uint8_t{0}, uint8_t{17}}) {
    std::vector<uint8_t> block(16, last);
    // Encrypting without padding puts the chosen value into the last plaintext byte, which the
    // PKCS#7 decryption then reads as a padding length; only 1 to 16 is valid.
    Prepare(&ctx, kAesModeEcb, kAesPaddingNone, key, nullptr, true);
    ASSERT_EQ(RunCipher(&ctx, true, block, 100, &cipher), 0);
    Prepare(&ctx, kAesModeEcb, kAesPaddingPkcs7, key, nullptr, false);
    EXPECT_EQ(RunCipher(&ctx, false, cipher, 100, &out), kAesErrBadPadding) << int(last);
  }
}

// Equal input and output pointers matter only once output is written. Encrypting 10 bytes just
// buffers them, and 10 more make 20, so a block is due and the call is refused. Decryption keeps
// the first 16 bytes, so a single further byte makes that block due.
TEST(Aes, SameBufferIsRefusedOnlyWhenABlockIsDue) {
  auto key = FromHex(kToolAesKeyHex);
  std::vector<uint8_t> buf(32, 3);
  AesContext ctx;
  Prepare(&ctx, kAesModeEcb, kAesPaddingPkcs7, key, nullptr, true);
  unsigned got = 0;
  EXPECT_EQ(AesEncryptUpdate(&ctx, buf.data(), 10, buf.data(), &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(AesEncryptUpdate(&ctx, buf.data(), 10, buf.data(), &got), kAesErrBadArgument);
  Prepare(&ctx, kAesModeEcb, kAesPaddingPkcs7, key, nullptr, false);
  EXPECT_EQ(AesDecryptUpdate(&ctx, buf.data(), 16, buf.data(), &got), 0);
  EXPECT_EQ(AesDecryptUpdate(&ctx, buf.data(), 1, buf.data(), &got), kAesErrBadArgument);
}

TEST(Aes, UnknownModeOrPaddingIsABadArgument) {
  auto key = FromHex(kToolAesKeyHex);
  std::vector<uint8_t> in(8, 1), out(32);
  AesContext ctx;
  Prepare(&ctx, 9, kAesPaddingPkcs7, key, nullptr, true);
  unsigned got = 0;
  EXPECT_EQ(AesEncryptUpdate(&ctx, in.data(), 8, out.data(), &got), kAesErrBadArgument);
  EXPECT_EQ(ctx.count, 0u);  // refused before anything was buffered
  // An unknown padding passes the update, since padding is looked at only in the final call; an
  // unknown mode is refused by the update itself.
  Prepare(&ctx, kAesModeCbc, 7, key, nullptr, true);
  ASSERT_EQ(AesEncryptUpdate(&ctx, in.data(), 8, out.data(), &got), 0);
  EXPECT_EQ(AesEncryptFinal(&ctx, out.data(), &got), kAesErrBadArgument);
  uint8_t block[16] = {};
  EXPECT_EQ(AesPad(block, 3, 5), kAesErrBadArgument);
  EXPECT_EQ(AesUnpad(block, 5), kAesErrBadArgument);
  EXPECT_EQ(AesPad(block, 0, kAesPaddingNone), 0);
  EXPECT_EQ(AesPad(block, 3, kAesPaddingNone), kAesErrNotAligned);
  // Returns the number of bytes added: 16 - 3 = 13, written into block[3] to block[15]. The unpad
  // check at the end relies on this block.
  EXPECT_EQ(AesPad(block, 3, kAesPaddingPkcs7), 13);
  EXPECT_EQ(block[3], 13);
  EXPECT_EQ(block[15], 13);
  EXPECT_EQ(AesUnpad(block, kAesPaddingPkcs7), 13);
}

TEST(Aes, StreamModesKeepTheLength) {
  auto key = FromHex(kToolAesKeyHex);
  auto iv = FromHex(kToolAesIvHex);
  for (int mode : {kAesModeOfb, kAesModeCfb}) {
    // The lengths cover an empty message, parts of a block, an exact block, and one byte short of
    // and beyond two blocks. All must come out unchanged in size.
    for (size_t len : {0, 1, 5, 16, 31, 33}) {
      auto plain = codectest::ToolInput(len);
      AesContext ctx;
      Prepare(&ctx, mode, kAesPaddingPkcs7, key, iv.data(), true);  // padding plays no part
      std::vector<uint8_t> out;
      ASSERT_EQ(RunCipher(&ctx, true, plain, 3, &out), 0);
      EXPECT_EQ(out.size(), len);
    }
  }
}

TEST(Aes, StatsKeyBufferMatchesOpensslAndDecryptsBack) {
  const auto* key = reinterpret_cast<const uint8_t*>(kAesStatsKeyDefault);
  // The vectors were made with the tool key, so the comparisons below hold only while the default
  // key equals it.
  EXPECT_EQ(ToHex(key, 16), kToolAesKeyHex);
  for (const auto& v : kToolAesVectors) {
    // The whole-buffer helpers take no mode or padding, and their output corresponds to the ECB
    // and PKCS#7 vectors alone.
    if (v.mode != kAesModeEcb || v.padding != kAesPaddingPkcs7) continue;
    auto plain = codectest::ToolInput(v.length);
    uint8_t* out = nullptr;
    int outLen = 0;
    ASSERT_EQ(AesEncryptWithStatsKey(plain.data(), static_cast<int>(plain.size()), &out, &outLen, key), 0);
    EXPECT_EQ(outLen, static_cast<int>((v.length / 16 + 1) * 16));
    EXPECT_EQ(ToHex(out, static_cast<size_t>(outLen)), v.cipherHex);
    uint8_t* back = nullptr;
    int backLen = 0;
    ASSERT_EQ(AesDecryptBuffer(out, outLen, &back, &backLen, key), 0);
    ASSERT_EQ(backLen, static_cast<int>(v.length));
    EXPECT_EQ(std::vector<uint8_t>(back, back + backLen), plain);
    EXPECT_EQ(back[backLen], 0);  // the text is followed by zero bytes, not by its padding
    EXPECT_EQ(back[backLen + 1], 0);
    // The helpers hand over buffers that the caller releases with free, not delete.
    std::free(out);
    std::free(back);
  }
}

TEST(Aes, WholeBufferHelpersRefuseBadArguments) {
  const auto* key = reinterpret_cast<const uint8_t*>(kAesStatsKeyDefault);
  uint8_t in[32] = {};
  uint8_t* out = nullptr;
  int outLen = 0;
  EXPECT_EQ(AesEncryptWithStatsKey(in, 16, &out, &outLen, nullptr), -1);
  EXPECT_EQ(AesEncryptWithStatsKey(in, -1, &out, &outLen, key), -1);
  EXPECT_EQ(AesDecryptBuffer(in, 16, &out, &outLen, nullptr), -1);
  EXPECT_EQ(AesDecryptBuffer(in, 20, &out, &outLen, key), -1);  // not whole blocks
  EXPECT_EQ(AesDecryptBuffer(in, 16, &out, &outLen, key), -1);  // zero block: no valid padding
  EXPECT_EQ(out, nullptr);
  // An other key: the configured value replaces the default.
  const uint8_t other[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(AesEncryptWithStatsKey(in, 5, &out, &outLen, other), 0);
  uint8_t* back = nullptr;
  int backLen = 0;
  // Holds for these fixed bytes only: a wrong key can by chance decrypt to a last byte of 1, which
  // is valid padding, so changing the key or the data may change this result.
  EXPECT_EQ(AesDecryptBuffer(out, outLen, &back, &backLen, key), -1);
  ASSERT_EQ(AesDecryptBuffer(out, outLen, &back, &backLen, other), 0);
  EXPECT_EQ(backLen, 5);
  std::free(out);
  std::free(back);
}

}  // namespace
