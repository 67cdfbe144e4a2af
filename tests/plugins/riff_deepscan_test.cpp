// fmt_riff and fmt_asf in the deep scan: a raw image with RIFF and ASF samples planted between
// random filler, on the 512-byte grid and off it, and one cut short by the image's end. The
// program (qxscan --mode deep) finds exactly the samples on the grid with their offset,
// length and extension and writes each with its exact bytes; a byte-by-byte walk of the
// plug-ins finds the ones off the grid as well, and nothing else.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture_support.h"
#include "plugin_test_support.h"
#include "riff_test_files.h"
#include "tools/qxscan_test_support.h"

// A named namespace: the plug-in tests are compiled together in batches.
namespace riff_deepscan_test {

namespace fs = std::filesystem;
using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;

struct Planted {
  uint64_t offset;
  std::vector<uint8_t> bytes;  // as written: what the find must hold
  std::string extension;
  bool aligned;
};

struct PlantedImage {
  std::vector<uint8_t> bytes;
  std::vector<Planted> planted;
};

// The samples, each planted once on the grid and once 77 bytes off it, random filler
// between them; a cut AVI on the grid ends the image.
PlantedImage MakeImage() {
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> samples = {
      {Fixture("riff_testsrc.avi"), "avi"},
      {Fixture("riff_sine.wav"), "wav"},
      {Fixture("riff_lossy.webp"), "webp"},
      {Fixture("riff_alpha.webp"), "webp"},
      {rifftest::MakeAni(), "ani"},
      {rifftest::MakeRmid(), "mid"},
      {rifftest::MakeCorelRiff(rifftest::MakeDib8(2)), "cdr"},
      {Fixture("asf_testsrc.wmv"), "wmv"},
      {Fixture("asf_sine.wma"), "wma"},
  };
  PlantedImage image;
  uint32_t seed = 11;
  auto plant = [&](const std::vector<uint8_t>& bytes, const std::string& extension, bool aligned) {
    // Filler up to the next grid line (plus 77 for the off-grid copy), at least 1 KiB.
    size_t at = image.bytes.size() + 1024;
    at = (at + 511) / 512 * 512 + (aligned ? 0 : 77);
    const auto filler = Filler(at - image.bytes.size(), seed++);
    image.bytes.insert(image.bytes.end(), filler.begin(), filler.end());
    image.planted.push_back({at, bytes, extension, aligned});
    image.bytes.insert(image.bytes.end(), bytes.begin(), bytes.end());
  };
  for (const auto& [bytes, extension] : samples) plant(bytes, extension, true);
  for (const auto& [bytes, extension] : samples) plant(bytes, extension, false);
  const auto avi = Fixture("riff_testsrc.avi");
  plant(std::vector<uint8_t>(avi.begin(), avi.begin() + 6000), "avi", true);
  return image;
}

TEST(RiffDeepScan, ByteWalkFindsEveryPlantedSampleAndNothingElse) {
  const PlantedImage image = MakeImage();
  std::map<int64_t, uint64_t> expected;
  for (const Planted& p : image.planted) expected[static_cast<int64_t>(p.offset)] = p.bytes.size();
  auto finds = qxtest::FindAll(qxtest::LoadBuiltPlugin("fmt_riff"), image.bytes);
  const auto asf = qxtest::FindAll(qxtest::LoadBuiltPlugin("fmt_asf"), image.bytes);
  finds.insert(asf.begin(), asf.end());
  EXPECT_EQ(finds, expected);
}

TEST(RiffDeepScan, ProgramFindsAndWritesEverySampleOnTheGridExactly) {
  const fs::path qxscan = qxscantest::QxscanPath();
  if (!fs::exists(qxscan)) GTEST_SKIP() << "qxscan is not built (" << qxscan << ")";
  const PlantedImage image = MakeImage();
  qxtest::ScratchDir dir;
  const fs::path path = dir / "riff.img";
  qxtest::WriteFileBytes(path, image.bytes);

  const auto r = qxscantest::RunQxscan(
      {"scan", "--mode", "deep", "--formats", "FILE_TYPE_RIFF,FILE_TYPE_ASF", path.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> expected;
  for (const Planted& p : image.planted) {
    if (!p.aligned) continue;
    const std::string tag = p.extension == "wmv" || p.extension == "wma" ? "FILE_TYPE_ASF" : "FILE_TYPE_RIFF";
    expected.push_back(std::to_string(p.offset) + "\t" + std::to_string(p.bytes.size()) + "\t" + p.extension +
                       "\t" + tag);
  }
  std::vector<std::string> got;
  for (const std::string& line : qxscantest::Lines(r.out)) {
    // offset, length, extension, name, tag: all but the name.
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string col; std::getline(in, col, '\t');) f.push_back(col);
    ASSERT_EQ(f.size(), 5u) << line;
    got.push_back(f[0] + "\t" + f[1] + "\t" + f[2] + "\t" + f[4]);
  }
  EXPECT_EQ(got, expected);

  const fs::path target = dir / "out";
  const auto w =
      qxscantest::RunQxscan({"recover", "--mode", "deep", "--formats", "FILE_TYPE_RIFF,FILE_TYPE_ASF",
                             path.string(), "--to", target.string(), "--keep-structure"});
  ASSERT_EQ(w.status, 0) << w.out << w.err;
  // Written in find order, numbered from 1 in one folder per extension.
  size_t n = 0;
  for (const Planted& p : image.planted) {
    if (!p.aligned) continue;
    char name[32];
    std::snprintf(name, sizeof name, "File%07zu.", ++n);
    const fs::path written = target / p.extension / (name + p.extension);
    ASSERT_TRUE(fs::exists(written)) << written;
    EXPECT_EQ(qxtest::Sha256OfFile(written), qxtest::Sha256Hex(p.bytes)) << written;
  }
}

}  // namespace riff_deepscan_test
