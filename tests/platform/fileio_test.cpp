#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/qx_error.h"
#include "platform/qx_fakedevice.h"
#include "platform/qx_fileio.h"
#include "test_support.h"

namespace {

using namespace qx;

TEST(FileIo, OpenIsReadOnlyAndWritesThroughTheHandleFail) {
  qxtest::ScratchDir dir;
  auto path = dir / "src.img";
  qxtest::WriteFileBytes(path, qxtest::PatternBytes(4096));
  FileHandle h = OpenReadOnly(path.string());
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(fcntl(h, F_GETFL) & O_ACCMODE, O_RDONLY);
  char byte = 'x';
  EXPECT_EQ(write(h, &byte, 1), -1);  // the kernel refuses: the descriptor has no write access
  EXPECT_TRUE(CloseFileHandle(h));
  EXPECT_EQ(qxtest::ReadFileBytes(path), qxtest::PatternBytes(4096));
}

TEST(FileIo, ReadsAtTheFilePointerAndSeeks) {
  qxtest::ScratchDir dir;
  auto data = qxtest::PatternBytes(10000);
  qxtest::WriteFileBytes(dir / "f", data);
  FileHandle h = OpenReadOnly((dir / "f").string());
  ASSERT_NE(h, kInvalidHandle);
  std::vector<uint8_t> buf(600);
  uint32_t got = 0;
  ASSERT_TRUE(ReadFromHandle(h, buf.data(), 600, &got));
  EXPECT_EQ(got, 600u);
  EXPECT_EQ(GetHandlePosition(h), 600);
  int64_t pos = 0;
  ASSERT_TRUE(SeekHandle(h, -100, SeekOrigin::Current, &pos));
  EXPECT_EQ(pos, 500);
  ASSERT_TRUE(ReadFromHandle(h, buf.data(), 10, &got));
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 10, data.begin() + 500));
  ASSERT_TRUE(SeekHandle(h, -16, SeekOrigin::End, &pos));
  EXPECT_EQ(pos, 10000 - 16);
  // A read across the end delivers what is there; a read at the end succeeds with 0 bytes.
  ASSERT_TRUE(ReadFromHandle(h, buf.data(), 600, &got));
  EXPECT_EQ(got, 16u);
  ASSERT_TRUE(ReadFromHandle(h, buf.data(), 600, &got));
  EXPECT_EQ(got, 0u);
  // Seeking before the start fails and leaves the pointer.
  EXPECT_FALSE(SeekHandle(h, -20000, SeekOrigin::Current, &pos));
  EXPECT_EQ(GetLastErrorCode(), kErrInvalidParameter);
  EXPECT_EQ(GetHandlePosition(h), 10000);
  int64_t len = 0;
  EXPECT_TRUE(GetFileLength(h, &len));
  EXPECT_EQ(len, 10000);
  EXPECT_TRUE(GetDeviceLength(h, &len));
  EXPECT_EQ(len, 10000);
  CloseFileHandle(h);
}

TEST(FileIo, ErrorsAreWindowsNumbers) {
  EXPECT_EQ(OpenReadOnly("/nonexistent/qxr/file"), kInvalidHandle);
  EXPECT_EQ(GetLastErrorCode(), kErrFileNotFound);
  EXPECT_EQ(OpenReadOnly("/nonexistent-qxr-file"), kInvalidHandle);
  EXPECT_EQ(GetLastErrorCode(), kErrFileNotFound);
  uint32_t got = 0;
  char b[4];
  EXPECT_FALSE(ReadFromHandle(kInvalidHandle, b, 4, &got));
  EXPECT_EQ(GetLastErrorCode(), kErrInvalidHandle);
  struct Row {
    int err;
    uint32_t code;
  } rows[] = {{EIO, kErrCrc}, {ENOENT, kErrFileNotFound}, {EBADF, kErrInvalidHandle},
              {ENXIO, kErrFileInvalid}, {ENODEV, kErrFileInvalid}, {EINVAL, kErrInvalidParameter},
              {ENOSPC, kErrDiskFull}, {ENOMEDIUM, kErrNotReady}, {EBUSY, kErrSharingViolation},
              {EACCES, kErrAccessDenied}};
  for (const auto& r : rows) EXPECT_EQ(ErrorFromErrno(r.err), r.code) << r.err;
  EXPECT_EQ(GetErrorText(kErrCrc), L"Data error (cyclic redundancy check).");
  EXPECT_EQ(GetErrorText(99999), L"Error 99999.");
}

TEST(FileIo, DirectoriesAreNotSources) {
  EXPECT_EQ(OpenReadOnly("/tmp"), kInvalidHandle);
  EXPECT_EQ(GetLastErrorCode(), kErrAccessDenied);
}

TEST(FakeDevice, BlockDeviceRefusesUnalignedReadsAndFailsChosenReads) {
  FakeDeviceSpec spec;
  spec.data = qxtest::PatternBytes(64 * 1024);
  spec.isBlockDevice = true;
  spec.sectorSize = 4096;
  spec.failRead = [](int64_t off, uint32_t) { return off == 8192 ? uint32_t{kErrCrc} : 0u; };
  FileHandle h = CreateFakeDeviceHandle(spec);
  ASSERT_NE(h, kInvalidHandle);
  std::vector<uint8_t> buf(8192);
  uint32_t got = 1;
  EXPECT_FALSE(ReadFromHandle(h, buf.data(), 512, &got));
  EXPECT_EQ(GetLastErrorCode(), kErrInvalidParameter);
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(ReadFromHandle(h, buf.data(), 4096, &got));
  EXPECT_EQ(got, 4096u);
  ASSERT_TRUE(SeekHandle(h, 8192, SeekOrigin::Begin, nullptr));
  EXPECT_FALSE(ReadFromHandle(h, buf.data(), 4096, &got));
  EXPECT_EQ(GetLastErrorCode(), kErrCrc);
  EXPECT_EQ(GetHandlePosition(h), 8192);  // a failed read leaves the pointer
  int64_t len = 0;
  EXPECT_FALSE(GetFileLength(h, &len));
  EXPECT_TRUE(GetDeviceLength(h, &len));
  EXPECT_EQ(len, 64 * 1024);
  uint32_t ss = 0;
  EXPECT_TRUE(GetLogicalSectorSize(h, &ss));
  EXPECT_EQ(ss, 4096u);
  EXPECT_TRUE(IsBlockDeviceHandle(h));
  CloseFileHandle(h);
}

TEST(FakeDevice, FailedLengthQuery) {
  FakeDeviceSpec spec;
  spec.data = qxtest::PatternBytes(1024);
  spec.failLengthQuery = true;
  FileHandle h = CreateFakeDeviceHandle(spec);
  int64_t len = 0;
  EXPECT_FALSE(GetFileLength(h, &len));
  EXPECT_FALSE(GetDeviceLength(h, &len));
  CloseFileHandle(h);
}

// A real 4096-byte-sector loop device, where the machine lets us make one.
TEST(BlockDevice, LoopDeviceWith4096ByteSectors) {
  if (!qxtest::IsRoot() || access("/dev/loop-control", W_OK) != 0) GTEST_SKIP() << "no loop devices here";
  qxtest::ScratchDir dir;
  auto img = dir / "loop.img";
  qxtest::WriteFileBytes(img, qxtest::PatternBytes(1 << 20));
  std::string cmd = "losetup -f --show --sector-size 4096 " + img.string() + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  char line[256] = {0};
  if (!p || !fgets(line, sizeof line, p)) {
    if (p) pclose(p);
    GTEST_SKIP() << "losetup failed";
  }
  pclose(p);
  std::string dev(line);
  while (!dev.empty() && (dev.back() == '\n' || dev.back() == ' ')) dev.pop_back();
  FileHandle h = OpenReadOnly(dev);
  if (h == kInvalidHandle) {
    system(("losetup -d " + dev).c_str());
    GTEST_SKIP() << "cannot open " << dev;
  }
  EXPECT_TRUE(IsBlockDeviceHandle(h));
  uint32_t ss = 0;
  EXPECT_TRUE(GetLogicalSectorSize(h, &ss));
  EXPECT_EQ(ss, 4096u);
  int64_t len = 0;
  EXPECT_TRUE(GetDeviceLength(h, &len));
  EXPECT_EQ(len, 1 << 20);
  std::vector<uint8_t> buf(4096);
  uint32_t got = 0;
  EXPECT_FALSE(ReadFromHandle(h, buf.data(), 512, &got));
  EXPECT_EQ(GetLastErrorCode(), kErrInvalidParameter);
  EXPECT_TRUE(ReadFromHandle(h, buf.data(), 4096, &got));
  EXPECT_EQ(got, 4096u);
  auto expect = qxtest::PatternBytes(1 << 20);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), expect.begin()));
  CloseFileHandle(h);
  system(("losetup -d " + dev).c_str());
}

}  // namespace
