/*
 * Checks opening, reading, seeking, length queries and error numbers of read-only handles, first
 * on regular files, then on fake devices built from a FakeDeviceSpec, and last on a real loop
 * device. The read cases put down known pattern bytes, open a handle, read, and compare the bytes,
 * the count and often the file pointer. A failing call is followed at once by GetLastErrorCode,
 * before another call can replace the number. One case starts this test binary again under strace
 * and hands it the file name through the environment.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env_guard.h"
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
  // F_GETFL returns other flags as well, so the access mode is masked out first. O_RDONLY is 0 on
  // Linux and cannot be tested as a bit.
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
  // The pointer stands at 600 after the first read, so -100 lands on 500, and the next 10 bytes
  // must match the data from 500 on.
  ASSERT_TRUE(SeekHandle(h, -100, SeekOrigin::Current, &pos));
  EXPECT_EQ(pos, 500);
  ASSERT_TRUE(ReadFromHandle(h, buf.data(), 10, &got));
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 10, data.begin() + 500));
  ASSERT_TRUE(SeekHandle(h, -16, SeekOrigin::End, &pos));
  // From 9984 a request for 600 bytes can deliver only 16, which leaves the pointer at 10000 for
  // the read after it.
  EXPECT_EQ(pos, 10000 - 16);
  // A read across the end delivers what is there; a read at the end succeeds with 0 bytes.
  ASSERT_TRUE(ReadFromHandle(h, buf.data(), 600, &got));
  EXPECT_EQ(got, 16u);
  ASSERT_TRUE(ReadFromHandle(h, buf.data(), 600, &got));
  EXPECT_EQ(got, 0u);
  // Seeking before the start fails and leaves the pointer.
  EXPECT_FALSE(SeekHandle(h, -20000, SeekOrigin::Current, &pos));
  // The target would be 10000 - 20000 = -10000.
  EXPECT_EQ(GetLastErrorCode(), kErrInvalidParameter);
  EXPECT_EQ(GetHandlePosition(h), 10000);
  int64_t len = 0;
  EXPECT_TRUE(GetFileLength(h, &len));
  EXPECT_EQ(len, 10000);
  // On a regular file both length queries agree; on a block device only this one succeeds, as the
  // fake device case below shows.
  EXPECT_TRUE(GetDeviceLength(h, &len));
  EXPECT_EQ(len, 10000);
  CloseFileHandle(h);
}

// The body that OneSystemCallPerRead counts under strace: 1000 reads over the file named
// by QXR_COUNT_READS_FILE.
TEST(FileIo, DISABLED_ReadLoop) {
  // OneSystemCallPerRead sets this variable for the traced run. The DISABLED_ prefix keeps the
  // loop out of ordinary runs, where the variable would be missing and the test would fail.
  const char* path = std::getenv("QXR_COUNT_READS_FILE");
  ASSERT_NE(path, nullptr);
  FileHandle h = OpenReadOnly(path);
  ASSERT_NE(h, kInvalidHandle);
  std::vector<uint8_t> buf(512);
  for (int i = 0; i < 1000; ++i) {
    uint32_t got = 0;
    ASSERT_TRUE(ReadFromHandle(h, buf.data(), 512, &got));
    // The file holds exactly 1000 * 512 bytes, so even the last read is full.
    ASSERT_EQ(got, 512u);
  }
  EXPECT_EQ(GetHandlePosition(h), 1000 * 512);
  CloseFileHandle(h);
}

// A read of an image file is one system call: no file-status query and no moving of the
// file offset around it (counted with strace over 1000 reads).
TEST(FileIo, OneSystemCallPerRead) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  qxtest::ScratchDir dir;
  qxtest::WriteFileBytes(dir / "src.img", qxtest::PatternBytes(1000 * 512));
  qxtest::EnvGuard env;
  // The shell, strace and the traced test inherit this variable; it is their only way to learn the
  // path.
  env.Set("QXR_COUNT_READS_FILE", (dir / "src.img").string());
  // The link is resolved here because /proc/self inside the command would name the process that
  // looks it up, not this test.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string out = (dir / "counts.txt").string();
  // -f follows child processes and -c writes a table of counts per system call instead of a log.
  // The filter must keep matching the name of the disabled test above.
  const std::string cmd = "strace -f -c -o " + out +
                          " -e trace=pread64,read,lseek,fstat,newfstatat,statx,ioctl " + exe +
                          " --gtest_also_run_disabled_tests --gtest_filter=FileIo.DISABLED_ReadLoop"
                          " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "strace could not trace the test (ptrace refused?)";
  std::map<std::string, long> calls;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    // The count is the fourth word with or without an errors column, and the call's name is the
    // last, so w[3] and w.back() fit both row shapes. The heading and the dashes are dropped
    // because their fourth word does not start with a digit.
    for (std::string t; words >> t;) w.push_back(t);
    // "% time  seconds  usecs/call  calls  [errors]  syscall"
    if (w.size() >= 5 && std::isdigit(static_cast<unsigned char>(w[3][0]))) calls[w.back()] = std::stol(w[3]);
  }
  // Both calls are added up, so the check holds whichever of them does the reading. A call absent
  // from the table counts as 0.
  const long reads = calls["read"] + calls["pread64"];
  // Without this lower bound an empty or unreadable table would give 0 everywhere and pass the
  // upper limits.
  ASSERT_GE(reads, 1000) << "no count read from strace";
  EXPECT_LT(reads, 1100);  // the process's own start-up reads a few files
  // Start-up needs a few of these; 1000 reads needed thousands before.
  EXPECT_LT(calls["lseek"] + calls["fstat"] + calls["newfstatat"] + calls["statx"] + calls["ioctl"], 100);
}

TEST(FileIo, ErrorsAreWindowsNumbers) {
  EXPECT_EQ(OpenReadOnly("/nonexistent/qxr/file"), kInvalidHandle);
  EXPECT_EQ(GetLastErrorCode(), kErrFileNotFound);
  // The first path lacks its folder too, this one only the last name under the root; both give the
  // same number.
  EXPECT_EQ(OpenReadOnly("/nonexistent-qxr-file"), kInvalidHandle);
  EXPECT_EQ(GetLastErrorCode(), kErrFileNotFound);
  uint32_t got = 0;
  char b[4];
  EXPECT_FALSE(ReadFromHandle(kInvalidHandle, b, 4, &got));
  EXPECT_EQ(GetLastErrorCode(), kErrInvalidHandle);
  struct Row {
    int err;
    uint32_t code;
  } rows[] = {{EIO, kErrCrc},
              {ENOENT, kErrFileNotFound},
              {EBADF, kErrInvalidHandle},
              {ENXIO, kErrFileInvalid},
              {ENODEV, kErrFileInvalid},
              {EINVAL, kErrInvalidParameter},
              {ENOSPC, kErrDiskFull},
              {ENOMEDIUM, kErrNotReady},
              {EBUSY, kErrSharingViolation},
              {EACCES, kErrAccessDenied}};
  // Several errno values may share one code: ENXIO and ENODEV both become kErrFileInvalid.
  for (const auto& r : rows) EXPECT_EQ(ErrorFromErrno(r.err), r.code) << r.err;
  EXPECT_EQ(GetErrorText(kErrCrc), L"Data error (cyclic redundancy check).");
  // A code without a text of its own still gives a message that carries the number.
  EXPECT_EQ(GetErrorText(99999), L"Error 99999.");
}

TEST(FileIo, DirectoriesAreNotSources) {
  // Linux lets open succeed on a folder for reading, so the refusal has to come from OpenReadOnly
  // itself.
  EXPECT_EQ(OpenReadOnly("/tmp"), kInvalidHandle);
  EXPECT_EQ(GetLastErrorCode(), kErrAccessDenied);
}

TEST(FakeDevice, BlockDeviceRefusesUnalignedReadsAndFailsChosenReads) {
  FakeDeviceSpec spec;
  spec.data = qxtest::PatternBytes(64 * 1024);
  spec.isBlockDevice = true;
  spec.sectorSize = 4096;
  // The hook gets the offset of a read and returns the error to fail with, or 0 to let it pass.
  // Only a read that starts at 8192 fails here.
  spec.failRead = [](int64_t off, uint32_t) { return off == 8192 ? uint32_t{kErrCrc} : 0u; };
  FileHandle h = CreateFakeDeviceHandle(spec);
  ASSERT_NE(h, kInvalidHandle);
  std::vector<uint8_t> buf(8192);
  // Starts at 1 so that the 0 expected below proves the failed read wrote the count.
  uint32_t got = 1;
  // 512 bytes is not a whole 4096-byte sector, so the request is refused although the data is
  // there.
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
  // A block device has no file length; callers must ask for the device length.
  EXPECT_FALSE(GetFileLength(h, &len));
  EXPECT_TRUE(GetDeviceLength(h, &len));
  EXPECT_EQ(len, 64 * 1024);
  uint32_t ss = 0;
  EXPECT_TRUE(GetLogicalSectorSize(h, &ss));
  EXPECT_EQ(ss, 4096u);
  EXPECT_TRUE(IsBlockDeviceHandle(h));
  CloseFileHandle(h);
}

TEST(FakeDevice, PositionalReadsKeepThePointerAndTheRules) {
  FakeDeviceSpec spec;
  spec.data = qxtest::PatternBytes(64 * 1024);
  spec.isBlockDevice = true;
  spec.sectorSize = 4096;
  spec.failRead = [](int64_t off, uint32_t) { return off == 8192 ? uint32_t{kErrCrc} : 0u; };
  FileHandle h = CreateFakeDeviceHandle(spec);
  ASSERT_NE(h, kInvalidHandle);
  ASSERT_TRUE(SeekHandle(h, 4096, SeekOrigin::Begin, nullptr));
  std::vector<uint8_t> buf(8192);
  uint32_t got = 0;
  // 12288 is 3 * 4096, so offset and length both keep to whole sectors, and the range starts
  // beyond the failing offset 8192.
  ASSERT_TRUE(ReadHandleAt(h, 12288, buf.data(), 8192, &got));
  EXPECT_EQ(got, 8192u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), spec.data.begin() + 12288));
  EXPECT_EQ(GetHandlePosition(h), 4096);  // the file pointer is neither used nor moved
  // Each row breaks one rule alone: an unaligned offset, an unaligned length, an aligned but
  // negative offset, and the offset that failRead rejects.
  const struct {
    int64_t at;
    uint32_t length;
    uint32_t error;
  } refused[] = {{512, 4096, kErrInvalidParameter},
                 {4096, 512, kErrInvalidParameter},
                 {-4096, 4096, kErrInvalidParameter},
                 {8192, 4096, kErrCrc}};
  for (const auto& r : refused) {
    // Reset for each row, or the 0 left by the row before would satisfy the check.
    got = 1;
    EXPECT_FALSE(ReadHandleAt(h, r.at, buf.data(), r.length, &got)) << r.at;
    EXPECT_EQ(GetLastErrorCode(), r.error) << r.at;
    EXPECT_EQ(got, 0u) << r.at;
  }
  // The device ends at 65536, so 65536 - 61440 = 4096 of the 8192 bytes asked for can be
  // delivered.
  ASSERT_TRUE(ReadHandleAt(h, 61440, buf.data(), 8192, &got));
  EXPECT_EQ(got, 4096u);  // short only at the device's end
  EXPECT_EQ(GetHandlePosition(h), 4096);
  CloseFileHandle(h);
}

TEST(FakeDevice, BytesGivenAsAViewAreCopiedAndNeedNotOutliveTheHandle) {
  const std::vector<uint8_t> pattern = qxtest::PatternBytes(3 * 4096 + 100);
  FileHandle handles[2] = {kInvalidHandle, kInvalidHandle};
  for (FileHandle& h : handles) {
    // Each handle made from its own short-lived copy, viewed: the handle keeps the bytes.
    auto copy = std::make_unique<std::vector<uint8_t>>(pattern);
    FakeDeviceSpec spec;
    spec.bytes = *copy;
    h = CreateFakeDeviceHandle(std::move(spec));
    ASSERT_NE(h, kInvalidHandle);
    // The bytes are overwritten before they are freed, because freed memory often still holds its
    // old content and could hide a handle that kept only the view.
    std::fill(copy->begin(), copy->end(), uint8_t{0xEE});
    copy.reset();
  }
  // Checked only after both handles exist, so making the second must not disturb the bytes of the
  // first.
  for (FileHandle h : handles) {
    int64_t length = 0;
    ASSERT_TRUE(GetFileLength(h, &length));
    EXPECT_EQ(length, static_cast<int64_t>(pattern.size()));
    ASSERT_TRUE(GetDeviceLength(h, &length));
    EXPECT_EQ(length, static_cast<int64_t>(pattern.size()));
    // The content is 3 * 4096 + 100 = 12388 bytes, not a whole number of sectors, and the buffer
    // is 512 longer: the read asks for 12900 and must report 12388.
    std::vector<uint8_t> buf(pattern.size() + 512);
    uint32_t got = 0;
    ASSERT_TRUE(ReadHandleAt(h, 0, buf.data(), static_cast<uint32_t>(buf.size()), &got));
    ASSERT_EQ(got, pattern.size());
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), buf.begin()));
  }
  // A vector given as data wins over a view.
  const std::vector<uint8_t> other(512, 0x5A);
  FakeDeviceSpec spec;
  // The two sources differ in size, 1024 against 512 bytes, so the length alone tells which one
  // was used.
  spec.data = qxtest::PatternBytes(1024);
  spec.bytes = other;
  const FileHandle h = CreateFakeDeviceHandle(spec);
  int64_t length = 0;
  ASSERT_TRUE(GetFileLength(h, &length));
  EXPECT_EQ(length, 1024);
  for (FileHandle each : handles) CloseFileHandle(each);
  CloseFileHandle(h);
}

TEST(FakeDevice, FailedLengthQuery) {
  FakeDeviceSpec spec;
  spec.data = qxtest::PatternBytes(1024);
  spec.failLengthQuery = true;
  FileHandle h = CreateFakeDeviceHandle(spec);
  int64_t len = 0;
  // The flag makes both queries fail although the spec holds 1024 bytes.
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
  // -f picks a free loop device and --show prints its path, which is read back from the pipe.
  std::string cmd = "losetup -f --show --sector-size 4096 " + img.string() + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  char line[256] = {0};
  if (!p || !fgets(line, sizeof line, p)) {
    if (p) pclose(p);
    GTEST_SKIP() << "losetup failed";
  }
  pclose(p);
  // The printed path ends in a newline, which has to go or the open would look for a name that
  // does not exist.
  std::string dev(line);
  while (!dev.empty() && (dev.back() == '\n' || dev.back() == ' ')) dev.pop_back();
  FileHandle h = OpenReadOnly(dev);
  if (h == kInvalidHandle) {
    // An attached loop device outlives the process, so this early exit has to detach it too.
    system(("losetup -d " + dev).c_str());
    GTEST_SKIP() << "cannot open " << dev;
  }
  // From here on the checks are EXPECT, not ASSERT: an ASSERT would return before the losetup -d
  // at the end and leave the device attached.
  EXPECT_TRUE(IsBlockDeviceHandle(h));
  uint32_t ss = 0;
  EXPECT_TRUE(GetLogicalSectorSize(h, &ss));
  EXPECT_EQ(ss, 4096u);
  int64_t len = 0;
  EXPECT_TRUE(GetDeviceLength(h, &len));
  EXPECT_EQ(len, 1 << 20);
  std::vector<uint8_t> buf(4096);
  uint32_t got = 0;
  // Less than one sector is refused, as on the fake device. The pointer must stay at 0, since the
  // next read is compared with the start of the pattern.
  EXPECT_FALSE(ReadFromHandle(h, buf.data(), 512, &got));
  EXPECT_EQ(GetLastErrorCode(), kErrInvalidParameter);
  EXPECT_TRUE(ReadFromHandle(h, buf.data(), 4096, &got));
  EXPECT_EQ(got, 4096u);
  auto expect = qxtest::PatternBytes(1 << 20);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), expect.begin()));
  // Closed before detaching, because a loop device that is still open is not released at once.
  CloseFileHandle(h);
  system(("losetup -d " + dev).c_str());
}

}  // namespace
