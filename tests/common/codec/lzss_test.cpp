// LZSS: the stream vectors of the saved-result format, round trips checked by a separate
// decoder written from the stream format alone, and hostile packed data.
#include "common/codec/lzss.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "codec_test_util.h"

namespace {

using namespace qx;
using codectest::FromHex;
using codectest::ToHex;

// Independent reader of the stream format: groups of a flag byte (bit k, least significant
// first, 1 = literal) and up to eight items; a match is b0 b1 with position
// b0 | (b1 & 0xF0) << 4 and length (b1 & 0x0F) + 3; a 4096-byte ring whose first 4078
// bytes start as blanks, the first output byte at 4078. It also checks what an encoder
// must write: every group but the last one full, and unused flag bits of the last one 0.
struct ReferenceResult {
  std::vector<uint8_t> data;
  bool wellFormed = true;
};

ReferenceResult ReferenceDecode(const std::vector<uint8_t>& in) {
  ReferenceResult res;
  std::vector<uint8_t> ring(4096, 0x20);
  size_t pos = 4078;
  size_t i = 0;
  while (i < in.size()) {
    uint8_t flags = in[i++];
    int items = 0;
    for (; items < 8 && i < in.size(); ++items) {
      if ((flags >> items) & 1) {
        res.data.push_back(in[i]);
        ring[pos] = in[i++];
        pos = (pos + 1) % 4096;
      } else {
        if (i + 1 >= in.size()) {
          res.wellFormed = false;  // a match cut in half
          return res;
        }
        size_t at = in[i] | ((in[i + 1] & 0xF0u) << 4);
        size_t len = (in[i + 1] & 0x0Fu) + 3;
        i += 2;
        for (size_t k = 0; k < len; ++k) {
          uint8_t c = ring[(at + k) % 4096];
          res.data.push_back(c);
          ring[pos] = c;
          pos = (pos + 1) % 4096;
        }
      }
    }
    if (items < 8) {
      if (i != in.size()) res.wellFormed = false;
      if ((flags >> items) != 0) res.wellFormed = false;  // a flag bit beyond the last item
    }
  }
  return res;
}

// The first version of the coder, kept unchanged in substance as the reference: the packer
// a binary search tree per first byte over the 4096-byte ring, walked byte by byte, and the
// unpacker a byte-by-byte loop, both on one ring. The coder must give the same bytes and
// counts as this one for every input and every history of a reused object.
class ReferenceCodec {
 public:
  static constexpr int N = 4096;
  static constexpr int F = 18;
  static constexpr int kThreshold = 2;
  static constexpr int NIL = N;

  ReferenceCodec() : ring(N + F - 1), left(N + 1), right(N + 257), parent(N + 1) {}

  // Packs source into at most capacity bytes; sets produced, consumed and sinkFull like the
  // packer's counters.
  std::vector<uint8_t> Encode(const std::vector<uint8_t>& source, unsigned capacity = UINT32_MAX) {
    src = &source;
    out.clear();
    cap = capacity;
    consumed = 0;
    sinkFull = false;
    Run();
    return out;
  }

  std::vector<uint8_t> Decode(const std::vector<uint8_t>& source, unsigned capacity) {
    src = &source;
    out.clear();
    cap = capacity;
    consumed = 0;
    sinkFull = false;
    std::fill(ring.begin(), ring.begin() + (N - F), 0x20);
    int r = N - F;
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
          if (!WriteByte(c)) return out;
          ring[r] = c;
          r = (r + 1) & (N - 1);
        }
      }
    }
    return out;
  }

  unsigned consumed = 0;
  bool sinkFull = false;

 private:
  int ReadByte() {
    if (consumed >= src->size()) {
      ++consumed;
      return -1;
    }
    return (*src)[consumed++];
  }
  bool WriteByte(uint8_t c) {
    if (out.size() >= cap) {
      sinkFull = true;
      return false;
    }
    out.push_back(c);
    return true;
  }

  void InsertNode(int r) {
    const uint8_t* key = &ring[r];
    int p = N + 1 + key[0];
    int cmp = 1;
    left[r] = right[r] = NIL;
    matchLength = 0;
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
      if (i > matchLength) {
        matchPosition = p;
        matchLength = i;
        if (i >= F) break;
      }
    }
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

  void DeleteNode(int p) {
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

  void Run() {
    uint8_t group[17];
    for (int i = N + 1; i <= N + 256; ++i) right[i] = NIL;
    for (int i = 0; i < N; ++i) parent[i] = NIL;
    group[0] = 0;
    int groupLength = 1;
    unsigned mask = 1;
    int s = 0;
    int r = N - F;
    std::fill(ring.begin(), ring.begin() + r, 0x20);
    int len = 0;
    int c;
    for (; len < F && (c = ReadByte()) >= 0; ++len) ring[r + len] = static_cast<uint8_t>(c);
    if (len == 0) return;
    for (int i = 1; i <= F; ++i) InsertNode(r - i);
    InsertNode(r);
    do {
      if (matchLength > len) matchLength = len;
      if (matchLength <= kThreshold) {
        matchLength = 1;
        group[0] = static_cast<uint8_t>(group[0] | mask);
        group[groupLength++] = ring[r];
      } else {
        group[groupLength++] = static_cast<uint8_t>(matchPosition & 0xFF);
        group[groupLength++] =
            static_cast<uint8_t>(((matchPosition >> 4) & 0xF0) | (matchLength - (kThreshold + 1)));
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
      int last = matchLength;
      int i = 0;
      for (; i < last && (c = ReadByte()) >= 0; ++i) {
        DeleteNode(s);
        ring[s] = static_cast<uint8_t>(c);
        if (s < F - 1) ring[s + N] = static_cast<uint8_t>(c);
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

  const std::vector<uint8_t>* src = nullptr;
  std::vector<uint8_t> out;
  unsigned cap = 0;
  std::vector<uint8_t> ring;
  std::vector<int> left;
  std::vector<int> right;
  std::vector<int> parent;
  int matchPosition = 0;
  int matchLength = 0;
};

std::vector<uint8_t> Pack(LzssCodec& codec, const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(LzssCodec::MaxEncodedSize(in.size()) + 1);
  unsigned n = codec.Encode(in.data(), static_cast<unsigned>(in.size()), out.data(),
                            static_cast<unsigned>(out.size()));
  EXPECT_FALSE(codec.IsSinkFull());
  out.resize(n);
  return out;
}

std::vector<uint8_t> Unpack(LzssCodec& codec, const std::vector<uint8_t>& in, size_t capacity) {
  std::vector<uint8_t> out(capacity);
  unsigned n = codec.DecodeBuffer(in.data(), static_cast<unsigned>(in.size()), out.data(),
                                  static_cast<unsigned>(capacity));
  out.resize(n);
  return out;
}

// Records with the mix a saved result holds: text, zero runs, repeats near and far, noise.
std::vector<uint8_t> MixedData(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  const std::string words[] = {"C:\\Users\\",      "photo",     ".jpg", "DCIM",
                               "\x00\x00\x00\x00", "Documents", "2024"};
  while (v.size() < n) {
    switch (rng() % 5) {
      case 0: {
        const auto& w = words[rng() % 7];
        v.insert(v.end(), w.begin(), w.end());
        break;
      }
      case 1:
        v.insert(v.end(), 1 + rng() % 40, static_cast<uint8_t>(rng()));
        break;
      case 2:
        if (v.size() > 20) {
          size_t back = 1 + rng() % std::min<size_t>(v.size(), 6000);
          size_t len = 1 + rng() % 30;
          for (size_t k = 0; k < len; ++k) v.push_back(v[v.size() - back]);
        }
        break;
      default:
        for (int k = 0, m = 1 + rng() % 20; k < m; ++k) v.push_back(static_cast<uint8_t>(rng()));
    }
  }
  v.resize(n);
  return v;
}

struct StreamVector {
  std::vector<uint8_t> plain;
  const char* packed;
};

std::vector<StreamVector> FormatVectors() {
  return {
      {{0x61}, "01 61"},
      {std::vector<uint8_t>(3, 0x20), "00 ED F0"},
      {std::vector<uint8_t>(10, 0x61), "01 61 EE F6"},
      {std::vector<uint8_t>(40, 0x20), "00 DC FF FF FF 11 01"},
  };
}

TEST(Lzss, DecodesTheFormatVectorsWhateverTheHistory) {
  LzssCodec codec;
  ASSERT_TRUE(codec.Init());
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& v : FormatVectors()) {
      auto packed = FromHex(v.packed);
      EXPECT_EQ(Unpack(codec, packed, 100), v.plain) << v.packed;
      EXPECT_EQ(ReferenceDecode(packed).data, v.plain) << v.packed;
    }
    Pack(codec, MixedData(20000, 5));  // leave history in the ring for the second pass
  }
}

TEST(Lzss, NewObjectEncodesTheFormatVectors) {
  for (const auto& v : FormatVectors()) {
    LzssCodec codec;
    ASSERT_TRUE(codec.Init());
    EXPECT_EQ(ToHex(Pack(codec, v.plain)), ToHex(FromHex(v.packed)));
  }
}

TEST(Lzss, EmptyInputAndEmptyStream) {
  LzssCodec codec;
  uint8_t sink[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(codec.Encode(nullptr, 0, sink, sizeof(sink)), 0u);
  EXPECT_EQ(codec.DecodeBuffer(sink, 0, sink, sizeof(sink)), 0u);
  EXPECT_EQ(sink[0], 0xAA);
}

TEST(Lzss, EightLiteralsMakeOneFullGroup) {
  LzssCodec codec;
  std::vector<uint8_t> in = {1, 2, 3, 4, 5, 6, 7, 8};
  auto packed = Pack(codec, in);
  EXPECT_EQ(ToHex(packed), "ff0102030405060708");
  in.push_back(9);
  EXPECT_EQ(ToHex(Pack(codec, in)), "ff01020304050607080109");
}

TEST(Lzss, DecodingStopsAtACutMatchAndAtTheLimit) {
  LzssCodec codec;
  // Literal 'a', then a match whose second byte is missing.
  EXPECT_EQ(Unpack(codec, FromHex("01 61 EE"), 100), std::vector<uint8_t>{0x61});
  EXPECT_EQ(codec.GetProduced(), 1u);
  auto packed = FromHex("01 61 EE F6");
  std::vector<uint8_t> out(100);
  EXPECT_EQ(codec.DecodeBuffer(packed.data(), 2, out.data(), 100), 1u);
  EXPECT_EQ(codec.DecodeBuffer(packed.data(), 1, out.data(), 100), 0u);
}

TEST(Lzss, RoundTripsEveryLengthOnOneReusedObject) {
  LzssCodec codec;
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 64; ++n) lengths.push_back(n);
  for (size_t n : {4077, 4078, 4095, 4096, 4097, 4114, 8192, 10000, 70000}) lengths.push_back(n);
  uint32_t seed = 1;
  for (size_t n : lengths) {
    for (auto& data : {MixedData(n, seed++), std::vector<uint8_t>(n, 0x20), std::vector<uint8_t>(n, 0)}) {
      auto packed = Pack(codec, data);
      EXPECT_LE(packed.size(), LzssCodec::MaxEncodedSize(n));
      auto back = Unpack(codec, packed, n + 100);
      ASSERT_EQ(back, data) << "length " << n;
      auto ref = ReferenceDecode(packed);
      EXPECT_TRUE(ref.wellFormed) << n;
      ASSERT_EQ(ref.data, data) << "length " << n;
    }
  }
  // Random bytes do not compress: every item a literal, a flag byte per eight.
  auto noise = MixedData(0, 0);
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; ++i) noise.push_back(static_cast<uint8_t>(rng()));
  auto packed = Pack(codec, noise);
  EXPECT_EQ(ReferenceDecode(packed).data, noise);
}

TEST(Lzss, FileSourcesAndSinks) {
  LzssCodec codec;
  auto data = MixedData(30000, 99);
  FILE* packedFile = std::tmpfile();
  ASSERT_NE(packedFile, nullptr);
  unsigned packedLen = codec.EncodeToFile(data.data(), static_cast<unsigned>(data.size()), packedFile);
  ASSERT_GT(packedLen, 0u);
  std::rewind(packedFile);
  std::vector<uint8_t> back(data.size());
  EXPECT_EQ(codec.DecodeFileToBuffer(packedFile, packedLen, back.data(), static_cast<unsigned>(back.size())),
            data.size());
  EXPECT_EQ(back, data);

  // File to file, with the source limited to the packed length while more follows it.
  std::fputs("trailing bytes that are not part of the record", packedFile);
  std::rewind(packedFile);
  FILE* plainFile = std::tmpfile();
  ASSERT_NE(plainFile, nullptr);
  EXPECT_EQ(codec.DecodeFileToFile(packedFile, packedLen, plainFile), data.size());
  std::rewind(plainFile);
  FILE* repacked = std::tmpfile();
  unsigned repackedLen = codec.EncodeFileToFile(plainFile, static_cast<unsigned>(data.size()), repacked);
  std::rewind(repacked);
  std::vector<uint8_t> again(repackedLen);
  ASSERT_EQ(std::fread(again.data(), 1, again.size(), repacked), again.size());
  EXPECT_EQ(ReferenceDecode(again).data, data);
  std::fclose(packedFile);
  std::fclose(plainFile);
  std::fclose(repacked);
}

TEST(Lzss, HostileStreamsNeverWritePastTheSink) {
  LzssCodec codec;
  std::mt19937 rng(2024);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> junk(1 + rng() % 300);
    for (auto& b : junk)
      b = static_cast<uint8_t>(round % 3 == 0 ? (rng() & 0xF0) : rng());  // many long matches
    unsigned capacity = rng() % 200;
    std::vector<uint8_t> sink(capacity + 16, 0xCD);
    unsigned n = codec.DecodeBuffer(junk.data(), static_cast<unsigned>(junk.size()), sink.data(), capacity);
    ASSERT_LE(n, capacity);
    for (size_t k = capacity; k < sink.size(); ++k) ASSERT_EQ(sink[k], 0xCD) << "round " << round;
    // With the documented bound as room the whole stream always fits.
    uint64_t bound = LzssCodec::MaxDecodedSize(junk.size());
    std::vector<uint8_t> big(bound);
    codec.DecodeBuffer(junk.data(), static_cast<unsigned>(junk.size()), big.data(),
                       static_cast<unsigned>(bound));
    EXPECT_FALSE(codec.IsSinkFull());
  }
  // A full sink is reported, so a record that unpacks larger than expected is seen.
  std::vector<uint8_t> data(100, 0x33);
  auto packed = Pack(codec, data);
  std::vector<uint8_t> small(99);
  EXPECT_EQ(codec.DecodeBuffer(packed.data(), static_cast<unsigned>(packed.size()), small.data(), 99), 99u);
  EXPECT_TRUE(codec.IsSinkFull());
  std::vector<uint8_t> exact(100);
  EXPECT_EQ(codec.DecodeBuffer(packed.data(), static_cast<unsigned>(packed.size()), exact.data(), 100), 100u);
  EXPECT_FALSE(codec.IsSinkFull());
  // An encoder sink that is too small stops the run without overrunning it.
  std::vector<uint8_t> tiny(4 + 8, 0xCD);
  EXPECT_EQ(codec.Encode(data.data(), 100, tiny.data(), 4), 4u);
  EXPECT_TRUE(codec.IsSinkFull());
  EXPECT_EQ(tiny[4], 0xCD);
}

// Inputs shaped like the records of a saved scan result: a found file's 2120 bytes (four
// 260-unit UTF-16LE text fields, then its numbers) and a deep-scan find's 317 bytes.
void PutUtf16(std::vector<uint8_t>* v, size_t at, const std::string& text) {
  for (size_t k = 0; k < text.size(); ++k) (*v)[at + 2 * k] = static_cast<uint8_t>(text[k]);
}

std::vector<uint8_t> FoundFileRecord(int i) {
  std::vector<uint8_t> v(2120);
  PutUtf16(&v, 0,
           "document-" + std::to_string(i * 7919 % 100000) + " version " + std::to_string(i % 7) + ".jpg");
  PutUtf16(&v, 520,
           "C:\\Users\\someone\\Documents\\project " + std::to_string(i % 300) + "\\part " +
               std::to_string(i % 3000) + "\\");
  PutUtf16(&v, 1040, "2023-11-04  09:41");
  PutUtf16(&v, 1560, "JPEG image");
  const uint64_t numbers[] = {1000u + i * 37u, 100000u + i, 1048576, 7u * i};
  for (size_t k = 0; k < 4; ++k)
    for (int b = 0; b < 8; ++b) v[2080 + 8 * k + b] = static_cast<uint8_t>(numbers[k] >> (8 * b));
  v[2112] = static_cast<uint8_t>(i % 2);
  v[2116] = 100;
  return v;
}

std::vector<uint8_t> DeepScanRecord(int i) {
  std::vector<uint8_t> v(317);
  v[0] = static_cast<uint8_t>(i % 4);
  for (int b = 0; b < 8; ++b) v[4 + b] = static_cast<uint8_t>((uint64_t{4096} * i) >> (8 * b));
  const std::string name = "File" + std::to_string(1000000 + i) + ".jpg";
  std::copy(name.begin(), name.end(), v.begin() + 28);
  v[288] = 1;
  v[296] = 'j', v[297] = 'p', v[298] = 'g';
  return v;
}

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

std::vector<uint8_t> Noise(size_t n, uint32_t seed, unsigned alphabet = 256) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng() % alphabet);
  return v;
}

std::vector<uint8_t> Text(size_t n) {
  static const char* const kWords[] = {"the ", "found ", "files ", "of ", "a ", "scan ", "are ", "saved\n"};
  std::mt19937 rng(11);
  std::string t;
  while (t.size() < n) t += kWords[rng() % 8];
  return {t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Runs of one byte of every length around and beyond the longest match.
std::vector<uint8_t> Runs(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  for (int len = 1; len <= 60; ++len)
    v.insert(v.end(), static_cast<size_t>(len), static_cast<uint8_t>(rng() % 3));
  return v;
}

std::vector<uint8_t> Periodic(size_t n, size_t period, uint32_t seed) {
  auto unit = Noise(period, seed);
  std::vector<uint8_t> v(n);
  for (size_t k = 0; k < n; ++k) v[k] = unit[k % period];
  return v;
}

// Random data with copies of earlier stretches placed across the points where the ring
// wraps: input byte k goes to ring position (4078 + k) % 4096, so the ring wraps at k = 18,
// 4114, 8210, and the 17 positions before each wrap compare through the ring's mirror.
std::vector<uint8_t> WrapCopies() {
  auto v = Noise(12000, 77, 16);
  auto copy = [&v](size_t from, size_t to, size_t len) {
    for (size_t k = 0; k < len; ++k) v[to + k] = v[from + k];
  };
  copy(100, 4090, 60);    // a copy that straddles the second wrap
  copy(4095, 7000, 40);   // a source that straddles it
  copy(4100, 8200, 30);   // both near a wrap, one window apart
  copy(8190, 8230, 200);  // a long overlapping copy across the third wrap
  return v;
}

struct PackCase {
  const char* name;
  std::vector<uint8_t> data;
};

std::vector<PackCase> PackCases() {
  std::vector<std::vector<uint8_t>> records;
  for (int i = 0; i < 12; ++i) records.push_back(FoundFileRecord(i));
  std::vector<std::vector<uint8_t>> finds;
  for (int i = 0; i < 40; ++i) finds.push_back(DeepScanRecord(i));
  return {
      {"empty", {}},
      {"one byte", {0x41}},
      {"one blank", {0x20}},
      {"17 bytes", Noise(17, 1)},
      {"18 bytes", Noise(18, 2)},
      {"19 bytes", Noise(19, 3)},
      {"34 blanks", std::vector<uint8_t>(34, 0x20)},
      {"zeros", std::vector<uint8_t>(5000, 0)},
      {"blanks", std::vector<uint8_t>(9000, 0x20)},
      {"runs", Runs(4)},
      {"runs of blanks and zeros", Concat({std::vector<uint8_t>(19, 0x20),
                                           std::vector<uint8_t>(37, 0),
                                           std::vector<uint8_t>(18, 0x20),
                                           {1},
                                           std::vector<uint8_t>(100, 0x20)})},
      {"noise", Noise(6000, 5)},
      {"noise of four letters", Noise(6000, 6, 4)},
      {"two letters", Noise(20000, 7, 2)},
      {"text", Text(20000)},
      {"period 2", Periodic(3000, 2, 8)},
      {"period 17", Periodic(3000, 17, 9)},
      {"period 18", Periodic(3000, 18, 10)},
      {"period 19", Periodic(3000, 19, 11)},
      {"period 4095", Periodic(13000, 4095, 12)},
      {"period 4097", Periodic(13000, 4097, 13)},
      {"found-file record", records[0]},
      {"found-file records", Concat(records)},
      {"deep-scan record", finds[0]},
      {"deep-scan records", Concat(finds)},
      {"mixed 4077", MixedData(4077, 14)},
      {"mixed 4078", MixedData(4078, 15)},
      {"mixed 4096", MixedData(4096, 16)},
      {"mixed 4114", MixedData(4114, 17)},
      {"mixed 70000", MixedData(70000, 18)},
      {"copies across the ring wrap", WrapCopies()},
  };
}

// Packs with both and compares the bytes and the counters.
void ExpectSameAsReference(LzssCodec& codec, ReferenceCodec& reference, const std::vector<uint8_t>& in,
                           unsigned capacity, const std::string& what) {
  const std::vector<uint8_t> expected = reference.Encode(in, capacity);
  std::vector<uint8_t> sink(std::min<uint64_t>(capacity, LzssCodec::MaxEncodedSize(in.size())) + 8, 0xCD);
  const unsigned n = codec.Encode(in.data(), static_cast<unsigned>(in.size()), sink.data(), capacity);
  ASSERT_EQ(n, expected.size()) << what;
  ASSERT_TRUE(std::equal(expected.begin(), expected.end(), sink.begin())) << what;
  ASSERT_EQ(sink[n], 0xCD) << what;
  EXPECT_EQ(codec.IsSinkFull(), reference.sinkFull) << what;
  EXPECT_EQ(codec.GetConsumed(), reference.consumed) << what;
}

unsigned Room(const std::vector<uint8_t>& in) {
  return static_cast<unsigned>(LzssCodec::MaxEncodedSize(in.size()));
}

TEST(LzssPacker, SameBytesAsTheReferenceOnNewObjects) {
  for (const auto& c : PackCases()) {
    LzssCodec codec;
    ReferenceCodec reference;
    ExpectSameAsReference(codec, reference, c.data, Room(c.data), c.name);
  }
}

// A reused object keeps the ring's tail from the run before, and a short input's matches
// are looked up against it: the history must lead to the same bytes too.
TEST(LzssPacker, SameBytesAsTheReferenceOnOneReusedObject) {
  LzssCodec codec;
  ReferenceCodec reference;
  const auto cases = PackCases();
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      ExpectSameAsReference(codec, reference, c.data, Room(c.data),
                            std::string(c.name) + " pass " + std::to_string(pass));
      const auto tail = Noise(1 + c.data.size() % 30, static_cast<uint32_t>(c.data.size()), 3);
      ExpectSameAsReference(codec, reference, tail, Room(tail), std::string("short after ") + c.name);
    }
  }
}

TEST(LzssPacker, SameBytesAsTheReferenceWhenTheSinkFillsUp) {
  LzssCodec codec;
  ReferenceCodec reference;
  for (const auto& c : PackCases()) {
    const unsigned full = static_cast<unsigned>(reference.Encode(c.data).size());
    for (unsigned capacity : {0u, 1u, full / 2, full > 0 ? full - 1 : 0u, full, full + 1}) {
      ExpectSameAsReference(codec, reference, c.data, capacity,
                            std::string(c.name) + " into " + std::to_string(capacity));
    }
  }
}

TEST(LzssPacker, SameBytesAsTheReferenceThroughFiles) {
  LzssCodec codec;
  ReferenceCodec reference;
  const auto data = Concat({FoundFileRecord(3), WrapCopies()});
  FILE* source = std::tmpfile();
  FILE* sink = std::tmpfile();
  ASSERT_TRUE(source && sink);
  ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), source), data.size());
  std::rewind(source);
  const unsigned n = codec.EncodeFileToFile(source, static_cast<unsigned>(data.size()), sink);
  const auto expected = reference.Encode(data);
  ASSERT_EQ(n, expected.size());
  std::rewind(sink);
  std::vector<uint8_t> got(n);
  ASSERT_EQ(std::fread(got.data(), 1, n, sink), n);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(codec.GetConsumed(), reference.consumed);
  std::fclose(source);
  std::fclose(sink);
}

// Random inputs built to hit the match finder's corners: small alphabets, runs around the
// longest match, copies from near and far (up to beyond the window), record-shaped stretches.
TEST(LzssPacker, SameBytesAsTheReferenceOnRandomInputs) {
  std::mt19937 rng(20240611);
  LzssCodec reused;
  ReferenceCodec reusedReference;
  for (int round = 0; round < 400; ++round) {
    const size_t n = rng() % 3 == 0 ? rng() % 64 : rng() % 14000;
    const unsigned alphabet = 1u << (1 + rng() % 8);
    std::vector<uint8_t> v;
    while (v.size() < n) {
      switch (rng() % 6) {
        case 0:
          v.insert(v.end(), 1 + rng() % 45, static_cast<uint8_t>(rng() % alphabet));
          break;
        case 1:
        case 2:
          if (!v.empty()) {
            const size_t back = 1 + rng() % std::min<size_t>(v.size(), 4200);
            const size_t len = 1 + rng() % 40;
            for (size_t k = 0; k < len; ++k) v.push_back(v[v.size() - back]);
          }
          break;
        case 3: {
          const auto r = DeepScanRecord(static_cast<int>(rng() % 1000));
          v.insert(v.end(), r.begin() + rng() % 200, r.end());
          break;
        }
        default:
          for (int k = 0, m = 1 + rng() % 30; k < m; ++k) v.push_back(static_cast<uint8_t>(rng() % alphabet));
      }
    }
    v.resize(n);
    const std::string what = "round " + std::to_string(round) + ", " + std::to_string(n) + " bytes";
    ExpectSameAsReference(reused, reusedReference, v, Room(v), what);
    if (round % 4 == 0) {
      LzssCodec fresh;
      ReferenceCodec freshReference;
      ExpectSameAsReference(fresh, freshReference, v, Room(v), what + ", new object");
    }
  }
}

void ExpectSameDecodeAsReference(LzssCodec& codec, ReferenceCodec& reference, const std::vector<uint8_t>& in,
                                 unsigned capacity, const std::string& what) {
  const std::vector<uint8_t> expected = reference.Decode(in, capacity);
  std::vector<uint8_t> sink(capacity + 8, 0xCD);
  const unsigned n = codec.DecodeBuffer(in.data(), static_cast<unsigned>(in.size()), sink.data(), capacity);
  ASSERT_EQ(n, expected.size()) << what;
  ASSERT_TRUE(std::equal(expected.begin(), expected.end(), sink.begin())) << what;
  ASSERT_EQ(sink[n], 0xCD) << what;
  EXPECT_EQ(codec.IsSinkFull(), reference.sinkFull) << what;
  EXPECT_EQ(codec.GetConsumed(), reference.consumed) << what;
}

// Packed streams and junk, into sinks of every size around the unpacked length, on one
// object that also packs in between: unpacking shares the ring with packing, and junk can
// copy from ring positions no byte of its own has reached yet.
TEST(LzssUnpacker, SameBytesAndCountsAsTheReference) {
  LzssCodec codec;
  ReferenceCodec reference;
  std::mt19937 rng(5150);
  for (const auto& c : PackCases()) {
    const auto packed = reference.Encode(c.data);
    ASSERT_EQ(Pack(codec, c.data), packed) << c.name;
    const unsigned plain = static_cast<unsigned>(c.data.size());
    for (unsigned capacity : {0u, 1u, plain / 2, plain > 0 ? plain - 1 : 0u, plain, plain + 100}) {
      ExpectSameDecodeAsReference(codec, reference, packed, capacity,
                                  std::string(c.name) + " into " + std::to_string(capacity));
    }
    auto cut = packed;
    cut.resize(cut.size() / 2 + 1);
    ExpectSameDecodeAsReference(codec, reference, cut, plain + 100, std::string(c.name) + " cut");
    std::vector<uint8_t> junk(1 + rng() % 400);
    for (auto& b : junk) b = static_cast<uint8_t>(rng() % 3 == 0 ? (rng() & 0xF0) : rng());
    for (unsigned capacity : {0u, 7u, static_cast<unsigned>(LzssCodec::MaxDecodedSize(junk.size()))}) {
      ExpectSameDecodeAsReference(codec, reference, junk, capacity,
                                  std::string("junk after ") + c.name + " into " + std::to_string(capacity));
    }
  }
}

}  // namespace
