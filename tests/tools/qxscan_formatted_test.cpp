// End-to-end tests of qxscan's formatted mode on the reformatted fixtures (FAT32, FAT16,
// exFAT and NTFS volumes filled by real tools and quick-formatted again): "scan" lists the
// former files under their lost folders, "recover" writes them byte for byte, and a saved
// result recovers the same files from the result file alone.
#include <gtest/gtest.h>

#include <cwctype>
#include <map>
#include <sstream>

#include "disk/fs/fat/fs_fixture.h"
#include "platform/qx_strings.h"
#include "qxscan_test_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using qxscantest::QxscanPath;
using qxscantest::Result;
using qxscantest::RunQxscan;

// The shared unpacked image (see qxtest::SharedFixtureImage) and a folder of the test's own.
struct FormattedImage {
  qxtest::ScratchDir dir;
  fs::path path;
  explicit FormattedImage(const std::string& rel) : path(qxtest::SharedFixtureImage(rel)) {}
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Manifest lines: size, sha256, old path, listed folder ("-": not listed). The result maps
// the listed "folder\name" (lower case: FAT lists 8.3 names in upper case) to size and sha.
std::map<std::string, std::pair<std::string, std::string>> ListedFiles(const std::string& rel) {
  std::map<std::string, std::pair<std::string, std::string>> out;
  std::ifstream in(qxtest::FixturePath(rel + ".manifest.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream cols(line);
    std::string size, sha, oldPath, folder;
    std::getline(cols, size, '\t');
    std::getline(cols, sha, '\t');
    std::getline(cols, oldPath, '\t');
    std::getline(cols, folder, '\t');
    if (folder == "-") continue;
    out[Lower(folder + oldPath.substr(oldPath.rfind('/') + 1))] = {size, sha};
  }
  return out;
}

// The files below a folder as "a\b\name" (lower case) and their SHA-256.
std::map<std::string, std::string> Written(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), folder).string();
    for (char& c : rel) c = c == '/' ? '\\' : c;
    out[Lower(rel)] = qxtest::Sha256OfFile(e.path());
  }
  return out;
}

class QxscanFormattedTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!fs::exists(QxscanPath())) GTEST_SKIP() << "qxscan not built at " << QxscanPath();
  }
};

TEST_P(QxscanFormattedTest, ScansRecoversAndSaves) {
  const std::string rel = GetParam();
  FormattedImage image(rel);
  const auto want = ListedFiles(rel);
  ASSERT_GE(want.size(), 6u);

  Result scan = RunQxscan({"scan", "--mode", "formatted", image.path.string()});
  ASSERT_EQ(scan.status, 0) << scan.err;
  std::map<std::string, std::string> listed;
  for (const std::string& line : qxscantest::Lines(scan.out)) {
    std::istringstream cols(line);
    std::string folder, name, size;
    std::getline(cols, folder, '\t');
    std::getline(cols, name, '\t');
    std::getline(cols, size, '\t');
    ASSERT_EQ(folder.rfind("X:\\", 0), 0u) << line;
    listed[Lower(folder.substr(3) + name)] = size;
  }
  std::map<std::string, std::string> wantSizes, wantSha;
  for (const auto& [key, value] : want) {
    wantSizes[key] = value.first;
    wantSha[key] = value.second;
  }
  EXPECT_EQ(listed, wantSizes);

  qxtest::ScratchDir out;
  Result rec = RunQxscan({"recover", "--mode", "formatted", image.path.string(), "--to",
                          (out / "direct").string(), "--keep-structure"});
  ASSERT_EQ(rec.status, 0) << rec.err << rec.out;
  EXPECT_NE(rec.err.find(std::to_string(want.size()) + " recovered, 0 failed"), std::string::npos) << rec.err;
  EXPECT_EQ(Written(out / "direct"), wantSha);

  const fs::path saved = image.dir / "formatted.srf";
  Result save = RunQxscan({"scan", "--mode", "formatted", image.path.string(), "--save", saved.string()});
  ASSERT_EQ(save.status, 0) << save.err;
  Result from =
      RunQxscan({"recover", "--from", saved.string(), "--to", (out / "saved").string(), "--keep-structure"});
  ASSERT_EQ(from.status, 0) << from.err << from.out;
  EXPECT_EQ(Written(out / "saved"), wantSha);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, QxscanFormattedTest,
                         ::testing::Values("formatted/fat32_formatted", "formatted/fat16_formatted",
                                           "formatted/exfat_formatted", "formatted/ntfs_formatted"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return fs::path(p.param).filename().string();
                         });

// A file system the formatted search does not know ends the scan with its reason.
TEST(QxscanFormatted, UnknownFileSystemIsReported) {
  if (!fs::exists(QxscanPath())) GTEST_SKIP() << "qxscan not built at " << QxscanPath();
  FormattedImage image("udf/udf");
  Result scan = RunQxscan({"scan", "--mode", "formatted", image.path.string()});
  EXPECT_EQ(scan.status, 1) << scan.err;
  EXPECT_TRUE(scan.out.empty()) << scan.out;
  EXPECT_NE(scan.err.find("not available"), std::string::npos) << scan.err;
}

}  // namespace
