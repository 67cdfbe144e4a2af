// Failure handling of the process: allocation failures, guarded calls, the crash report.
#include "app/crash_guard.h"

#include <execinfo.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <vector>

#include "app/app_globals.h"

namespace {

// The signals that end the process as a crash. The first four are raised by a faulting
// instruction and may be caught by a guard.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Size of an alternate signal stack (the handler formats numbers and walks the stack).
constexpr size_t kAltStackBytes = 64 * 1024;

struct GuardFrame {
  sigjmp_buf env;
  GuardFrame* prev = nullptr;
  volatile sig_atomic_t signal = 0;
};

// The innermost guard of the thread. Initial-exec TLS: read in the signal handler without
// any lazy allocation.
__attribute__((tls_model("initial-exec"))) thread_local GuardFrame* t_pGuard = nullptr;

// The report path as the handler opens it; written before worker threads exist.
char g_szReportPath[4096] = {0};
volatile sig_atomic_t g_bInCrash = 0;

// An alternate signal stack for the calling thread, freed when the thread ends.
class CAltStack {
 public:
  CAltStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // has one
    m_pStack = static_cast<char*>(std::malloc(kAltStackBytes));
    if (!m_pStack) return;
    stack_t ss{};
    ss.ss_sp = m_pStack;
    ss.ss_size = kAltStackBytes;
    ss.ss_flags = 0;
    if (sigaltstack(&ss, nullptr) != 0) {
      std::free(m_pStack);
      m_pStack = nullptr;
    }
  }
  ~CAltStack() {
    if (!m_pStack) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    std::free(m_pStack);
  }
  CAltStack(const CAltStack&) = delete;
  CAltStack& operator=(const CAltStack&) = delete;

 private:
  char* m_pStack = nullptr;
};

void EnsureAltStack() { thread_local CAltStack t_altStack; }

bool IsGuardableSignal(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL; }

// ---- async-signal-safe output ----

void WriteAll(int fd, const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

void WriteNumber(int fd, uint64_t value, unsigned base, bool negative = false) {
  char buf[32];
  size_t pos = sizeof(buf);
  do {
    const unsigned digit = static_cast<unsigned>(value % base);
    buf[--pos] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
    value /= base;
  } while (value != 0 && pos > 1);
  if (negative) buf[--pos] = '-';
  WriteAll(fd, buf + pos, sizeof(buf) - pos);
}

void WriteSigned(int fd, int64_t value) {
  const bool negative = value < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  WriteNumber(fd, magnitude, 10, negative);
}

void WriteCrashReport(int sig, const siginfo_t* info) {
  if (g_szReportPath[0] == '\0') return;
  const int fd = open(g_szReportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  WriteText(fd, kCrashReportMagic);
  WriteText(fd, "\nsignal=");
  WriteSigned(fd, sig);
  WriteText(fd, "\ncode=");
  WriteSigned(fd, info ? info->si_code : 0);
  WriteText(fd, "\naddress=0x");
  WriteNumber(fd, info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0, 16);
  WriteText(fd, "\npid=");
  WriteSigned(fd, getpid());
  WriteText(fd, "\nbacktrace:\n");
  void* frames[kMaxCrashFrames];
  const int n = backtrace(frames, kMaxCrashFrames);
  if (n > 0) backtrace_symbols_fd(frames, n, fd);
  close(fd);
}

void CrashSignalHandler(int sig, siginfo_t* info, void* /*context*/) {
  // A fault raised by this thread's own instruction inside a guard fails only that call.
  // si_code > 0 means the kernel raised it; kill() and raise() give SI_USER or SI_TKILL.
  GuardFrame* guard = t_pGuard;
  if (guard != nullptr && IsGuardableSignal(sig) && info != nullptr && info->si_code > 0) {
    guard->signal = sig;
    siglongjmp(guard->env, 1);
  }
  if (g_nQuietExit.load(std::memory_order_relaxed) != 0) _exit(0);
  if (g_bInCrash) _exit(128 + sig);  // a fault while reporting a fault
  g_bInCrash = 1;
  WriteCrashReport(sig, info);
  // End with the same signal: the default action takes over once this handler returns.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

void InstallSignalHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // backtrace() loads its unwinder on first use, which allocates: do it now, not in the
    // handler.
    void* warm[4];
    backtrace(warm, 4);
    EnsureAltStack();
    struct sigaction sa {};
    sa.sa_sigaction = CrashSignalHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int sig : kCrashSignals) sigaction(sig, &sa, nullptr);
  });
}

[[noreturn]] void NewHandler() { throw std::bad_alloc(); }

}  // namespace

void InstallFailureHandlers() {
  std::set_new_handler(NewHandler);
  InstallSignalHandlers();
}

void SetCrashReportPath(const std::string& path) {
  if (path.size() >= sizeof(g_szReportPath)) {
    g_szReportPath[0] = '\0';
    return;
  }
  std::memcpy(g_szReportPath, path.c_str(), path.size() + 1);
}

std::string GetCrashReportPath() { return g_szReportPath; }

GuardResult RunGuarded(const std::function<void()>& fn, int* signal) {
  InstallSignalHandlers();
  EnsureAltStack();
  GuardFrame frame;
  frame.prev = t_pGuard;
  volatile GuardResult result = GuardResult::kOk;
  if (sigsetjmp(frame.env, 1) == 0) {
    t_pGuard = &frame;
    try {
      if (fn) fn();
    } catch (...) {
      result = GuardResult::kException;
    }
    t_pGuard = frame.prev;
  } else {
    // Back from the signal handler (the signal mask was restored by siglongjmp).
    t_pGuard = frame.prev;
    result = GuardResult::kCrash;
  }
  if (signal) *signal = result == GuardResult::kCrash ? static_cast<int>(frame.signal) : 0;
  return result;
}

bool IsInsideGuard() { return t_pGuard != nullptr; }

bool ReadCrashReport(const std::string& path, CrashReport* out) {
  if (out == nullptr || path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_size) > kMaxCrashReportBytes) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<char> bytes(static_cast<size_t>(st.st_size) + 1, '\0');
  const size_t n = std::fread(bytes.data(), 1, static_cast<size_t>(st.st_size), f);
  std::fclose(f);
  std::string text(bytes.data(), n);
  const std::string magic = std::string(kCrashReportMagic) + "\n";
  if (text.compare(0, magic.size(), magic) != 0) return false;
  CrashReport report;
  auto field = [&text](const char* name, std::string* value) {
    const std::string key = std::string("\n") + name + "=";
    const size_t pos = text.find(key);
    if (pos == std::string::npos) return false;
    const size_t begin = pos + key.size();
    *value = text.substr(begin, text.find('\n', begin) - begin);
    return true;
  };
  std::string value;
  if (!field("signal", &value)) return false;
  report.Signal = std::atoi(value.c_str());
  if (field("code", &value)) report.Code = std::atoi(value.c_str());
  if (field("address", &value)) report.Address = std::strtoull(value.c_str(), nullptr, 16);
  report.ModifiedTime = static_cast<int64_t>(st.st_mtime);
  *out = report;
  return true;
}

std::wstring FormatCrashMessage(const CrashReport& report) {
  wchar_t text[128];
  std::swprintf(text, sizeof(text) / sizeof(text[0]), L"程序发生异常崩溃( code:%x address:%llx )",
                static_cast<unsigned>(report.Signal), static_cast<unsigned long long>(report.Address));
  return text;
}
