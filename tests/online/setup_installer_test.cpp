// The installers' common scheme against a loopback server: a signed dummy setup runs from a
// private folder, a tampered, unsigned or late-changed one never runs, file names are made
// safe, and nothing is fetched without an address and a key.
#include "online/setup_installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "loopback_server.h"
#include "online/oem_settings.h"
#include "platform/qx_strings.h"
#include "signed_setup.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qx::online;
using qxtest::LoopbackServer;
using qxtest::SignedSetups;

// Drives DownloadAndRunSetup from address to outcome: SignedSetups puts files into the loopback
// server's folder, the installer fetches them into a temporary folder, and a setup that runs
// leaves a marker. Tests judge by the outcome, the marker, the server's list of files handed out
// and whether the temporary folder is empty again. They share process-wide state, namely TMPDIR
// and the global settings with the signing key, which the fixture sets before and restores after
// each test.
class SetupInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      unsetenv(name);
    const char* tmp = std::getenv("TMPDIR");
    m_savedTmp = tmp ? tmp : "";
    setenv("TMPDIR", m_tmp.Path().c_str(), 1);
    // A fatal failure in SetUp makes googletest skip the test body, so no test goes on without a
    // server or a key pair.
    ASSERT_TRUE(m_server.Running());
    ASSERT_TRUE(m_setups.Ok());
    g_OnlineSettings.SigningKey = m_setups.PublicKey();
  }
  void TearDown() override {
    if (m_savedTmp.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", m_savedTmp.c_str(), 1);
    }
    // Resets the online settings alone; a test that changes g_OemSettings has to reset it itself.
    g_OnlineSettings = OnlineSettings();
  }
  std::wstring Url(const std::string& name) const { return m_server.Url("/files/" + name); }
  // The names of the files the server handed out, one a line.
  std::string Served() const {
    std::wstring reply;
    // A failed request gives an empty text too, the same as when no file was handed out.
    if (!GetUrlStringChecked(m_server.Url("/last/files"), 1, &reply)) return {};
    return qx::WideToUtf8(reply);
  }
  bool TempFolderEmpty() const { return fs::is_empty(m_tmp.Path()); }

  qxtest::ScratchDir m_tmp;  // the temporary folder the installer sees
  std::string m_savedTmp;
  LoopbackServer m_server;
  // Has to stay below m_server: members are built in the order of declaration, and this one needs
  // the server's folder.
  SignedSetups m_setups{m_server.Folder()};
};

TEST(SetupFileName, LastSegmentMadeSafe) {
  const std::wstring longName(150, L'a');
  // Query and fragment are cut off before the last '/' is looked for, or
  // "decode.exe?ver=2/3#frag/x" would give "x". Characters other than ASCII letters, digits, '.',
  // '-' and '_' each become '_', so "%2F" turns into "_2F" and is not decoded. A leading dot is
  // replaced too: ".." becomes "_.", which no longer names the parent folder.
  const struct {
    const wchar_t* url;
    std::wstring expected;
  } cases[] = {
      {L"http://h.example/dl/setup-2.1_x64.run", L"setup-2.1_x64.run"},
      {L"http://h.example/dl/decode.exe?ver=2/3#frag/x", L"decode.exe"},
      {L"http://h.example/dl/", kDefaultSetupFileName},  // nothing after the last '/'
      {L"http://h.example", kDefaultSetupFileName},
      {L"setup.run", kDefaultSetupFileName},  // no '/' at all
      {L"http://h.example/dl/?only=query", kDefaultSetupFileName},
      {L"http://h.example/dl/..", L"_."},
      {L"http://h.example/dl/.profile", L"_profile"},
      {L"http://h.example/dl/..%2F..%2Fetc%2Fcron.d%2Fx", L"_._2F.._2Fetc_2Fcron.d_2Fx"},
      {L"http://h.example/dl/a b;rm -rf $HOME`x`", L"a_b_rm_-rf__HOME_x_"},
      {L"http://h.example/dl/\u6062\u590d.sh", L"__.sh"},
      {L"http://h.example/dl\\..\\evil.sh", L"dl_.._evil.sh"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeSetupFileName(c.url), c.expected) << qx::WideToUtf8(c.url);
  EXPECT_EQ(MakeSetupFileName(L"http://h.example/" + longName), longName.substr(0, kMaxSetupFileNameChars));
}

TEST(SetupFileName, DownloadPercent) {
  EXPECT_EQ(DownloadPercent(0, 0), 0);  // unknown length
  // The result is rounded down: 100 / 3 gives 33.
  EXPECT_EQ(DownloadPercent(1, 3), 33);
  EXPECT_EQ(DownloadPercent(8192, 8192), 100);
  // Needs arithmetic wider than 32 bits: there 0xFFFFFFFF * 100 would wrap to 4294967196, and
  // dividing that by 0xFFFFFFFF would give 0.
  EXPECT_EQ(DownloadPercent(0xFFFFFFFFu, 0xFFFFFFFFu), 100);
}

TEST_F(SetupInstallerTest, SignedSetupRunsSilentlyFromAPrivateFolder) {
  ASSERT_TRUE(m_setups.AddSigned("setup.run"));
  std::string seenBeforeRun;
  // The last argument is called with the setup's path once the download is complete and before the
  // start.
  const SetupResult result = DownloadAndRunSetup(Url("setup.run"), nullptr, {kSilentSetupArgument},
                                                 [&](const std::string& setup) { seenBeforeRun = setup; });
  ASSERT_EQ(result.Outcome, SetupOutcome::kFinished);
  EXPECT_EQ(result.ExitCode, 0);
  ASSERT_TRUE(m_setups.Ran("setup.run"));
  // The setup itself wrote these lines when it ran: its path, the mode of its folder and its
  // arguments.
  std::istringstream marker(m_setups.MarkerText("setup.run"));
  std::string path, mode, args;
  std::getline(marker, path);
  std::getline(marker, mode);
  std::getline(marker, args);
  // The path handed to the callback and the path that ran have to be the same file.
  EXPECT_EQ(path, seenBeforeRun);
  EXPECT_EQ(fs::path(path).filename(), "setup.run");
  // A folder of its own under the temporary folder, closed to everybody else, not a shared,
  // predictable one.
  const fs::path folder = fs::path(path).parent_path();
  EXPECT_EQ(folder.parent_path(), m_tmp.Path());
  EXPECT_NE(folder.filename(), "QXRecover");
  EXPECT_EQ(mode, "700");
  EXPECT_EQ(args, kSilentSetupArgument);
  // Everything is gone afterwards.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(TempFolderEmpty());
  // The setup is fetched first and its signature second, under the same name with ".sig" added,
  // each once.
  EXPECT_EQ(Served(), "setup.run\nsetup.run.sig\n");
}

TEST_F(SetupInstallerTest, OnlyAValidSignatureLetsASetupRun) {
  ASSERT_TRUE(m_setups.AddTampered("tampered.run"));
  m_setups.AddUnsigned("unsigned.run");
  ASSERT_TRUE(m_setups.AddSigned("signed.run"));
  // A signature that cannot be fetched counts as a failed download, while one that does not match
  // is refused. For the wrong key a second SignedSetups makes its own pair; the key is kept as a
  // string, so it outlives that temporary object.
  const struct {
    const char* name;
    std::string file;
    std::string key;
    SetupOutcome expected;
  } cases[] = {
      {"tampered after signing", "tampered.run", m_setups.PublicKey(), SetupOutcome::kSignatureRefused},
      {"no signature served", "unsigned.run", m_setups.PublicKey(), SetupOutcome::kDownloadFailed},
      {"signed with another key", "signed.run", SignedSetups(m_tmp.Path()).PublicKey(),
       SetupOutcome::kSignatureRefused},
      {"missing setup", "absent.run", m_setups.PublicKey(), SetupOutcome::kDownloadFailed},
  };
  for (const auto& c : cases) {
    g_OnlineSettings.SigningKey = c.key;
    EXPECT_EQ(DownloadAndRunSetup(Url(c.file), nullptr, {}).Outcome, c.expected) << c.name;
    EXPECT_FALSE(m_setups.Ran(c.file)) << c.name;
  }
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(SetupInstallerTest, SignatureIsCheckedAgainJustBeforeTheStart) {
  ASSERT_TRUE(m_setups.AddSigned("setup.run"));
  const SetupResult result = DownloadAndRunSetup(Url("setup.run"), nullptr, {}, [](const std::string& setup) {
    // The download's own check has passed by now, so only a second check can notice this line. The
    // stream closes at the end of the statement, which puts the change on disk before the callback
    // returns.
    std::ofstream(setup, std::ios::app) << "# changed after the download\n";
  });
  // The late refusal has its own outcome, kNotStarted, unlike the kSignatureRefused of a bad
  // download.
  EXPECT_EQ(result.Outcome, SetupOutcome::kNotStarted);
  EXPECT_FALSE(m_setups.Ran("setup.run"));
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(SetupInstallerTest, NothingIsFetchedWithoutAnAddressOrAKey) {
  ASSERT_TRUE(m_setups.AddSigned("setup.run"));
  // Host, port and file are real, so the scheme alone can be the reason for the refusal.
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(m_server.Port()) + "/files/setup.run";
  const struct {
    const char* name;
    std::wstring url;
    std::string key;
  } cases[] = {
      {"empty address", L"", m_setups.PublicKey()},
      {"no public key", Url("setup.run"), ""},
      {"not http", qx::Utf8ToWide(ftp), m_setups.PublicKey()},
  };
  for (const auto& c : cases) {
    g_OnlineSettings.SigningKey = c.key;
    EXPECT_EQ(DownloadAndRunSetup(c.url, nullptr, {}).Outcome, SetupOutcome::kNotConfigured) << c.name;
  }
  // Shows that the refusal came before any file was handed out, not after a download.
  EXPECT_EQ(Served(), "");
  EXPECT_FALSE(m_setups.Ran("setup.run"));
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(SetupInstallerTest, CancelledDownloadRunsNothing) {
  ASSERT_TRUE(m_setups.AddSigned("setup.run"));
  CDownLoadAssistant assistant;
  // Set before the call, so the download finds itself cancelled from the start. Cancelling has no
  // outcome of its own and is reported as kDownloadFailed.
  assistant.m_bCancel = 1;
  EXPECT_EQ(DownloadAndRunSetup(Url("setup.run"), &assistant, {}).Outcome, SetupOutcome::kDownloadFailed);
  EXPECT_FALSE(m_setups.Ran("setup.run"));
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(SetupInstallerTest, KindsTakeTheirAddressesFromTheSettings) {
  g_OemSettings.AndroidQXRestore = L"https://a.example/android.run";
  // An empty address stays empty and is not replaced by a default, which leaves that kind without
  // an installer.
  g_OemSettings.iPhoneQXRestore = L"";
  g_OnlineSettings.UpdateHost = L"update.example:8080";
  EXPECT_EQ(GetInstallerUrl(kInstallAndroidCompanion), L"https://a.example/android.run");
  EXPECT_EQ(GetInstallerUrl(kInstallSecondCompanion), L"");
  // The decoder pack has no setting of its own: its address is built from the update host, port
  // included.
  EXPECT_EQ(GetInstallerUrl(kInstallDecoderPack), L"http://update.example:8080/decode.exe");
  // A kind without an installer gives an empty address, which DownloadAndRunSetup answers with
  // kNotConfigured.
  EXPECT_EQ(GetInstallerUrl(4), L"");
  g_OemSettings = OemSettings();
}

}  // namespace
