// qxscan's recover command and its target: refused when it lies on the scanned source
// (before anything is made), and a target that fills up mid-run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

int RunShell(const std::string& command) {
  return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str());
}

class QxscanTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(QxscanPath())) GTEST_SKIP() << "qxscan not built at " << QxscanPath();
  }
};

// The NTFS image attached to a loop device and mounted (ntfs-3g): a target folder inside
// the mount is refused, whether the source is named as the image or as the loop device,
// and the folder is never made (a new folder would take over a deleted folder's record).
TEST_F(QxscanTarget, ATargetOnTheMountedSourceIsRefusedBeforeAnythingIsMade) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for losetup and mount";
  if (RunShell("command -v losetup && command -v ntfs-3g") != 0) GTEST_SKIP() << "losetup or ntfs-3g missing";
  qxtest::ScratchDir dir;
  const fs::path image = dir / "vol.img", mnt = dir / "mnt", name = dir / "loop.txt";
  ASSERT_TRUE(ntfstest::DecompressXzFile(qxtest::FixturePath("ntfs/ntfs_c4k.img.xz"), image));
  fs::create_directory(mnt);
  if (RunShell("losetup --find --show '" + image.string() + "' > '" + name.string() + "'") != 0)
    GTEST_SKIP() << "no loop device available";
  std::string loop;
  std::ifstream(name) >> loop;
  if (RunShell("ntfs-3g " + loop + " '" + mnt.string() + "'") != 0) {
    RunShell("losetup -d " + loop);
    GTEST_SKIP() << "ntfs-3g cannot mount here (FUSE missing?)";
  }
  const std::vector<std::string> sources{image.string(), loop};
  for (const char* mode : {"deleted", "deep"}) {
    for (const std::string& source : sources) {
      const fs::path target = mnt / ("recovered from " + fs::path(source).filename().string());
      Result r = RunQxscan({"recover", "--mode", mode, source, "--to", target.string(), "--keep-structure"});
      EXPECT_EQ(r.status, 2) << mode << " " << source << " " << r.err;
      EXPECT_NE(r.err.find("Do not recover files to the drive being scanned"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(target)) << "the target was made on the source";
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }
  RunShell("umount '" + mnt.string() + "'");
  // A FUSE or kernel unmount may hold the device a moment longer: detach with retries.
  RunShell("for i in $(seq 50); do losetup -d " + loop + " && break; sleep 0.1; done");
}

// A small tmpfs as the target: what fits is written whole, every other file gets its own
// line with its reason in words, and the summary adds up to the files found.
TEST_F(QxscanTarget, AFullTargetGetsALinePerFileAndHonestCounts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  qxtest::ScratchDir dir;
  const fs::path image = ntfstest::FixtureImage("ntfs_c4k");
  ASSERT_FALSE(image.empty());
  const fs::path mnt = dir / "small";
  fs::create_directory(mnt);
  if (RunShell("mount -t tmpfs -o size=64k tmpfs '" + mnt.string() + "'") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs";
  Result r = RunQxscan({"recover", "--mode", "deleted", image.string(), "--to", (mnt / "t").string()});
  RunShell("umount '" + mnt.string() + "'");
  EXPECT_EQ(r.status, 1) << r.err;
  size_t found = 0, written = 0, failed = 0, notAttempted = 0;
  ASSERT_EQ(std::sscanf(r.err.substr(r.err.rfind("qxscan: ")).c_str(),
                        "qxscan: %zu items found in %*f s; %zu recovered, %zu failed, %zu not attempted",
                        &found, &written, &failed, &notAttempted),
            4)
      << r.err;
  EXPECT_GT(failed + notAttempted, 0u);
  EXPECT_EQ(written + failed + notAttempted, found);
  size_t lines = 0;
  for (const std::string& line : Lines(r.out)) {
    const std::vector<std::string> c = ntfstest::SplitTabs(line);
    ASSERT_EQ(c.size(), 7u) << line;
    EXPECT_EQ(c[0], "failed");
    EXPECT_TRUE(c[3] == "write-failed" || c[3] == "not-attempted" || c[3] == "target-not-created") << line;
    EXPECT_FALSE(c[6].empty()) << "no reason: " << line;
    EXPECT_EQ(c[6].find("DiskNoSpace"), std::string::npos) << line;  // text, not the key
    ++lines;
  }
  EXPECT_EQ(lines, failed + notAttempted);
  EXPECT_EQ(r.err.find("DiskNoSpace"), std::string::npos) << r.err;
}

}  // namespace
