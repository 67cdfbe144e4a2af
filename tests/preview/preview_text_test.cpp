// The hex dump's mark-up and the decoding of text files by their byte-order mark.
#include "preview/preview_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/qx_strings.h"

namespace {

using namespace qxpreview;

// Copies the full length of the string, zeros included. A literal that holds a zero must therefore
// be passed as std::string with an explicit length, or it would end at that zero.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

HexDumpMarkup Dump(const std::string& s) {
  const auto b = Bytes(s);
  return BuildHexDumpMarkup(b.data(), b.size());
}

// The sizes sit around the 16-byte row limit. The break {n} comes before byte 17, not after byte
// 16, so a full row has no trailing break, while each cell, the last one too, is followed by {x
// 4}.
TEST(HexDump, GoldenRowsOf10_16_17And18Bytes) {
  struct Case {
    std::string bytes;
    const wchar_t* binary;
    const wchar_t* chars;
  };
  const Case cases[] = {
      {"0123456789", L"{f 5}30{x 4}31{x 4}32{x 4}33{x 4}34{x 4}35{x 4}36{x 4}37{x 4}38{x 4}39{x 4}{/f}",
       L"{f 5}0{x 4}1{x 4}2{x 4}3{x 4}4{x 4}5{x 4}6{x 4}7{x 4}8{x 4}9{x 4}{/f}"},
      {"ABCDEFGHIJKLMNOP",
       L"{f 5}41{x 4}42{x 4}43{x 4}44{x 4}45{x 4}46{x 4}47{x 4}48{x 4}49{x 4}4A{x 4}4B{x 4}4C{x 4}4D{x "
       L"4}4E{x 4}"
       L"4F{x 4}50{x 4}{/f}",
       L"{f 5}A{x 4}B{x 4}C{x 4}D{x 4}E{x 4}F{x 4}G{x 4}H{x 4}I{x 4}J{x 4}K{x 4}L{x 4}M{x 4}N{x 4}O{x 4}P{x "
       L"4}"
       L"{/f}"},
      {"ABCDEFGHIJKLMNOPQ",
       L"{f 5}41{x 4}42{x 4}43{x 4}44{x 4}45{x 4}46{x 4}47{x 4}48{x 4}49{x 4}4A{x 4}4B{x 4}4C{x 4}4D{x "
       L"4}4E{x 4}"
       L"4F{x 4}50{x 4}{n}51{x 4}{/f}",
       L"{f 5}A{x 4}B{x 4}C{x 4}D{x 4}E{x 4}F{x 4}G{x 4}H{x 4}I{x 4}J{x 4}K{x 4}L{x 4}M{x 4}N{x 4}O{x 4}P{x "
       L"4}"
       L"{n}Q{x 4}{/f}"},
      {"ABCDEFGHIJKLMNOPQR",
       L"{f 5}41{x 4}42{x 4}43{x 4}44{x 4}45{x 4}46{x 4}47{x 4}48{x 4}49{x 4}4A{x 4}4B{x 4}4C{x 4}4D{x "
       L"4}4E{x 4}"
       L"4F{x 4}50{x 4}{n}51{x 4}52{x 4}{/f}",
       L"{f 5}A{x 4}B{x 4}C{x 4}D{x 4}E{x 4}F{x 4}G{x 4}H{x 4}I{x 4}J{x 4}K{x 4}L{x 4}M{x 4}N{x 4}O{x 4}P{x "
       L"4}"
       L"{n}Q{x 4}R{x 4}{/f}"},
  };
  for (const Case& c : cases) {
    const HexDumpMarkup dump = Dump(c.bytes);
    EXPECT_EQ(dump.Binary, c.binary) << c.bytes.size();
    EXPECT_EQ(dump.Chars, c.chars) << c.bytes.size();
  }
}

TEST(HexDump, BytesNeverActAsMarkup) {
  // The length 11 is spelled out because the literal holds a zero byte, which would otherwise end
  // the string after "{n}<b>".
  const std::string bytes("{n}<b>\0\x7f\x80\xff\n", 11);
  const HexDumpMarkup dump = Dump(bytes);
  EXPECT_EQ(dump.Binary,
            L"{f 5}7B{x 4}6E{x 4}7D{x 4}3C{x 4}62{x 4}3E{x 4}00{x 4}7F{x 4}80{x 4}FF{x 4}0A{x 4}{/f}");
  // The two characters that open a tag, { and <, are wrapped in {r}...{/r}; the closing } and > go
  // through as they are. The five bytes 00, 7F, 80, FF and 0A each become a dot.
  EXPECT_EQ(dump.Chars,
            L"{f 5}{r}{{/r}{x 4}n{x 4}}{x 4}{r}<{/r}{x 4}b{x 4}>{x 4}.{x 4}.{x 4}.{x 4}.{x 4}.{x 4}{/f}");
}

TEST(HexDump, ShowsAtMost1920Bytes) {
  std::vector<uint8_t> big(5000, 0x41);
  const HexDumpMarkup dump = BuildHexDumpMarkup(big.data(), big.size());
  // Breaks separate rows, so the count starts at 1: 1920 bytes make 120 rows with 119 breaks
  // between them.
  size_t rows = 1, pos = 0;
  while ((pos = dump.Binary.find(L"{n}", pos)) != std::wstring::npos) {
    ++rows;
    // Steps over the three characters of {n}; without it find would return the same position for
    // ever.
    pos += 3;
  }
  EXPECT_EQ(rows, 1920u / 16);
  // A null pointer gives an empty frame even when the length is not 0.
  EXPECT_EQ(BuildHexDumpMarkup(nullptr, 10).Binary, L"{f 5}{/f}");
  // The plain text stops at 1918 characters, two fewer than the bytes of the dump.
  EXPECT_EQ(DumpBytesAsText(big.data(), big.size()).size(), 1918u);
  const auto withZero = Bytes(std::string("ab\0cd", 5));
  EXPECT_EQ(DumpBytesAsText(withZero.data(), withZero.size()), L"ab");
}

TEST(PreviewText, DecodedByByteOrderMark) {
  struct Case {
    const char* what;
    std::string bytes;
    std::wstring text;
    TextEncoding how;
  };
  // UTF-8 without a mark is decoded as UTF-8 yet reported as Ansi, like the GBK bytes. A zero unit
  // ends the text, and an odd last byte after UTF-16 units is dropped.
  const Case cases[] = {
      {"utf-16le", std::string("\xFF\xFE\x2D\x4E\x87\x65\x41\x00", 8), L"\u4E2D\u6587A",
       TextEncoding::Utf16Le},
      {"utf-16be", std::string("\xFE\xFF\x4E\x2D\x65\x87\x00\x41", 8), L"\u4E2D\u6587A",
       TextEncoding::Utf16Be},
      {"utf-8 bom", "\xEF\xBB\xBF\xE4\xB8\xAD\xE6\x96\x87", L"\u4E2D\u6587", TextEncoding::Utf8Bom},
      {"utf-8", "plain \xE4\xB8\xAD\xE6\x96\x87", L"plain \u4E2D\u6587", TextEncoding::Ansi},
      {"gbk", "\xD6\xD0\xCE\xC4 text", L"\u4E2D\u6587 text", TextEncoding::Ansi},
      {"ends at zero", std::string("ab\0cd", 5), L"ab", TextEncoding::Ansi},
      {"utf-16le ends at zero", std::string("\xFF\xFE\x41\x00\x00\x00\x42\x00", 8), L"A",
       TextEncoding::Utf16Le},
      {"utf-16le odd byte", std::string("\xFF\xFE\x41\x00\x42", 5), L"A", TextEncoding::Utf16Le},
  };
  // The "gbk" row depends on this: D6 D0 CE C4 spells the two expected characters in code page 936
  // but not in other code pages.
  ASSERT_EQ(qx::GetAnsiCodePage(), 936u);
  for (const Case& c : cases) {
    const auto b = Bytes(c.bytes);
    TextEncoding how = TextEncoding::Ansi;
    EXPECT_EQ(DecodePreviewText(b.data(), b.size(), &how), c.text) << c.what;
    EXPECT_EQ(how, c.how) << c.what;
  }
}

TEST(PreviewText, ACharacterCutByTheReadKeepsTheTextUtf8) {
  // 1022 ASCII bytes, then a three-byte character of which only two were read.
  std::string bytes(1022, 'a');
  // E4 B8 are the first two bytes of E4 B8 AD and bring the input to 1024 bytes. The cut character
  // must vanish from the result and not turn into stray characters.
  bytes += "\xE4\xB8";
  const auto b = Bytes(bytes);
  EXPECT_EQ(DecodePreviewText(b.data(), b.size()), std::wstring(1022, L'a'));
  // The same with a mark in front, where only the lead byte E6 of the last character is there.
  std::string bom = "\xEF\xBB\xBF" + std::string(10, 'b') + "\xE6";
  const auto c = Bytes(bom);
  EXPECT_EQ(DecodePreviewText(c.data(), c.size()), std::wstring(10, L'b'));
}

}  // namespace
