// qxscan's deep mode over a real block device with unreadable sectors: the fixture image
// mirrored by errfs (a FUSE file system that answers EIO for a chosen byte range), attached
// read-only to a loop device. The scan finds what a scan of the image itself finds, the
// pictures after the bad stretch and the icon over it included, and reports the stretch;
// the icon over it is written with fill and reported as not written whole, the others exactly.
// Needs root, /dev/fuse, losetup and fusermount3 and the errfs helper (built where fuse3's
// development files are installed); skipped with the reason otherwise.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_support.h"
#include "qxscan_test_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using qxscantest::Lines;
using qxscantest::Result;
using qxscantest::RunQxscan;

// One 4 KiB page inside the multi-size icon at 54784 (22382 bytes): the loop device reads
// its backing file in pages, so a page is what turns unreadable.
constexpr int64_t kBadStart = 57344;
constexpr int64_t kBadEnd = 61440;
constexpr int64_t kIconOffset = 54784;

std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool HaveTool(const char* name) { return !Shell(std::string("command -v ") + name + " 2>/dev/null").empty(); }

class QxscanDeepBadSectors : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef QXR_TEST_ERRFS
    GTEST_SKIP() << "errfs was not built (fuse3's development files are missing)";
#else
    if (geteuid() != 0) GTEST_SKIP() << "needs root for FUSE and loop devices";
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse";
    if (!HaveTool("losetup") || !HaveTool("fusermount3")) GTEST_SKIP() << "losetup or fusermount3 missing";
    for (const char* p : {"fmt_jpg.so", "fmt_gif.so", "fmt_ico.so", "fmt_psd.so"}) {
      if (!fs::exists(qxscantest::BinFolder() / "type" / p))
        GTEST_SKIP() << "the image plug-ins are not built";
    }
    // The fixture padded to whole pages, so the loop device holds every byte of it.
    image = dir / "deepscan.img";
    ASSERT_TRUE(qxtest::UnpackXz(qxtest::FixturePath("deepscan/deepscan.img.xz"), image));
    std::vector<uint8_t> bytes = qxtest::ReadFileBytes(image);
    bytes.resize((bytes.size() + 4095) / 4096 * 4096, 0);
    qxtest::WriteFileBytes(image, bytes);
    mount = dir / "mnt";
    fs::create_directory(mount);
    const std::string errfs = QXR_TEST_ERRFS;
    if (std::system(("'" + errfs + "' '" + image.string() + "' " + std::to_string(kBadStart) + " " +
                     std::to_string(kBadEnd) + " '" + mount.string() + "' -o ro 2>/dev/null")
                        .c_str()) != 0) {
      GTEST_SKIP() << "errfs could not mount (FUSE unavailable here)";
    }
    mounted = true;
    loop = Shell("losetup -f --show -r '" + (mount / "disk.img").string() + "' 2>/dev/null");
    if (loop.empty()) GTEST_SKIP() << "no loop device could be attached";
#endif
  }
  void TearDown() override {
    if (!loop.empty()) Shell("losetup -d " + loop + " 2>/dev/null");
    if (mounted) Shell("fusermount3 -u '" + mount.string() + "' 2>/dev/null");
  }

  qxtest::ScratchDir dir;
  fs::path image, mount;
  std::string loop;
  bool mounted = false;
};

// The picture formats of the fixture image (its noise files of other formats are found by
// their own plug-ins when those are built).
const char* const kFixturePictureFormats = "FILE_TYPE_JPG,FILE_TYPE_GIF,FILE_TYPE_ICON,FILE_TYPE_PSD";

TEST_F(QxscanDeepBadSectors, FindsWhatTheImageHoldsAndReportsTheUnreadableStretch) {
  const Result control =
      RunQxscan({"scan", "--mode", "deep", "--formats", kFixturePictureFormats, image.string()});
  ASSERT_EQ(control.status, 0) << control.err;
  const std::vector<std::string> expected = Lines(control.out);
  ASSERT_EQ(expected.size(), 11u);
  EXPECT_EQ(control.err.find("unreadable"), std::string::npos) << control.err;

  const Result r = RunQxscan({"scan", "--mode", "deep", "--formats", kFixturePictureFormats, loop});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out), expected);  // the icon over the stretch and every find after it
  EXPECT_NE(r.err.find("qxscan: unreadable\t" + std::to_string(kBadStart) + "\t" +
                       std::to_string(kBadEnd - kBadStart) + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("; 1 unreadable areas (4096 bytes read as zeros)"), std::string::npos) << r.err;

  // Recovery: the icon is written with the stretch filled and reported; the rest exactly.
  const fs::path target = dir / "out";
  const Result w = RunQxscan(
      {"recover", "--mode", "deep", "--formats", kFixturePictureFormats, loop, "--to", target.string()});
  EXPECT_NE(w.err.find("1 unreadable areas"), std::string::npos) << w.err;
  std::vector<std::string> failed;
  for (const std::string& line : Lines(w.out)) {
    if (line.rfind("failed\t", 0) == 0) failed.push_back(line);
  }
  ASSERT_EQ(failed.size(), 1u) << w.out;
  EXPECT_NE(failed[0].find("unreadable-clusters-filled"), std::string::npos) << failed[0];
  EXPECT_NE(failed[0].find("4096 unreadable bytes written as fill"), std::string::npos) << failed[0];
  const std::vector<uint8_t> original = qxtest::ReadFileBytes(image);
  size_t exact = 0;
  for (const auto& entry : fs::recursive_directory_iterator(target)) {
    if (!entry.is_regular_file()) continue;
    const std::vector<uint8_t> got = qxtest::ReadFileBytes(entry.path());
    for (const std::string& line : expected) {
      std::istringstream f(line);
      uint64_t offset = 0, size = 0;
      f >> offset >> size;
      if (line.find(entry.path().filename().string()) == std::string::npos) continue;
      ASSERT_EQ(got.size(), size) << entry.path();
      const bool same =
          std::equal(got.begin(), got.end(), original.begin() + static_cast<std::ptrdiff_t>(offset));
      if (offset == static_cast<uint64_t>(kIconOffset)) {
        // Filled where the device could not be read, the device's bytes around it.
        EXPECT_FALSE(same);
        const auto cut = [&](int64_t device) { return static_cast<std::ptrdiff_t>(device - kIconOffset); };
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + cut(kBadStart), original.begin() + kIconOffset));
        EXPECT_TRUE(std::equal(got.begin() + cut(kBadEnd), got.end(), original.begin() + kBadEnd));
      } else {
        EXPECT_TRUE(same) << entry.path();
        exact += same ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(exact, expected.size() - 1);
}

}  // namespace
