/*
 * Checks the conversions between wide strings and UTF-16, UTF-8 and code pages, and the small
 * helpers for case and blanks. Tables pair a text with its expected bytes, and many rows are
 * converted in both directions. Malformed or unconvertible input must give replacement characters
 * and not an error. A wide character holds a whole code point here, so one above U+FFFF is a
 * single element that becomes two UTF-16 units.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/qx_strings.h"

namespace {

using namespace qx;

// The loop variable is unsigned so that a byte above 0x7F cannot give a negative index. Byte 0xD6
// becomes "d6".
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  // Takes two digits at a time; a single digit left over at the end is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Puts the low byte first whatever the byte order of the machine: 0x4E2D becomes 2D 4E.
std::vector<uint8_t> Le(std::initializer_list<uint16_t> units) {
  std::vector<uint8_t> out;
  for (uint16_t u : units) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

TEST(Utf16, RoundTripsIncludingSurrogatePairs) {
  struct Case {
    std::wstring text;
    std::vector<uint8_t> bytes;
  };
  // 0x1F600 less 0x10000 is 0xF600. Its upper ten bits are 0x3D and its lower ten 0x200, which
  // gives the pair D83D DE00. 0x10000 and 0x10FFFF are the two ends of the range that needs pairs.
  const Case cases[] = {
      {L"", {}},
      {L"A", Le({0x41})},
      {L"\u4E2D\u6587", Le({0x4E2D, 0x6587})},
      {std::wstring(1, static_cast<wchar_t>(0x1F600)), Le({0xD83D, 0xDE00})},
      {std::wstring(1, static_cast<wchar_t>(0x10FFFF)), Le({0xDBFF, 0xDFFF})},
      {std::wstring(L"a") + static_cast<wchar_t>(0x10000) + L"z", Le({0x61, 0xD800, 0xDC00, 0x7A})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideToUtf16LeBytes(c.text), c.bytes);
    EXPECT_EQ(Utf16LeBytesToWide(c.bytes.data(), c.bytes.size()), c.text);
    EXPECT_EQ(Utf16ToWide(WideToUtf16(c.text)), c.text);
  }
}

TEST(Utf16, LoneSurrogatesFromDiskSurviveTheRoundTrip) {
  // NTFS names are arbitrary 16-bit units; a lone surrogate must be written back unchanged.
  auto bytes = Le({0x61, 0xD800, 0x62, 0xDC00});
  // D800 is followed by an ordinary letter and DC00 has no high half before it, so neither joins
  // into a pair and 4 units stay 4 characters.
  std::wstring w = Utf16LeBytesToWide(bytes.data(), bytes.size());
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(static_cast<uint32_t>(w[1]), 0xD800u);
  EXPECT_EQ(WideToUtf16LeBytes(w), bytes);
  // As UTF-8 (a POSIX file name) it becomes U+FFFD.
  EXPECT_EQ(WideToUtf8(w),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(Utf16, OddLengthsFixedFieldsAndNulEnds) {
  auto bytes = Le({0x41, 0x42});
  bytes.push_back(0x43);
  // The fifth byte is half a unit and becomes one replacement character.
  EXPECT_EQ(Utf16LeBytesToWide(bytes.data(), bytes.size()), std::wstring(L"AB") + kReplacementChar);
  auto field = Le({0x41, 0x00, 0x42, 0x43});
  // With the flag set, reading stops at the first zero unit; without it, all 4 units are
  // converted, the zero included.
  EXPECT_EQ(Utf16LeBytesToWide(field.data(), field.size(), true), L"A");
  EXPECT_EQ(Utf16LeBytesToWide(field.data(), field.size(), false).size(), 4u);

  // A 3-unit field holds 2 units and the terminator: the pair after "a" does not fit.
  uint8_t out[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::wstring text = std::wstring(L"a") + static_cast<wchar_t>(0x1F600);
  EXPECT_EQ(WriteUtf16LeField(out, 3, text), 1u);
  // The buffer was filled with 0xFF, so the zeros show that the rest of the field is cleared. The
  // returned 1 does not count the terminator.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{0x61, 0, 0, 0, 0, 0}));
  uint8_t big[8];
  // One unit for the letter, two for the pair and one for the terminator fill this field exactly.
  EXPECT_EQ(WriteUtf16LeField(big, 4, text), 3u);
  EXPECT_EQ(Utf16LeBytesToWide(big, 8, true), text);
  EXPECT_EQ(WriteUtf16LeField(big, 0, text), 0u);
}

TEST(Utf16, LengthsCountUtf16Units) {
  std::wstring text = std::wstring(L"ab") + static_cast<wchar_t>(0x1F600) + L"c";
  EXPECT_EQ(text.size(), 4u);
  // The character outside the 16-bit range counts twice: 2 + 2 + 1 = 5.
  EXPECT_EQ(Utf16Length(text), 5u);
  EXPECT_EQ(TruncateUtf16(text, 5), text);
  EXPECT_EQ(TruncateUtf16(text, 4), std::wstring(L"ab") + static_cast<wchar_t>(0x1F600));
  EXPECT_EQ(TruncateUtf16(text, 3), L"ab");  // never half a pair
  EXPECT_EQ(TruncateUtf16(text, 0), L"");
  // Out-of-range wide values count (and encode) as U+FFFD.
  std::wstring bad(1, static_cast<wchar_t>(-5));
  EXPECT_EQ(Utf16Length(bad), 1u);
  EXPECT_EQ(WideToUtf16LeBytes(bad), Le({0xFFFD}));
}

TEST(Utf8, DecodesValidAndReplacesIllFormedSequences) {
  struct Case {
    std::string bytes;
    std::wstring text;
    bool valid;
  };
  const std::wstring r(1, kReplacementChar);
  // The number of replacements follows how far a sequence could have been valid. E4 B8 is a proper
  // beginning and gives one, while C0 can never start a character, so it and the byte after it
  // give one each. The row with U+FFFD itself is valid, so validity cannot be told from the
  // decoded text.
  const Case cases[] = {
      {"abc", L"abc", true},
      {"\xE4\xB8\xAD\xE6\x96\x87", L"\u4E2D\u6587", true},
      {"\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600)), true},
      {"\xEF\xBF\xBD", r, true},
      {"\xC0\xAF", r + r, false},                  // overlong '/'
      {"\xED\xA0\x80", r + r + r, false},          // encoded surrogate
      {"\xF4\x90\x80\x80", r + r + r + r, false},  // above U+10FFFF
      {"\xE4\xB8", r, false},                      // cut short at the end
      {"\xE4\xB8x", r + L"x", false},              // cut short before an ASCII byte
      {"\x80z", r + L"z", false},                  // stray continuation byte
      {"\xFF", r, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.bytes), c.text) << Hex(c.bytes);
    EXPECT_EQ(IsValidUtf8(c.bytes.data(), c.bytes.size()), c.valid) << Hex(c.bytes);
  }
  // Characters that take 1, 2, 3 and 4 bytes in UTF-8.
  std::wstring all = L"x\u00E9\u4E2D" + std::wstring(1, static_cast<wchar_t>(0x10437));
  EXPECT_EQ(Utf8ToWide(WideToUtf8(all)), all);
  EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
}

// Expected bytes were taken from `printf TEXT | iconv -f UTF-8 -t CHARSET | xxd -p`.
TEST(CodePage, ConvertsLikeIconvDoes) {
  struct Case {
    uint32_t codePage;
    std::wstring text;
    const char* hex;
  };
  const Case cases[] = {
      {936, L"\u4E2D\u6587\u6D4B\u8BD5", "d6d0cec4b2e2cad4"},  // 中文测试
      {936, L"\u6570\u636E\u6062\u590D", "cafdbeddbbd6b8b4"},  // 数据恢复
      {936, L"\u20AC", "80"},                                  // the euro sign of code page 936
      {936, L"abc", "616263"},
      {950, L"\u7E41\u9AD4\u4E2D\u6587", "c163c5e9a4a4a4e5"},  // 繁體中文
      {1252, L"\u00E9\u20AC", "e980"},
      {437, L"\u2554\u2588", "c9db"},
      {65001, L"\u4E2D", "e4b8ad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(WideToAnsi(c.text, c.codePage)), c.hex) << c.codePage;
    EXPECT_EQ(AnsiToWide(Unhex(c.hex), c.codePage), c.text) << c.codePage;
  }
}

TEST(CodePage, UnconvertibleAndInvalidInputBecomesQuestionMarks) {
  const std::wstring smiley(1, static_cast<wchar_t>(0x1F600));
  EXPECT_EQ(WideToAnsi(L"\u4E2D" + smiley + L"x", 936), "\xD6\xD0?x");
  EXPECT_EQ(WideToAnsi(L"\u4E2D\u00E9", 1252), "?\xE9");
  EXPECT_EQ(WideToAnsi(std::wstring(1, static_cast<wchar_t>(0xD800)) + L"a", 936), "?a");
  // The literal is split because the b would otherwise be read as a further digit of the hex
  // escape.
  EXPECT_EQ(AnsiToWide(std::string("a\xA1"
                                   "b"),
                       936),
            L"a?b");                                      // a lead byte without a valid trail
  EXPECT_EQ(AnsiToWide(std::string("\xD6"), 936), L"?");  // cut after the lead byte
  // The first two bytes form a whole character; only the lead byte left at the end is replaced.
  EXPECT_EQ(AnsiToWide(std::string("\xD6\xD0\xD6"), 936), L"\u4E2D?");
  EXPECT_EQ(AnsiToWide(std::string(), 936), L"");
  EXPECT_EQ(WideToAnsi(L"", 936), "");
}

TEST(CodePage, ProgramCodePageIsASettingWith936AsDefault) {
  EXPECT_EQ(GetAnsiCodePage(), kDefaultAnsiCodePage);
  EXPECT_EQ(Hex(WideToAnsi(L"\u4E2D")), "d6d0");
  EXPECT_FALSE(SetAnsiCodePage(12345));
  EXPECT_FALSE(SetAnsiCodePage(0));
  // A refused code page leaves the current one in force.
  EXPECT_EQ(GetAnsiCodePage(), 936u);
  ASSERT_TRUE(SetAnsiCodePage(950));
  EXPECT_EQ(Hex(WideToAnsi(L"\u4E2D")), "a4a4");
  EXPECT_EQ(AnsiToWide(Unhex("a4a4")), L"\u4E2D");
  // Put back because the setting outlives this test, and the first check above expects the
  // default.
  ASSERT_TRUE(SetAnsiCodePage(936));
  EXPECT_FALSE(IsCodePageSupported(12345));
  EXPECT_TRUE(IsCodePageSupported(65001));
  // An unsupported code page passed directly converts ASCII only.
  EXPECT_EQ(WideToAnsi(L"a\u4E2D", 12345), "a?");
  EXPECT_EQ(AnsiToWide(std::string("a\xD6"), 12345), L"a?");
}

TEST(CodePage, ThreadsConvertAtTheSameTime) {
  std::vector<std::thread> threads;
  // Each thread adds to its own element and the vector is never resized, so no lock is needed.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        // i * 7 + t differs for every pair of i and t, so text mixed up between threads would not
        // compare equal.
        std::wstring text = L"\u6570\u636E" + std::to_wstring(i * 7 + t);
        if (AnsiToWide(WideToAnsi(text, 936), 936) != text) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(WideHelpers, CaseFoldingAndTrimming) {
  EXPECT_TRUE(EqualsNoCase(L"Setting", L"SETTING"));
  EXPECT_FALSE(EqualsNoCase(L"Setting", L"Settings"));
  EXPECT_FALSE(EqualsNoCase(L"\u00E9", L"\u00C9"));  // only ASCII folds
  // Tabs and line ends at the edges go as well; the blank between the letters stays.
  EXPECT_EQ(TrimBlanks(L" \t a b \r\n"), L"a b");
  EXPECT_EQ(TrimBlanks(L"   "), L"");
}

}  // namespace
