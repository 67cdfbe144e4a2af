// The program's folders (see qx_folders.h).
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/qx_error.h"
#include "platform/qx_folders.h"

namespace qx {
namespace {

// Follows links, so a link to a folder counts as one; a path that is empty or that stat cannot
// reach counts as no folder.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "/a//" becomes "/a", while "///" stops at "/", so the root never turns into an empty path.
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// An environment value that is an absolute path, or "".
std::string AbsoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return {};  // relative values are ignored, as the XDG rules say
  return StripTrailingSlashes(v);
}

std::string HomeFolder() {
  std::string home = AbsoluteEnv("HOME");
  if (!home.empty()) return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // A user without an entry gives a return of 0 with found left null, hence both checks. pw_dir
  // points into buf, so it is copied out before buf goes.
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return StripTrailingSlashes(found->pw_dir);
  }
  return {};
}

// A folder under the temp folder that belongs to this user alone: "QXRecovery-<uid>",
// or, when that name is taken by something else, a fresh unique folder for this process.
std::string PrivateTempRoot() {
  const std::string temp = GetTempFolder();
  const std::string named = temp + "/" + kProductFolderName + "-" + std::to_string(geteuid());
  // The result is ignored because the folder normally exists after the first call; the lstat below
  // decides whether it can be used.
  mkdir(named.c_str(), 0700);
  struct stat st {};
  // lstat does not follow links, so a link under this name fails the S_ISDIR test even when it
  // points to a folder.
  if (lstat(named.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
    // A mode of 0755 leaves 055 under this mask, so the folder is narrowed to 0700.
    if ((st.st_mode & 077) != 0) chmod(named.c_str(), 0700);
    return named;
  }
  // Someone else's folder or a link under that name: never use it. Make one unique folder
  // for this process instead (once per temp folder, not at every call).
  static std::mutex lock;
  static std::string madeIn, made;
  std::lock_guard<std::mutex> guard(lock);
  // A changed temp folder or a removed unique folder leads to a new one.
  if (madeIn == temp && IsDirectory(made)) return made;
  std::string tmpl = temp + "/" + kProductFolderName + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  // mkdtemp writes the final name over the X's, so it needs a writable, terminated buffer.
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return {};
  madeIn = temp;
  made = buf.data();
  return made;
}

// Tries the XDG variable, then the home folder, and takes the result only if the product folder
// can be made and written to. Otherwise fallback is set and the path lies under PrivateTempRoot;
// it is filled in even when ok ends up false, and stays empty only when there is no temp root.
FolderInfo ResolveUserFolder(const char* xdgVariable, const char* homeRelative, const char* fallbackName) {
  FolderInfo info;
  std::string base = AbsoluteEnv(xdgVariable);
  if (base.empty()) {
    std::string home = HomeFolder();
    // homeRelative brings its own leading slash, so a home of "/" is dropped to avoid "//.config".
    if (!home.empty()) base = (home == "/" ? "" : home) + homeRelative;
  }
  if (!base.empty()) {
    std::string path = base + "/" + kProductFolderName;
    if (CreateFolderPath(path) && IsWritableFolder(path)) {
      info.path = path;
      info.ok = true;
      return info;
    }
  }
  info.fallback = true;
  std::string root = PrivateTempRoot();
  if (root.empty()) return info;
  std::string path = root + "/" + fallbackName;
  info.path = path;
  info.ok = CreateFolderPath(path) && IsWritableFolder(path);
  return info;
}

}  // namespace

std::string GetExecutablePath() {
  std::vector<char> buf(4096);
  while (true) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer may
    // hold a cut path. The size then doubles from 4096 up to 1 MiB.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    if (buf.size() >= (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

std::string GetProgramFolder() {
  std::string exe = GetExecutablePath();
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  // For "/prog" the slash is at 0 and substr would give an empty string, so the root is returned
  // by name.
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

std::string GetTempFolder() {
  std::string t = AbsoluteEnv("TMPDIR");
  if (!t.empty() && IsDirectory(t)) return t;
  return "/tmp";
}

FolderInfo GetAppDataFolder() { return ResolveUserFolder("XDG_DATA_HOME", "/.local/share", "data"); }

FolderInfo GetConfigFolder() { return ResolveUserFolder("XDG_CONFIG_HOME", "/.config", "config"); }

bool IsWritableFolder(const std::string& path) {
  // Making an entry in a folder needs search permission as well as write permission.
  return IsDirectory(path) && access(path.c_str(), W_OK | X_OK) == 0;
}

bool CreateFolderPath(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips a leading slash: "/a/b" gives "/a", then npos makes part the
    // whole path and ends the loop.
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (part.empty() || IsDirectory(part)) continue;
    // EEXIST is tolerated since another process may have made the folder in between; the final
    // IsDirectory settles it.
    if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      SetLastErrorFromErrno(errno);
      return false;
    }
  }
  return IsDirectory(path);
}

std::string GetProgramOutputPath(const std::string& name, bool* redirected) {
  if (redirected) *redirected = false;
  // The name must be a single path component, so that the result stays directly inside the chosen
  // folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    SetLastErrorCode(kErrInvalidName);
    return {};
  }
  std::string program = GetProgramFolder();
  if (!program.empty() && IsWritableFolder(program)) return (program == "/" ? "" : program) + "/" + name;
  FolderInfo data = GetAppDataFolder();
  if (data.path.empty()) return {};
  if (redirected) *redirected = true;
  return data.path + "/" + name;
}

}  // namespace qx
