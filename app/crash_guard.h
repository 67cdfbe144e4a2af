// Failure handling of the process: failed allocations as exceptions, guarded calls into code
// the program does not trust (format plug-ins, later the media code), and the crash report
// "Error.tmp" of an unhandled crash, which the next start shows and the online services
// upload.
//
// Guarded calls. RunGuarded runs a function so that a C++ exception thrown inside it fails
// only that call, and so does a crash signal raised by the calling thread inside it
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL): the signal handler jumps back to the guard with
// siglongjmp. The guard is per thread and guards nest. Limits of the crash recovery, which
// is a last resort and not a sandbox:
//   - destructors of the frames between the fault and the guard do not run: what the
//     faulting code allocated is leaked and locks it held stay held;
//   - a fault inside the C library's allocator or stdio (the plug-in corrupted the heap, or
//     crashed while holding the allocator's lock) can leave the process unable to allocate
//     or deadlocked later; nothing can repair that;
//   - only faults raised synchronously by the calling thread are caught; abort() (SIGABRT)
//     and signals sent by other processes or threads are treated as a crash of the program;
//   - a stack overflow is caught only while the thread has its alternate signal stack
//     (RunGuarded installs one for the calling thread).
//
// Unhandled crashes. Outside any guard a crash signal writes "Error.tmp" (signal, fault
// address, code, pid and a backtrace) with async-signal-safe calls only, then ends the
// process with the same signal. Nothing is shown from inside the failing process: the next
// start reads the report (ReadCrashReport) and shows the crash message. The quiet-exit flag
// (app_globals.h) ends the process at once, without a report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The report's first line, so that only our own reports are read back.
constexpr const char* kCrashReportMagic = "QXRecovery crash report";
// The report's file name in the per-user data folder.
constexpr const wchar_t* kCrashReportName = L"Error.tmp";
// Frames written to the report.
constexpr int kMaxCrashFrames = 64;
// A report longer than this is not read back (ours are a few KiB).
constexpr size_t kMaxCrashReportBytes = 256 * 1024;

// Installs the handlers: a new-handler that throws std::bad_alloc (also for allocations of
// the C++ library) and the crash-signal handlers on an alternate stack. An exception that
// nothing catches ends in abort(), so it leaves a report too. Idempotent.
void InstallFailureHandlers();

// Where the crash handler writes its report (a POSIX path, UTF-8); empty: no report file.
// Set once at start before worker threads exist (the handler reads it without a lock).
void SetCrashReportPath(const std::string& path);
std::string GetCrashReportPath();

enum class GuardResult {
  kOk,         // the function returned
  kException,  // it threw (any exception)
  kCrash,      // a crash signal ended it
};

// Runs fn under the calling thread's guard (see above). *signal (may be null) gets the
// signal number for kCrash, else 0.
GuardResult RunGuarded(const std::function<void()>& fn, int* signal = nullptr);

// True while the calling thread runs inside RunGuarded.
bool IsInsideGuard();

// What a crash report says.
struct CrashReport {
  int Signal = 0;
  int Code = 0;              // si_code of the signal
  uint64_t Address = 0;      // the fault address (si_addr)
  int64_t ModifiedTime = 0;  // the file's modification time (seconds since 1970)
};

// Reads a report file written by the crash handler. False when the file is missing, too
// large or not one of our reports.
bool ReadCrashReport(const std::string& path, CrashReport* out);

// The crash message of a report: "程序发生异常崩溃( code:%x address:%x )" filled with the
// signal number and the fault address.
std::wstring FormatCrashMessage(const CrashReport& report);
