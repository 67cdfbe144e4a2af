#include "common/codec/lzss.h"

#include <cstring>
#include <new>

namespace qx {
namespace {

constexpr int N = LzssCodec::kRingSize;
constexpr int F = LzssCodec::kMaxMatch;
constexpr int NIL = LzssCodec::kNil;
constexpr int kRingBytes = N + F - 1;  // 4113
constexpr int kLeftCount = N + 1;      // 4097
constexpr int kRightCount = N + 257;   // 4353: 256 tree roots behind the ring positions
constexpr int kParentCount = N + 1;    // 4097
constexpr int kFirstPosition = N - F;  // 4078: where the first output byte goes

}  // namespace

LzssCodec::LzssCodec() = default;

LzssCodec::~LzssCodec() { Free(); }

bool LzssCodec::Init() {
  if (HasArrays()) return true;
  m_pRing.reset(new (std::nothrow) uint8_t[kRingBytes]());
  m_pLeft.reset(new (std::nothrow) int[kLeftCount]());
  m_pRight.reset(new (std::nothrow) int[kRightCount]());
  m_pParent.reset(new (std::nothrow) int[kParentCount]());
  if (!HasArrays()) {
    Free();
    return false;
  }
  return true;
}

void LzssCodec::Free() {
  m_pRing.reset();
  m_pLeft.reset();
  m_pRight.reset();
  m_pParent.reset();
}

void LzssCodec::SetMemorySource(const uint8_t* source, unsigned limit) {
  m_nSourceKind = kKindMemory;
  m_pSourceBuffer = source;
  m_pSourceFile = nullptr;
  m_uLimit = source ? limit : 0;
}

void LzssCodec::SetFileSource(FILE* source, unsigned limit) {
  m_nSourceKind = kKindFile;
  m_pSourceBuffer = nullptr;
  m_pSourceFile = source;
  m_uLimit = source ? limit : 0;
}

void LzssCodec::SetMemorySink(uint8_t* sink, unsigned capacity) {
  m_nSinkKind = kKindMemory;
  m_pSinkBuffer = sink;
  m_pSinkFile = nullptr;
  m_uSinkCapacity = sink ? capacity : 0;
}

void LzssCodec::SetFileSink(FILE* sink) {
  m_nSinkKind = kKindFile;
  m_pSinkBuffer = nullptr;
  m_pSinkFile = sink;
  m_uSinkCapacity = 0;
}

void LzssCodec::ResetCounters() {
  m_uConsumed = 0;
  m_uProduced = 0;
  m_bSinkFull = false;
}

int LzssCodec::ReadByte() {
  // Every attempt counts as consumed, the one that finds the end included.
  if (m_uConsumed >= m_uLimit) {
    if (m_uConsumed != UINT32_MAX) ++m_uConsumed;
    return -1;
  }
  unsigned at = m_uConsumed++;
  if (m_nSourceKind == kKindMemory) return m_pSourceBuffer[at];
  if (m_nSourceKind == kKindFile && m_pSourceFile) {
    int c = std::getc(m_pSourceFile);
    return c == EOF ? -1 : c;
  }
  return -1;
}

bool LzssCodec::WriteByte(uint8_t c) {
  if (m_nSinkKind == kKindMemory) {
    if (m_uSinkCapacity == 0) {
      m_bSinkFull = true;
      return false;
    }
    *m_pSinkBuffer++ = c;
    --m_uSinkCapacity;
    ++m_uProduced;
    return true;
  }
  if (m_nSinkKind == kKindFile && m_pSinkFile) {
    if (std::putc(c, m_pSinkFile) == EOF) {
      m_bSinkFull = true;
      return false;
    }
    ++m_uProduced;
    return true;
  }
  m_bSinkFull = true;
  return false;
}

void LzssCodec::InitTree() {
  for (int i = N + 1; i <= N + 256; ++i) m_pRight[i] = NIL;
  for (int i = 0; i < N; ++i) m_pParent[i] = NIL;
}

void LzssCodec::InsertNode(int r) {
  uint8_t* ring = m_pRing.get();
  int* left = m_pLeft.get();
  int* right = m_pRight.get();
  int* parent = m_pParent.get();
  const uint8_t* key = &ring[r];
  int p = N + 1 + key[0];
  int cmp = 1;
  left[r] = right[r] = NIL;
  m_nMatchLength = 0;
  for (;;) {
    if (cmp >= 0) {
      if (right[p] != NIL) {
        p = right[p];
      } else {
        right[p] = r;
        parent[r] = p;
        return;
      }
    } else {
      if (left[p] != NIL) {
        p = left[p];
      } else {
        left[p] = r;
        parent[r] = p;
        return;
      }
    }
    int i = 1;
    for (; i < F; ++i) {
      cmp = static_cast<int>(key[i]) - static_cast<int>(ring[p + i]);
      if (cmp != 0) break;
    }
    if (i > m_nMatchLength) {
      m_nMatchPosition = p;
      m_nMatchLength = i;
      if (i >= F) break;
    }
  }
  // r holds the same 18 bytes as p: r replaces p in the tree.
  parent[r] = parent[p];
  left[r] = left[p];
  right[r] = right[p];
  parent[left[p]] = r;
  parent[right[p]] = r;
  if (right[parent[p]] == p)
    right[parent[p]] = r;
  else
    left[parent[p]] = r;
  parent[p] = NIL;
}

void LzssCodec::DeleteNode(int p) {
  int* left = m_pLeft.get();
  int* right = m_pRight.get();
  int* parent = m_pParent.get();
  if (parent[p] == NIL) return;
  int q;
  if (right[p] == NIL) {
    q = left[p];
  } else if (left[p] == NIL) {
    q = right[p];
  } else {
    q = left[p];
    if (right[q] != NIL) {
      do {
        q = right[q];
      } while (right[q] != NIL);
      right[parent[q]] = left[q];
      parent[left[q]] = parent[q];
      left[q] = left[p];
      parent[left[p]] = q;
    }
    right[q] = right[p];
    parent[right[p]] = q;
  }
  parent[q] = parent[p];
  if (right[parent[p]] == p)
    right[parent[p]] = q;
  else
    left[parent[p]] = q;
  parent[p] = NIL;
}

void LzssCodec::RunEncoder() {
  ResetCounters();
  if (!Init()) return;
  uint8_t* ring = m_pRing.get();
  uint8_t group[17];  // flag byte and up to eight items of two bytes
  InitTree();
  group[0] = 0;
  int groupLength = 1;
  unsigned mask = 1;
  int s = 0;
  int r = kFirstPosition;
  std::memset(ring, 0x20, static_cast<size_t>(r));
  int len = 0;
  int c;
  for (; len < F && (c = ReadByte()) >= 0; ++len) ring[r + len] = static_cast<uint8_t>(c);
  if (len == 0) return;
  for (int i = 1; i <= F; ++i) InsertNode(r - i);
  InsertNode(r);
  do {
    if (m_nMatchLength > len) m_nMatchLength = len;
    if (m_nMatchLength <= kThreshold) {
      m_nMatchLength = 1;
      group[0] = static_cast<uint8_t>(group[0] | mask);
      group[groupLength++] = ring[r];
    } else {
      group[groupLength++] = static_cast<uint8_t>(m_nMatchPosition & 0xFF);
      group[groupLength++] =
          static_cast<uint8_t>(((m_nMatchPosition >> 4) & 0xF0) | (m_nMatchLength - (kThreshold + 1)));
    }
    mask <<= 1;
    if (mask > 0x80) {
      for (int i = 0; i < groupLength; ++i) {
        if (!WriteByte(group[i])) return;
      }
      group[0] = 0;
      groupLength = 1;
      mask = 1;
    }
    int last = m_nMatchLength;
    int i = 0;
    for (; i < last && (c = ReadByte()) >= 0; ++i) {
      DeleteNode(s);
      ring[s] = static_cast<uint8_t>(c);
      if (s < F - 1) ring[s + N] = static_cast<uint8_t>(c);  // the mirror of ring[0..16]
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      InsertNode(r);
    }
    while (i++ < last) {
      DeleteNode(s);
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      if (--len) InsertNode(r);
    }
  } while (len > 0);
  if (groupLength > 1) {
    for (int i = 0; i < groupLength; ++i) {
      if (!WriteByte(group[i])) return;
    }
  }
}

void LzssCodec::Decode() {
  ResetCounters();
  if (!Init()) return;
  uint8_t* ring = m_pRing.get();
  std::memset(ring, 0x20, static_cast<size_t>(kFirstPosition));
  int r = kFirstPosition;
  unsigned flags = 0;
  for (;;) {
    flags >>= 1;
    if ((flags & 0x100) == 0) {
      int c = ReadByte();
      if (c < 0) break;
      flags = static_cast<unsigned>(c) | 0xFF00;
    }
    if (flags & 1) {
      int c = ReadByte();
      if (c < 0) break;
      if (!WriteByte(static_cast<uint8_t>(c))) break;
      ring[r] = static_cast<uint8_t>(c);
      r = (r + 1) & (N - 1);
    } else {
      int b0 = ReadByte();
      if (b0 < 0) break;
      int b1 = ReadByte();
      if (b1 < 0) break;
      int position = b0 | ((b1 & 0xF0) << 4);
      int length = (b1 & 0x0F) + kThreshold + 1;
      for (int k = 0; k < length; ++k) {
        uint8_t c = ring[(position + k) & (N - 1)];
        if (!WriteByte(c)) return;
        ring[r] = c;
        r = (r + 1) & (N - 1);
      }
    }
  }
}

unsigned LzssCodec::Encode(const uint8_t* source, unsigned length, uint8_t* sink, unsigned sinkCapacity) {
  SetMemorySource(source, length);
  SetMemorySink(sink, sinkCapacity);
  RunEncoder();
  return m_uProduced;
}

unsigned LzssCodec::EncodeToFile(const uint8_t* source, unsigned length, FILE* sink) {
  SetMemorySource(source, length);
  SetFileSink(sink);
  RunEncoder();
  return m_uProduced;
}

unsigned LzssCodec::EncodeFileToFile(FILE* source, unsigned limit, FILE* sink) {
  SetFileSource(source, limit);
  SetFileSink(sink);
  RunEncoder();
  return m_uProduced;
}

unsigned LzssCodec::DecodeBuffer(const uint8_t* source, unsigned length, uint8_t* sink,
                                 unsigned sinkCapacity) {
  SetMemorySource(source, length);
  SetMemorySink(sink, sinkCapacity);
  Decode();
  return m_uProduced;
}

unsigned LzssCodec::DecodeFileToBuffer(FILE* source, unsigned limit, uint8_t* sink, unsigned sinkCapacity) {
  SetFileSource(source, limit);
  SetMemorySink(sink, sinkCapacity);
  Decode();
  return m_uProduced;
}

unsigned LzssCodec::DecodeFileToFile(FILE* source, unsigned limit, FILE* sink) {
  SetFileSource(source, limit);
  SetFileSink(sink);
  Decode();
  return m_uProduced;
}

}  // namespace qx
