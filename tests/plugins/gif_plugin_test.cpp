// fmt_gif: recognition, length and drawing of GIF files.
#include <gtest/gtest.h>

#include "plugin_test_support.h"

namespace {

using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;

const CPluginModule& Gif() { return qxtest::LoadBuiltPlugin("fmt_gif"); }

// A GIF89a of one 1 x 1 image whose one data sub-block holds n bytes: 27 + n bytes with
// its trailer.
std::vector<uint8_t> TinyGif(size_t n, bool trailer = true) {
  // The fixed part is 25 bytes: 13 of header and screen descriptor, 10 of image descriptor, then
  // the code size and the sub-block's length. That length is a single byte, so n must stay at 255
  // or below for the block to match it.
  std::vector<uint8_t> g = {'G',  'I',
                            'F',  '8',
                            '9',  'a',
                            1,    0,
                            1,    0,
                            0x00, 0,
                            0,  // no global table
                            0x2C, 0,
                            0,    0,
                            0,    1,
                            0,    1,
                            0,    0x00,                      // image descriptor
                            0x02, static_cast<uint8_t>(n)};  // code size, sub-block
  g.insert(g.end(), n, 0x44);
  // A zero-length sub-block ends the image data. With the optional trailer it makes up the last 2
  // of the 27 + n bytes.
  g.push_back(0x00);
  if (trailer) g.push_back(0x3B);
  return g;
}

TEST(GifPlugin, RealFilesAreMeasuredThroughTheirTrailerAtOffsetZeroAndBehindAnOddPrefix) {
  for (const char* name : {"gif_static.gif", "gif_animated.gif"}) {
    SCOPED_TRACE(name);
    const auto sample = Fixture(name);
    // The expected length is the whole sample, so this makes sure that its last byte is the
    // trailer and has to be counted.
    ASSERT_EQ(sample.back(), 0x3B);
    qxtest::ExpectCarvedAlike(Gif(), sample, sample.size(), "gif");
  }
}

TEST(GifPlugin, CheckFunctionKnowsBothVersions) {
  std::vector<uint8_t> candidate(kCandidateReadableBytes, 0);
  struct Row {
    const char* header;
    bool expected;
  } rows[] = {{"GIF87a", true}, {"GIF89a", true}, {"GIF88a", false}, {"GIF87b", false}, {"GIF9", false}};
  for (const auto& row : rows) {
    // The rows share one buffer and strlen leaves out the terminator, so a short header keeps the
    // tail of the row before it: after "GIF87b", "GIF9" is checked as "GIF97b".
    std::memcpy(candidate.data(), row.header, std::strlen(row.header));
    EXPECT_EQ(qxtest::SignatureMatches(Gif(), candidate.data()), row.expected) << row.header;
  }
}

TEST(GifPlugin, SizesAroundTheMinimumAndEndsWithoutTrailer) {
  const auto long200 = TinyGif(200);
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    bool accepted;
    // Compared only for accepted rows. Without a trailer TinyGif(40) is 26 + 40 = 66 bytes, and
    // the filler behind it must not count. TinyGif(200) is 227 bytes with its data at 25 to 224,
    // so a cut at 150 falls inside the sub-block.
    uint64_t size;
  } rows[] = {
      {"42 bytes", TinyGif(15), false, 0},
      {"43 bytes", TinyGif(16), true, 43},
      {"no trailer, filler behind", Concat({TinyGif(40, false), Filler(50, 1)}), true, 66},
      {"cut inside its data at the device end", std::vector<uint8_t>(long200.begin(), long200.begin() + 150),
       true, 150},
  };
  for (const auto& row : rows) {
    const auto m = qxtest::MeasureAt(Gif(), row.bytes, 0);
    EXPECT_EQ(m.Accepted, row.accepted) << row.what;
    if (row.accepted) {
      EXPECT_EQ(m.Size(), row.size) << row.what;
    }
  }
  // A real file cut short still measures what is there.
  const auto sample = Fixture("gif_static.gif");
  const std::vector<uint8_t> cut(sample.begin(), sample.begin() + 400);
  EXPECT_EQ(qxtest::MeasureAt(Gif(), cut, 0).Size(), 400u);
}

TEST(GifPlugin, DrawsTheFirstFrameAndFitsIt) {
  const auto still = Fixture("gif_static.gif");  // 60 x 40
  // A 0 x 0 box asks for the natural size.
  auto natural = qxtest::DrawPreview(Gif(), still, 0, 0);
  ASSERT_EQ(natural.Result, 1);
  EXPECT_EQ(natural.Cx, 60);
  EXPECT_EQ(natural.Cy, 40);
  // The tighter side sets the scale and the proportions stay: 30 / 60 halves both sides, giving 30
  // x 20.
  auto fitted = qxtest::DrawPreview(Gif(), still, 30, 30);
  ASSERT_EQ(fitted.Result, 1);
  EXPECT_EQ(fitted.Cx, 30);
  EXPECT_EQ(fitted.Cy, 20);

  const auto animated = Fixture("gif_animated.gif");  // red, green, blue frames of 30 x 30
  const auto image = Concat({Filler(513, 2), animated, Filler(100, 3)});
  // The 30 x 30 frame is smaller than the 140 x 100 box and must not be enlarged.
  auto thumb = qxtest::DrawThumbnail(Gif(), image, 513, animated.size(), 140, 100);
  ASSERT_EQ(thumb.Result, 1);
  EXPECT_EQ(thumb.Cx, 30);
  EXPECT_EQ(thumb.Cy, 30);
  // Opaque red at the centre shows that the first of the three frames was drawn.
  EXPECT_EQ(qxtest::PixelAt(*thumb.Bitmap, 15, 15), 0xFFFF0000u);

  EXPECT_EQ(qxtest::DrawPreview(Gif(), Filler(3000, 4), 140, 100).Result, 0);
  // The pointer is called unchecked, so the plugin must export this function even though the
  // result expected here is 0.
  auto text = Gif().GetFunction<GetThumbnailTextProc>(kExportGetThumbnailText);
  char buffer[302] = "gif";
  EXPECT_EQ(text(nullptr, 0, buffer, 300), 0);
}

}  // namespace
