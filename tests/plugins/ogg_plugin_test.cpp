// fmt_ogg: recognition and length of Ogg files.
#include <gtest/gtest.h>

#include "plugin_test_support.h"

namespace {

using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;

const CPluginModule& Ogg() { return qxtest::LoadBuiltPlugin("fmt_ogg"); }

// One Ogg page with one packet of the given bytes (CRC left zero: the walk does not check it).
std::vector<uint8_t> Page(uint8_t headerType, const std::vector<uint8_t>& packet) {
  // The page starts as 26 bytes: the magic, version 0, the header type, then zeros. The segment
  // count follows as byte 26, so the lacing table begins at byte 27.
  std::vector<uint8_t> page = {'O', 'g', 'g', 'S', 0, headerType};
  page.resize(26, 0);
  std::vector<uint8_t> lacing;
  size_t left = packet.size();
  // Lacing splits the packet into runs of 255, and a value below 255 ends it. A 200-byte packet
  // gives {200}, a 255-byte one {255, 0}, and an empty one {0}, which is why the body runs at
  // least once. The count must fit in one byte, so a packet may hold at most 65024 bytes.
  do {
    const size_t n = std::min<size_t>(left, 255);
    lacing.push_back(static_cast<uint8_t>(n));
    left -= n;
  } while (left > 0 || lacing.back() == 255);
  page.push_back(static_cast<uint8_t>(lacing.size()));
  return Concat({page, lacing, packet});
}

TEST(OggPlugin, RealFilesAreMeasuredAlikeAtOffsetZeroAndBehindAnOddPrefix) {
  struct Row {
    const char* name;
    const char* extension;
  } rows[] = {{"ogg_vorbis.ogg", "ogg"}, {"ogg_theora.ogv", "ogm"}};  // Theora's stream first: "ogm"
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto sample = Fixture(row.name);
    qxtest::ExpectCarvedAlike(Ogg(), sample, sample.size(), row.extension);
  }
}

TEST(OggPlugin, AFileLargerThanTheReadWindowIsMeasuredWhole) {
  const auto sample = Fixture("ogg_vorbis.ogg");
  // Filler on both sides means a correct size can come neither from the image's start nor from its
  // end.
  const auto image = Concat({Filler(700, 5), sample, Filler(3000, 6)});
  // The same answer is required for each window, so pages that straddle two reads must not change
  // the measured length.
  for (int64_t window : {int64_t{1}, int64_t{600}, int64_t{1024}, int64_t{0}}) {
    const auto m = qxtest::MeasureAt(Ogg(), image, 700, window);
    EXPECT_TRUE(m.Accepted) << window;
    EXPECT_EQ(m.Size(), sample.size()) << window;
    EXPECT_TRUE(m.PositionKept) << window;
  }
}

TEST(OggPlugin, RefusalsAndCuts) {
  const auto sample = Fixture("ogg_vorbis.ogg");
  auto noBeginning = sample;
  noBeginning[5] = 0;  // the first page lacks the beginning-of-stream flag
  auto badVersion = sample;
  badVersion[4] = 1;
  const auto tiny = Page(0x02, std::vector<uint8_t>(200, 0x41));  // 228 bytes in all
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
  } refused[] = {
      {"no beginning of stream", noBeginning}, {"version 1", badVersion}, {"280 bytes or less", tiny}};
  for (const Row& row : refused) {
    // The 600 bytes behind let the image run on past the 228-byte page, so the device's end is not
    // what makes that row short.
    const auto m = qxtest::MeasureAt(Ogg(), Concat({row.bytes, Filler(600, 7)}), 0);
    EXPECT_FALSE(m.Accepted) << row.what;
  }
  // Cut inside its last page by the device's end: measured to that end.
  const std::vector<uint8_t> cut(sample.begin(), sample.end() - 100);
  // Nothing is appended here, since filler would stand in for the missing 100 bytes of the last
  // page.
  const auto m = qxtest::MeasureAt(Ogg(), cut, 0, 1024);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), cut.size());
}

// The skeleton page takes 27 + 1 + 64 = 92 bytes and carries the beginning-of-stream flag. The
// same Theora fixture without it is expected as "ogm" above, so the extension depends on what the
// first page holds.
TEST(OggPlugin, ATheoraStreamBehindASkeletonIsAnOgvFile) {
  std::vector<uint8_t> fishead = {'f', 'i', 's', 'h', 'e', 'a', 'd', 0};
  fishead.resize(64, 0);
  const auto theora = Fixture("ogg_theora.ogv");
  const auto file = Concat({Page(0x02, fishead), theora});
  const auto m = qxtest::MeasureAt(Ogg(), Concat({file, Filler(600, 8)}), 0);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), file.size());
  EXPECT_EQ(m.Extension(), "ogv");
}

}  // namespace
