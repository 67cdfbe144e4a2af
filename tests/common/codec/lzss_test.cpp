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

}  // namespace
