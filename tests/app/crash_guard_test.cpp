// Failure handling: guarded calls survive exceptions and crash signals; an unguarded crash
// leaves "Error.tmp" and ends the process. The crashes run in child processes (death tests
// in the "threadsafe" style: the child is a fresh run of this binary).
#include "app/crash_guard.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <thread>

#include "app/app_globals.h"
#include "app_test_support.h"
#include "sanitizers.h"
#include "test_support.h"

namespace {

// A fixed report path per test: the death-test child re-runs the test body from the start.
std::filesystem::path ReportPath(const std::string& test) {
  auto dir = apptest::BinaryDir() / "tests" / "app-crash" / test;
  std::filesystem::create_directories(dir);
  return dir / "Error.tmp";
}

void NullWrite() {
  // The pointer itself is volatile: a compiler that sees a constant null may drop the write
  // (gcc at -O1 does) or turn it into another trap.
  volatile int* volatile p = nullptr;
  *p = 1;
}

volatile int g_sink = 0;

void DivideByZero() {
  volatile int zero = 0;
  volatile int one = 1;
  g_sink = one / zero;
}

// The sanitizers take over crash signals, division by zero and oversized allocations
// themselves; the tests of our own handling are for builds without them.
#if QXTEST_ADDRESS_SANITIZER || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class CrashGuard : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

#define SKIP_UNDER_SANITIZERS() \
  if (kSanitized) GTEST_SKIP() << "the sanitizers handle crashes and allocation failures themselves"

TEST_F(CrashGuard, ExceptionsFailOnlyTheGuardedCall) {
  int sig = -1;
  EXPECT_EQ(RunGuarded([] { throw std::runtime_error("plug-in failed"); }, &sig), GuardResult::kException);
  EXPECT_EQ(sig, 0);
  EXPECT_EQ(RunGuarded([] { throw 1; }), GuardResult::kException);
  int ran = 0;
  EXPECT_EQ(RunGuarded([&] { ran = 1; }), GuardResult::kOk);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(IsInsideGuard());
  EXPECT_EQ(RunGuarded([] { EXPECT_TRUE(IsInsideGuard()); }), GuardResult::kOk);
}

TEST_F(CrashGuard, AllocationFailureThrowsBadAlloc) {
  SKIP_UNDER_SANITIZERS();
  InstallFailureHandlers();
  volatile size_t huge = static_cast<size_t>(1) << 62;
  char* volatile block = nullptr;
  EXPECT_THROW({ block = new char[huge]; }, std::bad_alloc);
  delete[] block;
}

TEST_F(CrashGuard, ChildSurvivesCrashesInsideGuardedCalls) {
  SKIP_UNDER_SANITIZERS();
  const auto report = ReportPath("guarded");
  std::filesystem::remove(report);
  EXPECT_EXIT(
      {
        SetCrashReportPath(report.string());
        InstallFailureHandlers();
        int sig = 0;
        int failures = 0;
        if (RunGuarded(NullWrite, &sig) != GuardResult::kCrash || sig != SIGSEGV) failures |= 1;
        if (RunGuarded(DivideByZero, &sig) != GuardResult::kCrash || sig != SIGFPE) failures |= 2;
        // Guards nest: the inner one catches, the outer call goes on.
        GuardResult inner = GuardResult::kOk;
        if (RunGuarded([&] { inner = RunGuarded(NullWrite); }) != GuardResult::kOk ||
            inner != GuardResult::kCrash) {
          failures |= 4;
        }
        // After the guards the handler is still in place and the thread is outside any guard.
        if (IsInsideGuard()) failures |= 8;
        if (RunGuarded(NullWrite) != GuardResult::kCrash) failures |= 16;
        std::_Exit(failures == 0 ? 42 : 100 + failures);
      },
      ::testing::ExitedWithCode(42), "");
  EXPECT_FALSE(std::filesystem::exists(report)) << "a caught crash leaves no report";
}

TEST_F(CrashGuard, UnguardedCrashLeavesReportAndEnds) {
  SKIP_UNDER_SANITIZERS();
  const auto report = ReportPath("unguarded");
  std::filesystem::remove(report);
  EXPECT_EXIT(
      {
        SetCrashReportPath(report.string());
        InstallFailureHandlers();
        NullWrite();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  ASSERT_TRUE(std::filesystem::exists(report));
  CrashReport parsed;
  ASSERT_TRUE(ReadCrashReport(report.string(), &parsed));
  EXPECT_EQ(parsed.Signal, SIGSEGV);
  EXPECT_EQ(parsed.Address, 0u);
  EXPECT_GT(parsed.Code, 0);
  EXPECT_GT(parsed.ModifiedTime, 0);
  const auto bytes = qxtest::ReadFileBytes(report);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("backtrace:\n"), std::string::npos);
  EXPECT_GT(text.size(), text.find("backtrace:\n") + 12) << "at least one frame";
  EXPECT_EQ(FormatCrashMessage(parsed), L"程序发生异常崩溃( code:b address:0 )");
  EXPECT_EQ(std::filesystem::status(report).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
}

TEST_F(CrashGuard, SignalsSentFromOutsideAreNotCaughtByAGuard) {
  SKIP_UNDER_SANITIZERS();
  const auto report = ReportPath("sent");
  std::filesystem::remove(report);
  EXPECT_EXIT(
      {
        SetCrashReportPath(report.string());
        InstallFailureHandlers();
        RunGuarded([] { raise(SIGSEGV); });
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  CrashReport parsed;
  EXPECT_TRUE(ReadCrashReport(report.string(), &parsed));
}

TEST_F(CrashGuard, UncaughtExceptionAndAbortLeaveReport) {
  SKIP_UNDER_SANITIZERS();
  const auto report = ReportPath("abort");
  std::filesystem::remove(report);
  EXPECT_EXIT(
      {
        SetCrashReportPath(report.string());
        InstallFailureHandlers();
        // An exception leaving a thread's function ends in std::terminate, then abort().
        std::thread([] { throw std::logic_error("nobody catches this"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  CrashReport parsed;
  ASSERT_TRUE(ReadCrashReport(report.string(), &parsed));
  EXPECT_EQ(parsed.Signal, SIGABRT);
}

TEST_F(CrashGuard, QuietExitEndsWithoutReport) {
  SKIP_UNDER_SANITIZERS();
  const auto report = ReportPath("quiet");
  std::filesystem::remove(report);
  EXPECT_EXIT(
      {
        SetCrashReportPath(report.string());
        InstallFailureHandlers();
        g_nQuietExit = 1;
        NullWrite();
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(std::filesystem::exists(report));
}

TEST_F(CrashGuard, ReadsOnlyItsOwnReports) {
  qxtest::ScratchDir dir;
  CrashReport parsed;
  EXPECT_FALSE(ReadCrashReport((dir / "missing").string(), &parsed));
  std::ofstream(dir / "foreign") << "MDMP not ours\nsignal=11\n";
  EXPECT_FALSE(ReadCrashReport((dir / "foreign").string(), &parsed));
  std::ofstream(dir / "ours") << kCrashReportMagic
                              << "\nsignal=7\ncode=2\naddress=0xdeadbeef\npid=1\nbacktrace:\n";
  ASSERT_TRUE(ReadCrashReport((dir / "ours").string(), &parsed));
  EXPECT_EQ(parsed.Signal, 7);
  EXPECT_EQ(parsed.Code, 2);
  EXPECT_EQ(parsed.Address, 0xdeadbeefu);
  EXPECT_EQ(FormatCrashMessage(parsed), L"程序发生异常崩溃( code:7 address:deadbeef )");
  {
    std::ofstream big(dir / "big");
    big << kCrashReportMagic << "\nsignal=11\n" << std::string(kMaxCrashReportBytes, 'x');
  }
  EXPECT_FALSE(ReadCrashReport((dir / "big").string(), &parsed));
}

}  // namespace
