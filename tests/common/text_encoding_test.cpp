// Conversions between byte texts and wide strings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "common/text_functions.h"
#include "platform/qx_strings.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(TextEncodingTest, Utf8ToCStringTakesPluginBuffers) {
  std::vector<char> buffer(302, '\0');
  std::memcpy(buffer.data(), "abc", 3);
  EXPECT_EQ(Utf8ToCString(buffer.data(), 302), L"abc");

  const std::string bom = Bytes({0xEF, 0xBB, 0xBF, 0x61});
  EXPECT_EQ(Utf8ToCString(bom.data(), 4), L"a");

  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87.txt";
  EXPECT_EQ(Utf8ToCString(utf8.data(), static_cast<int>(utf8.size())), L"中文.txt");

  // Not UTF-8: the ANSI (936) reading up to the first zero byte.
  const std::string gbk = Bytes({0xD6, 0xD0, 0xCE, 0xC4, 0x00, 0x41});
  EXPECT_EQ(Utf8ToCString(gbk.data(), static_cast<int>(gbk.size())), L"中文");

  // Not UTF-8 and no zero byte: the buffer's length ends the text (nothing past it is read).
  auto exact = std::make_unique<char[]>(4);
  std::memcpy(exact.get(), "\xD6\xD0\xCE\xC4", 4);
  EXPECT_EQ(Utf8ToCString(exact.get(), 4), L"中文");

  EXPECT_EQ(Utf8ToCString("abc", 0), L"");
  EXPECT_EQ(Utf8ToCString("abc", -5), L"");
  EXPECT_EQ(Utf8ToCString(nullptr, 5), L"");
}

TEST(TextEncodingTest, Utf8BuffersBothWays) {
  EXPECT_EQ(Utf8BufferToCString("\xE6\x81\xA2\xE5\xA4\x8D"), L"恢复");
  EXPECT_EQ(Utf8BufferToCString(nullptr), L"");
  EXPECT_EQ(WideToUtf8String(L"恢复 1"), "\xE6\x81\xA2\xE5\xA4\x8D 1");
  EXPECT_EQ(WideToUtf8String(nullptr), "");

  std::unique_ptr<char[]> buffer(CStringToUtf8Buffer(L"a恢"));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::memcmp(buffer.get(), "a\xE6\x81\xA2\0", 5), 0);
  std::unique_ptr<char[]> empty(CStringToUtf8Buffer(L""));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], '\0');
}

// Every double-byte code of code page 936 against the system's iconv reading of GBK, and
// back.
TEST(TextEncodingTest, Cp936AgreesWithIconvGbk) {
  if (std::system("command -v iconv >/dev/null 2>&1") != 0) GTEST_SKIP() << "iconv not installed";
  qxtest::ScratchDir dir;
  std::vector<std::string> codes;
  std::string input;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      codes.push_back(Bytes({lead, trail}));
      input += codes.back() + "\n";
    }
  }
  std::ofstream(dir / "in.txt", std::ios::binary) << input;
  const std::string command = "iconv -c -f GBK -t UTF-8 '" + (dir / "in.txt").string() + "' > '" +
                              (dir / "out.txt").string() + "' 2>/dev/null";
  (void)std::system(command.c_str());  // -c: codes GBK lacks are left out; the status says so
  std::ifstream out(dir / "out.txt", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), codes.size());

  size_t compared = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    // Only the codes iconv turns into exactly one character.
    const std::wstring reference = qx::Utf8ToWide(lines[i]);
    if (reference.size() != 1 || static_cast<uint32_t>(reference[0]) < 0x80) continue;
    std::string text = codes[i];
    Cp936ToUtf8(text);
    ASSERT_EQ(text, lines[i]) << std::hex
                              << (static_cast<unsigned>(static_cast<uint8_t>(codes[i][0])) << 8 |
                                  static_cast<uint8_t>(codes[i][1]));
    Utf8ToCp936(text);
    ASSERT_EQ(text, codes[i]);
    ++compared;
  }
  EXPECT_GT(compared, 21000u);  // GBK holds 21886 characters

  std::string mixed = "abc " + Bytes({0xBB, 0xD6, 0xB8, 0xB4});
  Cp936ToUtf8(mixed);
  EXPECT_EQ(mixed, "abc \xE6\x81\xA2\xE5\xA4\x8D");
  std::string empty;
  Cp936ToUtf8(empty);
  EXPECT_EQ(empty, "");
}

TEST(TextEncodingTest, SingleCharactersOfTheAnsiCodePage) {
  char out[2] = {};
  EXPECT_EQ(WideCharToAnsiChar(out, L'A'), 1);
  EXPECT_EQ(out[0], 'A');
  EXPECT_EQ(WideCharToAnsiChar(out, L'中'), 2);
  EXPECT_EQ(std::string(out, 2), "\xD6\xD0");
  EXPECT_EQ(WideCharToAnsiChar(out, L'\u0E01'), 1);  // Thai, not in 936
  EXPECT_EQ(out[0], '?');

  wchar_t wide = 0;
  EXPECT_EQ(AnsiCharToWideChar(&wide, "\xD6\xD0"), 1);
  EXPECT_EQ(wide, L'中');
  wide = L'x';
  EXPECT_EQ(AnsiCharToWideChar(&wide, "AB"), 0);  // two characters do not fit one unit
  EXPECT_EQ(wide, L'x');
}

TEST(TextEncodingTest, Utf8TripletsAndUtf16Units) {
  const unsigned char zhong[3] = {0xE4, 0xB8, 0xAD};
  unsigned char unit[2] = {};
  Utf8TripletToUtf16(unit, zhong);
  EXPECT_EQ(unit[0], 0x2D);
  EXPECT_EQ(unit[1], 0x4E);

  // Every unit from U+0800 up: the triplet is the UTF-8 form, and it packs back.
  for (uint32_t u = 0x800; u <= 0xFFFF; ++u) {
    const unsigned char in[2] = {static_cast<unsigned char>(u & 0xFF), static_cast<unsigned char>(u >> 8)};
    unsigned char triplet[3] = {};
    Utf16ToUtf8Triplet(triplet, in);
    if (u < 0xD800 || u > 0xDFFF) {
      ASSERT_EQ(std::string(reinterpret_cast<char*>(triplet), 3),
                qx::WideToUtf8(std::wstring(1, static_cast<wchar_t>(u))));
    }
    unsigned char back[2] = {};
    Utf8TripletToUtf16(back, triplet);
    ASSERT_EQ(back[0], in[0]);
    ASSERT_EQ(back[1], in[1]);
  }
  // Three bytes whatever the unit: 'A' becomes an overlong form.
  const unsigned char a[2] = {0x41, 0x00};
  unsigned char t[3] = {};
  Utf16ToUtf8Triplet(t, a);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(t), 3), "\xE0\x81\x81");
}

TEST(TextEncodingTest, DecodePercentU) {
  struct Case {
    const char* text;
    std::vector<uint32_t> units;
  };
  const Case cases[] = {
      {"%u4E2D%41b", {0x4E2D, '1', 'b'}},
      {"abc", {'a', 'b', 'c'}},
      {"", {}},
      {"%", {}},
      {"a%", {'a'}},
      {"%%", {}},
      {"%u", {0}},
      {"%u4", {4}},
      {"%u4E", {0x4E}},
      {"%uZZZZq", {0, 'q'}},
      {"%u12G4x", {0x12, 'x'}},
      {"%u12345", {0x1234, '5'}},
      {"%u00e9%u00E9", {0xE9, 0xE9}},
      {"%u 12", {0}},  // no blanks, signs or prefixes: only leading hex digits count
      {"\xC8\xFF", {0xC8, 0xFF}},
      {"%uD83D%uDE00", {0xD83D, 0xDE00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecodePercentU(c.text, nullptr, 1), static_cast<int>(c.units.size()));
    std::vector<wchar_t> out(c.units.size() + 1, L'#');
    EXPECT_EQ(DecodePercentU(c.text, out.data(), 2), static_cast<int>(c.units.size()));
    for (size_t i = 0; i < c.units.size(); ++i) EXPECT_EQ(static_cast<uint32_t>(out[i]), c.units[i]) << i;
    EXPECT_EQ(out[c.units.size()], L'#');  // no terminator written
  }
  EXPECT_EQ(DecodePercentU(nullptr, nullptr, 1), 0);
  EXPECT_EQ(DecodePercentU("abc", nullptr, 3), 0);

  // A text cut right after "%u" or after one digit, at the end of its allocation: the
  // decoder stops at the terminator (checked under the address sanitizer).
  for (const char* tail : {"%u", "%u4", "x%"}) {
    const size_t n = std::strlen(tail) + 1;
    auto exact = std::make_unique<char[]>(n);
    std::memcpy(exact.get(), tail, n);
    EXPECT_LE(DecodePercentU(exact.get(), nullptr, 1), 1);
  }
}

TEST(TextEncodingTest, PercentUToAnsiString) {
  EXPECT_EQ(PercentUToAnsiString("%u6062%u590D.txt"), "\xBB\xD6\xB8\xB4.txt");
  EXPECT_EQ(PercentUToAnsiString("%uD83D%uDE00"), "?");  // one character, which 936 lacks
  EXPECT_EQ(PercentUToAnsiString("ab%u0000cd"), "ab");   // the text ends at a zero unit
  EXPECT_EQ(PercentUToAnsiString(""), "");
  EXPECT_EQ(PercentUToAnsiString(nullptr), "");
}

}  // namespace
