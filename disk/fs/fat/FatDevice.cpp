/*
 * Turns volume roots, drive letters and drive numbers into device paths, opens them for reading,
 * and performs the positioned reads behind the FAT readers. The read functions build on one
 * another: a cluster range is checked against its data area, becomes an exact read, and that
 * becomes a single positional read. Failures come back as an invalid handle or false, and the
 * range and short-read checks also set an error code. No state is kept between calls.
 */
#include "disk/fs/fat/FatDevice.h"

#include <cstdint>
#include <cwctype>
#include <string>

#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"

namespace fatfs {

namespace {
// "\\?\Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" is 48 characters: the device path of
// a volume GUID root is cut there, so a trailing backslash of the root falls away.
constexpr size_t kVolumeGuidPathLength = 48;
}  // namespace

qx::FileHandle OpenVolumeRoot(const wchar_t* root, wchar_t* driveLetter) {
  if (!root || root[0] == L'\0') return qx::kInvalidHandle;
  std::wstring path;
  if (root[0] == L'{') {
    path = L"\\\\?\\Volume";
    path += root;
    // The prefix has 10 characters and a GUID in braces 38, which makes the 48 kept here.
    if (path.size() > kVolumeGuidPathLength) path.resize(kVolumeGuidPathLength);
    if (driveLetter) *driveLetter = L' ';
  } else {
    path = L"\\\\.\\";
    path += root[0];
    path += L':';
    if (driveLetter) *driveLetter = root[0];
  }
  return qx::OpenDeviceForRead(path);
}

qx::FileHandle OpenVolumeLetter(wchar_t letter, bool requireAlpha) {
  if (letter == L'\0' || (requireAlpha && !std::iswalpha(static_cast<wint_t>(letter))))
    return qx::kInvalidHandle;
  std::wstring path = L"\\\\.\\";
  path += letter;
  path += L':';
  return qx::OpenDeviceForRead(path);
}

qx::FileHandle OpenPhysicalDrive(int number) {
  if (number < 0) return qx::kInvalidHandle;
  return qx::OpenDeviceForRead(L"\\\\.\\PhysicalDrive" + std::to_wstring(number));
}

bool ReadAt(qx::FileHandle h, uint64_t pos, void* buffer, uint32_t len, uint32_t* got) {
  if (got) *got = 0;
  if (h == qx::kInvalidHandle || !buffer) {
    qx::SetLastErrorCode(qx::kErrInvalidParameter);
    return false;
  }
  // The read below takes a signed position, so a larger value would turn negative in the cast.
  if (pos > static_cast<uint64_t>(INT64_MAX)) {
    qx::SetLastErrorCode(qx::kErrSeek);
    return false;
  }
  // Positional: one system call, and the handle's file pointer is left alone.
  return qx::ReadHandleAt(h, static_cast<int64_t>(pos), buffer, len, got);
}

bool ReadExactAt(qx::FileHandle h, uint64_t pos, void* buffer, uint32_t len) {
  uint32_t got = 0;
  if (!ReadAt(h, pos, buffer, len, &got)) return false;
  if (got != len) {
    qx::SetLastErrorCode(qx::kErrHandleEof);
    return false;
  }
  return true;
}

bool ReadClusterRange(qx::FileHandle h, uint64_t areaOffset, uint32_t clusterSize, uint64_t clusterCount,
                      uint32_t cluster, void* buffer, uint32_t len) {
  if (cluster < 2 || !buffer || len == 0 || h == qx::kInvalidHandle) {
    qx::SetLastErrorCode(qx::kErrInvalidParameter);
    return false;
  }
  // Cluster 2 is the first of the area, hence the subtraction; with 4096-byte clusters, cluster 10
  // starts at 32768.
  const uint64_t rel = static_cast<uint64_t>(cluster - 2) * clusterSize;
  const uint64_t areaBytes = clusterCount * clusterSize;
  if (rel > areaBytes || len > areaBytes - rel) {
    qx::SetLastErrorCode(qx::kErrSectorNotFound);
    return false;
  }
  return ReadExactAt(h, areaOffset + rel, buffer, len);
}

// Marking the caller's handle invalid makes a repeated call harmless, as when a destructor runs
// after a failed open has already closed it.
void CloseIfOpen(qx::FileHandle& h) {
  if (h != qx::kInvalidHandle) qx::CloseFileHandle(h);
  h = qx::kInvalidHandle;
}

}  // namespace fatfs
