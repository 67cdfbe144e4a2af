// Programs, drawings, mail stores and Flash movies found by the deep scan (qxscan --mode deep
// run as a program): samples planted between random filler at aligned and unaligned
// offsets; every aligned sample is found with its exact offset, length and extension and
// written with its exact bytes, and nothing else is found.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../tools/qxscan_test_support.h"
#include "fixture_support.h"
#include "plugin_test_support.h"

namespace programformatstest {

namespace fs = std::filesystem;

struct Plant {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string extension;  // empty: not found (a library is refused)
  bool aligned;
  uint64_t offset = 0;
};

std::vector<uint8_t> Unpacked(const std::string& name) {
  qxtest::ScratchDir dir;
  EXPECT_TRUE(qxtest::UnpackXz(qxtest::FixturePath("plugins/" + name), dir / "out"));
  return qxtest::ReadFileBytes(dir / "out");
}

std::vector<Plant> Samples() {
  std::vector<Plant> plants;
  auto add = [&](const std::string& name, const std::string& extension, bool aligned) {
    plants.push_back({name, qxtest::Fixture(name), extension, aligned});
  };
  for (bool aligned : {true, false}) {
    add("exe_console.exe", "exe", aligned);
    add("exe_classic_icon.exe", "exe", aligned);
    add("exe_png_icon.exe", "exe", aligned);
    add("exe_signed.exe", "exe", aligned);
    add("exe_library.dll", "", aligned);
    add("cad_palette.dwg", "dwg", aligned);
    add("cad_truecolor.dwg", "dwg", aligned);
    add("cad_metafile.dwg", "dwg", aligned);
    add("outlook_ansi.pst", "pst", aligned);
    add("outlook_unicode.pst", "pst", aligned);
    add("outlook_folder.dbx", "dbx", aligned);
    add("swf_plain.swf", "swf", aligned);
    add("swf_zlib.swf", "swf", aligned);
  }
  plants.push_back({"exe_symbols.exe", Unpacked("exe_symbols.exe.xz"), "exe", true});
  return plants;
}

// Lays the samples out between filler: aligned ones at 512-byte boundaries, the others 7
// bytes past one. A drawing is followed by zeros to the end of its last block and one more
// (the drawing's end on a disk).
std::vector<uint8_t> BuildImage(std::vector<Plant>* plants) {
  std::vector<uint8_t> image = qxtest::Filler(4096, 1);
  uint32_t seed = 2;
  for (Plant& p : *plants) {
    const size_t gap = 512 + (seed * 977) % 3000;
    auto filler = qxtest::Filler(gap, seed++);
    image.insert(image.end(), filler.begin(), filler.end());
    const size_t misalignment = image.size() % 512;
    const size_t pad = p.aligned ? (misalignment == 0 ? 0 : 512 - misalignment) : (519 - misalignment) % 512;
    filler = qxtest::Filler(pad, seed++);
    image.insert(image.end(), filler.begin(), filler.end());
    p.offset = image.size();
    image.insert(image.end(), p.bytes.begin(), p.bytes.end());
    if (p.extension == "dwg") image.resize(image.size() + 1024 + (512 - p.bytes.size() % 512), 0);
  }
  auto tail = qxtest::Filler(4096, seed);
  image.insert(image.end(), tail.begin(), tail.end());
  return image;
}

TEST(ProgramFormatsDeepScan, EveryAlignedSampleIsFoundAndWrittenExactly) {
  if (!fs::exists(qxscantest::QxscanPath())) GTEST_SKIP() << "qxscan is not built";
  std::vector<Plant> plants = Samples();
  const std::vector<uint8_t> image = BuildImage(&plants);
  qxtest::ScratchDir dir;
  const fs::path path = dir / "planted.img";
  qxtest::WriteFileBytes(path, image);
  const std::string formats = "FILE_TYPE_PE,FILE_TYPE_CAD,FILE_TYPE_OUTLOOK,FILE_TYPE_SWF6";

  std::vector<const Plant*> expected;
  for (const Plant& p : plants) {
    if (p.aligned && !p.extension.empty()) expected.push_back(&p);
  }
  std::sort(expected.begin(), expected.end(),
            [](const Plant* a, const Plant* b) { return a->offset < b->offset; });

  const auto scan = qxscantest::RunQxscan({"scan", "--mode", "deep", "--formats", formats, path.string()});
  ASSERT_EQ(scan.status, 0) << scan.err;
  const auto lines = qxscantest::Lines(scan.out);
  ASSERT_EQ(lines.size(), expected.size()) << scan.out;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::istringstream fields(lines[i]);
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string extension;
    fields >> offset >> length >> extension;
    EXPECT_EQ(offset, expected[i]->offset) << expected[i]->name;
    EXPECT_EQ(length, expected[i]->bytes.size()) << expected[i]->name;
    EXPECT_EQ(extension, expected[i]->extension) << expected[i]->name;
  }

  const fs::path target = dir / "out";
  const auto recover = qxscantest::RunQxscan({"recover", "--mode", "deep", "--formats", formats,
                                              path.string(), "--to", target.string(), "--keep-structure"});
  ASSERT_EQ(recover.status, 0) << recover.out << recover.err;
  for (size_t i = 0; i < expected.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "File%07zu.", i + 1);
    const fs::path written = target / expected[i]->extension / (name + expected[i]->extension);
    ASSERT_TRUE(fs::exists(written)) << written;
    EXPECT_EQ(qxtest::Sha256OfFile(written), qxtest::Sha256Hex(expected[i]->bytes)) << expected[i]->name;
  }
}

}  // namespace programformatstest
