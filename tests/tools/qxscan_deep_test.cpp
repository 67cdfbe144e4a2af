// End-to-end tests of qxscan's deep mode over the committed deep-scan fixture image: the
// program finds every aligned picture with its offset, size, extension, name and tag, and
// writes each with its exact bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_support.h"
#include "qxscan_test_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using qxscantest::BinFolder;
using qxscantest::Lines;
using qxscantest::Result;
using qxscantest::RunQxscan;

// Checks the program's deep mode against the fixture's manifest, the one source of expected
// values. SetUp unpacks the image into a scratch folder and loads the aligned rows into planted;
// each test then runs the program and compares its output or the files it wrote with those rows.
// Row order matters, because a picture's place in planted gives the number in its expected file
// name. The fields stay text since they are only compared with printed text, names and hashes.
struct Planted {
  std::string offset, length, extension, sha256;
};

// The aligned pictures of the manifest, in offset order.
std::vector<Planted> AlignedPictures() {
  std::vector<Planted> out;
  // A manifest that cannot be opened gives an empty list here, which SetUp turns into a failure.
  std::ifstream in(qxtest::FixturePath("deepscan/deepscan.manifest.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string placement, source;
    Planted p;
    // The columns are split at whitespace, so none of the first five may contain a space; source
    // is read but not kept.
    f >> placement >> p.offset >> p.length >> p.extension >> p.sha256 >> source;
    if (placement == "aligned") out.push_back(p);
  }
  return out;
}

// Looked up with at(), so a manifest extension without an entry here throws and fails the test.
const std::map<std::string, std::string> kTagOf = {
    {"jpg", "FILE_TYPE_JPG"}, {"gif", "FILE_TYPE_GIF"}, {"ico", "FILE_TYPE_ICON"}, {"psd", "FILE_TYPE_PSD"}};

// The picture formats of the fixture image; its noise files of other formats (a ZIP, a gzip
// file) are found by their own plug-ins when those are built.
const char* const kPictureFormats = "FILE_TYPE_JPG,FILE_TYPE_GIF,FILE_TYPE_ICON,FILE_TYPE_PSD";

// The number is padded to seven digits: 1 and "jpg" give "File0000001.jpg".
std::string Numbered(size_t n, const std::string& extension) {
  char name[32];
  std::snprintf(name, sizeof name, "File%07zu.", n);
  return name + extension;
}

class QxscanDeep : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"fmt_jpg.so", "fmt_gif.so", "fmt_ico.so", "fmt_psd.so"}) {
      if (!fs::exists(BinFolder() / "type" / p)) GTEST_SKIP() << "the image plug-ins are not built";
    }
    image = dir / "deepscan.img";
    ASSERT_TRUE(qxtest::UnpackXz(qxtest::FixturePath("deepscan/deepscan.img.xz"), image));
    planted = AlignedPictures();
    // With no rows, the loops over planted would compare nothing and still pass.
    ASSERT_FALSE(planted.empty());
  }
  qxtest::ScratchDir dir;
  fs::path image;
  std::vector<Planted> planted;
};

TEST_F(QxscanDeep, ScanPrintsOneLinePerFind) {
  const Result r = RunQxscan({"scan", "--mode", "deep", "--formats", kPictureFormats, image.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> expected;
  for (size_t i = 0; i < planted.size(); ++i) {
    const Planted& p = planted[i];
    // Numbering starts at 1 and runs on across extensions: a gif in second place is
    // File0000002.gif, not the first of its kind.
    expected.push_back(p.offset + "\t" + p.length + "\t" + p.extension + "\t" + Numbered(i + 1, p.extension) +
                       "\t" + kTagOf.at(p.extension));
  }
  EXPECT_EQ(Lines(r.out), expected);
}

TEST_F(QxscanDeep, FormatsChooseThePlugins) {
  // The list mixes both accepted spellings, a tag and a plain extension.
  const Result r = RunQxscan({"scan", "--mode", "deep", "--formats", "FILE_TYPE_GIF,ico", image.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  size_t expected = 0;
  for (const Planted& p : planted) expected += (p.extension == "gif" || p.extension == "ico") ? 1 : 0;
  const auto lines = Lines(r.out);
  EXPECT_EQ(lines.size(), expected);
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.find("\tFILE_TYPE_GIF") != std::string::npos ||
                line.find("\tFILE_TYPE_ICON") != std::string::npos)
        << line;
  }
  const Result unknown = RunQxscan({"scan", "--mode", "deep", "--formats", "nosuch", image.string()});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("nosuch"), std::string::npos);
}

TEST_F(QxscanDeep, RecoverWritesEveryPictureExactly) {
  const fs::path target = dir / "out";
  const Result r = RunQxscan({"recover", "--mode", "deep", "--formats", kPictureFormats, image.string(),
                              "--to", target.string(), "--keep-structure"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (size_t i = 0; i < planted.size(); ++i) {
    // With --keep-structure each file lies in a folder named after its extension, under the same
    // number that the scan prints.
    const fs::path written = target / planted[i].extension / Numbered(i + 1, planted[i].extension);
    ASSERT_TRUE(fs::exists(written)) << written;
    EXPECT_EQ(qxtest::Sha256OfFile(written), planted[i].sha256) << written;
  }
  // Without the extension folders: one common folder.
  const fs::path flat = dir / "flat";
  ASSERT_EQ(RunQxscan({"recover", "--mode", "deep", "--formats", kPictureFormats, image.string(), "--to",
                       flat.string()})
                .status,
            0);
  size_t files = 0;
  // The iterator does not descend, so files left in extension folders would be missing from the
  // count.
  for (const auto& e : fs::directory_iterator(flat / "QXRestore")) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, planted.size());
}

TEST_F(QxscanDeep, ASourceThatIsNoImageIsRefused) {
  // The source is the scratch folder itself: a path that exists but is a directory.
  const Result r = RunQxscan({"scan", "--mode", "deep", dir.Path().string()});
  EXPECT_EQ(r.status, 2);
}

}  // namespace
