// Construction of the update client: the updater library from the program folder.
#include "online/update_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(UpdateClientTest, LoadsTheUpdaterLibraryByItsNamesFromTheProgramFolder) {
  for (const char* name : kUpdaterLibraryNames) {
    SCOPED_TRACE(name);
    qxtest::ScratchDir dir;
    fs::copy_file(QXR_TEST_KORVANE_PATH, dir / name);
    CUpdate update(dir.Path().string());
    ASSERT_TRUE(update.HasUpdaterLibrary());
    EXPECT_EQ(update.m_hUpdaterLib.GetPath(), (dir / name).string());
    auto* loads = static_cast<int*>(update.m_hUpdaterLib.GetSymbol("g_korvaneStubLoads"));
    ASSERT_NE(loads, nullptr);
    EXPECT_GE(*loads, 1);  // its initialiser ran
    EXPECT_EQ(update.m_bFullCheck, 0);
    EXPECT_EQ(update.m_hOwner, qx::kNoWindow);
    EXPECT_TRUE(update.m_strNewVersion.empty());
    EXPECT_TRUE(update.m_strInformation.empty());
  }
}

// A missing or broken library is only traced; the client is built all the same.
TEST(UpdateClientTest, MissingOrBrokenLibraryIsNoFailure) {
  qxtest::ScratchDir dir;
  {
    CUpdate update(dir.Path().string());
    EXPECT_FALSE(update.HasUpdaterLibrary());
  }
  std::ofstream(dir / "libKorvane.so") << "not a library";
  {
    CUpdate update(dir.Path().string());
    EXPECT_FALSE(update.HasUpdaterLibrary());
  }
  {
    CUpdate update("");
    EXPECT_FALSE(update.HasUpdaterLibrary());
  }
  // Only the program folder is looked at: a library elsewhere on the search path is not
  // taken (the test binary's folder holds none either).
  EXPECT_FALSE(g_Update.HasUpdaterLibrary());
}

}  // namespace
