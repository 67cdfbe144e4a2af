// The update client: its one global instance, g_Update, is built while the program's static
// data is initialised and loads the maker's updater library Korvane from the program folder.
// The library is loaded by the rules of the format plug-ins (qx::CDynamicLibrary::
// LoadInspected): a trusted program folder, a trusted file, and an ELF shared object of this
// machine. Nothing in the library is called; a missing or refused library is only traced.
// The checks, downloads and the update dialog build on this object.
#pragma once

#include <string>

#include "platform/qx_dylib.h"
#include "platform/qx_messages.h"

// The file names the updater library may have in the program folder, tried in this order.
constexpr const char* kUpdaterLibraryNames[] = {"libKorvane.so", "Korvane.so"};

class CUpdate {
 public:
  // Loads the updater library from the folder of the running executable.
  CUpdate();
  // Loads it from programFolder (a POSIX path).
  explicit CUpdate(const std::string& programFolder);
  // Unloads the library.
  virtual ~CUpdate();
  CUpdate(const CUpdate&) = delete;
  CUpdate& operator=(const CUpdate&) = delete;

  bool HasUpdaterLibrary() const { return m_hUpdaterLib.IsLoaded(); }

  // The updater library; not loaded when it is missing.
  qx::CDynamicLibrary m_hUpdaterLib;
  // 1 for the daily full check, 0 for the quick check.
  int m_bFullCheck = 0;
  // The window that receives the update notice.
  qx::WindowId m_hOwner = qx::kNoWindow;
  // The description and number of the announced version.
  std::wstring m_strInformation;
  std::wstring m_strNewVersion;

 private:
  void LoadUpdaterLibrary(const std::string& programFolder);
};

extern CUpdate g_Update;
