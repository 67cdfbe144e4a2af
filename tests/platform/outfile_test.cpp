#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"
#include "platform/qx_outfile.h"
#include "test_support.h"

namespace {

using namespace qx;
namespace fs = std::filesystem;

TEST(OutFile, WritesCreatesAndEmpties) {
  qxtest::ScratchDir dir;
  const std::string path = (dir / "out.bin").string();
  std::vector<uint8_t> data = qxtest::PatternBytes(100000);
  COutFile out;
  ASSERT_TRUE(out.Open(path));
  ASSERT_TRUE(out.Write(data.data(), data.size()));
  EXPECT_EQ(out.BytesWritten(), data.size());
  ASSERT_TRUE(out.Close());
  EXPECT_EQ(qxtest::ReadFileBytes(path), data);

  // CreateAlways empties what was there; CreateNew refuses an existing file and leaves it.
  ASSERT_TRUE(out.Open(path, OutFileMode::CreateAlways));
  ASSERT_TRUE(out.Write("ab", 2));
  ASSERT_TRUE(out.Close());
  EXPECT_EQ(fs::file_size(path), 2u);
  EXPECT_FALSE(out.Open(path, OutFileMode::CreateNew));
  EXPECT_EQ(GetLastErrorCode(), kErrFileExists);
  EXPECT_EQ(fs::file_size(path), 2u);
}

TEST(OutFile, CloseAndDeleteRemovesThePartialFile) {
  qxtest::ScratchDir dir;
  const std::string path = (dir / "partial.bin").string();
  COutFile out;
  ASSERT_TRUE(out.Open(path));
  ASSERT_TRUE(out.Write("xyz", 3));
  SetLastErrorCode(kErrDiskFull);
  EXPECT_TRUE(out.CloseAndDelete());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(GetLastErrorCode(), kErrDiskFull);  // the reason to give up is kept
  EXPECT_FALSE(out.IsOpen());
}

// Everything that is not a plain file, and every source of the drive map, is refused before
// anything is written or emptied.
TEST(OutFile, RefusesNonFilesAndSources) {
  qxtest::ScratchDir dir;
  const fs::path image = dir / "volume.img";
  std::vector<uint8_t> imageBytes = qxtest::PatternBytes(8192, 7);
  qxtest::WriteFileBytes(image, imageBytes);
  fs::create_hard_link(image, dir / "hardlink.img");
  fs::create_symlink(image, dir / "link.img");
  fs::create_directory(dir / "sub");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

  CDriveMap& map = CDriveMap::Instance();
  ASSERT_TRUE(map.MapVolume(L'Q', image.string()));

  struct Row {
    std::string path;
    const char* why;
  };
  std::vector<Row> rows = {
      {image.string(), "a mapped image"},
      {(dir / "hardlink.img").string(), "a second name of a mapped image"},
      {(dir / "sub" / ".." / "volume.img").string(), "a mapped image by another path"},
      {(dir / "link.img").string(), "a symbolic link"},
      {(dir / "fifo").string(), "a FIFO (must not hang)"},
      {(dir / "sub").string(), "a folder"},
      {"/dev/null", "a character device"},
  };
  struct stat st;
  if (stat("/dev/loop0", &st) == 0 && S_ISBLK(st.st_mode)) rows.push_back({"/dev/loop0", "a block device"});

  for (const Row& row : rows) {
    COutFile out;
    EXPECT_FALSE(out.Open(row.path, OutFileMode::CreateAlways)) << row.why;
    EXPECT_EQ(GetLastErrorCode(), kErrAccessDenied) << row.why;
    EXPECT_FALSE(out.IsOpen());
  }
  EXPECT_EQ(qxtest::ReadFileBytes(image), imageBytes);
  EXPECT_TRUE(IsSourcePath(image.string()));
  EXPECT_TRUE(IsSourcePath((dir / "hardlink.img").string()));
  EXPECT_FALSE(IsSourcePath((dir / "other.bin").string()));

  // Once the image is no longer mapped it is an ordinary file again.
  map.Clear();
  COutFile out;
  EXPECT_TRUE(out.Open((dir / "hardlink.img").string(), OutFileMode::CreateAlways));
  out.Close();
  map.Refresh();
}

// A write the file system cannot take is a failure with the disk-full error and the count of
// bytes that did arrive, never a silently short file.
TEST(OutFile, FullDiskIsAFailure) {
  qxtest::ScratchDir dir;
  const std::string path = (dir / "big.bin").string();
  COutFile out;
  ASSERT_TRUE(out.Open(path));

  qxtest::FileSizeLimit limit;
  ASSERT_TRUE(limit.Set(10000));

  std::vector<uint8_t> data(25000, 0x5A);
  bool ok = out.Write(data.data(), data.size());
  uint32_t err = GetLastErrorCode();

  limit.Restore();

  EXPECT_FALSE(ok);
  EXPECT_EQ(err, kErrDiskFull);
  EXPECT_EQ(out.BytesWritten(), 10000u);
  EXPECT_TRUE(out.CloseAndDelete());
}

TEST(OutFile, WriteWithoutOpenFileFails) {
  COutFile out;
  EXPECT_FALSE(out.Write("a", 1));
  EXPECT_EQ(GetLastErrorCode(), kErrInvalidHandle);
  EXPECT_TRUE(out.Close());
}

TEST(OutFile, FolderOnDevice) {
  qxtest::ScratchDir dir;
  qxtest::WriteFileBytes(dir / "a.img", {1, 2, 3});
  // An image file is no block device: nothing lives "on" it.
  EXPECT_FALSE(IsFolderOnDevice(dir.Path().string(), (dir / "a.img").string()));
  EXPECT_FALSE(IsFolderOnDevice(dir.Path().string(), "/nonexistent/device"));
  EXPECT_FALSE(IsFolderOnDevice("", "/dev/loop0"));
}

// CreateNew makes a new plain file in one call; whatever already has the name (a file, a
// link, a dangling link, a FIFO, a folder) is left alone and reported as existing.
TEST(OutFile, CreateNewNeverOpensWhatExists) {
  qxtest::ScratchDir dir;
  qxtest::WriteFileBytes(dir / "file", {7});
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  for (const char* name : {"file", "link", "dangling", "fifo", "folder"}) {
    COutFile out;
    EXPECT_FALSE(out.Open((dir / name).string(), OutFileMode::CreateNew)) << name;
    EXPECT_EQ(GetLastErrorCode(), kErrFileExists) << name;
  }
  EXPECT_EQ(qxtest::ReadFileBytes(dir / "file"), std::vector<uint8_t>{7});
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  COutFile out;
  ASSERT_TRUE(out.Open((dir / "new").string(), OutFileMode::CreateNew));
  ASSERT_TRUE(out.Write("abc", 3));
  ASSERT_TRUE(out.Close());
  EXPECT_EQ(qxtest::ReadFileBytes(dir / "new"), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

}  // namespace
