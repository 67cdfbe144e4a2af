// The update client's helpers: versions, tagged replies, the partner id, address values and
// the update service's settings.
#include "online/update_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/app_environment.h"
#include "common/common_test_env.h"
#include "online/oem_settings.h"
#include "platform/qx_registry.h"
#include "platform/qx_strings.h"

namespace {

constexpr auto kHkcu = qx::RegistryHive::CurrentUser;
constexpr auto kHklm = qx::RegistryHive::LocalMachine;

TEST(UpdateSupportTest, VersionsCompareNumberByNumber) {
  struct Case {
    const wchar_t* candidate;
    const wchar_t* current;
    bool newer;
  } cases[] = {
      {L"2.1.0.10", L"2.1.0.9", true},  // not as text: 10 is more than 9
      {L"2.1.0.9", L"2.1.0.10", false},
      {L"2.2", L"2.1.0.9", true},
      {L"2.1", L"2.1.0.0", false},  // a missing part is 0
      {L"2.1.0.1", L"2.1", true},
      {L"2.1.0.9", L"2.1.0.9", false},
      {L"10.0", L"9.9.9.9", true},
      {L"2.01", L"2.1", false},  // leading zeros do not count
      {L"2.1.0.9b", L"2.1.0.9", true},
      {L"1.0.0.1", L"", true},  // no stored version: anything is newer
      {L"", L"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNewerVersion(c.candidate, c.current), c.newer)
        << qx::WideToUtf8(c.candidate) << " against " << qx::WideToUtf8(c.current);
  }
}

// A value is found as the key, one separator (":" or "="), then the text between <# and #>. The
// next key may follow an end tag directly, as in the second row. Every malformed reply gives an
// empty string, just as <##> does, so a caller cannot tell a missing value from an empty one.
TEST(UpdateSupportTest, TaggedValues) {
  struct Case {
    const wchar_t* text;
    const wchar_t* key;
    const wchar_t* value;
  } cases[] = {
      {L"version:<#2.1#>", L"version", L"2.1"},
      {L"x version=<#2.2#>information=<#New#>", L"information", L"New"},
      {L"version=<#2.2\r\n#>", L"version", L"2.2\r\n"},
      {L"version=2.1", L"version", L""},       // no tags
      {L"version=<#2.1", L"version", L""},     // no end tag
      {L"version==<#2.1#>", L"version", L""},  // exactly one separator
      {L"Version=<#2.1#>", L"version", L""},   // the key's case counts
      {L"version=<##>", L"version", L""},
      {L"version=<#a#>version=<#b#>", L"version", L"a"},  // the first occurrence
      {L"version=", L"version", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseTaggedValue(c.text, c.key), c.value) << qx::WideToUtf8(c.text);
  }
  // Parsing keeps line ends inside a value, so they are removed in a separate step. The whole
  // trailing run goes, in whatever mix: here three characters.
  EXPECT_EQ(StripLineEnds(L"2.1.0.10\r\n\r"), L"2.1.0.10");
  EXPECT_EQ(StripLineEnds(L"2.1\r\n.0"), L"2.1\r\n.0");  // only at the end
}

// A stored id wins over the installer's name. Otherwise the id is what follows the first
// underscore of the bare file name: Setup_a_b.exe gives a_b, not b. Only the last extension is
// dropped, so Setup_x.y_z.run gives x.y_z. An id found this way is also written to HKCU.
TEST(UpdateSupportTest, PartnerIdFromTheRegistryOrTheInstallerName) {
  struct Case {
    const wchar_t* stored;     // HKCU "partner"; null: absent
    const wchar_t* installer;  // HKLM "InstallerName"; null: absent
    const wchar_t* partner;
    bool storedAfter;
  } cases[] = {
      {L"p7", L"QXRecoverySetup_abc.exe", L"p7", true},
      {nullptr, L"QXRecoverySetup_abc.exe", L"abc", true},
      {nullptr, L"QXRecoverySetup.exe", L"", false},
      {nullptr, L"Setup_a_b.exe", L"a_b", true},
      {nullptr, L"C:\\dl\\Setup_x.y_z.run", L"x.y_z", true},  // folders and the extension go first
      {nullptr, L"/home/u/setup_q1", L"q1", true},
      {nullptr, L"Setup_.exe", L"", false},
      {nullptr, nullptr, L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installer ? qx::WideToUtf8(c.installer) : std::string("no installer"));
    // Made anew for each row: the second row expects no stored id, although the first has just
    // written p7.
    qxtest::UserFolders folders;
    if (c.stored) qx::RegWriteString(kHkcu, kUpdateProductKey, kPartnerValue, c.stored);
    if (c.installer) qx::RegWriteString(kHklm, kUpdateProductKey, kInstallerNameValue, c.installer);
    EXPECT_EQ(GetPartnerId(), c.partner);
    std::wstring stored;
    // The read fails when the value is absent, so this also checks that an empty id is not stored.
    EXPECT_EQ(qx::RegReadString(kHkcu, kUpdateProductKey, kPartnerValue, &stored), c.storedAfter);
    if (c.storedAfter) {
      EXPECT_EQ(stored, c.partner);
    }
  }
}

TEST(UpdateSupportTest, UrlEncodeLeavesOnlyPlainCharacters) {
  EXPECT_EQ(UrlEncode(L"2.1.0.9"), "2.1.0.9");
  // A space becomes %20, not a plus sign. The other marks would be read as parts of the address if
  // left as they are.
  EXPECT_EQ(UrlEncode(L"a b&c=d?e#f/g"), "a%20b%26c%3Dd%3Fe%23f%2Fg");
  // The text is turned into UTF-8 first and then escaped byte by byte, so the single character
  // U+00E4 gives the two escapes %C3%A4.
  EXPECT_EQ(UrlEncode(L"\u00e4\r\n"), "%C3%A4%0D%0A");
  EXPECT_EQ(UrlEncode(L""), "");
}

// Both settings objects read the same file. A value that is not accepted (another scheme, an
// address with a path, a check word with a space) falls back as if it were absent. A host without
// a scheme gets http, and a closing slash is dropped, so that adding /x does not double it. In
// these rows the service counts as set up exactly when UpdateHost was accepted.
TEST(UpdateSupportTest, ServiceSettings) {
  qxtest::ScratchDir dir;
  const std::wstring ini = (dir / "oem.ini").wstring();
  struct Case {
    const char* text;
    const wchar_t* reportUrl;
    const char* checkWord;
    const wchar_t* updateUrl;  // g_OnlineSettings.UpdateUrl("/x")
    bool setUp;
  } cases[] = {
      {"", L"", kDefaultCheckWord, L"http://update.qxrecovery.example/x", false},
      {"[Online]\nUpdateHost=dl.example:8080\nReportUrl=https://r.example:444/\nCheckWord=w0rd\n",
       L"https://r.example:444", "w0rd", L"http://dl.example:8080/x", true},
      {"[Online]\nUpdateHost=https://dl.example/\n", L"", kDefaultCheckWord, L"https://dl.example/x", true},
      {"[Online]\nUpdateHost=HTTP://dl.example\n", L"", kDefaultCheckWord, L"http://dl.example/x", true},
      {"[Online]\nUpdateHost=ftp://dl.example\nReportUrl=ftp://r.example\nCheckWord=two words\n", L"",
       kDefaultCheckWord, L"http://update.qxrecovery.example/x", false},
      {"[Online]\nUpdateHost=https://dl.example/path\nReportUrl=https://r.example/update\n", L"",
       kDefaultCheckWord, L"http://update.qxrecovery.example/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before Load reads it.
    std::ofstream(dir / "oem.ini", std::ios::trunc) << c.text;
    // The object is global: without a fresh one, a host from the row before could remain where
    // this row gives none.
    g_OnlineSettings = OnlineSettings();
    UpdateSettings settings;
    g_OnlineSettings.Load(ini);
    settings.Load(ini);
    EXPECT_EQ(settings.ReportUrl, c.reportUrl);
    EXPECT_EQ(settings.CheckWord, c.checkWord);
    EXPECT_EQ(g_OnlineSettings.UpdateUrl(L"/x"), c.updateUrl);
    EXPECT_EQ(IsUpdateServiceSetUp(), c.setUp);
  }
  g_OnlineSettings = OnlineSettings();
}

// The argument is the fallback, returned when the file is absent or its Phone is empty. The file
// is read again on each call, since the rewritten text shows at once.
TEST(UpdateSupportTest, ServicePhoneFromTheChannelFile) {
  qxtest::UserFolders folders;
  // The data folder is a global shared with other tests, so it is put back at the end.
  const std::wstring saved = g_strAppDataFolder;
  SetAppDataFolder((folders / "data").string(), false);
  EXPECT_EQ(GetServicePhone(L"4001234567"), L"4001234567");
  std::ofstream(folders / "data" / "cd.dat") << "[Other]\nPhone=4009876543\n[RootApp]\nName=Rooter\n";
  EXPECT_EQ(GetServicePhone(L"4001234567"), L"4009876543");
  std::ofstream(folders / "data" / "cd.dat", std::ios::trunc) << "[Other]\nPhone=\n";
  EXPECT_EQ(GetServicePhone(L"4001234567"), L"4001234567");
  SetAppDataFolder(qx::WideToUtf8(saved), false);
}

// Nothing is downloaded into a data folder that others could write: a file placed there
// could be swapped between its check and its use.
TEST(UpdateSupportTest, DownloadsGoOnlyIntoAPrivateDataFolder) {
  qxtest::ScratchDir dir;
  const std::wstring saved = g_strAppDataFolder;
  SetAppDataFolder(dir.Path().string(), false);
  EXPECT_EQ(GetPrivateDataPath(kPatchFileName), (dir / "patch.so").wstring());
  chmod(dir.Path().c_str(), 0777);
  // An empty path is the refusal; callers have to check for it before they open anything.
  EXPECT_EQ(GetPrivateDataPath(kPatchFileName), L"");
  chmod(dir.Path().c_str(), 0700);
  SetAppDataFolder("", false);
  // With no data folder set there must be no path either: the bare file name would point into the
  // current directory.
  EXPECT_EQ(GetPrivateDataPath(kPatchFileName), L"");
  SetAppDataFolder(qx::WideToUtf8(saved), false);
}

}  // namespace
