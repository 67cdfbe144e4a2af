// File names, size texts, error messages and the program version.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "common/text_functions.h"
#include "platform/qx_error.h"
#include "platform/qx_strings.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Paths as UTF-8 bytes, whatever the locale says.
fs::path PathOf(const std::wstring& path) { return fs::path(qx::WideToUtf8(path)); }

void Touch(const std::wstring& path) { std::ofstream(PathOf(path)) << "x"; }

TEST(FileNamesTest, ReplaceInvalidFileNameCharsTouchesOnlyItsEight) {
  EXPECT_EQ(ReplaceInvalidFileNameChars(L"a?b*c|d"), L"a_b_c_d");
  EXPECT_EQ(ReplaceInvalidFileNameChars(L"\\/*?<>|\""), L"________");
  EXPECT_EQ(ReplaceInvalidFileNameChars(L"C:a\tb\x01"), L"C:a\tb\x01");  // colon and controls stay
  const std::wstring name = L"x?y";
  EXPECT_EQ(ReplaceInvalidFileNameChars(name), L"x_y");
  EXPECT_EQ(name, L"x?y");
}

TEST(FileNamesTest, MakeUniqueFileNameNumbersTakenNames) {
  qxtest::ScratchDir dir;
  const std::wstring folder = dir.Path().wstring();
  const std::wstring base = folder + L"/";

  EXPECT_EQ(MakeUniqueFileName(L"photo.jpg", folder.c_str()), base + L"photo.jpg");
  Touch(base + L"photo.jpg");
  EXPECT_EQ(MakeUniqueFileName(L"photo.jpg", folder.c_str()), base + L"photo(1).jpg");
  Touch(base + L"photo(1).jpg");
  fs::create_directory(PathOf(base + L"photo(2).jpg"));  // a folder of that name counts too
  EXPECT_EQ(MakeUniqueFileName(L"photo.jpg", folder.c_str()), base + L"photo(3).jpg");

  // No '.': the stem is empty and the number goes in front.
  Touch(base + L"README");
  EXPECT_EQ(MakeUniqueFileName(L"README", folder.c_str()), base + L"(1)README");
  // Only the last '.' splits.
  Touch(base + L"a.tar.gz");
  EXPECT_EQ(MakeUniqueFileName(L"a.tar.gz", folder.c_str()), base + L"a.tar(1).gz");

  // A folder that already ends in its separator gets no second one.
  EXPECT_EQ(MakeUniqueFileName(L"new.txt", (base).c_str()), base + L"new.txt");

  // '?' in the stem is kept in the first candidate and filtered in the numbered ones.
  EXPECT_EQ(MakeUniqueFileName(L"a?b.txt", folder.c_str()), base + L"a?b.txt");
  Touch(base + L"a?b.txt");
  EXPECT_EQ(MakeUniqueFileName(L"a?b.txt", folder.c_str()), base + L"a_b(1).txt");

  // A link that points nowhere is taken as well.
  fs::create_symlink(dir / "missing-target", dir / "link.bin");
  EXPECT_EQ(MakeUniqueFileName(L"link.bin", folder.c_str()), base + L"link(1).bin");
}

TEST(FileNamesTest, WindowsFormFoldersJoinWithBackslash) {
  EXPECT_EQ(MakeUniqueFileName(L"a.jpg", L"Q:\\out"), L"Q:\\out\\a.jpg");
  EXPECT_EQ(MakeUniqueFileName(L"a.jpg", L"Q:\\out\\"), L"Q:\\out\\a.jpg");
  EXPECT_EQ(MakeUniqueFileName(L"..\\..\\x", L"Q:\\out"), L"Q:\\out\\.._.._x");
  // Without a folder there is no path at all (never one in the root).
  EXPECT_EQ(MakeUniqueFileName(L"a.jpg", L""), L"");
  EXPECT_EQ(MakeUniqueFileName(L"a.jpg", static_cast<const wchar_t*>(nullptr)), L"");
}

// Names read from a scanned disk never leave the target folder, also once they are taken.
TEST(FileNamesTest, HostileNamesStayInTheFolder) {
  qxtest::ScratchDir dir;
  struct Case {
    std::wstring name;
    std::wstring expected;
  };
  const Case cases[] = {
      {L"../../etc/passwd", L".._.._etc_passwd"},
      {L"..\\..\\boot.ini", L".._.._boot.ini"},
      {L"/etc/shadow", L"_etc_shadow"},
      {L".", L"_"},
      {L"..", L"__"},
      {L"", L"_"},
      {L"a\x01"
       L"b\x1F"
       L"c\x7F",
       L"a_b_c_"},
      {std::wstring(L"evil\0/../x", 10), L"evil__.._x"},
      {L"line\nbreak.txt", L"line_break.txt"},
      {L"...", L"..."},  // a legal name of its own
      {L"名字.jpg", L"名字.jpg"},
  };
  int caseNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8(c.expected));
    EXPECT_EQ(MakeSafeFileName(c.name), c.expected);
    const fs::path caseFolder = dir / std::to_string(++caseNumber);
    fs::create_directory(caseFolder);
    for (int round = 0; round < 3; ++round) {
      const std::wstring path = MakeUniqueFileName(c.name, caseFolder.wstring());
      const fs::path p = PathOf(path);
      EXPECT_EQ(p.parent_path(), caseFolder);
      EXPECT_NE(p.filename(), ".");
      EXPECT_NE(p.filename(), "..");
      EXPECT_EQ(path.find(L'\0'), std::wstring::npos);
      if (round == 0) {
        EXPECT_EQ(p.filename(), PathOf(c.expected));
      }
      ASSERT_FALSE(fs::exists(fs::symlink_status(p)));
      Touch(path);
      ASSERT_TRUE(fs::is_regular_file(p));
    }
  }
  // Nothing was made outside the folder.
  EXPECT_FALSE(fs::exists(dir.Path().parent_path() / "passwd"));
}

TEST(FileNamesTest, FileNameCharsOfSetB) {
  std::wstring wide = L"a:b*c?d\"e<f|g>h\\i/j\x01k\x7Fl";
  EXPECT_EQ(ReplaceFileNameCharsW(wide, L'-'), L"a-b-c-d-e-f-g>h-i-j-k-l");
  EXPECT_EQ(wide, L"a-b-c-d-e-f-g>h-i-j-k-l");  // the name itself changes

  std::string narrow = "x:y\tz>w";
  EXPECT_EQ(ReplaceFileNameCharsA(narrow), "x_y_z>w");
  EXPECT_EQ(narrow, "x_y_z>w");

  std::string strip =
      "a:b|c>d\x1F"
      "e\xE4\xB8\xAD";
  EXPECT_EQ(StripFileNameChars(strip), "abc>de\xE4\xB8\xAD");
  EXPECT_EQ(strip, "abc>de\xE4\xB8\xAD");
}

TEST(FileNamesTest, FormatSizeTextThresholds) {
  SetSizeByteText(L"Bytes");
  struct Case {
    uint64_t size;
    std::wstring text;
  };
  const Case cases[] = {
      {0, L"0Bytes"},
      {1, L"1Bytes"},
      {1024, L"1024Bytes"},
      {1025, L"1.00KB"},
      {1536, L"1.50KB"},
      {1048576, L"1024.00KB"},
      {1048577, L"1.00MB"},
      {0x40000000, L"1024.00MB"},
      {0x40000001, L"1.00GB"},
      {0xFFFFFFFFull, L"4.00GB"},
      {4ull << 30, L"4.00GB"},
      {(4ull << 30) + 1, L"4.00GB"},
      {1ull << 40, L"1024.00GB"},
      {~0ull, L"17179869184.00GB"},
  };
  for (const Case& c : cases) {
    wchar_t out[kSizeTextChars];
    EXPECT_EQ(FormatSizeText(out, c.size), 1);
    EXPECT_EQ(std::wstring(out), c.text) << c.size;
    EXPECT_EQ(FormatSizeText(c.size), c.text);
  }
  // The unit text is cut to 31 characters.
  SetSizeByteText(std::wstring(40, L'字'));
  EXPECT_EQ(FormatSizeText(7), L"7" + std::wstring(31, L'字'));
  SetSizeByteText(L"");
  EXPECT_EQ(FormatSizeText(5), L"5");
}

std::vector<std::tuple<qx::WindowId, std::wstring, std::wstring, unsigned, bool>> g_dialogs;
int CaptureDialog(qx::WindowId parent, const wchar_t* text, const wchar_t* caption, unsigned flags,
                  bool html) {
  g_dialogs.emplace_back(parent, text, caption, flags, html);
  return 6;
}

TEST(FileNamesTest, LastErrorMessage) {
  EXPECT_EQ(FormatLastErrorMessage(qx::kErrCrc), L" failed with error 23: " + qx::GetErrorText(qx::kErrCrc));
  g_dialogs.clear();
  SetMessageDialogHandler(&CaptureDialog);
  qx::SetLastErrorCode(0);
  ShowLastErrorMessage(7, 0);
  EXPECT_TRUE(g_dialogs.empty());  // no error pending: nothing shown

  qx::SetLastErrorCode(qx::kErrAccessDenied);
  ShowLastErrorMessage(7, 0);
  ShowLastErrorMessage(0, qx::kErrCrc);
  SetMessageDialogHandler(nullptr);
  ASSERT_EQ(g_dialogs.size(), 2u);
  EXPECT_EQ(std::get<0>(g_dialogs[0]), 7u);
  EXPECT_EQ(std::get<1>(g_dialogs[0]), FormatLastErrorMessage(qx::kErrAccessDenied));
  EXPECT_EQ(std::get<2>(g_dialogs[0]), L"Error");
  EXPECT_EQ(std::get<3>(g_dialogs[0]), 0x10u);
  EXPECT_TRUE(std::get<4>(g_dialogs[0]));
  EXPECT_EQ(std::get<1>(g_dialogs[1]), FormatLastErrorMessage(qx::kErrCrc));
}

TEST(FileNamesTest, OwnVersionIsFourNumbers) {
  const std::string version = qx::WideToUtf8(GetOwnFileVersion());
  EXPECT_TRUE(std::regex_match(version, std::regex(R"([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+)"))) << version;
}

}  // namespace
