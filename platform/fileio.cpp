#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <span>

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

bool QuerySectorSize(FileHandle h, const struct stat& st, const FakeDeviceSpec* fake, uint32_t* sectorSize) {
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

// What a read must respect on a handle (block device or not, sector size), kept in user
// space so that a read of a handle this module opened needs no file-status query. The file
// pointer itself stays the kernel's file offset: handles cross into the raw disk library,
// which carries its own copy of this layer, and the offset is what both copies share. A
// handle is only known to the module that opened it (OpenReadOnly, CreateFakeDeviceHandle)
// and is forgotten when that module closes it (CloseFileHandle); any other descriptor is
// looked at afresh on every read.
//
// Slots in pages of 1024, pages in directories of 1024, 2048 directories: every
// non-negative descriptor has a slot, and only the parts touched are made. A lookup takes
// no lock.
struct HandleSlot {
  // 0: not known; else kKnown, kBlock and the sector size in the upper 32 bits.
  std::atomic<uint64_t> info{0};
};
constexpr uint64_t kKnown = 1;
constexpr uint64_t kBlock = 2;
constexpr int kLevelBits = 10;
constexpr uint32_t kPerLevel = uint32_t{1} << kLevelBits;
constexpr uint32_t kDirectories = (uint32_t{1} << 31) >> (2 * kLevelBits);

struct SlotPage {
  HandleSlot slots[kPerLevel];
};
struct SlotDirectory {
  std::atomic<SlotPage*> pages[kPerLevel] = {};
};
std::atomic<SlotDirectory*> g_slotDirectories[kDirectories];

// The entry at cell, made on first use; made entries are never freed (slots are used up to
// exit).
template <class T>
T* MadeOnce(std::atomic<T*>& cell) {
  T* made = cell.load(std::memory_order_acquire);
  if (made != nullptr) return made;
  auto* fresh = new T;
  if (cell.compare_exchange_strong(made, fresh, std::memory_order_acq_rel)) return fresh;
  delete fresh;
  return made;
}

void ReleaseSlotTables() {
  for (std::atomic<SlotDirectory*>& cell : g_slotDirectories) {
    SlotDirectory* directory = cell.exchange(nullptr, std::memory_order_acq_rel);
    if (directory == nullptr) continue;
    for (std::atomic<SlotPage*>& page : directory->pages) delete page.load(std::memory_order_relaxed);
    delete directory;
  }
}

// The slot of a descriptor; null for a negative one.
HandleSlot* SlotOf(FileHandle h) {
  if (h < 0) return nullptr;
  const auto n = static_cast<uint32_t>(h);
  SlotDirectory* directory = MadeOnce(g_slotDirectories[n >> (2 * kLevelBits)]);
  SlotPage* page = MadeOnce(directory->pages[(n >> kLevelBits) & (kPerLevel - 1)]);
  return &page->slots[n & (kPerLevel - 1)];
}

uint64_t SlotInfo(bool isBlock, uint32_t sectorSize) {
  return kKnown | (isBlock ? kBlock : 0) | (static_cast<uint64_t>(sectorSize) << 32);
}

// The read rules of a handle: from its slot when this module opened it, else from its file
// status. 0 with the last error set when the handle is not usable.
uint64_t ReadRules(FileHandle h, const FakeDeviceSpec* fake) {
  if (h < 0) {
    Fail(kErrInvalidHandle);
    return 0;
  }
  const uint64_t known = SlotOf(h)->info.load(std::memory_order_acquire);
  if (known != 0) return known;
  struct stat st {};
  if (!StatHandle(h, &st)) return 0;
  const bool isBlock = fake ? fake->isBlockDevice : S_ISBLK(st.st_mode);
  uint32_t ss = 512;
  if (isBlock && !QuerySectorSize(h, st, fake, &ss)) return 0;
  return SlotInfo(isBlock, ss);
}

// The end of a read-only open: a block device's sector size or a regular file's rules are
// kept in the handle's slot, so that reads need not ask again.
FileHandle OpenedForRead(int fd, const struct stat& st) {
  uint32_t ss = 512;
  if (S_ISBLK(st.st_mode) && QuerySectorSize(fd, st, nullptr, &ss)) {
    SlotOf(fd)->info.store(SlotInfo(true, ss), std::memory_order_release);
  } else if (S_ISREG(st.st_mode)) {
    SlotOf(fd)->info.store(SlotInfo(false, 512), std::memory_order_release);
  }
  SetLastErrorCode(kErrSuccess);
  return fd;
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
  return OpenedForRead(fd, st);
}

FileHandle OpenSourceFileForRead(const std::string& posixPath, bool allowBlockDevice) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
  int fd = open(posixPath.c_str(), O_RDONLY | O_CLOEXEC | O_LARGEFILE | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return kInvalidHandle;
  }
  struct stat st {};
  struct statfs fs {};
  bool usable = fstat(fd, &st) == 0 && fstatfs(fd, &fs) == 0;
  if (usable) {
    // Kernel views (/proc, /sys and the like) hold regular files that are no images.
    constexpr unsigned long kPseudo[] = {
        0x9fa0 /*proc*/,           0x62656572 /*sysfs*/, 0x64626720 /*debugfs*/, 0x74726163 /*tracefs*/,
        0x73636673 /*securityfs*/, 0x27e0eb /*cgroup*/,  0x63677270 /*cgroup2*/, 0xcafe4a11 /*bpf*/};
    for (unsigned long magic : kPseudo) {
      if (static_cast<unsigned long>(fs.f_type) == magic) usable = false;
    }
    const bool isRegular = S_ISREG(st.st_mode);
    const bool isBlock = S_ISBLK(st.st_mode);
    if (!isRegular && !(allowBlockDevice && isBlock)) usable = false;
  }
  int flags = usable ? fcntl(fd, F_GETFL) : -1;
  if (!usable || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    SetLastErrorCode(kErrAccessDenied);
    return kInvalidHandle;
  }
  return OpenedForRead(fd, st);
}

void ReleaseHandleSlotTables() { ReleaseSlotTables(); }

bool CloseFileHandle(FileHandle h) {
  if (h < 0) return Fail(kErrInvalidHandle);
  SlotOf(h)->info.store(0, std::memory_order_release);
  if (g_fakeCount.load(std::memory_order_acquire) != 0) {
    FakeRegistry& r = Fakes();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.fakes.erase(h) != 0) g_fakeCount.fetch_sub(1, std::memory_order_release);
  }
  if (close(h) != 0) return FailErrno();
  return true;
}

namespace {

// One read of a handle under its rules. With at >= 0 the read is positional (pread): the file
// pointer is neither used nor moved, so threads sharing a handle cannot disturb each other.
// Otherwise it reads at the file pointer and moves it, as ReadFile does.
bool ReadHandle(FileHandle h, int64_t at, void* buffer, uint32_t length, uint32_t* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  std::shared_ptr<const FakeDeviceSpec> fake = FindFake(h);
  const uint64_t rules = ReadRules(h, fake.get());
  if (rules == 0) return false;
  // The start is only asked for where a rule needs it: a block device's alignment, a fake's
  // hooks. An image file is read with read() or pread() alone.
  const bool positional = at >= 0;
  off_t start = positional ? static_cast<off_t>(at) : -1;
  if (!positional && ((rules & kBlock) != 0 || fake)) {
    start = lseek(h, 0, SEEK_CUR);
    if (start < 0) return FailErrno();
  }
  if (rules & kBlock) {
    const auto ss = static_cast<uint32_t>(rules >> 32);
    if (ss == 0 || static_cast<uint64_t>(start) % ss != 0 || length % ss != 0)
      return Fail(kErrInvalidParameter);
  }
  if (fake && fake->failRead) {
    uint32_t err = fake->failRead(start, length);
    if (err != 0) return Fail(err);
  }

  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = positional ? pread(h, out + done, length - done, start + static_cast<off_t>(done))
                           : read(h, out + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      // A failed read leaves the file pointer where the read began.
      if (!positional && done != 0) lseek(h, -static_cast<off_t>(done), SEEK_CUR);
      if (bytesRead) *bytesRead = done;
      SetLastErrorFromErrno(err);
      return false;
    }
    if (n == 0) break;  // end of file or device
    done += static_cast<uint32_t>(n);
  }
  if (bytesRead) *bytesRead = done;
  if (fake && fake->onRead) fake->onRead(start, length);
  SetLastErrorCode(kErrSuccess);
  return true;
}

}  // namespace

bool ReadFromHandle(FileHandle h, void* buffer, uint32_t length, uint32_t* bytesRead) {
  return ReadHandle(h, -1, buffer, length, bytesRead);
}

bool ReadHandleAt(FileHandle h, int64_t position, void* buffer, uint32_t length, uint32_t* bytesRead) {
  if (position < 0) {
    if (bytesRead) *bytesRead = 0;
    return Fail(kErrInvalidParameter);
  }
  return ReadHandle(h, position, buffer, length, bytesRead);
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
    *length = st.st_size;
    return true;
  }
  if (S_ISBLK(st.st_mode)) return Fail(kErrInvalidFunction);
  *length = st.st_size;
  return true;
}

bool FindNextData(FileHandle h, int64_t position, int64_t* dataStart, int64_t* dataEnd) {
  struct stat st {};
  if (position < 0 || dataStart == nullptr || dataEnd == nullptr || !StatHandle(h, &st) ||
      !S_ISREG(st.st_mode) || FindFake(h))
    return false;
  const off_t saved = lseek(h, 0, SEEK_CUR);
  if (saved < 0) return false;
  off_t data = lseek(h, position, SEEK_DATA);
  int error = errno;
  off_t hole = data >= 0 ? lseek(h, data, SEEK_HOLE) : -1;
  if (data >= 0 && hole < 0) error = errno;
  lseek(h, saved, SEEK_SET);
  if (data < 0 && error == ENXIO) {  // only a hole follows
    data = hole = position > st.st_size ? position : st.st_size;
  } else if (data < 0 || hole < 0) {
    return false;  // no hole queries here
  }
  *dataStart = data;
  *dataEnd = hole;
  return true;
}

bool GetDeviceLength(FileHandle h, int64_t* length) {
  struct stat st {};
  if (!StatHandle(h, &st)) return false;
  std::shared_ptr<const FakeDeviceSpec> fake = FindFake(h);
  if (fake) {
    if (fake->failLengthQuery) return Fail(kErrInvalidFunction);
    *length = st.st_size;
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
  const std::span<const uint8_t> bytes = spec.data.empty() ? spec.bytes : std::span<const uint8_t>(spec.data);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      close(fd);
      return kInvalidHandle;
    }
    done += static_cast<size_t>(n);
  }
  // The memory file holds the bytes from here on: the rules are kept without them.
  std::vector<uint8_t>().swap(spec.data);
  spec.bytes = {};
  FakeRegistry& r = Fakes();
  const bool isBlock = spec.isBlockDevice;
  const uint32_t sectorSize = isBlock ? spec.sectorSize : 512;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    r.fakes[fd] = std::make_shared<const FakeDeviceSpec>(std::move(spec));
    g_fakeCount.fetch_add(1, std::memory_order_release);
  }
  lseek(fd, 0, SEEK_SET);
  SlotOf(fd)->info.store(SlotInfo(isBlock, sectorSize), std::memory_order_release);
  return fd;
}

}  // namespace qx
