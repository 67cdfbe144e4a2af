// 8.3 names, long names and write times of FAT directory entries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disk/fs/fat/FatNames.h"
#include "platform/qx_strings.h"

namespace {

std::vector<uint8_t> ShortEntry(const char name8[8], const char ext3[3], uint8_t attr) {
  std::vector<uint8_t> e(32, 0);
  std::memcpy(e.data(), name8, 8);
  std::memcpy(e.data() + 8, ext3, 3);
  e[11] = attr;
  return e;
}

// A long-name entry holding up to 13 characters of text; the rest is 0x0000 then 0xFFFF.
std::vector<uint8_t> LongEntry(const std::u16string& text, uint8_t seq) {
  static const size_t offs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  std::vector<uint8_t> e(32, 0);
  e[0] = seq;
  e[11] = 0x0F;
  for (size_t i = 0; i < 13; ++i) {
    char16_t c = i < text.size() ? text[i] : (i == text.size() ? 0 : 0xFFFF);
    e[offs[i]] = static_cast<uint8_t>(c);
    e[offs[i] + 1] = static_cast<uint8_t>(c >> 8);
  }
  return e;
}

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(FatShortName, Cases) {
  struct Case {
    const char* name8;
    const char* ext3;
    uint8_t attr;
    const wchar_t* expected;
  } cases[] = {
      {"README  ", "   ", 0x20, L"README."},      // a file without an extension keeps its dot
      {"DATA    ", "   ", 0x10, L"DATA"},         // a directory without an extension
      {"\xE5ILE    ", "TXT", 0x20, L"_ILE.TXT"},  // deleted mark shows as '_'
      {"DOCS    ", "OLD", 0x12, L"DOCS"},         // directory, attribute not exactly 0x10
      {"DOCS    ", "OLD", 0x10, L"DOCS.OLD"},     // directory, attribute exactly 0x10
      {"A       ", "B  ", 0x20, L"A.B"},
      {"FILE0001", "JPG", 0x01, L"FILE0001.JPG"},  // read-only file
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetFatShortName(ShortEntry(c.name8, c.ext3, c.attr)), c.expected) << c.name8;
  }
  EXPECT_EQ(GetFatShortName(std::vector<uint8_t>(31, 'A')), L"");  // not a whole entry
}

TEST(FatShortName, HighBytesUseTheProgramCodePage) {
  const uint32_t saved = qx::GetAnsiCodePage();
  ASSERT_TRUE(qx::SetAnsiCodePage(1252));
  EXPECT_EQ(GetFatShortName(ShortEntry("CAF\xC9    ", "TXT", 0x20)), L"CAF\u00C9.TXT");
  qx::SetAnsiCodePage(saved);
}

TEST(FatLongName, NearestEntryFirstAndStopsAtZero) {
  // Long-name entries are stored last part first: entry 0 holds characters 14..26,
  // entry 1 characters 1..13, then the 8.3 entry.
  std::u16string first13 = u"A long file n";
  std::u16string rest = u"ame.txt";
  auto dir = Concat({LongEntry(rest, 0x42), LongEntry(first13, 0x01), ShortEntry("ALONGF~1", "TXT", 0x20)});
  EXPECT_EQ(GetFatLongName(dir, 2), L"A long file name.txt");
  // Exactly 26 characters: no terminator in either entry.
  auto full = Concat({LongEntry(u"NOPQRSTUVWXYZ", 0x42), LongEntry(u"ABCDEFGHIJKLM", 0x01),
                      ShortEntry("ABCDEF~1", "   ", 0x20)});
  EXPECT_EQ(GetFatLongName(full, 2), L"ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

TEST(FatLongName, NoLongNameGivesEmpty) {
  auto dir = Concat({ShortEntry("ONE     ", "TXT", 0x20), ShortEntry("TWO     ", "TXT", 0x20)});
  EXPECT_EQ(GetFatLongName(dir, 0), L"");  // index 0 has nothing before it
  EXPECT_EQ(GetFatLongName(dir, 1), L"");  // preceded by an 8.3 entry
  EXPECT_EQ(GetFatLongName(dir, 5), L"");  // outside the array
  EXPECT_EQ(GetFatLongName(dir, -1), L"");
}

TEST(FatLongName, SurrogatePairsAndDeletedEntries) {
  // A deleted long-name entry (first byte 0xE5) still carries its characters.
  auto dir = Concat({LongEntry(u"\U0001F600 x.txt", 0xE5), ShortEntry("\xE5X~1    ", "TXT", 0x20)});
  EXPECT_EQ(GetFatLongName(dir, 1), L"\U0001F600 x.txt");
}

TEST(FatLongName, OrphanedRunIsCapped) {
  // 40 long-name entries without terminators: the name stops after 20 entries (260 chars).
  std::vector<std::vector<uint8_t>> parts(40, LongEntry(u"abcdefghijklm", 0x01));
  parts.push_back(ShortEntry("X       ", "   ", 0x20));
  auto dir = Concat(parts);
  EXPECT_EQ(GetFatLongName(dir, 40).size(), 260u);
}

TEST(FatTime, Format) {
  EXPECT_EQ(FormatFatTime(0x4A21, 0x8C20), L"2017-01-01  17:33");
  EXPECT_EQ(FormatFatTime(0x0000, 0x0000), L"1980-00-00  00:00");  // no range checks
  EXPECT_EQ(FormatFatTime(0xFFFF, 0xFFFF), L"2107-15-31  31:63");
}

}  // namespace
