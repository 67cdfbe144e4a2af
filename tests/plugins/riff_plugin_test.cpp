// fmt_riff: recognition and length of RIFF files, WebP pictures and CorelDRAW thumbnails.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "plugin_test_support.h"
#include "riff_test_files.h"

// A named namespace: the plug-in tests are compiled together in batches.
namespace riff_plugin_test {

using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;
using namespace rifftest;

const CPluginModule& Riff() { return qxtest::LoadBuiltPlugin("fmt_riff"); }

TEST(RiffPlugin, RealAndBuiltFilesAreMeasuredAlikeAtOffsetZeroAndBehindAnOddPrefix) {
  // Sizes from the samples' list, where ffprobe's view of each sample stands beside it.
  const auto sizes = SampleSizes();
  for (const char* name : {"riff_testsrc.avi", "riff_sine.wav", "riff_lossy.webp", "riff_alpha.webp"}) {
    SCOPED_TRACE(name);
    const auto sample = Fixture(name);
    ASSERT_EQ(sizes.at(name), sample.size());
    const std::string n(name);
    qxtest::ExpectCarvedAlike(Riff(), sample, sample.size(), n.substr(n.rfind('.') + 1));
  }
  struct Built {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* extension;
  } built[] = {{"animated cursor", MakeAni(), "ani"},
               {"RIFF MIDI", MakeRmid(), "mid"},
               {"CorelDRAW drawing", MakeCorelRiff(MakeDib8(2)), "cdr"}};
  for (const auto& b : built) {
    SCOPED_TRACE(b.what);
    qxtest::ExpectCarvedAlike(Riff(), b.bytes, b.bytes.size(), b.extension);
  }
}

TEST(RiffPlugin, FormTypeDecidesTheExtension) {
  struct Row {
    const char* form;
    const char* firstChunk;
    int32_t result;
    const char* extension;  // "" with result 1: measured, not ours
  } rows[] = {
      {"CDDA", "fmt ", 1, "cda"},  {"CDR9", "vrsn", 1, "cdr"}, {"CDRA", "vrsn", 1, "cdr"},
      {"CDR ", "vrsn", 1, "cdr"},  {"RMP3", "data", 1, "wav"}, {"WAVE", "fmt ", 1, "wav"},
      {"RMID", "data", 1, "mid"},  {"IDF ", "LIST", 1, "idf"}, {"IDF ", "data", 1, ""},
      {"AGNX", "data", 1, "agn"},  {"MDLX", "data", 1, "mdl"}, {"QLCM", "fmt ", 1, "qcp"},
      {"WEBP", "VP8 ", 1, "webp"}, {"ACON", "anih", 1, "ani"}, {"AVI ", "LIST", 1, "avi"},
      {"ABCD", "data", 1, ""},     {"AVI0", "data", 1, ""},    {"wave", "fmt ", 0, ""},
      {"WAv ", "fmt ", 0, ""},     {"W3VE", "data", 0, ""},    {"WAV.", "data", 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.form) + "/" + row.firstChunk);
    const auto file = RiffChunk(row.form, Chunk(row.firstChunk, std::vector<uint8_t>(40, 1)));
    const auto m = qxtest::MeasureAt(Riff(), Concat({file, Filler(600, 3)}), 0);
    EXPECT_EQ(m.Result, row.result);
    if (row.result == 0) continue;
    EXPECT_EQ(m.Extension(), row.extension);
    EXPECT_EQ(m.Accepted, std::string(row.extension).size() > 0);
    EXPECT_EQ(m.Size(), file.size());  // measured either way
    EXPECT_TRUE(m.PositionKept);
  }
}

TEST(RiffPlugin, ChainedChunksAndTheBigEndianForm) {
  // An AVI continued in a second RIFF chunk (form "AVIX") beyond a small reader window: the
  // next chunk is sought at the candidate plus the running total.
  const auto first = RiffChunk("AVI ", Chunk("LIST", std::vector<uint8_t>(3000, 2)));
  const auto second = RiffChunk("AVIX", Chunk("movi", std::vector<uint8_t>(9000, 3)));
  const auto third = RiffChunk("AVIX", Chunk("movi", std::vector<uint8_t>(100, 4)));
  const auto chained = Concat({first, second, third});
  const auto image = Concat({Filler(513, 1), chained, Filler(700, 2)});
  for (int64_t window : {int64_t{1} << 20, int64_t{2048}}) {
    const auto m = qxtest::MeasureAt(Riff(), image, 513, window);
    EXPECT_TRUE(m.Accepted);
    EXPECT_EQ(m.Size(), chained.size()) << "window " << window;
    EXPECT_TRUE(m.PositionKept);
  }
  // What follows must be a RIFF chunk with a well-shaped form type.
  auto notChained = Concat({first, std::vector<uint8_t>{'R', 'I', 'F', 'X'}, second});
  EXPECT_EQ(qxtest::MeasureAt(Riff(), Concat({notChained, Filler(600, 2)}), 0).Size(), first.size());
  auto lowerForm = Concat({first, RiffChunk("avix", Chunk("movi", {1, 2}))});
  EXPECT_EQ(qxtest::MeasureAt(Riff(), Concat({lowerForm, Filler(600, 2)}), 0).Size(), first.size());

  // "NUND": the size field is big-endian and counts 12 bytes more; "cpr" whatever the table says.
  std::vector<uint8_t> nund = {'R', 'I', 'F', 'F', 0, 0, 0x01, 0x00, 'N', 'U', 'N', 'D'};
  nund.resize(256 + 20, 0x11);
  const auto m = qxtest::MeasureAt(Riff(), Concat({nund, Filler(600, 5)}), 0);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Extension(), "cpr");
  EXPECT_EQ(m.Size(), 276u);

  // A total of 12 or less is no size.
  std::vector<uint8_t> tiny = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
  const auto t = qxtest::MeasureAt(Riff(), Concat({tiny, Filler(600, 6)}), 0);
  EXPECT_TRUE(t.Accepted);
  EXPECT_EQ(t.Info.Flags & kRawInfoHasSize, 0);
}

TEST(RiffPlugin, CutShortFilesEndAtTheDeviceEndAndAChunkPastItEndsTheWalk) {
  // A real AVI cut short at the device's end: the find ends there.
  const auto avi = Fixture("riff_testsrc.avi");
  const std::vector<uint8_t> cut(avi.begin(), avi.begin() + 5000);
  const auto image = Concat({Filler(1024, 8), cut});
  auto m = qxtest::MeasureAt(Riff(), image, 1024);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), 5000u);
  // Cut short with other bytes behind: the header's size is all there is to go by.
  m = qxtest::MeasureAt(Riff(), Concat({cut, Filler(8192, 9)}), 0);
  EXPECT_EQ(m.Size(), avi.size());

  // A chunk whose size runs past the device, in front of a "RIFF" at the device's start: the
  // failed seek must end the walk (a walk that reads on where the reader stood would go round
  // forever on the candidate itself).
  auto huge = RiffChunk("WAVE", Chunk("data", std::vector<uint8_t>(64, 7)));
  huge[4] = 0xF0;
  huge[5] = 0xFF;
  huge[6] = 0xFF;
  huge[7] = 0xFF;
  m = qxtest::MeasureAt(Riff(), Concat({huge, Filler(2000, 1)}), 0);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), huge.size() + 2000);
  EXPECT_TRUE(m.PositionKept);
}

TEST(RiffPlugin, WebPIsStretchedToTheBoxOrDrawnAtItsOwnSizeOverBlack) {
  const auto lossy = Fixture("riff_lossy.webp");  // 48 x 32, red to blue from top to bottom
  auto box = qxtest::DrawPreview(Riff(), lossy, 140, 100);
  ASSERT_EQ(box.Result, 1);
  EXPECT_EQ(box.Bitmap->Width, 140);
  EXPECT_EQ(box.Bitmap->Height, 100);
  EXPECT_EQ(box.Cx, 140);
  EXPECT_EQ(box.Cy, 100);
  const uint32_t top = qxtest::PixelAt(*box.Bitmap, 70, 2);
  const uint32_t bottom = qxtest::PixelAt(*box.Bitmap, 70, 97);
  EXPECT_GT((top >> 16) & 0xFF, 200u) << std::hex << top;  // red at the top
  EXPECT_GT(bottom & 0xFF, 200u) << std::hex << bottom;    // blue at the bottom

  auto natural = qxtest::DrawPreview(Riff(), lossy, 0, 0);
  ASSERT_EQ(natural.Result, 1);
  EXPECT_EQ(natural.Bitmap->Width, 48);
  EXPECT_EQ(natural.Bitmap->Height, 32);
  EXPECT_EQ(natural.Cx, 0);  // left as they came
  EXPECT_EQ(natural.Cy, 0);

  // Transparent parts come out black and opaque: lime on the left half, nothing on the right.
  const auto alpha = Fixture("riff_alpha.webp");
  const auto image = Concat({Filler(513, 4), alpha, Filler(300, 5)});
  auto thumb = qxtest::DrawThumbnail(Riff(), image, 513, alpha.size(), 0, 0);
  ASSERT_EQ(thumb.Result, 1);
  ASSERT_EQ(thumb.Bitmap->Width, 40);
  EXPECT_EQ(qxtest::PixelAt(*thumb.Bitmap, 5, 20), 0xFF00FF00u);
  EXPECT_EQ(qxtest::PixelAt(*thumb.Bitmap, 35, 20), 0xFF000000u);

  // A thumbnail longer than the device, a WebP cut to its header, a box of one zero side.
  EXPECT_EQ(qxtest::DrawThumbnail(Riff(), image, 513, image.size() + 1, 140, 100).Result, 0);
  EXPECT_EQ(
      qxtest::DrawPreview(Riff(), std::vector<uint8_t>(lossy.begin(), lossy.begin() + 30), 140, 100).Result,
      0);
  EXPECT_EQ(qxtest::DrawPreview(Riff(), lossy, 140, 0).Result, 0);
}

TEST(RiffPlugin, CorelDrawThumbnailFromTheZipEntryOrTheDispChunk) {
  // ZIP-based drawing: its 24 x 16 BMP entry, yellow at the top.
  const auto zipped = Fixture("riff_corelzip.cdr");
  auto z = qxtest::DrawPreview(Riff(), zipped, 140, 100);
  ASSERT_EQ(z.Result, 1);
  EXPECT_EQ(z.Cx, 24);
  EXPECT_EQ(z.Cy, 16);
  const uint32_t yellow = qxtest::PixelAt(*z.Bitmap, 12, 0);
  EXPECT_GT((yellow >> 16) & 0xFF, 200u) << std::hex << yellow;
  EXPECT_GT((yellow >> 8) & 0xFF, 200u) << std::hex << yellow;
  auto small = qxtest::DrawPreview(Riff(), zipped, 12, 12);
  ASSERT_EQ(small.Result, 1);
  EXPECT_EQ(small.Cx, 12);
  EXPECT_EQ(small.Cy, 8);
  // A ZIP without the entry, and a damaged one.
  auto damaged = zipped;
  for (size_t i = damaged.size() - 22; i < damaged.size(); ++i) damaged[i] = 0;
  EXPECT_EQ(qxtest::DrawPreview(Riff(), damaged, 140, 100).Result, 0);

  // RIFF drawing: the DISP chunk's bitmap, found behind other chunks, through the reader too.
  const auto drawing = MakeCorelRiff(MakeDib8(0));
  auto d = qxtest::DrawPreview(Riff(), drawing, 140, 100);
  ASSERT_EQ(d.Result, 1);
  EXPECT_EQ(d.Cx, 4);
  EXPECT_EQ(d.Cy, 2);
  const auto image = Concat({Filler(1000, 3), drawing, Filler(100, 4)});
  auto t = qxtest::DrawThumbnail(Riff(), image, 1000, drawing.size(), 140, 100);
  ASSERT_EQ(t.Result, 1);
  EXPECT_EQ(qxtest::PixelAt(*t.Bitmap, 0, 0), 0xFFFF0000u);

  // Too short; and a drawing ending with its DISP chunk draws only when at least 19 bytes
  // follow the chunk (the walk keeps 16 bytes of headroom and 10 more at DISP).
  EXPECT_EQ(qxtest::DrawPreview(Riff(), std::vector<uint8_t>(drawing.begin(), drawing.begin() + 38), 140, 100)
                .Result,
            0);
  const auto endsWithDisp = MakeCorelRiff(MakeDib8(2), false);
  EXPECT_EQ(qxtest::DrawPreview(Riff(), endsWithDisp, 140, 100).Result, 0);
  EXPECT_EQ(qxtest::DrawPreview(Riff(), Concat({endsWithDisp, std::vector<uint8_t>(18, 0)}), 140, 100).Result,
            0);
  EXPECT_EQ(qxtest::DrawPreview(Riff(), Concat({endsWithDisp, std::vector<uint8_t>(19, 0)}), 140, 100).Result,
            1);
}

TEST(RiffPlugin, BitmapFromDispTakesItsPixelsBehindThePaletteItReallyHas) {
  // An 8-bit DIB with two palette entries (biClrUsed 2): the pixels start right behind them,
  // not behind a full palette of 256.
  const auto drawing = MakeCorelRiff(MakeDib8(2));
  auto d = qxtest::DrawPreview(Riff(), drawing, 0, 0);
  ASSERT_EQ(d.Result, 1);
  ASSERT_EQ(d.Cx, 4);
  ASSERT_EQ(d.Cy, 2);
  // Top row red, red, blue, blue; bottom row blue, blue, red, red.
  const uint32_t red = 0xFFFF0000u;
  const uint32_t blue = 0xFF0000FFu;
  const uint32_t expected[2][4] = {{red, red, blue, blue}, {blue, blue, red, red}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(qxtest::PixelAt(*d.Bitmap, x, y), expected[y][x]) << x << "," << y;
    }
  }
}

TEST(RiffPlugin, BitmapFromDispFindsThePixelsOfEveryDibKind) {
  struct Row {
    const char* what;
    std::vector<uint8_t> dib;
  } rows[] = {
      {"1 bit, full palette", MakeDib(1, 0)},
      {"4 bits, full palette", MakeDib(4, 0)},
      {"4 bits, 3 colours", MakeDib(4, 3)},
      {"8 bits, full palette", MakeDib(8, 0)},
      {"8 bits, 2 colours", MakeDib(8, 2)},
      {"16 bits", MakeDib(16, 0)},
      {"24 bits", MakeDib(24, 0)},
      {"32 bits with masks", MakeDib(32, 0, true)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto d = qxtest::DrawPreview(Riff(), MakeCorelRiff(row.dib), 0, 0);
    ASSERT_EQ(d.Result, 1);
    ASSERT_EQ(d.Cx, 2);
    ASSERT_EQ(d.Cy, 2);
    EXPECT_EQ(qxtest::PixelAt(*d.Bitmap, 0, 0) & 0xF8F8F8, 0xF80000u);  // red (16 bits: 5 bits a colour)
    EXPECT_EQ(qxtest::PixelAt(*d.Bitmap, 1, 1) & 0xF8F8F8, 0x0000F8u);  // blue
  }
}

TEST(RiffPlugin, DibClaimingMorePixelsThanItHoldsIsRefused) {
  // 4 x 8000 (and 8000 x 8000) pixels claimed, two rows held: nothing is drawn from missing
  // bytes.
  for (uint32_t width : {4u, 8000u}) {
    auto dib = MakeDib8(2);
    for (int i = 0; i < 4; ++i) {
      dib[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(width >> (8 * i));
      dib[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(8000u >> (8 * i));
    }
    EXPECT_EQ(qxtest::DrawPreview(Riff(), MakeCorelRiff(dib), 140, 100).Result, 0) << width;
  }
  // Pixels of a kind the decoder does not read (here an unknown compression) are not taken
  // for plain ones.
  auto dib = MakeDib8(2);
  dib[16] = 0xAE;
  dib[17] = dib[18] = dib[19] = 0xFF;
  EXPECT_EQ(qxtest::DrawPreview(Riff(), MakeCorelRiff(dib), 140, 100).Result, 0);
}

TEST(RiffPlugin, CraftedChunkSizeCannotWrapTheDispWalk) {
  // A chunk size that, added in 32 bits, would bring the walk's bound back below the data's
  // length and its position to just under 4 GiB past the data.
  auto drawing = MakeCorelRiff(MakeDib8(2));
  // The first chunk behind the version chunk (at 22) gets the size 2^32 - 36.
  drawing[26] = 0xDC;
  drawing[27] = 0xFF;
  drawing[28] = 0xFF;
  drawing[29] = 0xFF;
  EXPECT_EQ(qxtest::DrawPreview(Riff(), drawing, 140, 100).Result, 0);
  const auto image = Concat({drawing, Filler(100, 1)});
  EXPECT_EQ(qxtest::DrawThumbnail(Riff(), image, 0, drawing.size(), 140, 100).Result, 0);
  // The same drawing with its honest size draws.
  EXPECT_EQ(qxtest::DrawPreview(Riff(), MakeCorelRiff(MakeDib8(2)), 140, 100).Result, 1);
}

TEST(RiffPlugin, MissingArgumentsGiveNothing) {
  const auto lossy = Fixture("riff_lossy.webp");
  auto preview = Riff().GetFunction<GetPreviewBitmapProc>(kExportGetPreviewBitmap);
  PluginBitmap* bitmap = nullptr;
  int32_t cx = 140;
  int32_t cy = 100;
  EXPECT_EQ(preview(lossy.data(), lossy.size(), &bitmap, nullptr, &cy), 0);
  EXPECT_EQ(preview(lossy.data(), lossy.size(), nullptr, &cx, &cy), 0);
  EXPECT_EQ(preview(nullptr, lossy.size(), &bitmap, &cx, &cy), 0);
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_EQ(qxtest::DrawPreview(Riff(), Filler(3000, 4), 140, 100).Result, 0);
  auto raw = Riff().GetFunction<GetRawFileInfoProc>(kExportGetRawFileInfo);
  RawFileInfo info{};
  EXPECT_EQ(raw(nullptr, &info), 0);
}

}  // namespace riff_plugin_test
