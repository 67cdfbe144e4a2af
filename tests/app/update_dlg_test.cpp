// The update dialog offscreen against the loopback server, with a setup script signed by a key
// openssl makes for the test; and the main window's update commands.
#include "app/update_dlg.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "app/main_messages.h"
#include "app_test_support.h"
#include "common/app_environment.h"
#include "common/config_settings.h"
#include "common/language/language.h"
#include "online/loopback_server.h"
#include "online/oem_settings.h"
#include "online/signing_key.h"
#include "online/update_client.h"
#include "online/update_support.h"
#include "platform/qx_registry.h"

namespace {

namespace fs = std::filesystem;
using apptest::ClickIn;
using apptest::PumpUntil;
using qx::ui::CControlUI;
using qxapp::CUpdateDlg;
using qxtest::LoopbackServer;

// The dialog tests sign a small shell script, serve it from a loopback server and let the update
// dialog download, verify and start it; a marker file written by the script proves that it ran.
// Server address, public key, partner address and announcement reach the dialog through global
// settings, which must be set before it opens and are reset after each test. The last tests click
// the main window's update button and follow it to a message or to the dialog.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class UpdateDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy taken from the environment could catch the requests meant for the loopback server.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      unsetenv(name);
    g_ConfigSettings.Load();
    ASSERT_TRUE(m_signer.Ok());
    // Downloads are verified against this key, so files signed by m_signer are accepted.
    g_OnlineSettings.SigningKey = m_signer.PublicKey();
    m_server = std::make_unique<LoopbackServer>(false, "", m_root.Path().string());
    ASSERT_TRUE(m_server->Running());
    g_OnlineSettings.UpdateHost = L"127.0.0.1:" + std::to_wstring(m_server->Port());
    g_OnlineSettings.UpdateHostSet = true;
    g_Update.SetAnnouncement(L"2.1.0.10", L"Faster scans");
    // The marker lies in the key directory, outside the folder the server hands out, and its
    // existence is the evidence that the setup was executed.
    m_marker = m_keys / "setup-ran";
    m_script = "#!/bin/sh\necho ran > '" + m_marker.string() + "'\n";
    // A setup left in the application data folder by an earlier run would be taken for a finished
    // download.
    RemoveSetup();
  }
  // The globals outlive the test, and the registry value, the config flag and the setup file
  // outlive even the process, so all of them are put back here.
  void TearDown() override {
    g_Update.SetAnnouncement({}, {});
    g_OnlineSettings = OnlineSettings();
    g_OemSettings = OemSettings();
    qx::RegDeleteValue(qx::RegistryHive::CurrentUser, kUpdateProductKey, kDownloadedUpdateVersionValue);
    g_ConfigSettings.WriteInt(L"main", L"HasNewInstaller", 0);
    RemoveSetup();
    m_server.reset();
  }

  static void RemoveSetup() { RemoveWithSignature(GetAppDataPath(kSetupFileName)); }
  void Serve(const std::string& path, const std::string& bytes) const {
    fs::create_directories((m_root / path).parent_path());
    std::ofstream(m_root / path, std::ios::binary | std::ios::trunc) << bytes;
  }
  void ServeSigned(const std::string& path, const std::string& bytes) const {
    // The file must be in place before it is signed, because the signature covers the bytes on
    // disk. A later Serve to the same path leaves the old .sig beside the new bytes.
    Serve(path, bytes);
    ASSERT_TRUE(m_signer.Sign(m_root / path, m_root / (path + ".sig")));
  }
  // The dialog, shown as the main window shows it but not modally, kept after its window goes.
  std::unique_ptr<CUpdateDlg> Open(qx::WindowId mainWnd = qx::kNoWindow) {
    auto dlg = std::make_unique<CUpdateDlg>(mainWnd);
    // The unique_ptr owns the dialog and the tests still ask IsWindow after it closes, so it must
    // not delete itself when its window goes.
    dlg->m_bDeleteOnFinal = false;
    EXPECT_TRUE(dlg->Create(qx::kNoWindow, L"", qx::ui::kUiWsDialog));
    apptest::PumpFor(20);
    return dlg;
  }
  static bool Visible(CUpdateDlg* dlg, const wchar_t* name) {
    CControlUI* c = dlg->FindControl(name);
    return c != nullptr && c->IsVisible();
  }
  static std::wstring Text(CUpdateDlg* dlg, const wchar_t* name) {
    CControlUI* c = dlg->FindControl(name);
    return c ? c->GetText() : L"<none>";
  }
  static int Page(CUpdateDlg* dlg) { return dlg->FindControl<qx::ui::CTabLayoutUI>(L"tabMain")->GetCurSel(); }
  // Clicks "btnUpdate" and waits for the end of the download.
  static void Download(CUpdateDlg* dlg) {
    ASSERT_TRUE(ClickIn(dlg, L"btnUpdate"));
    // Checked right after the click: the dialog turns to the progress page without waiting for the
    // download's result.
    EXPECT_EQ(Page(dlg), 1);
    EXPECT_FALSE(Visible(dlg, L"btnUpdate"));
    ASSERT_TRUE(PumpUntil([dlg] { return !dlg->IsDownloading(); }, 30000));
    // Lets updates still queued when the download ended reach the controls before the caller looks
    // at them.
    apptest::PumpFor(20);
  }
  bool WaitForMarker() const {
    const bool ran = PumpUntil([this] { return fs::exists(m_marker); }, 10000);
    // Collects finished child processes without blocking, so the started script does not remain a
    // zombie. The -1 takes any child of this process.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return ran;
  }

  qxtest::ScratchDir m_root;
  qxtest::ScratchDir m_keys;
  qxtest::TestSigningKey m_signer;
  std::unique_ptr<LoopbackServer> m_server;
  fs::path m_marker;
  std::string m_script;
};

TEST_F(UpdateDialogTest, SetupAddress) {
  // The expected addresses are worked out while the array is built, before the loop changes
  // UpdateHostSet. A partner address wins when it is http or https, even with no update host; the
  // ftp one falls back to the update host.
  struct Case {
    const wchar_t* partnerUpdate;
    bool hostSet;
    std::wstring url;
  } cases[] = {
      {L"https://partner.example/s.run", true, L"https://partner.example/s.run"},
      {L"http://partner.example/s.run", false, L"http://partner.example/s.run"},
      {L"ftp://partner.example/s.run", true, g_OnlineSettings.UpdateUrl(L"/update/QXRecoverySetup.run")},
      {L"", true, g_OnlineSettings.UpdateUrl(L"/update/QXRecoverySetup.run")},
      {L"", false, L""},  // no update host: nothing to download from
  };
  for (const Case& c : cases) {
    g_OemSettings.Update = c.partnerUpdate;
    g_OnlineSettings.UpdateHostSet = c.hostSet;
    EXPECT_EQ(CUpdateDlg::GetSetupUrl(), c.url) << Narrow(c.partnerUpdate);
  }
}

TEST_F(UpdateDialogTest, SignedSetupDownloadsAndInstalls) {
  ServeSigned("update/QXRecoverySetup.run", m_script);
  // Takes the place of the main window and records the messages posted to it.
  qx::CRecordingReceiver mainWnd;
  std::unique_ptr<CUpdateDlg> dlg = Open(mainWnd.Id());
  EXPECT_EQ(Text(dlg.get(), L"updateContent"), L"Faster scans");
  EXPECT_EQ(Page(dlg.get()), 0);
  EXPECT_TRUE(Visible(dlg.get(), L"btnUpdate"));
  EXPECT_FALSE(Visible(dlg.get(), L"btnInst"));

  Download(dlg.get());
  EXPECT_TRUE(Visible(dlg.get(), L"btnInst"));
  EXPECT_FALSE(Visible(dlg.get(), L"btnCancle"));
  EXPECT_TRUE(Visible(dlg.get(), L"progress"));
  EXPECT_EQ(dlg->FindControl<qx::ui::CProgressUI>(L"progress")->GetValue(), 100);
  EXPECT_EQ(Text(dlg.get(), L"Title"), GetUIText(L"NowInstUpdate"));
  // A finished download leaves three traces: this flag, the announced version in the registry and
  // the setup file itself.
  EXPECT_EQ(g_ConfigSettings.ReadHasNewInstaller(), 1);
  std::wstring version;
  EXPECT_TRUE(qx::RegReadString(qx::RegistryHive::CurrentUser, kUpdateProductKey,
                                kDownloadedUpdateVersionValue, &version));
  EXPECT_EQ(version, L"2.1.0.10");
  EXPECT_TRUE(g_Update.HasDownloadedSetup());

  ASSERT_TRUE(ClickIn(dlg.get(), L"btnInst"));
  // Waiting for the marker shows that the script really ran, not just that starting it reported
  // success.
  EXPECT_TRUE(WaitForMarker());
  // The dialog closes and the main window is asked to close.
  EXPECT_TRUE(PumpUntil([&] { return !dlg->IsWindow(); }));
  mainWnd.PumpOnce();
  // Exactly one message is expected, so a second close request would fail the test too.
  ASSERT_EQ(mainWnd.Count(), 1u);
  EXPECT_EQ(mainWnd.At(0).id, qx::ui::kWmClose);
}

// The setup's signature is checked once more right before it starts: a setup changed after its
// download never runs.
TEST_F(UpdateDialogTest, SetupChangedAfterTheDownloadDoesNotStart) {
  ServeSigned("update/QXRecoverySetup.run", m_script);
  qx::CRecordingReceiver mainWnd;
  std::unique_ptr<CUpdateDlg> dlg = Open(mainWnd.Id());
  Download(dlg.get());
  ASSERT_TRUE(Visible(dlg.get(), L"btnInst"));
  // The signature on disk still belongs to the shorter file. The longer script would run and write
  // the marker if it were started, so a missing marker means it was held back.
  std::ofstream(qx::WideToUtf8(GetAppDataPath(kSetupFileName)), std::ios::app) << "echo changed\n";
  ASSERT_TRUE(ClickIn(dlg.get(), L"btnInst"));
  // There is no event to wait for when nothing should happen, so the test pumps for a fixed time
  // and then looks.
  apptest::PumpFor(50);
  EXPECT_FALSE(fs::exists(m_marker));
  EXPECT_TRUE(dlg->IsWindow());
  EXPECT_FALSE(Visible(dlg.get(), L"btnInst"));
  EXPECT_EQ(Text(dlg.get(), L"Title"), GetUIText(L"DownloadErr"));
  // The failed check also ends the state of having a downloaded setup, so it is not offered again.
  EXPECT_FALSE(g_Update.HasDownloadedSetup());
  mainWnd.PumpOnce();
  EXPECT_EQ(mainWnd.Count(), 0u);
  dlg->Close(1);
  EXPECT_TRUE(PumpUntil([&] { return !dlg->IsWindow(); }));
}

TEST_F(UpdateDialogTest, RefusedDownloadsAreFailures) {
  struct Case {
    const char* name;
    bool sign;
    bool tamper;
  } cases[] = {{"unsigned", false, false}, {"tampered", true, true}, {"missing", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise the .sig of one case would still be there for the next.
    fs::remove_all(m_root / "update");
    if (std::string(c.name) != "missing") {
      if (c.sign) ServeSigned("update/QXRecoverySetup.run", m_script);
      // "unsigned" serves a script with no .sig. "tampered" is signed first and then overwritten
      // with an extra line, so its .sig no longer matches. "missing" reaches neither line and
      // leaves the server nothing to send.
      if (!c.sign || c.tamper) Serve("update/QXRecoverySetup.run", m_script + "echo x\n");
    }
    std::unique_ptr<CUpdateDlg> dlg = Open();
    Download(dlg.get());
    EXPECT_FALSE(Visible(dlg.get(), L"progress"));
    EXPECT_FALSE(Visible(dlg.get(), L"btnInst"));
    EXPECT_FALSE(Visible(dlg.get(), L"btnUpdate"));
    EXPECT_EQ(Text(dlg.get(), L"Title"), GetUIText(L"DownloadErr"));
    EXPECT_TRUE(dlg->IsWindow());
    EXPECT_FALSE(g_Update.HasDownloadedSetup());
    EXPECT_EQ(g_ConfigSettings.ReadHasNewInstaller(), 0);
    dlg->Close(1);
    EXPECT_TRUE(PumpUntil([&] { return !dlg->IsWindow(); }));
  }
}

// A partner's https address downloads over TLS (the certificate checked against the test's
// own); with no announced version no version is stored.
TEST_F(UpdateDialogTest, HttpsPartnerAddressDownloadsOverTls) {
  LoopbackServer tls(true, "", m_root.Path().string());
  ASSERT_TRUE(tls.Running());
  // TearDown does not touch g_HttpSettings, so the test keeps a copy and restores it itself.
  const HttpTransportSettings saved = g_HttpSettings;
  // Making the server's own certificate the trusted one keeps the certificate check switched on
  // during the test.
  g_HttpSettings.CaFile = tls.CertFile();
  g_OemSettings.Update = tls.Url("/partner/setup.run");
  // Replaces the announcement made in SetUp, so there is no version to store.
  g_Update.SetAnnouncement({}, L"");
  ServeSigned("partner/setup.run", m_script);
  std::unique_ptr<CUpdateDlg> dlg = Open();
  Download(dlg.get());
  EXPECT_TRUE(Visible(dlg.get(), L"btnInst"));
  EXPECT_EQ(ReadText(qx::WideToUtf8(GetAppDataPath(kSetupFileName))), m_script);
  std::wstring version;
  EXPECT_FALSE(qx::RegReadString(qx::RegistryHive::CurrentUser, kUpdateProductKey,
                                 kDownloadedUpdateVersionValue, &version));
  dlg->Close(1);
  EXPECT_TRUE(PumpUntil([&] { return !dlg->IsWindow(); }));
  g_HttpSettings = saved;
}

// Closing during a download cancels it; the thread has ended before the window is gone.
TEST_F(UpdateDialogTest, ClosingStopsAndJoinsTheDownload) {
  for (const wchar_t* button : {L"btnClose", L"btnCancle"}) {
    SCOPED_TRACE(Narrow(button));
    // The slow address keeps the download running while the button is clicked. It is set as the
    // partner address because that goes before the update host.
    g_OemSettings.Update = m_server->Url("/slow");
    std::unique_ptr<CUpdateDlg> dlg = Open();
    ASSERT_TRUE(ClickIn(dlg.get(), L"btnUpdate"));
    ASSERT_TRUE(ClickIn(dlg.get(), button));
    // Nothing is pumped between the click and this check, so the click itself must have ended the
    // download.
    EXPECT_FALSE(dlg->IsDownloading());
    EXPECT_TRUE(PumpUntil([&] { return !dlg->IsWindow(); }));
    EXPECT_FALSE(g_Update.HasDownloadedSetup());
  }
}

class UpdateCommands : public apptest::MainWindowTest {
 protected:
  void TearDown() override {
    // The window goes first, then the check is stopped, and after that the settings both may use
    // are reset.
    CloseWindow(true);
    g_Update.StopCheck();
    g_Update.SetAnnouncement({}, {});
    g_OnlineSettings = OnlineSettings();
  }
};

// Without an update host the update button and menu item say the service is not set up.
TEST_F(UpdateCommands, ButtonSaysWhenNoServiceIsSetUp) {
  OpenWindow();
  // Must exist before the click, since a modal message could keep Click from returning until
  // something closes it.
  apptest::DialogCloser closer(apptest::DialogCloser::Scope::kMessages);
  Click(L"btnUpdate");
  EXPECT_TRUE(PumpUntil([&] { return closer.Count() == 1; }));
  EXPECT_TRUE(closer.Saw(L"UpdateNotSetUp"));
  EXPECT_FALSE(ReadMessageText(L"UpdateNotSetUp").empty());
}

// The quick check's notice opens the update dialog over the main window with the announced
// description; an older announcement is answered with a message.
TEST_F(UpdateCommands, QuickCheckOpensTheDialogOrAnswers) {
  qxtest::ScratchDir root;
  LoopbackServer server(false, "", root.Path().string());
  ASSERT_TRUE(server.Running());
  g_OnlineSettings.UpdateHost = L"127.0.0.1:" + std::to_wstring(server.Port());
  g_OnlineSettings.UpdateHostSet = true;
  fs::create_directories(root / "update");
  // The values stand between <# and #>. 999.0 is meant to be newer than the running program, so
  // the dialog opens.
  std::ofstream(root / "update" / "newversionex.htm") << "version=<#999.0#>information=<#All new#>";
  OpenWindow();
  // The dialog runs modally: it is read and closed from a timer, as a user would.
  std::wstring content;
  QTimer timer;
  // Fires inside the dialog's own modal loop, where the test's code is not running. Once the text
  // has been read, content is no longer empty and later ticks do nothing.
  QObject::connect(&timer, &QTimer::timeout, [&content] {
    if (auto* dlg = apptest::FindWindowOf<qxapp::CUpdateDlg>(true); dlg && content.empty()) {
      content = dlg->FindControl(L"updateContent")->GetText();
      ClickIn(dlg, L"btnClose");
    }
  });
  timer.start(20);
  Click(L"btnUpdate");
  // Waits for both the text and the end of the dialog, so the second half starts with no update
  // window open.
  ASSERT_TRUE(PumpUntil(
      [&] { return !content.empty() && apptest::FindWindowOf<qxapp::CUpdateDlg>() == nullptr; }, 20000));
  timer.stop();
  EXPECT_EQ(content, L"All new");
  EXPECT_TRUE(Traced(L"ShowUpdateDialog"));

  std::ofstream(root / "update" / "newversionex.htm", std::ios::trunc) << "version=<#0.0.0.1#>";
  apptest::DialogCloser closer(apptest::DialogCloser::Scope::kMessages);
  Click(L"btnUpdate");
  EXPECT_TRUE(PumpUntil([&] { return closer.Count() == 1; }, 20000));
  EXPECT_TRUE(closer.Saw(L"NotUpdate"));
}

}  // namespace
