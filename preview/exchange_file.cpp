/*
 * Copies a stream's bytes into a file inside a folder created at the first write, and keeps a
 * process-wide set of such folders. WriteStream asks MakeFolder for the folder, which also enters
 * it in the set; SetExtension renames a file already written; Remove deletes the folder and takes
 * it out of the set. An exit handler clears whatever the set still holds. One mutex guards the
 * set, but nothing guards the members of a single ExchangeFile.
 */
#include "preview/exchange_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "platform/qx_folders.h"
#include "platform/qx_strings.h"
#include "plugins/sdk/MemoryStream.h"

namespace qxpreview {
namespace {

constexpr size_t kMaxExtensionChars = 16;
constexpr size_t kCopyPiece = 1024;

// The mutex and the set are never deleted. MakeFolder registers the exit handler before it first
// touches the set, so an ordinary static set created there would be destroyed before the handler
// ran.
std::mutex& FolderLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::set<std::string>& LiveFolders() {
  static std::set<std::string>* folders = new std::set<std::string>;
  return *folders;
}

void RemoveFolder(const std::string& folder) {
  // The extension is unknown here (a window may have renamed it), so list the folder.
  if (DIR* dir = ::opendir(folder.c_str())) {
    // The names are gathered first, so the directory does not change while readdir walks it.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) ::unlink((folder + "/" + name).c_str());
  }
  ::rmdir(folder.c_str());
}

void RemoveAtExit() { ExchangeFile::RemoveAll(); }

}  // namespace

ExchangeFile::~ExchangeFile() { Remove(); }

std::wstring ExchangeFile::SafeExtension(const std::wstring& extension) {
  std::wstring out;
  for (wchar_t c : extension) {
    const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                    c == L'_' || c == L'-' || c == L'+';
    // Characters that are not allowed are dropped, not replaced: "../a.b" gives "ab".
    if (ok && out.size() < kMaxExtensionChars) out.push_back(c);
  }
  return out.empty() ? std::wstring(L"tmp") : out;
}

std::wstring ExchangeFile::GetPath() const {
  if (m_folder.empty()) return std::wstring();
  return qx::Utf8ToWide(m_folder + "/Exchange." + m_extension);
}

bool ExchangeFile::MakeFolder() {
  if (!m_folder.empty()) return true;
  std::string pattern = qx::GetTempFolder() + "/qxrecovery-preview-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  // mkdtemp overwrites the X characters in place, so it needs a writable buffer ending in zero.
  buffer.push_back('\0');
  // mkdtemp makes a new folder with mode 0700 under a name nobody could have planted.
  if (::mkdtemp(buffer.data()) == nullptr) return false;
  m_folder = buffer.data();
  // The lock covers the registered flag as well as the set, so the handler is registered once.
  std::lock_guard<std::mutex> guard(FolderLock());
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(RemoveAtExit);
  }
  LiveFolders().insert(m_folder);
  return true;
}

int ExchangeFile::WriteStream() {
  if (m_pSource == nullptr) return 1;
  if (!MakeFolder()) return 1;
  const std::string path = qx::WideToUtf8(GetPath());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno != 0 ? errno : 1;
  const std::vector<uint8_t>& data = m_pSource->GetData();
  size_t done = 0;
  int result = 0;
  while (done < data.size()) {
    // 2500 bytes are offered as 1024, 1024 and 452; done advances by what write really took, so a
    // short write resumes at the right byte.
    const size_t piece = std::min(kCopyPiece, data.size() - done);
    const ssize_t wrote = ::write(fd, data.data() + done, piece);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      result = errno != 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(wrote);
  }
  // A write error can surface only at close, but an earlier error takes precedence. An empty
  // source skips the loop and leaves an empty file.
  if (::close(fd) != 0 && result == 0) result = errno != 0 ? errno : EIO;
  return result;
}

void ExchangeFile::SetExtension(const std::wstring& extension) {
  const std::string next = qx::WideToUtf8(SafeExtension(extension));
  if (next == m_extension) return;
  if (m_folder.empty()) {
    m_extension = next;
    return;
  }
  // GetPath reads m_extension, so the old path must be taken before the assignment.
  const std::string from = qx::WideToUtf8(GetPath());
  m_extension = next;
  const std::string to = qx::WideToUtf8(GetPath());
  struct stat st {};
  if (::lstat(from.c_str(), &st) == 0) ::rename(from.c_str(), to.c_str());
}

void ExchangeFile::Remove() {
  if (m_folder.empty()) return;
  RemoveFolder(m_folder);
  {
    std::lock_guard<std::mutex> guard(FolderLock());
    LiveFolders().erase(m_folder);
  }
  // With the name cleared, a second Remove does nothing and the next WriteStream makes a new
  // folder.
  m_folder.clear();
}

void ExchangeFile::RemoveAll() {
  // RemoveFolder takes no lock itself, so it can be called while this one is held.
  std::lock_guard<std::mutex> guard(FolderLock());
  for (const auto& folder : LiveFolders()) RemoveFolder(folder);
  LiveFolders().clear();
}

}  // namespace qxpreview
