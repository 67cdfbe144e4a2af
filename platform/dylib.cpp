// Dynamic libraries over dlopen (see qx_dylib.h).
#include <dlfcn.h>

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

}  // namespace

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
