// Diagnostic trace and file log.
#include "common/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/qx_error.h"
#include "platform/qx_fileio.h"
#include "test_support.h"

namespace {

// Checks the debug trace, the error texts and the file log by catching what they send out. The
// fixture puts process-wide hooks in place before each test and takes them out afterwards:
// CaptureSink and CaptureBox copy texts into two global vectors, which the test bodies compare.
// The file log is checked on disk instead, in scratch folders, with FileText reading the raw bytes
// back. Switch, hooks and log path are global state, so a test that changes them relies on
// TearDown to put the defaults back.
std::vector<std::wstring> g_captured;
void CaptureSink(const wchar_t* text) { g_captured.emplace_back(text); }

std::vector<std::pair<std::wstring, std::wstring>> g_boxes;
void CaptureBox(const wchar_t* text, const wchar_t* caption) { g_boxes.emplace_back(text, caption); }

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The vectors outlive a test, so without clearing them the size checks would also count texts
    // of the test before.
    g_captured.clear();
    g_boxes.clear();
    SetDebugOutputSink(&CaptureSink);
    SetErrorBoxHandler(&CaptureBox);
    SetTraceEnabled(false);
  }
  void TearDown() override {
    SetTraceEnabled(false);
    SetDebugOutputSink(nullptr);
    SetErrorBoxHandler(nullptr);
    // Null brings back the path worked out from the environment, so no later test logs into a
    // scratch folder of this one.
    SetFileLogPath(nullptr);
  }
};

// Sets an environment variable for the scope and restores it afterwards.
class ScopedEnv {
 public:
  // The name is kept as a pointer, not copied, so it must outlive the object; the literals used
  // below do.
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv. An
    // empty optional means the variable was not set, which differs from set but empty.
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (m_old) {
      setenv(m_name, m_old->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

std::string FileText(const std::filesystem::path& p) {
  std::vector<uint8_t> b = qxtest::ReadFileBytes(p);
  return std::string(b.begin(), b.end());
}

TEST_F(TraceTest, DebugPrintOnlyWhileSwitchedOn) {
  EXPECT_FALSE(IsTraceEnabled());
  DebugPrint(L"off %d\n", 1);
  EXPECT_TRUE(g_captured.empty());

  SetTraceEnabled(true);
  EXPECT_TRUE(IsTraceEnabled());
  DebugPrint(L"[QXRestore] Disk %d size=%ls type=%x\n", 2, L"1.50 GB", 0x07);
  DebugPrint(L"second");
  ASSERT_EQ(g_captured.size(), 2u);
  EXPECT_EQ(g_captured[0], L"[QXRestore] Disk 2 size=1.50 GB type=7\n");
  EXPECT_EQ(g_captured[1], L"second");

  SetTraceEnabled(false);
  DebugPrint(L"off again");
  EXPECT_EQ(g_captured.size(), 2u);
}

TEST_F(TraceTest, DebugPrintCutsLongTextAndSurvivesBadFormats) {
  SetTraceEnabled(true);
  const std::wstring longText(2000, L'x');
  DebugPrint(L"%ls", longText.c_str());
  DebugPrint(L"ab%sZ", "\xff\xfe");  // not a valid multibyte text: what was formatted stays
  DebugPrint(nullptr);
  ASSERT_EQ(g_captured.size(), 3u);
  // Of 2000 characters 511 come out, with no mark or line end added at the cut.
  EXPECT_EQ(g_captured[0], std::wstring(511, L'x'));
  EXPECT_EQ(g_captured[1].substr(0, 2), L"ab");
  EXPECT_EQ(g_captured[2], L"");
}

TEST_F(TraceTest, AppendFileLogCreatesFileAndAppendsLines) {
  qxtest::ScratchDir dir;
  const auto log = dir / "qxlog.log";
  SetFileLogPath(log.wstring().c_str());
  EXPECT_EQ(GetFileLogPath(), log.string());

  AppendFileLog(L"first %d", 1);  // switch off: the log is written anyway
  AppendFileLog(L"坏扇区 %ls", L"ok");
  const std::string text = FileText(log);
  // The first stamp is captured for the clock check below. The second line must hold the three
  // Chinese characters as six GBK bytes, not as UTF-8.
  const std::regex line(
      R"(([0-9]{2}):([0-9]{2}):([0-9]{2})-first 1\r\n[0-9]{2}:[0-9]{2}:[0-9]{2}-\xBB\xB5\xC9\xC8\xC7\xF8 ok\r\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, line)) << text;

  // The stamp is the local time of the call, give or take the minute it was written in.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int stamp = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
  const int clock = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  EXPECT_LE(std::abs(clock - stamp) % (24 * 3600), 60);
  EXPECT_TRUE(g_captured.empty());
}

// A line keeps within 528 bytes: a long double-byte text is cut at a character boundary.
TEST_F(TraceTest, AppendFileLogBoundsTheLine) {
  // Stamp, dash and line end take 11 bytes, which leaves 517 of the 528 for the text. ASCII stops
  // earlier, at 511 characters. 258 double-byte characters give 516 + 11 = 527 bytes, and one more
  // would not fit; with a leading "a" the line is exactly 528.
  struct Case {
    const char* name;
    std::wstring text;
    std::string expectedText;
  };
  const Case cases[] = {
      {"AsciiCutTo511", std::wstring(600, L'a'), std::string(511, 'a')},
      {"DoubleByteCutAtBoundary", std::wstring(600, L'中'),
       [] {
         std::string s;
         for (int i = 0; i < 258; ++i) s += "\xD6\xD0";
         return s;
       }()},
      {"OddCutLeavesNoHalfCharacter", L"a" + std::wstring(600, L'中'),
       [] {
         std::string s = "a";
         for (int i = 0; i < 258; ++i) s += "\xD6\xD0";
         return s;
       }()},
      {"UnconvertibleBecomesQuestionMarks", L"x\u0E01\U0001F600y", "x???y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qxtest::ScratchDir dir;
    const auto log = dir / "long.log";
    SetFileLogPath(log.wstring().c_str());
    AppendFileLog(L"%ls", c.text.c_str());
    const std::string text = FileText(log);
    // Nine bytes of stamp and dash and two of line end are the least a line has; with fewer, the
    // size minus 11 below would wrap round.
    ASSERT_GE(text.size(), 11u);
    EXPECT_LE(text.size(), 528u);
    EXPECT_EQ(text.substr(8, 1), "-");
    EXPECT_EQ(text.substr(9, text.size() - 11), c.expectedText);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  }
}

TEST_F(TraceTest, AppendFileLogLosesLineSilentlyWhenFileCannotBeOpened) {
  qxtest::ScratchDir dir;
  const auto missingFolder = dir / "no-such-folder" / "x.log";
  SetFileLogPath(missingFolder.wstring().c_str());
  AppendFileLog(L"lost");
  EXPECT_FALSE(std::filesystem::exists(missingFolder));

  SetFileLogPath(dir.Path().wstring().c_str());  // a folder is no log file
  AppendFileLog(L"lost too");
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path()));
}

TEST_F(TraceTest, LogPathIsCutAt259Characters) {
  const std::wstring longPath = L"/tmp/" + std::wstring(400, L'p');
  SetFileLogPath(longPath.c_str());
  // The 5 characters of "/tmp/" and 254 more make 259.
  EXPECT_EQ(GetFileLogPath(), "/tmp/" + std::string(254, 'p'));
}

TEST_F(TraceTest, DefaultLogPathIsInUserDataFolder) {
  qxtest::ScratchDir dir;
  // The default path follows the environment at the time of the request, so the three blocks below
  // can each set other variables and get another path.
  SetFileLogPath(nullptr);
  {
    ScopedEnv xdg("XDG_DATA_HOME", dir.Path().c_str());
    EXPECT_EQ(GetFileLogPath(), (dir / "QXRecovery" / "qxlog.log").string());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "QXRecovery"));  // made on demand
    AppendFileLog(L"default %ls", L"path");
    EXPECT_NE(FileText(dir / "QXRecovery" / "qxlog.log").find("-default path\r\n"), std::string::npos);
  }
  {
    const std::string home = (dir / "home").string();
    // A relative value is passed over, and the path comes from HOME instead.
    ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
    ScopedEnv homeEnv("HOME", home.c_str());
    EXPECT_EQ(GetFileLogPath(), home + "/.local/share/QXRecovery/qxlog.log");
  }
  {
    // No usable data folder: a private folder under the temporary folder, never a path
    // in the root of the file system.
    std::filesystem::create_directories(dir / "tmp");
    qxtest::WriteFileBytes(dir / "file", {'x'});
    const std::string tmp = (dir / "tmp").string();
    const std::string file = (dir / "file").string();
    ScopedEnv tmpEnv("TMPDIR", tmp.c_str());
    // The variable names a regular file, so no folder can be made under it and the temporary
    // folder has to serve.
    ScopedEnv xdg("XDG_DATA_HOME", file.c_str());
    const std::string path = GetFileLogPath();
    EXPECT_EQ(path.rfind(tmp + "/QXRecovery-", 0), 0u) << path;
    EXPECT_EQ(std::filesystem::path(path).filename(), "qxlog.log");
    AppendFileLog(L"fallback");
    EXPECT_NE(FileText(path).find("-fallback\r\n"), std::string::npos);
  }
}

TEST_F(TraceTest, ErrorTextOfLastFailedCall) {
  // The failed open leaves its error code behind, and -1 then asks for the text of that last code;
  // a call in between could overwrite it.
  EXPECT_EQ(qx::OpenReadOnly("/no/such/file/anywhere"), qx::kInvalidHandle);
  TraceErrorText(-1);
  ASSERT_EQ(g_captured.size(), 1u);
  EXPECT_EQ(g_captured[0], qx::GetErrorText(qx::kErrFileNotFound) + L"\n");

  TraceErrorText(static_cast<int32_t>(qx::kErrCrc));  // written whatever the switch says
  ASSERT_EQ(g_captured.size(), 2u);
  EXPECT_EQ(g_captured[1], qx::GetErrorText(qx::kErrCrc) + L"\n");

  qx::SetLastErrorCode(qx::kErrAccessDenied);
  ShowErrorTextBox(-1);
  ShowErrorTextBox(12345);
  ASSERT_EQ(g_boxes.size(), 2u);
  EXPECT_EQ(g_boxes[0].first, qx::GetErrorText(qx::kErrAccessDenied));
  EXPECT_EQ(g_boxes[0].second, L"提示");
  EXPECT_EQ(g_boxes[1].first, qx::GetErrorText(12345));
}

// Without installed hooks the trace and the error box go to standard error, in UTF-8.
TEST_F(TraceTest, DefaultOutputIsStandardError) {
  qxtest::ScratchDir dir;
  const auto errFile = dir / "stderr.txt";
  // Anything still buffered goes to the real standard error before the descriptor is swapped, so
  // it cannot end up in the compared file.
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, STDERR_FILENO);
  ::close(fd);

  SetDebugOutputSink(nullptr);
  SetErrorBoxHandler(nullptr);
  SetTraceEnabled(true);
  DebugPrint(L"扇区 %d\n", 5);
  ShowErrorTextBox(static_cast<int32_t>(qx::kErrCrc));

  // The real standard error is put back before the comparison, so a mismatch does not leave later
  // tests writing to the file.
  dup2(saved, STDERR_FILENO);
  ::close(saved);
  // The trace text comes first, then the box as caption, colon, blank and text, closed by a line
  // end.
  const std::string expected = "\xE6\x89\x87\xE5\x8C\xBA 5\n\xE6\x8F\x90\xE7\xA4\xBA: " +
                               std::string("Data error (cyclic redundancy check).\n");
  EXPECT_EQ(FileText(errFile), expected);
}

}  // namespace
