// LZNT1: stored and compressed chunks, the position-dependent token split, the ends of
// the input and the output, and corrupt input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk/fs/ntfs/Lznt1.h"

namespace {

struct Result {
  int rc;
  int inputLeft;
  int outputLeft;
  std::vector<uint8_t> out;
};

Result Expand(const std::vector<uint8_t>& in, uint32_t outputSize = 65536) {
  Result r{0, -1, -1, std::vector<uint8_t>(65536, 0xEE)};
  r.rc = DecompressLznt1(r.out.data(), in.data(), static_cast<uint32_t>(in.size()), &r.inputLeft,
                         &r.outputLeft, outputSize);
  return r;
}

std::vector<uint8_t> StoredChunk(uint8_t fill, size_t size = 4096) {
  std::vector<uint8_t> c = {0xFF, 0x3F};
  c[0] = static_cast<uint8_t>((size - 1) & 0xFF);
  c[1] = static_cast<uint8_t>(((size - 1) >> 8) & 0x0F);
  c.insert(c.end(), size, fill);
  return c;
}

// A compressed chunk from its body (flag bytes, literals and tokens).
std::vector<uint8_t> CompressedChunk(const std::vector<uint8_t>& body) {
  const auto stored = static_cast<uint16_t>(body.size() + 2 - 3);
  std::vector<uint8_t> c = {static_cast<uint8_t>(stored), static_cast<uint8_t>(0xB0 | (stored >> 8))};
  c.insert(c.end(), body.begin(), body.end());
  return c;
}

TEST(NtfsLznt1, StoredChunks) {
  auto r = Expand(StoredChunk('s'));
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(std::string(r.out.begin(), r.out.begin() + 4096), std::string(4096, 's'));
  EXPECT_EQ(r.outputLeft, 65536 - 4096);
  EXPECT_EQ(r.inputLeft, 0);
  EXPECT_EQ(Expand(StoredChunk('s', 4095)).rc, -1);  // a stored chunk holds exactly 4096 bytes
}

// The chunk 05 B0 08 61 62 63 03 00: header 0xB005 (compressed, 8 bytes stored), flag
// byte 0x08, the literals a, b, c, then the token 0x0003 at position 3 (displacement 1,
// length 6).
TEST(NtfsLznt1, ShortDisplacementRepeats) {
  auto r = Expand({0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x00});
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(std::string(r.out.begin(), r.out.begin() + 9), "abccccccc");
  EXPECT_EQ(std::vector<uint8_t>(r.out.begin() + 9, r.out.begin() + 4096), std::vector<uint8_t>(4087, 0));
  EXPECT_EQ(r.outputLeft, 65536 - 4096);
  EXPECT_EQ(r.inputLeft, 0);
  // With the header bytes the other way round the chunk reads as stored (header 0x05B0)
  // and 1459 bytes long: longer than the input.
  EXPECT_EQ(Expand({0xB0, 0x05, 0x08, 'a', 'b', 'c', 0x03, 0x00}).rc, -1);
}

// After 16 bytes of a chunk a token has 4 displacement bits and 12 length bits; after 17,
// 5 and 11.
TEST(NtfsLznt1, TokenSplitDependsOnThePosition) {
  const std::string lit16 = "0123456789abcdef";
  std::vector<uint8_t> body = {0x00};
  body.insert(body.end(), lit16.begin(), lit16.begin() + 8);
  body.push_back(0x00);
  body.insert(body.end(), lit16.begin() + 8, lit16.end());
  body.push_back(0x01);
  body.push_back(0x02);  // token 0xF002: displacement 15 + 1, length 2 + 3
  body.push_back(0xF0);
  auto r = Expand(CompressedChunk(body));
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(std::string(r.out.begin(), r.out.begin() + 21), lit16 + "01234");

  const std::string lit17 = lit16 + "g";
  body = {0x00};
  body.insert(body.end(), lit17.begin(), lit17.begin() + 8);
  body.push_back(0x00);
  body.insert(body.end(), lit17.begin() + 8, lit17.begin() + 16);
  body.push_back(0x02);  // one literal, then token 0x8002: displacement 16 + 1, length 2 + 3
  body.push_back('g');
  body.push_back(0x02);
  body.push_back(0x80);
  r = Expand(CompressedChunk(body));
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(std::string(r.out.begin(), r.out.begin() + 22), lit17 + "01234");
}

TEST(NtfsLznt1, EndsOfInputAndOutput) {
  EXPECT_EQ(Expand({0x05, 0xB0, 0x08, 'a', 'b'}).rc, -1);  // 5 bytes, header not 0
  auto r = Expand({0x00, 0x00, 0x12, 0x34});
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.outputLeft, 65536);
  EXPECT_EQ(r.inputLeft, 4);

  std::vector<uint8_t> in;
  for (int i = 0; i < 17; ++i) {
    const auto c = StoredChunk(static_cast<uint8_t>('A' + i));
    in.insert(in.end(), c.begin(), c.end());
  }
  r = Expand(in);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.outputLeft, 0);
  EXPECT_EQ(r.inputLeft, 4098);  // the 17th chunk
  EXPECT_EQ(r.out[65535], 'A' + 15);

  // A unit of 16 clusters of 512 bytes is 8 KiB: two chunks, then the unit is full and
  // what follows in the last cluster is not taken for a chunk.
  in.resize(2 * 4098);
  in.insert(in.end(), {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE});
  r = Expand(in, 8192);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.outputLeft, 65536 - 8192);
  EXPECT_EQ(r.inputLeft, 7);
  EXPECT_EQ(Expand(in).rc, -1);  // read on as 64 KiB, the slack is taken for a chunk
  EXPECT_EQ(Expand(in, 5000).rc, -1);

  // One byte left after a chunk cannot hold a header: the data has ended.
  in = StoredChunk('x');
  in.push_back(0x07);
  r = Expand(in);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.inputLeft, 1);
}

TEST(NtfsLznt1, CorruptChunks) {
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
  };
  const Case cases[] = {
      {"token at the chunk start", {0x01, 0x00, 0x00, 0, 0, 0}},
      {"displacement before the chunk start", {0x02, 'a', 0x00, 0x10, 0, 0}},
      {"token whose second byte lies past the block", {0x02, 'a', 0x00}},
      {"copy past the chunk's 4096 bytes", {0x02, 'a', 0xFF, 0x0F, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto in = CompressedChunk(c.body);
    in.insert(in.end(), {0, 0, 0, 0});  // an end header after it: long enough input
    EXPECT_EQ(Expand(in).rc, -1);
  }
  // Literals past 4096 bytes of output.
  std::vector<uint8_t> body;
  for (int g = 0; g < 513; ++g) {
    body.push_back(0x00);
    body.insert(body.end(), 8, 'z');
  }
  EXPECT_EQ(Expand(CompressedChunk(body)).rc, -1);
  uint8_t out[65536];
  EXPECT_EQ(DecompressLznt1(out, nullptr, 4, nullptr, nullptr), -1);
  EXPECT_EQ(DecompressLznt1(nullptr, out, 4, nullptr, nullptr), -1);
}

}  // namespace
