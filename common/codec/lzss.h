// LZSS compressor and decompressor: 4096-byte ring, matches of 3 to 18 bytes, one binary
// search tree per first byte as the match finder.
//
// Its output is a storage format (every record of a saved scan-result file is packed with
// it), so the stream must stay bit for bit the same across builds:
//  - no header, length or end marker: the packed data ends where the caller says;
//  - groups of one flag byte and up to eight items; bit k (least significant first) of the
//    flag byte is 1 for a literal item k and 0 for a match; only the last group may be
//    short, with its unused flag bits 0;
//  - a literal is one byte; a match is two bytes b0 b1 with ring position
//    b0 | ((b1 & 0xF0) << 4) and length (b1 & 0x0F) + 3;
//  - the ring starts with positions 0..4077 holding 0x20 and the first output byte goes to
//    position 4078; every output byte is stored at the current position, which advances
//    modulo 4096; a match copies one byte at a time, so it may overlap its own output.
//
// Source and sink are each a memory buffer or a C FILE stream. Memory sinks are bounded by
// the capacity the caller gives: a run that would write past it stops there and reports
// IsSinkFull(), so hostile packed data can never write outside the caller's buffer.
// Nothing is an error otherwise: an exhausted source ends the run and the produced count
// tells the caller how much came out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace qx {

class LzssCodec {
 public:
  static constexpr int kRingSize = 4096;  // N
  static constexpr int kMaxMatch = 18;    // F
  static constexpr int kThreshold = 2;    // a match must be longer than this
  static constexpr int kNil = kRingSize;  // the empty tree link

  LzssCodec();
  ~LzssCodec();
  LzssCodec(const LzssCodec&) = delete;
  LzssCodec& operator=(const LzssCodec&) = delete;

  // Allocates the ring and the three link arrays, zero-filled (entry points call it when
  // the arrays are missing). False when the allocation fails.
  bool Init();
  // Releases them.
  void Free();

  // Entry points: each sets source, sink and limit, clears the counters, runs its core and
  // returns the bytes written to the sink.
  unsigned Encode(const uint8_t* source, unsigned length, uint8_t* sink, unsigned sinkCapacity);
  unsigned EncodeToFile(const uint8_t* source, unsigned length, FILE* sink);
  unsigned EncodeFileToFile(FILE* source, unsigned limit, FILE* sink);
  unsigned DecodeBuffer(const uint8_t* source, unsigned length, uint8_t* sink, unsigned sinkCapacity);
  unsigned DecodeFileToBuffer(FILE* source, unsigned limit, uint8_t* sink, unsigned sinkCapacity);
  unsigned DecodeFileToFile(FILE* source, unsigned limit, FILE* sink);

  // For callers that drive the cores themselves: set a source and a sink, then run.
  void SetMemorySource(const uint8_t* source, unsigned limit);
  void SetFileSource(FILE* source, unsigned limit);
  void SetMemorySink(uint8_t* sink, unsigned capacity);
  void SetFileSink(FILE* sink);
  // The two cores. They clear the counters of the run first.
  void RunEncoder();
  void Decode();

  unsigned GetProduced() const { return m_uProduced; }
  unsigned GetConsumed() const { return m_uConsumed; }
  // The last run stopped because the memory sink had no room for the next byte.
  bool IsSinkFull() const { return m_bSinkFull; }

  // Room a memory sink needs for packing length bytes: a flag byte per 8 literals.
  static uint64_t MaxEncodedSize(uint64_t length) { return length + (length + 7) / 8; }
  // Most bytes that packed bytes can unpack to: a 17-byte group of 8 longest matches
  // gives 144 bytes.
  static uint64_t MaxDecodedSize(uint64_t packedLength) { return (packedLength + 16) / 17 * 144; }

 private:
  enum : uint8_t { kKindNone = 0, kKindMemory = 1, kKindFile = 2 };

  struct MemberReader;

  // The encoder's core over a source with int Read() (0..255, or -1 at the end).
  template <class Reader>
  void EncodeFrom(Reader& source);
  void DecodeMemory();
  int ReadByte();                                     // 0..255, or -1 at the end of the source
  bool WriteByte(uint8_t c);                          // false when the sink takes no more
  bool WriteGroup(const uint8_t* group, int length);  // the same for a group of bytes
  bool HasArrays() const { return m_pRing && m_pLeft && m_pRight && m_pParent; }
  void ResetCounters();

  std::unique_ptr<uint8_t[]> m_pRing;  // N + F - 1 bytes: the ring and a mirror of ring[0..16]
  std::unique_ptr<int[]> m_pLeft;      // N + 1: left child per ring position
  std::unique_ptr<int[]> m_pRight;     // N + 257: right child; 4097 + b is the root of byte b
  std::unique_ptr<int[]> m_pParent;    // N + 1: parent, kNil when in no tree
  uint8_t m_nSourceKind = kKindNone;
  uint8_t m_nSinkKind = kKindNone;
  const uint8_t* m_pSourceBuffer = nullptr;
  uint8_t* m_pSinkBuffer = nullptr;
  FILE* m_pSourceFile = nullptr;
  FILE* m_pSinkFile = nullptr;
  unsigned m_uLimit = 0;         // source bytes that may be read
  unsigned m_uConsumed = 0;      // source reads attempted
  unsigned m_uProduced = 0;      // bytes written to the sink
  unsigned m_uSinkCapacity = 0;  // room left in a memory sink
  bool m_bSinkFull = false;
};

}  // namespace qx
