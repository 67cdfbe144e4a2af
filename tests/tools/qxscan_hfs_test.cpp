// End-to-end tests of qxscan on HFS+ images (tests/fixtures/hfsplus, written by xorriso, and
// tests/fixtures/hfsdriver, written through the Linux hfsplus driver): the system names no
// HFS+ volume, qxscan's probe does; the program lists the live files of the fixtures on
// standard output alone (the reader's trace lines go to standard error) and recovers them
// byte for byte with their folders, the files in more than eight extents too.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "disk/fs/fat/fs_fixture.h"
#include "qxscan_test_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using qxscantest::QxscanPath;
using qxscantest::Result;

struct HfsCase {
  const char* image;    // below the fixtures, without ".img.xz"
  const char* volName;  // the volume's name: the first folder of every path
};

class QxscanHfsTest : public ::testing::TestWithParam<HfsCase> {
 protected:
  void SetUp() override {
    if (!fs::exists(QxscanPath())) GTEST_SKIP() << "qxscan not built at " << QxscanPath();
  }
};

// "scan" lists the manifest's live files with data at their paths with their sizes as live
// files; "recover" with the structure kept writes each one into its folders with the bytes
// that were written.
TEST_P(QxscanHfsTest, ScansAndRecoversTheFiles) {
  const HfsCase c = GetParam();
  qxtest::ScratchDir dir;
  const fs::path image = dir / "hfs.img";
  ASSERT_TRUE(fstest::UnpackXz(qxtest::FixturePath(std::string(c.image) + ".img.xz"), image));
  std::map<std::string, fstest::ManifestEntry> want;
  for (const auto& m : fstest::ReadManifest(qxtest::FixturePath(std::string(c.image) + ".manifest.tsv")))
    if (m.state == "live" && m.size != 0) want[std::string(c.volName) + "/" + m.path] = m;
  ASSERT_FALSE(want.empty());

  Result scan = qxscantest::RunQxscan({"scan", "--mode", "deleted", image.string()});
  ASSERT_EQ(scan.status, 0) << scan.err;
  std::map<std::string, qxscantest::ListedFile> listed = qxscantest::ListedFiles(scan.out);
  EXPECT_EQ(listed.size(), want.size());
  for (const auto& [path, row] : listed) EXPECT_EQ(row.deleted, "0") << "a live file: " << path;
  for (const auto& [path, m] : want) {
    ASSERT_EQ(listed.count(path), 1u) << path;
    EXPECT_EQ(listed[path].size, m.size) << path;
  }

  const fs::path target = dir / "recovered";
  Result rec = qxscantest::RunQxscan(
      {"recover", "--mode", "deleted", image.string(), "--to", target.string(), "--keep-structure"});
  ASSERT_EQ(rec.status, 0) << rec.err << rec.out;
  EXPECT_NE(rec.err.find(std::to_string(want.size()) + " recovered, 0 failed"), std::string::npos) << rec.err;
  qxscantest::ExpectRecoveredTree(target, want);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, QxscanHfsTest,
                         ::testing::Values(HfsCase{"hfsplus/hfsplus", "HFSVOL"},
                                           HfsCase{"hfsdriver/hfsdriver", "HFSDRV"}),
                         [](const ::testing::TestParamInfo<HfsCase>& p) {
                           return fs::path(p.param.image).filename().string();
                         });

}  // namespace
