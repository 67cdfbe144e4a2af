// Partner settings ("oem.ini") and the online services' deployment settings.
#include "online/oem_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/codec/aes.h"
#include "platform/qx_strings.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Writes small "oem.ini" files into a scratch folder, loads them and compares the result with an
// expected record. One OemSettings::Load fills both the partner record and the global
// g_OnlineSettings, and the update host read there also shapes the default download addresses.
// Because that global outlives a load, it has to be put back to its defaults before each one.
const std::wstring kDefaultAndroidUrl = L"http://update.qxrecovery.example/QXAndroidRecoverSetup.exe";
// Both addresses are written out in full rather than built from kDefaultUpdateHost, so a changed
// default host makes the cases that expect them fail.
const std::wstring kDefaultIPhoneUrl = L"http://update.qxrecovery.example/QXiPhoneRecoverSetup.exe";

// The member defaults describe a load that finds no file, so a case states just the fields in
// which it differs.
struct Expected {
  std::wstring id;
  std::wstring update;
  std::wstring android = kDefaultAndroidUrl;
  std::wstring iphone = kDefaultIPhoneUrl;
  int guide = 1;
  int uRecoverFirst = 0;
  std::wstring titleLogo;
  std::wstring aboutLogo;
  std::wstring productName;
  std::wstring updateHost = kDefaultUpdateHost;
  std::string statsKey = qx::kAesStatsKeyDefault;
};

class OemSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { g_OnlineSettings = OnlineSettings(); }
  // Both globals are reset because a test may load into either, and later tests in the same
  // process would see the values.
  void TearDown() override {
    g_OnlineSettings = OnlineSettings();
    g_OemSettings = OemSettings();
  }
  std::wstring IniPath() const { return (m_dir / "oem.ini").wstring(); }
  // Binary mode keeps line ends and UTF-8 bytes as given. The temporary stream closes at the end
  // of the statement, so the file is complete before a load reads it.
  void WriteIni(const std::string& text) const { std::ofstream(m_dir / "oem.ini", std::ios::binary) << text; }
  qxtest::ScratchDir m_dir;
};

TEST_F(OemSettingsTest, RecordStartsEmpty) {
  OemSettings s;
  EXPECT_TRUE(s.Id.empty());
  EXPECT_TRUE(s.AndroidQXRestore.empty());  // the URL defaults come with Load
  EXPECT_EQ(s.GuideMobileRecover, 1);
  EXPECT_EQ(s.URecoverIsFirst, 0);
  EXPECT_EQ(OnlineSettings().StatsKey, "Qrv%Lk!274!DELTA");
}

TEST_F(OemSettingsTest, LoadReadsTheIniTexts) {
  struct Case {
    const char* name;
    const char* ini;  // nullptr: no file
    Expected expected;
  };
  // Starts from the defaults, applies the case's change and returns the copy.
  const auto with = [](auto change) {
    Expected e;
    change(e);
    return e;
  };
  const std::string id20 = "ABCDEFGHIJKLMNOPQRST";
  const std::string logo300(300, 'L');
  // This string has to outlive the table, which keeps just the pointer from c_str().
  const std::string iniLong = "[Partner]\nId=" + id20 + "\n[UI]\nTitleLogo=" + logo300 + "\n";
  // Numbers are read from their leading digits and then reduced to 0 or 1: "2nd" reads as 2 and
  // gives 1, -1 gives 1, and "yes" reads as 0. An empty number keeps the default, so
  // GuideMobileRecover stays 1.
  const Case cases[] = {
      {"NoFile", nullptr, Expected{}},
      {"EveryKey",
       "[Partner]\r\nId=p01\r\nUpdate=http://u.example/s.exe\r\n[URL]\r\nAndroidQXRestore=http://a.example/"
       "a.exe\r\n"
       "iPhoneQXRestore=http://i.example/"
       "i.exe\r\n[Other]\r\nGuideMobileRecover=0\r\n[UI]\r\nURecoverIsFirst=1\r\n"
       "TitleLogo=title.png\r\nAboutLogo=about.png\r\nProductName=恢复大师\r\n",
       with([](Expected& e) {
         // The file has \r\n line ends, and no \r may remain in a value. Addresses given under
         // [URL] take the place of those built from the update host.
         e.id = L"p01";
         e.update = L"http://u.example/s.exe";
         e.android = L"http://a.example/a.exe";
         e.iphone = L"http://i.example/i.exe";
         e.guide = 0;
         e.uRecoverFirst = 1;
         e.titleLogo = L"title.png";
         e.aboutLogo = L"about.png";
         e.productName = L"恢复大师";
       })},
      {"LongTextsAreCut", iniLong.c_str(), with([&](Expected& e) {
         // The 20-character Id keeps its first 15 characters and the 300-character logo name its
         // first 259.
         e.id = L"ABCDEFGHIJKLMNO";
         e.titleLogo = std::wstring(259, L'L');
       })},
      {"NamesIgnoreCase", "[partner]\nID=x\n[ui]\nurecoverisfirst=1\n[OTHER]\nguidemobilerecover=0\n",
       with([](Expected& e) {
         e.id = L"x";
         e.uRecoverFirst = 1;
         e.guide = 0;
       })},
      {"AnyNonzeroNumberIsOne", "[Other]\nGuideMobileRecover=7\n[UI]\nURecoverIsFirst=-1\n",
       with([](Expected& e) { e.uRecoverFirst = 1; })},
      {"WordReadsZero", "[Other]\nGuideMobileRecover=yes\n", with([](Expected& e) { e.guide = 0; })},
      {"EmptyNumberGivesDefault", "[Other]\nGuideMobileRecover=\n", Expected{}},
      {"LeadingDigits", "[UI]\nURecoverIsFirst=2nd\n", with([](Expected& e) { e.uRecoverFirst = 1; })},
      // A present empty URL key empties the URL; an absent one gives the default.
      {"EmptyUrlKey", "[URL]\nAndroidQXRestore=\n", with([](Expected& e) { e.android = L""; })},
      {"EmptyProductName", "[UI]\nProductName=\n", Expected{}},
      {"OtherSectionsIgnored", "[Setting]\nId=x\nProductName=y\n", Expected{}},
      {"OnlineSettings", "[Online]\nUpdateHost=dl.partner.example:8080\nStatsKey=0123456789abcdef\n",
       with([](Expected& e) {
         // With no [URL] keys present, the new host and its port move both default download
         // addresses as well.
         e.updateHost = L"dl.partner.example:8080";
         e.statsKey = "0123456789abcdef";
         e.android = L"http://dl.partner.example:8080/QXAndroidRecoverSetup.exe";
         e.iphone = L"http://dl.partner.example:8080/QXiPhoneRecoverSetup.exe";
       })},
      {"UnusableOnlineSettingsKeepDefaults",
       "[Online]\nUpdateHost=evil.example/path?x=\nStatsKey=0123456789abcde\n", Expected{}},
      {"StatsKeyWithNonAscii", "[Online]\nStatsKey=0123456789abcdé\n", Expected{}},
      {"StatsKeyOfSeventeen", "[Online]\nStatsKey=0123456789abcdefg\n", Expected{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case needs the file to be absent, and later ones must not read their predecessor's
    // text. Removing a file that does not exist is no error here.
    fs::remove(m_dir / "oem.ini");
    if (c.ini != nullptr) WriteIni(c.ini);
    // SetUp runs once for the whole table, so without this a host accepted in one case would carry
    // over to the next.
    g_OnlineSettings = OnlineSettings();
    OemSettings s;
    // Load reports 1 even when there is no file.
    EXPECT_EQ(s.Load(IniPath()), 1);
    const Expected& e = c.expected;
    EXPECT_EQ(s.Id, e.id);
    EXPECT_EQ(s.Update, e.update);
    EXPECT_EQ(s.AndroidQXRestore, e.android);
    EXPECT_EQ(s.iPhoneQXRestore, e.iphone);
    EXPECT_EQ(s.GuideMobileRecover, e.guide);
    EXPECT_EQ(s.URecoverIsFirst, e.uRecoverFirst);
    EXPECT_EQ(s.TitleLogo, e.titleLogo);
    EXPECT_EQ(s.AboutLogo, e.aboutLogo);
    EXPECT_EQ(s.ProductName, e.productName);
    EXPECT_EQ(g_OnlineSettings.UpdateHost, e.updateHost);
    EXPECT_EQ(g_OnlineSettings.StatsKey, e.statsKey);
  }
}

TEST_F(OemSettingsTest, HostNamesAndKeys) {
  // A port is optional and must lie between 1 and 65535; both ends of that range are tried here
  // and in the refused list.
  for (const wchar_t* good : {L"update.example.com", L"a-b.c", L"h:1", L"h:65535", L"10.0.0.1"}) {
    EXPECT_TRUE(IsValidHostName(good)) << qx::WideToUtf8(good);
  }
  // The host is pasted into addresses, so characters that could change their meaning are refused.
  // With "a/b", for instance, the part after the slash would become a path.
  for (const wchar_t* bad : {L"", L"a/b", L"a b", L"h:", L"h:0", L"h:65536", L"h:12a", L"-a", L".a",
                             L"user@host", L"h\u00E9.example"}) {
    EXPECT_FALSE(IsValidHostName(bad)) << qx::WideToUtf8(bad);
  }
  // A key is 16 printable ASCII characters, and blanks count. The refused key ending in a tab also
  // has 16, so the tab alone decides.
  EXPECT_TRUE(IsValidStatsKey(L"Qrv%Lk!274!DELTA"));
  EXPECT_TRUE(IsValidStatsKey(L"                "));
  EXPECT_FALSE(IsValidStatsKey(L"Qrv%Lk!274!DELT\t"));
  EXPECT_FALSE(IsValidStatsKey(L""));
}

TEST_F(OemSettingsTest, SiteIsAnHttpAddressOrNothing) {
  const struct {
    const char* value;
    const wchar_t* expected;
  } cases[] = {
      {"https://maker.example/about", L"https://maker.example/about"},
      {"  HTTP://maker.example:8080/  ", L"HTTP://maker.example:8080/"},
      {"javascript:alert(1)", L""},
      {"file:///etc/passwd", L""},
      {"https://", L""},
      {"https://maker.example/a b", L""},
      {"maker.example", L""},
  };
  for (const auto& c : cases) {
    WriteIni(std::string("[Online]\nSiteUrl=") + c.value + "\n");
    // A new record for each case, so an address accepted earlier cannot pass for the result of a
    // refused one.
    OnlineSettings settings;
    settings.Load(IniPath());
    EXPECT_EQ(settings.SiteUrl, c.expected) << c.value;
  }
}

TEST_F(OemSettingsTest, GlobalRecordLoads) {
  WriteIni("[UI]\nProductName=Partner Recovery\n");
  g_OemSettings.Load(IniPath());
  EXPECT_EQ(g_OemSettings.ProductName, L"Partner Recovery");
  // A file without a [URL] section still gets the default addresses.
  EXPECT_EQ(g_OemSettings.AndroidQXRestore, kDefaultAndroidUrl);
}

}  // namespace
