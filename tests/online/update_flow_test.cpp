// The update client's checks end to end against the loopback server: the channel file, the
// version texts, a patch library signed with a key made by openssl for the test (and
// unsigned or tampered ones), a signed setup script, the daily-check day rule and the report
// of an installed update. Nothing leaves the machine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/app_environment.h"
#include "common/common_test_env.h"
#include "common/config_settings.h"
#include "online/loopback_server.h"
#include "online/machine_uid.h"
#include "online/oem_settings.h"
#include "online/signing_key.h"
#include "online/stats_client.h"
#include "online/update_client.h"
#include "online/update_support.h"
#include "platform/qx_profile.h"
#include "platform/qx_registry.h"
#include "platform/qx_strings.h"

namespace {

namespace fs = std::filesystem;
using qxtest::LoopbackServer;
// Runs the quick, full, manual and daily checks of CUpdate against a loopback server that serves
// files from m_root. Results are read in three places: the messages posted to m_owner, the values
// stored under kUserHive and the requests the server recorded. SetUp gives each test its own data
// folder, signing key and server and points the process-wide settings at them. A test first serves
// its files and stores its values, then builds a TestUpdate, runs a check and compares. TearDown
// puts the settings back, as they outlive the fixture.
constexpr auto kUserHive = qx::RegistryHive::CurrentUser;
// Given to the server and to g_OnlineSettings alike, so that the server can decrypt the
// statistics; 16 characters make one AES-128 key.
constexpr const char* kStatsKey = "0123456789abcdef";

// The client with the version the tests give it.
class TestUpdate : public CUpdate {
 public:
  explicit TestUpdate(const std::string& programFolder) : CUpdate(programFolder) {}
  std::wstring GetOwnVersion() const override { return L"2.1.0.9"; }
};

// Gives an empty string for a file that cannot be opened, so tests that must tell the two apart
// check for the file itself.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text) {
  // Lets tests write below "update" even after they removed that folder; a folder that already
  // exists is no error.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class UpdateFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      unsetenv(name);
    // Made before the data folder is set, because Data() is a path inside it.
    m_folders = std::make_unique<qxtest::UserFolders>();
    m_savedDataFolder = g_strAppDataFolder;
    // Must precede the Load on the next line, so that the settings belong to the test's folder and
    // not to the user's.
    SetAppDataFolder(Data().string(), false);
    g_ConfigSettings.Load();
    // A key of the test's own; its public half is the deployment's signing key.
    ASSERT_TRUE(m_signer.Ok());
    g_OnlineSettings.SigningKey = m_signer.PublicKey();
    m_server = std::make_unique<LoopbackServer>(false, kStatsKey, m_root.Path().string());
    ASSERT_TRUE(m_server->Running());
    // The port is known once the server runs, so the addresses can be filled in no earlier. This
    // one is host and port without a scheme, while StatsUrl takes the full base address.
    g_OnlineSettings.UpdateHost = L"127.0.0.1:" + std::to_wstring(m_server->Port());
    g_OnlineSettings.UpdateHostSet = true;
    g_OnlineSettings.StatsKey = kStatsKey;
    g_StatsClient.StatsUrl = m_server->Base();
    m_owner = std::make_unique<qx::CRecordingReceiver>();
  }
  void TearDown() override {
    // The receiver and the server go first and the folders last, after the data folder setting has
    // been moved off them.
    m_owner.reset();
    m_server.reset();
    g_OnlineSettings = OnlineSettings();
    g_UpdateSettings = UpdateSettings();
    g_StatsClient.StatsUrl.clear();
    g_OemSettings = OemSettings();
    CUpdate::SetMessageFunction(nullptr);
    g_ConfigSettings.Loaded = false;
    SetAppDataFolder(qx::WideToUtf8(m_savedDataFolder), false);
    m_folders.reset();
  }

  static std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }
  // Discards error output but leaves standard output alone, so that a command can redirect it to a
  // file, as the md5sum call does.
  static int Run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }
  fs::path Data() const { return *m_folders / "data"; }
  // A file the update host serves, and its detached signature.
  void Serve(const std::string& path, const std::string& bytes) const { WriteText(m_root / path, bytes); }
  // The signature is made from the bytes served at that moment and lies beside them as path +
  // ".sig". Calling Serve again for the same path leaves the old signature in place, which is how
  // the tests make a tampered file.
  void ServeSigned(const std::string& path, const std::string& bytes) const {
    Serve(path, bytes);
    ASSERT_TRUE(m_signer.Sign(m_root / path, m_root / (path + ".sig")));
  }
  // What the server recorded last for name (a statistics endpoint, "update.php" or "log").
  std::string Last(const std::string& name) const {
    std::wstring reply;
    if (!GetUrlStringChecked(m_server->Url("/last/" + name), 0, &reply)) return {};
    std::string bytes;
    for (wchar_t c : reply) bytes.push_back(static_cast<char>(c));
    return bytes;
  }
  // Runs one check to its end and handles what it posted to the owner.
  void RunCheck(CUpdate& update, bool full) {
    // Set by hand because the check is called directly on this thread, without the Start methods
    // that take the owner as an argument. The messages wait in the owner's queue until PumpOnce,
    // so Posted() is of use after that.
    update.m_hOwner = m_owner->Id();
    if (full) {
      update.RunFullCheck();
    } else {
      update.RunQuickCheck();
    }
    m_owner->PumpOnce();
  }
  std::vector<std::pair<uint32_t, uintptr_t>> Posted() const {
    std::vector<std::pair<uint32_t, uintptr_t>> out;
    for (size_t i = 0; i < m_owner->Count(); ++i) out.emplace_back(m_owner->At(i).id, m_owner->At(i).wParam);
    return out;
  }
  // "<absent>" keeps a missing value apart from one that is stored but empty.
  std::wstring RegString(const wchar_t* name) const {
    std::wstring value;
    return qx::RegReadString(kUserHive, kUpdateProductKey, name, &value) ? value : L"<absent>";
  }

  std::unique_ptr<qxtest::UserFolders> m_folders;
  qxtest::ScratchDir m_root;
  // Scratch space for the marker of a setup that ran and for the md5sum files. The signing key is
  // not here but in the folder of m_signer.
  qxtest::ScratchDir m_keys;
  qxtest::TestSigningKey m_signer;
  qxtest::ScratchDir m_program;  // an empty program folder: no updater library
  std::unique_ptr<LoopbackServer> m_server;
  std::unique_ptr<qx::CRecordingReceiver> m_owner;
  std::wstring m_savedDataFolder;
};

using Post = std::pair<uint32_t, uintptr_t>;

// The version and the description stand between <# and #>. A line break after "2.2" and the tab in
// "Faster\tscans" are dropped. Without the marks, "version=2.2" is answered like a host with no
// announcement: kUpdateAnswerNoVersion. An equal or lower version gives kUpdateAnswerNotUpdate.
TEST_F(UpdateFlowTest, QuickCheckAnswers) {
  Serve("cd.cab", "[Other]\r\nPhone=4009876543\r\n");
  struct Case {
    const char* announcement;  // null: the host has none
    std::vector<Post> posted;
    const wchar_t* version;
    const wchar_t* information;
  } cases[] = {
      {"version=<#2.1.0.10#>\ninformation=<#Faster\tscans#>",
       {{kWmUpdateAvailable, 0}},
       L"2.1.0.10",
       L"Fasterscans"},
      {"version=<#2.2\r\n#>information=<#x#>", {{kWmUpdateAvailable, 0}}, L"2.2", L"x"},
      {"version=<#2.1.0.9#>", {{kWmUpdateAnswer, kUpdateAnswerNotUpdate}}, L"", L""},
      {"version=<#2.1.0.8#>", {{kWmUpdateAnswer, kUpdateAnswerNotUpdate}}, L"", L""},
      {"version=2.2", {{kWmUpdateAnswer, kUpdateAnswerNoVersion}}, L"", L""},
      {nullptr, {{kWmUpdateAnswer, kUpdateAnswerNoVersion}}, L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announcement ? c.announcement : "none");
    // Takes away the previous row's announcement, or the null row would find one.
    fs::remove(m_root / "update/newversionex.htm");
    if (c.announcement) Serve("update/newversionex.htm", c.announcement);
    // Removed in each round, so that the comparison below shows a file fetched by this very check.
    fs::remove(Data() / "cd.dat");
    m_owner->Clear();
    TestUpdate update(m_program.Path().string());
    RunCheck(update, false);
    EXPECT_EQ(Posted(), c.posted);
    EXPECT_EQ(update.GetNewVersion(), c.version);
    EXPECT_EQ(update.GetInformation(), c.information);
    // The channel file arrived unchanged.
    EXPECT_EQ(ReadText(Data() / "cd.dat"), "[Other]\r\nPhone=4009876543\r\n");
    // The number passed in differs from the one in the channel file, so the match proves that the
    // file was read.
    EXPECT_EQ(GetServicePhone(L"4001234567"), L"4009876543");
  }
}

// Without an update host in the settings nothing is asked of any server, and the update button
// says the service is not set up.
TEST_F(UpdateFlowTest, NothingIsSentWithoutAnUpdateHost) {
  // UpdateHost still holds the server's address; clearing the flag alone must be enough to keep
  // the client silent.
  g_OnlineSettings.UpdateHostSet = false;
  g_StatsClient.StatsUrl.clear();
  // A newer version is there to be found, so finding nothing cannot be the reason for the silence.
  Serve("update/newversionex.htm", "version=<#9.0#>");
  TestUpdate update(m_program.Path().string());
  EXPECT_FALSE(update.StartManualCheck(m_owner->Id()));
  EXPECT_FALSE(update.IsChecking());
  ASSERT_TRUE(m_owner->PumpUntil([this] { return m_owner->Count() == 1; }, 5000));
  EXPECT_EQ(Posted(), (std::vector<Post>{{kWmUpdateAnswer, kUpdateAnswerNotSetUp}}));
  EXPECT_STREQ(UpdateAnswerKey(kUpdateAnswerNotSetUp), L"UpdateNotSetUp");
  m_owner->Clear();
  // A full check has no user waiting for it, so unlike the button it posts no "not set up" answer.
  RunCheck(update, true);
  EXPECT_TRUE(Posted().empty());
  EXPECT_FALSE(fs::exists(Data() / "cd.dat"));
  EXPECT_EQ(Last("log"), "");
}

TEST_F(UpdateFlowTest, ManualCheckRunsOnItsThreadAndOffersAPendingSetup) {
  Serve("update/newversionex.htm", "version=<#2.1.0.9#>");
  TestUpdate update(m_program.Path().string());
  ASSERT_TRUE(update.StartManualCheck(m_owner->Id()));
  // The answer is still expected after this call, so StopCheck has to let a running check come to
  // its end instead of dropping its result.
  ASSERT_TRUE(update.StopCheck(30000));
  ASSERT_TRUE(m_owner->PumpUntil([this] { return m_owner->Count() == 1; }, 5000));
  EXPECT_EQ(Posted(), (std::vector<Post>{{kWmUpdateAnswer, kUpdateAnswerNotUpdate}}));

  // A downloaded setup is pending: the button offers it instead of checking.
  WriteText(Data() / "QXRecoverySetup.run", "#!/bin/sh\n");
  g_ConfigSettings.WriteInt(L"main", L"HasNewInstaller", 1);
  std::vector<std::wstring> asked;
  CUpdate::SetMessageFunction([&asked](const wchar_t* key, qx::WindowId, unsigned flags) {
    asked.push_back(key);
    EXPECT_EQ(flags, kUpdateMsgTwoButtons);
    // Declines the offer; in SetupRunsOnlyWhenSigned 7 is the "no" answer as well.
    return 7;
  });
  EXPECT_FALSE(update.StartManualCheck(m_owner->Id()));
  EXPECT_FALSE(update.IsChecking());
  EXPECT_EQ(asked, std::vector<std::wstring>{L"HasUpdate"});
}

// The stored value is compared with the day of the month alone, so 5 against 5 skips the check
// even a month later. Of 0x10005 the low 16 bits are 5, which also matches day 5.
TEST_F(UpdateFlowTest, DailyCheckRunsOncePerDayOfTheMonth) {
  g_OnlineSettings.UpdateHostSet = false;  // the rule alone: nothing is fetched
  g_StatsClient.StatsUrl.clear();
  struct Case {
    const char* name;
    bool stored;
    uint32_t storedDay;
    int today;
    bool runs;
  } cases[] = {
      {"first run", false, 0, 5, true},
      {"same day number a month later", true, 5, 5, false},
      {"the next day", true, 5, 6, true},
      {"only the low 16 bits count", true, 0x10005, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes each row start without a stored day, since the previous one left its own behind.
    qx::RegDeleteValue(kUserHive, kUpdateProductKey, kUpdateDayValue);
    if (c.stored) qx::RegWriteDword(kUserHive, kUpdateProductKey, kUpdateDayValue, c.storedDay);
    TestUpdate update(m_program.Path().string());
    EXPECT_EQ(update.StartDailyCheckOn(m_owner->Id(), c.today), c.runs);
    EXPECT_TRUE(update.StopCheck(30000));
    uint32_t day = 0;
    ASSERT_TRUE(qx::RegReadDword(kUserHive, kUpdateProductKey, kUpdateDayValue, &day));
    // A check that runs stores today's number; a skipped one leaves the value as it was, high bits
    // included, so 0x10005 stays 0x10005.
    EXPECT_EQ(day, c.runs ? static_cast<uint32_t>(c.today) : c.storedDay);
    EXPECT_EQ(update.m_bFullCheck, c.runs ? 1 : 0);
  }
}

TEST_F(UpdateFlowTest, PatchLoadsOnlyWhenSigned) {
  const std::string patch = ReadText(QXR_TEST_PATCH_PATH);
  ASSERT_FALSE(patch.empty());
  std::string tampered = patch;
  // Flips one bit in the middle and keeps the size, so that the signature alone can tell the two
  // files apart.
  tampered[tampered.size() / 2] ^= 0x20;
  enum class Sig { kSigned, kNone, kTampered };
  struct Case {
    const char* name;
    const char* announcement;
    const wchar_t* stored;  // HKCU "patch" before; null: absent
    Sig signature;
    bool loads;
    const wchar_t* storedAfter;
  } cases[] = {
      {"signed", "version=1.0.0.10\r\n", nullptr, Sig::kSigned, true, L"1.0.0.10"},
      {"newer by number", "version=1.0.0.10\n", L"1.0.0.9", Sig::kSigned, true, L"1.0.0.10"},
      {"not newer", "version=1.0.0.9", L"1.0.0.10", Sig::kSigned, false, L"1.0.0.10"},
      {"no signature", "version=1.0.0.10", nullptr, Sig::kNone, false, L"<absent>"},
      {"tampered", "version=1.0.0.10", L"1.0.0.9", Sig::kTampered, false, L"1.0.0.9"},
      {"no version", "version=", nullptr, Sig::kSigned, false, L"<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_root / "update");
    // Clears what a loaded row left behind; otherwise the check for leftovers at the end of a
    // refused row would find the wrong file.
    fs::remove(Data() / "patch.so");
    Serve("update/patchversion.htm", c.announcement);
    if (c.signature == Sig::kNone) Serve("update/patch.so.cab", patch);
    if (c.signature != Sig::kNone) ServeSigned("update/patch.so.cab", patch);
    // Comes after ServeSigned, so the changed bytes lie beside the signature of the good ones.
    if (c.signature == Sig::kTampered) Serve("update/patch.so.cab", tampered);
    qx::RegDeleteValue(kUserHive, kUpdateProductKey, kPatchVersionValue);
    if (c.stored) qx::RegWriteString(kUserHive, kUpdateProductKey, kPatchVersionValue, c.stored);
    qxtest::ScratchDir markers;
    // The patch library leaves "patch-loaded" in this folder when it is loaded. The variable must
    // be set before the check, and the folder is new for each row, so an old marker cannot count.
    setenv("QXR_MARKER_DIR", markers.Path().c_str(), 1);
    {
      TestUpdate update(m_program.Path().string());
      RunCheck(update, true);
      EXPECT_EQ(update.m_hPatchLib.IsLoaded(), c.loads);
    }
    unsetenv("QXR_MARKER_DIR");
    EXPECT_EQ(fs::exists(markers / "patch-loaded"), c.loads);
    // The version is stored for a loaded patch alone. After a refusal the old value stays, so the
    // same version still counts as newer at the next check.
    EXPECT_EQ(RegString(kPatchVersionValue), c.storedAfter);
    // "Applied" is reported only for a loaded patch; the daily report comes first.
    const std::string action = Last("action.ashx");
    // The server keeps the last request, so finding type 3 here means that no "applied" report
    // followed the daily one.
    EXPECT_NE(action.find(c.loads ? "\"TypeId\" : 4" : "\"TypeId\" : 3"), std::string::npos) << action;
    // A refused download is not left behind.
    if (!c.loads) {
      EXPECT_FALSE(fs::exists(Data() / "patch.so"));
    }
  }
}

// Unlike the quick check, the full check posts nothing when there is no newer version or no
// readable one, as with "<#2.2", which lacks its closing mark. A pending setup silences it too,
// and the version and description then stay empty.
TEST_F(UpdateFlowTest, FullCheckAnnouncesANewerVersion) {
  struct Case {
    const char* announcement;
    bool setupPending;
    bool posted;
    const wchar_t* version;
    const wchar_t* information;
  } cases[] = {
      // The full check keeps the description's line breaks.
      {"version=<#2.1.0.10\r\n#>information=<#one\ntwo#>", false, true, L"2.1.0.10", L"one\ntwo"},
      {"version=<#2.1.0.10#>", true, false, L"", L""},
      {"version=<#2.1.0.9#>", false, false, L"", L""},
      {"version=<#2.2", false, false, L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announcement);
    Serve("update/newversionex.htm", c.announcement);
    fs::remove(Data() / "QXRecoverySetup.run");
    if (c.setupPending) WriteText(Data() / "QXRecoverySetup.run", "#!/bin/sh\n");
    // Written as 0 as well, because the settings outlive the row and the one before may have left
    // 1.
    g_ConfigSettings.WriteInt(L"main", L"HasNewInstaller", c.setupPending ? 1 : 0);
    m_owner->Clear();
    TestUpdate update(m_program.Path().string());
    RunCheck(update, true);
    const std::vector<Post> expected =
        c.posted ? std::vector<Post>{{kWmUpdateAvailable, 0}} : std::vector<Post>{};
    EXPECT_EQ(Posted(), expected);
    EXPECT_EQ(update.GetNewVersion(), c.version);
    EXPECT_EQ(update.GetInformation(), c.information);
  }
}

// The first full check after an update was installed reports it, with the installed version
// and every value URL-encoded; the partner id of oem.ini wins and is stored.
TEST_F(UpdateFlowTest, FullCheckReportsTheInstalledUpdate) {
  g_UpdateSettings.ReportUrl = m_server->Base();
  g_UpdateSettings.CheckWord = "w0rd";
  g_OemSettings.Id = L"p&q 1";
  qx::RegWriteString(kUserHive, kUpdateProductKey, kPartnerValue, L"old");
  qx::RegWriteString(kUserHive, kUpdateProductKey, kDownloadedUpdateVersionValue, L"2.1.0.9");
  qx::RegWriteDword(kUserHive, kUpdateProductKey, kSendInstallMessageValue, 1);
  // TearDown does not restore the machine id, so the test saves it and puts it back right after
  // the check.
  const std::string savedUid = qx::WideToUtf8(g_strMachineUid);
  g_strMachineUid = L"AB12+/=";
  TestUpdate update(m_program.Path().string());
  RunCheck(update, true);
  g_strMachineUid = qx::Utf8ToWide(savedUid);

  // The check value is the MD5 of the check word and the partner id, as md5sum makes it.
  WriteText(m_keys / "word", "w0rdp&q 1");
  // md5sum prints 32 hex digits and then the file name; the first 32 characters are the digest.
  // The word is written without a line break, which would have changed it.
  const std::string md5 = [&] {
    const std::string out = (m_keys / "md5").string();
    Run("md5sum " + Q(m_keys / "word") + " > '" + out + "'");
    return ReadText(out).substr(0, 32);
  }();
  // Encoding turns "p&q 1" into "p%26q%201" and "AB12+/=" into "AB12%2B%2F%3D", so that no value
  // can split the query.
  EXPECT_EQ(Last("update.php"), "p=qexora&ver=2.1.0.9&partner=p%26q%201&v=" + md5 + "&hd=AB12%2B%2F%3D");
  // Both marks are gone after the report, which keeps the next check from sending it again.
  EXPECT_EQ(RegString(kDownloadedUpdateVersionValue), L"<absent>");
  EXPECT_EQ(RegString(kSendInstallMessageValue), L"<absent>");
  EXPECT_EQ(RegString(kPartnerValue), L"p&q 1");
}

TEST_F(UpdateFlowTest, ReportWaitsUntilTheDownloadedVersionRuns) {
  g_UpdateSettings.ReportUrl = m_server->Base();
  qx::RegWriteString(kUserHive, kUpdateProductKey, kDownloadedUpdateVersionValue, L"2.1.0.10");
  TestUpdate update(m_program.Path().string());
  RunCheck(update, true);
  EXPECT_EQ(Last("update.php"), "");
  EXPECT_EQ(RegString(kDownloadedUpdateVersionValue), L"2.1.0.10");
}

// A downloaded setup runs only when its signature checks out right before the start.
TEST_F(UpdateFlowTest, SetupRunsOnlyWhenSigned) {
  const fs::path marker = m_keys / "setup-ran";
  const std::string script = "#!/bin/sh\necho ran > '" + marker.string() + "'\n";
  struct Case {
    const char* name;
    bool tamper;
    bool sign;
    int answer;
    bool runs;
  } cases[] = {
      {"signed, yes", false, true, 6, true},
      {"signed, no", false, true, 7, false},
      {"tampered", true, true, 6, false},
      {"unsigned", false, false, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(marker);
    const fs::path setup = Data() / "QXRecoverySetup.run";
    WriteText(setup, script);
    // Without this the unsigned row would find the signature of the row before it.
    fs::remove(Data() / "QXRecoverySetup.run.sig");
    if (c.sign) {
      ASSERT_TRUE(m_signer.Sign(setup, Data() / "QXRecoverySetup.run.sig"));
    }
    // Has to follow the signing: the signature then belongs to the script without its added line.
    if (c.tamper) WriteText(setup, script + "echo more\n");
    // Answers the question at once with the row's number: 6 is yes and 7 is no.
    CUpdate::SetMessageFunction([&c](const wchar_t*, qx::WindowId, unsigned) { return c.answer; });
    TestUpdate update(m_program.Path().string());
    ASSERT_TRUE(update.HasDownloadedSetup());
    EXPECT_EQ(update.AskRunSetup(), c.runs);
    if (c.runs) {
      // The setup runs in a process of its own, so its marker may come later; the wait ends after
      // 500 rounds of 10 ms, about 5 seconds.
      for (int i = 0; i < 500 && !fs::exists(marker); ++i) usleep(10000);
      // Collects children that have ended, so that no zombies pile up; WNOHANG returns at once
      // when none has.
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
    }
    EXPECT_EQ(fs::exists(marker), c.runs);
    // A setup that failed its check is gone; one the user declined stays offered.
    EXPECT_EQ(update.HasDownloadedSetup(), c.answer != 6 || c.runs);
  }
}

TEST_F(UpdateFlowTest, SignedDownloadOverTls) {
  // A second server on the same folder, so files put there with ServeSigned are served over TLS
  // too.
  LoopbackServer tls(true, "", m_root.Path().string());
  ASSERT_TRUE(tls.Running());
  const HttpTransportSettings saved = g_HttpSettings;
  g_HttpSettings.CaFile = tls.CertFile();
  ServeSigned("update/QXRecoverySetup.run", "#!/bin/sh\nexit 0\n");
  const std::wstring target = (Data() / "setup").wstring();
  EXPECT_EQ(qx::online::DownloadSignedFile(tls.Url("/update/QXRecoverySetup.run"), target, nullptr),
            qx::online::SignedDownload::kOk);
  EXPECT_EQ(ReadText(Data() / "setup"), "#!/bin/sh\nexit 0\n");
  // Replaces the script but not its signature, so the second download must fail.
  Serve("update/QXRecoverySetup.run", "#!/bin/sh\nexit 1\n");
  EXPECT_NE(qx::online::DownloadSignedFile(tls.Url("/update/QXRecoverySetup.run"), target, nullptr),
            qx::online::SignedDownload::kOk);
  // The first download had put a good file here. The failed one must remove it along with its
  // signature, so that a caller finds no older file in its place.
  EXPECT_FALSE(fs::exists(Data() / "setup"));
  EXPECT_FALSE(fs::exists(Data() / "setup.sig"));
  g_HttpSettings = saved;
}

}  // namespace
