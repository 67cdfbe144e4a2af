// fmt_swf: recognition and length of Flash movies, uncompressed and zlib-compressed.
#include <gtest/gtest.h>

#include "plugin_test_support.h"

namespace swftest {

using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;

const CPluginModule& Swf() { return qxtest::LoadBuiltPlugin("fmt_swf"); }

void PutU32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}

TEST(SwfPlugin, MoviesAreMeasuredAtOffsetZeroAndBehindAnOddPrefix) {
  // The plain movie's FileLength is its size. The compressed movie's FileLength (5036) counts
  // its inflated bytes; the file ends where its zlib stream ends.
  const auto plain = Fixture("swf_plain.swf");
  const auto packed = Fixture("swf_zlib.swf");
  ASSERT_EQ(packed[4] | (packed[5] << 8), 5036);
  qxtest::ExpectCarvedAlike(Swf(), plain, plain.size(), "swf");
  qxtest::ExpectCarvedAlike(Swf(), packed, packed.size(), "swf");
}

TEST(SwfPlugin, ACompressedMovieLongerThanTheReadWindowIsFollowedThroughTheReader) {
  const auto packed = Fixture("swf_zlib.swf");
  const auto image = Concat({Filler(1024, 3), packed, Filler(3000, 4)});
  for (int64_t window : {512, 1024, 1 << 20}) {
    const auto m = qxtest::MeasureAt(Swf(), image, 1024, window);
    EXPECT_TRUE(m.Accepted) << window;
    EXPECT_EQ(m.Size(), packed.size()) << window;
    EXPECT_TRUE(m.PositionKept);
  }
}

TEST(SwfPlugin, CutMovies) {
  // A plain movie keeps the length its header gives; a compressed one whose stream does not
  // end is refused.
  const auto plain = Fixture("swf_plain.swf");
  const auto packed = Fixture("swf_zlib.swf");
  const auto cutPlain = qxtest::MeasureAt(Swf(), std::vector<uint8_t>(plain.begin(), plain.begin() + 600), 0);
  EXPECT_TRUE(cutPlain.Accepted);
  EXPECT_EQ(cutPlain.Size(), plain.size());
  EXPECT_FALSE(qxtest::MeasureAt(Swf(), std::vector<uint8_t>(packed.begin(), packed.end() - 5), 0).Accepted);
}

TEST(SwfPlugin, HeaderChecksRefuse) {
  const auto plain = Fixture("swf_plain.swf");
  const auto packed = Fixture("swf_zlib.swf");
  auto withByte = [](std::vector<uint8_t> b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
  };
  auto shortLength = plain;
  PutU32(&shortLength, 4, 8);
  auto packedTooLong = packed;  // inflates to more than its FileLength claims
  PutU32(&packedTooLong, 4, 200);
  auto damagedStream = packed;
  damagedStream[packed.size() / 2] ^= 0x55;
  auto xminNotZero = plain;  // Nbits 15: Xmin's lowest bit is bit 19 of the RECT
  xminNotZero[10] |= 0x10;
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
  } rows[] = {{"plain version 2", withByte(plain, 3, 2)},
              {"plain version 21", withByte(plain, 3, 21)},
              {"compressed version 5", withByte(packed, 3, 5)},
              {"FileLength 8", shortLength},
              {"Nbits 1", withByte(plain, 8, 0x0F)},
              {"Xmin not 0", xminNotZero},
              {"not deflate", withByte(packed, 8, 0x79)},
              {"inflates past FileLength", packedTooLong},
              {"damaged stream", damagedStream},
              {"LZMA movie", withByte(plain, 0, 'Z')}};
  for (const auto& row : rows) {
    EXPECT_FALSE(qxtest::MeasureAt(Swf(), Concat({row.bytes, Filler(4096, 1)}), 0).Accepted) << row.what;
  }
}

TEST(SwfPlugin, CheckFunctionAndThumbnails) {
  std::vector<uint8_t> candidate(kCandidateReadableBytes, 0);
  const char* heads[] = {"FWS", "CWS", "ZWS", "FWX"};
  const bool matches[] = {true, true, false, false};
  for (size_t i = 0; i < 4; ++i) {
    std::memcpy(candidate.data(), heads[i], 3);
    EXPECT_EQ(qxtest::SignatureMatches(Swf(), candidate.data()), matches[i]) << heads[i];
  }
  // Movies get no thumbnail.
  auto text = Swf().GetFunction<GetThumbnailTextProc>(kExportGetThumbnailText);
  char buf[302] = "swf";
  EXPECT_EQ(text(nullptr, 0, buf, 300), 0);
}

}  // namespace swftest
