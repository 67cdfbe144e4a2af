// Start-up environment and program globals.
#include "common/app_environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/trace.h"
#include "common_test_env.h"
#include "platform/qx_folders.h"
#include "platform/qx_strings.h"

namespace {

namespace fs = std::filesystem;

std::string EnvironmentFileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Puts the globals back as a fresh process has them.
class AppEnvironmentTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetAppDataFolder("", false);
    SetProgramFolderFromExecutablePath(L"");
    g_nLanguageCodePage = 0;
    g_bWindows7OrLater = 0;
    SetFileLogPath(nullptr);
  }
};

TEST_F(AppEnvironmentTest, JoinPathPutsOneSeparatorOfTheFoldersKind) {
  struct Case {
    const wchar_t* folder;
    const wchar_t* name;
    std::wstring expected;
  };
  const Case cases[] = {
      {L"/opt/qx", L"oem.ini", L"/opt/qx/oem.ini"},
      {L"/opt/qx", nullptr, L"/opt/qx/"},
      {L"/opt/qx/", L"a", L"/opt/qx//a"},  // what the folder ends with is not looked at
      {L"/", L"oem.ini", L"//oem.ini"},
      {L"C:\\out", L"a.jpg", L"C:\\out\\a.jpg"},
      {L"C:\\", L"a.jpg", L"C:\\\\a.jpg"},
      {L"", L"x", L"\\x"},
      {nullptr, L"x", L"\\x"},
      {L"/opt/qx", L"language/cn.dat", L"/opt/qx/language/cn.dat"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinPath(c.folder, c.name), c.expected) << (c.folder ? qx::WideToUtf8(c.folder) : "(null)");
  }
}

TEST_F(AppEnvironmentTest, ProgramFolderIsTheExecutablesFolder) {
  struct Case {
    std::wstring exe;
    std::wstring folder;
  };
  const Case cases[] = {
      {L"/opt/qxrecovery/bin/QXRecovery", L"/opt/qxrecovery/bin"},
      {L"/QXRecovery", L"/"},  // the root keeps its separator
      {L"QXRecovery", L""},    // no folder in the path: unknown
      {L"", L""},
      {L"/" + std::wstring(kProgramFolderChars + 10, L'd') + L"/QXRecovery", L""},  // does not fit: unknown
      {L"/" + std::wstring(kProgramFolderChars - 3, L'd') + L"/x",
       L"/" + std::wstring(kProgramFolderChars - 3, L'd')},
  };
  for (const Case& c : cases) {
    SetProgramFolderFromExecutablePath(c.exe);
    EXPECT_EQ(std::wstring(g_szProgramFolder), c.folder) << c.exe.size();
  }
  SetProgramFolderFromExecutablePath(L"/opt/qx/QXRecovery");
  EXPECT_EQ(GetProgramPath(L"oem.ini"), L"/opt/qx/oem.ini");
}

// Before the folders are known (or when none could be had), a path never becomes one in the
// root of the file system.
TEST_F(AppEnvironmentTest, UnknownFoldersGiveNoPath) {
  SetAppDataFolder("", false);
  SetProgramFolderFromExecutablePath(L"");
  EXPECT_EQ(GetAppDataPath(L"Config.ini"), L"");
  EXPECT_EQ(GetProgramPath(L"oem.ini"), L"");
  SetAppDataFolder("/home/u/.local/share/QXRecovery", false);
  EXPECT_EQ(GetAppDataPath(nullptr), L"/home/u/.local/share/QXRecovery/");
  EXPECT_EQ(GetAppDataPath(L"Config.ini"), L"/home/u/.local/share/QXRecovery/Config.ini");
}

TEST_F(AppEnvironmentTest, InitSetsEveryGlobal) {
  qxtest::UserFolders folders;
  const fs::path dataFolder = folders / "data" / "QXRecovery";
  ASSERT_FALSE(fs::exists(dataFolder));

  InitAppEnvironment();
  EXPECT_EQ(g_nLanguageCodePage, 936);
  EXPECT_EQ(qx::WideToUtf8(g_szProgramFolder), fs::path(qx::GetExecutablePath()).parent_path().string());
  EXPECT_EQ(g_strAppDataFolder, dataFolder.wstring());
  EXPECT_TRUE(fs::is_directory(dataFolder));  // created on the first run
  EXPECT_EQ(g_bAppDataFolderFallback, 0);
  EXPECT_EQ(g_bWindows7OrLater, 1);
  EXPECT_EQ(GetAppDataPath(L"Config.ini"), (dataFolder / "Config.ini").wstring());

  // A later run finds the folder and leaves what is in it.
  std::ofstream(dataFolder / "keep.txt") << "x";
  InitAppEnvironment();
  EXPECT_EQ(g_strAppDataFolder, dataFolder.wstring());
  EXPECT_TRUE(fs::exists(dataFolder / "keep.txt"));
}

// A data folder that cannot be made sends the files to a private writable folder under the
// temporary folder, and says so.
TEST_F(AppEnvironmentTest, MissingDataFolderFallsBackToWritableFolder) {
  qxtest::UserFolders folders;
  std::ofstream(folders / "not-a-folder") << "file";
  folders.Env().Set("XDG_DATA_HOME", (folders / "not-a-folder").string());

  InitAppEnvironment();
  EXPECT_EQ(g_bAppDataFolderFallback, 1);
  const fs::path data(qx::WideToUtf8(g_strAppDataFolder));
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.string().rfind((folders / "tmp").string(), 0), 0u) << data;
  EXPECT_TRUE(qx::IsWritableFolder(data.string()));
  const std::wstring config = GetAppDataPath(L"Config.ini");
  EXPECT_EQ(config, (data / "Config.ini").wstring());
  EXPECT_NE(config.rfind(L"/Config.ini", 0), 0u);
  // The fallback is written to the file log, which lies in the same folder.
  EXPECT_NE(EnvironmentFileText(data / "qxlog.log").find("per-user data folder unavailable"),
            std::string::npos);
}

}  // namespace
