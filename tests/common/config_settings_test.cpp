// The settings store "Config.ini".
#include "common/config_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/app_environment.h"
#include "common_test_env.h"
#include "platform/qx_profile.h"

namespace {

namespace fs = std::filesystem;

// Runs ConfigSettings against a real Config.ini in a scratch folder. The fixture makes that folder
// the application data folder, a test writes ini text, and Load fills a record that is compared
// with an Expected and with the global code page. The setter tests go the other way and look at
// both the record and the file. The cluster size setter stands apart, since it leaves the file
// alone.
std::string ConfigFileText(const fs::path& p) {
  // Binary mode keeps \r\n as stored, which the exact text comparisons rely on. A file that cannot
  // be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The initial values are what Load gives with no file, so a test changes just the fields its ini
// text affects. The default bad sector text is 16 characters long, exactly the length at which
// Load cuts longer values.
struct Expected {
  int clusterSize = 512;
  int viewMode = 1;
  int enablePreviewer = 0;
  int enableSkipBadSector = 0;
  int skipBadSectorNums = 32;
  int enableUsnJournal = 0;
  int renameFile = 1;
  std::wstring badSectorValue = L"UNREADABLESECTOR";
  int codePage = 936;
};

// The data folder and g_nLanguageCodePage are process-wide, so TearDown resets both to keep one
// test's values from reaching the next.
class ConfigSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetAppDataFolder(m_dir.Path().string(), false); }
  void TearDown() override {
    SetAppDataFolder("", false);
    g_nLanguageCodePage = 0;
  }
  fs::path ConfigFile() const { return m_dir / "Config.ini"; }
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // a following Load. Earlier content is replaced.
  void WriteConfig(const std::string& text) const { std::ofstream(ConfigFile(), std::ios::binary) << text; }

  // The last check ties the global code page to the record, so call this while the record is the
  // last one to have set that global.
  static void ExpectFields(const ConfigSettings& s, const Expected& e) {
    EXPECT_EQ(s.ClusterSize, e.clusterSize);
    EXPECT_EQ(s.ViewMode, e.viewMode);
    EXPECT_EQ(s.EnablePreviewer, e.enablePreviewer);
    EXPECT_EQ(s.EnableSkipBadSector, e.enableSkipBadSector);
    EXPECT_EQ(s.SkipBadSectorNums, e.skipBadSectorNums);
    EXPECT_EQ(s.EnableUSNJournal, e.enableUsnJournal);
    EXPECT_EQ(s.RenameFile, e.renameFile);
    EXPECT_EQ(s.BadSectorValue, e.badSectorValue);
    EXPECT_EQ(s.CodePage, e.codePage);
    EXPECT_EQ(g_nLanguageCodePage, e.codePage);
  }

  qxtest::ScratchDir m_dir;
};

TEST_F(ConfigSettingsTest, RecordStartsWithItsDefaults) {
  ConfigSettings s;
  EXPECT_FALSE(s.Loaded);
  EXPECT_EQ(s.ConfigPath, L"");
  EXPECT_EQ(s.BadSectorValue, L"");  // the default text comes with Load
  EXPECT_EQ(s.ClusterSize, 512);
  EXPECT_EQ(s.ViewMode, 1);
  EXPECT_EQ(s.RenameFile, 1);
  EXPECT_EQ(s.SkipBadSectorNums, 32);
}

// Each ini text is read the way the profile functions read it.
TEST_F(ConfigSettingsTest, LoadReadsTheIniTexts) {
  // A null ini and an empty one are separate cases: no file at all, and a file without keys.
  struct Case {
    const char* name;
    const char* ini;  // nullptr: no file
    Expected expected;
  };
  // Starts from the defaults and applies one lambda to them, so each row states only its
  // differences.
  const auto with = [](auto change) {
    Expected e;
    change(e);
    return e;
  };
  // Refused cluster sizes such as 16384, 1000 and -512 fall back to 512, and so does an empty
  // value, while 0 is kept. For the bad sector text, a missing key gives the default but a key
  // with an empty value gives an empty string. Quotes are stripped and the spaces inside them
  // stay.
  const Case cases[] = {
      {"NoFile", nullptr, Expected{}},
      {"EmptyFile", "", Expected{}},
      {"EveryKey",
       "[Setting]\r\nClusterSize=4096\r\nViewMode=0\r\nEnablePreviewer=1\r\nEnableSkipBadSector=1\r\n"
       "SkipBadSectorNums=64\r\nEnableUSNJournal=1\r\nRenameFile=0\r\nBadSectorValue=BAD\r\nCodePage=950\r\n",
       with([](Expected& e) {
         // Each value differs from its default, so a key that Load skipped would show up.
         e.clusterSize = 4096;
         e.viewMode = 0;
         e.enablePreviewer = 1;
         e.enableSkipBadSector = 1;
         e.skipBadSectorNums = 64;
         e.enableUsnJournal = 1;
         e.renameFile = 0;
         e.badSectorValue = L"BAD";
         e.codePage = 950;
       })},
      {"NamesIgnoreCase", "[setting]\nclustersize=1024\nVIEWMODE=0\nbadsectorvalue=x\n",
       with([](Expected& e) {
         e.clusterSize = 1024;
         e.viewMode = 0;
         e.badSectorValue = L"x";
       })},
      {"ClusterSizeZeroIsTaken", "[Setting]\nClusterSize=0\n", with([](Expected& e) { e.clusterSize = 0; })},
      {"ClusterSize16384IsRefused", "[Setting]\nClusterSize=16384\n", Expected{}},
      {"ClusterSize1000IsRefused", "[Setting]\nClusterSize=1000\n", Expected{}},
      {"ClusterSizeNegativeIsRefused", "[Setting]\nClusterSize=-512\n", Expected{}},
      {"ClusterSizeEmptyGivesDefault", "[Setting]\nClusterSize=\n", Expected{}},
      // A value that is no number reads as 0, which is a valid cluster size.
      {"ClusterSizeWordReadsZero", "[Setting]\nClusterSize=big\n",
       with([](Expected& e) { e.clusterSize = 0; })},
      {"LeadingDigitsCount", "[Setting]\nSkipBadSectorNums=12abc\nViewMode= 7 \n", with([](Expected& e) {
         e.skipBadSectorNums = 12;
         e.viewMode = 7;
       })},
      {"NegativeValuesStand", "[Setting]\nViewMode=-3\nRenameFile=-1\n", with([](Expected& e) {
         // Unlike the cluster size, these fields have no range check on loading.
         e.viewMode = -3;
         e.renameFile = -1;
       })},
      {"WordsReadZero", "[Setting]\nRenameFile=yes\nEnablePreviewer=on\n",
       with([](Expected& e) { e.renameFile = 0; })},
      {"LongBadSectorValueIsCut", "[Setting]\nBadSectorValue=ABCDEFGHIJKLMNOPQRST\n",
       with([](Expected& e) { e.badSectorValue = L"ABCDEFGHIJKLMNOP"; })},
      {"EmptyBadSectorValueStaysEmpty", "[Setting]\nBadSectorValue=\n",
       with([](Expected& e) { e.badSectorValue = L""; })},
      {"QuotedBadSectorValue", "[Setting]\nBadSectorValue=\"  坏扇区  \"\n",
       with([](Expected& e) { e.badSectorValue = L"  坏扇区  "; })},
      {"OtherSectionIsNotRead", "[main]\nViewMode=0\nClusterSize=1024\n", Expected{}},
      {"EnglishCodePage", "[Setting]\nCodePage=1252\n", with([](Expected& e) { e.codePage = 1252; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so a file left by the previous case would otherwise be read by
    // one that expects none. Removing a file that does not exist is no error.
    fs::remove(ConfigFile());
    if (c.ini != nullptr) WriteConfig(c.ini);
    // Cleared so that the code page checked below must have been set by this Load.
    g_nLanguageCodePage = 0;
    ConfigSettings s;
    s.Load();
    EXPECT_TRUE(s.Loaded);
    EXPECT_EQ(s.ConfigPath, ConfigFile().wstring());
    ExpectFields(s, c.expected);
  }
}

TEST_F(ConfigSettingsTest, SettersWriteAtOnce) {
  ConfigSettings s;
  s.Load();
  EXPECT_EQ(s.SetViewMode(0), 1);
  EXPECT_EQ(s.SetEnablePreviewer(1), 1);
  // Negative counts are accepted and stored as they are.
  EXPECT_EQ(s.SetSkipBadSectorNums(-8), 1);
  EXPECT_EQ(s.SetEnableSkipBadSector(1), 1);
  EXPECT_EQ(s.SetEnableUSNJournal(1), 1);
  EXPECT_EQ(s.SetRenameFile(0), 1);
  EXPECT_EQ(s.SetBadSectorValue(L"FILL ME PLEASE 12345"), 1);  // written whole; cut when read
  EXPECT_EQ(s.SetCodePage(950), 1);
  EXPECT_EQ(s.BadSectorValue, L"FILL ME PLEASE 12345");

  const std::wstring path = ConfigFile().wstring();
  // The fallback 9 is a value never written here, so a missing key could not pass for a stored
  // one.
  EXPECT_EQ(qx::ReadProfileInt(L"Setting", L"ViewMode", 9, path), 0);
  EXPECT_EQ(qx::ReadProfileInt(L"Setting", L"SkipBadSectorNums", 9, path), -8);
  EXPECT_EQ(qx::ReadProfileString(L"Setting", L"BadSectorValue", L"", path), L"FILL ME PLEASE 12345");

  // A second record sees only what reached the file. Its bad sector text is cut to 16 characters:
  // "FILL ME PLEASE 12345" comes back as "FILL ME PLEASE 1".
  ConfigSettings again;
  again.Load();
  Expected e;
  e.viewMode = 0;
  e.enablePreviewer = 1;
  e.skipBadSectorNums = -8;
  e.enableSkipBadSector = 1;
  e.enableUsnJournal = 1;
  e.renameFile = 0;
  e.badSectorValue = L"FILL ME PLEASE 1";
  e.codePage = 950;
  ExpectFields(again, e);

  // A null text is stored as an empty one. The key stays in the file, since reading it does not
  // return the fallback "absent".
  EXPECT_EQ(again.SetBadSectorValue(nullptr), 1);
  EXPECT_EQ(again.BadSectorValue, L"");
  EXPECT_EQ(qx::ReadProfileString(L"Setting", L"BadSectorValue", L"absent", path), L"");
}

TEST_F(ConfigSettingsTest, ClusterSizeSetterIsMemoryOnly) {
  WriteConfig("[Setting]\nClusterSize=2048\n");
  ConfigSettings s;
  s.Load();
  EXPECT_EQ(s.ClusterSize, 2048);
  s.SetClusterSize(4096);
  EXPECT_EQ(s.ClusterSize, 4096);
  // Refused sizes leave the current value, here 4096, rather than going back to 512. With a 32-bit
  // unsigned, -512 arrives as 4294966784.
  s.SetClusterSize(0x4000);
  s.SetClusterSize(1000);
  s.SetClusterSize(static_cast<unsigned>(-512));
  EXPECT_EQ(s.ClusterSize, 4096);
  EXPECT_EQ(ConfigFileText(ConfigFile()), "[Setting]\nClusterSize=2048\n");
  // A new record gets 2048 from the file again, so the size set above lasts only as long as its
  // record.
  ConfigSettings next;
  next.Load();
  EXPECT_EQ(next.ClusterSize, 2048);
}

// A missing section is appended at the end of the file, and an existing key is changed in its own
// line. The comment, the other keys and the \r\n endings must survive byte for byte.
TEST_F(ConfigSettingsTest, WriteIntAddsSectionAndKeepsTheOthers) {
  const std::string original = "[Setting]\r\n; the user's own note\r\nViewMode=0\r\nRenameFile=1\r\n";
  WriteConfig(original);
  ConfigSettings s;
  s.Load();
  EXPECT_EQ(s.ReadHasNewInstaller(), 0);
  EXPECT_EQ(s.WriteInt(L"main", L"HasNewInstaller", 1), 1);
  EXPECT_EQ(ConfigFileText(ConfigFile()), original + "[main]\r\nHasNewInstaller=1\r\n");
  EXPECT_EQ(s.ReadHasNewInstaller(), 1);
  EXPECT_EQ(s.WriteInt(L"Setting", L"ViewMode", 1), 1);
  EXPECT_EQ(
      ConfigFileText(ConfigFile()),
      "[Setting]\r\n; the user's own note\r\nViewMode=1\r\nRenameFile=1\r\n[main]\r\nHasNewInstaller=1\r\n");
  // A null section name is refused with 0, the same result as a failed write.
  EXPECT_EQ(s.WriteInt(nullptr, L"x", 1), 0);
}

// Without a data folder nothing is read from or written to the root of the file system.
TEST_F(ConfigSettingsTest, NoDataFolderMeansDefaultsAndFailedWrites) {
  // Undoes the folder chosen by SetUp.
  SetAppDataFolder("", false);
  // The state is compared before and after instead of requiring absence, as the machine may
  // already have such a file.
  const bool rootFileBefore = fs::exists("/Config.ini");
  ConfigSettings s;
  s.Load();
  // Loaded tells that Load has run, not that a file was found.
  EXPECT_TRUE(s.Loaded);
  EXPECT_EQ(s.ConfigPath, L"");
  ExpectFields(s, Expected{});
  EXPECT_EQ(s.SetViewMode(0), 0);
  EXPECT_EQ(s.ViewMode, 0);  // the value in memory changes anyway
  EXPECT_EQ(s.SetBadSectorValue(L"x"), 0);
  EXPECT_EQ(s.WriteInt(L"main", L"HasNewInstaller", 1), 0);
  EXPECT_EQ(s.ReadHasNewInstaller(), 0);
  EXPECT_EQ(fs::exists("/Config.ini"), rootFileBefore);
}

// The global record takes its path from the data folder in force when Load is called. ViewMode=0
// differs from the default 1, which shows that the file was read.
TEST_F(ConfigSettingsTest, GlobalRecordLoadsFromTheDataFolder) {
  WriteConfig("[Setting]\nViewMode=0\n");
  g_ConfigSettings.Load();
  EXPECT_EQ(g_ConfigSettings.ConfigPath, ConfigFile().wstring());
  EXPECT_EQ(g_ConfigSettings.ViewMode, 0);
}

}  // namespace
