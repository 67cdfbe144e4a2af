// One loaded format plug-in: its library, its path and its format tag.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/qx_dylib.h"

class CPluginModule {
 public:
  // Loads the library at path and keeps it when it is a plug-in of this program. Before the
  // library is loaded its file is inspected (qx::CDynamicLibrary::LoadInspected): a shared
  // object of this machine that exports every name of GetRequiredPluginExports, with
  // QxrPluginAbiVersion equal to our kPluginAbiVersion as the file holds it. A file that
  // fails is never loaded, so none of its code runs. Once loaded, GetSupportFormat must give
  // a tag of 1 to 20 characters. Anything else is unloaded again and null returned, with the
  // reason in *whyNot (when given).
  static std::unique_ptr<CPluginModule> Load(const std::string& path, std::string* whyNot);

  const std::wstring& GetTag() const { return m_strTag; }
  const std::string& GetPath() const { return m_strPath; }

  // The address of an export, or null when the plug-in lacks it. The exports of the plug-in
  // interface are bound once at loading; any other name is looked up under a lock. Thread-safe.
  void* GetSymbol(const char* name) const;
  template <typename T>
  T GetFunction(const char* name) const {
    return reinterpret_cast<T>(GetSymbol(name));
  }
  // The value of an int32 data export; 0 when the plug-in lacks it.
  int32_t GetDataExport(const char* name) const;

 private:
  CPluginModule() = default;

  // The exports of the plug-in interface, bound when the library is loaded (name, address).
  static constexpr size_t kBoundExportCount = 13;
  std::array<std::pair<const char*, void*>, kBoundExportCount> m_aBoundExports{};

  // Lookups of other names change the library object's error text: one at a time.
  mutable std::mutex m_lockLookup;
  mutable qx::CDynamicLibrary m_library;
  std::string m_strPath;
  std::wstring m_strTag;
};

// The exports every plug-in must have, interface version first: the four data exports and
// GetSupportFormat, GetFileSizeAtOnce, GetFileSign and GetRawFileInfo. The thumbnail and
// preview functions are optional (HasThumbnail and HasThumbnailBitmap tell which to expect).
const std::vector<qx::RequiredExport>& GetRequiredPluginExports();

// Asks a loaded library for its tag: a zeroed buffer one byte longer than the 21 bytes the
// plug-in may write, so the text always ends inside it. Empty when the tag is empty or longer
// than 20 characters. The tag is widened with the program's ANSI code page.
using GetSupportFormatFn = void (*)(char* tag);
std::wstring AskFormatTag(GetSupportFormatFn getSupportFormat);
