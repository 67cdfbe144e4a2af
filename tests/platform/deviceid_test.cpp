// Device identity: which devices share blocks with a source, over a made-up sysfs tree and
// over real loop devices where the machine allows them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/qx_deviceid.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// A sysfs tree: /devices/... folders with "dev" files, /dev/block/MAJ:MIN links to them,
// /block/NAME links for whole devices.
class FakeSys {
 public:
  const fs::path& Root() const { return m_dir.Path(); }
  // A whole device (parent empty) or a partition of parent.
  fs::path Add(const std::string& name, dev_t dev, const fs::path& parent = {}) {
    const fs::path folder = parent.empty() ? Root() / "devices" / name : parent / name;
    fs::create_directories(folder / "holders");
    Write(folder / "dev", std::to_string(major(dev)) + ":" + std::to_string(minor(dev)) + "\n");
    if (!parent.empty()) Write(folder / "partition", "1\n");
    fs::create_directories(Root() / "dev" / "block");
    fs::create_symlink(
        folder, Root() / "dev" / "block" / (std::to_string(major(dev)) + ":" + std::to_string(minor(dev))));
    if (parent.empty()) {
      fs::create_directories(Root() / "block");
      fs::create_symlink(folder, Root() / "block" / name);
    }
    return folder;
  }
  void Hold(const fs::path& lower, const fs::path& upper) {
    fs::create_symlink(upper, lower / "holders" / upper.filename());
  }
  void Back(const fs::path& loop, const fs::path& file) {
    fs::create_directories(loop / "loop");
    Write(loop / "loop" / "backing_file", file.string() + "\n");
  }
  static void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

 private:
  qxtest::ScratchDir m_dir;
};

TEST(DeviceId, DevicesSharingBlocksWithASource) {
  FakeSys sys;
  const fs::path sda = sys.Add("sda", makedev(8, 0));
  const fs::path sda1 = sys.Add("sda1", makedev(8, 1), sda);
  sys.Add("sda2", makedev(8, 2), sda);
  const fs::path dm0 = sys.Add("dm-0", makedev(253, 0));
  const fs::path md0 = sys.Add("md0", makedev(9, 0));
  sys.Hold(sda1, dm0);  // dm over sda1, md over the dm
  sys.Hold(dm0, md0);
  sys.Add("sdb", makedev(8, 16));
  const std::string root = sys.Root().string();

  struct Case {
    dev_t source;
    std::set<dev_t> want;
  };
  const Case cases[] = {
      // A partition: itself, what is stacked on it and its disk; not its sibling partition.
      {makedev(8, 1), {makedev(8, 1), makedev(253, 0), makedev(9, 0), makedev(8, 0)}},
      // A whole disk: every partition and what is stacked on them.
      {makedev(8, 0), {makedev(8, 0), makedev(8, 1), makedev(8, 2), makedev(253, 0), makedev(9, 0)}},
      {makedev(8, 16), {makedev(8, 16)}},
      // Unknown to sysfs: itself only.
      {makedev(65, 3), {makedev(65, 3)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qx::DevicesSharingBlocksWith(c.source, root), c.want)
        << major(c.source) << ":" << minor(c.source);
  }
}

TEST(DeviceId, LoopDevicesOverAnImageOrADevice) {
  FakeSys sys;
  qxtest::ScratchDir files;
  const fs::path image = files / "disk.img";
  const fs::path other = files / "other.img";
  qxtest::WriteFileBytes(image, {1});
  qxtest::WriteFileBytes(other, {2});
  const fs::path loop0 = sys.Add("loop0", makedev(7, 0));
  sys.Back(loop0, image);
  sys.Add("loop0p1", makedev(259, 0), loop0);
  sys.Back(sys.Add("loop1", makedev(7, 1)), other);
  struct stat st;
  ASSERT_EQ(stat(image.c_str(), &st), 0);
  EXPECT_EQ(qx::DevicesBackedByFile(st.st_dev, st.st_ino, sys.Root().string()),
            (std::set<dev_t>{makedev(7, 0), makedev(259, 0)}));
  ASSERT_EQ(stat("/", &st), 0);
  EXPECT_TRUE(qx::DevicesBackedByFile(st.st_dev, st.st_ino, sys.Root().string()).empty());
}

TEST(DeviceId, NearestExistingPath) {
  qxtest::ScratchDir dir;
  fs::create_directories(dir / "a" / "b");
  const std::string base = dir.Path().string();
  EXPECT_EQ(qx::NearestExistingPath(base + "/a/b"), base + "/a/b");
  EXPECT_EQ(qx::NearestExistingPath(base + "/a/new/deeper"), base + "/a");
  EXPECT_EQ(qx::NearestExistingPath(base + "/a/./b/../x"), base + "/a");
  EXPECT_EQ(qx::NearestExistingPath("/no-such-folder-here/x"), "/");
}

TEST(DeviceId, AnImageSourceRefusesItselfAsTarget) {
  qxtest::ScratchDir dir;
  const fs::path image = dir / "vol.img";
  qxtest::WriteFileBytes(image, std::vector<uint8_t>(4096, 0));
  EXPECT_TRUE(qx::IsTargetOnSource(image.string(), image.string()));
  EXPECT_FALSE(qx::IsTargetOnSource((dir / "out" / "x").string(), image.string()));
  EXPECT_FALSE(qx::IsTargetOnSource((dir / "out").string(), (dir / "missing.img").string()));
}

int RunProgram(const std::string& command) {
  return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str());
}

// A real loop device over an image, with an ext2 file system mounted from it: a target
// inside the mount lies on the source, given as the image or as the loop device.
TEST(DeviceId, RealLoopDeviceAndMount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for losetup and mount";
  if (RunProgram("command -v losetup && command -v mkfs.ext2") != 0)
    GTEST_SKIP() << "losetup or mkfs.ext2 missing";
  qxtest::ScratchDir dir;
  const fs::path image = dir / "vol.img", mnt = dir / "mnt";
  fs::create_directory(mnt);
  if (RunProgram("truncate -s 4M '" + image.string() + "' && mkfs.ext2 -q -F '" + image.string() + "'") != 0)
    GTEST_SKIP() << "cannot make an ext2 image";
  const fs::path name = dir / "loop.txt";
  if (RunProgram("losetup --find --show '" + image.string() + "' > '" + name.string() + "'") != 0)
    GTEST_SKIP() << "no loop device available";
  std::string loop;
  std::ifstream(name) >> loop;
  if (RunProgram("mount -t ext2 " + loop + " '" + mnt.string() + "'") != 0) {
    RunProgram("losetup -d " + loop);
    GTEST_SKIP() << "the kernel cannot mount ext2 here";
  }
  const std::string target = (mnt / "new" / "folder").string();
  EXPECT_TRUE(qx::IsTargetOnSource(target, image.string()));
  EXPECT_TRUE(qx::IsTargetOnSource(target, loop));
  EXPECT_FALSE(qx::IsTargetOnSource((dir / "out").string(), image.string()));
  EXPECT_FALSE(qx::IsTargetOnSource((dir / "out").string(), loop));
  EXPECT_FALSE(fs::exists(mnt / "new"));
  RunProgram("umount '" + mnt.string() + "'");
  // A FUSE or kernel unmount may hold the device a moment longer: detach with retries.
  RunProgram("for i in $(seq 50); do losetup -d " + loop + " && break; sleep 0.1; done");
}

}  // namespace
