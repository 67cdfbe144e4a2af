// The format plug-in registry.
#include "engine/registry/FormatPluginRegistry.h"

#include "common/app_environment.h"
#include "common/trace.h"
#include "engine/registry/PluginExtensionTable.h"
#include "engine/registry/PluginFolder.h"
#include "platform/qx_strings.h"

namespace {

// Loads format plug-ins from a folder and finds the loaded module for a tag or a file extension.
// LoadPlugins fills the module and tag lists in step; BuildModuleMap must follow, because the
// lookups by tag and extension go through the map alone. Unload empties all of them.
// EnumPluginFormats works apart from the registry: it loads each module just long enough to read
// its tag.
void TraceFolderUnusable(const std::string& folder, const std::string& problem) {
  DebugPrint(L"When Init DLL Error\xFF1AINVALID_HANDLE_VALUE\nCurDir is %ls\n",
             qx::Utf8ToWide(folder).c_str());
  DebugPrint(L"Plug-in folder %ls: %ls\n", qx::Utf8ToWide(folder).c_str(), qx::Utf8ToWide(problem).c_str());
}

void TraceSkippedFiles(const PluginFileListing& listing) {
  for (const auto& skipped : listing.Skipped)
    DebugPrint(L"Plug-in not loaded, %ls\n", qx::Utf8ToWide(skipped).c_str());
}

}  // namespace

void CFormatPluginRegistry::ReportError(const wchar_t* key) const {
  // Calling an empty std::function throws, so without a reporter the error is dropped.
  if (m_fnReportError) m_fnReportError(key);
}

void CFormatPluginRegistry::LoadPlugins() { LoadPlugins(g_szProgramFolder); }

void CFormatPluginRegistry::LoadPlugins(const std::wstring& programFolder) {
  const std::string folder = GetPluginFolder(programFolder);
  const PluginFileListing listing = ListPluginFiles(folder);
  if (!listing.FolderUsable) {
    ReportError(kPluginLoadFailedKey);
    TraceFolderUnusable(folder, listing.FolderProblem);
    return;
  }
  TraceSkippedFiles(listing);
  for (const auto& path : listing.Paths) {
    DebugPrint(L"Found DLL %ls", qx::Utf8ToWide(path).c_str());
    std::string whyNot;
    auto module = CPluginModule::Load(path, &whyNot);
    if (!module) {
      DebugPrint(L"Plug-in not loaded, %ls: %ls\n", qx::Utf8ToWide(path).c_str(),
                 qx::Utf8ToWide(whyNot).c_str());
      continue;
    }
    // Both lists grow together and only after a successful load, so one index fits both; a file
    // that fails leaves no gap.
    m_vecTags.push_back(module->GetTag());
    m_vecModules.push_back(std::move(module));
  }
  // A usable folder in which nothing could be loaded ends in the same message as an unusable one.
  if (m_vecModules.empty()) ReportError(kPluginLoadFailedKey);
}

void CFormatPluginRegistry::BuildModuleMap() {
  // With the tags A, B, A the map holds A at 0 and B at 1. The third module stays loaded but is
  // reached only by its index.
  for (size_t i = 0; i < m_vecModules.size(); ++i) m_mapModuleTag.emplace(m_vecTags[i], i);  // never replaces
}

const CPluginModule* CFormatPluginRegistry::GetModuleByTag(const std::wstring& tag) const {
  const auto it = m_mapModuleTag.find(tag);
  return it == m_mapModuleTag.end() ? nullptr : m_vecModules[it->second].get();
}

const CPluginModule* CFormatPluginRegistry::GetModuleByExtension(std::wstring extension) const {
  // ".JPG" becomes "jpg". A lone "." becomes empty and is refused by the next test.
  if (!extension.empty() && extension.front() == L'.') extension.erase(0, 1);
  if (extension.empty()) return nullptr;
  for (auto& c : extension) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  const std::wstring_view* tag = FindTagOfExtension(extension);
  // A known extension still gives null when the plug-in with its tag was not loaded.
  return tag ? GetModuleByTag(std::wstring(*tag)) : nullptr;
}

void CFormatPluginRegistry::Unload() {
  // Reset one by one because the order in which clear() destroys elements is not specified. Module
  // pointers handed out earlier are invalid from here on.
  for (auto& module : m_vecModules) module.reset();
  m_vecModules.clear();
  m_vecTags.clear();
  m_mapModuleTag.clear();
}

void EnumPluginFormats(std::vector<std::wstring>* out) { EnumPluginFormats(g_szProgramFolder, out); }

void EnumPluginFormats(const std::wstring& programFolder, std::vector<std::wstring>* out) {
  if (out == nullptr) return;
  // Cleared before the folder is examined, so an unusable folder leaves an empty list and not old
  // tags.
  out->clear();
  const std::string folder = GetPluginFolder(programFolder);
  const PluginFileListing listing = ListPluginFiles(folder);
  if (!listing.FolderUsable) {
    TraceFolderUnusable(folder, listing.FolderProblem);
    return;
  }
  TraceSkippedFiles(listing);
  for (const auto& path : listing.Paths) {
    std::string whyNot;
    auto module = CPluginModule::Load(path, &whyNot);  // unloaded again at the end of this turn
    if (!module) {
      DebugPrint(L"Not a valid dll\n");
      DebugPrint(L"Plug-in not listed, %ls: %ls\n", qx::Utf8ToWide(path).c_str(),
                 qx::Utf8ToWide(whyNot).c_str());
      continue;
    }
    // The list keeps its own string, which outlives the module. Two plug-ins with the same tag
    // both appear.
    out->push_back(module->GetTag());
  }
}
