// Desktop and system functions (see shell_functions.h).
#include "app/common_ui/shell_functions.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "app/common_ui/message_box.h"
#include "app/common_ui/ui_thread_call.h"
#include "common/language/language.h"
#include "platform/qx_strings.h"
#include "platform/qx_thread.h"
#include "ui/application.h"
#include "ui/window.h"

// Starts other programs, opens web addresses, asks for a folder, waits for a condition and
// searches folders. An address passes through PrepareUrlForOpener, which checks and escapes it,
// and only a non-empty result goes to StartDetachedProgram, as one argument. The folder chooser
// needs the UI thread and is sent there. The waits share one polling loop built on a predicate,
// except that an event wait without pumping blocks on the event itself. The environment declared
// here is passed on to each started program.
extern char** environ;

namespace {

// The desktop's opener of addresses and files, looked up on PATH.
constexpr const char* kUrlOpener = "xdg-open";
// Longer addresses are refused: no address of ours comes near it, and it keeps one argument
// far below the system's limits.
constexpr size_t kMaxUrlChars = 8192;

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  size_t i = 0;
  for (; prefix[i] != L'\0'; ++i) {
    if (i >= text.size() || qx::FoldAsciiCase(text[i]) != qx::FoldAsciiCase(prefix[i])) return false;
  }
  return true;
}

bool IsHexDigit(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// The ASCII characters a URI may hold (RFC 3986: unreserved, reserved and '%').
bool IsUriChar(wchar_t c) {
  if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')) return true;
  // '%' is accepted here by itself; PrepareUrlForOpener checks the two digits that must follow it.
  static constexpr std::wstring_view kOthers = L"-._~:/?#[]@!$&'()*+,;=%";
  return kOthers.find(c) != std::wstring_view::npos;
}

}  // namespace

// ---- Programs ----

bool StartDetachedProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& folder) {
  if (program.empty()) return false;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  // The program may live long: it gets none of our descriptors (open devices among them), no
  // blocked signals and the default handling of the usual ones.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The change of folder happens in the child, so this process keeps its own current folder.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags the signal mask and the default set stored above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string name = program;
  // argv needs writable pointers, which point into name and copies. Both must stay alive and
  // unchanged until the spawn call returns.
  std::vector<std::string> copies = args;
  std::vector<char*> argv{name.data()};
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // A path is used as it stands; only a bare name is looked up on PATH.
  const int rc = program.find('/') != std::string::npos
                     ? posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                     : posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The spawn functions return the error number directly. On failure there is no child to wait
  // for, so the thread below must not start.
  if (rc != 0) return false;
  // Its exit status is collected so that no zombie stays behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

// ---- Web addresses ----

std::string PrepareUrlForOpener(const std::wstring& url) {
  // An empty result means refusal. The limit counts input characters: escaping can turn one into
  // 12 (four UTF-8 bytes, three characters each), so the output stays below 98,304.
  if (url.empty() || url.size() > kMaxUrlChars) return std::string();
  size_t schemeLen = 0;
  if (StartsWithNoCase(url, L"http://")) {
    schemeLen = 7;
  } else if (StartsWithNoCase(url, L"https://")) {
    schemeLen = 8;
  } else {
    return std::string();
  }
  // The authority (host, with port or user) must not be empty.
  const size_t authorityEnd = url.find_first_of(L"/?#", schemeLen);
  const size_t authorityLen = (authorityEnd == std::wstring::npos ? url.size() : authorityEnd) - schemeLen;
  if (authorityLen == 0) return std::string();

  std::string out;
  for (size_t i = 0; i < url.size(); ++i) {
    const wchar_t c = url[i];
    if (c < 0x80) {
      if (!IsUriChar(c)) return std::string();
      // Valid escapes are copied as they are, so "%20" is not escaped twice. A cut one such as
      // "%4" at the end fails the length test before the digits are read.
      if (c == L'%' && !(i + 2 < url.size() && IsHexDigit(url[i + 1]) && IsHexDigit(url[i + 2]))) {
        return std::string();
      }
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFD) return std::string();
    static constexpr char kHex[] = "0123456789ABCDEF";
    // U+00E9 has the UTF-8 bytes C3 A9 and becomes "%C3%A9". The bytes are taken as unsigned so
    // that the shift gives an index from 0 to 15.
    for (unsigned char b : qx::WideToUtf8(std::wstring(1, c))) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return out;
}

bool IsOpenableUrl(const std::wstring& url) { return !PrepareUrlForOpener(url).empty(); }

// True means that the opener was started, not that it managed to show the page.
bool LaunchUrlOpener(const std::wstring& url) {
  const std::string address = PrepareUrlForOpener(url);
  return !address.empty() && StartDetachedProgram(kUrlOpener, {address});
}

void OpenUrl(qx::WindowId /*owner*/, const std::wstring& url) { LaunchUrlOpener(url); }

// ---- Folder chooser ----

namespace {

qx::LockedValue<FolderChooser> g_folderChooser;

std::wstring RunFolderDialog(qx::WindowId owner, const std::wstring& title) {
  QWidget* parent = nullptr;
  if (qx::ui::WindowImplBase* window = qx::ui::WindowImplBase::FromHandle(owner))
    parent = window->GetWidget();
  // Without a usable owner the active window becomes the parent; if there is none either, the
  // dialog has no parent. Cancelling gives an empty text.
  if (parent == nullptr) parent = QApplication::activeWindow();
  const QString folder = QFileDialog::getExistingDirectory(parent, QString::fromStdWString(title),
                                                           QDir::homePath(), QFileDialog::ShowDirsOnly);
  return folder.toStdWString();
}

}  // namespace

void SetFolderChooserForTest(FolderChooser chooser) { g_folderChooser.Set(std::move(chooser)); }

std::wstring BrowseForFolder(qx::WindowId owner) {
  const std::wstring key = DecodeMessageKey(g_MessageKeys.ChoosePath);
  const std::wstring title = GetUIText(key.c_str());
  // An installed chooser runs on the calling thread and comes before the check for a window
  // system, so it works without one.
  if (FolderChooser chooser = g_folderChooser.Get()) return chooser(owner, title);
  if (!qx::ui::CUiApplication::IsInitialized()) return std::wstring();
  return CallOnUiThread<std::wstring>([owner, title] { return RunFolderDialog(owner, title); },
                                      std::wstring());
}

// ---- Waiting ----

void WaitWithMessagePump(const std::function<bool()>& signalled, uint32_t timeoutMs, bool pump) {
  // Calling an empty std::function would throw.
  if (!signalled) return;
  const bool onUiThread = qx::ui::CUiApplication::IsInitialized() && qx::ui::CUiApplication::IsUiThread();
  std::unique_ptr<qx::ui::CWaitCursor> cursor;
  if (onUiThread) cursor = std::make_unique<qx::ui::CWaitCursor>();
  if (pump && onUiThread) {
    qx::ui::CUiApplication::WaitWithPump(signalled, timeoutMs);
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  auto nap = std::chrono::microseconds(200);
  // The condition is tested before the time, so a timeout of 0 still tests it once. Nothing tells
  // the caller which of the two ended the wait; it must check for itself.
  while (!signalled()) {
    if (timeoutMs != qx::kInfinite &&
        std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs)) {
      return;
    }
    std::this_thread::sleep_for(nap);
    // The naps grow from 0.2 ms through 0.4, 0.8, 1.6, 3.2 and 6.4 to 10 ms: short waits end
    // quickly, long ones cost little processor time.
    nap = std::min<std::chrono::microseconds>(nap * 2, std::chrono::milliseconds(10));
  }
}

void WaitWithMessagePump(const qx::CEvent* event, uint32_t timeoutMs, bool pump) {
  if (event == nullptr) return;
  const bool onUiThread = qx::ui::CUiApplication::IsInitialized() && qx::ui::CUiApplication::IsUiThread();
  if (pump && onUiThread) {
    // The predicate overload sets the wait cursor itself, so none is made on this path.
    WaitWithMessagePump([event] { return event->IsSet(); }, timeoutMs, true);
    return;
  }
  std::unique_ptr<qx::ui::CWaitCursor> cursor;
  if (onUiThread) cursor = std::make_unique<qx::ui::CWaitCursor>();
  event->Wait(timeoutMs);
}

void WaitWithMessagePump(qx::CWorkerThread* thread, uint32_t timeoutMs, bool pump) {
  if (thread == nullptr) return;
  WaitWithMessagePump([thread] { return !thread->IsRunning(); }, timeoutMs, pump);
}

// ---- Files and texts ----

namespace {

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Bytes of multi-byte UTF-8 characters are left alone. Only the file names are lowered, so
// extensions must be given in lower case.
std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void FindFilesIn(std::vector<std::string>& found, const std::string& folder,
                 const std::vector<std::string>& extensions, int depth) {
  if (folder.empty()) return;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;  // ".", ".." and hidden entries
    names.emplace_back(entry->d_name);
  }
  // The descriptor belongs to dir and is closed with it, so it must not be used after closedir.
  const int dirFd = dirfd(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = JoinPath(folder, name);
    struct stat st {};
    // A symbolic link to a folder does not count as a folder here, so links that form a loop
    // cannot trap the search.
    const bool isRealFolder =
        fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    // Depth starts at 1; a folder at the limit is still searched, its subfolders are not entered.
    // The limit also bounds the open directories, as each level keeps its own open.
    if (isRealFolder && depth < kMaxFindFilesDepth) FindFilesIn(found, path, extensions, depth + 1);
    const std::string lower = LowerAscii(name);
    for (const std::string& ext : extensions) {
      if (lower.find(ext) != std::string::npos) {
        found.push_back(path);
        // A name that fits several extensions is added once.
        break;
      }
    }
  }
  closedir(dir);
}

std::string UpToZero(const std::string& text) { return text.substr(0, text.find('\0')); }

}  // namespace

int FindFilesByExtension(std::vector<std::string>& found, const std::string& folder,
                         std::vector<std::string> extensions) {
  FindFilesIn(found, folder, extensions, 1);
  // The count includes entries that were in found before the call.
  return static_cast<int>(found.size());
}

std::string AnsiToUtf8String(const std::string& text) {
  // The text is cut at its first zero byte, so a buffer holding "ab", a zero and leftovers gives
  // "ab". Wide text is the step between the two encodings.
  return qx::WideToUtf8(qx::AnsiToWide(UpToZero(text)));
}

std::string Utf8ToAnsiString(const std::string& text) {
  return qx::WideToAnsi(qx::Utf8ToWide(UpToZero(text)));
}
