// Output files (see qx_outfile.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/qx_deviceid.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"
#include "platform/qx_outfile.h"

namespace qx {
namespace {

// True when st is the same file as one of the drive map's sources (or is the device node
// a source names).
bool MatchesSource(const struct stat& st) {
  auto same = [&st](const std::string& sourcePath) {
    if (sourcePath.empty()) return false;
    struct stat src;
    if (::stat(sourcePath.c_str(), &src) != 0) return false;
    if (src.st_dev == st.st_dev && src.st_ino == st.st_ino) return true;
    // A device node reached by another path (a second node of the same device).
    return (S_ISBLK(src.st_mode) || S_ISCHR(src.st_mode)) && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) &&
           src.st_rdev == st.st_rdev;
  };
  CDriveMap& map = CDriveMap::Instance();
  for (const MappedVolume& v : map.Volumes()) {
    if (same(v.devicePath)) return true;
  }
  for (const MappedDisk& d : map.Disks()) {
    if (same(d.devicePath)) return true;
  }
  return false;
}

bool IsRefused(const struct stat& st) { return !S_ISREG(st.st_mode) || MatchesSource(st); }

}  // namespace

COutFile::~COutFile() {
  if (m_fd >= 0) ::close(m_fd);
}

bool COutFile::Open(const std::string& posixPath, OutFileMode mode) {
  if (m_fd >= 0) Close();
  m_strPath.clear();
  m_nWritten = 0;
  if (posixPath.empty()) {
    SetLastErrorCode(kErrPathNotFound);
    return false;
  }
  if (mode == OutFileMode::CreateNew) {
    // O_CREAT | O_EXCL makes a new regular file or fails: whatever has the name (a link, a
    // device, a FIFO, a source) is never opened, and a new file is no source. One call.
    int fd;
    do {
      fd = ::open(posixPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) {
        SetLastErrorCode(kErrFileExists);
      } else {
        SetLastErrorFromErrno(errno);
      }
      return false;
    }
    m_fd = fd;
    m_strPath = posixPath;
    return true;
  }
  // An existing path that is not a plain file is refused without being opened at all
  // (opening some devices has effects of its own).
  struct stat pre;
  if (::lstat(posixPath.c_str(), &pre) == 0 && !S_ISREG(pre.st_mode)) {
    SetLastErrorCode(kErrAccessDenied);
    return false;
  }
  // No O_TRUNC here: nothing is emptied before the checks below have passed. O_NONBLOCK
  // keeps the open of a FIFO without a reader from hanging; O_NOFOLLOW refuses a link.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (mode == OutFileMode::CreateNew) flags |= O_EXCL;
  int fd;
  do {
    fd = ::open(posixPath.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP) {
      SetLastErrorCode(kErrAccessDenied);
    } else if (errno == EEXIST && mode == OutFileMode::CreateNew) {
      SetLastErrorCode(kErrFileExists);
    } else if (errno == ENXIO) {
      SetLastErrorCode(kErrAccessDenied);  // a FIFO without a reader, or a device node
    } else {
      SetLastErrorFromErrno(errno);
    }
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    SetLastErrorFromErrno(err);
    return false;
  }
  if (IsRefused(st)) {
    ::close(fd);
    SetLastErrorCode(kErrAccessDenied);
    return false;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if (mode == OutFileMode::CreateAlways && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    SetLastErrorFromErrno(err);
    return false;
  }
  m_fd = fd;
  m_strPath = posixPath;
  return true;
}

bool COutFile::Write(const void* data, size_t length) {
  if (m_fd < 0) {
    SetLastErrorCode(kErrInvalidHandle);
    return false;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    ssize_t n = ::write(m_fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return false;
    }
    if (n == 0) {
      // No progress and no error: the medium takes no more.
      SetLastErrorCode(kErrDiskFull);
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
    m_nWritten += static_cast<uint64_t>(n);
  }
  return true;
}

bool COutFile::Close() {
  if (m_fd < 0) return true;
  int fd = m_fd;
  m_fd = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool COutFile::CloseAndDelete() {
  std::string path = m_strPath;
  uint32_t keep = GetLastErrorCode();
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (path.empty()) return true;
  bool gone = ::unlink(path.c_str()) == 0 || errno == ENOENT;
  SetLastErrorCode(keep);  // the error that made the caller give up stays the one to report
  return gone;
}

bool IsSourcePath(const std::string& posixPath) {
  struct stat st;
  if (posixPath.empty() || ::stat(posixPath.c_str(), &st) != 0) return false;
  return S_ISBLK(st.st_mode) || MatchesSource(st);
}

bool IsFolderOnDevice(const std::string& folder, const std::string& devicePath) {
  if (folder.empty() || devicePath.empty()) return false;
  return IsTargetOnSource(folder, devicePath);
}

}  // namespace qx
