// The deep scan over a raw image with the audio and video samples planted between random
// filler, run by qxscan as the program runs it: every sector-aligned sample is found with its
// exact offset, length and extension and written with its exact bytes; the copies planted at
// odd offsets, which the sector step does not visit, give no find at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// clang-format off
#include "fixture_support.h"  // before the qxscan helpers, which use its hashes
#include "../tools/qxscan_test_support.h"
// clang-format on
#include "plugin_test_support.h"

namespace {

namespace fs = std::filesystem;
using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;

struct Planted {
  uint64_t Offset;
  uint64_t Length;
  std::string Extension;
  std::string Sha256;
};

// One find as qxscan prints it: offset, length, extension, name, tag.
struct Found {
  uint64_t Offset = 0;
  uint64_t Length = 0;
  std::string Extension, Name;
};

std::vector<Found> ParseFinds(const std::string& out) {
  std::vector<Found> finds;
  for (const std::string& line : qxscantest::Lines(out)) {
    std::istringstream fields(line);
    std::string offset, length, extension, name;
    std::getline(fields, offset, '\t');
    std::getline(fields, length, '\t');
    std::getline(fields, extension, '\t');
    std::getline(fields, name, '\t');
    finds.push_back({std::stoull(offset), std::stoull(length), extension, name});
  }
  return finds;
}

class MediaDeepScan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(qxscantest::QxscanPath()))
      GTEST_SKIP() << "qxscan is not built: " << qxscantest::QxscanPath();
    const std::vector<std::pair<const char*, const char*>> samples = {
        {"mov_faststart.mp4", "mp4"}, {"mov_indexlast.mp4", "mp4"}, {"mov_1080p.mp4", "mp4"},
        {"mov_quicktime.mov", "mov"}, {"mov_phone.3gp", "3gp"},     {"mov_audio.m4a", "m4a"},
        {"ogg_vorbis.ogg", "ogg"},    {"ogg_theora.ogv", "ogm"},    {"mp3_id3v23.mp3", "mp3"},
        {"mp3_id3v24.mp3", "mp3"},    {"amr_speech.amr", "amr"},    {"amr_silence.amr", "amr"}};
    // Filler, then each sample twice: at a sector boundary, and 700 bytes past one. Four zero
    // bytes behind every sample (the empty rest of its last sector) end AMR's frame walk,
    // which has no end mark to stop at.
    std::vector<uint8_t> bytes = Filler(3 * 512, 1);
    uint32_t seed = 2;
    for (const auto& [name, extension] : samples) {
      const auto sample = Fixture(name);
      for (uint64_t skew : {uint64_t{0}, uint64_t{700}}) {
        bytes.resize((bytes.size() + 511) / 512 * 512 + skew, 0x5A);
        if (skew == 0) {
          planted.push_back({bytes.size(), sample.size(), extension, qxtest::Sha256Hex(sample)});
        }
        bytes = Concat({bytes, sample, {0, 0, 0, 0}, Filler(1000 + seed * 37, seed)});
        ++seed;
      }
    }
    image = dir / "media.img";
    qxtest::WriteFileBytes(image, bytes);
  }

  qxtest::ScratchDir dir;
  fs::path image;
  std::vector<Planted> planted;
};

TEST_F(MediaDeepScan, EveryAlignedSampleIsFoundAndWrittenExactly) {
  const fs::path target = dir / "out";
  const qxscantest::Result scan =
      qxscantest::RunQxscan({"scan", "--mode", "deep", "--formats", "mov,mp3,amr,ogg", image.string()});
  ASSERT_EQ(scan.status, 0) << scan.err;
  const std::vector<Found> finds = ParseFinds(scan.out);
  ASSERT_EQ(finds.size(), planted.size()) << scan.out;
  for (size_t i = 0; i < finds.size(); ++i) {
    SCOPED_TRACE(finds[i].Name);
    EXPECT_EQ(finds[i].Offset, planted[i].Offset);
    EXPECT_EQ(finds[i].Length, planted[i].Length);
    EXPECT_EQ(finds[i].Extension, planted[i].Extension);
  }

  const qxscantest::Result recover =
      qxscantest::RunQxscan({"recover", "--mode", "deep", "--formats", "mov,mp3,amr,ogg", image.string(),
                             "--to", target.string(), "--keep-structure"});
  ASSERT_EQ(recover.status, 0) << recover.out << recover.err;
  for (size_t i = 0; i < finds.size() && i < planted.size(); ++i) {
    const fs::path written = target / finds[i].Extension / finds[i].Name;
    ASSERT_TRUE(fs::exists(written)) << written;
    EXPECT_EQ(qxtest::Sha256OfFile(written), planted[i].Sha256) << written;
  }
}

}  // namespace
