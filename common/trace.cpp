#include "common/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "platform/qx_error.h"
#include "platform/qx_folders.h"
#include "platform/qx_strings.h"

namespace {

// Formatted text of one trace or log call, terminator included.
constexpr size_t kTextChars = 512;
// One log line: time (8), '-', the converted text and CR LF; no terminator is written.
constexpr size_t kLineBytes = 528;
// Log file path, terminator included.
constexpr size_t kPathChars = 260;

std::atomic<bool> g_bTraceOn{false};
std::atomic<DebugOutputSink> g_debugSink{nullptr};
std::atomic<ErrorBoxHandler> g_errorBox{nullptr};

wchar_t g_szLogPath[kPathChars] = {};
bool g_bLogPathSet = false;

// Formats into a cleared buffer of kTextChars; a longer text is cut to kTextChars - 1
// characters. On a formatting error the buffer keeps what was formatted before it.
void FormatBounded(wchar_t (&buffer)[kTextChars], const wchar_t* format, va_list args) {
  std::wmemset(buffer, L'\0', kTextChars);
  if (format == nullptr) return;
  vswprintf(buffer, kTextChars, format, args);
  buffer[kTextChars - 1] = L'\0';
}

// Wide text to UTF-8 for the standard streams and file names. A value that is no Unicode
// scalar becomes U+FFFD.
std::string EncodeUtf8(const wchar_t* text) { return qx::WideToUtf8(text); }

// Converts the text to the program's ANSI code page into out, at most capacity bytes, cut
// before the first character that does not fit whole. A character the code page lacks
// becomes one '?' per UTF-16 unit. Returns the bytes written.
size_t ConvertToProgramAnsi(const wchar_t* text, char* out, size_t capacity) {
  size_t used = 0;
  for (; *text != L'\0'; ++text) {
    const wchar_t c = *text;
    std::string bytes;
    if (static_cast<uint32_t>(c) < 0x80) {
      bytes.assign(1, static_cast<char>(c));
    } else {
      bytes = qx::WideToAnsi(std::wstring(1, c));
      // The platform gives one '?' per character; a character above U+FFFF is two units.
      if (bytes == "?" && static_cast<uint32_t>(c) > 0xFFFF) bytes = "??";
      if (bytes.empty()) bytes = "?";
    }
    if (bytes.size() > capacity - used) break;
    std::memcpy(out + used, bytes.data(), bytes.size());
    used += bytes.size();
  }
  return used;
}

void WriteAllToStderr(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void WriteDebugOutput(const wchar_t* text) {
  DebugOutputSink sink = g_debugSink.load(std::memory_order_acquire);
  if (sink != nullptr) {
    sink(text);
    return;
  }
  WriteAllToStderr(EncodeUtf8(text));
}

// The default log file: qxlog.log in the per-user data folder of the program (created when
// missing; a private folder under the temporary folder when the user's cannot be had).
std::string DefaultFileLogPath() {
  const qx::FolderInfo data = qx::GetAppDataFolder();
  if (data.path.empty()) return std::string();
  return data.path + "/qxlog.log";
}

uint32_t ResolveErrorCode(int32_t code) {
  return code == -1 ? qx::GetLastErrorCode() : static_cast<uint32_t>(code);
}

}  // namespace

void DebugPrint(const wchar_t* format, ...) {
  if (!g_bTraceOn.load(std::memory_order_relaxed)) return;
  wchar_t text[kTextChars];
  va_list args;
  va_start(args, format);
  FormatBounded(text, format, args);
  va_end(args);
  WriteDebugOutput(text);
}

void SetTraceEnabled(bool on) { g_bTraceOn.store(on, std::memory_order_relaxed); }

bool IsTraceEnabled() { return g_bTraceOn.load(std::memory_order_relaxed); }

void AppendFileLog(const wchar_t* format, ...) {
  wchar_t text[kTextChars];
  va_list args;
  va_start(args, format);
  FormatBounded(text, format, args);
  va_end(args);

  const std::string path = GetFileLogPath();
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return;  // the line is lost, as documented

  char line[kLineBytes] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  size_t used = 0;
  if (localtime_r(&now, &local) != nullptr) used = std::strftime(line, 9, "%H:%M:%S", &local);
  if (used != 8) {
    std::memcpy(line, "00:00:00", 8);
    used = 8;
  }
  line[used++] = '-';
  used += ConvertToProgramAnsi(text, line + used, kLineBytes - used - 2);
  line[used++] = '\r';
  line[used++] = '\n';

  // One write of the whole line: with O_APPEND concurrent writers do not interleave.
  size_t done = 0;
  while (done < used) {
    ssize_t n = ::write(fd, line + done, used - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

void SetFileLogPath(const wchar_t* path) {
  if (path == nullptr) {
    g_bLogPathSet = false;
    std::wmemset(g_szLogPath, L'\0', kPathChars);
    return;
  }
  std::wmemset(g_szLogPath, L'\0', kPathChars);
  size_t n = 0;
  while (n < kPathChars - 1 && path[n] != L'\0') {
    g_szLogPath[n] = path[n];
    ++n;
  }
  g_bLogPathSet = true;
}

std::string GetFileLogPath() {
  if (g_bLogPathSet) return EncodeUtf8(g_szLogPath);
  return DefaultFileLogPath();
}

void TraceErrorText(int32_t code) {
  const std::wstring text = qx::GetErrorText(ResolveErrorCode(code)) + L"\n";
  WriteDebugOutput(text.c_str());
}

void ShowErrorTextBox(int32_t code) {
  const std::wstring text = qx::GetErrorText(ResolveErrorCode(code));
  const wchar_t* caption = L"提示";
  ErrorBoxHandler handler = g_errorBox.load(std::memory_order_acquire);
  if (handler != nullptr) {
    handler(text.c_str(), caption);
    return;
  }
  WriteAllToStderr(EncodeUtf8(caption) + ": " + EncodeUtf8(text.c_str()) + "\n");
}

void SetDebugOutputSink(DebugOutputSink sink) { g_debugSink.store(sink, std::memory_order_release); }

void SetErrorBoxHandler(ErrorBoxHandler handler) { g_errorBox.store(handler, std::memory_order_release); }
