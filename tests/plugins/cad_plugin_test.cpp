// fmt_cad: recognition and length of DWG drawings, and their stored preview pictures.
#include <gtest/gtest.h>

#include "plugin_test_support.h"

namespace cadtest {

using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;

const CPluginModule& Cad() { return qxtest::LoadBuiltPlugin("fmt_cad"); }

void PutU32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}

// A drawing as a disk holds it: the rest of its last block and one more are zero.
std::vector<uint8_t> OnDisk(const std::vector<uint8_t>& drawing) {
  return Concat({drawing, std::vector<uint8_t>(1024, 0)});
}

TEST(CadPlugin, DrawingsAreMeasuredToTheirLastWordAtOffsetZeroAndBehindAnOddPrefix) {
  for (const char* name : {"cad_palette.dwg", "cad_truecolor.dwg", "cad_metafile.dwg"}) {
    SCOPED_TRACE(name);
    const auto sample = Fixture(name);
    qxtest::ExpectCarvedAlike(Cad(), OnDisk(sample), sample.size(), "dwg");
  }
}

TEST(CadPlugin, DrawingsLargerThanTheReadWindowAreSizedThroughTheReader) {
  const auto sample = Fixture("cad_palette.dwg");  // 10512 bytes: 21 blocks
  const auto image = Concat({Filler(1536, 5), OnDisk(sample), Filler(2048, 6)});
  for (int64_t window : {512, 1024, 4096, 1 << 20}) {
    const auto m = qxtest::MeasureAt(Cad(), image, 1536, window);
    EXPECT_TRUE(m.Accepted) << window;
    EXPECT_EQ(m.Size(), sample.size()) << window;
    EXPECT_TRUE(m.PositionKept) << window;
  }
}

TEST(CadPlugin, WhereADrawingEnds) {
  const auto sample = Fixture("cad_palette.dwg");
  // Zeros inside the last block before its zero tail: the size stops at the last nonzero word.
  auto zeroInside = OnDisk(sample);
  std::fill(zeroInside.begin() + 4096 + 100, zeroInside.begin() + 4096 + 512, 0);
  auto m = qxtest::MeasureAt(Cad(), zeroInside, 0);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), 4096u + 100u);
  // A zero tail at the very first block boundary after 512 bytes refuses (512 bytes or less).
  auto tiny = std::vector<uint8_t>(sample.begin(), sample.begin() + 300);
  EXPECT_FALSE(qxtest::MeasureAt(Cad(), OnDisk(tiny), 0).Accepted);
  auto oneBlock = std::vector<uint8_t>(sample.begin(), sample.begin() + 512);
  EXPECT_FALSE(qxtest::MeasureAt(Cad(), OnDisk(oneBlock), 0).Accepted);
  // The device's end ends a drawing that has no zero block behind it.
  const std::vector<uint8_t> cut(sample.begin(), sample.begin() + 5000);
  m = qxtest::MeasureAt(Cad(), cut, 0);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), 5000u);
  // A block whose last 16 bytes are not all zero does not end it, even with zeros before them.
  auto partlyZero = OnDisk(sample);
  std::fill(partlyZero.begin() + 1024 + 400, partlyZero.begin() + 1024 + 508, 0);
  m = qxtest::MeasureAt(Cad(), partlyZero, 0);
  EXPECT_EQ(m.Size(), sample.size());
}

TEST(CadPlugin, DrawsTheStoredPreview) {
  // The palette picture (64 x 48) and the 24-bit one (40 x 30): red above, blue below; their
  // pixels start after the palette each really has.
  const struct {
    const char* name;
    int32_t width;
    int32_t height;
  } samples[] = {{"cad_palette.dwg", 64, 48}, {"cad_truecolor.dwg", 40, 30}};
  for (const auto& s : samples) {
    SCOPED_TRACE(s.name);
    const auto drawing = Fixture(s.name);
    for (const auto& box : {std::pair{140, 100}, std::pair{0, 0}}) {
      auto d = qxtest::DrawPreview(Cad(), drawing, box.first, box.second);
      ASSERT_EQ(d.Result, 1);
      ASSERT_NE(d.Bitmap, nullptr);
      EXPECT_EQ(d.Cx, s.width);
      EXPECT_EQ(d.Cy, s.height);
      EXPECT_EQ(qxtest::PixelAt(*d.Bitmap, 3, 2), 0xFFFF0000u);
      EXPECT_EQ(qxtest::PixelAt(*d.Bitmap, 3, s.height - 2), 0xFF0000FFu);
    }
    // Through a reader behind an odd prefix, fitted into a small box.
    const auto image = Concat({Filler(513, 8), drawing, Filler(100, 9)});
    auto t = qxtest::DrawThumbnail(Cad(), image, 513, drawing.size(), 32, 32);
    ASSERT_EQ(t.Result, 1);
    EXPECT_EQ(t.Cx, 32);
    EXPECT_EQ(qxtest::PixelAt(*t.Bitmap, 3, 1), 0xFFFF0000u);
  }
}

TEST(CadPlugin, PreviewsThatAreNotDrawn) {
  const auto drawing = Fixture("cad_palette.dwg");
  auto noLocator = drawing;
  PutU32(&noLocator, 13, 0xFFFFFFE2);
  auto farLocator = drawing;
  PutU32(&farLocator, 13, 0x7FFFFFF0);
  auto headerEntry = drawing;  // the second entry names the header data, not a picture
  headerEntry[0x100 + 30] = 1;
  auto pastEnd = drawing;
  PutU32(&pastEnd, 0x100 + 35, 0x100000);  // picture size
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
  } rows[] = {{"metafile", Fixture("cad_metafile.dwg")}, {"locator 0xFFFFFFE2", noLocator},
              {"locator past the data", farLocator},     {"header entry", headerEntry},
              {"picture past the data", pastEnd},        {"not a drawing", Filler(4096, 1)}};
  for (const auto& row : rows) {
    auto d = qxtest::DrawPreview(Cad(), row.bytes, 140, 100);
    EXPECT_EQ(d.Result, 0) << row.what;
    EXPECT_EQ(d.Bitmap, nullptr) << row.what;
    const auto image = Concat({row.bytes, Filler(64, 2)});
    EXPECT_EQ(qxtest::DrawThumbnail(Cad(), image, 0, row.bytes.size(), 140, 100).Result, 0) << row.what;
  }
}

}  // namespace cadtest
