// fmt_ico: recognition, length and drawing of Windows icons.
#include <gtest/gtest.h>

#include "plugin_test_support.h"

namespace {

using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;

const CPluginModule& Ico() { return qxtest::LoadBuiltPlugin("fmt_ico"); }

void PutU16(std::vector<uint8_t>* b, size_t at, uint16_t v) {
  b->at(at) = static_cast<uint8_t>(v);
  b->at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void PutU32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}

// The icon of one image of a multi-image icon: its directory entry and its bytes.
std::vector<uint8_t> SingleImageIcon(const std::vector<uint8_t>& icon, size_t entry) {
  const size_t at = 6 + 16 * entry;
  const uint32_t bytes =
      icon[at + 8] | (icon[at + 9] << 8) | (icon[at + 10] << 16) | (uint32_t{icon[at + 11]} << 24);
  const uint32_t offset =
      icon[at + 12] | (icon[at + 13] << 8) | (icon[at + 14] << 16) | (uint32_t{icon[at + 15]} << 24);
  std::vector<uint8_t> out(icon.begin(), icon.begin() + 6);
  PutU16(&out, 4, 1);
  out.insert(out.end(), icon.begin() + static_cast<long>(at), icon.begin() + static_cast<long>(at) + 16);
  PutU32(&out, 18, 22);
  out.insert(out.end(), icon.begin() + offset, icon.begin() + offset + bytes);
  return out;
}

TEST(IcoPlugin, RealIconsAreMeasuredWholeAtOffsetZeroAndBehindAnOddPrefix) {
  // ico_multi.ico's first entry (256, PNG) lies at its start; the icon ends with the 16 x 16
  // bitmap of its last entry: the length comes from every entry, not the first alone.
  for (const char* name : {"ico_multi.ico", "ico_4bit.ico", "ico_mono.ico"}) {
    SCOPED_TRACE(name);
    const auto sample = Fixture(name);
    qxtest::ExpectCarvedAlike(Ico(), sample, sample.size(), "ico");
  }
}

TEST(IcoPlugin, DirectoryChecksRefuse) {
  const auto icon = Fixture("ico_4bit.ico");  // one 32 x 32 entry at offset 22
  auto wideEntry = icon;
  wideEntry[7] = 16;  // height differs from width
  auto badReserved = icon;
  badReserved[9] = 0x12;
  auto twoPlanes = icon;
  PutU16(&twoPlanes, 10, 2);
  auto oddBits = icon;
  PutU16(&oddBits, 12, 3);
  auto insideDirectory = icon;
  PutU32(&insideDirectory, 18, 21);
  auto noBytes = icon;
  PutU32(&noBytes, 14, 0);
  auto notIcon = icon;
  PutU16(&notIcon, 2, 2);  // a cursor
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
  } rows[] = {{"width and height differ", wideEntry},
              {"reserved byte", badReserved},
              {"planes 2", twoPlanes},
              {"3 bits", oddBits},
              {"image inside the directory", insideDirectory},
              {"no bytes", noBytes},
              {"cursor", notIcon},
              {"directory cut", std::vector<uint8_t>(icon.begin(), icon.begin() + 15)}};
  for (const auto& row : rows) {
    EXPECT_FALSE(qxtest::MeasureAt(Ico(), Concat({row.bytes, Filler(64, 1)}), 0).Accepted) << row.what;
  }
  auto unusualReserved = icon;  // 0xFF in the reserved byte is accepted
  unusualReserved[9] = 0xFF;
  EXPECT_TRUE(qxtest::MeasureAt(Ico(), unusualReserved, 0).Accepted);
}

TEST(IcoPlugin, AnIconReachingPast10MiBIsRefusedWithItsSizeLeftBehind) {
  auto icon = Fixture("ico_4bit.ico");
  PutU32(&icon, 14, 0xA00000 - 22 + 1);  // ends one byte past 10 MiB
  auto m = qxtest::MeasureAt(Ico(), icon, 0);
  EXPECT_FALSE(m.Accepted);
  EXPECT_EQ(m.Info.Flags, kRawInfoHasSize);
  EXPECT_EQ(m.Info.Size, 0xA00001u);
  PutU32(&icon, 14, 0xA00000 - 22);  // ends exactly at 10 MiB
  m = qxtest::MeasureAt(Ico(), icon, 0);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), 0xA00000u);
  // A later entry reaching past 10 MiB counts as well.
  auto multi = Fixture("ico_multi.ico");
  PutU32(&multi, 6 + 16 * 3 + 12, 0xA00000);
  EXPECT_FALSE(qxtest::MeasureAt(Ico(), multi, 0).Accepted);
}

TEST(IcoPlugin, CutIconKeepsTheSizeItsDirectoryDeclares) {
  const auto sample = Fixture("ico_multi.ico");
  const std::vector<uint8_t> cut(sample.begin(), sample.begin() + 5000);
  const auto m = qxtest::MeasureAt(Ico(), cut, 0);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), sample.size());
}

TEST(IcoPlugin, DrawsTheLargestImageOfEachForm) {
  const auto multi = Fixture("ico_multi.ico");  // 256 (PNG), 64, 32, 16; cyan at the top
  auto natural = qxtest::DrawPreview(Ico(), multi, 0, 0);
  ASSERT_EQ(natural.Result, 1);
  EXPECT_EQ(natural.Cx, 256);
  EXPECT_EQ(natural.Cy, 256);
  EXPECT_EQ(qxtest::PixelAt(*natural.Bitmap, 128, 0) & 0xFFFFFF, 0x00FFFFu);
  auto boxed = qxtest::DrawPreview(Ico(), multi, 140, 100);
  ASSERT_EQ(boxed.Result, 1);
  EXPECT_EQ(boxed.Cx, 100);  // square: held by the height
  EXPECT_EQ(boxed.Cy, 100);

  // The 64 x 64 image alone: a 32-bit bitmap.
  auto bitmapIcon = qxtest::DrawPreview(Ico(), SingleImageIcon(multi, 1), 0, 0);
  ASSERT_EQ(bitmapIcon.Result, 1);
  EXPECT_EQ(bitmapIcon.Cx, 64);
  const uint32_t top = qxtest::PixelAt(*bitmapIcon.Bitmap, 32, 0);
  const uint32_t bottom = qxtest::PixelAt(*bitmapIcon.Bitmap, 32, 63);
  EXPECT_LT((top >> 16) & 0xFF, 40u);  // cyan: little red
  EXPECT_GT(top & 0xFF, 200u);
  EXPECT_GT((bottom >> 16) & 0xFF, 200u);  // magenta: much red
  EXPECT_LT((bottom >> 8) & 0xFF, 40u);

  // Palette images: 4 bits (red to blue) and 1 bit (a black square on white).
  auto four = qxtest::DrawPreview(Ico(), Fixture("ico_4bit.ico"), 0, 0);
  ASSERT_EQ(four.Result, 1);
  EXPECT_EQ(four.Cx, 32);
  EXPECT_GT((qxtest::PixelAt(*four.Bitmap, 16, 0) >> 16) & 0xFF, 180u);
  EXPECT_GT(qxtest::PixelAt(*four.Bitmap, 16, 31) & 0xFF, 180u);
  const auto monoIcon = Fixture("ico_mono.ico");
  const auto image = Concat({Filler(513, 5), monoIcon, Filler(40, 6)});
  auto mono = qxtest::DrawThumbnail(Ico(), image, 513, monoIcon.size(), 140, 100);
  ASSERT_EQ(mono.Result, 1);
  EXPECT_EQ(mono.Cx, 16);
  EXPECT_EQ(qxtest::PixelAt(*mono.Bitmap, 8, 8), 0xFF000000u);
  EXPECT_EQ(qxtest::PixelAt(*mono.Bitmap, 1, 1), 0xFFFFFFFFu);

  EXPECT_EQ(qxtest::DrawPreview(Ico(), Filler(500, 7), 140, 100).Result, 0);
}

}  // namespace
