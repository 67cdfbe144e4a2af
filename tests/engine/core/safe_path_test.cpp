/*
 * Turns names and paths read from a scanned disk into names and folders that stay below a chosen
 * target folder, and checks the result at each level. The first tests work on strings alone: one
 * component, then split and joined paths, then the inside-the-folder test and the folders kept
 * from a source path. The later ones run against a scratch directory, because links, plain files
 * and names already taken change the answer there. The last test covers the error code that a
 * failed folder creation leaves behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/core/RecoverProcess.h"
#include "engine/core/SafePath.h"
#include "platform/qx_error.h"
#include "platform/qx_strings.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The component limit counts UTF-8 bytes, not wide characters, so the length checks convert first.
size_t Utf8Bytes(const std::wstring& s) { return qx::WideToUtf8(s).size(); }

TEST(SafePath, ComponentsFromADiskAreMadeSafe) {
  struct Case {
    std::wstring name;
    std::wstring safe;
  };
  // Each unsafe character becomes one underscore, so a name keeps its length; only the empty name
  // grows, to a single underscore. The name with an embedded NUL passes its length, 6, because a
  // plain literal would end at the NUL.
  const Case cases[] = {
      {L"plain.txt", L"plain.txt"},
      {L".", L"_"},
      {L"..", L"__"},
      {L"", L"_"},
      {L"a/b", L"a_b"},
      {L"a\\b", L"a_b"},
      {std::wstring(L"nul\0in", 6), L"nul_in"},
      {L"tab\there\x7F\x85", L"tab_here__"},
      {L"...", L"..."},  // three dots name a file like any other
  };
  for (const Case& c : cases) EXPECT_EQ(MakeSafePathComponent(c.name), c.safe) << qx::WideToUtf8(c.name);
}

// At most 255 UTF-8 bytes per component; a cut keeps the extension and never splits a
// character.
TEST(SafePath, LongComponentsAreCut) {
  std::wstring cjk(120, L'\u65E5');  // 360 bytes
  std::wstring cut = MakeSafePathComponent(cjk + L".jpeg");
  EXPECT_LE(Utf8Bytes(cut), 255u);
  EXPECT_EQ(cut.substr(cut.size() - 5), L".jpeg");
  // The extension takes 5 bytes and leaves 250 for the stem. 83 characters of 3 bytes make 249; an
  // 84th would bring the whole name to 257.
  EXPECT_EQ(cut.substr(0, cut.size() - 5), std::wstring(83, L'\u65E5'));  // 249 bytes + 5 < 255
  std::wstring emoji;
  for (int i = 0; i < 100; ++i) emoji += L"\U0001F600";
  // One emoji is one wide character here, so substr counts whole characters. 63 of them are 252
  // bytes and a 64th would make 256.
  EXPECT_EQ(MakeSafePathComponent(emoji), emoji.substr(0, 63));  // 63 × 4 bytes, no character split
  EXPECT_EQ(MakeSafePathComponent(std::wstring(400, L'x')), std::wstring(255, L'x'));
  // A cut that would leave only dots is made safe again.
  EXPECT_EQ(MakeSafePathComponent(L"..x", 2), L"__");
}

TEST(SafePath, SplitAndJoin) {
  EXPECT_EQ(SplitSafeComponents(L"\\a\\\\b/c\\"), (std::vector<std::wstring>{L"a", L"b", L"c"}));
  // Parent references stay in the list as harmless names instead of being dropped or resolved, so
  // the depth of the path is kept.
  EXPECT_EQ(SplitSafeComponents(L"\\..\\..\\etc\\"), (std::vector<std::wstring>{L"__", L"__", L"etc"}));
  EXPECT_TRUE(SplitSafeComponents(L"\\\\").empty());
  EXPECT_EQ(JoinTargetPath(L"/t/", {L"a", L"b"}), L"/t/a/b");
  EXPECT_EQ(JoinTargetPath(L"/", {L"a"}), L"/a");
}

TEST(SafePath, InsideTheTarget) {
  EXPECT_TRUE(IsPathInsideFolder(L"/t/a/b.txt", L"/t"));
  EXPECT_TRUE(IsPathInsideFolder(L"/t/a", L"/t/"));
  // The target itself does not count as inside it, and in the next case a shared prefix is not
  // enough: the match must end at a separator.
  EXPECT_FALSE(IsPathInsideFolder(L"/t", L"/t"));
  EXPECT_FALSE(IsPathInsideFolder(L"/tx/a", L"/t"));
  // Dot components and empty ones are refused outright, even where the path would still end up
  // below the target, as with /t/a/./b.
  EXPECT_FALSE(IsPathInsideFolder(L"/t/../x", L"/t"));
  EXPECT_FALSE(IsPathInsideFolder(L"/t/a/./b", L"/t"));
  EXPECT_FALSE(IsPathInsideFolder(L"/t//a", L"/t"));
}

TEST(SafePath, KeepStructureFolders) {
  // The drive prefix is dropped, and each remaining folder goes through the same cleaning as a
  // single component.
  EXPECT_EQ(CRecoverProcess::KeepStructureComponents(L"C:\\Users\\A\\Documents\\", SCAN_MODE_DELETED),
            (std::vector<std::wstring>{L"Users", L"A", L"Documents"}));
  auto recycle =
      CRecoverProcess::KeepStructureComponents(L"C:\\$RECYCLE.BIN\\S-1-5-21-1", SCAN_MODE_RECYCLE_BIN);
  ASSERT_EQ(recycle.size(), 2u);
  // The recycle folder gets another name; the test fixes only that it differs, not what it is.
  EXPECT_NE(recycle[0], L"$RECYCLE.BIN");
  EXPECT_EQ(recycle[1], L"S-1-5-21-1");
  // A reserved device name counts as reserved even with an extension, so it gets a leading
  // underscore.
  EXPECT_EQ(CRecoverProcess::KeepStructureComponents(L"C:\\com1.{x}\\", SCAN_MODE_DELETED),
            (std::vector<std::wstring>{L"_com1.{x}"}));
  // Lost-partition paths keep their first two characters.
  EXPECT_EQ(CRecoverProcess::KeepStructureComponents(L"ab\\c\\", SCAN_MODE_LOST_PARTITION),
            (std::vector<std::wstring>{L"ab", L"c"}));
  EXPECT_EQ(CRecoverProcess::KeepStructureComponents(L"C:\\..\\..\\x\\", SCAN_MODE_DELETED),
            (std::vector<std::wstring>{L"__", L"__", L"x"}));
}

TEST(SafePath, FoldersAreCreatedOnlyAsRealFolders) {
  qxtest::ScratchDir dir;
  const std::wstring target = qx::Utf8ToWide((dir / "t").string());
  fs::create_directory(dir / "t");
  fs::create_directory(dir / "elsewhere");
  // The link points to a real directory, so a check that followed links would accept it and create
  // x outside the target.
  fs::create_directory_symlink(dir / "elsewhere", dir / "t" / "link");
  qxtest::WriteFileBytes(dir / "t" / "file", {1});
  std::wstring folder;
  ASSERT_TRUE(CreateFoldersBelow(target, {L"a", L"b"}, &folder));
  EXPECT_EQ(folder, target + L"/a/b");
  EXPECT_TRUE(fs::is_directory(dir / "t" / "a" / "b"));
  EXPECT_TRUE(CreateFoldersBelow(target, {L"a"}, &folder));  // existing real folders are fine
  EXPECT_FALSE(CreateFoldersBelow(target, {L"link", L"x"}, &folder));
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "x"));
  EXPECT_FALSE(CreateFoldersBelow(target, {L"file", L"x"}, &folder));
  // Only folders below the target are created; a target that does not exist is a failure.
  EXPECT_FALSE(CreateFoldersBelow(qx::Utf8ToWide((dir / "missing").string()), {L"a"}, &folder));
}

TEST(SafePath, UniqueTargetNames) {
  qxtest::ScratchDir dir;
  const std::wstring folder = qx::Utf8ToWide(dir.Path().string());
  EXPECT_EQ(MakeUniqueTargetPath(folder, L"a.txt"), folder + L"/a.txt");
  qxtest::WriteFileBytes(dir / "a.txt", {1});
  // The number goes before the extension. A name without one, such as README below, gets it in
  // front instead.
  EXPECT_EQ(MakeUniqueTargetPath(folder, L"a.txt"), folder + L"/a(1).txt");
  qxtest::WriteFileBytes(dir / "a(1).txt", {1});
  EXPECT_EQ(MakeUniqueTargetPath(folder, L"a.txt"), folder + L"/a(2).txt");
  qxtest::WriteFileBytes(dir / "README", {1});
  EXPECT_EQ(MakeUniqueTargetPath(folder, L"README"), folder + L"/(1)README");
  EXPECT_EQ(MakeUniqueTargetPath(folder, L".."), folder + L"/__");
  // A unique name of a name at the length limit stays within it.
  std::wstring longName = std::wstring(251, L'x') + L".txt";
  // The name is exactly 255 bytes (251 + 4), so inserting "(1)" would give 258: the stem has to
  // lose at least 3 characters.
  qxtest::WriteFileBytes(dir / qx::WideToUtf8(longName), {1});
  std::wstring unique = MakeUniqueTargetPath(folder, longName);
  EXPECT_LE(Utf8Bytes(unique.substr(folder.size() + 1)), 255u);
  EXPECT_NE(unique.find(L"(1).txt"), std::wstring::npos);
  EXPECT_TRUE(MakeUniqueTargetPath(L"", L"a").empty());
}

}  // namespace

namespace {

// Folder names from a disk that become the same safe name, or whose safe name is taken in
// the target by a file or a link, get numbered folders; an existing real folder is used.
TEST(SafePath, FolderTreeNumbersCollidingNames) {
  qxtest::ScratchDir dir;
  fs::create_directory(dir / "t");
  fs::create_directory(dir / "elsewhere");
  qxtest::WriteFileBytes(dir / "t" / "file", {1});
  fs::create_directory_symlink(dir / "elsewhere", dir / "t" / "link");
  fs::create_directory(dir / "t" / "kept");
  const std::wstring t = qx::Utf8ToWide((dir / "t").string());
  // One tree serves all the cases, so their order matters: each numbered name depends on the safe
  // names that earlier cases took.
  CTargetFolderTree tree(t);
  struct Case {
    std::vector<std::wstring> raw;
    std::wstring folder;  // below the target
  };
  const Case cases[] = {
      {{L"a\u0001b"}, L"/a_b"},
      // The same safe name as the one before: numbered as files are.
      {{L"a\u0002b"}, L"/(1)a_b"},
      {{L"a_b"}, L"/(2)a_b"},
      // Remembered.
      {{L"a\u0001b"}, L"/a_b"},
      {{L"file", L"x"}, L"/(1)file/x"},
      {{L"link"}, L"/(1)link"},
      {{L"kept", L"y"}, L"/kept/y"},
      {{L"..", L"."}, L"/__/_"},
      {{L"v.1"}, L"/v.1"},
      {{L"v\u0001.1"}, L"/v_.1"},
  };
  for (const Case& c : cases) {
    std::wstring folder;
    ASSERT_TRUE(tree.Resolve(c.raw, &folder)) << qx::WideToUtf8(c.folder);
    EXPECT_EQ(folder, t + c.folder);
    EXPECT_TRUE(fs::is_directory(qx::WideToUtf8(folder))) << qx::WideToUtf8(folder);
  }
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_TRUE(fs::is_regular_file(dir / "t" / "file"));
}

// A folder that cannot be made reports the system's error, not a stale one.
TEST(SafePath, FolderFailuresCarryTheirErrorNumber) {
  qxtest::ScratchDir dir;
  qxtest::WriteFileBytes(dir / "plain", {1});
  std::wstring folder;
  // Clearing the code first ensures that the value checked afterwards was set by this call.
  qx::SetLastErrorCode(0);
  EXPECT_FALSE(CreateFoldersBelow(qx::Utf8ToWide((dir / "missing").string()), {L"a"}, &folder));
  EXPECT_EQ(qx::GetLastErrorCode(), qx::kErrFileNotFound);
  qx::SetLastErrorCode(0);
  EXPECT_FALSE(CreateFoldersBelow(qx::Utf8ToWide((dir / "plain").string()), {L"a"}, &folder));
  EXPECT_NE(qx::GetLastErrorCode(), 0u);
  qx::SetLastErrorCode(0);
  // Constructing the tree over a missing target reports nothing to the caller; the failure shows
  // up in Resolve.
  CTargetFolderTree tree(qx::Utf8ToWide((dir / "missing").string()));
  EXPECT_FALSE(tree.Resolve({L"a"}, &folder));
  EXPECT_EQ(qx::GetLastErrorCode(), qx::kErrFileNotFound);
}

}  // namespace
