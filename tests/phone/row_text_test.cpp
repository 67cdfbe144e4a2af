// The texts of the phone lists and the fixed-width text export.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/app_environment.h"
#include "phone/MobileRowText.h"
#include "platform/qx_strings.h"
#include "test_support.h"

namespace {

// The English language file made beside the program in the build.
class RowTexts : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, because the row texts depend on the language file
  // found through the program folder. The environment variable wins over the folder fixed at build
  // time; the closing /bin/test makes it a path to a program, which is what the function takes.
  static void SetUpTestSuite() {
    const char* bin = std::getenv("QXR_BINARY_DIR");
    g_nLanguageCodePage = 1252;
    SetProgramFolderFromExecutablePath(
        qx::Utf8ToWide(std::string(bin ? bin : QXR_TEST_BINARY_DIR) + "/bin/test"));
  }
};

// values and roles run in parallel, so roles needs an entry for each value; a shorter list would
// be read past its end.
MobileRecord Record(const std::vector<std::pair<int, MobileValue>>& values, const std::vector<int>& roles) {
  MobileRecord r(static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    r.valueTypes[i] = values[i].first;
    r.values[i] = values[i].second;
    r.roles[i] = roles[i];
  }
  return r;
}
MobileValue Int(int64_t v) { return MobileValue{v, L""}; }
MobileValue Text(const wchar_t* t) { return MobileValue{0, t}; }

TEST(MaskText, KeepsTheEndsOfLongTexts) {
  struct Case {
    const wchar_t* text;
    int n;
    const wchar_t* masked;
  };
  // A text of n + 1 characters keeps its first n and hides the last: "abc" with 2 gives "ab*".
  // Longer ones show n characters at both ends with a star for each one between, so 11 digits with
  // 2 give 2 + 7 stars + 2, and "abcd" with 2 has nothing left to hide.
  const Case cases[] = {
      {L"abc", 2, L"ab*"},     {L"abcd", 2, L"abcd"},
      {L"abcde", 2, L"ab*de"}, {L"13812345678", 2, L"13*******78"},
      {L"ab", 1, L"a*"},       {L"abc", 1, L"a*c"},
      {L"", 2, L""},           {L"日本語の短信", 2, L"日本**短信"},
  };
  for (const Case& c : cases) {
    std::wstring out;
    MaskText(c.text, c.n, &out);
    EXPECT_EQ(out, c.masked) << qx::WideToUtf8(c.text);
  }
  std::wstring out;
  MaskText(std::wstring(600, L'x'), 2, &out);
  // The masked form of 600 characters is capped at 519: two kept, 515 stars, two kept.
  EXPECT_EQ(out.size(), 519u);
  EXPECT_EQ(out.substr(0, 3), L"xx*");
  EXPECT_EQ(out.substr(516), L"*xx");
}

TEST_F(RowTexts, SmsRowsShowTypeAddressDateAndMaskedBody) {
  struct Case {
    int typeType;
    int64_t type;
    int dateType;
    std::vector<std::wstring> texts;
  };
  // Types 2 and 4 both read as Sent, and 6, which has no name of its own, as Other. The body
  // "hello lo" has 8 characters, so 4 stars stand between its two kept pairs, while the address is
  // shown whole.
  const Case cases[] = {
      {MobileValueOne, 1, MobileValueInt48, {L"1", L"Inbox", L"10086", L"1700000000000", L"he****lo"}},
      {MobileValueInt8, 2, MobileValueInt48, {L"1", L"Sent", L"10086", L"1700000000000", L"he****lo"}},
      {MobileValueInt8, 4, MobileValueInt48, {L"1", L"Sent", L"10086", L"1700000000000", L"he****lo"}},
      {MobileValueInt8, 3, MobileValueInt48, {L"1", L"Draft", L"10086", L"1700000000000", L"he****lo"}},
      {MobileValueInt8, 6, MobileValueInt48, {L"1", L"Other", L"10086", L"1700000000000", L"he****lo"}},
      // The constant 0 and a date stored in eight bytes leave their columns empty.
      {MobileValueZero, 0, MobileValueInt64, {L"1", L"", L"10086", L"", L"he****lo"}},
  };
  for (const Case& c : cases) {
    // The 9 has role 0 and appears nowhere in the texts; the leading "1" is the row number passed
    // in the call below.
    const MobileRecord r =
        Record({{MobileValueInt64, Int(9)},
                {c.typeType, Int(c.type)},
                {MobileValueText, Text(L"10086")},
                {c.dateType, Int(1700000000000)},
                {MobileValueText, Text(L"hello lo")}},
               {0, MobileRoleSmsType, MobileRoleSmsAddress, MobileRoleSmsDate, MobileRoleSmsBody});
    EXPECT_EQ(MobileRowTexts(r, MobileDataSms, 1), c.texts) << c.type;
  }
}

TEST_F(RowTexts, CallRowsShowTypeNumberNameDateAndDuration) {
  struct Case {
    int64_t type;
    int durationType;
    int64_t duration;
    std::wstring typeText, durationText;
  };
  // Durations from 60 seconds on are split into minutes and seconds, with no hours: 61 gives 1 min
  // 1 s and 3600 gives 60 min 0 s. A duration stored as text counts as 0 s, and call type 5 leaves
  // its column empty.
  const Case cases[] = {
      {1, MobileValueInt8, 59, L"Received", L"59 s"},
      {2, MobileValueInt8, 61, L"Dialled", L"1 min 1 s"},
      {3, MobileValueInt32, 3600, L"Missed", L"60 min 0 s"},
      {5, MobileValueZero, 0, L"", L"0 s"},
      {1, MobileValueText, 0, L"Received", L"0 s"},
  };
  for (const Case& c : cases) {
    const MobileRecord r = Record({{MobileValueInt8, Int(c.type)},
                                   {MobileValueText, Text(L"13812345678")},
                                   {MobileValueText, Text(L"Anna")},
                                   {MobileValueInt48, Int(1700000000000)},
                                   {c.durationType, Int(c.duration)}},
                                  {MobileRoleCallType, MobileRoleCallNumber, MobileRoleCallName,
                                   MobileRoleCallDate, MobileRoleCallDuration});
    // The number keeps two characters at each end but the name just one, so Anna becomes A**a.
    const std::vector<std::wstring> want = {L"7",    c.typeText,       L"13*******78",
                                            L"A**a", L"1700000000000", c.durationText};
    EXPECT_EQ(MobileRowTexts(r, MobileDataCalls, 7), want) << c.duration;
  }
}

TEST_F(RowTexts, ContactRowsAndStatus) {
  const MobileRecord r =
      Record({{MobileValueText, Text(L"+8613812345678")}, {MobileValueNull, MobileValue()}},
             {MobileRoleContactNumber, MobileRoleContactName});
  // 14 characters give 10 stars between the kept pairs; the NULL name still takes its column, as
  // an empty text.
  EXPECT_EQ(MobileRowTexts(r, MobileDataContacts, 3),
            (std::vector<std::wstring>{L"3", L"+8**********78", L""}));
  EXPECT_TRUE(MobileRowTexts(r, MobileDataNone, 3).empty());
  EXPECT_EQ(MobileStatusText(12, 5), L"12 records, 5 of them deleted");
}

TEST(TextExport, PadsColumnsAndEndsRows) {
  qxtest::ScratchDir dir;
  const std::vector<ExportColumn> columns = {{3, 0, 40, L"#"}, {3, 1, 80, L"Number"}, {3, 2, 80, L"Name"}};
  std::vector<ExportCell> cells;
  const std::vector<std::wstring> texts = {
      L"1", L"13*******78", L"Anna", L"2", L"abcdefghijklmnopqrstuvwxy", L"日本語"};
  // Three cells make a row: text 4 lands in row 1, column 1.
  for (size_t i = 0; i < texts.size(); ++i)
    cells.push_back({2, static_cast<int>(i / 3), static_cast<int>(i % 3), texts[i]});
  ASSERT_TRUE(WriteTextExport((dir / "out.txt").string(), columns, cells));
  const auto bytes = qxtest::ReadFileBytes(dir / "out.txt");
  // A width of 40 comes out as 11 characters and 80 as 21. The 25-letter text is neither cut nor
  // followed by a space, which pushes the next cell to the right. Padding counts characters, not
  // bytes, so the three of the last name get 18 spaces. The column titles are not written.
  const std::string want =
      "1          13*******78          Anna                 \r\n"
      "2          abcdefghijklmnopqrstuvwxy日本語                  \r\n";
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), want);
  // An empty column list, a column of zero width and a folder that does not exist each make the
  // export fail.
  EXPECT_FALSE(WriteTextExport((dir / "none.txt").string(), {}, cells));
  EXPECT_FALSE(WriteTextExport((dir / "zero.txt").string(), {{0, 0, 0, L""}}, cells));
  EXPECT_FALSE(WriteTextExport((dir / "no-such-folder" / "x.txt").string(), columns, cells));
}

}  // namespace
