// The installer windows, the main window's companion buttons and the about and feedback
// dialogs, offscreen, against a loopback server that serves dummy setups signed by openssl at
// test time (and a tampered copy) and decrypts the feedback it receives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "app/about_dlgs.h"
#include "app/install_dlgs.h"
#include "app/install_support.h"
#include "app/main_frame_commands.h"
#include "app_test_support.h"
#include "common/common_test_env.h"
#include "common/language/language.h"
#include "common/language/ui_texts.h"
#include "common/text_functions.h"
#include "online/http_transport.h"
#include "online/loopback_server.h"
#include "online/oem_settings.h"
#include "online/signed_setup.h"
#include "online/stats_client.h"
#include "platform/qx_registry.h"
#include "platform/qx_strings.h"

namespace {

namespace fs = std::filesystem;
using namespace qxapp;
using namespace qx::ui;
using apptest::ClickIn;
using apptest::PumpFor;
using apptest::PumpUntil;

// The fixture's server is built with this key and the feedback test copies it into StatsKey. Both
// sides need the same value, or the server could not decrypt what the dialog sends.
constexpr const char* kStatsKey = "0123456789abcdef";

// Reads the whole file, line ends included. A file that cannot be opened gives an empty string
// rather than an error, so callers can poll for a file that does not exist yet.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The settings, registry and temporary folder of one test, and a server with its setups.
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      m_folders.Env().Unset(name);
    ASSERT_TRUE(m_server.Running());
    ASSERT_TRUE(m_setups.Ok());
    // Both settings objects are process-wide. They go back to their defaults first, so an address
    // set by an earlier test cannot leak in, and only then get the values of this test's server.
    g_OnlineSettings = OnlineSettings();
    g_OemSettings = OemSettings();
    g_OnlineSettings.SigningKey = m_setups.PublicKey();
    g_OnlineSettings.UpdateHost = L"127.0.0.1:" + std::to_wstring(m_server.Port());
  }
  // The globals outlive the fixture, while the server and its keys end with it, so no address or
  // key may stay behind for the next test.
  void TearDown() override {
    g_OnlineSettings = OnlineSettings();
    g_OemSettings = OemSettings();
    g_StatsClient.StatsUrl.clear();
  }
  std::wstring Url(const std::string& name) const { return m_server.Url("/files/" + name); }
  // An installed companion's folder, whose program writes "started" into its marker; with
  // install, the program only appears when a setup copies it there.
  fs::path CompanionFolder(int kind, bool installed) {
    const fs::path folder = m_folders / (kind == 1 ? "android" : "second");
    fs::create_directories(folder);
    chmod(folder.c_str(), 0755);
    const std::string program = kind == 1 ? "AndroidRecover-qx" : "iPhoneRecover-qx";
    // The program is first written outside the product's folder. With installed it is copied in at
    // once; without, the folder stays empty until a setup runs m_installLine.
    const fs::path staged = m_folders / (program + ".staged");
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is made executable and copied. Single quotes keep a path with spaces in one piece.
    std::ofstream(staged) << "#!/bin/sh\necho started > '" << (folder / "started").string() << "'\n";
    chmod(staged.c_str(), 0755);
    if (installed) fs::copy_file(staged, folder / program, fs::copy_options::overwrite_existing);
    // The path is registered in both cases. A product that is not installed therefore has a
    // registry entry but no program in the folder it names.
    EXPECT_TRUE(qx::RegWriteString(qx::RegistryHive::LocalMachine,
                                   kind == 1 ? L"SOFTWARE\\QXAndroidRecover" : L"SOFTWARE\\QXiPhoneRecover",
                                   L"Path", qx::Utf8ToWide(folder.string())));
    // Each call overwrites this line, so a test that prepares two products must call last for the
    // one its setup is to install.
    m_installLine = "cp '" + staged.string() + "' '" + (folder / program).string() + "'";
    return folder;
  }
  // The whole text is compared, not just the file's existence: the shell creates the file before
  // echo writes to it, so a poll could otherwise succeed on an empty marker.
  static bool CompanionStarted(const fs::path& folder) { return ReadText(folder / "started") == "started\n"; }
  // Asks the server which files it handed out, one name per line. A failed request also gives an
  // empty string, the same as when nothing was served.
  std::string Served() const {
    std::wstring reply;
    if (!GetUrlStringChecked(m_server.Url("/last/files"), 1, &reply)) return {};
    return qx::WideToUtf8(reply);
  }
  // No download folder of ours is left in the temporary folder (the program keeps other
  // files of its own there).
  bool TempFolderEmpty() const {
    for (const auto& entry : fs::directory_iterator(m_folders / "tmp")) {
      const std::string name = entry.path().filename().string();
      // rfind with position 0 is a prefix test: "qxr-setup-12" counts as a leftover,
      // "old-qxr-setup-12" does not.
      if (name.rfind("qxr-setup-", 0) == 0 || name == "QXRecover") return false;
    }
    return true;
  }

  // The order of these members matters: m_setups is built from m_server.Folder(), so the server
  // must be declared before it. Destruction runs the other way round, so the setups go first.
  qxtest::UserFolders m_folders;
  qxtest::LoopbackServer m_server{false, kStatsKey};
  qxtest::SignedSetups m_setups{m_server.Folder()};
  std::string m_installLine;  // the shell line a companion's setup installs it with
};

// ---- the decoder pack ----

TEST_F(InstallerTest, DecoderDialogInstallsASignedPackByItself) {
  ASSERT_TRUE(m_setups.AddSigned("decode.exe"));
  EXPECT_FALSE(IsDecoderPackInstalled());
  auto dlg = std::make_unique<CInstallAppDlg>(qx::online::kInstallDecoderPack);
  ASSERT_TRUE(dlg->Create(qx::kNoWindow, L"", kUiWsDialog));
  EXPECT_EQ(dlg->FindControl(L"caption")->GetText(), L"Decoder");
  EXPECT_EQ(dlg->FindControl<CTabLayoutUI>(L"tabMain")->GetCurSel(), 1);
  // The dialog closes itself once the setup ran.
  ASSERT_TRUE(PumpUntil([&] { return !dlg->IsWindow(); }, 20000));
  EXPECT_TRUE(m_setups.Ran("decode.exe"));
  // The line breaks on both sides make this match a whole line of the marker, so a longer option
  // that merely contains "--silent" would not pass.
  EXPECT_NE(m_setups.MarkerText("decode.exe").find("\n--silent\n"), std::string::npos);
  EXPECT_TRUE(IsDecoderPackInstalled());
  // Polled, because the window can be gone a moment before the download folder is removed.
  EXPECT_TRUE(PumpUntil([&] { return TempFolderEmpty(); }, 2000));
}

TEST_F(InstallerTest, DecoderDialogRefusesATamperedPackAndStaysOpen) {
  ASSERT_TRUE(m_setups.AddTampered("decode.exe"));
  auto dlg = std::make_unique<CInstallAppDlg>(qx::online::kInstallDecoderPack);
  ASSERT_TRUE(dlg->Create(qx::kNoWindow, L"", kUiWsDialog));
  // Waits for the error title, which marks the end of the attempt; the checks below would prove
  // little while the download was still under way.
  ASSERT_TRUE(
      PumpUntil([&] { return dlg->FindControl(L"Title")->GetText() == GetUIText(L"DownloadErr"); }, 20000));
  EXPECT_FALSE(dlg->FindControl(L"progress")->IsVisible());
  EXPECT_FALSE(m_setups.Ran("decode.exe"));
  EXPECT_FALSE(IsDecoderPackInstalled());
  EXPECT_TRUE(dlg->IsWindow());
  EXPECT_TRUE(ClickIn(dlg.get(), L"btnClose"));
  EXPECT_TRUE(PumpUntil([&] { return !dlg->IsWindow(); }));
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(InstallerTest, DecoderDialogWithoutASigningKeySendsNothing) {
  ASSERT_TRUE(m_setups.AddSigned("decode.exe"));
  // The host and a properly signed pack are in place, so the missing key alone has to hold the
  // dialog back.
  g_OnlineSettings.SigningKey.clear();
  auto dlg = std::make_unique<CInstallAppDlg>(qx::online::kInstallDecoderPack);
  ASSERT_TRUE(dlg->Create(qx::kNoWindow, L"", kUiWsDialog));
  // Gives a download that was started by mistake time to reach the server before the empty list is
  // checked.
  PumpFor(50);
  EXPECT_EQ(dlg->FindControl(L"Title")->GetText(), GetUIText(L"ServiceNotSetUp"));
  EXPECT_FALSE(dlg->IsWorking());
  EXPECT_EQ(Served(), "");
  dlg->Close();
  EXPECT_TRUE(PumpUntil([&] { return !dlg->IsWindow(); }));
}

// ---- the install guide ----

TEST_F(InstallerTest, GuideShowsStatesAndInstallsAProductOnce) {
  const fs::path second = CompanionFolder(2, /*installed=*/true);
  // This call comes second on purpose: it leaves m_installLine set for the android product, which
  // the next line signs into the setup.
  const fs::path android = CompanionFolder(1, /*installed=*/false);
  ASSERT_TRUE(m_setups.AddSigned("android.run", m_installLine));
  // Only this product gets a setup address. The second one is already installed and has to open
  // without any.
  g_OemSettings.AndroidQXRestore = Url("android.run");
  auto guide = std::make_unique<CInstallGuideDlg>();
  ASSERT_TRUE(guide->Create(qx::kNoWindow, L"", kUiWsDialog));
  PumpFor(30);
  EXPECT_EQ(guide->FindControl(L"caption")->GetText(), GetUIText(L"ProductName"));
  EXPECT_EQ(guide->FindControl(L"btnAndroid")->GetText(), GetUIText(L"InstallNow"));
  EXPECT_EQ(guide->FindControl(L"btnQxRecover")->GetText(), GetUIText(L"Run"));
  // An installed product opens at once; nothing is fetched for it.
  ASSERT_TRUE(ClickIn(guide.get(), L"btnQxRecover"));
  EXPECT_TRUE(PumpUntil([&] { return CompanionStarted(second); }));
  EXPECT_FALSE(guide->IsWorking(2));

  ASSERT_TRUE(ClickIn(guide.get(), L"btnAndroid"));
  const InstallJobPtr first = guide->m_hAndroidThread;
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(guide->FindControl(L"btnAndroid")->IsEnabled());
  guide->OfferProduct(1);  // a second press while it runs starts nothing new
  EXPECT_EQ(guide->m_hAndroidThread, first);
  ASSERT_TRUE(PumpUntil([&] { return guide->GetButtonState(1) == kGuideInstalled; }, 20000));
  EXPECT_TRUE(PumpUntil([&] { return guide->FindControl(L"btnAndroid")->IsEnabled(); }));
  EXPECT_EQ(guide->FindControl(L"btnAndroid")->GetText(), GetUIText(L"Run"));
  EXPECT_EQ(guide->FindControl<CProgressUI>(L"progress_Android")->GetValue(), 100);
  EXPECT_TRUE(m_setups.Ran("android.run"));
  EXPECT_TRUE(PumpUntil([&] { return CompanionStarted(android); }));  // opened after its setup
  // The exact list shows one setup and one signature fetched. A second job from the repeated
  // press, or a download for the installed product, would add lines.
  EXPECT_EQ(Served(), "android.run\nandroid.run.sig\n");
  EXPECT_EQ(guide->m_bContinue, 1);
  ASSERT_TRUE(ClickIn(guide.get(), L"btnClose"));
  EXPECT_TRUE(PumpUntil([&] { return !guide->IsWindow(); }));
  EXPECT_EQ(guide->m_bContinue, 1);
}

TEST_F(InstallerTest, StartSwitchGuideAlwaysGoesOnToTheMainWindow) {
  // RunInstallGuide returns only when the guide is finished, so the buttons are pressed from a
  // timer that fires while it waits.
  QTimer script;
  int shown = 0;
  QObject::connect(&script, &QTimer::timeout, [&] {
    if (auto* guide = apptest::FindWindowOf<CInstallGuideDlg>(/*visibleOnly=*/true)) {
      ++shown;
      // The first tick that finds a guide presses btnIphone, and later ticks press btnClose. The
      // two calls below thus leave the guide by different buttons and must both return 1.
      ClickIn(guide, shown == 1 ? L"btnIphone" : L"btnClose");  // "skip" or "continue"
    }
  });
  script.start(10);
  EXPECT_EQ(RunInstallGuide(), 1);
  EXPECT_EQ(RunInstallGuide(), 1);
  script.stop();
  // At least two, not exactly two, because a tick may find the same guide again before it has
  // gone.
  EXPECT_GE(shown, 2);
}

TEST_F(InstallerTest, GuideReportsATamperedSetupAndOffersItAgain) {
  CompanionFolder(2, /*installed=*/false);
  ASSERT_TRUE(m_setups.AddTampered("second.run"));
  g_OemSettings.iPhoneQXRestore = Url("second.run");
  auto guide = std::make_unique<CInstallGuideDlg>();
  ASSERT_TRUE(guide->Create(qx::kNoWindow, L"", kUiWsDialog));
  PumpFor(30);
  // In place before the click, so that the error message is answered when it appears and does not
  // hold up the test.
  apptest::DialogCloser answer(apptest::DialogCloser::Scope::kMessages);
  ASSERT_TRUE(ClickIn(guide.get(), L"btnQxRecover"));
  ASSERT_TRUE(PumpUntil([&] { return answer.Count() > 0; }, 20000));
  EXPECT_TRUE(answer.Saw(L"DownloadErr"));
  // Waits for the job's end as well as the enabled button, since the state and the text below are
  // settled only after both.
  ASSERT_TRUE(PumpUntil(
      [&] { return !guide->IsWorking(2) && guide->FindControl(L"btnQxRecover")->IsEnabled(); }, 10000));
  EXPECT_EQ(guide->GetButtonState(2), kGuideNotInstalled);
  EXPECT_EQ(guide->FindControl(L"btnQxRecover")->GetText(), GetUIText(L"InstallNow"));
  EXPECT_FALSE(m_setups.Ran("second.run"));
  guide->Close();
  EXPECT_TRUE(PumpUntil([&] { return !guide->IsWindow(); }));
  EXPECT_TRUE(TempFolderEmpty());
}

// ---- the main window's companion buttons ----

class CompanionButtonTest : public InstallerTest {
 protected:
  // The base sets the server and settings first, so the window is created with them. TearDown runs
  // in the opposite order and closes the window while they still hold.
  void SetUp() override {
    InstallerTest::SetUp();
    m_frame = apptest::NewMainWindow();
    ASSERT_NE(m_frame, nullptr);
    PumpFor(30);
  }
  void TearDown() override {
    if (m_frame) apptest::CloseMainWindow(m_frame);
    InstallerTest::TearDown();
  }
  CMainFrame* m_frame = nullptr;
};

TEST_F(CompanionButtonTest, SignedSetupInstallsInPlaceAndOpensTheProduct) {
  const fs::path folder = CompanionFolder(1, /*installed=*/false);
  ASSERT_TRUE(m_setups.AddSigned("android.run", m_installLine));
  g_OemSettings.AndroidQXRestore = Url("android.run");
  ASSERT_TRUE(ClickIn(m_frame, L"btnQXAndroidRecover"));
  // The button gives its place to the progress bar while the installer runs.
  EXPECT_FALSE(m_frame->FindControl(L"btnQXAndroidRecover")->IsVisible());
  // Checked straight after the click without a wait, because a finished setup swaps the bar and
  // the button back.
  EXPECT_TRUE(m_frame->FindControl(L"InstallProgressAndroid")->IsVisible());
  ASSERT_TRUE(PumpUntil([&] { return m_frame->FindControl(L"btnQXAndroidRecover")->IsVisible(); }, 20000));
  EXPECT_FALSE(m_frame->FindControl(L"InstallProgressAndroid")->IsVisible());
  EXPECT_TRUE(m_setups.Ran("android.run"));
  EXPECT_TRUE(PumpUntil([&] { return CompanionStarted(folder); }));
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(CompanionButtonTest, TamperedSetupNeverRunsAndTheButtonComesBack) {
  const fs::path folder = CompanionFolder(2, /*installed=*/false);
  ASSERT_TRUE(m_setups.AddTampered("second.run"));
  g_OemSettings.iPhoneQXRestore = Url("second.run");
  // Here the closer is used to count messages. The guide reports the same failure with
  // DownloadErr, whereas the main window must show nothing.
  apptest::DialogCloser answer(apptest::DialogCloser::Scope::kMessages);
  ASSERT_TRUE(ClickIn(m_frame, L"btnQXIPhoneRecover"));
  EXPECT_TRUE(m_frame->FindControl(L"InstallProgressIphone")->IsVisible());
  ASSERT_TRUE(PumpUntil([&] { return m_frame->FindControl(L"btnQXIPhoneRecover")->IsVisible(); }, 20000));
  EXPECT_FALSE(m_frame->FindControl(L"InstallProgressIphone")->IsVisible());
  EXPECT_FALSE(m_setups.Ran("second.run"));
  EXPECT_FALSE(fs::exists(folder / "started"));
  EXPECT_EQ(answer.Count(), 0);  // silently
}

TEST_F(CompanionButtonTest, WithoutAnAddressTheServiceIsNotSetUp) {
  CompanionFolder(1, /*installed=*/false);
  g_OemSettings.AndroidQXRestore.clear();
  apptest::DialogCloser answer(apptest::DialogCloser::Scope::kMessages);
  ASSERT_TRUE(ClickIn(m_frame, L"btnQXAndroidRecover"));
  EXPECT_TRUE(PumpUntil([&] { return answer.Count() == 1; }));
  EXPECT_TRUE(answer.Saw(L"ServiceNotSetUp"));
  EXPECT_TRUE(m_frame->FindControl(L"btnQXAndroidRecover")->IsVisible());
  EXPECT_EQ(Served(), "");
}

// ---- about and feedback ----

TEST_F(InstallerTest, AboutShowsProductVersionLogoAndOpensOnlyAConfiguredSite) {
  const std::wstring savedName = g_strProductName;
  g_strProductName = L"QXRecovery Partner Edition";  // as the partner's ProductName sets it
  auto* about = new CAboutDlg();                     // deletes itself when its window is gone
  ASSERT_TRUE(about->Create(qx::kNoWindow, L"", kUiWsDialog));
  PumpFor(30);
  // Put back before the label is read, so the label can only match if the dialog took the name
  // while it was being created and shown.
  g_strProductName = savedName;
  EXPECT_EQ(about->FindControl(L"ProductName")->GetText(), L"QXRecovery Partner Edition");
  const std::wstring version = about->FindControl(L"LabelVersion")->GetText();
  EXPECT_EQ(version, GetOwnFileVersion());
  EXPECT_TRUE(std::regex_match(qx::WideToUtf8(version), std::regex(R"(\d+\.\d+\.\d+\.\d+)")));
  EXPECT_EQ(about->FindControl(L"AboutLogo")->GetBkImage(), L"image/logo.png");  // the layout's own
  {
    apptest::DialogCloser answer(apptest::DialogCloser::Scope::kMessages);
    ASSERT_TRUE(ClickIn(about, L"buttonSite"));  // no site set up
    EXPECT_TRUE(PumpUntil([&] { return answer.Count() == 1; }));
    EXPECT_TRUE(answer.Saw(L"ServiceNotSetUp"));
  }
  // With a site, the desktop's opener gets it as its one argument; the dialog stays.
  const fs::path bin = m_folders / "bin";
  fs::create_directories(bin);
  const fs::path log = m_folders / "opened.log";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << log.string()
                                  << "'\n";
  chmod((bin / "xdg-open").c_str(), 0755);
  // The folder with the script comes first, so it is found ahead of a real xdg-open; the system
  // folders stay reachable behind it.
  m_folders.Env().Set("PATH", bin.string() + ":/usr/bin:/bin");
  g_OnlineSettings.SiteUrl = L"https://maker.example/about?lang=en";
  ASSERT_TRUE(ClickIn(about, L"buttonSiteEn"));
  EXPECT_TRUE(PumpUntil([&] { return ReadText(log) == "1|https://maker.example/about?lang=en\n"; }));
  EXPECT_TRUE(about->IsWindow());
  ASSERT_TRUE(ClickIn(about, L"btnClose"));
  // The dialog has deleted itself by then, so the pointer must not be used to ask whether it is
  // open. The search by type works without it.
  EXPECT_TRUE(PumpUntil([] { return apptest::FindWindowOf<CAboutDlg>() == nullptr; }));

  // A partner's logo takes the layout's place.
  g_OemSettings.AboutLogo = L"image/app_icon.png";
  about = new CAboutDlg();
  ASSERT_TRUE(about->Create(qx::kNoWindow, L"", kUiWsDialog));
  PumpFor(30);
  EXPECT_EQ(about->FindControl(L"AboutLogo")->GetBkImage(), L"image/app_icon.png");
  about->Close();
  EXPECT_TRUE(PumpUntil([] { return apptest::FindWindowOf<CAboutDlg>() == nullptr; }));
}

TEST_F(InstallerTest, FeedbackRefusesAnEmptySuggestionAndSendsTheRest) {
  g_OnlineSettings.StatsKey = kStatsKey;
  g_StatsClient.StatsUrl = m_server.Base();
  // Gives an empty string when the request fails, which the check after the refused submission
  // takes as nothing received.
  auto lastSuggestion = [&] {
    std::wstring reply;
    if (!GetUrlStringChecked(m_server.Url("/last/suggest.ashx"), 1, &reply)) return std::string();
    return qx::WideToUtf8(reply);
  };
  auto* dlg = new CFeedbackDlg();
  ASSERT_TRUE(dlg->Create(qx::kNoWindow, L"", kUiWsDialog));
  PumpFor(30);
  {
    // The block ends this closer before the second submission, whose own closer then counts from
    // zero.
    apptest::DialogCloser answer(apptest::DialogCloser::Scope::kMessages);
    ASSERT_TRUE(ClickIn(dlg, L"btnSubmit"));
    EXPECT_TRUE(PumpUntil([&] { return answer.Count() == 1; }));
    EXPECT_TRUE(answer.Saw(L"inputSuggest"));
  }
  EXPECT_TRUE(dlg->IsWindow());  // stays open
  EXPECT_EQ(lastSuggestion(), "");
  // The curly quotes lie outside ASCII, so the comparison at the end also covers how the text is
  // encoded on its way to the server.
  const std::wstring text = L"Preview of \u201cRAW\u201d photos, please";
  dlg->FindControl(L"Feedback")->SetText(text);
  dlg->FindControl(L"contact")->SetText(L"me@example.org");
  apptest::DialogCloser answer(apptest::DialogCloser::Scope::kMessages);
  ASSERT_TRUE(ClickIn(dlg, L"btnSubmit"));
  EXPECT_TRUE(PumpUntil([&] { return answer.Count() == 1; }));
  EXPECT_TRUE(answer.Saw(L"suggestOK"));
  EXPECT_TRUE(PumpUntil([] { return apptest::FindWindowOf<CFeedbackDlg>() == nullptr; }));
  // The server decrypted exactly the body of this suggestion.
  EXPECT_EQ(lastSuggestion(), BuildFeedbackJson(text, L"me@example.org"));
}

TEST_F(InstallerTest, FeedbackWithoutAServiceSaysSoAndOpensNothing) {
  g_StatsClient.StatsUrl.clear();
  // Must exist before the call below, which blocks until its message is answered.
  apptest::DialogCloser answer(apptest::DialogCloser::Scope::kMessages);
  ShowFeedbackDlg(qx::kNoWindow);  // returns once the message was answered
  EXPECT_EQ(answer.Count(), 1);
  EXPECT_TRUE(answer.Saw(L"ServiceNotSetUp"));
  EXPECT_EQ(apptest::FindWindowOf<CFeedbackDlg>(), nullptr);
}

}  // namespace
