// fmt_mov: recognition, length and video-frame thumbnails of ISO base media files.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "plugin_test_support.h"

namespace {

using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;

// Builds ISO base media files box by box in memory, or takes real ones from the fixtures, and runs
// the built plug-in over them. Box, Ftyp and LargeBoxHeader give byte vectors that Concat joins
// into one device image; the table tests add filler behind, so that a walk running too far shows
// as a wrong size. Measuring tests compare acceptance, extension, size and reader position, while
// drawing tests call the preview on plain bytes and the thumbnail through a reader. Expected sizes
// are sums of box sizes, so builders and tables must change together.
const CPluginModule& Mov() { return qxtest::LoadBuiltPlugin("fmt_mov"); }

std::vector<uint8_t> Box(const char* type, uint32_t size, uint8_t fill = 0x11) {
  // A declared size below 8 still yields a full 8-byte header, because the type is written at
  // offset 4. Box("free", 4) is therefore 8 bytes long but says 4, which the box walk test relies
  // on.
  std::vector<uint8_t> box(size >= 8 ? size : 8, fill);
  // The size field is big-endian and counts the header itself: 500 becomes 00 00 01 F4, with 492
  // bytes of fill behind the header.
  box[0] = static_cast<uint8_t>(size >> 24);
  box[1] = static_cast<uint8_t>(size >> 16);
  box[2] = static_cast<uint8_t>(size >> 8);
  box[3] = static_cast<uint8_t>(size);
  std::memcpy(box.data() + 4, type, 4);
  return box;
}

std::vector<uint8_t> Ftyp(const char* brand, uint32_t size = 24) {
  auto box = Box("ftyp", size, 0);
  // The brand takes bytes 8 to 11, so size must be at least 12. The bytes after it stay zero and
  // name no further brand.
  std::memcpy(box.data() + 8, brand, 4);
  return box;
}

// A box header with a 64-bit size and no contents.
std::vector<uint8_t> LargeBoxHeader(const char* type, uint64_t size) {
  // A 32-bit size of 1 means that the real size follows the type as a 64-bit number. That number
  // counts these 16 bytes too, so a size of 2016 needs 2000 bytes of contents behind it.
  std::vector<uint8_t> box = {0, 0, 0, 1};
  for (int i = 0; i < 4; ++i) box.push_back(static_cast<uint8_t>(type[i]));
  for (int i = 7; i >= 0; --i) box.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return box;
}

TEST(MovPlugin, RealMoviesAreMeasuredAlikeAtOffsetZeroAndBehindAnOddPrefix) {
  struct Row {
    const char* name;
    const char* extension;
  } rows[] = {{"mov_faststart.mp4", "mp4"}, {"mov_indexlast.mp4", "mp4"}, {"mov_1080p.mp4", "mp4"},
              {"mov_quicktime.mov", "mov"}, {"mov_phone.3gp", "3gp"},     {"mov_audio.m4a", "m4a"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto sample = Fixture(row.name);
    qxtest::ExpectCarvedAlike(Mov(), sample, sample.size(), row.extension);
  }
}

// A "moov" box holding a "key " box, as protected AAC files have.
std::vector<uint8_t> KeyedMoov() {
  auto moov = Box("moov", 40);
  // The four bytes in front of "key " keep the fill 0x11, so read as a box size they give
  // 0x11111111, far more than the 40 bytes of the moov.
  std::memcpy(moov.data() + 16, "key ", 4);
  return moov;
}

TEST(MovPlugin, TheFtypBoxDecidesRecognitionAndExtension) {
  const auto mdat = Box("mdat", 400);
  struct Row {
    const char* what;
    std::vector<uint8_t> head;
    const char* extension;  // null: refused
  } rows[] = {
      {"20-byte ftyp", Ftyp("isom", 20), "mp4"},
      {"256-byte ftyp", Ftyp("mp42", 256), "mp4"},
      {"16-byte ftyp", Ftyp("isom", 16), nullptr},
      {"18-byte ftyp", Ftyp("isom", 18), nullptr},
      {"260-byte ftyp", Ftyp("isom", 260), nullptr},
      {"512-byte ftyp", Ftyp("isom", 512), nullptr},
      {"unknown brand", Ftyp("abcd"), nullptr},
      {"3gp with any fourth byte", Ftyp("3gp9"), "3gp"},
      {"M4B with any fourth byte", Ftyp("M4B!"), "m4b"},
      {"QuickTime", Ftyp("qt  "), "mov"},
      {"camera dialect", Ftyp("CAEP"), "mov"},
      {"HEIF", Ftyp("heic"), "heic"},
      {"JPEG 2000", Ftyp("jp2 "), "jp2"},
      {"protected AAC", Concat({Ftyp("M4A "), KeyedMoov()}), "m4p"},
  };
  for (const Row& row : rows) {
    const auto file = Concat({row.head, mdat});
    // The filler must not be counted: the 20-byte ftyp row expects 20 + 400 = 420, and the
    // protected AAC row 24 + 40 + 400 = 464.
    const auto m = qxtest::MeasureAt(Mov(), Concat({file, Filler(600, 1)}), 0);
    EXPECT_EQ(m.Accepted, row.extension != nullptr) << row.what;
    if (row.extension != nullptr) {
      EXPECT_EQ(m.Extension(), row.extension) << row.what;
      EXPECT_EQ(m.Size(), file.size()) << row.what;
    }
  }
}

TEST(MovPlugin, TheBoxWalk) {
  const auto ftyp = Ftyp("isom");
  const auto free = Box("free", 16);
  const auto mdat = Box("mdat", 3000);
  const auto moov = Box("moov", 500);
  auto mention = Box("mdat", 64);  // markup that names "mdat": <... rendeder.mdat" anim="...>
  // Read as a box header, "der." is a size of 0x6465722E, about 1.6 GiB, and the type is a genuine
  // "mdat". Taking it for a box would stretch the file to the end of the device, so the row using
  // it expects the walk to stop at 24 + 500.
  std::memcpy(mention.data(), "der.mdat\" anim=\"", 16);
  struct Row {
    const char* what;
    std::vector<uint8_t> file;
    // Ends at the last box the walk accepts. A 16-byte "wide" leaves only the 24 bytes of ftyp,
    // even though a good mdat follows it, because a refused box is not skipped. The oversized moov
    // is present in full, so its size field is what ends the walk, not missing data.
    uint64_t size;
  } rows[] = {
      {"ftyp free mdat moov", Concat({ftyp, free, mdat, moov}), 24 + 16 + 3000 + 500},
      {"an unlisted box ends the walk", Concat({ftyp, moov, Box("zzzz", 100), mdat}), 24 + 500},
      {"moov over 16 MiB ends the walk", Concat({ftyp, mdat, Box("moov", 16777217)}), 24 + 3000},
      {"pnot of 20 bytes", Concat({ftyp, Box("pnot", 20), mdat}), 24 + 20 + 3000},
      {"pnot of 24 bytes", Concat({ftyp, Box("pnot", 24), mdat}), 24},
      {"wide of 8 bytes", Concat({ftyp, Box("wide", 8), mdat}), 24 + 8 + 3000},
      {"wide of 16 bytes", Concat({ftyp, Box("wide", 16), mdat}), 24},
      {"text naming mdat", Concat({ftyp, moov, mention}), 24 + 500},
      {"mdat with a 64-bit size",
       Concat({ftyp, LargeBoxHeader("mdat", 2016), std::vector<uint8_t>(2000, 7), moov}), 24 + 2016 + 500},
      {"a box of size 4", Concat({ftyp, moov, Box("free", 4)}), 24 + 500},
  };
  for (const Row& row : rows) {
    const auto m = qxtest::MeasureAt(Mov(), Concat({row.file, Filler(600, 2)}), 0);
    EXPECT_TRUE(m.Accepted) << row.what;
    EXPECT_EQ(m.Size(), row.size) << row.what;
    EXPECT_TRUE(m.PositionKept) << row.what;
  }
}

TEST(MovPlugin, ALastBoxPastTheDeviceEndEndsTheFileThere) {
  // The movie's index last, cut by the end of the device: the file ends at the device's end.
  const auto sample = Fixture("mov_indexlast.mp4");
  // The cut shortens the data but not the size field of the last box, which now claims 100 bytes
  // more than the device has.
  const std::vector<uint8_t> cut(sample.begin(), sample.end() - 100);
  const auto image = Concat({Filler(1024, 3), cut});
  for (int64_t window : {int64_t{1}, int64_t{4096}, int64_t{0}}) {
    const auto m = qxtest::MeasureAt(Mov(), image, 1024, window);
    EXPECT_TRUE(m.Accepted) << window;
    // The size counts from the candidate's offset, so the 1024 bytes of filler in front are not
    // part of it.
    EXPECT_EQ(m.Size(), cut.size()) << window;
    EXPECT_TRUE(m.PositionKept) << window;
  }
  // A 64-bit mdat claiming more than the device holds.
  const auto huge = Concat({Ftyp("isom"), LargeBoxHeader("mdat", uint64_t{1} << 62), Filler(2000, 4)});
  // No filler follows here, so the device's end is the file's end: 24 + 16 + 2000 = 2040 bytes.
  EXPECT_EQ(qxtest::MeasureAt(Mov(), huge, 0).Size(), huge.size());
}

// True when the bitmap is not one colour (a decoded test picture, not an empty frame).
bool HasSeveralColours(const PluginBitmap& b) {
  std::set<uint32_t> colours;
  // Samples a coarse grid: a 96 x 64 picture is read at steps of 12 and 8, giving 64 pixels. The
  // lower bound of 1 keeps the loop moving when a side is under 8 and the division gives 0.
  for (int32_t y = 0; y < b.Height; y += std::max(1, b.Height / 8)) {
    for (int32_t x = 0; x < b.Width; x += std::max(1, b.Width / 8)) colours.insert(qxtest::PixelAt(b, x, y));
  }
  // At least four different samples are needed, so a frame of two or three flat colours fails as
  // well.
  return colours.size() > 3;
}

TEST(MovPlugin, VideoFramesAreDrawnAtTheirSizeOrFittedIntoTheBox) {
  struct Row {
    const char* name;
    int32_t width, height;        // natural
    // The width sets the scale in the reduced rows and fractions are dropped: 1080 * 140 / 1920 =
    // 78.75 gives 78, and 144 * 140 / 176 = 114.5 gives 114. A 96 x 64 frame is not enlarged.
    int32_t boxWidth, boxHeight;  // in a 140 x 100 box
  } rows[] = {
      {"mov_faststart.mp4", 96, 64, 96, 64},  {"mov_indexlast.mp4", 96, 64, 96, 64},
      {"mov_1080p.mp4", 1920, 1080, 140, 78}, {"mov_quicktime.mov", 96, 64, 96, 64},
      {"mov_phone.3gp", 176, 144, 140, 114},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto sample = Fixture(row.name);
    auto natural = qxtest::DrawPreview(Mov(), sample, 0, 0);
    // Stops this test before the checks below dereference a bitmap that was not made.
    ASSERT_EQ(natural.Result, 1);
    ASSERT_TRUE(natural.Bitmap);
    EXPECT_EQ(natural.Cx, row.width);
    EXPECT_EQ(natural.Cy, row.height);
    EXPECT_TRUE(IsWellFormedPluginBitmap(natural.Bitmap.get()));
    EXPECT_TRUE(HasSeveralColours(*natural.Bitmap));
    EXPECT_EQ(qxtest::PixelAt(*natural.Bitmap, 0, 0) >> 24, 0xFFu);  // opaque

    // The thumbnail through a reader behind an odd prefix, in the list's box.
    const auto image = Concat({Filler(513, 5), sample, Filler(700, 6)});
    auto thumb = qxtest::DrawThumbnail(Mov(), image, 513, sample.size(), 140, 100);
    ASSERT_EQ(thumb.Result, 1);
    EXPECT_EQ(thumb.Cx, row.boxWidth);
    EXPECT_EQ(thumb.Cy, row.boxHeight);
    EXPECT_EQ(thumb.Bitmap->Width, row.boxWidth);
    EXPECT_TRUE(HasSeveralColours(*thumb.Bitmap));
  }
}

TEST(MovPlugin, NoFrameWithoutVideoOrWithoutIndex) {
  const auto indexLast = Fixture("mov_indexlast.mp4");
  struct Row {
    const char* what;
    // Cutting 600 bytes from the end damages the index, which this fixture stores last, while its
    // video data stays in front. The 14-byte row stops inside the ftyp box, just behind the brand.
    std::vector<uint8_t> bytes;
  } rows[] = {
      {"sound only", Fixture("mov_audio.m4a")},
      {"index cut off", std::vector<uint8_t>(indexLast.begin(), indexLast.end() - 600)},
      {"ftyp and noise", Concat({Ftyp("isom"), Filler(5000, 7)})},
      {"14 bytes", std::vector<uint8_t>(indexLast.begin(), indexLast.begin() + 14)},
  };
  for (const Row& row : rows) {
    auto drawn = qxtest::DrawPreview(Mov(), row.bytes, 140, 100);
    EXPECT_EQ(drawn.Result, 0) << row.what;
    EXPECT_FALSE(drawn.Bitmap) << row.what;
  }
  PluginBitmap* bitmap = nullptr;
  int32_t cx = 140;
  // DrawPreview takes the box as plain numbers, so the export is called directly to pass a null
  // height pointer. The movie itself is whole and draws in the test above, which leaves the
  // pointer as the reason for the 0.
  auto proc = Mov().GetFunction<GetPreviewBitmapProc>(kExportGetPreviewBitmap);
  EXPECT_EQ(proc(indexLast.data(), indexLast.size(), &bitmap, &cx, nullptr), 0);
  EXPECT_EQ(bitmap, nullptr);
}

}  // namespace
