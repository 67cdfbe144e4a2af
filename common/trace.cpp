#include "common/trace.h"

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "platform/qx_error.h"

namespace {

// Formatted text of one trace or log call, terminator included.
constexpr size_t kTextChars = 512;
// One log line: time (8), '-', the converted text and CR LF; no terminator is written.
constexpr size_t kLineBytes = 528;
// Log file path, terminator included.
constexpr size_t kPathChars = 260;

constexpr const char* kProgramCodePage = "CP936";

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
std::string EncodeUtf8Local(const wchar_t* text) {
  std::string out;
  for (; *text != L'\0'; ++text) {
    uint32_t c = static_cast<uint32_t>(*text);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Converts the text to the program's ANSI code page (CP936) into out, at most capacity
// bytes, cut before the first character that does not fit whole. A character the code
// page lacks becomes one '?' per UTF-16 unit. Returns the bytes written.
size_t ConvertToProgramAnsiLocal(const wchar_t* text, char* out, size_t capacity) {
  iconv_t cd = iconv_open(kProgramCodePage, "WCHAR_T");
  const bool haveConverter = cd != reinterpret_cast<iconv_t>(-1);
  size_t used = 0;
  for (; *text != L'\0'; ++text) {
    const wchar_t c = *text;
    char bytes[8];
    size_t n = 0;
    if (static_cast<uint32_t>(c) < 0x80) {
      bytes[n++] = static_cast<char>(c);
    } else if (haveConverter) {
      wchar_t in[1] = {c};
      char* inPtr = reinterpret_cast<char*>(in);
      size_t inLeft = sizeof(in);
      char* outPtr = bytes;
      size_t outLeft = sizeof(bytes);
      if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && inLeft == 0) {
        n = static_cast<size_t>(outPtr - bytes);
      }
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    if (n == 0) {
      bytes[n++] = '?';
      if (static_cast<uint32_t>(c) > 0xFFFF) bytes[n++] = '?';
    }
    if (n > capacity - used) break;
    std::memcpy(out + used, bytes, n);
    used += n;
  }
  if (haveConverter) iconv_close(cd);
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
  WriteAllToStderr(EncodeUtf8Local(text));
}

// The default log file: qxlog.log in the per-user data folder of the program.
std::string DefaultFileLogPathLocal() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && dataHome[0] == '/') return std::string(dataHome) + "/QXRecovery/qxlog.log";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/share/QXRecovery/qxlog.log";
  return std::string();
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
  std::tm local {};
  size_t used = 0;
  if (localtime_r(&now, &local) != nullptr) used = std::strftime(line, 9, "%H:%M:%S", &local);
  if (used != 8) {
    std::memcpy(line, "00:00:00", 8);
    used = 8;
  }
  line[used++] = '-';
  used += ConvertToProgramAnsiLocal(text, line + used, kLineBytes - used - 2);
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
  if (g_bLogPathSet) return EncodeUtf8Local(g_szLogPath);
  return DefaultFileLogPathLocal();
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
  WriteAllToStderr(EncodeUtf8Local(caption) + ": " + EncodeUtf8Local(text.c_str()) + "\n");
}

void SetDebugOutputSink(DebugOutputSink sink) { g_debugSink.store(sink, std::memory_order_release); }

void SetErrorBoxHandler(ErrorBoxHandler handler) { g_errorBox.store(handler, std::memory_order_release); }
