// The language files made at build time: valid compound files (read by python3-olefile as a
// second opinion), the same keys in every language, every key the code looks up present,
// and the conversions the callers fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/language/language.h"
#include "common/language/ui_texts.h"
#include "language_test_util.h"
#include "platform/compound/compound_file.h"
#include "platform/qx_strings.h"
#include "tools/langpack/text_source.h"

#ifndef QXR_LANGUAGE_DIR
// Without a folder from the build the file still compiles; the fixture's SetUp looks at the value
// and can skip its tests.
#define QXR_LANGUAGE_DIR ""
#endif

namespace {

// These are the file names without ".dat". The order counts in the key comparison, where the first
// language supplies the reference set.
const char* const kLanguages[] = {"cn", "tr", "en"};
const wchar_t* const kStreams[] = {L"UI", L"Message"};

std::filesystem::path LanguageDir() { return QXR_LANGUAGE_DIR; }

// Every entry of one stream of a built file, read through our reader: key -> value.
std::map<std::u16string, std::u16string> ReadAllEntries(const std::filesystem::path& file,
                                                        const wchar_t* stream) {
  // A file or stream that can't be read yields an empty map and no error of its own, so callers
  // have to notice through a size check or a failed lookup. If a key occurs twice, emplace keeps
  // the first value.
  std::map<std::u16string, std::u16string> result;
  qx::CCompoundFile compound;
  if (compound.Open(file.string()) != qx::CompoundError::kOk) return result;
  std::vector<uint8_t> bytes;
  if (compound.ReadStream(stream, &bytes, kLanguageReadLimitBytes) != qx::CompoundError::kOk) return result;
  const std::u16string entries = BuildLanguageEntryList(bytes.data(), bytes.size());
  size_t pos = 0;
  // Entries end with a NUL and an empty entry closes the list. "A=1\0B=x=y\0\0" gives A -> "1" and
  // B -> "x=y": the second entry starts at 4, its first '=' is at 5 and its NUL at 9, so the value
  // is the 3 units from 6.
  while (pos < entries.size() && entries[pos] != u'\0') {
    const size_t end = entries.find(u'\0', pos);
    // The search isn't bounded by the entry, so the '=' may belong to a later one. Comparing it
    // with end filters out an entry that has none.
    const size_t equals = entries.find(u'=', pos);
    if (equals < end)
      result.emplace(entries.substr(pos, equals - pos), entries.substr(equals + 1, end - equals - 1));
    pos = end + 1;
  }
  return result;
}

// Test messages are byte strings, so the UTF-16 text goes through wide characters to UTF-8 for
// printing.
std::string Narrow(const std::u16string& text) { return qx::WideToUtf8(qx::Utf16ToWide(text)); }

// Tests that need the built files use this fixture and are skipped without them. The scan test
// below is a plain TEST, because it makes its own input and can run in any build.
class LanguageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (LanguageDir().empty()) GTEST_SKIP() << "built without the language-file target";
    g_strLanguageCache.Clear();
  }
  void TearDown() override { g_strLanguageCache.Clear(); }
};

TEST_F(LanguageFiles, SameKeysInEveryLanguageAndNoEmptyTexts) {
  for (const wchar_t* stream : kStreams) {
    SCOPED_TRACE(qx::WideToUtf8(stream));
    // The reference starts afresh for each stream, as UI and Message have separate key sets.
    std::set<std::u16string> reference;
    for (const char* language : kLanguages) {
      SCOPED_TRACE(language);
      const auto file = LanguageDir() / (std::string(language) + ".dat");
      ASSERT_TRUE(std::filesystem::exists(file));
      const auto entries = ReadAllEntries(file, stream);
      // The lower bound catches a failed read, which would otherwise pass as an empty key set that
      // has nothing to complain about.
      EXPECT_GT(entries.size(), 60u);
      std::set<std::u16string> keys;
      for (const auto& [key, value] : entries) {
        keys.insert(key);
        EXPECT_FALSE(value.empty()) << Narrow(key);
        // The length is counted in UTF-16 units, so a character outside the basic plane counts as
        // two.
        EXPECT_LE(value.size(), kLanguageValueMaxUnits) << Narrow(key);
      }
      if (reference.empty()) {
        reference = keys;
      } else {
        // Comparing whole sets finds a key that is absent from this language as well as one that
        // only this language has.
        EXPECT_EQ(keys, reference);
      }
    }
  }
}

// The contract between the texts and the code that fills them: each format key with the
// conversions its caller passes, in order, in every language.
TEST_F(LanguageFiles, FormatTextsTakeTheCallersArguments) {
  // signature uses the notation of GetFormatSignature: conversions in order, joined by '|',
  // without flags or width. An empty one demands a text that takes no argument.
  struct Case {
    const wchar_t* stream;
    const char* key;
    const char* signature;
  };
  // Printf-style calls match arguments by position and can't check their types. A translation that
  // swapped the parts of "d|f|d" would read an integer as a floating-point value, so the order is
  // tested along with the set.
  const Case cases[] = {
      {L"UI", "DateFormat", "s|s"},
      {L"UI", "ScanningFile", "d"},
      {L"UI", "RemainTime", "s"},
      {L"UI", "ScanProgressText", "s|s"},
      {L"UI", "ScanHDTitle", "d|f|d"},
      {L"UI", "BottomStatus", "lld|lld|s"},
      {L"UI", "DiskInfo", "s|s|s"},
      {L"UI", "KefuPhoneNumber", "s|s|s"},
      {L"UI", "RecoverFileHint", "d"},
      {L"UI", "RecoveredCount", "d|d"},
      {L"UI", "InRecovering", "s"},
      {L"UI", "RecoverSuccess", "d"},
      {L"UI", "PreviewTitle", "s|s"},
      {L"UI", "ErrCode", "X"},
      {L"UI", "MobileDownloadDrive", "s"},
      {L"UI", "MobileDownloadRool", "s"},
      {L"UI", "MobileImageTitle", "f|d"},
      {L"UI", "ChooseImagePath", "f"},
      {L"UI", "MobileCardInfo", "f"},
      {L"UI", "MobileExCardInfo", "f"},
      {L"UI", "MobileDataInfo", "f"},
      {L"UI", "MobileDepthScanInfo", "s"},
      {L"UI", "MobileDepthRecvFile", "d|d"},
      {L"UI", "MobileScanTitle", "d"},
      {L"UI", "MobileScanDeleteTitle", "d|d"},
      {L"UI", "MobileScanCheckTitle", "d|d|d"},
      {L"UI", "MobileMakeContactTitle", "d|d|d"},
      {L"UI", "MobileScanStatusInfo", "d|d"},
      {L"UI", "CallDurationS", "d"},
      {L"UI", "CallDurationM", "d|d"},
      {L"UI", "Byte", ""},
      {L"UI", "Partition", ""},
      {L"UI", "LostDir", ""},
      {L"UI", "Recycle", ""},
      {L"Message", "FoundLostDrive", "s"},
      {L"Message", "ScanFailed", "d"},
      {L"Message", "RecoverFileHint", "d"},
      {L"Message", "Title", ""},
  };
  for (const char* language : kLanguages) {
    const auto file = LanguageDir() / (std::string(language) + ".dat");
    const auto ui = ReadAllEntries(file, L"UI");
    const auto message = ReadAllEntries(file, L"Message");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(language) + " " + c.key);
      const auto& entries = std::wstring(c.stream) == L"UI" ? ui : message;
      // Keys are plain ASCII, so widening them char by char gives correct UTF-16.
      const auto it = entries.find(std::u16string(c.key, c.key + std::strlen(c.key)));
      // This has to be an ASSERT, since the iterator is dereferenced below.
      ASSERT_NE(it, entries.end());
      std::string signature, reason;
      ASSERT_TRUE(langpack::GetFormatSignature(it->second, &signature, &reason)) << reason;
      EXPECT_EQ(signature, c.signature);
    }
    // Texts that become parts of file and folder names hold no path separator.
    for (const char* key : {"LostDir", "Recycle", "Partition", "RootDir"}) {
      // at() throws for an absent key, which GoogleTest reports as a failure of this test.
      const auto value = ui.at(std::u16string(key, key + std::strlen(key)));
      // The set holds the nine printable characters that Windows bars from file names, not just
      // the two separators.
      EXPECT_EQ(value.find_first_of(u"/\\:*?\"<>|"), std::u16string::npos) << language << " " << key;
    }
    // The date tree reads its separators from the format: one between month and day.
    const auto dateFormat = ui.at(u"DateFormat");
    // "%s/%s" passes, with '/' as the unit after the first conversion. "%s%s" fails the next
    // check, because there would be no separator to read.
    EXPECT_EQ(dateFormat.substr(0, 2), u"%s");
    EXPECT_NE(dateFormat[2], u'%');
  }
}

TEST_F(LanguageFiles, CodePageChoosesTheLanguage) {
  struct Case {
    int codePage;
    const wchar_t* allDate;
    const wchar_t* title;
  };
  // Both Chinese rows expect the same texts, so they can't tell the two files apart; the
  // comparison after the loop does that. Any code page other than these two is expected to give
  // English, shown here with 1252 and 0.
  const Case cases[] = {
      {936, L"\u5168\u90e8\u65e5\u671f", L"\u63d0\u793a"},  // Simplified Chinese
      {950, L"\u5168\u90e8\u65e5\u671f", L"\u63d0\u793a"},  // Traditional Chinese
      {1252, L"All Dates", L"Notice"},
      {0, L"All Dates", L"Notice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    // The language folder lies directly below the program folder, so its parent is what the guard
    // receives. It is made anew for each case to set the code page before the first lookup.
    langtest::ProgramFolderGuard guard(LanguageDir().parent_path(), c.codePage);
    EXPECT_EQ(GetUIText(L"AllDate"), c.allDate);
    wchar_t out[kLanguageTextBufferUnits] = {};
    const std::wstring path = GetLanguageFilePath();
    // This reads through an explicit file path, while GetUIText above finds the file on its own;
    // both routes have to end at the same language.
    EXPECT_TRUE(ReadLanguageText(L"Message", L"Title", out, path.c_str()));
    EXPECT_EQ(std::wstring(out), c.title);
  }
  // The two Chinese files differ where the scripts do.
  langtest::ProgramFolderGuard simplified(LanguageDir().parent_path(), 936);
  // The text is copied into a string of its own before the code page changes, so the comparison
  // below has a stable left-over from the first language.
  const std::wstring cn = GetUIText(L"Document");
  // Only the code page changes here and the cache isn't cleared. The next lookup of the same key
  // must still deliver the other language's text.
  g_nLanguageCodePage = 950;
  EXPECT_NE(GetUIText(L"Document"), cn);
}

TEST_F(LanguageFiles, GlobalTextsAreAllPresent) {
  for (int codePage : {936, 950, 1252}) {
    SCOPED_TRACE(codePage);
    langtest::ProgramFolderGuard guard(LanguageDir().parent_path(), codePage);
    // This fills the strings that the pText pointers of kGlobalUITexts refer to, so it has to run
    // before the loop that inspects them.
    LoadGlobalUIStrings(L"");
    for (const GlobalUIText& text : kGlobalUITexts)
      EXPECT_FALSE(text.pText->empty()) << qx::WideToUtf8(text.pszKey);
    // Staying below 32 leaves room for the terminating NUL; a longer unit text would be cut in the
    // size texts.
    EXPECT_LT(qx::Utf16Length(g_strByte), 32u);  // the size texts copy it into 32 characters
  }
}

// ---- Every key the code looks up ----

struct KeyUse {
  // stream and key say what must exist in the language files. where is the source path relative to
  // the scanned root and serves the failure message only.
  std::string stream;
  std::string key;
  std::string where;
};

// Decodes standard Base64; empty when the text is not Base64.
std::string DecodeBase64(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Padded Base64 comes in groups of four characters, which already rules out many ordinary
  // literals.
  if (text.empty() || text.size() % 4 != 0) return {};
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  size_t padding = 0;
  for (char c : text) {
    if (c == '=') {
      ++padding;
      continue;
    }
    // Padding may only stand at the end, so a character after '=' makes the text invalid.
    if (padding > 0) return {};
    const size_t value = kAlphabet.find(c);
    if (value == std::string::npos) return {};
    // Each character adds 6 bits, and a byte leaves as soon as 8 are held. For "QQ==" both Q are
    // 16: the buffer becomes 16 * 64 + 16 = 1040 with 12 bits, and 1040 >> 4 gives 65, the letter
    // A. Older bits shifted out at the top were already written.
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // More than two '=' can't occur in valid Base64, so "====" also gives an empty result.
  return padding <= 2 ? out : std::string();
}

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

void SkipBlanks(const std::string& text, size_t* pos) {
  while (*pos < text.size() && std::isspace(static_cast<unsigned char>(text[*pos])) != 0) ++*pos;
}

// A wide literal L"..." at *pos (after blanks); false for anything else, also for a literal
// with escapes (keys have none).
bool ReadWideLiteral(const std::string& text, size_t* pos, std::string* value) {
  // On failure *pos has moved past blanks at most, never past the literal. *value may already be
  // overwritten by then, so callers use it only after a true result.
  SkipBlanks(text, pos);
  if (text.compare(*pos, 2, "L\"") != 0) return false;
  const size_t end = text.find('"', *pos + 2);
  if (end == std::string::npos) return false;
  *value = text.substr(*pos + 2, end - *pos - 2);
  // The search above stops at the first quote, even an escaped one. In that case the text taken
  // ends with the backslash before it and is refused here.
  if (value->find('\\') != std::string::npos) return false;
  *pos = end + 1;
  return true;
}

// The arguments of every call name(L"a", L"b", ...) whose first count arguments are wide
// literals.
std::vector<std::vector<std::string>> FindLiteralCalls(const std::string& text, const std::string& name,
                                                       size_t count) {
  std::vector<std::vector<std::string>> calls;
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    // The name must stand as a whole word. This check rejects a longer name that ends in it; the
    // one after the name keeps "ShowMessage" from matching inside "ShowMessageFormat".
    if (at > 0 && IsIdentifierChar(text[at - 1])) continue;
    size_t pos = at + name.size();
    if (pos < text.size() && IsIdentifierChar(text[pos])) continue;
    SkipBlanks(text, &pos);
    if (pos >= text.size() || text[pos] != '(') continue;
    ++pos;
    std::vector<std::string> args;
    std::string value;
    while (args.size() < count && ReadWideLiteral(text, &pos, &value)) {
      args.push_back(value);
      SkipBlanks(text, &pos);
      // Between two wanted arguments a comma is required, and pos++ steps over it. After the last
      // one nothing more is checked, so further arguments can have any form.
      if (args.size() < count && (pos >= text.size() || text[pos++] != ',')) break;
    }
    // A call with fewer literals, such as GetUIText(key), is dropped here.
    if (args.size() == count) calls.push_back(args);
  }
  return calls;
}

// Every string literal of a file without escapes, in order. Escapes are stepped over so
// that the quotes stay paired; the character literals '"' and '\"' are no quotes.
std::vector<std::string> FindPlainLiterals(const std::string& text) {
  std::vector<std::string> literals;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text.compare(pos, 3, "'\"'") == 0 || text.compare(pos, 4, "'\\\"'") == 0) {
      // The character after the opening apostrophe tells the two forms apart: '"' has three
      // characters and '\"' has four.
      pos += text[pos + 1] == '"' ? 3 : 4;
      continue;
    }
    if (text[pos] != '"') {
      ++pos;
      continue;
    }
    size_t end = pos + 1;
    bool escaped = false;
    // A line break ends the search too, so a lone quote, for instance in a comment, upsets the
    // pairing on its own line only.
    while (end < text.size() && text[end] != '"' && text[end] != '\n') {
      if (text[end] == '\\') {
        escaped = true;
        // Together with the step below this passes the backslash and the character behind it, so
        // \" doesn't close the literal.
        ++end;
      }
      ++end;
    }
    if (end >= text.size()) break;
    // A literal that ran into a line break or held an escape is left out, but the scan still
    // continues behind it.
    if (text[end] == '"' && !escaped) literals.push_back(text.substr(pos + 1, end - pos - 1));
    pos = end + 1;
  }
  return literals;
}

// Keys have the form of identifiers that start with a letter. This also filters decoded Base64,
// where a chance match mostly gives other bytes.
bool IsKeyText(const std::string& text) {
  if (text.empty() || std::isalpha(static_cast<unsigned char>(text[0])) == 0) return false;
  return std::all_of(text.begin(), text.end(), IsIdentifierChar);
}

// Literal keys handed to the lookups in our sources (tests left out: they ask for missing
// keys on purpose). Keys built at run time are covered by the tables of the tests above.
std::vector<KeyUse> CollectKeyUses(const std::filesystem::path& root) {
  // The names are searched as text, so each way of looking up a key by literal needs a row here; a
  // new lookup function without one would go unchecked.
  struct Lookup {
    const char* name;
    const char* stream;  // null: the stream is the first literal
  };
  const Lookup lookups[] = {
      {"GetUIText", "UI"},
      {"SetRemainFullPathText", "UI"},
      {"ShowMessage", "Message"},
      {"ShowMessageFormat", "Message"},
      {"ShowErrorFormat", "Message"},
      {"ReadLanguageText", nullptr},
  };
  std::vector<KeyUse> uses;
  for (const char* folder : {"app", "common", "disk", "engine", "online", "phone", "platform", "plugins",
                             "preview", "rawdisk", "results", "ui", "tools"}) {
    const auto base = root / folder;
    // Folders that don't exist are passed over, which lets the scan test below work with a small
    // tree.
    if (!std::filesystem::is_directory(base)) continue;
    for (const auto& item : std::filesystem::recursive_directory_iterator(base)) {
      const std::string ext = item.path().extension().string();
      if (!item.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".cc" && ext != ".hpp"))
        continue;
      std::ifstream in(item.path());
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string where = std::filesystem::relative(item.path(), root).string();
      for (const Lookup& lookup : lookups) {
        // With a fixed stream the first literal is the key. ReadLanguageText needs two, stream and
        // key, and a stream other than UI or Message is ignored.
        for (const auto& args : FindLiteralCalls(text, lookup.name, lookup.stream != nullptr ? 1 : 2)) {
          if (lookup.stream != nullptr) {
            uses.push_back({lookup.stream, args[0], where});
          } else if (args[0] == "UI" || args[0] == "Message") {
            uses.push_back({args[0], args[1], where});
          }
        }
      }
      const std::vector<std::string> literals = FindPlainLiterals(text);
      // A format plug-in's tag names its row in the deep-scan format list.
      if (where.rfind("plugins/", 0) == 0 && where.rfind("plugins/sdk/", 0) != 0) {
        // rfind with position 0 is a prefix test. Paths are relative to the root, so it matches
        // the top-level plugins folder, and its sdk part is excluded.
        for (const std::string& literal : literals) {
          if (literal.rfind("FILE_TYPE_", 0) == 0 && IsKeyText(literal))
            uses.push_back({"UI", literal, where});
        }
      }
      // The message-key table holds its keys in Base64.
      std::string lowerName = item.path().filename().string();
      // Lower-casing makes the file name test independent of its spelling, so "message_keys.cpp"
      // and "MessageKeys.cpp" both qualify.
      for (char& c : lowerName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lowerName.find("message") != std::string::npos && lowerName.find("key") != std::string::npos) {
        for (const std::string& literal : literals) {
          // Every plain literal of the file is tried. One that isn't Base64 decodes to an empty
          // string, which IsKeyText refuses.
          const std::string key = DecodeBase64(literal);
          if (IsKeyText(key)) uses.push_back({"Message", key, where});
        }
      }
    }
  }
  return uses;
}

// The scan itself finds every form of lookup, so that an empty result means no lookups.
TEST(LanguageKeyScan, FindsEveryFormOfLookup) {
  qxtest::ScratchDir root;
  std::filesystem::create_directories(root / "app");
  std::filesystem::create_directories(root / "plugins" / "fmt_jpg");
  std::filesystem::create_directories(root / "common");
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // on disk before the scan reads them. The blanks inside the second call and the non-literal key
  // in the last line are part of the test.
  std::ofstream(root / "app" / "page.cpp") << "x = GetUIText(L\"AllDate\");\n"
                                              "dlg.SetRemainFullPathText( L\"DontShowAgain\" );\n"
                                              "ShowMessage(L\"SelectDisk\", nullptr, 0x40, false);\n"
                                              "ShowErrorFormat(L\"ScanFailed\", 3, nullptr, false);\n"
                                              "ReadLanguageText(L\"Message\", L\"Title\", out, path);\n"
                                              "GetUIText(key);  // not a literal\n";
  std::ofstream(root / "plugins" / "fmt_jpg" / "jpg.cpp") << "CopyTag(out, \"FILE_TYPE_JPG\");\n";
  // The escaped quotes and the quote character come first on purpose: if they broke the pairing,
  // the Base64 literals on the next lines would be read wrongly.
  std::ofstream(root / "common" / "message_keys.cpp") << "const char* q = \"say \\\"x\\\"\"; char c = '\"';\n"
                                                         "std::string g_a = \"U2VsZWN0RGlzaw==\";\n"
                                                         "std::string g_b = \"LmRsbA==\";\n";
  std::vector<std::string> found;
  for (const KeyUse& use : CollectKeyUses(root.Path())) found.push_back(use.stream + ":" + use.key);
  // Directory iteration has no fixed order, so the results are sorted before the comparison.
  std::sort(found.begin(), found.end());
  // SelectDisk appears twice, once from the ShowMessage call and once from the Base64 table,
  // because the scan keeps every use.
  const std::vector<std::string> expected = {"Message:ScanFailed", "Message:SelectDisk", "Message:SelectDisk",
                                             "Message:Title",      "UI:AllDate",         "UI:DontShowAgain",
                                             "UI:FILE_TYPE_JPG"};
  EXPECT_EQ(found, expected);
}

TEST_F(LanguageFiles, EveryKeyTheCodeLooksUpExists) {
  const char* source = std::getenv("QXR_SOURCE_DIR");
  if (source == nullptr) GTEST_SKIP() << "QXR_SOURCE_DIR is not set (run through ctest)";
  const std::vector<KeyUse> uses = CollectKeyUses(source);
  // Printing the count makes it visible in the log when the scan found nothing and the loops below
  // had nothing to check.
  std::cout << "[ keys     ] " << uses.size() << " literal key uses in the sources\n";
  for (const char* language : kLanguages) {
    const auto file = LanguageDir() / (std::string(language) + ".dat");
    const auto ui = ReadAllEntries(file, L"UI");
    const auto message = ReadAllEntries(file, L"Message");
    for (const KeyUse& use : uses) {
      const auto& entries = use.stream == "UI" ? ui : message;
      const std::u16string key = qx::WideToUtf16(qx::Utf8ToWide(use.key));
      // EXPECT lets the loop go on, so one run lists all absent keys with the file that uses each.
      EXPECT_TRUE(entries.count(key) != 0)
          << language << ".dat lacks " << use.stream << " key \"" << use.key << "\" used in " << use.where;
    }
  }
}

// ---- An independent reader: python3-olefile and a decoder written here in Python ----

std::string RunCommand(const std::string& command, int* status) {
  // Only standard output is collected; error output goes wherever the command sends it. *status is
  // -1 without a pipe and otherwise the wait status from pclose.
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  *status = pclose(pipe);
  return out;
}

// The import itself is the test: the first interpreter that can load olefile is returned, and an
// empty string means that neither can.
std::string OlefilePython() {
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    int status = 0;
    RunCommand(std::string(python) + " -c 'import olefile' 2>/dev/null", &status);
    if (status == 0) return python;
  }
  return {};
}

// Opens the file with olefile, unscrambles each stream by the word rule and prints
// "stream<TAB>key<TAB>value" for every entry, values as UTF-8 hex.
constexpr const char* kDumpScript = R"PY(
import sys, olefile
path, mask = sys.argv[1], int(sys.argv[2])
if not olefile.isOleFile(path):
    sys.exit("not a compound file")
ole = olefile.OleFileIO(path)
for stream in ("UI", "Message"):
    data = bytearray(ole.openstream(stream).read())
    n = len(data)
    k = 0
    while 4 * k + 4 < n:
        data[4 * k] ^= mask & 0xFF
        data[4 * k + 1] ^= mask >> 8
        k += 1
    text = bytes(data[: n - n % 2]).decode("utf-16-le")
    for entry in text.split("\0"):
        if entry == "":
            break
        if "=" not in entry:
            continue
        key, value = entry.split("=", 1)
        print("%s\t%s\t%s" % (stream, key, value.encode("utf-8").hex()))
)PY";

// The script shares only the mask with our reader and repeats the decoding by itself. Its loop
// changes the first two bytes of each 4-byte group but leaves the last group alone: with 8 bytes,
// k = 0 passes 4 < 8 and k = 1 fails 8 < 8, so bytes 4 to 7 stay as they are.
TEST_F(LanguageFiles, OlefileReadsOurLanguageFiles) {
  const std::string python = OlefilePython();
  if (python.empty()) GTEST_SKIP() << "python3-olefile is not installed";
  qxtest::ScratchDir dir;
  std::ofstream(dir / "dump.py") << kDumpScript;
  for (const char* language : kLanguages) {
    SCOPED_TRACE(language);
    const auto file = LanguageDir() / (std::string(language) + ".dat");
    int status = 0;
    // The mask travels as a decimal argument, which the script turns back into a number with
    // int().
    const std::string out = RunCommand(python + " '" + (dir / "dump.py").string() + "' '" + file.string() +
                                           "' " + std::to_string(kLanguageScrambleMask),
                                       &status);
    ASSERT_EQ(status, 0) << out;
    // The outer key is the stream name and the inner map has the same type as the result of
    // ReadAllEntries, so the two can be compared directly.
    std::map<std::string, std::map<std::u16string, std::u16string>> theirs;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t tab1 = line.find('\t');
      // If the first tab is absent, tab1 + 1 wraps to 0 and this search finds nothing either, so
      // the one check below covers both tabs.
      const size_t tab2 = line.find('\t', tab1 + 1);
      ASSERT_NE(tab2, std::string::npos) << line;
      std::string value;
      const std::string hex = line.substr(tab2 + 1);
      // Two hex digits make one byte, so "41" becomes 65. The hex form keeps tabs and line breaks
      // inside a value from disturbing the split into lines and fields.
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        value.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      const std::u16string key16 = qx::WideToUtf16(qx::Utf8ToWide(line.substr(tab1 + 1, tab2 - tab1 - 1)));
      // emplace keeps the first value of a repeated key, the same choice ReadAllEntries makes.
      theirs[line.substr(0, tab1)].emplace(key16, qx::WideToUtf16(qx::Utf8ToWide(value)));
    }
    for (const wchar_t* stream : kStreams) {
      const auto ours = ReadAllEntries(file, stream);
      // operator[] supplies an empty map for a stream the script printed nothing for, so the
      // difference shows up as a failed comparison.
      EXPECT_EQ(theirs[qx::WideToUtf8(stream)], ours);
    }
  }
}

}  // namespace
