// Dynamic libraries: the format plug-ins, and the optional libraries the program loads by
// name.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/qx_elfcheck.h"

namespace qx {

// Loading a library runs its code in the program, with the rights of the user who recovers
// files (often root, to read raw devices). So the program loads only files nobody else could
// have placed or changed: a regular file (not a link), or a folder, owned by the user running
// the program or by root and not writable by group or others.
//
// Why path fails these rules ("" when it meets them); a link is judged as a link, never by
// what it points to.
std::string DescribeUntrustedPath(const std::string& path, bool wantDirectory);
// The same rules for what fstat or lstat said of a file or folder.
std::string DescribeUntrustedStat(const struct stat& st, bool wantDirectory);

// One loaded library. Move-only; unloads in its destructor.
class CDynamicLibrary {
 public:
  CDynamicLibrary() = default;
  ~CDynamicLibrary();
  CDynamicLibrary(CDynamicLibrary&& other) noexcept;
  CDynamicLibrary& operator=(CDynamicLibrary&& other) noexcept;
  CDynamicLibrary(const CDynamicLibrary&) = delete;
  CDynamicLibrary& operator=(const CDynamicLibrary&) = delete;

  // Loads a library by path (a name without '/' is looked for on the library search
  // path). Symbols are bound at once and kept local to the library. A library already
  // held is unloaded first. False with the error text on failure. This is the bare loader:
  // the program loads its plug-ins and the updater library with LoadInspected below.
  bool Load(const std::string& path);
  // The same with a wide path (turned into UTF-8).
  bool Load(const std::wstring& path);

  // Extra condition on an inspected file before it is loaded: "" to go on, else the reason
  // to refuse it (a plug-in's interface version read from the file, for one).
  using InspectionVetter = std::function<std::string(const SharedObjectInspection&)>;
  // Loads a library file only after its bytes have been inspected, so that no code of a file
  // that is not such a library ever runs: path (which must name a folder, "dir/name") is
  // opened without following a link, must meet the ownership rules above, and its bytes must
  // be a shared object of this machine defining every export of required (InspectSharedObject)
  // and pass vet (when given). Only then is it loaded, and only when the path still names
  // the file that was inspected. The folders that hold it are the caller's to check. False
  // with the reason in the error text otherwise.
  bool LoadInspected(const std::string& path, const std::vector<RequiredExport>& required,
                     const InspectionVetter& vet = nullptr);

  // The address of an exported symbol, or null with the error text.
  void* GetSymbol(const char* name);
  template <typename T>
  T GetFunction(const char* name) {
    return reinterpret_cast<T>(GetSymbol(name));
  }

  void Unload();
  bool IsLoaded() const { return m_pHandle != nullptr; }
  const std::string& GetPath() const { return m_strPath; }
  // The text of the last failure of this object ("" when the last call succeeded).
  const std::string& GetLastErrorText() const { return m_strError; }

 private:
  void* m_pHandle = nullptr;
  std::string m_strPath;
  std::string m_strError;
};

}  // namespace qx
