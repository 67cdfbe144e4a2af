// Dynamic libraries: the format plug-ins, and the optional libraries the program loads by
// name.
#pragma once

#include <string>

namespace qx {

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
  // held is unloaded first. False with the error text on failure.
  bool Load(const std::string& path);
  // The same with a wide path (turned into UTF-8).
  bool Load(const std::wstring& path);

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
