// Start-up environment and program globals.
//
// InitAppEnvironment fixes the process-wide facts everything else takes for granted: the
// program folder, the per-user data folder (created on the first run), the code page that
// selects the language file and the Windows-7-or-later flag. It runs once, on the main
// thread, before any worker thread exists; afterwards the globals below are only read, from
// any thread. The machine identifier, which builds on these, belongs to the online services
// (online/machine_uid.h): program start sets it right after this.
//
// Folders are POSIX paths on this system. JoinPath joins with '/' when the folder is a
// POSIX path (it begins with '/') and with '\' otherwise (paths in Windows form such as
// "C:\dir", which the platform layer resolves when they are opened).
#pragma once

#include <cstddef>
#include <string>

// The program folder: room for the longest path the system can give (PATH_MAX).
constexpr size_t kProgramFolderChars = 4096;

// Code page that selects the language file until the settings say otherwise.
constexpr int kDefaultLanguageCodePage = 936;

// Set by InitAppEnvironment (the code page again by ConfigSettings::Load), then read-only.
extern int g_nLanguageCodePage;
// Folder of the running executable without a trailing separator ("/" for the root folder);
// empty when the executable's path could not be had or does not fit.
extern wchar_t g_szProgramFolder[kProgramFolderChars];
// The per-user data folder ("<data home>/QXRecovery"), or a private fallback folder under
// the temporary folder when that cannot be had; empty only when even the fallback failed.
extern std::wstring g_strAppDataFolder;
// 1 when g_strAppDataFolder is the fallback folder (the preferred place failed).
extern int g_bAppDataFolderFallback;
extern int g_bWindows7OrLater;

// The text after "/pathfile:" on the command line, stored by program start and read by the
// scan engine; empty until then.
extern std::wstring g_strPathFile;

// Sets the globals above.
void InitAppEnvironment();

// The program folder joined with name; empty while the program folder is not known, so a
// path never falls back to the root of the file system.
std::wstring GetProgramPath(const wchar_t* name);
// The data folder joined with name; empty while the data folder is not known (see above).
std::wstring GetAppDataPath(const wchar_t* name);

// folder, one separator, then name. The separator is '/' when folder begins with '/', else
// '\'. A null name adds nothing after the separator; a null folder counts as empty. What
// folder ends with is not looked at: a folder that ends in a separator gives a doubled one.
std::wstring JoinPath(const wchar_t* folder, const wchar_t* name);

// 1 on every system this program runs on here (the folder chooser of Windows 7 and later is
// the one the window library offers).
int IsWindows7OrLater();

// The steps of InitAppEnvironment that need the system, apart so that tests can give
// their own values: the executable's path, and the data folder lookup.
void SetProgramFolderFromExecutablePath(const std::wstring& executablePath);
void SetAppDataFolder(const std::string& path, bool fallback);
