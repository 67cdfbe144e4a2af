// Copying the databases the image scan found out of the image (see MobileCarving.h).
#include "phone/MobileCarving.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "engine/core/ResultStore.h"
#include "phone/MobileShell.h"
#include "phone/MobileWorker.h"
#include "plugins/sdk/DiskMappingPointer.h"

namespace {

// Sets the worker's carving-done flag when the carving ends, however it ends.
class CCarvingDoneGuard {
 public:
  explicit CCarvingDoneGuard(CMobileWorker* worker) : m_pWorker(worker) {}
  ~CCarvingDoneGuard() { m_pWorker->SetCarvingDone(); }
  CCarvingDoneGuard(const CCarvingDoneGuard&) = delete;
  CCarvingDoneGuard& operator=(const CCarvingDoneGuard&) = delete;

 private:
  CMobileWorker* m_pWorker;
};

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// What copying one find gave.
enum class CopyResult { Done, Stopped };

// Copies size bytes from device offset start into fd, piece by piece through one read
// window; every read of the device happens under the store's lock. A spot that cannot be
// read ends the copy early (the file keeps what came before it).
CopyResult CopyFind(CMobileWorker* worker, const CResultStore* results, uint64_t start, uint64_t size,
                    int fd) {
  std::unique_ptr<CDiskMappingPointer> window;
  bool placed = false;
  results->ReadDeepScanDevice([&](qx::FileHandle device) {
    try {
      window = std::make_unique<CDiskMappingPointer>(device, static_cast<int64_t>(start),
                                                     qx::IsBlockDeviceHandle(device) ? 2 : 0, 0);
    } catch (const std::bad_alloc&) {
      return;
    }
    placed = window->SeekTo(static_cast<int64_t>(start)) == 1;
  });
  if (!window || !placed) return CopyResult::Done;
  uint64_t left = size;
  uint64_t position = start;
  while (left > 0) {
    if (worker->IsStopped()) return CopyResult::Stopped;
    const uint8_t* bytes = nullptr;
    size_t n = 0;
    const bool read = results->ReadDeepScanDevice([&](qx::FileHandle device) {
      // A device closed or replaced since the copy began is not read through the old one.
      if (device != window->Device) return;
      // The window is read anew only when it no longer holds the position.
      if (window->SeekTo(static_cast<int64_t>(position)) != 1 || window->GetReadError() != 0) return;
      n = static_cast<size_t>(std::min<uint64_t>(left, static_cast<uint64_t>(window->GetAvailableBytes())));
      bytes = window->GetCurrentPointer();
    });
    if (!read || n == 0 || bytes == nullptr) break;
    // The window's buffer is ours: it is written out without the lock.
    if (!WriteAll(fd, bytes, n)) break;
    left -= n;
    position += n;
  }
  return CopyResult::Done;
}

}  // namespace

std::string CarvedDatabasePath(const std::string& folder, int number) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%.3d.db", kCarvedPrefix, number);
  return folder + "/" + name;
}

void CarveFoundDatabases(CMobileWorker* worker, const CResultStore* results,
                         const MobileCarvingProgress& progress) {
  if (worker == nullptr) return;
  CCarvingDoneGuard done(worker);
  if (results == nullptr || results->GetDeepScanDevice() == qx::kInvalidHandle) return;
  const std::string folder = MobileToolsFolder();
  if (folder.empty()) return;
  // Files of an earlier scan would be read as finds of this one.
  std::error_code ec;
  std::vector<std::filesystem::path> stale;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (IsCarvedDatabaseName(it->path().filename().string())) stale.push_back(it->path());
  for (const auto& path : stale) std::filesystem::remove(path, ec);

  const size_t items = results->RawFoundItemCount();
  int counter = 0;
  for (size_t i = 0; i < items && !worker->IsStopped(); ++i) {
    const RawFoundItem* item = results->RawFoundItemAt(i);
    if (item != nullptr) {
      if (item->Size == 0 || item->Valid == 0) break;
      const uint64_t start = RawItemFileStart(*item);
      const uint64_t size = item->Size;
      const std::string path = CarvedDatabasePath(folder, counter++);
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        const CopyResult r = CopyFind(worker, results, start, size, fd);
        close(fd);
        if (r == CopyResult::Stopped) {
          std::filesystem::remove(path, ec);
          break;
        }
      }
    }
    if (progress) progress(items, counter);
  }
}
