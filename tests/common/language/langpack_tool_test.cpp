// The build tool that packs the language text sources: what it writes reads back through the
// reader, and every kind of broken source stops it before anything is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/language/language.h"
#include "language_test_util.h"
#include "tools/langpack/text_source.h"

#ifndef QXR_LANGPACK_PATH
// This fallback lets the file compile when the build passes no tool path; SetUp then decides
// whether the fixture's tests run.
#define QXR_LANGPACK_PATH ""
#endif

namespace {

// status is the raw value from pclose, or -1 when no pipe could be opened. It is a wait status and
// not the plain exit code, so the tests only compare it with 0.
struct ToolRun {
  int status = 0;
  std::string output;
};

class Langpack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(QXR_LANGPACK_PATH).empty()) GTEST_SKIP() << "built without the language-file tool";
    // The lookup cache is global to the process. Emptying it before and after each test keeps
    // texts read from one test's files from answering lookups in another.
    g_strLanguageCache.Clear();
  }
  void TearDown() override { g_strLanguageCache.Clear(); }

  // Binary mode matters here: line ends, the byte order mark and deliberately broken UTF-8 must
  // reach the tool exactly as the literals spell them.
  void WriteSource(const std::string& language, const std::string& stream, const std::string& text) {
    std::filesystem::create_directories(m_dir / "texts" / language);
    std::ofstream(m_dir / "texts" / language / (stream + ".txt"), std::ios::binary) << text;
  }

  // The tool takes the source folder, the output folder and then the languages. The quotes keep
  // the shell from splitting the paths, and 2>&1 folds error messages into the output that the
  // tests search.
  ToolRun Run(const std::vector<std::string>& languages) {
    std::string command = std::string(QXR_LANGPACK_PATH) + " '" + (m_dir / "texts").string() + "' '" +
                          (m_dir / "out").string() + "'";
    for (const auto& language : languages) command += " " + language;
    command += " 2>&1";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while (pipe != nullptr && (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, n);
    // pclose waits for the tool to end, so it comes after the loop has drained the pipe; only then
    // are status and output both complete.
    run.status = pipe != nullptr ? pclose(pipe) : -1;
    return run;
  }

  // GoogleTest builds a new fixture object for each test, so each one starts with a scratch folder
  // of its own.
  qxtest::ScratchDir m_dir;
};

TEST_F(Langpack, PacksTheSourcesAndTheReaderReadsThem) {
  WriteSource("aa", "UI",
              "\xEF\xBB\xBF# comment\r\n"
              "\r\n"
              "Title=Hello %s\r\n"
              "Escapes=a\\nb\\tc\\\\d\\se\n"
              "Spaces=\\sinner  spaces\\s\n"
              "Chinese=\xE4\xB8\xAD\xE6\x96\x87\n"
              "Emoji=\xF0\x9F\x98\x80\n"
              "Equals=x=y\n");
  WriteSource("aa", "Message", "Title=Notice\n");
  // The keys stand in another order than in "aa", which must not matter. Title keeps its %s
  // because the conversions have to agree between languages.
  WriteSource("bb", "UI", "Emoji=e\nEquals=e\nChinese=c\nSpaces=s\nEscapes=e\nTitle=Hallo %s\n");
  WriteSource("bb", "Message", "Title=Hinweis\n");
  const ToolRun run = Run({"aa", "bb"});
  ASSERT_EQ(run.status, 0) << run.output;
  // The count of 6 shows that the byte order mark, the comment and the blank line add no entries.
  EXPECT_NE(run.output.find("aa.dat: UI 6 keys, Message 1 keys"), std::string::npos) << run.output;

  const auto file = m_dir / "out" / "aa.dat";
  EXPECT_EQ(langtest::Lookup(L"UI", L"Title", file), L"Hello %s");
  EXPECT_EQ(langtest::Lookup(L"UI", L"Escapes", file), L"a\nb\tc\\d e");
  // A plain blank at either end of a value is refused, so \s is the way to write one there; the
  // two inner blanks need no escape.
  EXPECT_EQ(langtest::Lookup(L"UI", L"Spaces", file), L" inner  spaces ");
  EXPECT_EQ(langtest::Lookup(L"UI", L"Chinese", file), L"\u4e2d\u6587");
  EXPECT_EQ(langtest::Lookup(L"UI", L"Emoji", file), L"\U0001F600");
  EXPECT_EQ(langtest::Lookup(L"UI", L"Equals", file), L"x=y");
  EXPECT_EQ(langtest::Lookup(L"Message", L"Title", file), L"Notice");
  EXPECT_EQ(langtest::Lookup(L"Message", L"Title", m_dir / "out" / "bb.dat"), L"Hinweis");
  EXPECT_FALSE(std::filesystem::exists(m_dir / "out" / "aa.dat.tmp"));
}

TEST_F(Langpack, BrokenSourcesStopTheBuild) {
  struct Case {
    const char* name;
    const char* ui;
    const char* otherUi;  // the second language's UI source
    const char* expected;
  };
  // The last three rows hold sources that are valid alone and fail only when the languages are
  // compared. Rows such as "%n" repeat the text in both languages, so no difference between them
  // can be the cause.
  const Case cases[] = {
      {"duplicate key", "A=1\nB=2\nA=3\n", "A=1\nB=2\n", "given twice"},
      {"line without '='", "A=1\njust text\n", "A=1\n", "no '='"},
      {"bad key", "A B=1\n", "A=1\n", "bad key"},
      {"empty key", "=1\n", "A=1\n", "bad key"},
      {"empty value", "A=\n", "A=1\n", "empty value"},
      {"unknown escape", "A=x\\q\n", "A=1\n", "unknown escape"},
      {"backslash at the end", "A=x\\\n", "A=1\n", "backslash at the end"},
      {"trailing blank", "A=x \n", "A=1\n", "blank"},
      {"leading blank", "A= x\n", "A=1\n", "blank"},
      {"invalid UTF-8", "A=\xC3\x28\n", "A=1\n", "invalid UTF-8"},
      {"unsafe conversion", "A=%n\n", "A=%n\n", "conversion"},
      {"argument from '*'", "A=%*d\n", "A=%*d\n", "'*'"},
      {"conversion cut", "A=100%\n", "A=100%\n", "cut"},
      {"key missing in a language", "A=1\nB=2\n", "A=1\n", "missing"},
      {"extra key in a language", "A=1\n", "A=1\nC=3\n", "is not in"},
      {"conversions differ", "A=%d files\n", "A=%s files\n", "differ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders go, so neither a source nor an output of the previous case can influence this
    // one.
    std::filesystem::remove_all(m_dir / "texts");
    std::filesystem::remove_all(m_dir / "out");
    WriteSource("aa", "UI", c.ui);
    WriteSource("aa", "Message", "Title=x\n");
    WriteSource("bb", "UI", c.otherUi);
    WriteSource("bb", "Message", "Title=y\n");
    const ToolRun run = Run({"aa", "bb"});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
    // Neither language may be written, even where just one of the two sources is broken.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out" / "aa.dat"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out" / "bb.dat"));
  }
}

TEST_F(Langpack, RefusesWhatTheReaderWouldCut) {
  // A value longer than a lookup delivers.
  WriteSource("aa", "UI", "A=" + std::string(260, 'v') + "\n");
  WriteSource("aa", "Message", "Title=x\n");
  ToolRun run = Run({"aa"});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("longer than 259"), std::string::npos) << run.output;

  // A stream the reader would cut: 300 entries of 230 units is about 0x21000 bytes.
  std::string big;
  // Each value has 225 units, well under the limit of 259, so only the total size of the stream
  // can stop this run. The Message source from above is still in place.
  for (int i = 0; i < 300; ++i) big += "K" + std::to_string(i) + "=" + std::string(225, 'v') + "\n";
  WriteSource("aa", "UI", big);
  run = Run({"aa"});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("the reader takes less than"), std::string::npos) << run.output;
  EXPECT_FALSE(std::filesystem::exists(m_dir / "out" / "aa.dat"));
}

// A signature joins the conversions with '|'. Flags, width and precision drop out while length
// prefixes stay: "%-08lld" gives "lld" and "%5.2f%%" gives "f", as %% takes no argument.
TEST(LangpackFormats, Signatures) {
  struct Case {
    const char16_t* value;
    bool ok;
    const char* signature;
  };
  const Case cases[] = {
      {u"plain", true, ""},
      {u"100%%", true, ""},
      {u"%d of %d", true, "d|d"},
      {u"%5.2f%%", true, "f"},
      {u"%-08lld %I64d %s %ls", true, "lld|I64d|s|ls"},
      {u"0x%08X", true, "X"},
      {u"%n", false, ""},
      {u"%*d", false, ""},
      {u"%", false, ""},
      {u"%q", false, ""},
  };
  for (const Case& c : cases) {
    std::string signature, reason;
    EXPECT_EQ(langpack::GetFormatSignature(c.value, &signature, &reason), c.ok)
        << testing::PrintToString(std::u16string(c.value));
    // A refused format has no signature to compare; the empty strings in those rows are fillers.
    if (c.ok) {
      EXPECT_EQ(signature, c.signature);
    }
  }
}

}  // namespace
