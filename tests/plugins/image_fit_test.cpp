// Fitting pictures into a box and shrinking them by area averaging.
#include <gtest/gtest.h>

#include <cstring>

#include "plugins/sdk/ImageFit.h"
#include "plugins/sdk/PluginBitmap.h"

namespace {

struct Size {
  int32_t w, h;
  bool operator==(const Size&) const = default;
};

Size Fit(int32_t w, int32_t h, int32_t boxW, int32_t boxH, bool noScale = false) {
  FitRequest request{boxW, boxH, noScale};
  Size out{-1, -1};
  EXPECT_TRUE(ComputeFittedSize(w, h, request, &out.w, &out.h));
  return out;
}

TEST(FittedSize, FollowsTheOrientationRule) {
  struct Row {
    Size picture, box, expected;
    bool noScale;
  } rows[] = {
      {{150, 140}, {140, 100}, {140, 130}, false},     // landscape held by width only: taller than the box
      {{100, 200}, {140, 100}, {50, 100}, false},      // portrait held by height
      {{120, 90}, {140, 100}, {120, 90}, false},       // fits: unchanged
      {{130, 120}, {140, 100}, {130, 120}, false},     // landscape within the box width: redrawn at its size
      {{4000, 3000}, {140, 100}, {4000, 3000}, true},  // no-scale
      {{4000, 3000}, {140, 100}, {140, 105}, false},
      {{1000, 1}, {140, 100}, {140, 1}, false},  // never 0 rows
      {{100, 100}, {140, 50}, {50, 50}, false},  // square counts as portrait
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Fit(row.picture.w, row.picture.h, row.box.w, row.box.h, row.noScale), row.expected)
        << row.picture.w << "x" << row.picture.h;
  }
  int32_t w = 0;
  int32_t h = 0;
  EXPECT_FALSE(ComputeFittedSize(0, 10, FitRequest{140, 100, false}, &w, &h));
}

TEST(AreaAveraging, MeansTheCoveredArea) {
  // 4 x 2 -> 2 x 1: each target pixel is the mean of a 2 x 2 block.
  std::vector<uint8_t> src(4 * 2 * 4);
  const uint8_t values[8] = {0, 100, 200, 40, 20, 60, 255, 255};
  for (int i = 0; i < 8; ++i) {
    for (int c = 0; c < 4; ++c) src[static_cast<size_t>(i) * 4 + c] = values[i];
  }
  std::vector<uint8_t> dst(2 * 1 * 4);
  ASSERT_TRUE(DownscaleByAreaAveraging(src.data(), 4, 2, dst.data(), 2, 1));
  EXPECT_EQ(dst[0], 45);   // (0 + 100 + 20 + 60) / 4
  EXPECT_EQ(dst[4], 188);  // (200 + 40 + 255 + 255) / 4 = 187.5
  // 3 -> 2: the middle pixel is split half and half.
  std::vector<uint8_t> row = {30, 30, 30, 30, 90, 90, 90, 90, 150, 150, 150, 150};
  std::vector<uint8_t> two(8);
  ASSERT_TRUE(DownscaleByAreaAveraging(row.data(), 3, 1, two.data(), 2, 1));
  EXPECT_EQ(two[0], 50);                                                       // (30 + 0.5 x 90) / 1.5
  EXPECT_EQ(two[4], 130);                                                      // (0.5 x 90 + 150) / 1.5
  EXPECT_FALSE(DownscaleByAreaAveraging(row.data(), 3, 1, two.data(), 4, 1));  // no enlarging
}

bool DecodeTwoByTwo(const uint8_t*, size_t, const FitRequest&, DecodedImage* out) {
  if (!out->Allocate(2, 2)) return false;
  // Opaque red, transparent, half-transparent black, opaque blue (straight BGRA).
  const uint8_t px[16] = {0, 0, 255, 255, 10, 20, 30, 0, 0, 0, 0, 128, 255, 0, 0, 255};
  std::memcpy(out->Pixels.data(), px, sizeof(px));
  return true;
}

TEST(FittedBitmap, TransparencyIsDrawnOnWhiteOrPremultiplied) {
  const uint8_t dummy = 0;
  PluginBitmap* bitmap = nullptr;
  int32_t w = 0;
  int32_t h = 0;
  ASSERT_EQ(CreateFittedBitmapFromImage(&dummy, 1, FitRequest{0, 0, true}, DecodeTwoByTwo, &bitmap, &w, &h),
            1);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(bitmap->Pixels[4 + 0], 255);  // transparent -> white
  EXPECT_EQ(bitmap->Pixels[4 + 3], 255);
  EXPECT_EQ(bitmap->Pixels[8 + 0], 127);  // half black on white
  DeletePluginBitmap(bitmap);

  DecodedImage image;
  ASSERT_TRUE(DecodeTwoByTwo(nullptr, 0, {}, &image));
  bitmap = nullptr;
  ASSERT_EQ(CreateFittedBitmapFromDecoded(&image, FitRequest{0, 0, true}, AlphaTreatment::kPremultiplied,
                                          &bitmap, nullptr, nullptr),
            1);
  EXPECT_EQ(bitmap->Pixels[4 + 0], 0);  // transparent stays transparent, colour multiplied away
  EXPECT_EQ(bitmap->Pixels[4 + 3], 0);
  EXPECT_EQ(bitmap->Pixels[8 + 3], 128);
  DeletePluginBitmap(bitmap);

  EXPECT_EQ(CreateFittedBitmapFromImage(&dummy, 1, FitRequest{}, DecodeTwoByTwo, nullptr, &w, &h), 0);
}

}  // namespace
