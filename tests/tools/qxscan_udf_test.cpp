// End-to-end tests of qxscan on UDF images (tests/fixtures/udf): the program lists the live
// and deleted files of the fixtures and recovers them byte for byte with their folders.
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

struct UdfCase {
  const char* image;  // below the fixtures, without ".img.xz"
  bool deletedFound;  // whether the manifest's deleted files are listed too
};

class QxscanUdfTest : public ::testing::TestWithParam<UdfCase> {
 protected:
  void SetUp() override {
    if (!fs::exists(QxscanPath())) GTEST_SKIP() << "qxscan not built at " << QxscanPath();
  }
};

// "scan" lists the manifest's files at their paths with their sizes; "recover" with the
// structure kept writes each one into its folders with the bytes that were written.
TEST_P(QxscanUdfTest, ScansAndRecoversTheFiles) {
  const UdfCase c = GetParam();
  qxtest::ScratchDir dir;
  const fs::path image = qxtest::SharedFixtureImage(c.image);
  std::map<std::string, fstest::ManifestEntry> want;
  for (const auto& m : fstest::ReadManifest(qxtest::FixturePath("udf/udf.manifest.tsv")))
    if (m.state == "live" || c.deletedFound) want[m.path] = m;
  ASSERT_FALSE(want.empty());

  Result scan = qxscantest::RunQxscan({"scan", "--mode", "deleted", image.string()});
  ASSERT_EQ(scan.status, 0) << scan.err;
  std::map<std::string, qxscantest::ListedFile> listed = qxscantest::ListedFiles(scan.out);
  EXPECT_EQ(listed.size(), want.size());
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

INSTANTIATE_TEST_SUITE_P(Fixtures, QxscanUdfTest,
                         ::testing::Values(UdfCase{"udf/udf", false}, UdfCase{"udf/udf-marked", true}),
                         [](const ::testing::TestParamInfo<UdfCase>& p) {
                           return p.param.deletedFound ? std::string("marked") : std::string("driver");
                         });

// A volume the reader refuses (2048-byte blocks): a clear message and a non-zero status.
TEST(QxscanUdf, RefusedVolumeIsReported) {
  if (!fs::exists(QxscanPath())) GTEST_SKIP() << "qxscan not built at " << QxscanPath();
  qxtest::ScratchDir dir;
  const fs::path image = dir / "udf.img";
  ASSERT_TRUE(fstest::UnpackXz(qxtest::FixturePath("udf/udf-2048.img.xz"), image));
  Result r = qxscantest::RunQxscan({"scan", "--mode", "deleted", image.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a usable UDF volume"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
}

}  // namespace
