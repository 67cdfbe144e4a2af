/*
 * Checks how disks and volumes are discovered, numbered, lettered and overridden by image files,
 * and how Windows-style paths resolve through the result. FakeSystem writes a small sysfs tree and
 * mount table into a scratch folder, and RefreshFrom reads them in place of the machine's own. The
 * DriveMap tests use maps of their own, while ResolveTest fills the process-wide instance that the
 * path functions consult and resets it afterwards. Tests that depend on exact contents first unset
 * or set QXR_DRIVE_MAP, since a refresh also loads the map file it names.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cwctype>
#include <filesystem>
#include <fstream>

#include "env_guard.h"
#include "fs_heads.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"
#include "platform/qx_strings.h"
#include "test_support.h"

namespace {

using namespace qx;
namespace fs = std::filesystem;

// Creates the parent folders first, because ofstream does not. An existing file is replaced, which
// the map-file test uses to change map.txt between refreshes.
void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A made-up /sys/class/block and mount table:
//   sdy  (USB, no partition table, 64 MiB)           -> PhysicalDrive0, one volume
//   sdz  (fixed, 1 GiB) with sdz1 (vfat, mounted at mnt/a) and sdz2 (ntfs3, mounted at
//        mnt/b), listed out of offset order          -> PhysicalDrive1
//   sr0  (optical)                                   -> a volume on no disk
//   zram0, loop0 (nothing attached)                  -> skipped
class FakeSystem {
 public:
  // Sizes and starts are in 512-byte sectors: 131072 of them make 64 MiB. The folder nesting
  // carries meaning too, since sdz1 and sdz2 lie inside sdz and sdy lies below a usb1 folder.
  explicit FakeSystem(const fs::path& root) : m_root(root) {
    AddDevice("devices/pci0/usb1/1-1/block/sdy", "8:48", 131072, 0);
    AddDevice("devices/pci0/ata1/block/sdz", "8:0", 2097152, 0);
    // Starts at 1050624 = 2048 + 1048576, directly behind sdz1, yet is created before it, so
    // creation order can't supply the expected order by luck.
    AddDevice("devices/pci0/ata1/block/sdz/sdz2", "8:2", 1048576, -1, 1050624);
    AddDevice("devices/pci0/ata1/block/sdz/sdz1", "8:1", 1048576, -1, 2048);
    AddDevice("devices/pci0/ata2/block/sr0", "11:0", 1000, 1);
    AddDevice("devices/virtual/block/zram0", "252:0", 4096, 0);
    AddDevice("devices/virtual/block/loop0", "7:0", 0, 0);
    fs::create_directories(MountA());
    fs::create_directories(MountB());
    // Rows follow the mountinfo layout: the third field matches a device's "dev" file and the
    // fourth is the folder inside the file system that is mounted. 8:2 appears twice, first with
    // /sub at /elsewhere; the tests expect mnt/b, so the row whose root is "/" must win over the
    // earlier one.
    WriteText(MountInfo(),
              "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
              "40 28 8:1 / " +
                  MountA().string() +
                  " rw,relatime shared:1 - vfat /dev/sdz1 rw\n"
                  "41 28 8:2 /sub /elsewhere rw - ntfs3 /dev/sdz2 rw\n"
                  "42 28 8:2 / " +
                  MountB().string() + " rw - ntfs3 /dev/sdz2 rw\n");
  }
  fs::path SysClassBlock() const { return m_root / "class" / "block"; }
  fs::path MountInfo() const { return m_root / "mountinfo"; }
  fs::path MountA() const { return m_root / "mnt" / "a"; }
  fs::path MountB() const { return m_root / "mnt" / "b"; }

 private:
  // A negative removable writes no such file, as for the partitions here. A start of 0 or more
  // makes the device a partition by adding its "partition" and "start" files; the default -1
  // leaves a whole device.
  void AddDevice(const std::string& rel, const std::string& dev, int64_t sectors, int removable,
                 int64_t start = -1) {
    fs::path dir = m_root / rel;
    fs::create_directories(dir);
    WriteText(dir / "dev", dev + "\n");
    WriteText(dir / "size", std::to_string(sectors) + "\n");
    if (removable >= 0) WriteText(dir / "removable", std::to_string(removable) + "\n");
    if (start >= 0) {
      WriteText(dir / "partition", "1\n");
      WriteText(dir / "start", std::to_string(start) + "\n");
    }
    WriteText(dir / "uevent", "MAJOR=x\nDEVNAME=" + dir.filename().string() + "\n");
    fs::create_directories(SysClassBlock());
    // The link target is relative to class/block, so "../.." leads back to m_root. As in sysfs,
    // following the link reveals the device's place in the tree, including its parent disk and
    // bus.
    fs::create_directory_symlink(fs::path("../..") / rel, SysClassBlock() / dir.filename());
  }
  fs::path m_root;
};

// The expected order is by disk and then by offset: sdy gets number 0 and sdz number 1, and
// letters start at C. zram0 and loop0 must take neither a number nor a letter.
TEST(DriveMap, FindsDisksAndVolumesInAStableOrder) {
  qxtest::ScratchDir dir;
  FakeSystem sys(dir.Path());
  qxtest::EnvGuard env;
  env.Unset("QXR_DRIVE_MAP");
  CDriveMap map;
  map.RefreshFrom(sys.SysClassBlock().string(), sys.MountInfo().string());

  auto disks = map.Disks();
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[0].number, 0);
  EXPECT_EQ(disks[0].devicePath, "/dev/sdy");
  // The "removable" file of sdy holds 0, so the answer has to come from the usb1 part of its path.
  EXPECT_TRUE(disks[0].removable);  // on a USB bus
  EXPECT_EQ(disks[0].length, 131072LL * 512);
  EXPECT_EQ(disks[1].number, 1);
  EXPECT_EQ(disks[1].devicePath, "/dev/sdz");
  EXPECT_FALSE(disks[1].removable);

  auto volumes = map.Volumes();
  // sdy counts as a volume itself because it has no partitions. sdz gives only its two partitions,
  // and sr0 adds the fourth.
  ASSERT_EQ(volumes.size(), 4u);
  struct Expect {
    wchar_t letter;
    const char* device;
    int disk;
    int64_t offset;
    const char* mount;
    const wchar_t* fs;
  };
  // Offsets are in bytes: sdz1 starts at 2048 * 512 = 1048576. A disk of -1 means the volume lies
  // on no numbered disk, and an empty mount means it is not mounted.
  const Expect expected[] = {
      {L'C', "/dev/sdy", 0, 0, "", L""},
      {L'D', "/dev/sdz1", 1, 2048LL * 512, "a", L"FAT"},  // a mounted FAT volume of 512 MiB
      {L'E', "/dev/sdz2", 1, 1050624LL * 512, "b", L"NTFS"},
      {L'F', "/dev/sr0", -1, 0, "", L""},
  };
  for (size_t i = 0; i < 4; ++i) {
    const auto& v = volumes[i];
    const auto& e = expected[i];
    EXPECT_EQ(v.letter, e.letter) << i;
    EXPECT_EQ(v.root, (std::wstring{e.letter, L':', L'\\'}));
    EXPECT_EQ(v.devicePath, e.device);
    EXPECT_EQ(v.diskNumber, e.disk) << i;
    EXPECT_EQ(v.offsetOnDisk, e.offset) << i;
    // The empty case is kept apart, since joining an empty name would give the mnt folder with a
    // trailing slash instead of an empty string.
    EXPECT_EQ(v.mountPoint, *e.mount ? (dir.Path() / "mnt" / e.mount).string() : "") << i;
    EXPECT_EQ(v.fsName, e.fs) << i;
    EXPECT_FALSE(v.isImage);
  }
  EXPECT_TRUE(volumes[0].removable);
  EXPECT_TRUE(volumes[3].removable);
  EXPECT_EQ(volumes[1].length, 1048576LL * 512);
}

// Paths that don't exist must give empty lists rather than an exception.
TEST(DriveMap, DiscoveryToleratesAnEmptyOrMissingSystem) {
  CDriveMap map;
  map.RefreshFrom("/nonexistent/sys/class/block", "/nonexistent/mountinfo");
  EXPECT_TRUE(map.Volumes().empty());
  EXPECT_TRUE(map.Disks().empty());
  // The real system: whatever is there, every lettered volume has its root.
  CDriveMap real;
  // What the machine holds is unknown, so only the link between letter and root is checked. A
  // volume may have letter 0, meaning none, and is passed over.
  real.Refresh();
  for (const auto& v : real.Volumes()) {
    if (v.letter) {
      EXPECT_EQ(v.root, (std::wstring{v.letter, L':', L'\\'}));
    }
  }
}

// Explicit mappings keep the letter or number they ask for, and discovered devices give way. Each
// step below builds on the numbering left by the one before it.
TEST(DriveMap, MappedImagesTakePrecedenceOverFoundDevices) {
  qxtest::ScratchDir dir;
  FakeSystem sys(dir.Path());
  qxtest::EnvGuard env;
  env.Unset("QXR_DRIVE_MAP");
  qxtest::WriteFileBytes(dir / "fat32.img", qxtest::LoadFsHead("fat32.img"));
  qxtest::WriteFileBytes(dir / "disk.img", qxtest::PatternBytes(8192));
  CDriveMap map;
  map.RefreshFrom(sys.SysClassBlock().string(), sys.MountInfo().string());
  // The lower-case letter is stored as D, which is how the lookup below finds it.
  ASSERT_TRUE(map.MapVolume(L'd', (dir / "fat32.img").string()));
  ASSERT_EQ(map.MapDisk((dir / "disk.img").string(), 1), 1);

  MappedVolume d;
  ASSERT_TRUE(map.FindVolume(L'D', &d));
  EXPECT_TRUE(d.isImage);
  // The map keeps the canonical path, so the expected value has to be resolved in the same way, in
  // case the scratch folder is reached through a link.
  EXPECT_EQ(d.devicePath, fs::canonical(dir / "fat32.img").string());
  EXPECT_EQ(d.fsName, L"FAT32");
  EXPECT_EQ(d.length, 98'304);
  EXPECT_EQ(d.mountPoint, "");
  EXPECT_EQ(d.diskNumber, -1);
  // The found volumes move to the free letters; the found disk sdz moves to number 2.
  std::vector<std::string> order;
  for (const auto& v : map.Volumes())
    order.push_back(std::string(1, static_cast<char>(v.letter)) + v.devicePath);
  // The list is in letter order. sdy keeps C, the image holds D, and sdz1, sdz2 and sr0 shift from
  // D, E, F to E, F, G.
  EXPECT_EQ(order, (std::vector<std::string>{"C/dev/sdy", "D" + d.devicePath, "E/dev/sdz1", "F/dev/sdz2",
                                             "G/dev/sr0"}));
  MappedVolume e;
  ASSERT_TRUE(map.FindVolume(L'E', &e));
  // The disk number of a partition follows its disk: with the image on 1, sdz and its volumes
  // become 2.
  EXPECT_EQ(e.diskNumber, 2);
  MappedDisk disk;
  ASSERT_TRUE(map.FindDisk(1, &disk));
  EXPECT_TRUE(disk.isImage);
  EXPECT_EQ(disk.length, 8192);

  // Mapping again: the same device keeps one entry, and a found disk takes the freed number.
  EXPECT_EQ(map.MapDisk((dir / "disk.img").string(), 5), 5);
  // Now sdy is 0, sdz is back on 1 and the image is on 5.
  EXPECT_EQ(map.Disks().size(), 3u);
  ASSERT_TRUE(map.FindDisk(1, &disk));
  EXPECT_EQ(disk.devicePath, "/dev/sdz");
  // -1 takes the lowest free number.
  EXPECT_EQ(map.MapDisk((dir / "disk.img").string(), -1), 2);
  // A null output pointer is allowed and asks only whether the entry exists.
  EXPECT_FALSE(map.FindDisk(5, nullptr));
  // The image mapped as a volume and a disk knows its disk.
  EXPECT_EQ(map.MapDisk((dir / "fat32.img").string()), 3);
  ASSERT_TRUE(map.FindVolume(L'D', &d));
  EXPECT_EQ(d.diskNumber, 3);

  EXPECT_FALSE(map.MapVolume(L'1', (dir / "fat32.img").string()));
  EXPECT_FALSE(map.MapVolume(L'K', (dir / "missing.img").string()));
  EXPECT_FALSE(map.MapVolume(L'K', dir.Path().string()));  // a folder is no volume
  // The first number past the limit is refused with -1, although this image is already mapped.
  EXPECT_EQ(map.MapDisk((dir / "disk.img").string(), kMaxDiskNumber + 1), -1);
  // Clear drops the discovered entries as well as the mapped ones.
  map.Clear();
  EXPECT_TRUE(map.Volumes().empty());
  EXPECT_TRUE(map.Disks().empty());
}

TEST(DriveMap, MapFilesFromTheEnvironmentAndByCall) {
  qxtest::ScratchDir dir;
  qxtest::EnvGuard env;
  qxtest::WriteFileBytes(dir / "vol.img", qxtest::LoadFsHead("ntfs.img"));
  qxtest::WriteFileBytes(dir / "disk.img", qxtest::PatternBytes(4096));
  fs::create_directories(dir / "with space");
  qxtest::WriteFileBytes(dir / "with space" / "u.img", qxtest::LoadFsHead("udf2048.img"));
  // Relative paths count from the map file's own folder, and a path may contain spaces. Blanks
  // around a line are trimmed and comments and empty lines ignored. The last three lines are bad,
  // by name, by missing file and by lacking a path, and must not stop the good ones from taking
  // effect.
  WriteText(dir / "map.txt",
            "# test drives\n"
            "\n"
            "e: vol.img\n"
            "  \\\\.\\PhysicalDrive3   " +
                (dir / "disk.img").string() +
                "  \n"
                "Q: with space/u.img\n"
                "PhysicalDrive0x disk.img\n"
                "Z: missing.img\n"
                "just-one-field\n");
  env.Set("QXR_DRIVE_MAP", (dir / "map.txt").string());
  CDriveMap map;
  map.RefreshFrom("/nonexistent", "/nonexistent");
  MappedVolume v;
  ASSERT_TRUE(map.FindVolume(L'E', &v));
  EXPECT_EQ(v.fsName, L"NTFS");
  ASSERT_TRUE(map.FindVolume(L'Q', &v));
  EXPECT_EQ(v.fsName, L"UDF");
  EXPECT_FALSE(map.FindVolume(L'Z', nullptr));
  MappedDisk d;
  ASSERT_TRUE(map.FindDisk(3, &d));
  EXPECT_EQ(d.devicePath, fs::canonical(dir / "disk.img").string());
  // Only PhysicalDrive3 remains; "PhysicalDrive0x" must not be read as drive 0.
  EXPECT_EQ(map.Disks().size(), 1u);

  // A refresh reads the file again: its old entries go, what it says now stays.
  WriteText(dir / "map.txt", "F: vol.img\n");
  map.RefreshFrom("/nonexistent", "/nonexistent");
  EXPECT_FALSE(map.FindVolume(L'E', nullptr));
  EXPECT_TRUE(map.FindVolume(L'F', nullptr));
  EXPECT_FALSE(map.FindDisk(3, nullptr));

  // Loading by call: bad lines are reported, good ones applied; these survive a refresh.
  WriteText(dir / "mine.txt", "G: vol.img\nbad line here\n");
  // The result is false because of one bad line, yet G is mapped, as the check after the refresh
  // shows.
  EXPECT_FALSE(map.LoadMapFile((dir / "mine.txt").string()));
  env.Unset("QXR_DRIVE_MAP");
  // With the variable unset, the refresh removes F, the entry from the environment's file, and
  // keeps G, which was loaded by call.
  map.RefreshFrom("/nonexistent", "/nonexistent");
  EXPECT_TRUE(map.FindVolume(L'G', nullptr));
  EXPECT_FALSE(map.FindVolume(L'F', nullptr));  // it came from the environment's file
  EXPECT_FALSE(map.LoadMapFile((dir / "none.txt").string()));
}

TEST(DriveMap, VolumeGuidPathsAreStablePerPath) {
  // No map takes part: the path text alone decides the result, so a device keeps its GUID path
  // between refreshes.
  const std::wstring a = MakeVolumeGuidPath("/dev/sdz1");
  EXPECT_EQ(a, MakeVolumeGuidPath("/dev/sdz1"));
  EXPECT_NE(a, MakeVolumeGuidPath("/dev/sdz2"));
  // The shape of a volume GUID path, with lower-case hexadecimal digits.
  const std::string s = WideToUtf8(a);
  const std::string shape = "\\\\?\\Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}\\";
  ASSERT_EQ(s.size(), shape.size()) << s;
  // Each x stands for one hexadecimal digit, and every other character must match exactly.
  for (size_t i = 0; i < s.size(); ++i) {
    if (shape[i] == 'x') {
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(s[i])) &&
                  !std::isupper(static_cast<unsigned char>(s[i])))
          << s;
    } else {
      EXPECT_EQ(s[i], shape[i]) << s;
    }
  }
}

// Path resolution goes through the process-wide map.
class ResolveTest : public ::testing::Test {
 protected:
  // Clears first, because the instance is shared by the whole process and may hold entries from
  // earlier use. The image at X and the disk at 3 avoid the discovered letters C to F and numbers
  // 0 and 1, so D is still sdz1, mounted at mnt/a.
  void SetUp() override {
    m_env.Unset("QXR_DRIVE_MAP");
    m_sys = std::make_unique<FakeSystem>(m_dir.Path());
    qxtest::WriteFileBytes(m_dir / "x.img", qxtest::LoadFsHead("fat16.img"));
    qxtest::WriteFileBytes(m_dir / "d.img", qxtest::PatternBytes(4096));
    CDriveMap& map = CDriveMap::Instance();
    map.Clear();
    map.RefreshFrom(m_sys->SysClassBlock().string(), m_sys->MountInfo().string());
    ASSERT_TRUE(map.MapVolume(L'X', (m_dir / "x.img").string()));
    ASSERT_EQ(map.MapDisk((m_dir / "d.img").string(), 3), 3);
    ASSERT_TRUE(map.FindVolume(L'X', &m_x));
    ASSERT_TRUE(map.FindVolume(L'D', &m_d));
  }
  // Drops the entries that point into the scratch folder while it still exists, then puts the
  // machine's real devices back for later tests.
  void TearDown() override {
    CDriveMap::Instance().Clear();
    CDriveMap::Instance().Refresh();
  }
  // Plain concatenation, not a path join: A("") has no trailing slash, and A("x/y") names the
  // sibling folder "ax", which a test below relies on.
  std::string A(const std::string& rest) const { return (m_dir.Path() / "mnt" / "a").string() + rest; }

  qxtest::ScratchDir m_dir;
  qxtest::EnvGuard m_env;
  std::unique_ptr<FakeSystem> m_sys;
  // X is the image volume, which has no mount point; D is the discovered volume mounted at mnt/a.
  MappedVolume m_x, m_d;
};

TEST_F(ResolveTest, TableOfPathForms) {
  const std::string img = fs::canonical(m_dir / "x.img").string();
  const std::string disk = fs::canonical(m_dir / "d.img").string();
  std::wstring guidX = m_x.volumeGuidPath;                     // with its trailing backslash
  std::wstring guidXBare = guidX.substr(0, guidX.size() - 1);  // without
  std::wstring guidXUpper = guidX;
  // Upper-cases the word Volume along with the digits, so the lookup must ignore case in the whole
  // path.
  for (auto& c : guidXUpper) c = static_cast<wchar_t>(std::towupper(c));
  struct Case {
    std::wstring path;
    std::string expected;
    uint32_t error;
  };
  // Failures come in two kinds. An unknown name in the device form gives kErrFileNotFound, while a
  // path whose drive is unknown or not mounted, a share, a rooted path without a drive and an
  // empty path give kErrPathNotFound. PhysicalDrive0000001 fails although disk 1 exists, so the
  // digits are not simply parsed as a number.
  const Case cases[] = {
      {L"\\\\.\\X:", img, 0},
      {L"\\\\?\\x:", img, 0},
      {L"//./X:", img, 0},
      {L"\\\\.\\PhysicalDrive3", disk, 0},
      {L"\\\\.\\physicaldrive3", disk, 0},
      {L"\\\\.\\PhysicalDrive1", "/dev/sdz", 0},
      {guidX, img, 0},
      {guidXBare, img, 0},
      {guidXUpper, img, 0},
      {L"D:\\dir\\name.jpg", A("/dir/name.jpg"), 0},
      {L"d:/dir/./name", A("/dir/name"), 0},
      {L"D:\\..\\..\\etc\\passwd", A("/etc/passwd"), 0},  // ".." stops at the volume's root
      {L"D:\\a\\..\\..\\..\\b", A("/b"), 0},
      {L"D:/../../x", A("/x"), 0},
      {L"D:\\a\\b\\..", A("/a"), 0},
      {L"D:", A(""), 0},
      {L"D:\\", A(""), 0},
      {L"D:name", A("/name"), 0},
      {L"\\\\?\\D:\\dir\\x", A("/dir/x"), 0},
      {m_d.volumeGuidPath + L"dir\\..\\..\\f", A("/f"), 0},
      {L"D:\\\u4E2D\u6587.txt", A("/\xE4\xB8\xAD\xE6\x96\x87.txt"), 0},
      {L"/usr/share/x", "/usr/share/x", 0},
      {L"/a\\b", "/a\\b", 0},  // POSIX paths pass unchanged
      {L"rel\\x", "rel/x", 0},
      {L"\\\\.\\Q:", "", kErrFileNotFound},
      {L"\\\\.\\PhysicalDrive9", "", kErrFileNotFound},
      {L"\\\\.\\PhysicalDrive", "", kErrFileNotFound},
      {L"\\\\.\\PhysicalDrive3x", "", kErrFileNotFound},
      {L"\\\\.\\PhysicalDrive0000001", "", kErrFileNotFound},
      {L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}", "", kErrFileNotFound},
      {L"\\\\.\\COM1", "", kErrFileNotFound},
      {L"Q:\\dir", "", kErrPathNotFound},
      {L"X:\\dir", "", kErrPathNotFound},  // an image volume has no mounted file system
      {L"\\\\server\\share\\x", "", kErrPathNotFound},
      {L"\\rooted", "", kErrPathNotFound},
      {L"", "", kErrPathNotFound},
  };
  for (const auto& c : cases) {
    // Presets an unrelated code, so a successful call must itself set the error to 0 and a failing
    // one must set its own.
    SetLastErrorCode(12345);
    EXPECT_EQ(ResolvePlatformPath(c.path), c.expected) << WideToUtf8(c.path);
    EXPECT_EQ(GetLastErrorCode(), c.error) << WideToUtf8(c.path);
  }
  // Unlike ResolvePlatformPath, which leaves "/a\\b" alone, ToOsPath turns the backslash in an
  // absolute POSIX path into a slash.
  EXPECT_EQ(ToOsPath(L"/home/u/.local/share/QXRecovery\\Config.ini"),
            "/home/u/.local/share/QXRecovery/Config.ini");
  EXPECT_EQ(ToOsPath(L"D:\\x"), A("/x"));
  EXPECT_EQ(ToOsPath(L"//./X:"), img);
}

TEST_F(ResolveTest, OpensDevicesByTheirWindowsNames) {
  const auto expected = qxtest::LoadFsHead("fat16.img");
  // The device name and the volume GUID path must open the same image and give its first 512
  // bytes.
  for (FileHandle h : {OpenDeviceForRead(L"\\\\.\\X:"), OpenDeviceForRead(m_x.volumeGuidPath)}) {
    ASSERT_NE(h, kInvalidHandle);
    std::vector<uint8_t> buf(512);
    uint32_t got = 0;
    ASSERT_TRUE(ReadFromHandle(h, buf.data(), 512, &got));
    EXPECT_EQ(got, 512u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), expected.begin()));
    CloseFileHandle(h);
  }
  EXPECT_EQ(OpenDeviceForRead(L"\\\\.\\Q:"), kInvalidHandle);
  EXPECT_EQ(GetLastErrorCode(), kErrFileNotFound);
  EXPECT_EQ(OpenDeviceForRead(L"Q:\\x"), kInvalidHandle);
  EXPECT_EQ(GetLastErrorCode(), kErrPathNotFound);
  // A file on the mounted volume through its drive path.
  WriteText(m_dir / "mnt" / "a" / "dir" / "f.txt", "hello");
  FileHandle h = OpenDeviceForRead(L"D:\\dir\\f.txt");
  ASSERT_NE(h, kInvalidHandle);
  CloseFileHandle(h);
}

// The reverse of path resolution: the mount point is replaced by the drive root and slashes become
// backslashes. A path under no known mount, or a relative one, gives an empty string.
TEST_F(ResolveTest, MountedPathsMapBackToDriveForm) {
  EXPECT_EQ(PosixToWindowsPath(A("/dir/f.jpg")), L"D:\\dir\\f.jpg");
  EXPECT_EQ(PosixToWindowsPath(A("")), L"D:\\");
  EXPECT_EQ(PosixToWindowsPath((m_dir.Path() / "mnt" / "b" / "x").string()), L"E:\\x");
  EXPECT_EQ(PosixToWindowsPath(A("x/y")), L"");  // "a" + "x/y" is another folder ("ax")
  EXPECT_EQ(PosixToWindowsPath("/nowhere/x"), L"");
  EXPECT_EQ(PosixToWindowsPath("relative"), L"");
}

}  // namespace
