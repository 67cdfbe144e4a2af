// fmt_rar: recognition, length and name listing of RAR 4 archives. The samples are written by
// make_rar4.py from the public block layout (no free encoder exists); bsdtar reads them and
// its listing is the second opinion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "plugin_test_support.h"

namespace rar_test {

using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;

const CPluginModule& Rar() { return qxtest::LoadBuiltPlugin("fmt_rar"); }

const char* const kSamples[] = {"rar_dirs.rar",   "rar_twelve.rar", "rar_cp936.rar",
                                "rar_endcrc.rar", "rar_volume.rar", "rar_large.rar"};

// One block: CRC (not tested by the plug-in, left 0), type, flags, size, then body.
std::vector<uint8_t> Block(uint8_t type, uint16_t flags, const std::vector<uint8_t>& body) {
  const auto size = static_cast<uint16_t>(7 + body.size());
  std::vector<uint8_t> b = {
      0, 0, type, uint8_t(flags), uint8_t(flags >> 8), uint8_t(size), uint8_t(size >> 8)};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

const std::vector<uint8_t> kMarker = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
const std::vector<uint8_t> kMain = Block(0x73, 0, std::vector<uint8_t>(6, 0));  // 13 bytes
const std::vector<uint8_t> kEnd = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};

// A file header of a stored file: 32 fixed bytes (40 with high sizes), the name, the data.
std::vector<uint8_t> FileBlock(const std::string& name, size_t dataBytes, uint32_t highPacked = 0,
                               bool large = false) {
  std::vector<uint8_t> body(large ? 33 : 25, 0);
  const auto packed = static_cast<uint32_t>(dataBytes);
  std::memcpy(body.data(), &packed, 4);  // packed size at 7
  const auto n = static_cast<uint16_t>(name.size());
  std::memcpy(body.data() + 19, &n, 2);                      // name size at 26
  if (large) std::memcpy(body.data() + 25, &highPacked, 4);  // high packed size at 32
  body.insert(body.end(), name.begin(), name.end());
  auto block = Block(0x74, 0x8000 | (large ? 0x0100 : 0), body);
  block.resize(block.size() + dataBytes, 'd');
  return block;
}

TEST(RarPlugin, ArchivesAreMeasuredAlikeAtOffsetZeroAndBehindAnOddPrefix) {
  for (const char* name : kSamples) {
    SCOPED_TRACE(name);
    const auto sample = Fixture(name);
    qxtest::ExpectCarvedAlike(Rar(), sample, sample.size(), "rar");
  }
}

TEST(RarPlugin, EndBlocksWithADataCrcOrAVolumeNumberEndTheArchive) {
  // The end block's flags say what follows its 7 bytes; it ends the archive whatever they are.
  struct Row {
    const char* name;
    uint16_t flags;
    size_t endBytes;
  } rows[] = {{"rar_endcrc.rar", 0x4002, 11}, {"rar_volume.rar", 0x4008, 9}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto sample = Fixture(row.name);
    ASSERT_GE(sample.size(), row.endBytes);
    const uint8_t* end = sample.data() + sample.size() - row.endBytes;
    EXPECT_EQ(end[2], 0x7B);
    EXPECT_EQ(end[3] | (end[4] << 8), row.flags);
    const auto m = qxtest::MeasureAt(Rar(), Concat({sample, Filler(700, 1)}), 0);
    EXPECT_TRUE(m.Accepted);
    EXPECT_EQ(m.Size(), sample.size());
  }
}

TEST(RarPlugin, BlockWalkCases) {
  const auto one = Concat({kMarker, kMain, FileBlock("sixteen_byte.txt", 100), kEnd});
  ASSERT_EQ(one.size(), 175u);  // 7 + 13 + 48 + 100 + 7
  const auto comment = Concat({kMarker, kMain, Block(0x75, 0x0000, {1, 2, 3, 4}), kEnd});
  const auto longComment = Concat({kMarker,
                                   kMain,
                                   Block(0x7A, 0x8000, {4, 0, 0, 0, 'a', 'b'}),
                                   {'x', 'y', 'z', 'w'},
                                   FileBlock("a.txt", 3),
                                   kEnd});
  auto longMain = one;
  longMain[7 + 4] = 0x80;  // the main header as a long block
  auto bigEnd = one;       // an end block of 40 bytes is no end block
  bigEnd[one.size() - 2] = 40;
  const auto highPacked = Concat({kMarker, kMain, FileBlock("huge.bin", 10, 1, true), kEnd});
  auto rar5 = one;
  rar5[6] = 0x01;
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    uint64_t size;  // 0: refused
  } rows[] = {
      {"one stored file", one, 175},
      {"comment block without the long-block flag", comment, 0},
      {"service block with the long-block flag", longComment, longComment.size()},
      {"main header as a long block", longMain, 0},
      {"end block of 40 bytes", bigEnd, 0},
      {"high packed size 1: 4 GiB past the device's end", highPacked, 0},
      {"RAR 5 marker", rar5, 0},
      {"cut before the end block", qxtest::Concat({Concat({kMarker, kMain, FileBlock("a.txt", 100)})}), 0},
      {"cut inside the end block", archtest::Prefix(one, one.size() - 3), 0},
  };
  for (const Row& row : rows) {
    const auto m = qxtest::MeasureAt(Rar(), Concat({row.bytes, std::vector<uint8_t>(600, 0)}), 0);
    EXPECT_EQ(m.Accepted, row.size != 0) << row.what;
    if (row.size != 0) {
      EXPECT_EQ(m.Size(), row.size) << row.what;
    }
    EXPECT_TRUE(m.PositionKept) << row.what;
  }
}

TEST(RarPlugin, ListsTheDistinctTopLevelNamesAsBsdtarShowsThem) {
  for (const char* name : {"rar_dirs.rar", "rar_twelve.rar", "rar_endcrc.rar", "rar_large.rar"}) {
    SCOPED_TRACE(name);
    const auto sample = Fixture(name);
    const std::string expected = archtest::TopLevelNames(archtest::ListingOf(name), 11, "\n");
    const auto preview = archtest::PreviewText(Rar(), sample);
    EXPECT_EQ(preview.Result, 1);
    EXPECT_EQ(preview.Text, expected);
    bool kept = false;
    const auto image = Concat({Filler(513, 2), sample, Filler(300, 3)});
    const auto thumb = archtest::ThumbnailText(Rar(), image, 513, sample.size(), 300, &kept);
    EXPECT_EQ(thumb.Result, 1);
    EXPECT_EQ(thumb.Text, expected);
    EXPECT_TRUE(kept);
  }
  EXPECT_EQ(archtest::PreviewText(Rar(), Fixture("rar_dirs.rar")).Text, "dir\nc.txt\n");
  // The twelfth distinct name is not listed.
  EXPECT_EQ(archtest::PreviewText(Rar(), Fixture("rar_twelve.rar")).Text.find("top12"), std::string::npos);
}

TEST(RarPlugin, CodePage936NamesComeOutInUtf8AndANameThatDoesNotFitEndsTheList) {
  const auto sample = Fixture("rar_cp936.rar");
  EXPECT_EQ(archtest::PreviewText(Rar(), sample).Text, "中文目录\n报告.doc\n");
  // "中文目录\n" is 13 bytes: with 16 the second name cannot follow, with 13 nothing fits.
  const auto cut = archtest::PreviewText(Rar(), sample, 16);
  EXPECT_EQ(cut.Result, 1);
  EXPECT_EQ(cut.Text, "中文目录\n");
  EXPECT_FALSE(cut.Overran);
  const auto none = archtest::PreviewText(Rar(), sample, 13);
  EXPECT_EQ(none.Result, 0);
  EXPECT_FALSE(none.Overran);
}

TEST(RarPlugin, ALongNameIsSkippedAndTheListGoesOn) {
  const auto archive =
      Concat({kMarker, kMain, FileBlock(std::string(260, 'n'), 5), FileBlock("after.txt", 5), kEnd});
  EXPECT_EQ(archtest::PreviewText(Rar(), archive).Text, "after.txt\n");
  EXPECT_EQ(archtest::ThumbnailText(Rar(), archive, 0, archive.size()).Text, "after.txt\n");
  // A name cut by the end of the data ends the list; what was listed stays.
  const auto cut =
      archtest::Prefix(Concat({kMarker, kMain, FileBlock("first.txt", 2), FileBlock("second.txt", 2)}),
                       7 + 13 + 32 + 9 + 2 + 35);
  EXPECT_EQ(archtest::PreviewText(Rar(), cut).Text, "first.txt\n");
}

TEST(RarPlugin, NotAnArchiveAndMissingBuffersGiveNothing) {
  const auto noise = Concat({kMarker, Filler(2000, 4)});
  EXPECT_FALSE(qxtest::MeasureAt(Rar(), noise, 0).Accepted);
  EXPECT_EQ(archtest::PreviewText(Rar(), noise).Result, 0);
  auto preview = Rar().GetFunction<GetPreviewTextProc>(kExportGetPreviewText);
  const auto sample = Fixture("rar_dirs.rar");
  char buffer[8] = "rar";
  EXPECT_EQ(preview(sample.data(), sample.size(), nullptr, 300), 0);
  EXPECT_EQ(preview(sample.data(), sample.size(), buffer, 0), 0);
  EXPECT_EQ(preview(sample.data(), 10, buffer, 8), 0);
}

}  // namespace rar_test
