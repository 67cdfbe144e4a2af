// Dynamic libraries over dlopen (see qx_dylib.h).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/qx_dylib.h"
#include "platform/qx_error.h"
#include "platform/qx_strings.h"

namespace qx {
namespace {

std::string TakeDlError(const char* fallback) {
  const char* text = dlerror();
  return text ? std::string(text) : std::string(fallback);
}

// Closes a descriptor when the scope ends.
class CFdCloser {
 public:
  explicit CFdCloser(int fd) : m_fd(fd) {}
  ~CFdCloser() {
    if (m_fd >= 0) close(m_fd);
  }
  CFdCloser(const CFdCloser&) = delete;
  CFdCloser& operator=(const CFdCloser&) = delete;

 private:
  int m_fd;
};

}  // namespace

std::string DescribeUntrustedStat(const struct stat& st, bool wantDirectory) {
  if (wantDirectory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return wantDirectory ? "not a folder" : "not a regular file";
  }
  if (st.st_uid != 0 && st.st_uid != geteuid()) return "owned by another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by other users";
  return "";
}

std::string DescribeUntrustedPath(const std::string& path, bool wantDirectory) {
  struct stat st {};
  if (path.empty() || lstat(path.c_str(), &st) != 0) return "cannot be examined";
  return DescribeUntrustedStat(st, wantDirectory);
}

CDynamicLibrary::~CDynamicLibrary() { Unload(); }

CDynamicLibrary::CDynamicLibrary(CDynamicLibrary&& other) noexcept
    : m_pHandle(std::exchange(other.m_pHandle, nullptr)),
      m_strPath(std::move(other.m_strPath)),
      m_strError(std::move(other.m_strError)) {}

CDynamicLibrary& CDynamicLibrary::operator=(CDynamicLibrary&& other) noexcept {
  if (this != &other) {
    Unload();
    m_pHandle = std::exchange(other.m_pHandle, nullptr);
    m_strPath = std::move(other.m_strPath);
    m_strError = std::move(other.m_strError);
  }
  return *this;
}

bool CDynamicLibrary::Load(const std::string& path) {
  Unload();
  m_strError.clear();
  if (path.empty()) {
    m_strError = "empty library path";
    SetLastErrorCode(kErrInvalidParameter);
    return false;
  }
  dlerror();  // clear an older error text
  m_pHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_pHandle) {
    m_strError = TakeDlError("the library could not be loaded");
    SetLastErrorCode(kErrModNotFound);
    return false;
  }
  m_strPath = path;
  return true;
}

bool CDynamicLibrary::Load(const std::wstring& path) { return Load(WideToUtf8(path)); }

bool CDynamicLibrary::LoadInspected(const std::string& path, const std::vector<RequiredExport>& required,
                                    const InspectionVetter& vet) {
  Unload();
  m_strError.clear();
  // A name without a folder would send dlopen down the library search path, to a file other
  // than the one inspected.
  if (path.find('/') == std::string::npos) {
    m_strError = "library path without a folder";
    SetLastErrorCode(kErrInvalidParameter);
    return false;
  }
  auto refuse = [&](const std::string& why, uint32_t code) {
    m_strError = why;
    SetLastErrorCode(code);
    return false;
  };
  // O_NONBLOCK: a named pipe put in place of the file must not stall the open.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return refuse(std::string("cannot be opened: ") + std::strerror(errno), kErrModNotFound);
  CFdCloser closer(fd);
  struct stat opened {};
  if (fstat(fd, &opened) != 0) return refuse("cannot be examined", kErrModNotFound);
  std::string problem = DescribeUntrustedStat(opened, false);
  if (!problem.empty()) return refuse(problem, kErrAccessDenied);
  CLibraryFileBytes bytes;
  if (!MapLibraryFile(fd, &bytes, &problem)) return refuse(problem, kErrModNotFound);
  const SharedObjectInspection inspection = InspectSharedObject(bytes.data(), bytes.size(), required);
  if (!inspection.Ok) return refuse(inspection.Problem, kErrModNotFound);
  if (vet) {
    problem = vet(inspection);
    if (!problem.empty()) return refuse(problem, kErrModNotFound);
  }
  // dlopen opens the path again: it must still name the inspected file. Only the owner of the
  // file and its folder, or root, could swap it in between (the rules above and the caller's
  // folder checks).
  struct stat now {};
  if (lstat(path.c_str(), &now) != 0 || now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) {
    return refuse("changed while it was inspected", kErrModNotFound);
  }
  return Load(path);
}

void* CDynamicLibrary::GetSymbol(const char* name) {
  m_strError.clear();
  if (!m_pHandle || !name) {
    m_strError = m_pHandle ? "no symbol name" : "no library loaded";
    SetLastErrorCode(kErrInvalidHandle);
    return nullptr;
  }
  dlerror();
  void* p = dlsym(m_pHandle, name);
  if (!p) {
    // A symbol may legally have the address 0; dlerror tells a failure apart.
    const char* text = dlerror();
    if (text) {
      m_strError = text;
      SetLastErrorCode(kErrProcNotFound);
    }
  }
  return p;
}

void CDynamicLibrary::Unload() {
  if (m_pHandle) {
    dlclose(m_pHandle);
    m_pHandle = nullptr;
  }
  m_strPath.clear();
}

}  // namespace qx
