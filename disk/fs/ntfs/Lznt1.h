// LZNT1 decompression of one NTFS compression unit.
//
// Follows the LZNT1 format of Microsoft's "[MS-XCA] Xpress Compression Algorithm"
// (section 2.5): 4096-byte chunks, each with a 16-bit header (bits 0..11 the stored length
// minus 3, bit 15 set for a compressed chunk); a compressed chunk is groups of a flag byte
// and eight literals or back-references whose split between displacement and length bits
// depends on the position inside the chunk.
#pragma once

#include <cstdint>

// Expands LZNT1 chunks from input (inputLength bytes) into output (65536 bytes) until a
// zero header, the end of the input or a full output. Every chunk yields exactly 4096
// bytes (a short compressed chunk is padded with zeros). Returns 0 on success, with
// *inputLeft (optional) the input bytes not consumed and *outputLeft (optional) the
// output bytes not produced (counted against 65536); -1 on corrupt input (outputs
// untouched, output partly written).
//
// outputSize (a multiple of 4096, at most 65536) is the size of the compression unit
// being expanded: 16 clusters, which is less than 64 KiB on volumes with clusters below
// 4 KiB. The output counts as full once that much is out, so the slack that follows a
// unit's chunks in its last cluster is not taken for further chunks.
int DecompressLznt1(uint8_t* output, const uint8_t* input, uint32_t inputLength, int* inputLeft,
                    int* outputLeft, uint32_t outputSize = 65536);
