#include "common/app_environment.h"

#include <cwchar>

#include "common/trace.h"
#include "platform/qx_folders.h"
#include "platform/qx_strings.h"

int g_nLanguageCodePage = 0;
wchar_t g_szProgramFolder[kProgramFolderChars] = {};
std::wstring g_strAppDataFolder;
int g_bAppDataFolderFallback = 0;
int g_bWindows7OrLater = 0;
std::wstring g_strPathFile;

namespace {

std::wstring JoinIfKnown(const std::wstring& folder, const wchar_t* name) {
  if (folder.empty()) return std::wstring();
  return JoinPath(folder.c_str(), name);
}

}  // namespace

void SetProgramFolderFromExecutablePath(const std::wstring& executablePath) {
  std::wmemset(g_szProgramFolder, L'\0', kProgramFolderChars);
  // The folder is the path without its last component; the root folder keeps its '/'.
  const size_t slash = executablePath.rfind(L'/');
  if (slash == std::wstring::npos) return;
  const size_t length = slash == 0 ? 1 : slash;
  // A folder that does not fit stays unknown rather than becoming some other folder.
  if (length >= kProgramFolderChars) {
    DebugPrint(L"program folder too long (%zu characters)\n", length);
    return;
  }
  std::wmemcpy(g_szProgramFolder, executablePath.data(), length);
}

void SetAppDataFolder(const std::string& path, bool fallback) {
  g_strAppDataFolder = qx::Utf8ToWide(path);
  g_bAppDataFolderFallback = fallback ? 1 : 0;
}

void InitAppEnvironment() {
  g_nLanguageCodePage = kDefaultLanguageCodePage;

  SetProgramFolderFromExecutablePath(qx::Utf8ToWide(qx::GetExecutablePath()));

  // The platform creates the folder when it is missing, and when the user's data folder
  // cannot be had it hands out a private folder under the temporary folder instead: files
  // of this program never land in the root of the file system.
  const qx::FolderInfo data = qx::GetAppDataFolder();
  SetAppDataFolder(data.path, data.fallback);
  if (data.fallback) {
    DebugPrint(L"per-user data folder unavailable; using %ls\n", g_strAppDataFolder.c_str());
    AppendFileLog(L"per-user data folder unavailable; using %ls", g_strAppDataFolder.c_str());
  }
  if (!data.ok) DebugPrint(L"data folder %ls is not writable\n", g_strAppDataFolder.c_str());

  g_bWindows7OrLater = IsWindows7OrLater();
}

std::wstring GetProgramPath(const wchar_t* name) { return JoinIfKnown(g_szProgramFolder, name); }

std::wstring GetAppDataPath(const wchar_t* name) { return JoinIfKnown(g_strAppDataFolder, name); }

std::wstring JoinPath(const wchar_t* folder, const wchar_t* name) {
  std::wstring path = folder != nullptr ? folder : L"";
  path.push_back(!path.empty() && path[0] == L'/' ? L'/' : L'\\');
  if (name != nullptr) path += name;
  return path;
}

int IsWindows7OrLater() { return 1; }
