// fmt_psd: recognition, length and drawing of Photoshop files.
#include <gtest/gtest.h>

#include "fixture_support.h"
#include "plugin_test_support.h"

namespace {

using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;

const CPluginModule& Psd() { return qxtest::LoadBuiltPlugin("fmt_psd"); }

void PutBE(std::vector<uint8_t>* b, size_t at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i)
    b->at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
}

// psd_raw.psd: 40 x 30, 3 channels, 8 bits, sections of 0, 28 and 3680 bytes, raw pixels.
constexpr size_t kLayerLengthAt = 26 + 4 + 0 + 4 + 28;
constexpr uint64_t kPixelBytes = 40 * 30 * 3;

// The same picture as a PSB: version 2 and a 64-bit layer and mask information length.
std::vector<uint8_t> AsPsb(std::vector<uint8_t> psd) {
  PutBE(&psd, 4, 2, 2);
  psd.insert(psd.begin() + kLayerLengthAt, 4, 0);
  return psd;
}

TEST(PsdPlugin, RealFilesAreMeasuredAlikeAtOffsetZeroAndBehindAnOddPrefix) {
  const auto raw = Fixture("psd_raw.psd");
  qxtest::ExpectCarvedAlike(Psd(), raw, raw.size(), "psd");
  // Run-length data is counted at its raw size: header 26 + 4 + 4 + 28 + 4 + 530, 2, pixels.
  qxtest::ExpectCarvedAlike(Psd(), Fixture("psd_rle.psd"), 26 + 12 + 28 + 530 + 2 + kPixelBytes, "psd");
  const auto psb = AsPsb(raw);
  qxtest::ExpectCarvedAlike(Psd(), psb, psb.size(), "psb");
}

TEST(PsdPlugin, ALayerSectionOverOneMebibyteIsMeasuredInAReadWindowOfTheDefaultSize) {
  // ImageMagick's 512 x 512 16-bit RGB file with one layer: sections of 0, 28 and 1,572,944
  // bytes, raw pixels. The section bound is the reader's window: the default window measures
  // it, a 1 MiB window refuses it.
  qxtest::ScratchDir dir;
  ASSERT_TRUE(qxtest::UnpackXz(qxtest::FixturePath("deepscan/psd_big_layer.psd.xz"), dir / "big.psd"));
  const auto big = qxtest::ReadFileBytes(dir / "big.psd");
  ASSERT_EQ(big.size(), 3145876u);
  for (size_t prefix : {size_t{0}, size_t{1024}, size_t{777}}) {
    const auto m = qxtest::MeasureAt(Psd(), Concat({Filler(prefix, 7), big, Filler(5000, 8)}),
                                     static_cast<int64_t>(prefix), 0);
    EXPECT_TRUE(m.Accepted) << prefix;
    EXPECT_EQ(m.Size(), big.size()) << prefix;
    EXPECT_TRUE(m.PositionKept) << prefix;
  }
  EXPECT_FALSE(qxtest::MeasureAt(Psd(), big, 0, 1 << 20).Accepted);
}

TEST(PsdPlugin, HeaderChecksRefuse) {
  const auto raw = Fixture("psd_raw.psd");
  struct Row {
    const char* what;
    size_t at;
    uint64_t value;
    int width;
  } rows[] = {{"version 3", 4, 3, 2},
              {"reserved", 8, 1, 2},
              {"no channels", 12, 0, 2},
              {"57 channels", 12, 57, 2},
              {"height 0", 14, 0, 4},
              {"height 30001", 14, 30001, 4},
              {"width 30001", 18, 30001, 4},
              {"depth 0", 22, 0, 2},
              {"depth 4", 22, 4, 2},
              {"ZIP pixels", kLayerLengthAt + 4 + 3680, 2, 2},
              {"section longer than the window", 26, 0x7FFFFFFF, 4}};
  for (const auto& row : rows) {
    auto bytes = raw;
    PutBE(&bytes, row.at, row.value, row.width);
    const auto m = qxtest::MeasureAt(Psd(), Concat({bytes, Filler(100, 1)}), 0);
    EXPECT_FALSE(m.Accepted) << row.what;
    EXPECT_EQ(m.Info.Flags, 0) << row.what;
    EXPECT_TRUE(m.PositionKept) << row.what;
  }
  // Cut inside the layer section: its end cannot be read.
  const std::vector<uint8_t> cut(raw.begin(), raw.begin() + 1000);
  EXPECT_FALSE(qxtest::MeasureAt(Psd(), cut, 0).Accepted);
}

TEST(PsdPlugin, OneBitPictureHasNoPixelBytesAndTrailingBytesAreNotCounted) {
  auto raw = Fixture("psd_raw.psd");
  auto oneBit = raw;
  PutBE(&oneBit, 22, 1, 2);
  EXPECT_EQ(qxtest::MeasureAt(Psd(), oneBit, 0).Size(), raw.size() - kPixelBytes);
  EXPECT_EQ(qxtest::MeasureAt(Psd(), Concat({raw, Filler(9000, 2)}), 0).Size(), raw.size());
  // Measured alike through small reader windows, which re-read at each section; a section
  // longer than the window (3680 bytes in a 1024-byte window) is refused.
  EXPECT_FALSE(qxtest::MeasureAt(Psd(), raw, 0, 512).Accepted);
  for (int64_t window : {int64_t{4096}, int64_t{8192}, int64_t{0}}) {
    const auto m = qxtest::MeasureAt(Psd(), Concat({Filler(777, 3), raw}), 777, window);
    EXPECT_EQ(m.Size(), raw.size()) << window;
    EXPECT_TRUE(m.PositionKept) << window;
  }
}

TEST(PsdPlugin, DrawsTheCompositePicture) {
  const auto raw = Fixture("psd_raw.psd");  // 40 x 30, blue at the top, yellow at the bottom
  auto natural = qxtest::DrawPreview(Psd(), raw, 0, 0);
  ASSERT_EQ(natural.Result, 1);
  EXPECT_EQ(natural.Cx, 40);
  EXPECT_EQ(natural.Cy, 30);
  const uint32_t top = qxtest::PixelAt(*natural.Bitmap, 20, 0);
  const uint32_t bottom = qxtest::PixelAt(*natural.Bitmap, 20, 29);
  EXPECT_GT(top & 0xFF, 200u);
  EXPECT_LT((top >> 16) & 0xFF, 40u);
  EXPECT_GT((bottom >> 16) & 0xFF, 200u);
  EXPECT_LT(bottom & 0xFF, 40u);
  auto fitted = qxtest::DrawPreview(Psd(), raw, 20, 20);
  ASSERT_EQ(fitted.Result, 1);
  EXPECT_EQ(fitted.Cx, 20);
  EXPECT_EQ(fitted.Cy, 15);

  const auto rle = Fixture("psd_rle.psd");
  const auto image = Concat({Filler(513, 4), rle, Filler(64, 5)});
  auto thumb = qxtest::DrawThumbnail(Psd(), image, 513, rle.size(), 140, 100);
  ASSERT_EQ(thumb.Result, 1);
  EXPECT_EQ(thumb.Cx, 40);
  EXPECT_EQ(thumb.Cy, 30);
  EXPECT_EQ(qxtest::DrawPreview(Psd(), Filler(2000, 6), 140, 100).Result, 0);
}

}  // namespace
