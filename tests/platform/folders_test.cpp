/*
 * Checks where the program, data, config and temp folders are found and what happens when the
 * preferred place cannot be used. The cases steer the lookups through XDG_DATA_HOME,
 * XDG_CONFIG_HOME, HOME and TMPDIR, pointed into a scratch folder. The EnvGuard is declared after
 * the ScratchDir, so the variables are put back before the scratch object is destroyed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "env_guard.h"
#include "platform/qx_folders.h"
#include "test_support.h"

namespace {

using namespace qx;
namespace fs = std::filesystem;

TEST(Folders, ProgramFolderIsTheExecutablesFolder) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(GetExecutablePath(), exe.string());
  EXPECT_EQ(GetProgramFolder(), exe.parent_path().string());
  // Starts as true so that the false expected below proves the call wrote it.
  bool redirected = true;
  // The test binary's folder is writable: files meant for the program folder go there.
  EXPECT_EQ(GetProgramOutputPath("Error.tmp", &redirected), (exe.parent_path() / "Error.tmp").string());
  EXPECT_FALSE(redirected);
  // Only a plain file name is accepted; an empty name, a dot name or one with a slash gives an
  // empty path.
  for (const char* bad : {"", ".", "..", "a/b", "../Error.tmp"})
    EXPECT_EQ(GetProgramOutputPath(bad), "") << bad;
}

TEST(Folders, AppDataFolderFollowsXdgAndIsCreated) {
  qxtest::ScratchDir dir;
  qxtest::EnvGuard env;
  env.Set("XDG_DATA_HOME", (dir / "data").string());
  FolderInfo info = GetAppDataFolder();
  EXPECT_TRUE(info.ok);
  EXPECT_FALSE(info.fallback);
  EXPECT_EQ(info.path, (dir / "data" / "QXRecovery").string());
  EXPECT_TRUE(fs::is_directory(info.path));
  struct stat st {};
  ASSERT_EQ(stat(info.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Without XDG_DATA_HOME (or with a relative one, which does not count): ~/.local/share.
  env.Set("XDG_DATA_HOME", "relative/data");
  env.Set("HOME", (dir / "home").string());
  info = GetAppDataFolder();
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.path, (dir / "home" / ".local" / "share" / "QXRecovery").string());

  // A value set on the test machine would otherwise win over HOME and lead out of the scratch
  // folder.
  env.Unset("XDG_CONFIG_HOME");
  info = GetConfigFolder();
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.path, (dir / "home" / ".config" / "QXRecovery").string());
}

TEST(Folders, AnUnusableDataFolderFallsBackUnderTheTempFolderAndSaysSo) {
  qxtest::ScratchDir dir;
  qxtest::EnvGuard env;
  // A regular file where a folder should be: no one, root included, can create under it.
  qxtest::WriteFileBytes(dir / "blocker", {1});
  env.Set("XDG_DATA_HOME", (dir / "blocker" / "data").string());
  // HOME is blocked as well, or the lookup could still succeed under ~/.local/share.
  env.Set("HOME", (dir / "blocker").string());
  fs::create_directories(dir / "tmp");
  env.Set("TMPDIR", (dir / "tmp").string());
  FolderInfo info = GetAppDataFolder();
  EXPECT_TRUE(info.fallback);
  EXPECT_TRUE(info.ok);
  // rfind with position 0 can match only at the start, so this tests for the prefix.
  EXPECT_EQ(info.path.rfind((dir / "tmp").string() + "/", 0), 0u) << info.path;
  EXPECT_TRUE(fs::is_directory(info.path));

  // Someone else's name in the temp folder (here a link) is never used.
  const std::string named = (dir / "tmp" / ("QXRecovery-" + std::to_string(geteuid()))).string();
  // The first call may have made this folder, and a link cannot be created over an existing name.
  fs::remove_all(named);
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", named);
  info = GetAppDataFolder();
  EXPECT_TRUE(info.ok);
  EXPECT_TRUE(info.fallback);
  EXPECT_EQ(info.path.rfind((dir / "tmp").string() + "/QXRecovery-", 0), 0u) << info.path;
  EXPECT_EQ(info.path.find(named + "/"), std::string::npos) << info.path;
  // Still empty, so nothing was created through the link.
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_EQ(GetAppDataFolder().path, info.path);  // the same fallback on every call
}

TEST(Folders, TempFolderAndFolderCreation) {
  qxtest::ScratchDir dir;
  qxtest::EnvGuard env;
  // A TMPDIR that names no existing folder is passed over for /tmp.
  env.Set("TMPDIR", (dir / "missing").string());
  EXPECT_EQ(GetTempFolder(), "/tmp");
  // The trailing slash must be gone from the result, so callers can append "/name".
  env.Set("TMPDIR", dir.Path().string() + "/");
  EXPECT_EQ(GetTempFolder(), dir.Path().string());
  EXPECT_TRUE(CreateFolderPath((dir / "a" / "b" / "c").string()));
  EXPECT_TRUE(IsWritableFolder((dir / "a" / "b" / "c").string()));
  EXPECT_FALSE(IsWritableFolder((dir / "nothing").string()));
  qxtest::WriteFileBytes(dir / "f", {1});
  // f is a regular file, so no folder can be made below it.
  EXPECT_FALSE(CreateFolderPath((dir / "f" / "x").string()));
  EXPECT_FALSE(CreateFolderPath(""));
}

}  // namespace
