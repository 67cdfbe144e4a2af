// AES-128 block cipher (FIPS-197) with a streaming interface.
//
// A context holds the mode of operation, the padding rule, the chaining state, up to one
// block of bytes not yet processed and the expanded key. The caller fills mode, padding and
// iv (AesInit), sets the key for one direction, resets, feeds data through update calls and
// closes with one final call. Modes: ECB, CBC, OFB and CFB with 128-bit feedback; padding:
// none or PKCS#7. Round keys and blocks are handled as 32-bit words loaded little-endian
// from the byte strings, so input and output bytes are exactly those of FIPS-197.
//
// Every error is a return code; nothing throws and nothing inside the codec allocates
// (the two whole-buffer helpers at the end allocate their output with malloc).
#pragma once

#include <cstdint>

namespace qx {

enum : int32_t {
  kAesModeEcb = 1,
  kAesModeCbc = 2,
  kAesModeOfb = 3,
  kAesModeCfb = 4,  // 128-bit feedback
};

enum : int32_t {
  kAesPaddingNone = 1,
  kAesPaddingPkcs7 = 2,
};

// Result codes of the streaming operations.
enum : int32_t {
  kAesOk = 0,
  kAesErrBadArgument = 0x1001,      // unknown mode or padding rule, or input and output are one buffer
  kAesErrBadPadding = 0x1003,       // decryption found no valid padding in the last block
  kAesErrNotAligned = 0x1004,       // padding none and a data length that is not a multiple of 16
  kAesErrBadCipherLength = 0x1005,  // ciphertext length not a multiple of 16
};

constexpr unsigned kAesBlockSize = 16;
constexpr int kAesRoundKeyWords = 44;  // 11 round keys of 4 words for 10 rounds

// The statistics service's key as shipped: the default value of the statistics-key
// setting. The codec never uses it on its own; callers read the setting (whose default
// this is) and pass the key to AesEncryptWithStatsKey.
inline constexpr char kAesStatsKeyDefault[] = "Qrv%Lk!274!DELTA";
static_assert(sizeof(kAesStatsKeyDefault) == 17, "the statistics key is 16 bytes");

// Plain record, fields in this order.
struct AesContext {
  int32_t mode;                           // kAesMode*
  int32_t padding;                        // kAesPadding*
  uint8_t iv[16];                         // initial chaining value
  uint8_t chain[16];                      // last cipher block (CBC, CFB) or keystream block (OFB)
  uint8_t partial[16];                    // input held back until a block is complete
  uint32_t count;                         // bytes in partial: 0..15 encrypting, 0..16 decrypting
  int32_t keyWords;                       // key length in 32-bit words; always 4
  uint32_t roundKeys[kAesRoundKeyWords];  // encryption or decryption order
};

// mode = ECB, padding = PKCS#7, iv = the 16 bytes given or zeros when iv is null.
void AesInit(const uint8_t* iv, AesContext* ctx);
// Encryption round keys of key (FIPS-197 key expansion); builds the cipher tables once.
void AesSetKey(const uint8_t key[16], AesContext* ctx);
// Round keys of the equivalent inverse cipher; always 0. OFB and CFB decrypt with the
// forward cipher, so for a context whose mode is already OFB or CFB this stores the
// encryption schedule (set the mode before the key, as the calling order says).
int AesSetDecryptKey(const uint8_t key[16], AesContext* ctx);
// count = 0; chain = iv in every mode but ECB. Always 0.
int AesReset(AesContext* ctx);

// Update calls write at most count + len bytes rounded down to a multiple of 16; final
// calls write at most 16. *outLen receives the bytes written.
int AesEncryptUpdate(AesContext* ctx, const uint8_t* in, unsigned len, uint8_t* out, unsigned* outLen);
int AesEncryptFinal(AesContext* ctx, uint8_t* out, unsigned* outLen);
int AesDecryptUpdate(AesContext* ctx, const uint8_t* in, unsigned len, uint8_t* out, unsigned* outLen);
int AesDecryptFinal(AesContext* ctx, uint8_t* out, unsigned* outLen);

// Padding none: 0 when count is 0, else kAesErrNotAligned. PKCS#7: fills partial[count..15]
// with 16 - count and returns that value. Other rules: kAesErrBadArgument.
int AesPad(uint8_t partial[16], unsigned count, int padding);
// Padding none: 0. PKCS#7: the number of pad bytes (1..16) or kAesErrBadPadding.
int AesUnpad(const uint8_t block[16], int padding);

// One block in place, 10 rounds, with round keys from AesSetKey / AesSetDecryptKey.
// keyWords is the context's key length in words (always 4).
void AesEncryptBlock(const uint32_t roundKeys[kAesRoundKeyWords], int keyWords, uint8_t block[16]);
void AesDecryptBlock(const uint32_t roundKeys[kAesRoundKeyWords], int keyWords, uint8_t block[16]);

// Whole-buffer ECB/PKCS#7 encryption of a request body under the statistics key (the
// value of the statistics-key setting, kAesStatsKeyDefault unless configured otherwise).
// *out is a malloc'd buffer the caller frees with free(); *outLen = (len / 16 + 1) * 16.
// Returns 0, or -1 on failure (null or negative arguments, no key, allocation failure).
int AesEncryptWithStatsKey(const uint8_t* in, int len, uint8_t** out, int* outLen, const uint8_t key[16]);
// Its counterpart: ECB/PKCS#7 decryption with the given key. The malloc'd output holds
// len + 2 bytes, all cleared first, so a decrypted text is followed by two zero bytes.
int AesDecryptBuffer(const uint8_t* in, int len, uint8_t** out, int* outLen, const uint8_t key[16]);

}  // namespace qx
