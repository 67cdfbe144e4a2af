// Web links through a fake desktop opener, the folder chooser, waits that keep the windows
// alive, and the search for files by extension.
#include "app/common_ui/shell_functions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/language/language.h"
#include "common_ui_test_support.h"
#include "platform/env_guard.h"
#include "platform/qx_strings.h"
#include "test_support.h"

namespace {

using namespace msgtest;
namespace fs = std::filesystem;

TEST(OpenUrl, OnlyHttpAndHttpsAddresses) {
  struct Case {
    const wchar_t* url;
    const char* sent;  // "" when refused
  };
  const Case cases[] = {
      {L"https://www.example.com/", "https://www.example.com/"},
      {L"http://example.com", "http://example.com"},
      {L"HTTPS://Example.com/a?b=1&c=2#top", "HTTPS://Example.com/a?b=1&c=2#top"},
      {L"https://example.com/a%20b", "https://example.com/a%20b"},
      {L"https://example.com/$(id);'x'", "https://example.com/$(id);'x'"},  // never seen by a shell
      {L"https://example.com/f\u00fcr/\u4e2d", "https://example.com/f%C3%BCr/%E4%B8%AD"},
      {L"https://user@example.com:8080/p", "https://user@example.com:8080/p"},
      {L"file:///etc/passwd", ""},
      {L"/usr/bin/xterm", ""},
      {L"javascript:alert(1)", ""},
      {L"ftp://example.com/", ""},
      {L"mailto:a@example.com", ""},
      {L"https://", ""},
      {L"https:///path", ""},
      {L"http:/example.com", ""},
      {L"https://example.com/a b", ""},
      {L"https://example.com/\"quoted\"", ""},
      {L"https://example.com/`id`", ""},
      {L"https://example.com/a|b", ""},
      {L"https://example.com/<b>", ""},
      {L"https://example.com/a\nb", ""},
      {L"https://example.com/a\\b", ""},
      {L"https://example.com/%zz", ""},
      {L"https://example.com/%", ""},
      {L" https://example.com/", ""},
      {L"--help", ""},
      {L"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrepareUrlForOpener(c.url), c.sent) << qx::WideToUtf8(c.url);
    EXPECT_EQ(IsOpenableUrl(c.url), c.sent[0] != '\0') << qx::WideToUtf8(c.url);
  }
  EXPECT_FALSE(IsOpenableUrl(L"https://example.com/" + std::wstring(9000, L'a')));
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fake "xdg-open" on PATH that writes its argument count and arguments, one per line.
class FakeOpener {
 public:
  FakeOpener() {
    const fs::path script = m_dir.Path() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\n"
                             "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } "
                             ">> \"$QXR_FAKE_OPENER_LOG\"\n";
    ::chmod(script.c_str(), 0755);
    m_env.Set("PATH", m_dir.Path().string() + ":/usr/bin:/bin");
    m_env.Set("QXR_FAKE_OPENER_LOG", Log().string());
  }
  fs::path Log() const { return m_dir.Path() / "opened.log"; }
  // Waits until the log holds text (the opener runs on its own).
  bool WaitForLog(const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      if (ReadText(Log()) == text) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  qxtest::ScratchDir m_dir;
  qxtest::EnvGuard m_env;
};

TEST(OpenUrl, PassesTheAddressAsOneArgumentToTheDesktopOpener) {
  FakeOpener opener;
  // Refused addresses start nothing.
  EXPECT_FALSE(LaunchUrlOpener(L"file:///etc/passwd"));
  OpenUrl(qx::kNoWindow, L"javascript:alert(1)");
  OpenUrl(qx::kNoWindow, L"https://example.com/a b");
  // An address full of shell characters arrives whole, as the one argument.
  EXPECT_TRUE(LaunchUrlOpener(L"https://example.com/q?a=1&b=$(touch%20x);c='d'!e"));
  EXPECT_TRUE(opener.WaitForLog("1\n[https://example.com/q?a=1&b=$(touch%20x);c='d'!e]\n"))
      << ReadText(opener.Log());
}

TEST(OpenUrl, NoOpenerNoFallback) {
  qxtest::ScratchDir empty;
  qxtest::EnvGuard env;
  env.Set("PATH", empty.Path().string());
  EXPECT_FALSE(LaunchUrlOpener(L"https://example.com/"));
  OpenUrl(qx::kNoWindow, L"https://example.com/");  // gives up silently
}

TEST(StartDetachedProgram, RunsInItsFolderWithItsArgumentsAndNoOpenFiles) {
  qxtest::ScratchDir dir;
  const fs::path work = dir.Path() / "work";
  fs::create_directories(work);
  // An open file of ours, as a device would be: the program must not get it.
  const int held = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 3);
  const fs::path log = dir.Path() / "ran.log";
  const fs::path script = dir.Path() / "prog";
  // Writes its folder, its arguments and "held" when our descriptor reached it.
  std::ofstream(script) << "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; "
                           "if [ -e /proc/self/fd/" +
                               std::to_string(held) + " ]; then echo held; fi; } > \"" + log.string() +
                               ".tmp\" && mv \"" + log.string() + ".tmp\" \"" + log.string() + "\"\n";
  ::chmod(script.c_str(), 0755);
  ASSERT_TRUE(StartDetachedProgram(script.string(), {"a b", "$(id)"}, work.string()));
  std::string text;
  for (int i = 0; i < 500 && (text = ReadText(log)).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::close(held);
  EXPECT_EQ(text, fs::canonical(work).string() + "\n[a b]\n[$(id)]\n");
  // Nothing to start starts nothing.
  EXPECT_FALSE(StartDetachedProgram((dir.Path() / "missing").string(), {}));
  EXPECT_FALSE(StartDetachedProgram("", {}));
}

TEST(BrowseForFolder, TheChooserGetsTheTitleAndGivesTheFolder) {
  std::wstring titleSeen;
  qx::WindowId ownerSeen = 1;
  SetFolderChooserForTest([&](qx::WindowId owner, const std::wstring& title) {
    titleSeen = title;
    ownerSeen = owner;
    return std::wstring(L"/media/target");
  });
  EXPECT_EQ(BrowseForFolder(qx::kNoWindow), L"/media/target");
  EXPECT_EQ(titleSeen, L"Choose a folder for the recovered files");
  EXPECT_EQ(ownerSeen, qx::kNoWindow);
  SetFolderChooserForTest([](qx::WindowId, const std::wstring&) { return std::wstring(); });
  EXPECT_EQ(BrowseForFolder(qx::kNoWindow), L"");  // cancelled
  SetFolderChooserForTest(nullptr);
}

// The toolkit's own folder dialog, answered by a timer from inside its modal loop.
TEST(BrowseForFolder, ToolkitDialogChoosesOrCancels) {
  qxtest::ScratchDir dir;
  const fs::path target = dir.Path() / "target";
  fs::create_directories(target);
  QString titleSeen;
  auto answer = [&](bool accept) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, accept, &titleSeen, &target] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      timer->stop();
      timer->deleteLater();
      titleSeen = dialog->windowTitle();
      if (accept) {
        // The folder shown when the user presses the button is the one chosen.
        dialog->setDirectory(QString::fromStdString(target.string()));
        QMetaObject::invokeMethod(dialog, "accept");
      } else {
        dialog->reject();
      }
    });
    timer->start();
  };
  answer(true);
  EXPECT_EQ(BrowseForFolder(qx::kNoWindow), qx::Utf8ToWide(target.string()));
  EXPECT_EQ(titleSeen.toStdWString(), GetUIText(L"ChoosePath"));
  answer(false);
  EXPECT_EQ(BrowseForFolder(qx::kNoWindow), L"");
}

TEST(WaitWithMessagePump, PumpsOnlyWhenAsked) {
  // A null event returns at once.
  auto start = std::chrono::steady_clock::now();
  WaitWithMessagePump(static_cast<const qx::CEvent*>(nullptr), qx::kInfinite, true);
  WaitWithMessagePump(static_cast<qx::CWorkerThread*>(nullptr), qx::kInfinite, false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  // With pump: a call queued onto the UI thread runs while the wait goes on, and the wait
  // ends when the event is set.
  {
    qx::CEvent done;
    bool ranDuringWait = false;
    CUiApplication::RunOnUiThread([&] {
      ranDuringWait = !done.IsSet();
      done.Set();
    });
    WaitWithMessagePump(&done, 5000, true);
    EXPECT_TRUE(done.IsSet());
    EXPECT_TRUE(ranDuringWait);
  }
  // Without pump: the window thread blocks; the queued call waits for the next pump.
  {
    qx::CEvent never;
    bool ran = false;
    CUiApplication::RunOnUiThread([&] { ran = true; });
    start = std::chrono::steady_clock::now();
    WaitWithMessagePump(&never, 60, false);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    EXPECT_FALSE(ran);
    PumpUntil([&] { return ran; });
    EXPECT_TRUE(ran);
  }
  // A timeout with pump ends the wait with the event still clear.
  {
    qx::CEvent never;
    start = std::chrono::steady_clock::now();
    WaitWithMessagePump(&never, 50, true);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_FALSE(never.IsSet());
  }
}

TEST(WaitWithMessagePump, WaitsForAWorkerThread) {
  qx::CWorkerThread worker;
  qx::CEvent release;
  ASSERT_TRUE(worker.Start([&] { release.Wait(); }));
  bool ticked = false;
  CUiApplication::RunOnUiThread([&] {
    ticked = true;
    release.Set();
  });
  WaitWithMessagePump(&worker, 5000, true);
  EXPECT_TRUE(ticked);
  EXPECT_FALSE(worker.IsRunning());
  // From a thread other than the UI thread pumping is not possible: the call just waits.
  qx::CEvent set(true);
  std::thread([&] { WaitWithMessagePump(&set, qx::kInfinite, true); }).join();
}

void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(FindFilesByExtension, NamesContainingTheExtension) {
  qxtest::ScratchDir scratch;
  const fs::path root = scratch.Path() / "root";
  fs::create_directories(root / "x.jpg");
  fs::create_directories(root / "sub" / "deeper");
  fs::create_directories(root / ".hidden");
  Touch(root / "a.jpg");
  Touch(root / "a.jpg.txt");
  Touch(root / "B.JPG");
  Touch(root / "c.png");
  Touch(root / ".d.jpg");
  Touch(root / "x.jpg" / "in.jpg");
  Touch(root / "sub" / "e.JPEG");
  Touch(root / "sub" / "deeper" / "f.jpg");
  Touch(root / ".hidden" / "g.jpg");
  fs::create_directory_symlink(root / "sub", root / "link.jpg");  // listed, not followed
  const std::string r = root.string();

  struct Case {
    std::vector<std::string> extensions;
    std::vector<std::string> expect;
  };
  const Case cases[] = {
      {{".jpg"},
       {r + "/B.JPG", r + "/a.jpg", r + "/a.jpg.txt", r + "/link.jpg", r + "/sub/deeper/f.jpg",
        r + "/x.jpg/in.jpg", r + "/x.jpg"}},
      {{".png", ".jpeg"}, {r + "/c.png", r + "/sub/e.JPEG"}},
      {{".jpg", ".txt"},  // the first extension that matches counts: a.jpg.txt once
       {r + "/B.JPG", r + "/a.jpg", r + "/a.jpg.txt", r + "/link.jpg", r + "/sub/deeper/f.jpg",
        r + "/x.jpg/in.jpg", r + "/x.jpg"}},
      {{""},
       {r + "/B.JPG", r + "/a.jpg", r + "/a.jpg.txt", r + "/c.png", r + "/link.jpg", r + "/sub/deeper/f.jpg",
        r + "/sub/deeper", r + "/sub/e.JPEG", r + "/sub", r + "/x.jpg/in.jpg", r + "/x.jpg"}},
      {{".JPG"}, {}},  // names are lowered, the extensions are not
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> found;
    EXPECT_EQ(FindFilesByExtension(found, r, c.extensions), static_cast<int>(c.expect.size()));
    EXPECT_EQ(found, c.expect);
  }
  // A folder given with its trailing slash gives the same paths.
  std::vector<std::string> found;
  FindFilesByExtension(found, r + "/", {".png"});
  EXPECT_EQ(found, std::vector<std::string>{r + "/c.png"});
  // What was in found before counts; a folder that cannot be listed adds nothing.
  found = {"kept"};
  EXPECT_EQ(FindFilesByExtension(found, (root / "missing").string(), {""}), 1);
  EXPECT_EQ(FindFilesByExtension(found, (root / "a.jpg").string(), {""}), 1);
  EXPECT_EQ(FindFilesByExtension(found, "", {""}), 1);
  EXPECT_EQ(FindFilesByExtension(found, (root / "sub").string(), {".jpg"}), 2);
  EXPECT_EQ(found.back(), r + "/sub/deeper/f.jpg");
}

TEST(FindFilesByExtension, DepthIsCapped) {
  qxtest::ScratchDir scratch;
  fs::path p = scratch.Path();
  for (int i = 0; i < kMaxFindFilesDepth + 5; ++i) {
    p /= "d";
    fs::create_directory(p);
    Touch(p / ("f" + std::to_string(i) + ".txt"));
  }
  std::vector<std::string> found;
  FindFilesByExtension(found, scratch.Path().string(), {".txt"});
  // kMaxFindFilesDepth folder levels are listed, the top one (which holds no file here) among them.
  EXPECT_EQ(found.size(), static_cast<size_t>(kMaxFindFilesDepth - 1));
}

TEST(TextConversions, AnsiAndUtf8) {
  const std::string gbk = "\xD6\xD0\xCE\xC4";  // "中文" in code page 936
  const uint32_t saved = qx::GetAnsiCodePage();
  ASSERT_TRUE(qx::SetAnsiCodePage(936));
  EXPECT_EQ(AnsiToUtf8String(gbk), "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(Utf8ToAnsiString("\xE4\xB8\xAD\xE6\x96\x87"), gbk);
  EXPECT_EQ(AnsiToUtf8String(std::string("ab\0cd", 5)), "ab");
  qx::SetAnsiCodePage(saved);
}

}  // namespace
