// The format plug-in registry: loads the plug-ins from the "type" folder beside the program,
// keeps them loaded while the main window lives, and tells which loaded plug-in has a format
// tag (the deep scan) or serves a file extension (thumbnails and previews of found files).
//
// Filled once on the main thread (LoadPlugins, BuildModuleMap), emptied once (Unload) after
// the scan thread has stopped; in between it is only read, without a lock, from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/registry/PluginModule.h"

// Message key shown when no plug-in could be loaded.
constexpr const wchar_t* kPluginLoadFailedKey = L"InitDllFailed";

class CFormatPluginRegistry {
 public:
  // Shows the error message of a message key (the main window passes its error box).
  using ErrorReporter = std::function<void(const wchar_t* messageKey)>;

  CFormatPluginRegistry() = default;
  ~CFormatPluginRegistry() { Unload(); }
  CFormatPluginRegistry(const CFormatPluginRegistry&) = delete;
  CFormatPluginRegistry& operator=(const CFormatPluginRegistry&) = delete;

  void SetErrorReporter(ErrorReporter reporter) { m_fnReportError = std::move(reporter); }

  // Loads every trusted "fmt_*.so" of programFolder/type that is a plug-in of this program
  // (PluginFolder.h, CPluginModule::Load), in file-name order. Without a usable folder, or
  // when no plug-in remains, reports kPluginLoadFailedKey. The overload without a folder
  // takes the program folder of the running program.
  void LoadPlugins(const std::wstring& programFolder);
  void LoadPlugins();
  // Maps each tag to its module; of two modules with one tag the first loaded wins.
  void BuildModuleMap();

  // The module whose tag equals tag exactly (case-sensitive), or null.
  const CPluginModule* GetModuleByTag(const std::wstring& tag) const;
  // The module serving an extension: one leading '.' removed, ASCII letters lowered, looked up
  // in the extension table (whole text: "tar.gz" only when handed over whole); null when the
  // extension is empty, unknown, or its tag has no module.
  const CPluginModule* GetModuleByExtension(std::wstring extension) const;

  // Unloads every module in loading order and empties the registry.
  void Unload();

  size_t GetModuleCount() const { return m_vecModules.size(); }
  const CPluginModule* GetModule(size_t index) const {
    return index < m_vecModules.size() ? m_vecModules[index].get() : nullptr;
  }
  const std::vector<std::wstring>& GetTags() const { return m_vecTags; }

 private:
  void ReportError(const wchar_t* key) const;

  std::vector<std::unique_ptr<CPluginModule>> m_vecModules;  // loading order
  std::vector<std::wstring> m_vecTags;                       // entry i is module i's tag
  std::map<std::wstring, size_t> m_mapModuleTag;             // tag -> index of its module
  ErrorReporter m_fnReportError;
};

// Replaces out's content with the tags of the plug-ins in programFolder/type, by the same
// rules as the registry; every library it loads is unloaded again at once. The overload
// without a folder takes the program folder of the running program.
void EnumPluginFormats(const std::wstring& programFolder, std::vector<std::wstring>* out);
void EnumPluginFormats(std::vector<std::wstring>* out);
