// fmt_mp3: recognition, length, title and cover picture of MP3 files behind an ID3v2 tag.
#include <gtest/gtest.h>

#include <string>

#include "plugin_test_support.h"

namespace {

using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;

// Assembles ID3v2 tags, MPEG audio frames and trailing blocks into byte vectors and checks what
// the built plug-in reports about them. Id3Frame output goes into Id3Tag, and the tag is joined
// with MpegFrames and other blocks to form a file whose length is known by addition. The measuring
// tests place that file in front of filler and compare size, extension and title; the cover tests
// draw the picture held in the tag. Two fixtures repeat the checks on complete files, one for each
// tag version.
const CPluginModule& Mp3() { return qxtest::LoadBuiltPlugin("fmt_mp3"); }

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> Synchsafe(uint32_t n) {
  // Each byte carries seven bits and keeps its top bit clear: 4096 = 32 * 128 becomes 00 00 20 00.
  // Only 28 bits fit, so higher bits of n are lost.
  return {static_cast<uint8_t>((n >> 21) & 0x7F), static_cast<uint8_t>((n >> 14) & 0x7F),
          static_cast<uint8_t>((n >> 7) & 0x7F), static_cast<uint8_t>(n & 0x7F)};
}

std::vector<uint8_t> BigEndian(uint32_t n) {
  return {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
          static_cast<uint8_t>(n)};
}

// One frame of a version-3 or version-4 tag.
std::vector<uint8_t> Id3Frame(int version, const char* id, const std::vector<uint8_t>& content) {
  // The size covers the content alone, not the 10 bytes of id, size and flags. Only version 4
  // writes it synchsafe. Both forms agree up to 127, so a frame must hold at least 128 bytes to
  // tell the two versions apart.
  const auto n = static_cast<uint32_t>(content.size());
  return Concat({Bytes(id), version == 4 ? Synchsafe(n) : BigEndian(n), {0, 0}, content});
}

// A tag of the frames and padding zeros.
std::vector<uint8_t> Id3Tag(int version, const std::vector<uint8_t>& frames, size_t padding = 0) {
  // Leaves out the tag's own 10-byte header, so Id3Tag(3, {}, 20) is 30 bytes long. Unlike the
  // frame size, this field is synchsafe in both versions.
  const auto size = static_cast<uint32_t>(frames.size() + padding);
  return Concat({Bytes("ID3"),
                 {static_cast<uint8_t>(version), 0, 0},
                 Synchsafe(size),
                 frames,
                 std::vector<uint8_t>(padding, 0)});
}

// Layer III frames: header and zero payload.
std::vector<uint8_t> MpegFrames(std::vector<uint8_t> header, size_t length, size_t count) {
  // The header is a private copy, stretched here to one whole frame. The length must be the one
  // its bits declare, or the next header will not lie where a walk looks for it.
  header.resize(length, 0);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < count; ++i) out.insert(out.end(), header.begin(), header.end());
  return out;
}

// The length is 144 * 128000 / 44100 = 417.9, cut to 417. Setting bit 0x02 of the third byte adds
// one byte of padding, hence 0x92 and 418 in the walk test.
const std::vector<uint8_t> kMpeg1At128k = {0xFF, 0xFB, 0x90, 0x00};  // 44100 Hz, no padding: 417
std::vector<uint8_t> Id3v1() { return Concat({Bytes("TAG"), std::vector<uint8_t>(125, 'x')}); }

std::string Title(const qxtest::MeasureResult& m) {
  // A clear flag and an empty title both come back as an empty string, so rows expecting "" do not
  // tell them apart.
  return (m.Info.Flags & kRawInfoHasTitle) ? std::string(m.Info.Title) : std::string();
}

TEST(Mp3Plugin, RealFilesAreMeasuredAlikeWithTheirTitles) {
  struct Row {
    const char* name;
    const char* title;
  } rows[] = {{"mp3_id3v23.mp3", "Tone v2.3"}, {"mp3_id3v24.mp3", "Tone v2.4"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto sample = Fixture(row.name);
    qxtest::ExpectCarvedAlike(Mp3(), sample, sample.size(), "mp3");
    const auto m = qxtest::MeasureAt(Mp3(), Concat({sample, Filler(600, 1)}), 0);
    EXPECT_EQ(Title(m), row.title);
    // With false as the last argument no title is asked for, so the flag must stay clear although
    // the file has one.
    const auto noTitle = qxtest::MeasureAt(Mp3(), Concat({sample, Filler(600, 1)}), 0, 1 << 20, false);
    EXPECT_EQ(noTitle.Info.Flags & kRawInfoHasTitle, 0);
    // Cut short by the device's end: measured to that end.
    const std::vector<uint8_t> cut(sample.begin(), sample.end() - 200);
    EXPECT_EQ(qxtest::MeasureAt(Mp3(), cut, 0, 1024).Size(), cut.size());
  }
}

TEST(Mp3Plugin, WalkOverFramesAndTags) {
  const auto tag4096 = Id3Tag(3, {}, 4096);
  // The total of 195 bytes must equal the sum that the two fields below lead to, so a change to
  // either field needs a new length here.
  std::vector<uint8_t> monkey = Concat({Bytes("MAC "), std::vector<uint8_t>(191, 0)});
  monkey[24] = 100;  // frame data bytes
  monkey[64] = 1;    // frames: 76 + 100 + 4 + 15 = 195 bytes
  // The size at offset 12 is little-endian and leaves out the 32 bytes in front of the data, so 68
  // stands for a block of 100.
  std::vector<uint8_t> ape = Concat({Bytes("APETAGEX"), std::vector<uint8_t>(4, 0), {68, 0, 0, 0}});
  ape.resize(100, 0);  // 32 + 68
  struct Row {
    const char* what;
    std::vector<uint8_t> file;
    // The first row adds up to 10 + 4096 + 41700 + 128 = 45934. The MPEG-2 frames are 72 * 40000 /
    // 24000 = 120 bytes each. In the row with zeros the file ends with its tag, at 10 + 300.
    uint64_t size;
    const char* extension;
  } rows[] = {
      {"4096-byte tag, 100 frames, ID3v1", Concat({tag4096, MpegFrames(kMpeg1At128k, 417, 100), Id3v1()}),
       10 + 4096 + 100 * 417 + 128, "mp3"},
      {"MPEG-2 at 24000 Hz, 40 kbit/s",
       Concat({Id3Tag(3, {}, 20), MpegFrames({0xFF, 0xF3, 0x54, 0x00}, 120, 3)}), 30 + 3 * 120, "mp3"},
      {"padding bit", Concat({Id3Tag(3, {}, 20), MpegFrames({0xFF, 0xFB, 0x92, 0x00}, 418, 2)}), 30 + 2 * 418,
       "mp3"},
      {"tag followed by zeros", Concat({Id3Tag(4, {}, 300), std::vector<uint8_t>(2000, 0)}), 310, "mp3"},
      {"APE tag and QMCI block",
       Concat({Id3Tag(3, {}, 20), MpegFrames(kMpeg1At128k, 417, 1), ape, Bytes("QMCI"),
               std::vector<uint8_t>(129, 1)}),
       30 + 417 + 100 + 133, "mp3"},
      {"Monkey's Audio", Concat({Id3Tag(3, {}, 20), monkey}), 30 + 195, "ape"},
      {"version-4 footer",
       Concat(
           {Id3Tag(4, {}, 20), Bytes("3DI"), std::vector<uint8_t>(7, 0), MpegFrames(kMpeg1At128k, 417, 2)}),
       40 + 2 * 417, "mp3"},
  };
  // Index 6 is the "version-4 footer" row, so inserting a row before it would set the flag in
  // another file. Byte 5 holds the tag's flags. The tag size of 20 does not count the footer,
  // which makes the audio start at 10 + 20 + 10 = 40.
  rows[6].file[5] = 0x10;  // footer present
  for (const Row& row : rows) {
    const auto m = qxtest::MeasureAt(Mp3(), Concat({row.file, Filler(600, 2)}), 0);
    EXPECT_TRUE(m.Accepted) << row.what;
    EXPECT_EQ(m.Size(), row.size) << row.what;
    EXPECT_EQ(m.Extension(), row.extension) << row.what;
    EXPECT_TRUE(m.PositionKept) << row.what;
  }
  // The extension belongs to the call: after the Monkey's Audio file, an MP3 is an MP3 again.
  EXPECT_EQ(qxtest::MeasureAt(Mp3(), Concat({rows[0].file, Filler(600, 3)}), 0).Extension(), "mp3");
}

TEST(Mp3Plugin, TitlesFromTheTitleFrame) {
  // The first content byte names the encoding: 0 for ISO-8859-1, 1 for UTF-16 with a byte-order
  // mark, 3 for UTF-8. The text follows, here without a terminator.
  const auto tit2 = [](int version, const std::vector<uint8_t>& content) {
    return Id3Frame(version, "TIT2", content);
  };
  // A version-4 frame of 200 bytes before the title: its synchsafe size (00 00 01 48) read as
  // a plain number would be 328 and the walk would miss the title.
  const auto other = Id3Frame(4, "TXXX", std::vector<uint8_t>(200, 'a'));
  struct Row {
    const char* what;
    std::vector<uint8_t> tag;
    const char* title;
  } rows[] = {
      {"five bytes without terminator", Id3Tag(3, tit2(3, Concat({{0}, Bytes("Hello")}))), "Hello"},
      {"UTF-8 behind a version-4 frame", Id3Tag(4, Concat({other, tit2(4, Concat({{3}, Bytes("Song")}))})),
       "Song"},
      {"UTF-16 with byte-order mark", Id3Tag(3, tit2(3, {1, 0xFF, 0xFE, 'S', 0, 'o', 0})), ""},
      {"cut to 46 bytes", Id3Tag(3, tit2(3, Concat({{0}, std::vector<uint8_t>(60, 'z')}))),
       "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"},
      {"two bytes", Id3Tag(3, tit2(3, {0, 'A'})), ""},
  };
  for (const Row& row : rows) {
    const auto m =
        qxtest::MeasureAt(Mp3(), Concat({row.tag, MpegFrames(kMpeg1At128k, 417, 1), Filler(600, 4)}), 0);
    // A title that cannot be used costs only the title; the file itself must still be accepted.
    EXPECT_TRUE(m.Accepted) << row.what;
    EXPECT_EQ(Title(m), row.title) << row.what;
  }
}

TEST(Mp3Plugin, CoversOfVersion3AndVersion4TagsAreDrawn) {
  // mp3_id3v24.mp3: the APIC frame's size is synchsafe (00 00 02 66 = 358; read as a plain
  // number 614, past the tag's end).
  for (const char* name : {"mp3_id3v23.mp3", "mp3_id3v24.mp3"}) {
    SCOPED_TRACE(name);
    const auto sample = Fixture(name);
    auto natural = qxtest::DrawPreview(Mp3(), sample, 0, 0);
    ASSERT_EQ(natural.Result, 1);
    ASSERT_TRUE(natural.Bitmap);
    EXPECT_EQ(natural.Cx, 40);
    EXPECT_EQ(natural.Cy, 30);
    EXPECT_TRUE(IsWellFormedPluginBitmap(natural.Bitmap.get()));
    auto fitted = qxtest::DrawPreview(Mp3(), sample, 20, 20);
    ASSERT_EQ(fitted.Result, 1);
    // The 40 x 30 cover is halved to the box's width, so its height becomes 15. The 140 x 100 box
    // further down leaves it at 40 x 30, since covers are not enlarged.
    EXPECT_EQ(fitted.Cx, 20);
    EXPECT_EQ(fitted.Cy, 15);
    const auto image = Concat({Filler(513, 5), sample, Filler(700, 6)});
    auto thumb = qxtest::DrawThumbnail(Mp3(), image, 513, sample.size(), 140, 100);
    ASSERT_EQ(thumb.Result, 1);
    EXPECT_EQ(thumb.Cx, 40);
    EXPECT_EQ(thumb.Cy, 30);
  }
}

TEST(Mp3Plugin, ThePictureStartsWhereTheApicFieldsSay) {
  const auto jpeg = Fixture("jpg_baseline.jpg");  // 96 x 64
  // Lays out the frame as encoding, MIME type, a zero ending it, picture type 3 (front cover),
  // description and picture. The caller supplies the description's terminator, as its width
  // depends on the encoding: one zero for 0 and 3, two for 1 and 2.
  const auto apic = [&](int version, uint8_t encoding, const std::vector<uint8_t>& description,
                        const char* mime = "image/jpeg") {
    return Id3Tag(version,
                  Id3Frame(version, "APIC", Concat({{encoding}, Bytes(mime), {0, 3}, description, jpeg})));
  };
  struct Row {
    const char* what;
    // The UTF-16 rows catch a search that ignores character pairs. In FF FE 46 00 72 00 00 00 the
    // first two adjacent zeros are bytes 5 and 6, but the terminator is bytes 6 and 7; stopping
    // early would start the picture one byte too soon. The UTF-16BE text even begins with a zero
    // byte.
    std::vector<uint8_t> file;
    bool drawn;
  } rows[] = {
      {"empty description", apic(3, 0, {0}), true},
      {"ISO-8859-1 description", apic(4, 0, Concat({Bytes("Front"), {0}})), true},
      {"UTF-16 description", apic(3, 1, {0xFF, 0xFE, 'F', 0, 'r', 0, 0, 0}), true},
      {"UTF-16BE description", apic(4, 2, {0, 'F', 0, 'r', 0, 0}), true},
      {"UTF-8 description", apic(4, 3, Concat({Bytes("Vorn\xC3\xA9"), {0}})), true},
      {"no image MIME type", apic(3, 0, {0}, "text/plain"), false},
      {"no cover", Id3Tag(3, Id3Frame(3, "TIT2", Concat({{0}, Bytes("x y")}))), false},
  };
  for (const Row& row : rows) {
    auto drawn = qxtest::DrawPreview(Mp3(), Concat({row.file, MpegFrames(kMpeg1At128k, 417, 1)}), 0, 0);
    EXPECT_EQ(drawn.Result, row.drawn ? 1 : 0) << row.what;
    if (row.drawn) {
      // The size is that of the JPEG fixture, which shows that the decoder was given the picture
      // from its first byte.
      EXPECT_EQ(drawn.Cx, 96) << row.what;
      EXPECT_EQ(drawn.Cy, 64) << row.what;
    }
  }
  // A tag cut inside the picture, and missing box pointers.
  const auto whole = apic(3, 0, {0});
  // The picture comes last in the tag, so the missing 100 bytes are its end, while the tag and
  // frame sizes still claim them.
  const std::vector<uint8_t> cut(whole.begin(), whole.end() - 100);
  EXPECT_EQ(qxtest::DrawPreview(Mp3(), cut, 0, 0).Result, 0);
  PluginBitmap* bitmap = nullptr;
  int32_t cx = 140;
  auto proc = Mp3().GetFunction<GetPreviewBitmapProc>(kExportGetPreviewBitmap);
  // The same tag is drawn in the first row of the table, so the null height pointer is what makes
  // this call return 0.
  EXPECT_EQ(proc(whole.data(), whole.size(), &bitmap, &cx, nullptr), 0);
  EXPECT_EQ(bitmap, nullptr);
}

}  // namespace
