// End-to-end tests of qxscan's recycle mode on the recycle fixtures (an NTFS volume made
// through ntfs-3g, a FAT32 volume made with mtools): "scan" lists the files deleted from the
// recycle folder and nothing else, "recover" writes them byte for byte; a volume without a
// recycle folder lists nothing.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "disk/fs/fat/fs_fixture.h"
#include "qxscan_test_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using qxscantest::QxscanPath;
using qxscantest::Result;
using qxscantest::RunQxscan;

// The shared unpacked image (see qxtest::SharedFixtureImage) and a folder of the test's own.
struct RecycleImage {
  qxtest::ScratchDir dir;
  fs::path path;
  explicit RecycleImage(const std::string& rel) : path(qxtest::SharedFixtureImage(rel)) {}
};

// Manifest lines: state, listed, size, sha256, path.
struct RecycleListed {
  std::string size, sha;
};
std::vector<RecycleListed> RecycleListedFiles(const std::string& rel) {
  std::vector<RecycleListed> out;
  std::ifstream in(qxtest::FixturePath(rel + ".manifest.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream cols(line);
    std::string state, listed, size, sha;
    if (line.empty() || line[0] == '#' || !(cols >> state >> listed >> size >> sha)) continue;
    if (listed == "yes") out.push_back({size, sha});
  }
  return out;
}

class QxscanRecycleTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!fs::exists(QxscanPath())) GTEST_SKIP() << "qxscan not built at " << QxscanPath();
  }
};

TEST_P(QxscanRecycleTest, ScansAndRecoversTheRecycleFolder) {
  const std::string rel = GetParam();
  const bool fat = rel.find("fat32") != std::string::npos;
  RecycleImage image(rel);
  const std::vector<RecycleListed> want = RecycleListedFiles(rel);
  ASSERT_FALSE(want.empty());

  Result scan = RunQxscan({"scan", "--mode", "recycle", image.path.string()});
  ASSERT_EQ(scan.status, 0) << scan.err;
  const std::vector<std::string> lines = qxscantest::Lines(scan.out);
  EXPECT_EQ(lines.size(), want.size()) << scan.out;
  std::multiset<std::string> sizes, wantSizes;
  for (const RecycleListed& l : want) wantSizes.insert(l.size);
  for (const std::string& line : lines) {
    const std::string folder = line.substr(0, line.find('\t'));
    EXPECT_EQ(folder.rfind(fat ? "X:\\RECYCLED\\" : "X:\\$Recycle.Bin\\S-1-5-21-", 0), 0u) << line;
    std::istringstream cols(line.substr(line.find('\t') + 1));
    std::string name, size, deleted;
    std::getline(cols, name, '\t');
    std::getline(cols, size, '\t');
    std::getline(cols, deleted, '\t');
    EXPECT_EQ(deleted, "1") << line;
    sizes.insert(size);
  }
  EXPECT_EQ(sizes, wantSizes);

  qxtest::ScratchDir out;
  const fs::path target = out / "recovered";
  Result rec = RunQxscan(
      {"recover", "--mode", "recycle", image.path.string(), "--to", target.string(), "--keep-structure"});
  ASSERT_EQ(rec.status, 0) << rec.err << rec.out;
  EXPECT_NE(rec.err.find(std::to_string(want.size()) + " recovered, 0 failed"), std::string::npos) << rec.err;
  std::multiset<std::string> got, wantSha;
  for (const RecycleListed& l : want) wantSha.insert(l.sha);
  for (const auto& e : fs::recursive_directory_iterator(target)) {
    if (e.is_regular_file()) got.insert(qxtest::Sha256OfFile(e.path()));
  }
  EXPECT_EQ(got, wantSha);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, QxscanRecycleTest,
                         ::testing::Values("recycle/ntfs_recycle", "recycle/fat32_recycle"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return fs::path(p.param).filename().string();
                         });

// A volume full of deleted files but without a recycle folder lists nothing; a result file
// is not offered for this mode.
TEST(QxscanRecycle, NoRecycleFolderListsNothing) {
  if (!fs::exists(QxscanPath())) GTEST_SKIP() << "qxscan not built at " << QxscanPath();
  RecycleImage image("fat/fat32");
  Result scan = RunQxscan({"scan", "--mode", "recycle", image.path.string()});
  EXPECT_EQ(scan.status, 0) << scan.err;
  EXPECT_TRUE(scan.out.empty()) << scan.out;
  EXPECT_NE(scan.err.find("0 items"), std::string::npos) << scan.err;
  Result save =
      RunQxscan({"scan", "--mode", "recycle", image.path.string(), "--save", (image.dir / "r.srf").string()});
  EXPECT_EQ(save.status, 2) << save.err;
  EXPECT_FALSE(fs::exists(image.dir / "r.srf"));
}

}  // namespace
