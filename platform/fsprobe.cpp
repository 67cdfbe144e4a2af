// File-system names of volumes from their first sectors (see qx_fsprobe.h), by the one
// boot-sector recogniser (qx_bootsector.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/qx_bootsector.h"
#include "platform/qx_fsprobe.h"

namespace qx {

std::wstring ProbeFileSystemName(const uint8_t* data, size_t size) {
  switch (RecogniseBootSector(data, size)) {
    case BootSectorKind::Ntfs:
      return L"NTFS";
    case BootSectorKind::Exfat:
      return L"exFAT";
    case BootSectorKind::Fat12:
    case BootSectorKind::Fat16:
      return L"FAT";
    case BootSectorKind::Fat32:
      return L"FAT32";
    case BootSectorKind::Udf:
      return L"UDF";
    case BootSectorKind::HfsPlus:  // no system name: the volume list asks the HFS+ reader
    case BootSectorKind::Apfs:
    case BootSectorKind::None:
      break;
  }
  return {};
}

std::wstring ProbeFileSystemNameAt(const std::string& posixPath, int64_t offset) {
  if (offset < 0) return {};
  // O_NONBLOCK: an empty removable drive answers at once instead of waiting for media.
  int fd = open(posixPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::vector<uint8_t> buf(kFsProbeBytes);
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = pread(fd, buf.data() + done, buf.size() - done,
                      static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of the volume, or an unreadable stretch: probe what we have
    done += static_cast<size_t>(n);
  }
  close(fd);
  return ProbeFileSystemName(buf.data(), done);
}

}  // namespace qx
