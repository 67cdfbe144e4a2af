// The read window's path constructor: opens a file, volume or physical disk by its path.
// Only the program links this source (the deep scan is its one user); the plug-ins, which
// never create a reader, stay free of the drive map.
#include <sys/statvfs.h>

#include <cwctype>
#include <new>
#include <string>

#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"
#include "platform/qx_fileio.h"
#include "plugins/sdk/DiskMappingPointer.h"

namespace {

// Total size of the mounted file system of a volume path: the volume named by the drive
// letter left when every "\\.\" is removed ("\\.\C:", "C:"), or by its volume GUID path.
// False when the volume is unknown or not mounted.
bool QueryMountedVolumeSize(const std::wstring& path, int64_t* size) {
  std::wstring rest = path;
  for (size_t at = rest.find(L"\\\\.\\"); at != std::wstring::npos; at = rest.find(L"\\\\.\\")) {
    rest.erase(at, 4);
  }
  qx::MappedVolume volume;
  const qx::CDriveMap& map = qx::CDriveMap::Instance();
  bool found = false;
  if (rest.size() >= 2 && rest[1] == L':' && std::iswalpha(rest[0])) {
    found = map.FindVolume(static_cast<wchar_t>(std::towupper(rest[0])), &volume);
  } else {
    found = map.FindVolumeByGuidPath(rest, &volume);
  }
  if (!found || volume.mountPoint.empty()) return false;
  struct statvfs fs {};
  if (statvfs(volume.mountPoint.c_str(), &fs) != 0) return false;
  *size = static_cast<int64_t>(fs.f_blocks) * static_cast<int64_t>(fs.f_frsize);
  return true;
}

}  // namespace

CDiskMappingPointer::CDiskMappingPointer(const std::wstring& path, int64_t start, int32_t sourceKind,
                                         uint32_t sectorSize, int64_t scanEnd) {
  // The alignment unit divides every offset; 0 would divide by zero.
  if (sectorSize == 0) sectorSize = kHandleReaderSectorSize;
  ScanEnd = scanEnd - scanEnd % sectorSize;
  SectorSize = sectorSize;
  OwnsHandles = 1;
  WindowBase = start - start % sectorSize;
  Cursor = 0;
  SeekCursor = 0;
  Device = qx::OpenDeviceForRead(path);
  Device2 = qx::OpenDeviceForRead(path);
  LastError = qx::GetLastErrorCode();
  WindowSize = kDefaultReadWindowSize;
  try {
    AllocateBuffer();
  } catch (const std::bad_alloc&) {
    // The destructor does not run for a constructor that throws: close what was opened.
    if (Device != qx::kInvalidHandle) qx::CloseFileHandle(Device);
    if (Device2 != qx::kInvalidHandle) qx::CloseFileHandle(Device2);
    throw;
  }
  ReadWindowAt(WindowBase);
  SecondHalf = 1;
  TotalLength = 0;
  if (!QueryLength(sourceKind, &TotalLength)) {
    TotalLength = 0;
    int64_t mounted = 0;
    if (sourceKind == 1 && QueryMountedVolumeSize(path, &mounted)) TotalLength = mounted;
  }
  SavePosition();
}
