// fmt_amr: recognition and length of AMR narrowband recordings.
#include <gtest/gtest.h>

#include "plugin_test_support.h"

namespace {

using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;

const CPluginModule& Amr() { return qxtest::LoadBuiltPlugin("fmt_amr"); }

// An AMR file has no end mark: four zero bytes behind it end the frame walk, as the empty
// rest of a sector does.
const std::vector<uint8_t> kZeros = {0, 0, 0, 0};

std::vector<uint8_t> Frames(uint8_t header, size_t bytes, size_t count) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < count; ++i) {
    out.push_back(header);
    out.insert(out.end(), bytes - 1, 0x5A);
  }
  return out;
}

const std::vector<uint8_t> kMagic = {'#', '!', 'A', 'M', 'R', '\n'};

TEST(AmrPlugin, RecordingsAreMeasuredAlikeAtOffsetZeroAndBehindAnOddPrefix) {
  // amr_silence.amr: speech, comfort-noise (SID) and no-data frames, speech again; a walk
  // that stopped at the first pause would end 6 + 20 x 32 = 646 bytes in.
  for (const char* name : {"amr_speech.amr", "amr_silence.amr"}) {
    SCOPED_TRACE(name);
    const auto sample = Fixture(name);
    qxtest::ExpectCarvedAlike(Amr(), Concat({sample, kZeros}), sample.size(), "amr");
  }
}

TEST(AmrPlugin, FrameTypesAndTheirSizes) {
  struct Row {
    const char* what;
    std::vector<uint8_t> body;
    uint64_t size;  // 0: refused
  } rows[] = {
      {"two 12.2 kbit/s frames", Frames(0x3C, 32, 2), 70},
      {"two 4.75 kbit/s frames: too short", Frames(0x04, 13, 2), 0},
      {"SID and no-data frames between speech",
       Concat({Frames(0x3C, 32, 1), Frames(0x44, 6, 1), Frames(0x7C, 1, 5), Frames(0x24, 20, 1)}),
       6 + 32 + 6 + 5 + 20},
      {"type 12 ends the walk", Concat({Frames(0x3C, 32, 2), Frames(0x64, 9, 3)}), 70},
      {"the F bit ends the walk", Concat({Frames(0x3C, 32, 2), Frames(0xBC, 32, 3)}), 70},
      {"first frame with a padding bit", Concat({Frames(0x3D, 32, 3)}), 0},
      {"zeros behind the magic", Concat({kZeros, Frames(0x3C, 32, 3)}), 0},
  };
  for (const Row& row : rows) {
    const auto m = qxtest::MeasureAt(Amr(), Concat({kMagic, row.body, kZeros, Filler(600, 1)}), 0);
    EXPECT_EQ(m.Accepted, row.size != 0) << row.what;
    if (row.size != 0) {
      EXPECT_EQ(m.Size(), row.size) << row.what;
    }
    EXPECT_TRUE(m.PositionKept) << row.what;
  }
}

TEST(AmrPlugin, FramesBeyondTheWindowAreFollowedAndACutFileEndsAtTheDeviceEnd) {
  const auto sample = Fixture("amr_silence.amr");
  const auto image = Concat({Filler(700, 2), sample, kZeros, Filler(3000, 3)});
  for (int64_t window : {int64_t{1}, int64_t{600}, int64_t{4096}}) {
    const auto m = qxtest::MeasureAt(Amr(), image, 700, window);
    EXPECT_EQ(m.Size(), sample.size()) << window;
    EXPECT_TRUE(m.PositionKept) << window;
  }
  // Cut in the middle of a frame by the end of the device.
  const std::vector<uint8_t> cut(sample.begin(), sample.end() - 5);
  const auto m = qxtest::MeasureAt(Amr(), Concat({Filler(700, 4), cut}), 700);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), cut.size());
}

}  // namespace
