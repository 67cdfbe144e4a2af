// fmt_text: recognition, length, extension and title of text files, and their thumbnail and
// preview text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_test_support.h"

namespace text_plugin_test {
namespace {

using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;

const CPluginModule& Text() { return qxtest::LoadBuiltPlugin("fmt_text"); }

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::vector<uint8_t> Zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

// The candidate bytes as the scan hands them to the check function.
bool Admitted(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> candidate(kCandidateReadableBytes, 0);
  std::copy(bytes.begin(),
            bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), candidate.size())),
            candidate.begin());
  return qxtest::SignatureMatches(Text(), candidate.data());
}

// The text a text export leaves in the program's buffer (302 bytes holding the extension,
// and one more that must stay zero).
struct TextResult {
  int32_t Result = 0;
  std::string Text;
  bool TerminatedInside = false;
};

TextResult Preview(const std::vector<uint8_t>& data, const char* extension, int32_t len = 1922) {
  std::vector<char> buf(static_cast<size_t>(len) + 1, 0x7E);
  // The extension and zeros behind it, as much of it as the buffer holds (the tiny buffers of
  // the terminator test hold only part of it).
  std::memset(buf.data(), 0, std::min<size_t>(8, buf.size()));
  std::memcpy(buf.data(), extension, std::min(std::strlen(extension), buf.size() - 1));
  buf[static_cast<size_t>(len)] = 0;
  TextResult r;
  r.Result = Text().GetFunction<GetPreviewTextProc>(kExportGetPreviewText)(data.data(), data.size(),
                                                                           buf.data(), len);
  r.TerminatedInside = std::memchr(buf.data(), 0, static_cast<size_t>(len)) != nullptr;
  r.Text = std::string(buf.data());
  return r;
}

TextResult Thumbnail(const std::vector<uint8_t>& image, int64_t offset, uint64_t size,
                     const char* extension) {
  qxtest::MemoryDevice device(image);
  CDiskMappingPointer reader(device.Handle(), offset, 0, static_cast<int64_t>(size));
  EXPECT_EQ(reader.SeekTo(offset), 1);
  std::vector<char> buf(303, 0);
  std::strcpy(buf.data(), extension);
  TextResult r;
  r.Result =
      Text().GetFunction<GetThumbnailTextProc>(kExportGetThumbnailText)(&reader, size, buf.data(), 300);
  r.TerminatedInside = std::memchr(buf.data(), 0, 300) != nullptr;
  r.Text = std::string(buf.data());
  EXPECT_EQ(reader.GetPosition(), offset);
  return r;
}

std::string TitleOf(const qxtest::MeasureResult& m) {
  return (m.Info.Flags & kRawInfoHasTitle) ? std::string(m.Info.Title, BoundedTextLength(m.Info.Title, 261))
                                           : std::string();
}

// Samples made by ordinary tools (make_text_fixtures.sh). Admitted: the check function lets
// the scan ask about it (a known prefix); the extension is what GetRawFileInfo names when
// asked. On a disk a file is followed by the zero bytes of its last sector.
struct Sample {
  const char* file;
  bool admitted;
  const char* extension;  // empty: refused
};
const Sample kSamples[] = {
    {"text_script.sh", true, "sh"},     {"text_bash.sh", true, "sh"},      {"text_perl_sh.pl", true, "pl"},
    {"text_regedit4.reg", true, "reg"}, {"text_page.htm", true, "htm"},    {"text_list.m3u", true, "m3u"},
    {"text_code.c", true, "c"},         {"text_doc.rtf", true, "rtf"},     {"text_python.py", false, "py"},
    {"text_batch.bat", false, "bat"},   {"text_table.csv", false, "csv"},  {"text_card.vcf", false, "vcf"},
    {"text_mail.eml", false, "txt"},    {"text_mail.emlx", false, "emlx"}, {"text_utf16.txt", false, ""},
};

// The byte count in front of an Apple Mail message, its digits and the line feed after them.
uint64_t EmlxSize(const std::vector<uint8_t>& emlx) {
  uint64_t count = 0;
  size_t digits = 0;
  while (digits < emlx.size() && emlx[digits] >= '0' && emlx[digits] <= '9')
    count = count * 10 + (emlx[digits++] - '0');
  return count + digits + 1;
}

TEST(TextPlugin, RealSamplesAtOffsetZeroBehindAnOddPrefixAndCutShort) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.file);
    const auto sample = Fixture(s.file);
    EXPECT_EQ(Admitted(sample), s.admitted);
    const auto slack = Zeros(512 - sample.size() % 512);
    const auto atZero = qxtest::MeasureAt(Text(), Concat({sample, slack, Filler(3000, 1)}), 0);
    const auto shifted =
        qxtest::MeasureAt(Text(), Concat({Filler(513, 2), sample, slack, Filler(3000, 3)}), 513);
    const bool accepted = s.extension[0] != '\0';
    EXPECT_EQ(atZero.Accepted, accepted);
    EXPECT_EQ(shifted.Accepted, accepted);
    EXPECT_TRUE(shifted.PositionKept);
    if (!accepted) continue;
    // The emlx size comes from its byte count, which leaves out the property list after it.
    const uint64_t size = std::string(s.extension) == "emlx" ? EmlxSize(sample) : sample.size();
    EXPECT_EQ(atZero.Size(), size);
    EXPECT_EQ(shifted.Size(), size);
    EXPECT_EQ(atZero.Extension(), s.extension);
    EXPECT_EQ(shifted.Extension(), s.extension);

    // Cut short by the end of the device: the text runs to the last byte there is.
    const std::vector<uint8_t> cut(sample.begin(),
                                   sample.begin() + static_cast<std::ptrdiff_t>(sample.size() * 2 / 3));
    const auto m = qxtest::MeasureAt(Text(), Concat({Filler(513, 4), cut}), 513);
    if (m.Accepted) {
      EXPECT_EQ(m.Size(), std::string(s.extension) == "emlx" ? size : cut.size());
    }
  }
}

TEST(TextPlugin, ByteStepSearchFindsOnlyAdmittedSamplesAtTheirStarts) {
  // Every admitted sample behind random bytes, its sector's slack zeroed: found at its start
  // only, nothing inside the filler or the other samples.
  std::vector<uint8_t> image = Filler(700, 5);
  std::map<int64_t, uint64_t> expected;
  for (const Sample& s : kSamples) {
    const auto sample = Fixture(s.file);
    if (s.admitted) expected[static_cast<int64_t>(image.size())] = sample.size();
    image = Concat({image, sample, Zeros(300), qxtest::PatternBytes(600, 6)});
  }
  EXPECT_EQ(qxtest::FindAll(Text(), image), expected);
}

TEST(TextPlugin, RecognitionRules) {
  const std::string lines = "first line\nsecond line\nthird line\n";
  std::string semicolons;
  for (int i = 0; i < 10; ++i) semicolons += "a;b;c" + std::to_string(i) + "\n";
  std::string commas;
  for (int i = 0; i < 12; ++i) commas += "a,b,c" + std::to_string(i) + "\n";
  std::string oneShort = semicolons.substr(0, semicolons.size() - 7);  // nine line feeds
  struct Row {
    const char* what;
    std::string bytes;
    const char* extension;  // empty: refused; else the size is the text's length
  } rows[] = {
      {"bash script", "#!/bin/bash\necho hello\nexit 0\n", "sh"},
      {"perl named on the first line",
       "#!/usr/bin/perl -w\nuse strict;\nmy $n = 0;\nwhile (<>) { $n++ }\nprint \"lines: $n\\n\";\n", "pl"},
      {"python after perl is checked",
       "#!/usr/bin/env python3\nimport sys\nfor line in sys.stdin:\n    print(line.strip().upper())\n", "py"},
      {"ruby", "#!/usr/bin/ruby\nARGF.each_line { |line| puts line.upcase }\n", "rb"},
      {"batch in capitals", "@ECHO OFF\r\necho hi\r\n", "bat"},
      {"rem line", "REM nothing here\r\npause\r\n", "bat"},
      {"vcard", "BEGIN:VCARD\r\nFN:A B\r\nEND:VCARD\r\n", "vcf"},
      {"semicolon table", semicolons, "csv"},
      {"comma table is text", commas, "txt"},
      {"nine line feeds are no table", oneShort, "txt"},
      {"prefix row keeps its extension", "<!DOCTYPE html>\n<html><body>x</body></html>\n", "htm"},
      {"html by content", "some words\n<p>and a paragraph</p>\n", "html"},
      {"php", "plain start\n<?php echo 1; ?>\n", "php"},
      {"json", "{\"a\": 1,\n \"b\": [1, 2, 3]}\n", "json"},
      {"ini", "[Settings]\nwidth=800\nheight=600\nname=example window\nlast=c:\\temp\n", "ini"},
      {"plain text", lines, "txt"},
      {"nine text bytes", "abcdefgh\n", ""},
      {"no line feed in 512 bytes", std::string(600, 'q') + "\n", ""},
      {"almost one repeated byte", "#!/bin/sh\n" + std::string(300, 'a') + "\n", ""},
      {"every byte differs", "MIDlet-1:\nabcfghjk", ""},
      {"picture metadata", "<!DOCTYPE html>\n<?xpacket begin=\"\"?><x:xmpmeta/>\n", ""},
      {"photoshop resource", "#include\n8BIM resource\n", ""},
  };
  for (const auto& row : rows) {
    const auto m = qxtest::MeasureAt(Text(), Concat({Bytes(row.bytes), Zeros(64)}), 0);
    const bool accepted = row.extension[0] != '\0';
    EXPECT_EQ(m.Accepted, accepted) << row.what;
    if (!accepted) continue;
    EXPECT_EQ(m.Extension(), row.extension) << row.what;
    EXPECT_EQ(m.Size(), row.bytes.size()) << row.what;
    EXPECT_EQ(TitleOf(m), "") << row.what;
  }
}

TEST(TextPlugin, PrefixFollowedByZeroIsRefusedByBothStages) {
  const auto bytes = Concat({Bytes("#EXTM3U"), Zeros(1), Bytes("\nsong.mp3\nother.mp3\n")});
  EXPECT_FALSE(Admitted(bytes));
  EXPECT_FALSE(qxtest::MeasureAt(Text(), bytes, 0).Accepted);
  EXPECT_FALSE(qxtest::MeasureAt(Text(), Concat({Bytes("@echo off"), Zeros(40)}), 0).Accepted);
}

TEST(TextPlugin, MailWithItsByteCountIsSizedByTheCount) {
  // 123, a line feed, "Return-Path: ": the size is 123 + 3 + 1 wherever the first zero is.
  std::string mail = "123\nReturn-Path: <a@example.org>\nSubject: hi\n\nhello there\n";
  mail.resize(400, 'x');
  for (size_t zeroAt : {size_t{70}, size_t{200}}) {
    auto bytes = Bytes(mail);
    bytes[zeroAt] = 0;
    const auto m = qxtest::MeasureAt(Text(), Concat({bytes, Zeros(10)}), 0);
    EXPECT_TRUE(m.Accepted);
    EXPECT_EQ(m.Size(), 127u);
    EXPECT_EQ(m.Extension(), "emlx");
  }
}

TEST(TextPlugin, Utf16TextIsMeasuredButRefused) {
  const auto sample = Fixture("text_utf16.txt");
  const auto m = qxtest::MeasureAt(Text(), Concat({sample, Zeros(2), Filler(100, 7)}), 0);
  EXPECT_FALSE(m.Accepted);
  EXPECT_EQ(m.Size(), sample.size());
}

TEST(TextPlugin, SizeStaysWithinTheBytesTheWindowHolds) {
  const std::string body = "plain words on a line\n";
  std::string longText;
  while (longText.size() < 5000) longText += body;
  // A window of 1024 bytes: the text is at most half a window less one byte.
  auto m = qxtest::MeasureAt(Text(), Concat({Bytes(longText), Zeros(8)}), 0, 1000);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), 511u);
  // Text that runs to the end of the device ends there, whatever the window's buffer holds
  // behind it.
  const auto end = Bytes(longText.substr(0, 700));
  for (int64_t window : {int64_t{0}, int64_t{1} << 20, int64_t{4096}}) {
    m = qxtest::MeasureAt(Text(), end, 0, window);
    EXPECT_TRUE(m.Accepted) << window;
    EXPECT_EQ(m.Size(), 700u) << window;
  }
}

TEST(TextPlugin, SameBytesGiveTheSameAnswerWhateverCameBefore) {
  // A semicolon table of two-byte characters: its folded text is shorter than the bytes it
  // came from. Only the folded text is measured, so earlier candidates with other lines
  // (and so other bytes behind a shared sample's end) change nothing.
  std::string table;
  for (int i = 0; i < 12; ++i) table += "\xC3\xA9;\xC3\xA9;\xC3\xA9\n";
  const auto candidate = Concat({Bytes(table), Zeros(16)});
  std::string shortLines = "#!/bin/sh\n";
  while (shortLines.size() < 3000) shortLines += "x\n";
  std::string semicolonLines;
  while (semicolonLines.size() < 3000) semicolonLines += "a;b\n";
  for (const std::string& before :
       {shortLines, std::string("#!/bin/sh\n") + std::string(3000, 'a'), semicolonLines}) {
    qxtest::MeasureAt(Text(), Concat({Bytes(before), Zeros(4)}), 0);
    const auto m = qxtest::MeasureAt(Text(), candidate, 0);
    EXPECT_TRUE(m.Accepted);
    EXPECT_EQ(m.Extension(), "csv");
  }
}

TEST(TextPlugin, RtfGetsItsTextAsTitle) {
  const auto rtf = Fixture("text_doc.rtf");
  const auto m = qxtest::MeasureAt(Text(), Concat({rtf, Zeros(100)}), 0);
  ASSERT_TRUE(m.Accepted);
  EXPECT_EQ(m.Extension(), "rtf");
  EXPECT_EQ(TitleOf(m), std::string("Spring planting plan\r\nSow the peas in early Mar").substr(0, 46));
  // No title when none is wanted.
  EXPECT_EQ(TitleOf(qxtest::MeasureAt(Text(), Concat({rtf, Zeros(100)}), 0, 1 << 20, false)), "");
}

TEST(TextPlugin, PreviewAndThumbnailText) {
  const auto rtf = Fixture("text_doc.rtf");
  auto r = Preview(rtf, "rtf");
  EXPECT_EQ(r.Result, 1);
  EXPECT_EQ(r.Text.rfind("Spring planting plan\r\nSow the peas", 0), 0u) << r.Text;
  r = Thumbnail(Concat({Filler(513, 8), rtf, Zeros(20)}), 513, rtf.size(), "rtf");
  EXPECT_EQ(r.Result, 1);
  EXPECT_EQ(r.Text.rfind("Spring planting plan", 0), 0u) << r.Text;

  // An "rtf" item that is no RTF shows its bytes.
  r = Preview(Bytes("plain words\n"), "rtf");
  EXPECT_EQ(r.Text, "plain words\n");

  // UTF-16 with its mark becomes UTF-8 (the mark too).
  const auto utf16 = Fixture("text_utf16.txt");
  r = Preview(utf16, "txt");
  EXPECT_EQ(r.Text, "\xEF\xBB\xBFShopping list\r\nbread\r\nmilk\r\napples\r\n");
  r = Thumbnail(Concat({utf16, Zeros(2)}), 0, utf16.size(), "txt");
  EXPECT_EQ(r.Text, "\xEF\xBB\xBFShopping list\r\nbread\r\nmilk\r\napples\r\n");

  // A thumbnail of UTF-8 text with its mark shows the text after it.
  r = Thumbnail(Bytes("\xEF\xBB\xBFhello\n"), 0, 9, "txt");
  EXPECT_EQ(r.Text, "hello\n");

  const auto script = Fixture("text_script.sh");
  r = Preview(script, "sh");
  EXPECT_EQ(r.Text, std::string(script.begin(), script.end()));

  char buf[4] = "txt";
  EXPECT_EQ(Text().GetFunction<GetPreviewTextProc>(kExportGetPreviewText)(script.data(), script.size(),
                                                                          nullptr, 300),
            0);
  EXPECT_EQ(
      Text().GetFunction<GetPreviewTextProc>(kExportGetPreviewText)(script.data(), script.size(), buf, 0), 0);
}

TEST(TextPlugin, TextIsAlwaysTerminatedInsideTheCallersBuffer) {
  const auto longText = Bytes(std::string(1000, 'A'));
  for (int32_t len : {1, 2, 300, 302}) {
    const auto r = Preview(longText, "txt", len);
    EXPECT_TRUE(r.TerminatedInside) << len;
    EXPECT_EQ(r.Text.size(), static_cast<size_t>(len - 1)) << len;
  }
  const auto r = Preview(Fixture("text_doc.rtf"), "rtf", 40);
  EXPECT_TRUE(r.TerminatedInside);
  EXPECT_EQ(r.Text.size(), 39u);
  // UTF-16 whose UTF-8 form does not fit: whole characters up to the end of the room.
  std::vector<uint8_t> wide = {0xFF, 0xFE};
  for (int i = 0; i < 200; ++i) {
    wide.push_back(0xE9);  // U+00E9, two bytes in UTF-8
    wide.push_back(0x00);
  }
  const auto w = Preview(wide, "txt", 10);
  EXPECT_TRUE(w.TerminatedInside);
  EXPECT_EQ(w.Text, "\xEF\xBB\xBF\xC3\xA9\xC3\xA9\xC3\xA9");
}

TEST(TextPlugin, ThumbnailReadsOnlyTheBytesTheDeviceHas) {
  // A size beyond the device's end gives the bytes there are, nothing more.
  const auto r = Thumbnail(Bytes("short text\n"), 0, 5000, "txt");
  EXPECT_EQ(r.Result, 1);
  EXPECT_EQ(r.Text, "short text\n");
}

}  // namespace
}  // namespace text_plugin_test
