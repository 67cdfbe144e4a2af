// fmt_jpg: recognition, length and drawing of JPEG files.
#include <gtest/gtest.h>

#include <cstdlib>

#include "plugin_test_support.h"
#include "plugins/sdk/PluginTable.h"

namespace {

using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;

const CPluginModule& Jpg() { return qxtest::LoadBuiltPlugin("fmt_jpg"); }

// The bytes of a picture up to and including its SOS marker's code byte.
std::vector<uint8_t> HeaderThroughSos(const std::vector<uint8_t>& jpeg) {
  for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
      return std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + i + 2);
  }
  ADD_FAILURE() << "no SOS";
  return {};
}

TEST(JpgPlugin, RealPicturesAreMeasuredAlikeAtOffsetZeroAndBehindAnOddPrefix) {
  for (const char* name : {"jpg_baseline.jpg", "jpg_progressive.jpg", "jpg_noapp0.jpg", "jpg_48x48.jpg"}) {
    SCOPED_TRACE(name);
    const auto sample = Fixture(name);
    qxtest::ExpectCarvedAlike(Jpg(), sample, sample.size(), "jpg");
  }
}

TEST(JpgPlugin, RefusesWhatIsNotAPictureOfItsOwn) {
  const auto baseline = Fixture("jpg_baseline.jpg");
  auto avi = baseline;  // a motion-JPEG frame
  std::memcpy(avi.data() + 6, "AVI1\0\0", 6);
  auto zeroDensity = baseline;  // the exact JFIF header with zero density
  const uint8_t jfif[16] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',
                            'I',  'F',  0x00, 0x01, 0x01, 0x01, 0x00, 0x00};
  std::memcpy(zeroDensity.data(), jfif, sizeof(jfif));
  auto sof1 = baseline;  // extended sequential (SOF1) is not walked
  for (size_t i = 2; i + 1 < sof1.size(); ++i) {
    if (sof1[i] == 0xFF && sof1[i + 1] == 0xC0) {
      sof1[i + 1] = 0xC1;
      break;
    }
  }
  // A DHT segment of 17 bytes in all (length field 15) holds no whole table.
  const std::vector<uint8_t> shortDht = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x0F, 0x00, 1, 0,    0,   0,    0,
                                         0,    0,    0,    0,    0,    0,    0,    0, 0,    0,   0xFF, 0xDA,
                                         0x00, 0x08, 1,    2,    3,    4,    5,    6, 0xFF, 0xD9};
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {"32 x 32 behind APP0", Fixture("jpg_32x32.jpg")},
      {"AVI1 frame", avi},
      {"zero-density JFIF", zeroDensity},
      {"SOF1", sof1},
      {"17-byte DHT", shortDht},
      {"truncated before SOS", std::vector<uint8_t>(baseline.begin(), baseline.begin() + 40)},
  };
  for (const auto& row : rows) {
    const auto m = qxtest::MeasureAt(Jpg(), Concat({row.bytes, Filler(600, 3)}), 0);
    EXPECT_FALSE(m.Accepted) << row.what;
    EXPECT_EQ(m.Result, 0) << row.what;
  }
}

TEST(JpgPlugin, SmallPictureWithoutApp0AndWholeDhtAreAccepted) {
  auto small = Fixture("jpg_32x32.jpg");
  small.erase(small.begin() + 2, small.begin() + 20);  // cut the 18-byte APP0 segment
  auto m = qxtest::MeasureAt(Jpg(), Concat({small, Filler(600, 4)}), 0);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), small.size());

  // One table of one code: 18 bytes in all.
  const std::vector<uint8_t> dht = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0,    0,   0,
                                    0,    0,    0,    0,    0,    0,    0,    0, 0,    0,   0,
                                    0,    0x07, 0xFF, 0xDA, 1,    2,    3,    4, 0xFF, 0xD9};
  m = qxtest::MeasureAt(Jpg(), Concat({dht, Filler(100, 5)}), 0);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), dht.size());
}

TEST(JpgPlugin, TrailingGarbageAndTruncationAtTheDeviceEnd) {
  const auto sample = Fixture("jpg_progressive.jpg");
  // Filler behind the picture is not counted.
  EXPECT_EQ(qxtest::MeasureAt(Jpg(), Concat({sample, Filler(70000, 8)}), 0).Size(), sample.size());
  // A picture cut by the end of the device measures to that end, not past it.
  const std::vector<uint8_t> cut(sample.begin(), sample.end() - 300);
  const auto m = qxtest::MeasureAt(Jpg(), cut, 0);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), cut.size());
}

TEST(JpgPlugin, EndScanFindsTheEndMarkerFarAwayAndStopsAt30MiB) {
  const auto header = HeaderThroughSos(Fixture("jpg_baseline.jpg"));
  const size_t far = 20u << 20;  // FF D9 20 MiB after the start
  auto big = Concat({header, Filler(far - header.size(), 11)});
  big.push_back(0xFF);
  big.push_back(0xD9);
  auto withTail = Concat({big, Filler(4096, 12)});
  EXPECT_EQ(qxtest::MeasureAt(Jpg(), withTail, 0, 0).Size(), big.size());

  // No end marker within 30 MiB: the size is 30 MiB + 2.
  const auto endless = Concat({header, Filler((31u << 20) - header.size(), 13)});
  EXPECT_EQ(qxtest::MeasureAt(Jpg(), endless, 0, 0).Size(), 0x1E00002u);
}

TEST(JpgPlugin, ZeroRunBeyond8MiBEndsTheScanOnlyAt508ByteSpacing) {
  const auto header = HeaderThroughSos(Fixture("jpg_baseline.jpg"));
  auto image = Concat({header, Filler((10u << 20) - header.size(), 21)});
  const size_t offByOne = 508 * 16600 + 1;  // beyond 8 MiB, not on the spacing: ignored
  const size_t onSpacing = 508 * 16700;     // beyond 8 MiB, on the spacing: ends the scan
  std::memset(image.data() + offByOne, 0, 4);
  std::memset(image.data() + onSpacing, 0, 4);
  EXPECT_EQ(qxtest::MeasureAt(Jpg(), image, 0, 0).Size(), onSpacing + 2);
  // Before 8 MiB a zero run means nothing.
  auto early = Concat({header, Filler(20000 - header.size(), 22), {0xFF, 0xD9}});
  std::memset(early.data() + 508 * 20, 0, 4);
  EXPECT_EQ(qxtest::MeasureAt(Jpg(), early, 0).Size(), early.size());
}

TEST(JpgPlugin, SmallReaderWindowsGiveTheSameLength) {
  const auto sample = Fixture("jpg_progressive.jpg");
  const auto header = HeaderThroughSos(sample);
  const auto image = Concat({Filler(700, 31), header, Filler(100000, 32), {0xFF, 0xD9}, Filler(3000, 33)});
  const uint64_t expected = header.size() + 100000 + 2;
  for (int64_t window : {int64_t{1}, int64_t{600}, int64_t{4096}, int64_t{65536}, int64_t{0}}) {
    const auto m = qxtest::MeasureAt(Jpg(), image, 700, window);
    EXPECT_TRUE(m.Accepted) << window;
    EXPECT_EQ(m.Size(), expected) << window;
    EXPECT_TRUE(m.PositionKept) << window;
  }
}

TEST(JpgPlugin, DrawsAtNaturalSizeAndFitsIntoTheBox) {
  const auto sample = Fixture("jpg_baseline.jpg");  // 96 x 64, orange at the top, navy at the bottom
  auto natural = qxtest::DrawPreview(Jpg(), sample, 0, 0);
  ASSERT_EQ(natural.Result, 1);
  ASSERT_TRUE(natural.Bitmap);
  EXPECT_EQ(natural.Cx, 96);
  EXPECT_EQ(natural.Cy, 64);
  EXPECT_TRUE(IsWellFormedPluginBitmap(natural.Bitmap.get()));
  const uint32_t top = qxtest::PixelAt(*natural.Bitmap, 48, 0);
  const uint32_t bottom = qxtest::PixelAt(*natural.Bitmap, 48, 63);
  EXPECT_GT((top >> 16) & 0xFF, 200u);  // red of orange
  EXPECT_LT(bottom & 0xFF, 160u);
  EXPECT_GT(bottom & 0xFF, 90u);  // blue of navy
  EXPECT_LT((bottom >> 16) & 0xFF, 40u);

  // The no-scale choice belongs to the call: a box after a natural-size call is honoured.
  auto fitted = qxtest::DrawPreview(Jpg(), sample, 40, 40);
  ASSERT_EQ(fitted.Result, 1);
  EXPECT_EQ(fitted.Cx, 40);
  EXPECT_EQ(fitted.Cy, 26);  // 64 / 96 x 40 = 26.67, truncated
  EXPECT_EQ(fitted.Bitmap->Width, 40);
  EXPECT_EQ(fitted.Bitmap->Height, 26);

  // The thumbnail over a reader behind an odd prefix gives the same picture size.
  const auto image = Concat({Filler(513, 41), sample, Filler(800, 42)});
  auto thumb = qxtest::DrawThumbnail(Jpg(), image, 513, sample.size(), 140, 100);
  ASSERT_EQ(thumb.Result, 1);
  EXPECT_EQ(thumb.Cx, 96);
  EXPECT_EQ(thumb.Cy, 64);
}

TEST(JpgPlugin, UndecodableBytesAndMissingArgumentsGiveNoBitmap) {
  auto garbage = qxtest::DrawPreview(Jpg(), Filler(4000, 51), 140, 100);
  EXPECT_EQ(garbage.Result, 0);
  EXPECT_FALSE(garbage.Bitmap);
  const auto sample = Fixture("jpg_baseline.jpg");
  PluginBitmap* bitmap = nullptr;
  int32_t cy = 100;
  auto proc = Jpg().GetFunction<GetPreviewBitmapProc>(kExportGetPreviewBitmap);
  EXPECT_EQ(proc(sample.data(), sample.size(), &bitmap, nullptr, &cy), 0);
  EXPECT_EQ(bitmap, nullptr);
  auto text = Jpg().GetFunction<GetThumbnailTextProc>(kExportGetThumbnailText);
  char buffer[302] = "jpg";
  EXPECT_EQ(text(nullptr, 0, buffer, 300), 0);
}

}  // namespace
