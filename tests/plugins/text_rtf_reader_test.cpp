// The RTF reader that fmt_text carries and exports: RTF to plain text through the three
// conversion functions, bound from the built plug-in by their names as any caller would.
#include <gtest/gtest.h>

#include <istream>
#include <sstream>
#include <string>

#include "plugin_test_support.h"

namespace text_rtf_test {
namespace {

using StringProc = bool (*)(std::string&, const std::string&);
using StreamProc = bool (*)(std::string&, std::istream&);

const CPluginModule& RtfPlugin() { return qxtest::LoadBuiltPlugin("fmt_text"); }

// The exported names of RtfReader::RtfString2TextString, RtfStream2TextString and
// RtfFile2TextString (the C++ names of this compiler's ABI).
constexpr const char* kStringExport =
    "_ZN9RtfReader20RtfString2TextStringERNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKS5_";
// The parameter part differs from its two neighbours: this name ends in RSi, a std::istream&,
// where theirs end in RKS5_, a const std::string&. It therefore has to be bound as StreamProc and
// the others as StringProc.
constexpr const char* kStreamExport =
    "_ZN9RtfReader20RtfStream2TextStringERNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERSi";
constexpr const char* kFileExport =
    "_ZN9RtfReader18RtfFile2TextStringERNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKS5_";

// The text of rtf, or "<false>" when the reader refuses it.
std::string Convert(const std::string& rtf) {
  // The lookup is by name only, so nothing checks that the pointer type matches the export. A
  // changed signature must be changed in both the mangled name and the alias.
  auto proc = RtfPlugin().GetFunction<StringProc>(kStringExport);
  // The preset marker makes a conversion that returns true without writing its output show up as
  // "<untouched>" instead of passing for empty text.
  std::string out = "<untouched>";
  return proc(out, rtf) ? out : "<false>";
}

TEST(TextRtfReader, ExportsTheThreeConversionFunctions) {
  for (const char* name : {kStringExport, kStreamExport, kFileExport}) {
    EXPECT_NE(RtfPlugin().GetSymbol(name), nullptr) << name;
  }
}

TEST(TextRtfReader, TextOfSmallDocuments) {
  struct Row {
    const char* what;
    std::string rtf;
    // Compared byte for byte: paragraph ends are CR LF, characters above 0x7F are single bytes,
    // and "<false>" is Convert's mark for a refusal.
    std::string text;
  } rows[] = {
      {"par ends a line; its space belongs to it", "{\\rtf1 Hello\\par World}", "Hello\r\nWorld"},
      {"runs of spaces become one", "{\\rtf1 a   b}", "a b"},
      {"line breaks in the source are dropped", "{\\rtf1 Wo\r\nrd}", "Word"},
      {"a backslash at a line end is a paragraph", "{\\rtf1 a\\\nb}", "a\r\nb"},
      {"font table gives no text", "{\\rtf1{\\fonttbl{\\f0\\fswiss Helvetica;}}x}", "x"},
      {"colour table, stylesheet and info give no text",
       "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}}y}", "y"},
      {"ignorable unknown destination is skipped whole, a plain unknown word is not",
       "{\\rtf1{\\*\\unknownword skipped}{\\unknownword shown}}", "shown"},
      {"hexadecimal escape is one raw byte", "{\\rtf1 caf\\'e9}", "caf\xE9"},
      {"Unicode escape drops its text fallback", "{\\rtf1 a\\u8364?b}", "a"},
      {"Unicode escape keeps a hexadecimal fallback", "{\\rtf1 \\u8364\\'80}", "\x80"},
      {"picture data gives no text", "{\\rtf1 a{\\pict\\pngblip\\picw10\\pich10 89504e470d0a}b}", "ab"},
      {"attribute toggles give no text", "{\\rtf1 \\b0 \\b \\b1 x\\kq \\zz \\yy y}", "xy"},
      {"special characters", "{\\rtf1 \\lquote q\\rquote \\ldblquote d\\rdblquote \\tab t\\line l\\sect s}",
       "\"q'\"d\"\tt\r\nl\r\n\ts"},
      {"emdash and endash write nothing", "{\\rtf1 a\\emdash b\\endash c}", "abc"},
      {"non-breaking space and hyphens", "{\\rtf1 a\\~b\\_c}", "a b-c"},
      {"field result is text, instruction is not",
       "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"http://example.org\"}{\\fldrslt link}}}", "link"},
      {"table cells are run together", "{\\rtf1 \\trowd\\cellx100\\cellx200 \\intbl A\\cell B\\cell\\row}",
       "AB"},
      {"input ending inside a group keeps its text", "{\\rtf1 {open", "open"},
      {"not RTF", "{\\ansi x}", "<false>"},
      {"too short", "{\\", "<false>"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Convert(row.rtf), row.text) << row.what;
  }
}

TEST(TextRtfReader, EscapedBracesAndBackslashAreTheCharacters) {
  // Without the C++ escaping the reader gets a\{b\}c\\d. A brace taken as a group mark here would
  // vanish from the text.
  EXPECT_EQ(Convert("{\\rtf1 a\\{b\\}c\\\\d}"), "a{b}c\\d");
  // An escaped backslash at the end of a line is a backslash, not a paragraph mark.
  EXPECT_EQ(Convert("{\\rtf1 x\\\\\ny}"), "x\\y");
}

TEST(TextRtfReader, NestingDeeperThan1000LevelsIsSkippedAsOneGroup) {
  const size_t depth = 100000;
  std::string rtf = "{\\rtf1 A";
  rtf.append(depth, '{');
  rtf += "B";
  // As many closing as opening braces, so that " C" is back in the document group. The reader has
  // to keep counting braces while it skips, or C would be lost with B.
  rtf.append(depth, '}');
  rtf += " C}";
  EXPECT_EQ(Convert(rtf), "A C");

  // At 999 levels below the document group everything is still read.
  std::string shallow = "{\\rtf1 A";
  // With the document group, 999 groups are open around B.
  shallow.append(998, '{');
  shallow += "B";
  shallow.append(998, '}');
  shallow += "C}";
  EXPECT_EQ(Convert(shallow), "ABC");
}

TEST(TextRtfReader, StreamAndFileFormsGiveTheSameText) {
  const std::string path = qxtest::FixturePath("plugins/text_doc.rtf").string();
  const auto bytes = qxtest::Fixture("text_doc.rtf");
  const std::string rtf(bytes.begin(), bytes.end());

  std::string viaFile;
  // The file form shares StringProc with the string form, but its second argument is a path, not
  // RTF.
  ASSERT_TRUE(RtfPlugin().GetFunction<StringProc>(kFileExport)(viaFile, path));
  std::istringstream stream(rtf);
  std::string viaStream;
  ASSERT_TRUE(RtfPlugin().GetFunction<StreamProc>(kStreamExport)(viaStream, stream));
  EXPECT_EQ(viaFile, viaStream);
  // Convert yields "<false>" on a refusal, so equality also shows that the string form accepted
  // the document.
  EXPECT_EQ(viaFile, Convert(rtf));

  std::string untouched = "kept";
  // A file that cannot be opened must give false and leave the caller's string alone.
  EXPECT_FALSE(RtfPlugin().GetFunction<StringProc>(kFileExport)(untouched, path + ".missing"));
  EXPECT_EQ(untouched, "kept");
}

// unrtf's text of the same LibreOffice document is the second opinion: every line of its
// body is a line of ours.
TEST(TextRtfReader, LibreOfficeDocumentReadsAsUnrtfReadsIt) {
  const auto bytes = qxtest::Fixture("text_doc.rtf");
  std::string ours = Convert(std::string(bytes.begin(), bytes.end()));
  ASSERT_NE(ours, "<false>");
  // The leading line feed lets the first line be found like the others: "a\r\nb\r\n" becomes
  // "\na\nb\n".
  std::string lines = "\n";
  for (char c : ours) {
    if (c != '\r') lines += c;
  }
  const auto second = qxtest::Fixture("text_doc.unrtf.txt");
  std::istringstream theirs(std::string(second.begin(), second.end()));
  std::string line;
  bool body = false;
  int compared = 0;
  while (std::getline(theirs, line)) {
    // unrtf's own heading stands before the dashed line and is not compared. Position 0 limits
    // rfind to a prefix test.
    if (line.rfind("-----", 0) == 0) {
      body = true;
      continue;
    }
    if (!body || line.empty()) continue;
    // The line feeds on both sides demand a whole line, not a part of one. Extra lines of ours and
    // the order of lines are not checked.
    EXPECT_NE(lines.find("\n" + line + "\n"), std::string::npos) << "missing line: " << line << "\nours:\n"
                                                                 << lines;
    ++compared;
  }
  // Without this count the test would pass with nothing compared if the dashed line were absent.
  EXPECT_EQ(compared, 4);
}

}  // namespace
}  // namespace text_rtf_test
