// The program's folders: where the executable lies, the per-user data and configuration
// folders, the temporary folder, and where a file meant for the program folder goes.
//
// Paths are POSIX paths in UTF-8 without a trailing slash. The per-user folders follow the
// XDG base-directory rules: $XDG_DATA_HOME (or ~/.local/share) and $XDG_CONFIG_HOME (or
// ~/.config), each with the subfolder "QXRecovery", created on demand (mode 0700).
//
// A per-user folder that cannot be had never turns into a path at the file-system root:
// the lookup falls back to a private folder under the temporary folder and says so.
#pragma once

#include <string>

namespace qx {

constexpr const char* kProductFolderName = "QXRecovery";

struct FolderInfo {
  std::string path;       // empty only when even the fallback failed
  bool ok = false;        // path exists and is a directory this process can write
  bool fallback = false;  // the preferred place failed; path is a fallback under the temp folder
};

// The running executable (from /proc/self/exe) and its folder ("/" for a program in the
// root folder).
std::string GetExecutablePath();
std::string GetProgramFolder();

// $TMPDIR when it names an existing folder, else "/tmp".
std::string GetTempFolder();

// The per-user application-data and configuration folders, created when missing.
FolderInfo GetAppDataFolder();
FolderInfo GetConfigFolder();

// True when path is a directory this process may create files in.
bool IsWritableFolder(const std::string& path);

// Creates a folder and its missing parents with the given mode; true when it exists as a
// directory afterwards.
bool CreateFolderPath(const std::string& path, unsigned mode = 0700);

// Where a file the program writes "into the program folder" goes: the program folder when
// it is writable, else the application-data folder (*redirected = true). name must be a
// plain file name (no '/', not "." or ".."); otherwise the result is empty.
std::string GetProgramOutputPath(const std::string& name, bool* redirected = nullptr);

}  // namespace qx
