// End-to-end tests of the qxscan driver: the program as a user or a script runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disk/fs/ntfs/ntfs_test_support.h"
#include "qxscan_test_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using qxscantest::Lines;
using qxscantest::QxscanPath;
using qxscantest::Result;
using qxscantest::RunQxscan;

// The tests below start the built program as a child process through RunQxscan and judge it only
// by its exit status and the text of its two outputs. Expected files come from the fixtures'
// manifests, so a change to the column layout or the summary wording shows up here.
class QxscanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so a build without the program
    // reports skipped tests, not failed ones.
    if (!fs::exists(QxscanPath())) GTEST_SKIP() << "qxscan not built at " << QxscanPath();
  }
};

// One line per deleted file: path, name, size, deleted flag, recoverable share, time; the
// files are those of the manifest.
TEST_F(QxscanTest, ScanListsTheDeletedFiles) {
  const fs::path image = ntfstest::FixtureImage("ntfs_c1k");
  ASSERT_FALSE(image.empty());
  Result r = RunQxscan({"scan", "--mode", "deleted", image.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("items in"), std::string::npos) << r.err;
  std::set<std::pair<std::string, uint64_t>> got, want;
  for (const std::string& line : Lines(r.out)) {
    auto c = ntfstest::SplitTabs(line);
    ASSERT_EQ(c.size(), 6u) << line;
    // This has to stop the test before substr(3) below, which throws on a text shorter than three
    // characters.
    ASSERT_EQ(c[0].substr(0, 3), "X:\\") << line;
    std::string folder = c[0].substr(3);
    for (char& ch : folder) {
      if (ch == '\\') ch = '/';
    }
    // Folder and name are joined without a separator, so the folder column must end in a
    // backslash: "X:\docs\" and "a.txt" give "docs/a.txt", the form the manifest uses.
    got.insert({folder + c[1], std::stoull(c[2])});
    EXPECT_EQ(c[3], "1");
    EXPECT_EQ(c[5].size(), 17u);
  }
  for (const auto& e : ntfstest::LoadManifest("ntfs_c1k")) {
    if (e.deleted && !e.dir) want.insert({e.path, e.size});
  }
  EXPECT_EQ(got, want);
}

TEST_F(QxscanTest, RecoverWritesEveryFileInItsFolders) {
  const fs::path image = ntfstest::FixtureImage("ntfs_c64k");
  qxtest::ScratchDir dir;
  const fs::path target = dir / "recovered here";  // made by qxscan
  // --keep-structure is needed because each file is looked up at its manifest path below the
  // target.
  Result r = RunQxscan(
      {"recover", "--mode", "deleted", image.string(), "--to", target.string(), "--keep-structure"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_TRUE(r.out.empty()) << r.out;  // no failures
  size_t files = 0;
  for (const auto& e : ntfstest::LoadManifest("ntfs_c64k")) {
    if (!e.deleted || e.dir) continue;
    ++files;
    EXPECT_EQ(qxtest::Sha256OfFile(target / e.path), e.sha) << e.path;
  }
  // The loop looks only at paths the manifest names; the summary's count covers the whole run.
  EXPECT_NE(r.err.find(std::to_string(files) + " recovered, 0 failed"), std::string::npos) << r.err;
}

TEST_F(QxscanTest, ErrorsGiveAClearMessageAndANonZeroStatus) {
  // In the table below, status 2 goes with wrong arguments or a source that cannot be used at all,
  // status 1 with a source that opens but holds no usable file system.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  qxtest::ScratchDir dir;
  qxtest::WriteFileBytes(dir / "zeros.img", std::vector<uint8_t>(1 << 20, 0));
  const fs::path fat = qxtest::SharedFixtureImage("fat/fat32");
  // A volume named UDF by its volume recognition sequence (BEA01, NSR02, TEA01 at 32 KiB)
  // but without the volume descriptors the UDF reader needs.
  const fs::path udf = dir / "udf.img";
  std::vector<uint8_t> udfBytes(1 << 20, 0);
  const char* idents[] = {"BEA01", "NSR02", "TEA01"};
  for (size_t i = 0; i < 3; ++i) {
    // The three descriptors start at 32768, 34816 and 36864. The identifier fills bytes 1 to 5 and
    // the version is byte 6, so NSR02 lies at 34817 to 34821 with its version at 34822. Copying
    // five bytes leaves out the string's end zero.
    const size_t off = 32768 + i * 2048;
    std::memcpy(&udfBytes[off + 1], idents[i], 5);
    udfBytes[off + 6] = 1;
  }
  qxtest::WriteFileBytes(udf, udfBytes);
  const std::string missing = (dir / "no such image.img").string();
  const Case cases[] = {
      {{"scan", "--mode", "deleted", missing}, 2, "cannot read"},
      {{"scan", "--mode", "deleted", dir.Path().string()}, 2, "neither an image file nor a block device"},
      {{"scan", "--mode", "deleted", (dir / "zeros.img").string()}, 1, "no file system"},
      {{"scan", "--mode", "deleted", udf.string()}, 1, "not a usable UDF volume"},
      {{"scan"}, 2, "usage"},
      {{"recover", "--mode", "deleted", fat.string()}, 2, "usage"},
      {{"frobnicate"}, 2, "usage"},
  };
  // The failure text prints args[0], so a case needs at least one argument.
  for (const Case& c : cases) {
    Result r = RunQxscan(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

}  // namespace
