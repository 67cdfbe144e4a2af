/*
 * Checks reading and writing of ini-style settings files. The reading tests parse one sample text
 * in memory and pass a default that shows when a key was not found. The writing tests put a small
 * file in a scratch folder, change it through the free functions and compare the complete text, so
 * that a change to other lines, their order or their line ends is noticed. Further tests cover
 * refused names, deleting, encodings, the file mode and size bounds.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/qx_error.h"
#include "platform/qx_profile.h"
#include "platform/qx_strings.h"
#include "test_support.h"

namespace {

using namespace qx;

// Passes the characters on as raw bytes, so CRLF line ends and byte order marks are exactly those
// spelled out in the test.
void WriteText(const std::filesystem::path& p, const std::string& text) {
  qxtest::WriteFileBytes(p, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string ReadText(const std::filesystem::path& p) {
  auto bytes = qxtest::ReadFileBytes(p);
  return std::string(bytes.begin(), bytes.end());
}

std::wstring W(const std::filesystem::path& p) { return Utf8ToWide(p.string()); }

// Shared by the string and the integer test, so a changed line affects both tables. The repeated
// ClusterSize, the key before the first section, the blanks in "[ main ]" and the second
// "[setting]" in other case are all there on purpose.
const char* const kSample =
    "; settings of the program\n"
    "orphan=1\n"
    "[Setting]\n"
    "ClusterSize=4096\n"
    "ViewMode = 0 \n"
    "Empty=\n"
    "Blank=   \n"
    "Quoted=\"  spaced  \"\n"
    "Single='x'\n"
    "Unbalanced=\"abc\n"
    "Neg=-7\n"
    "Plus=+5\n"
    "Mixed=12abc\n"
    "Word=abc\n"
    "Hex=0x10\n"
    "Huge=4294967295\n"
    "Spaced=  42  \n"
    ";Commented=1\n"
    "NoEquals\n"
    "ClusterSize=512\n"
    "[ main ]\n"
    "HasNewInstaller=1\n"
    "[setting]\n"
    "Later=1\n";

TEST(Profile, ReadsStringsByTheProfileRules) {
  CProfileFile doc;
  doc.Parse(kSample);
  struct Case {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* expected;
  };
  // Quotes are removed only as a matching pair, and blanks inside them stay. A lone opening quote
  // is part of the value.
  const Case cases[] = {
      {L"Setting", L"ClusterSize", L"4096"},  // the first of two equal keys
      {L"SETTING", L"clustersize", L"4096"},  // names without regard to case
      {L" Setting ", L" ViewMode ", L"0"},    // names and values without blanks
      {L"Setting", L"Empty", L""},            // present and empty: "" and not the default
      {L"Setting", L"Blank", L""},
      {L"Setting", L"Quoted", L"  spaced  "},
      {L"Setting", L"Single", L"x"},
      {L"Setting", L"Unbalanced", L"\"abc"},
      {L"Setting", L"Missing", L"DEF"},     // absent: the default
      {L"Setting", L";Commented", L"DEF"},  // a comment is no key
      {L"Setting", L"NoEquals", L"DEF"},
      {L"Setting", L"Later", L"DEF"},  // a later section of the same name is not read
      {L"main", L"HasNewInstaller", L"1"},
      {L"", L"orphan", L"DEF"},  // keys before any section belong to none
      {L"Nowhere", L"x", L"DEF"},
  };
  for (const auto& c : cases) {
    // DEF is passed for each row, so an empty result means a key that is present without a value.
    EXPECT_EQ(doc.GetString(c.section, c.key, L"DEF"), c.expected) << WideToUtf8(c.key);
  }
}

TEST(Profile, ReadsIntegersByTheProfileRules) {
  CProfileFile doc;
  doc.Parse(kSample);
  struct Case {
    const wchar_t* key;
    int expected;
  };
  // Reading takes an optional sign and then digits up to the first other character: 12abc gives
  // 12, 0x10 stops at the x and gives 0, and abc gives 0. Huge is 2^32 - 1, which wraps to -1. The
  // default of 77 appears only for a key that is absent or empty; the quoted text is present, so
  // it gives 0.
  const Case cases[] = {
      {L"ClusterSize", 4096}, {L"ViewMode", 0}, {L"Empty", 77},  // empty value: the default
      {L"Blank", 77},         {L"Neg", -7},     {L"Plus", 5},     {L"Mixed", 12}, {L"Word", 0}, {L"Hex", 0},
      {L"Huge", -1},          {L"Spaced", 42},  {L"Missing", 77}, {L"Quoted", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(doc.GetInt(L"Setting", c.key, 77), c.expected) << WideToUtf8(c.key);
  // The value is 2^32, one more than 32 bits can hold, so nothing of it remains.
  EXPECT_EQ(ParseProfileInt(L"4294967296"), 0);  // 32-bit arithmetic wraps
  EXPECT_EQ(ParseProfileInt(L"-512"), -512);
  // The blank after the sign ends the number before it has a digit.
  EXPECT_EQ(ParseProfileInt(L"- 5"), 0);
}

TEST(Profile, WritesKeepOtherLinesCommentsAndOrder) {
  qxtest::ScratchDir dir;
  auto file = dir / "Config.ini";
  WriteText(
      file,
      "; top comment\r\n[Setting]\r\nViewMode=1\r\n; keep me\r\nRenameFile=1\r\n\r\n[Other]\r\na=b\r\n");
  // The key is found without regard to case, but the file keeps its own spelling, ViewMode. Only
  // the value changes.
  ASSERT_TRUE(WriteProfileString(L"Setting", L"viewmode", L"0", W(file)));
  EXPECT_EQ(
      ReadText(file),
      "; top comment\r\n[Setting]\r\nViewMode=0\r\n; keep me\r\nRenameFile=1\r\n\r\n[Other]\r\na=b\r\n");
  // A new key goes after the last line of its section that is not blank, so the empty line before
  // [Other] still separates the two sections.
  ASSERT_TRUE(WriteProfileInt(L"Setting", L"ClusterSize", 4096, W(file)));
  EXPECT_EQ(
      ReadText(file),
      "; top comment\r\n[Setting]\r\nViewMode=0\r\n; keep me\r\nRenameFile=1\r\nClusterSize=4096\r\n\r\n"
      "[Other]\r\na=b\r\n");
  // A section that does not exist yet is added at the end of the file, with the CRLF line ends the
  // file already uses.
  ASSERT_TRUE(WriteProfileInt(L"main", L"HasNewInstaller", 1, W(file)));
  EXPECT_EQ(
      ReadText(file),
      "; top comment\r\n[Setting]\r\nViewMode=0\r\n; keep me\r\nRenameFile=1\r\nClusterSize=4096\r\n\r\n"
      "[Other]\r\na=b\r\n[main]\r\nHasNewInstaller=1\r\n");
  EXPECT_EQ(ReadProfileInt(L"main", L"HasNewInstaller", 0, W(file)), 1);

  // No temporary file is left behind.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.Path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(Profile, AddingASectionLeavesTheExistingOneAlone) {
  qxtest::ScratchDir dir;
  auto file = dir / "Config.ini";
  WriteText(file, "[Setting]\nViewMode=1\n");
  ASSERT_TRUE(WriteProfileInt(L"main", L"HasNewInstaller", 1, W(file)));
  // This file has plain LF line ends, and the added lines follow them. No blank line is put before
  // the new section.
  EXPECT_EQ(ReadText(file), "[Setting]\nViewMode=1\n[main]\nHasNewInstaller=1\n");
}

TEST(Profile, CreatesAMissingFileButNotAMissingFolder) {
  qxtest::ScratchDir dir;
  auto file = dir / "new.ini";
  ASSERT_TRUE(WriteProfileString(L"Setting", L"BadSectorValue", L"UNREADABLESECTOR", W(file)));
  EXPECT_EQ(ReadText(file), "[Setting]\nBadSectorValue=UNREADABLESECTOR\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type bits. A newly created file can be read and written by its owner
  // only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(WriteProfileString(L"a", L"b", L"c", W(dir / "missing" / "x.ini")));
  EXPECT_EQ(GetLastErrorCode(), kErrPathNotFound);
  // The program joins file names to its folders with a backslash.
  EXPECT_EQ(ReadProfileString(L"Setting", L"BadSectorValue", L"", W(dir.Path()) + L"\\new.ini"),
            L"UNREADABLESECTOR");
}

TEST(Profile, KeepsTheFileModeOnRewrite) {
  qxtest::ScratchDir dir;
  auto file = dir / "x.ini";
  WriteText(file, "[a]\nb=1\n");
  // Differs from the 0600 of a new file, so a rewrite that failed to carry the old mode over would
  // be noticed.
  chmod(file.c_str(), 0640);
  ASSERT_TRUE(WriteProfileString(L"a", L"b", L"2", W(file)));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(Profile, RefusesNamesAndValuesThatWouldChangeTheFileStructure) {
  qxtest::ScratchDir dir;
  auto file = dir / "x.ini";
  WriteText(file, "[Setting]\nViewMode=1\n");
  // Each row would read back as something else if it were written: the line break in the first
  // value would start a new section line, an equals sign would end the key early, a leading
  // bracket or semicolon would turn the key into a header or a comment, and a closing bracket
  // would cut the section name short.
  const struct {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;
  } bad[] = {
      {L"Setting", L"BadSectorValue", L"x\n[Setting]\nViewMode=5"},
      {L"Setting", L"a=b", L"1"},
      {L"Setting", L"[x", L"1"},
      {L"Setting", L";x", L"1"},
      {L"Setting", L"", L"1"},
      {L"Set]ting", L"k", L"1"},
      {L"", L"k", L"1"},
      {L"Setting", L"k\r", L"1"},
  };
  for (const auto& b : bad) {
    EXPECT_FALSE(WriteProfileString(b.section, b.key, b.value, W(file))) << WideToUtf8(b.key);
  }
  std::wstring withNul = L"a";
  // Added on its own because a string built from a plain literal would end at the first NUL.
  withNul.push_back(L'\0');
  EXPECT_FALSE(WriteProfileString(L"Setting", L"k", withNul, W(file)));
  EXPECT_EQ(ReadText(file), "[Setting]\nViewMode=1\n");
}

TEST(Profile, DeletesAndLists) {
  qxtest::ScratchDir dir;
  auto file = dir / "x.ini";
  // Section A appears twice, differing in case. Names are listed once, and keys are read from the
  // first of the two only, so k3 is not found.
  WriteText(file, "[A]\nk1=1\nk2=2\n[B]\nx=1\n[a]\nk3=3\n");
  EXPECT_EQ(ReadProfileSectionNames(W(file)), (std::vector<std::wstring>{L"A", L"B"}));
  EXPECT_EQ(ReadProfileKeyNames(L"a", W(file)), (std::vector<std::wstring>{L"k1", L"k2"}));
  ASSERT_TRUE(DeleteProfileKey(L"A", L"K1", W(file)));
  EXPECT_EQ(ReadText(file), "[A]\nk2=2\n[B]\nx=1\n[a]\nk3=3\n");
  ASSERT_TRUE(DeleteProfileKey(L"A", L"nothing", W(file)));  // nothing to delete: unchanged
  // Removes the header of B and its keys up to the next header; the second [a] section stays.
  ASSERT_TRUE(DeleteProfileSection(L"b", W(file)));
  EXPECT_EQ(ReadText(file), "[A]\nk2=2\n[a]\nk3=3\n");
  EXPECT_TRUE(ReadProfileKeyNames(L"None", W(file)).empty());
  EXPECT_TRUE(ReadProfileSectionNames(W(dir / "none.ini")).empty());
}

TEST(Profile, ReadsUtf8Utf16AndAnsiFilesAndWritesUtf8) {
  qxtest::ScratchDir dir;
  const std::wstring chinese = L"\u6570\u636E\u6062\u590D";  // 数据恢复
  struct Case {
    const char* name;
    std::string bytes;
  };
  // FF FE is the byte order mark of little-endian UTF-16; the text is appended behind it.
  std::vector<uint8_t> utf16 = {0xFF, 0xFE};
  AppendUtf16Le(&utf16, L"[UI]\r\nTitle=" + chinese + L"\r\n");
  // The same title in four encodings. The last row has no mark and is not well-formed UTF-8, so
  // its encoding has to be found from the bytes themselves.
  const Case cases[] = {
      {"plain", "[UI]\nTitle=\xE6\x95\xB0\xE6\x8D\xAE\xE6\x81\xA2\xE5\xA4\x8D\n"},
      {"bom", "\xEF\xBB\xBF[UI]\nTitle=\xE6\x95\xB0\xE6\x8D\xAE\xE6\x81\xA2\xE5\xA4\x8D\n"},
      {"utf16", std::string(utf16.begin(), utf16.end())},
      {"gbk", "[UI]\r\nTitle=\xCA\xFD\xBE\xDD\xBB\xD6\xB8\xB4\r\n"},  // an older file in code page 936
  };
  for (const auto& c : cases) {
    auto file = dir / c.name;
    WriteText(file, c.bytes);
    EXPECT_EQ(ReadProfileString(L"UI", L"Title", L"", W(file)), chinese) << c.name;
    // Adds an unrelated key to force a rewrite. The search below then shows that the untouched
    // Title line was converted to UTF-8 as well.
    ASSERT_TRUE(WriteProfileString(L"UI", L"Other", L"1", W(file))) << c.name;
    std::string text = ReadText(file);
    EXPECT_NE(text.find("Title=\xE6\x95\xB0\xE6\x8D\xAE\xE6\x81\xA2\xE5\xA4\x8D"), std::string::npos)
        << c.name;
    EXPECT_EQ(ReadProfileString(L"UI", L"Title", L"", W(file)), chinese) << c.name;
  }
}

TEST(Profile, AbsurdSizesAreBounded) {
  qxtest::ScratchDir dir;
  // A line longer than the bound is kept as it stands but never read as a key.
  auto file = dir / "long.ini";
  // With the 5 characters of "Long=" the line is 15 over the bound.
  std::string longLine = "Long=" + std::string(kMaxProfileLineChars + 10, 'x');
  WriteText(file, "[S]\n" + longLine + "\nk=1\n");
  EXPECT_EQ(ReadProfileString(L"S", L"Long", L"DEF", W(file)), L"DEF");
  ASSERT_TRUE(WriteProfileString(L"S", L"k", L"2", W(file)));
  EXPECT_EQ(ReadText(file), "[S]\n" + longLine + "\nk=2\n");

  // A file above the bound is neither read nor rewritten.
  auto huge = dir / "huge.ini";
  // The two lines in front take 4 + 4 = 8 bytes, so the file is 8 bytes over the bound, which is
  // the size checked at the end.
  WriteText(huge, "[S]\nk=1\n" + std::string(kMaxProfileFileBytes, ';'));
  // The file does hold k=1, but the caller gets its default of 5.
  EXPECT_EQ(ReadProfileInt(L"S", L"k", 5, W(huge)), 5);
  EXPECT_FALSE(WriteProfileString(L"S", L"k", L"2", W(huge)));
  EXPECT_EQ(GetLastErrorCode(), kErrFileTooLarge);
  EXPECT_EQ(std::filesystem::file_size(huge), kMaxProfileFileBytes + 8);
}

TEST(Profile, ValuesLongerThanTheirBufferAreForTheCallerToCut) {
  // The settings store reads a 16-character text; the cut counts UTF-16 units.
  CProfileFile doc;
  doc.Parse("[Setting]\nBadSectorValue=ABCDEFGHIJKLMNOPQRST\n");
  // The stored value has 20 letters and GetString returns them all; cutting to 16 units ends at P.
  EXPECT_EQ(TruncateUtf16(doc.GetString(L"Setting", L"BadSectorValue", L""), 16), L"ABCDEFGHIJKLMNOP");
}

}  // namespace
