#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "platform/qx_error.h"
#include "platform/qx_fakedevice.h"
#include "platform/qx_fileio.h"

namespace qx {
namespace {

// Fake devices of this binary, by descriptor. Production code never creates one, so
// the lookup is skipped while the count is zero.
struct FakeRegistry {
  std::mutex lock;
  std::map<int, std::shared_ptr<const FakeDeviceSpec>> fakes;
};

// Fakes alive in this binary. A plain constant-initialised counter, so that a binary that
// never makes a fake (the program, every plug-in) never builds the registry at all.
std::atomic<int> g_fakeCount{0};

FakeRegistry& Fakes() {
  static FakeRegistry* registry = new FakeRegistry;  // never destroyed: used up to exit
  return *registry;
}

std::shared_ptr<const FakeDeviceSpec> FindFake(int fd) {
  if (g_fakeCount.load(std::memory_order_acquire) == 0) return nullptr;
  FakeRegistry& r = Fakes();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.fakes.find(fd);
  return it == r.fakes.end() ? nullptr : it->second;
}

bool Fail(uint32_t code) {
  SetLastErrorCode(code);
  return false;
}

bool FailErrno() {
  SetLastErrorFromErrno(errno);
  return false;
}

bool StatHandle(FileHandle h, struct stat* st) {
  if (h < 0) return Fail(kErrInvalidHandle);
  if (fstat(h, st) != 0) return FailErrno();
  return true;
}

bool QuerySectorSize(FileHandle h, const struct stat& st, const FakeDeviceSpec* fake,
                     uint32_t* sectorSize) {
  if (fake) {
    *sectorSize = fake->isBlockDevice ? fake->sectorSize : 512;
    return true;
  }
  if (!S_ISBLK(st.st_mode)) {
    *sectorSize = 512;
    return true;
  }
  int ss = 0;
  if (ioctl(h, BLKSSZGET, &ss) != 0 || ss <= 0) return FailErrno();
  *sectorSize = static_cast<uint32_t>(ss);
  return true;
}

}  // namespace

FileHandle OpenReadOnly(const std::string& posixPath) {
  int fd = open(posixPath.c_str(), O_RDONLY | O_CLOEXEC | O_LARGEFILE);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return kInvalidHandle;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    SetLastErrorCode(kErrAccessDenied);
    return kInvalidHandle;
  }
  SetLastErrorCode(kErrSuccess);
  return fd;
}

bool CloseFileHandle(FileHandle h) {
  if (h < 0) return Fail(kErrInvalidHandle);
  if (g_fakeCount.load(std::memory_order_acquire) != 0) {
    FakeRegistry& r = Fakes();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.fakes.erase(h) != 0) g_fakeCount.fetch_sub(1, std::memory_order_release);
  }
  if (close(h) != 0) return FailErrno();
  return true;
}

bool ReadFromHandle(FileHandle h, void* buffer, uint32_t length, uint32_t* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  struct stat st {};
  if (!StatHandle(h, &st)) return false;
  std::shared_ptr<const FakeDeviceSpec> fake = FindFake(h);
  off_t start = lseek(h, 0, SEEK_CUR);
  if (start < 0) return FailErrno();

  const bool isBlock = fake ? fake->isBlockDevice : S_ISBLK(st.st_mode);
  if (isBlock) {
    uint32_t ss = 512;
    if (!QuerySectorSize(h, st, fake.get(), &ss)) return false;
    if (static_cast<uint64_t>(start) % ss != 0 || length % ss != 0) return Fail(kErrInvalidParameter);
  }
  if (fake && fake->failRead) {
    uint32_t err = fake->failRead(start, length);
    if (err != 0) return Fail(err);
  }

  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = pread(h, out + done, length - done, start + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      lseek(h, start, SEEK_SET);
      if (bytesRead) *bytesRead = done;
      SetLastErrorFromErrno(err);
      return false;
    }
    if (n == 0) break;  // end of file or device
    done += static_cast<uint32_t>(n);
  }
  if (lseek(h, start + static_cast<off_t>(done), SEEK_SET) < 0) return FailErrno();
  if (bytesRead) *bytesRead = done;
  if (fake && fake->onRead) fake->onRead(start, length);
  SetLastErrorCode(kErrSuccess);
  return true;
}

bool SeekHandle(FileHandle h, int64_t distance, SeekOrigin origin, int64_t* newPosition) {
  if (h < 0) return Fail(kErrInvalidHandle);
  int64_t base = 0;
  if (origin == SeekOrigin::Current) {
    base = lseek(h, 0, SEEK_CUR);
    if (base < 0) return FailErrno();
  } else if (origin == SeekOrigin::End) {
    struct stat st {};
    if (!StatHandle(h, &st)) return false;
    if (!GetDeviceLength(h, &base)) return false;
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, distance, &target) || target < 0) return Fail(kErrInvalidParameter);
  if (lseek(h, target, SEEK_SET) < 0) return FailErrno();
  if (newPosition) *newPosition = target;
  SetLastErrorCode(kErrSuccess);
  return true;
}

int64_t GetHandlePosition(FileHandle h) {
  if (h < 0) {
    Fail(kErrInvalidHandle);
    return -1;
  }
  off_t pos = lseek(h, 0, SEEK_CUR);
  if (pos < 0) FailErrno();
  return pos;
}

bool GetFileLength(FileHandle h, int64_t* length) {
  struct stat st {};
  if (!StatHandle(h, &st)) return false;
  std::shared_ptr<const FakeDeviceSpec> fake = FindFake(h);
  if (fake) {
    if (fake->failLengthQuery || fake->isBlockDevice) return Fail(kErrInvalidFunction);
    *length = static_cast<int64_t>(fake->data.size());
    return true;
  }
  if (S_ISBLK(st.st_mode)) return Fail(kErrInvalidFunction);
  *length = st.st_size;
  return true;
}

bool GetDeviceLength(FileHandle h, int64_t* length) {
  struct stat st {};
  if (!StatHandle(h, &st)) return false;
  std::shared_ptr<const FakeDeviceSpec> fake = FindFake(h);
  if (fake) {
    if (fake->failLengthQuery) return Fail(kErrInvalidFunction);
    *length = static_cast<int64_t>(fake->data.size());
    return true;
  }
  if (S_ISBLK(st.st_mode)) {
    uint64_t bytes = 0;
    if (ioctl(h, BLKGETSIZE64, &bytes) != 0) return FailErrno();
    *length = static_cast<int64_t>(bytes);
    return true;
  }
  if (S_ISREG(st.st_mode)) {
    *length = st.st_size;
    return true;
  }
  return Fail(kErrInvalidFunction);
}

bool GetLogicalSectorSize(FileHandle h, uint32_t* sectorSize) {
  struct stat st {};
  if (!StatHandle(h, &st)) return false;
  std::shared_ptr<const FakeDeviceSpec> fake = FindFake(h);
  return QuerySectorSize(h, st, fake.get(), sectorSize);
}

bool IsBlockDeviceHandle(FileHandle h) {
  struct stat st {};
  if (h < 0 || fstat(h, &st) != 0) return false;
  std::shared_ptr<const FakeDeviceSpec> fake = FindFake(h);
  if (fake) return fake->isBlockDevice;
  return S_ISBLK(st.st_mode);
}

FileHandle CreateFakeDeviceHandle(FakeDeviceSpec spec) {
  int fd = memfd_create("qxr-fake-device", MFD_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return kInvalidHandle;
  }
  size_t done = 0;
  while (done < spec.data.size()) {
    ssize_t n = write(fd, spec.data.data() + done, spec.data.size() - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      close(fd);
      return kInvalidHandle;
    }
    done += static_cast<size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  FakeRegistry& r = Fakes();
  {
    std::lock_guard<std::mutex> guard(r.lock);
    r.fakes[fd] = std::make_shared<const FakeDeviceSpec>(std::move(spec));
    g_fakeCount.fetch_add(1, std::memory_order_release);
  }
  return fd;
}

}  // namespace qx
