/*
 * Checks registry-style values that are kept in one ini file per hive. The fixture points
 * XDG_CONFIG_HOME at a scratch folder, so a test starts without hive files and stays away from the
 * user's own settings. Values are written and read back through the typed functions, and one test
 * writes the hive file by hand to give the reader bad numbers.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "env_guard.h"
#include "platform/qx_error.h"
#include "platform/qx_registry.h"
#include "test_support.h"

namespace {

using namespace qx;

const wchar_t* const kProductKey = L"Software\\QXRecovery";

class RegistryTest : public ::testing::Test {
 protected:
  // Has to come before the first registry call, because the hive path follows from this variable.
  // m_env is declared after m_dir and so is destroyed first, while the folder still exists.
  void SetUp() override { m_env.Set("XDG_CONFIG_HOME", m_dir.Path().string()); }
  qxtest::ScratchDir m_dir;
  qxtest::EnvGuard m_env;
};

TEST_F(RegistryTest, StringsAndNumbersRoundTripPerHive) {
  EXPECT_EQ(GetRegistryHivePath(RegistryHive::CurrentUser), (m_dir / "QXRecovery" / "HKCU.ini").string());
  ASSERT_TRUE(RegWriteDword(RegistryHive::CurrentUser, kProductKey, L"UpdateDay", 17));
  // Blanks at both ends, a backslash and a non-ASCII character. The profile reader trims plain
  // values, so the blanks survive only if the stored form protects them.
  ASSERT_TRUE(RegWriteString(RegistryHive::CurrentUser, kProductKey, L"MachineUid", L"  ab\\cd \u4E2D "));
  // Uses all 32 bits, which a signed reading would turn into -1.
  ASSERT_TRUE(RegWriteDword(RegistryHive::LocalMachine, kProductKey, L"Version", 0xFFFFFFFFu));
  uint32_t day = 0;
  // Names are matched without regard to case, and a backslash at the end of the key path is
  // ignored.
  ASSERT_TRUE(RegReadDword(RegistryHive::CurrentUser, L"software\\qxrecovery\\", L"updateday", &day));
  EXPECT_EQ(day, 17u);
  std::wstring uid;
  ASSERT_TRUE(RegReadString(RegistryHive::CurrentUser, kProductKey, L"MachineUid", &uid));
  EXPECT_EQ(uid, L"  ab\\cd \u4E2D ");  // blanks at the ends stay
  uint32_t version = 0;
  ASSERT_TRUE(RegReadDword(RegistryHive::LocalMachine, kProductKey, L"Version", &version));
  EXPECT_EQ(version, 0xFFFFFFFFu);
  // The hives are apart.
  EXPECT_FALSE(RegReadDword(RegistryHive::LocalMachine, kProductKey, L"UpdateDay", &day));
  EXPECT_EQ(GetLastErrorCode(), kErrFileNotFound);
  EXPECT_TRUE(std::filesystem::exists(m_dir / "QXRecovery" / "HKLM.ini"));
}

TEST_F(RegistryTest, TypesAreCheckedAndValuesDeleted) {
  ASSERT_TRUE(RegWriteString(RegistryHive::CurrentUser, kProductKey, L"ClosePrompt", L"1"));
  uint32_t n = 5;
  EXPECT_FALSE(RegReadDword(RegistryHive::CurrentUser, kProductKey, L"ClosePrompt", &n));
  EXPECT_EQ(GetLastErrorCode(), kErrInvalidParameter);
  // A failed read leaves the caller's variable as it was.
  EXPECT_EQ(n, 5u);
  ASSERT_TRUE(RegWriteDword(RegistryHive::CurrentUser, kProductKey, L"ClosePrompt", 0));  // the type changes
  ASSERT_TRUE(RegReadDword(RegistryHive::CurrentUser, kProductKey, L"ClosePrompt", &n));
  EXPECT_EQ(n, 0u);
  // An empty value name is allowed here, unlike the empty key that WriteProfileString refuses.
  ASSERT_TRUE(RegWriteString(RegistryHive::CurrentUser, kProductKey, L"", L"default"));
  std::wstring s;
  ASSERT_TRUE(RegReadString(RegistryHive::CurrentUser, kProductKey, L"", &s));
  EXPECT_EQ(s, L"default");
  ASSERT_TRUE(RegDeleteValue(RegistryHive::CurrentUser, kProductKey, L"closeprompt"));
  EXPECT_FALSE(RegReadDword(RegistryHive::CurrentUser, kProductKey, L"ClosePrompt", &n));
  // Deleting a value that is already gone fails, whereas DeleteProfileKey reports success in that
  // case.
  EXPECT_FALSE(RegDeleteValue(RegistryHive::CurrentUser, kProductKey, L"ClosePrompt"));
  EXPECT_EQ(GetLastErrorCode(), kErrFileNotFound);
}

TEST_F(RegistryTest, RefusesWhatWouldBreakTheHiveFile) {
  EXPECT_FALSE(RegWriteString(RegistryHive::CurrentUser, kProductKey, L"a=b", L"1"));
  // Written as it stands, the line break would begin a new section line inside the hive file.
  EXPECT_FALSE(
      RegWriteString(RegistryHive::CurrentUser, kProductKey, L"Path", L"x\n[Software\\QXRecovery]\ny=1"));
  EXPECT_FALSE(RegWriteDword(RegistryHive::CurrentUser, L"Soft]ware", L"x", 1));
  EXPECT_EQ(GetLastErrorCode(), kErrInvalidParameter);
}

TEST_F(RegistryTest, AHandEditedBadNumberReadsAsAFailure) {
  std::filesystem::create_directories(m_dir / "QXRecovery");
  // A has no hexadecimal digits, B has nine where 32 bits take eight, and C lacks the type prefix,
  // so it reads neither as a number nor as a string.
  std::string text = "[Software\\QXRecovery]\nA=dword:xyz\nB=dword:123456789\nC=5\n";
  qxtest::WriteFileBytes(m_dir / "QXRecovery" / "HKCU.ini", std::vector<uint8_t>(text.begin(), text.end()));
  uint32_t n = 0;
  EXPECT_FALSE(RegReadDword(RegistryHive::CurrentUser, kProductKey, L"A", &n));
  EXPECT_FALSE(RegReadDword(RegistryHive::CurrentUser, kProductKey, L"B", &n));
  EXPECT_FALSE(RegReadDword(RegistryHive::CurrentUser, kProductKey, L"C", &n));
  std::wstring s;
  EXPECT_FALSE(RegReadString(RegistryHive::CurrentUser, kProductKey, L"C", &s));
}

}  // namespace
