/*
 * Expands one compression unit chunk by chunk, moving an input and an output position forward
 * together. The ends of a chunk in both buffers are fixed before its data is decoded, and literals
 * and back-references are checked against them, so a bad token gives -1 instead of a write past
 * the chunk. Back-references reach no further back than the current chunk's own output.
 */
#include "disk/fs/ntfs/Lznt1.h"

#include <cstring>

#include "disk/fs/ntfs/ntfs_limits.h"

int DecompressLznt1(uint8_t* output, const uint8_t* input, uint32_t inputLength, int* inputLeft,
                    int* outputLeft, uint32_t outputSize) {
  if (!output || (!input && inputLength > 0)) return -1;
  constexpr uint32_t kChunk = ntfs_limits::kLznt1ChunkSize;
  if (outputSize == 0 || outputSize > ntfs_limits::kLznt1OutputSize || outputSize % kChunk != 0) return -1;
  const uint32_t kOut = outputSize;
  uint32_t o = 0;  // output position
  uint32_t i = 0;  // input position
  const uint32_t end = inputLength;

  while (i != end) {
    // Fewer than two bytes cannot hold another chunk header: the data has ended.
    if (end - i < 2) break;
    const uint16_t header = static_cast<uint16_t>(input[i] | (input[i + 1] << 8));
    if (header == 0 || o >= kOut) break;
    const uint32_t chunkEnd = o + kChunk;
    if (chunkEnd > kOut) return -1;
    if (end - i < 6) return -1;
    // For a stored chunk the low bits are 0xFFF: 4095 + 3 = 4098 bytes, the header and 4096 of
    // data.
    const uint32_t stored = (header & 0x0FFFu) + 3;  // the chunk's bytes, header included
    if (stored > end - i) return -1;
    const uint32_t blockEnd = i + stored;
    i += 2;

    if (!(header & 0x8000)) {  // stored chunk: exactly 4096 bytes follow
      if (blockEnd - i != kChunk) return -1;
      std::memcpy(output + o, input + i, kChunk);
      i = blockEnd;
      o = chunkEnd;
      continue;
    }

    const uint32_t chunkStart = o;
    while (i < blockEnd) {
      const uint8_t flags = input[i++];
      for (int bit = 0; bit < 8 && i < blockEnd; ++bit) {
        if (!(flags & (1u << bit))) {
          if (o >= chunkEnd) return -1;
          output[o++] = input[i++];
          continue;
        }
        // The first token of a chunk has nothing to copy from, and the subtraction below would
        // wrap.
        if (o == chunkStart) return -1;
        if (blockEnd - i < 2) return -1;  // the token's second byte lies past the block
        const uint16_t token = static_cast<uint16_t>(input[i] | (input[i + 1] << 8));
        // The further into the chunk, the more bits the displacement gets. After 17 bytes p is 16
        // and shift becomes 1, which leaves 5 bits for the displacement and 11 for the length; up
        // to 16 bytes the split is 4 and 12.
        uint32_t p = o - chunkStart - 1;
        uint32_t shift = 0;
        while (p >= 16) {
          p >>= 1;
          ++shift;
        }
        const uint32_t displacement = (static_cast<uint32_t>(token) >> (12 - shift)) + 1;
        const uint32_t length = (token & (0x0FFFu >> shift)) + 3;
        if (displacement > o - chunkStart || length > chunkEnd - o) return -1;
        // Byte by byte: a displacement shorter than the length repeats its bytes.
        for (uint32_t k = 0; k < length; ++k, ++o) output[o] = output[o - displacement];
        i += 2;
      }
    }
    std::memset(output + o, 0, chunkEnd - o);
    o = chunkEnd;
  }
  if (inputLeft) *inputLeft = static_cast<int>(end - i);
  if (outputLeft) *outputLeft = static_cast<int>(ntfs_limits::kLznt1OutputSize - o);
  return 0;
}
