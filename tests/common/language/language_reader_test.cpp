// The language-file reader: stream layout and scrambling, lookups, the cache (also under
// concurrent lookups), the global texts and the UI font, against files made here.
#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/language/language.h"
#include "common/language/ui_font.h"
#include "common/language/ui_texts.h"
#include "common/text_functions.h"
#include "language_test_util.h"

namespace {

using langtest::EntryText;
using langtest::Lookup;
using langtest::ScrambledBytes;

class LanguageReader : public ::testing::Test {
 protected:
  void SetUp() override { g_strLanguageCache.Clear(); }
  void TearDown() override { g_strLanguageCache.Clear(); }

  // A file whose "UI" stream holds exactly these bytes.
  std::filesystem::path FileWithUI(const std::vector<uint8_t>& ui, const std::string& name = "x.dat") {
    const auto path = m_dir / name;
    langtest::WriteLanguageFile(path, &ui, nullptr);
    return path;
  }

  qxtest::ScratchDir m_dir;
};

TEST_F(LanguageReader, UnscrambleWordsFollowsTheWordRule) {
  // 4 bytes or less: nothing changes.
  for (unsigned n : {0u, 1u, 3u, 4u}) {
    std::vector<uint8_t> bytes(4, 0x11);
    UnscrambleWords(n, bytes.data());
    EXPECT_EQ(bytes, std::vector<uint8_t>(4, 0x11)) << n;
  }
  // 8 bytes: the first word's low half changes, the last word ends at n and stays.
  std::vector<uint8_t> eight = {1, 2, 3, 4, 5, 6, 7, 8};
  UnscrambleWords(8, eight.data());
  EXPECT_EQ(eight[0], 1 ^ (kLanguageScrambleMask & 0xFF));
  EXPECT_EQ(eight[1], 2 ^ (kLanguageScrambleMask >> 8));
  EXPECT_EQ(std::vector<uint8_t>(eight.begin() + 2, eight.end()), (std::vector<uint8_t>{3, 4, 5, 6, 7, 8}));
  // 11 bytes: words at 0 and 4 change; the one at 8 is not whole.
  std::vector<uint8_t> eleven(11, 0);
  UnscrambleWords(11, eleven.data());
  EXPECT_EQ(eleven[4], kLanguageScrambleMask & 0xFF);
  EXPECT_EQ(eleven[8], 0);
  // Its own inverse.
  UnscrambleWords(11, eleven.data());
  EXPECT_EQ(eleven, std::vector<uint8_t>(11, 0));
}

TEST_F(LanguageReader, ShortStreamsAndOddLengths) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const wchar_t* key;
    bool found;
    const wchar_t* value;
  };
  const std::vector<Case> cases = {
      // 4 bytes, used as stored: "a=" with an empty value.
      {"four bytes plain", {'a', 0, '=', 0}, L"a", true, L""},
      // 8 bytes: first word scrambled, last word plain.
      {"eight bytes", ScrambledBytes(u"ab=c"), L"ab", true, L"c"},
      // An odd last byte is dropped from the text.
      {"odd length", ScrambledBytes(u"k=vw", 1), L"k", true, L"vw"},
      {"odd length, short", ScrambledBytes(u"k=", 1), L"k", true, L""},
      // No terminator at all: the text ends with the data.
      {"unterminated", ScrambledBytes(u"key=value"), L"key", true, L"value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_strLanguageCache.Clear();
    const auto path = FileWithUI(c.bytes);
    bool found = false;
    EXPECT_EQ(Lookup(L"UI", c.key, path, &found), c.value);
    EXPECT_EQ(found, c.found);
  }
}

TEST_F(LanguageReader, EntryRules) {
  const auto path = FileWithUI(
      ScrambledBytes(EntryText({u"a=b=c", u"=empty key", u"noequals", u"Title=upper", u"title=lower",
                                u"dup=first", u"dup=second", u"empty=", u"\u4e2d\u6587=\u503c"})));
  struct Case {
    const wchar_t* key;
    bool found;
    const wchar_t* value;
  };
  const Case cases[] = {
      {L"a", true, L"b=c"},        // the key ends at the first '='
      {L"", true, L"empty key"},   // an entry that begins with '='
      {L"noequals", false, L""},   // an entry without '=' is never found
      {L"Title", true, L"upper"},  // keys match case included
      {L"title", true, L"lower"}, {L"TITLE", false, L""},
      {L"dup", true, L"first"},  // the first of two equal keys wins
      {L"empty", true, L""},      {L"\u4e2d\u6587", true, L"\u503c"},
      {L"a=b", false, L""},       {L"missing", false, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << testing::PrintToString(std::wstring(c.key)));
    bool found = !c.found;
    EXPECT_EQ(Lookup(L"UI", c.key, path, &found), c.value);
    EXPECT_EQ(found, c.found);
  }
}

TEST_F(LanguageReader, EmptyEntryEndsTheList) {
  std::u16string text = EntryText({u"one=1"});  // "one=1", zero, zero
  text += u"two=2";
  text.push_back(u'\0');
  const auto path = FileWithUI(ScrambledBytes(text));
  EXPECT_EQ(Lookup(L"UI", L"one", path), L"1");
  bool found = true;
  Lookup(L"UI", L"two", path, &found);
  EXPECT_FALSE(found);
}

TEST_F(LanguageReader, LongValuesAreCutAt259Units) {
  const std::u16string value300(300, u'v');
  // A pair right at the cut is not split: 258 units then U+1F600 as two units.
  std::u16string pairAtCut(258, u'p');
  pairAtCut += u"\U0001F600tail";
  const auto path = FileWithUI(ScrambledBytes(EntryText({u"long=" + value300, u"pair=" + pairAtCut})));
  EXPECT_EQ(Lookup(L"UI", L"long", path), std::wstring(259, L'v'));
  EXPECT_EQ(Lookup(L"UI", L"pair", path), std::wstring(258, L'p'));
  // A pair that fits stays whole: one code point in one wide character.
  const auto path2 = FileWithUI(ScrambledBytes(EntryText({u"emoji=\U0001F600"})), "y.dat");
  EXPECT_EQ(Lookup(L"UI", L"emoji", path2), L"\U0001F600");
}

TEST_F(LanguageReader, EachStreamHasItsOwnValues) {
  const auto ui = ScrambledBytes(EntryText({u"Same=from UI", u"OnlyUI=1"}));
  const auto message = ScrambledBytes(EntryText({u"Same=from Message", u"Title=Notice"}));
  const auto path = m_dir / "both.dat";
  langtest::WriteLanguageFile(path, &ui, &message);
  EXPECT_EQ(Lookup(L"UI", L"Same", path), L"from UI");
  EXPECT_EQ(Lookup(L"Message", L"Same", path), L"from Message");
  EXPECT_EQ(Lookup(L"UI", L"Same", path), L"from UI");
  bool found = true;
  EXPECT_EQ(Lookup(L"Message", L"OnlyUI", path, &found), L"");
  EXPECT_FALSE(found);
}

TEST_F(LanguageReader, FailuresGiveAnEmptyText) {
  const auto onlyUi = ScrambledBytes(EntryText({u"k=v"}));
  const auto empty = std::vector<uint8_t>();
  langtest::WriteLanguageFile(m_dir / "ui-only.dat", &onlyUi, nullptr);
  langtest::WriteLanguageFile(m_dir / "empty-stream.dat", &empty, &onlyUi);
  qxtest::WriteFileBytes(m_dir / "garbage.dat", qxtest::PatternBytes(3000, 7));
  auto cut = qxtest::ReadFileBytes(m_dir / "ui-only.dat");
  cut.resize(600);
  qxtest::WriteFileBytes(m_dir / "cut.dat", cut);

  struct Case {
    const char* file;
    const wchar_t* stream;
  };
  const Case cases[] = {
      {"no-such-file.dat", L"UI"}, {"ui-only.dat", L"Message"}, {"empty-stream.dat", L"UI"},
      {"garbage.dat", L"UI"},      {"cut.dat", L"UI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    wchar_t out[kLanguageTextBufferUnits];
    std::fill(std::begin(out), std::end(out), L'x');
    const std::wstring path = (m_dir / c.file).wstring();
    EXPECT_FALSE(ReadLanguageText(c.stream, L"k", out, path.c_str()));
    EXPECT_EQ(out[0], L'\0');
  }
  wchar_t out[kLanguageTextBufferUnits] = {};
  EXPECT_FALSE(ReadLanguageText(nullptr, L"k", out, L"/x"));
  EXPECT_FALSE(ReadLanguageText(L"UI", nullptr, out, L"/x"));
  EXPECT_FALSE(ReadLanguageText(L"UI", L"k", out, nullptr));
  EXPECT_FALSE(ReadLanguageText(L"UI", L"k", nullptr, L"/x"));
}

// Streams of 0x1FFFE bytes and more are cut: whole entries before the cut are found, the
// entry across it is dropped rather than delivered with a cut value.
TEST_F(LanguageReader, OversizedStreamsAreCutSafely) {
  // Filler entries of 1000 units each ("fNNN=" and 995 'x', its zero unit ends it).
  const auto makeText = [](size_t totalBytes, std::u16string* crossingKey) {
    std::u16string text;
    int index = 0;
    while (text.size() * 2 + 2000 < kLanguageKeptTextBytes) {
      std::u16string entry = u"f" + std::u16string(1, static_cast<char16_t>(u'A' + index / 26)) +
                             std::u16string(1, static_cast<char16_t>(u'A' + index % 26)) + u"=";
      entry.resize(999, u'x');
      text += entry;
      text.push_back(u'\0');
      ++index;
    }
    // An entry that runs across the cut at 0x1FFFC bytes, then more text to the length.
    *crossingKey = u"cross";
    std::u16string cross = *crossingKey + u"=";
    const size_t crossUnits = kLanguageKeptTextBytes / 2 - text.size() + 10;
    cross.resize(crossUnits, u'c');
    text += cross;
    text.push_back(u'\0');
    while (text.size() * 2 < totalBytes) text += u"later=1";
    text.resize(totalBytes / 2);
    return text;
  };
  for (size_t total : {size_t{0x1FFFE}, size_t{0x20000}, size_t{0x30000}}) {
    SCOPED_TRACE(total);
    g_strLanguageCache.Clear();
    std::u16string crossing;
    const std::u16string text = makeText(total, &crossing);
    ASSERT_EQ(text.size() * 2, total);
    const auto path = FileWithUI(ScrambledBytes(text), "big" + std::to_string(total) + ".dat");
    bool found = false;
    EXPECT_EQ(Lookup(L"UI", L"fAA", path, &found), std::wstring(995, L'x').substr(0, 259));
    EXPECT_TRUE(found);
    Lookup(L"UI", L"fBA", path, &found);
    EXPECT_TRUE(found);
    Lookup(L"UI", L"cross", path, &found);
    EXPECT_FALSE(found);
    Lookup(L"UI", L"later", path, &found);
    EXPECT_FALSE(found);
  }
  // Just below the threshold the whole stream is used, its unterminated last entry included.
  std::u16string below = EntryText({u"first=1"}, false);
  below += u"last=";
  below.resize((kLanguageCutThresholdBytes - 2) / 2, u'y');
  const auto path = FileWithUI(ScrambledBytes(below), "below.dat");
  bool found = false;
  EXPECT_EQ(Lookup(L"UI", L"last", path, &found), std::wstring(259, L'y'));
  EXPECT_TRUE(found);
}

TEST_F(LanguageReader, CacheSparesTheFileAndSurvivesFailedReads) {
  const auto ui = ScrambledBytes(EntryText({u"A=1", u"B=2", u"C=3"}));
  const auto message = ScrambledBytes(EntryText({u"M=m"}));
  const auto path = m_dir / "cache.dat";
  langtest::WriteLanguageFile(path, &ui, &message);
  EXPECT_TRUE(g_strLanguageCache.IsEmpty());
  EXPECT_EQ(Lookup(L"UI", L"A", path), L"1");
  EXPECT_FALSE(g_strLanguageCache.IsEmpty());
  std::filesystem::remove(path);
  // Present keys of the cached stream come from the cache.
  EXPECT_EQ(Lookup(L"UI", L"B", path), L"2");
  // Another stream, or a key the cached stream lacks, needs the file, which is gone.
  bool found = true;
  Lookup(L"Message", L"M", path, &found);
  EXPECT_FALSE(found);
  Lookup(L"UI", L"Z", path, &found);
  EXPECT_FALSE(found);
  // The failed reads left the cache as it was.
  EXPECT_EQ(Lookup(L"UI", L"C", path), L"3");
}

TEST_F(LanguageReader, CacheNeverMixesFiles) {
  const auto one = ScrambledBytes(EntryText({u"k=one"}));
  const auto two = ScrambledBytes(EntryText({u"k=two"}));
  const auto pathOne = FileWithUI(one, "one.dat");
  const auto pathTwo = FileWithUI(two, "two.dat");
  EXPECT_EQ(Lookup(L"UI", L"k", pathOne), L"one");
  EXPECT_EQ(Lookup(L"UI", L"k", pathTwo), L"two");
  EXPECT_EQ(Lookup(L"UI", L"k", pathOne), L"one");
}

// Worker threads and the UI thread look texts up at once; alternating streams and files
// make every thread replace the cache while others read it.
TEST_F(LanguageReader, ConcurrentLookupsGiveTheRightTexts) {
  constexpr int kFiles = 2;
  constexpr int kKeys = 40;
  std::vector<std::filesystem::path> paths;
  for (int f = 0; f < kFiles; ++f) {
    std::vector<std::u16string> ui, message;
    for (int k = 0; k < kKeys; ++k) {
      const std::u16string key = u"K" + std::u16string(1, static_cast<char16_t>(u'a' + k % 26)) +
                                 std::u16string(1, static_cast<char16_t>(u'0' + k / 26));
      ui.push_back(key + u"=ui" + static_cast<char16_t>(u'0' + f));
      message.push_back(key + u"=msg" + static_cast<char16_t>(u'0' + f));
    }
    const auto uiBytes = ScrambledBytes(EntryText(ui));
    const auto messageBytes = ScrambledBytes(EntryText(message));
    paths.push_back(m_dir / ("f" + std::to_string(f) + ".dat"));
    langtest::WriteLanguageFile(paths.back(), &uiBytes, &messageBytes);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        const int f = (i + t) % kFiles;
        const bool ui = ((i / 3) + t) % 2 == 0;
        const int k = (i * 7 + t) % kKeys;
        std::wstring key = L"K";
        key.push_back(static_cast<wchar_t>(L'a' + k % 26));
        key.push_back(static_cast<wchar_t>(L'0' + k / 26));
        const std::wstring expected = (ui ? L"ui" : L"msg") + std::to_wstring(f);
        if (Lookup(ui ? L"UI" : L"Message", key.c_str(), paths[f]) != expected) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(LanguageReader, LanguageFileFollowsTheCodePage) {
  struct Case {
    int codePage;
    const char* file;
  };
  const Case cases[] = {{936, "cn.dat"}, {950, "tr.dat"}, {0, "en.dat"}, {1252, "en.dat"}, {437, "en.dat"}};
  for (const Case& c : cases) {
    langtest::ProgramFolderGuard guard(m_dir.Path(), c.codePage);
    EXPECT_EQ(GetLanguageFilePath(), (m_dir.Path() / "language" / c.file).wstring()) << c.codePage;
  }
  // No program folder, no path: nothing is read from elsewhere.
  langtest::ProgramFolderGuard guard(m_dir.Path(), 936);
  SetProgramFolderFromExecutablePath(L"");
  EXPECT_EQ(GetLanguageFilePath(), L"");
  EXPECT_EQ(GetUIText(L"AllDate"), L"");
}

using GlobalTexts = LanguageReader;

TEST_F(GlobalTexts, WithoutALanguageFileEveryTextIsEmpty) {
  langtest::ProgramFolderGuard guard(m_dir.Path(), 936);
  for (const GlobalUIText& text : kGlobalUITexts) *text.pText = L"stale";
  LoadGlobalUIStrings(L"");
  for (const GlobalUIText& text : kGlobalUITexts) EXPECT_EQ(*text.pText, L"") << text.pszKey;
  EXPECT_EQ(GetUIText(L"Byte"), L"");
  // An empty face name still makes a font; the system then chooses the face.
  EXPECT_EQ(g_bUIFontCreated, 1);
  ASSERT_NE(g_hUIFont, nullptr);
  EXPECT_EQ(g_hUIFont->strFaceName, L"");
  EXPECT_EQ(GetUIFont(), g_hUIFont);
}

TEST_F(GlobalTexts, LoadsTheKeysAndThePartnerProductName) {
  std::vector<std::u16string> entries;
  for (const GlobalUIText& text : kGlobalUITexts) {
    std::u16string key(text.pszKey, text.pszKey + std::wcslen(text.pszKey));
    entries.push_back(key + u"=" + key + u" text");
  }
  entries[21] = u"FontFaceName=" + std::u16string(40, u'F');  // longer than a face name holds
  const auto ui = ScrambledBytes(EntryText(entries));
  std::filesystem::create_directories(m_dir.Path() / "language");
  langtest::WriteLanguageFile(m_dir.Path() / "language" / "tr.dat", &ui, &ui);
  langtest::ProgramFolderGuard guard(m_dir.Path(), 950);

  LoadGlobalUIStrings(L"");
  EXPECT_EQ(g_strByte, L"Byte text");
  EXPECT_EQ(GetSizeByteText(), L"Byte text");  // the size texts take their unit from it
  EXPECT_EQ(g_strVedio, L"Vedio text");
  EXPECT_EQ(g_strLostDir, L"LostDir text");
  EXPECT_EQ(g_strProductName, L"ProductName text");
  ASSERT_EQ(kGlobalUITexts[21].pText, &g_strFontFaceName);

  // The partner's product name wins over the language file's.
  LoadGlobalUIStrings(L"Partner Recovery");
  EXPECT_EQ(g_strProductName, L"Partner Recovery");
  EXPECT_EQ(g_strDateFormat, L"DateFormat text");

  // The UI font record.
  ASSERT_EQ(g_bUIFontCreated, 1);
  const UIFontDescription& font = *GetUIFont();
  EXPECT_EQ(font.strFaceName, std::wstring(kFontFaceNameMaxUnits, L'F'));
  EXPECT_EQ(font.nHeight, 18);
  EXPECT_EQ(font.nWidth, 0);
  EXPECT_EQ(font.nWeight, kFontWeightNormal);
  EXPECT_FALSE(font.bItalic || font.bUnderline || font.bStrikeOut);
  EXPECT_EQ(font.nCharSet, kFontCharsetAnsi);
  EXPECT_EQ(font.nPitchAndFamily, kFontFamilySwiss);
  EXPECT_FALSE(font.bStockFont);
}

TEST(UIFont, StockFontUntilOneIsMade) {
  const UIFontHandle saved = g_hUIFont;
  g_hUIFont = nullptr;
  EXPECT_EQ(GetUIFont(), GetStockGuiFont());
  EXPECT_TRUE(GetUIFont()->bStockFont);
  g_hUIFont = saved;
}

}  // namespace
