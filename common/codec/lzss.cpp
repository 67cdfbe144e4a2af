#include "common/codec/lzss.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#if defined(__GNUC__)
#define QX_LZSS_INLINE [[gnu::always_inline]] inline
#else
#define QX_LZSS_INLINE inline
#endif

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

QX_LZSS_INLINE uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Eight bytes as a number that orders like the bytes do, first byte most significant.
QX_LZSS_INLINE uint64_t LoadOrdered(const uint8_t* p) {
  const uint64_t v = Load64(p);
  if constexpr (std::endian::native == std::endian::big) return v;
#if defined(__GNUC__)
  return __builtin_bswap64(v);
#else
  uint64_t r = 0;
  for (int k = 0; k < 8; ++k) r = r << 8 | ((v >> (8 * k)) & 0xFF);
  return r;
#endif
}

// The tree's comparison of two strings that share their first byte: the index (1..17) of
// the first of bytes 1..17 that differs, or F when all are equal, and whether the key's
// byte there is the larger one. Each string is read at most F bytes from its start, which
// the ring's mirror keeps inside the array.
QX_LZSS_INLINE int MatchedLength(const uint8_t* key, const uint8_t* node, bool* keyLarger) {
  uint64_t a = LoadOrdered(key + 1);
  uint64_t b = LoadOrdered(node + 1);
  if (a == b) {
    a = LoadOrdered(key + 9);
    b = LoadOrdered(node + 9);
    if (a == b) {
      *keyLarger = key[17] > node[17];
      return key[17] != node[17] ? 17 : F;
    }
    *keyLarger = a > b;
    return 9 + (std::countl_zero(a ^ b) >> 3);
  }
  *keyLarger = a > b;
  return 1 + (std::countl_zero(a ^ b) >> 3);
}

// Whether two strings of the ring are equal in all F bytes.
QX_LZSS_INLINE bool SameString(const uint8_t* a, const uint8_t* b) {
  return Load64(a) == Load64(b) && Load64(a + 8) == Load64(b + 8) && a[16] == b[16] && a[17] == b[17];
}

// The match finder: one binary search tree per first byte over the F-byte strings that
// start at the ring positions of the window, ordered by bytes 1..17. Its state lives in the
// coder's arrays; the fields here are one run's (locals of the run, so they stay in
// registers).
//  - right[N + 1 + b] is the root of the strings that start with byte b;
//  - a walk from the root keeps the first node on its path whose match is longer than every
//    match before it on the path, and stops at a node whose string equals the new one;
//  - an equal newcomer takes the old node's place (so the strings in the trees are all
//    different), else it hangs where the walk ended;
//  - a node leaves by the standard deletion that puts the largest node of its left subtree
//    in its place.
struct MatchTree {
  uint8_t* ring;
  int* left;
  int* right;
  int* parent;
  int matchPosition = 0;  // the match of the last insert
  int matchLength = 0;    // its length, 0..F
  // After a match of F bytes at q: q + 1, whose string is the likely equal of the next
  // newcomer (in a run, or a repeat longer than F). Else NIL.
  int candidate = NIL;
  // A run of one byte: each newcomer's string equals the one before it and so replaces
  // it. The node stays where it is in its tree and only changes its name, so the renames
  // of a run are made as one in Settle: runHolder is the name the node has in the arrays,
  // runName the one it should have. runHolder is NIL when no run is open.
  int runHolder = NIL;
  int runName = NIL;
  uint8_t runByte = 0;

  void Reset() {
    for (int i = N + 1; i <= N + 256; ++i) right[i] = NIL;
    for (int i = 0; i < N; ++i) parent[i] = NIL;
    candidate = NIL;
    runHolder = NIL;
  }

  // Gives the node of an open run its due name and closes the run. Called before every
  // walk and before each match is used, so a run stays open for at most F newcomers:
  // deletions of the oldest position never reach its node in the meantime, and those that
  // change links around it find it under its name in the arrays.
  QX_LZSS_INLINE void Settle() {
    if (runHolder == NIL) return;
    if (runHolder != runName) Replace(runHolder, runName);
    candidate = runName;
    runHolder = NIL;
  }

  // r takes the place of p in p's tree; p leaves it.
  QX_LZSS_INLINE void Replace(int p, int r) {
    const int up = parent[p];
    const int l = left[p];
    const int rr = right[p];
    parent[r] = up;
    left[r] = l;
    right[r] = rr;
    parent[l] = r;
    parent[rr] = r;
    if (right[up] == p)
      right[up] = r;
    else
      left[up] = r;
    parent[p] = NIL;
  }

  QX_LZSS_INLINE void Insert(int r) {
    if (runHolder != NIL) {
      // The run's string is runByte F times and ends at r + 16; r continues it when its
      // last byte is runByte too. (At the ring's end r is 0 and the run is closed.)
      if (r == runName + 1 && ring[r + F - 1] == runByte) {
        matchPosition = runName;
        matchLength = F;
        runName = r;
        return;
      }
      Settle();
    }
    const uint8_t* key = &ring[r];
    left[r] = right[r] = NIL;
    matchLength = 0;
    int p;
    // A walk that meets an equal string ends on it, whatever its path, with that string as
    // the match: when the candidate is equal, the walk is skipped.
    if (candidate != NIL && parent[candidate] != NIL && SameString(key, &ring[candidate])) {
      p = candidate;
      matchPosition = p;
      matchLength = F;
    } else {
      p = N + 1 + key[0];
      bool goRight = true;  // from a root, always
      for (;;) {
        int* link = goRight ? &right[p] : &left[p];
        if (*link == NIL) {
          *link = r;
          parent[r] = p;
          candidate = NIL;
          return;
        }
        p = *link;
        bool keyLarger;
        const int i = MatchedLength(key, &ring[p], &keyLarger);
        if (i > matchLength) {
          matchPosition = p;
          matchLength = i;
          if (i >= F) break;
        }
        goRight = keyLarger;
      }
    }
    candidate = (p + 1) & (N - 1);
    // r holds the same F bytes as p: r replaces p in the tree.
    Replace(p, r);
    if (p == r - 1) {
      // Bytes r - 1 .. r + 17 are all equal: a run opens.
      runHolder = runName = r;
      runByte = key[0];
    }
  }

  QX_LZSS_INLINE void Delete(int p) {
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
};

// A memory source read without a call per byte; counts attempts as ReadByte does.
struct MemoryReader {
  const uint8_t* data;
  unsigned limit;
  unsigned consumed = 0;
  QX_LZSS_INLINE int Read() {
    if (consumed < limit) return data[consumed++];
    if (consumed != UINT32_MAX) ++consumed;
    return -1;
  }
};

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

bool LzssCodec::WriteGroup(const uint8_t* group, int length) {
  if (m_nSinkKind == kKindMemory) {
    // As many bytes as there is room for, where byte-by-byte writes would have stopped.
    const unsigned n = std::min(static_cast<unsigned>(length), m_uSinkCapacity);
    std::memcpy(m_pSinkBuffer, group, n);
    m_pSinkBuffer += n;
    m_uSinkCapacity -= n;
    m_uProduced += n;
    if (n == static_cast<unsigned>(length)) return true;
    m_bSinkFull = true;
    return false;
  }
  for (int i = 0; i < length; ++i) {
    if (!WriteByte(group[i])) return false;
  }
  return true;
}

// A memory source is read inline; any other through ReadByte.
struct LzssCodec::MemberReader {
  LzssCodec* coder;
  int Read() { return coder->ReadByte(); }
};

void LzssCodec::RunEncoder() {
  ResetCounters();
  if (!Init()) return;
  if (m_nSourceKind == kKindMemory) {
    MemoryReader reader{m_pSourceBuffer, m_uLimit};
    EncodeFrom(reader);
    m_uConsumed = reader.consumed;
  } else {
    MemberReader reader{this};
    EncodeFrom(reader);
  }
}

template <class Reader>
void LzssCodec::EncodeFrom(Reader& source) {
  Reader in = source;  // a local copy, so its counter stays in a register
  MatchTree tree{m_pRing.get(), m_pLeft.get(), m_pRight.get(), m_pParent.get()};
  uint8_t* ring = tree.ring;
  uint8_t group[17];  // flag byte and up to eight items of two bytes
  tree.Reset();
  group[0] = 0;
  int groupLength = 1;
  unsigned mask = 1;
  int s = 0;
  int r = kFirstPosition;
  std::memset(ring, 0x20, static_cast<size_t>(r));
  int len = 0;
  int c;
  for (; len < F && (c = in.Read()) >= 0; ++len) ring[r + len] = static_cast<uint8_t>(c);
  if (len > 0) {
    for (int i = 1; i <= F; ++i) tree.Insert(r - i);
    tree.Insert(r);
  }
  while (len > 0) {
    int matchLength = std::min(tree.matchLength, len);
    if (matchLength <= kThreshold) {
      matchLength = 1;
      group[0] = static_cast<uint8_t>(group[0] | mask);
      group[groupLength++] = ring[r];
    } else {
      const int position = tree.matchPosition;
      group[groupLength++] = static_cast<uint8_t>(position & 0xFF);
      group[groupLength++] =
          static_cast<uint8_t>(((position >> 4) & 0xF0) | (matchLength - (kThreshold + 1)));
    }
    mask <<= 1;
    if (mask > 0x80) {
      if (!WriteGroup(group, groupLength)) break;
      group[0] = 0;
      groupLength = 1;
      mask = 1;
    }
    int i = 0;
    for (; i < matchLength && (c = in.Read()) >= 0; ++i) {
      tree.Delete(s);
      ring[s] = static_cast<uint8_t>(c);
      if (s < F - 1) ring[s + N] = static_cast<uint8_t>(c);  // the mirror of ring[0..16]
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      tree.Insert(r);
    }
    while (i++ < matchLength) {
      tree.Delete(s);
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      if (--len) tree.Insert(r);
    }
    tree.Settle();
    if (len == 0 && groupLength > 1) WriteGroup(group, groupLength);
  }
  source = in;
}

void LzssCodec::Decode() {
  ResetCounters();
  if (!Init()) return;
  if (m_nSourceKind == kKindMemory && m_nSinkKind == kKindMemory) {
    DecodeMemory();
    return;
  }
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

// Decode from memory to memory without a call per byte: the same steps, counts and stops
// as ReadByte and WriteByte give.
void LzssCodec::DecodeMemory() {
  const uint8_t* const in = m_pSourceBuffer;
  const unsigned limit = m_uLimit;
  unsigned consumed = 0;
  auto read = [&]() -> int {
    if (consumed < limit) return in[consumed++];
    if (consumed != UINT32_MAX) ++consumed;
    return -1;
  };
  uint8_t* out = m_pSinkBuffer;
  unsigned room = m_uSinkCapacity;
  bool full = false;
  uint8_t* ring = m_pRing.get();
  std::memset(ring, 0x20, static_cast<size_t>(kFirstPosition));
  int r = kFirstPosition;
  unsigned flags = 0;
  for (;;) {
    flags >>= 1;
    if ((flags & 0x100) == 0) {
      const int c = read();
      if (c < 0) break;
      flags = static_cast<unsigned>(c) | 0xFF00;
    }
    if (flags & 1) {
      const int c = read();
      if (c < 0) break;
      if (room == 0) {
        full = true;
        break;
      }
      *out++ = static_cast<uint8_t>(c);
      --room;
      ring[r] = static_cast<uint8_t>(c);
      r = (r + 1) & (N - 1);
    } else {
      const int b0 = read();
      if (b0 < 0) break;
      const int b1 = read();
      if (b1 < 0) break;
      const int position = b0 | ((b1 & 0xF0) << 4);
      const int length = (b1 & 0x0F) + kThreshold + 1;
      const int n = static_cast<int>(std::min<unsigned>(static_cast<unsigned>(length), room));
      for (int k = 0; k < n; ++k) {
        const uint8_t c = ring[(position + k) & (N - 1)];
        *out++ = c;
        ring[r] = c;
        r = (r + 1) & (N - 1);
      }
      room -= static_cast<unsigned>(n);
      if (n < length) {
        full = true;
        break;
      }
    }
  }
  m_uConsumed = consumed;
  m_uProduced = m_uSinkCapacity - room;
  m_pSinkBuffer = out;
  m_uSinkCapacity = room;
  m_bSinkFull = full;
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
