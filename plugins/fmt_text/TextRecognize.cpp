// Recognising text files: size, extension and title of a candidate.
#include "plugins/fmt_text/TextRecognize.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "plugins/fmt_text/TextView.h"

namespace text {

// Decides whether a candidate is text, how long it is and which extension it gets. CheckTextPrefix
// is the quick test against this table; FillTextInfo does the full work. It measures the text,
// tries the prefixes, then folds a sample to lower-case Windows-1252 with FoldTextSample and lets
// ContentName judge that sample. An extension found by a prefix wins over the content name, but
// the content must still pass as text. The helpers keep no state between calls; results travel
// through the caller's buffers and the info record.
const TextPrefix TextPrefixTable[44] = {
    {"#!/bin/bash", 11, "sh"},
    {"#!/bin/ksh", 10, "sh"},
    {"#!/bin/sh", 9, "sh"},
    {"Opera Hotlist version 2.0", 25, "adr"},
    {"VERSION 1.0 CLASS\r\nBEGIN", 24, "cls"},
    {"REM GENRE ", 10, "cue"},
    {"FILE \"", 6, "cue"},
    {"TABLE\r\n0,1\r\n", 12, "dif"},
    {"vSg4q7j8GLrtf", 13, "dp"},
    {"1\t\t\t\t\tthis file\t", 16, "emka"},
    {"ENVI\r\ndescription", 17, "hdr"},
    {"MIDlet-1:", 9, "jad"},
    {"{\"title\":\"\",\"id\":1,\"dateAdded\":", 31, "json"},
    {"#LyX 1.", 7, "lyx"},
    {"\n\\version \"", 11, "ly"},
    {"#EXTM3U", 7, "m3u"},
    {"--- Mnemosyne Data Base --- Format Version 2 ---", 48, "mem"},
    {"// <!-- <mdb:mork:z", 19, "msf"},
    {"-- MySQL dump ", 14, "sql"},
    {"-- phpMyAdmin SQL Dump", 22, "sql"},
    {"--\n-- PostgreSQL database cluster dump", 38, "sql"},
    {"--\r\n-- PostgreSQL database cluster dump", 39, "sql"},
    {"# ptGui project file", 20, "pts"},
    {"<!DOCTYPE qgis ", 15, "qgs"},
    {"rtsp://", 7, "ram"},
    {"REGEDIT4", 8, "reg"},
    {"<REAPER_PROJECT ", 16, "rpp"},
    {"#SeeNez ", 8, "SeeNezSST"},
    {"ID;PSCALC3", 10, "slk"},
    {"DEFAULT\n", 8, "snz"},
    {"DEFAULT\r\n", 9, "snz"},
    {"ISO-10303-21;", 13, "stp"},
    {"[InternetShortcut]", 18, "url"},
    {"<BackupMeta Id=\"", 16, "vbm"},
    {"<?wpl version=\"1.0\"?>", 21, "wpl"},
    {"BEGIN:VBKM", 10, "url"},
    {"({\"windows\":[{\"tabs\":[{\"entries\":[{\"url\":\"", 42, "sessionstore.js"},
    {"Model {", 7, "mdl"},
    {"{\\rtf", 5, "rtf"},
    {"[autorun]", 9, "inf"},
    {"<?php", 5, "php"},
    {"\\begin{", 7, "tex"},
    {"#include", 8, "c"},
    {"<!DOCTYPE html>", 15, "htm"},
};

namespace {

// Longest prefix plus the byte after it: what the check function reads.
constexpr size_t kCheckBytes = 49;

// Byte values a folded character may have.
constexpr std::array<bool, 256> MakeAcceptSet() {
  // Built at compile time. A value left false ends the folded sample, so widening this set lets
  // more binary data pass as text. 0x7F and most control codes stay out.
  std::array<bool, 256> a{};
  auto set = [&a](int lo, int hi) {
    for (int b = lo; b <= hi; ++b) a[static_cast<size_t>(b)] = true;
  };
  for (int b : {0x08, 0x09, 0x0A, 0x0D, 0x80, 0x9C, 0xAB, 0xAE, 0xB0, 0xB4,
                0xB7, 0xBB, 0xC0, 0xC7, 0xC9, 0xD6, 0xD7, 0xD9, 0xF4, 0xF6})
    set(b, b);
  set(0x20, 0x7E);
  set(0x82, 0x8D);
  set(0x92, 0x99);
  set(0xA0, 0xA3);
  set(0xA7, 0xA9);
  set(0xDF, 0xE4);
  set(0xE6, 0xEB);
  set(0xED, 0xEF);
  set(0xF8, 0xFC);
  return a;
}
constexpr std::array<bool, 256> kAccept = MakeAcceptSet();

bool IsContinuation(uint8_t b) { return b >= 0x80 && b <= 0xBF; }

// The Windows-1252 byte of a three-byte UTF-8 form, or -1.
int FoldThreeByte(uint8_t a, uint8_t b, uint8_t c) {
  // These are the punctuation marks from U+2000 on: E2 80 94, an em dash, becomes 0x97. The right
  // single quote becomes the plain ASCII apostrophe.
  if (a == 0xE2 && b == 0x80) {
    switch (c) {
      case 0x93:
        return 0x96;
      case 0x94:
        return 0x97;
      case 0x99:
        return 0x27;
      case 0x9A:
        return 0x82;
      case 0x9C:
        return 0x93;
      case 0x9D:
        return 0x94;
      case 0x9E:
        return 0x84;
      case 0xA0:
        return 0x86;
      case 0xA1:
        return 0x87;
      case 0xA2:
        return 0x95;
      case 0xA6:
        return 0x85;
      case 0xB0:
        return 0x89;
      case 0xB9:
        return 0x8B;
      default:
        return -1;
    }
  }
  if (a == 0xE2 && b == 0x82 && c == 0xAC) return 0x80;
  if (a == 0xE2 && b == 0x84 && c == 0xA2) return 0x99;
  return -1;
}

// The Windows-1252 byte of a two-byte UTF-8 form, or -1.
int FoldTwoByte(uint8_t a, uint8_t b) {
  // After C2 the second byte equals the code point, so it serves unchanged; the no-break space
  // becomes a plain space.
  if (a == 0xC2) return b == 0xA0 ? 0x20 : b;
  // After C3 the code point is the second byte plus 0x40: C3 A9 gives 0xE9. C3 B3 goes to 0xA2,
  // which kAccept holds, while 0xF3 is not in the set.
  if (a == 0xC3) return b == 0xB3 ? 0xA2 : b + 0x40;
  if (a == 0xC5 && b == 0x92) return 0x8C;
  if (a == 0xC5 && b == 0x93) return 0x9C;
  if (a == 0xC5 && b == 0xA0) return 0x8A;
  if (a == 0xC6 && b == 0x92) return 0x83;
  if (a == 0xCB && b == 0x86) return 0x88;
  if (a == 0xCB && b == 0x9C) return 0x98;
  return -1;
}

// StartsWithNoCase over a view: the end of the view counts as a zero byte.
bool StartsNoCase(const CByteView& text, std::string_view prefix) {
  for (size_t i = 0; i < prefix.size(); ++i) {
    uint8_t b = 0;
    if (!text.GetU8(i, &b)) return false;
    // Both sides are folded, ASCII letters only, so a prefix may be written in either case.
    auto lower = [](uint8_t c) { return static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    if (lower(b) != lower(static_cast<uint8_t>(prefix[i]))) return false;
  }
  return true;
}

// The byte at off, or 0 when it is not held.
uint8_t ByteAt(const CByteView& v, size_t off) {
  uint8_t b = 0;
  v.GetU8(off, &b);
  return b;
}

bool Contains(const uint8_t* data, size_t length, std::string_view pattern) {
  return FindBytes(data, static_cast<uint32_t>(length), reinterpret_cast<const uint8_t*>(pattern.data()),
                   static_cast<uint32_t>(pattern.size())) != nullptr;
}

// The file's size from the candidate's bytes (step 2); sets *utf16.
uint64_t MeasureText(const CByteView& bytes, uint64_t windowSize, bool* utf16) {
  uint16_t mark = 0;
  *utf16 = bytes.GetU16LE(0, &mark) && (mark == 0xFEFF || mark == 0xFFFE);
  if (*utf16) {
    // A zero unit reads the same in both byte orders, so the units need no swapping. An odd last
    // byte is not counted.
    const uint64_t units = bytes.Size() / 2;  // whole 16-bit units held, the mark included
    for (uint64_t k = 1; k < units; ++k) {
      uint16_t unit = 1;
      bytes.GetU16LE(static_cast<size_t>(2 * k), &unit);
      // The size includes the mark but not the zero unit: FF FE 41 00 00 00 gives 4.
      if (unit == 0) return 2 * k;
    }
    return 2 * units;  // every held unit is text
  }
  // Size 0 is not yet a refusal; FillTextInfo goes on, and the folded sample, empty because of
  // this zero, refuses the candidate.
  if (ByteAt(bytes, 0) == 0) return 0;
  // For a 65536-byte window, half is 32768 and the zero is sought at offsets 1 to 32766. Without
  // one, a full window gives 32767, while 5000 held bytes give 5000.
  const uint64_t half = windowSize / 2;
  const uint64_t limit = std::min<uint64_t>(half > 0 ? half - 1 : 0, bytes.Size());
  const uint8_t* p = bytes.Data();
  if (limit > 1) {
    const void* zero = std::memchr(p + 1, 0, static_cast<size_t>(limit - 1));
    if (zero != nullptr) return static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - p);
  }
  // No zero: the text runs to half a window, or to the last byte held when fewer are held.
  return bytes.Size() >= half ? (half > 0 ? half - 1 : 0) : bytes.Size();
}

// Semicolon table: the same number (at least one) of ";" on every complete line, and at
// least 10 line feeds.
bool IsSemicolonTable(const uint8_t* folded, size_t length) {
  size_t lineFeeds = 0;
  int64_t first = -1;
  int64_t count = 0;
  for (size_t i = 0; i < length; ++i) {
    if (folded[i] == ';') ++count;
    if (folded[i] != '\n') continue;
    ++lineFeeds;
    // The first complete line sets the number that the later ones must match; -1 means no line has
    // ended yet.
    if (first < 0) {
      first = count;
    } else if (count != first) {
      return false;
    }
    count = 0;
  }
  // Text without semicolons has the same count, 0, on every line, so the first count must be at
  // least 1. A last line without a line feed is not compared.
  return first >= 1 && lineFeeds >= 10;
}

// The chance that two different positions of the sample hold the same byte: the sum of c * (c - 1)
// over the byte counts, divided by length * (length - 1). "aab" gives 2 / 6, about 0.33; a single
// repeated byte gives 1 and all-different bytes give 0. Fewer than two bytes would divide by zero,
// hence the early 0.
double CoincidenceIndex(const uint8_t* folded, size_t length) {
  if (length < 2) return 0.0;
  std::array<uint64_t, 256> h{};
  for (size_t i = 0; i < length; ++i) ++h[folded[i]];
  double sum = 0.0;
  for (uint64_t c : h) sum += static_cast<double>(c) * static_cast<double>(c > 0 ? c - 1 : 0);
  return sum / static_cast<double>(length) / static_cast<double>(length - 1);
}

// Counts the lines that begin with at least six spaces, the layout of fixed-form Fortran. The very
// first line is not counted, as no line feed stands before it.
size_t CountIndents(const uint8_t* folded, size_t length) {
  size_t n = 0;
  const std::string_view needle = "\n      ";
  for (const uint8_t* p = folded; length >= needle.size();) {
    const uint8_t* hit =
        FindBytes(p, static_cast<uint32_t>(length), reinterpret_cast<const uint8_t*>(needle.data()),
                  static_cast<uint32_t>(needle.size()));
    if (hit == nullptr) break;
    ++n;
    // The length must shrink before p moves, because the distance is taken from the old p. A hit
    // at offset 10 takes 11 bytes off, which keeps the next search inside the sample.
    length -= static_cast<size_t>(hit + 1 - p);
    p = hit + 1;
  }
  return n;
}

// The content name of step 13; empty: refused.
std::string_view ContentName(const CByteView& textBytes, const uint8_t* f, size_t m, uint32_t n) {
  // The tests run from specific to general and the first hit wins, so their order is part of the
  // result. Patterns must be lower case, because f is already folded. n counts the source bytes
  // behind the sample and m the folded ones; n is larger when UTF-8 forms were folded.
  auto has = [&](std::string_view s) { return Contains(f, m, s); };
  const double index = CoincidenceIndex(f, m);
  if (has("[autorun]")) return "inf";
  if (ByteAt(textBytes, 0) == '[' && m > 0 && f[0] == '[' && n > 50) {
    for (size_t i = 1; i < m; ++i) {
      const uint8_t c = f[i];
      if (c == ']') {
        // The section name needs at least three characters: "[abc]" closes at index 4 and passes,
        // "[ab]" closes at 3 and does not.
        if (i >= 4) return "ini";
        break;
      }
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
      if (!ok) break;
    }
  }
  if (has("<?php")) return "php";
  if (IsSemicolonTable(f, m)) return "csv";
  if (has("\\begin{")) return "tex";
  if (has("#include")) return "c";
  if (n > 20) {
    if (has("<%@") || has("<%=")) return "jsp";
    if (has("<% ")) return "asp";
  }
  if (has("<html")) return "html";
  // "class" is also an ordinary word, so it counts only in a sample of 100 source bytes or more.
  if (has("private static") || has("public interface") || (has("class") && n >= 100)) return "java";
  if (CountIndents(f, m) > 10 && index < 0.9 && has("integer")) return "f";
  if (has("\\score {")) return "ly";
  if (has("/*") && n > 50) return "h";
  // Only the general names below depend on this range; the patterns above have already returned. A
  // very low index means bytes spread almost evenly, a very high one nearly a single repeated
  // byte.
  if (index < 0.03 || index > 0.9) return {};
  if (m >= 2 && f[0] == '{' && f[1] == '"') return "json";
  return "txt";
}

}  // namespace

// Compares the raw bytes, case included, and gives the first matching row in table order. The
// pointer leads into the static table, so the caller must not free it.
const TextPrefix* MatchTextPrefix(const CByteView& bytes) {
  for (const TextPrefix& row : TextPrefixTable) {
    if (bytes.Equals(0, row.Prefix.data(), static_cast<size_t>(row.Length))) return &row;
  }
  return nullptr;
}

// No length comes with data, so the caller must have 49 readable bytes there. A zero right after
// the prefix gives 0, the same rule FillTextInfo applies to its table match.
int32_t CheckTextPrefix(const uint8_t* data) {
  if (data == nullptr) return 0;
  const CByteView bytes(data, kCheckBytes);
  const TextPrefix* row = MatchTextPrefix(bytes);
  return row != nullptr && ByteAt(bytes, static_cast<size_t>(row->Length)) != 0 ? 1 : 0;
}

// Jumps with memchr to each place where the pattern's first byte occurs and compares the whole
// pattern there. An empty pattern is found at the start of data.
const uint8_t* FindBytes(const uint8_t* data, uint32_t dataLength, const uint8_t* pattern,
                         uint32_t patternLength) {
  if (data == nullptr || pattern == nullptr || dataLength < patternLength) return nullptr;
  if (patternLength == 0) return data;
  // One past the last start where the pattern still fits, so memcmp stays inside the data: 10
  // bytes and a pattern of 4 allow starts 0 to 6.
  const uint8_t* end = data + (dataLength - patternLength) + 1;
  for (const uint8_t* p = data; p < end;) {
    p = static_cast<const uint8_t*>(std::memchr(p, pattern[0], static_cast<size_t>(end - p)));
    if (p == nullptr) return nullptr;
    if (std::memcmp(p, pattern, patternLength) == 0) return p;
    ++p;
  }
  return nullptr;
}

int StartsWithNoCase(const char* text, const char* prefix, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    const auto t = static_cast<unsigned char>(text[i]);
    const auto p = static_cast<unsigned char>(prefix[i]);
    // The text ended first: the result is negative when the prefix goes on ("ab" against "abc"
    // gives -99) and 0 when both end here.
    if (t == 0) return static_cast<int>(t) - static_cast<int>(p);
    if (lower(t) != lower(p)) return lower(t) - lower(p);
  }
  return 0;
}

// Writes one folded byte per character and stops at a zero, at a UTF-8 form without a Windows-1252
// byte, or at a value outside kAccept. Returns the source bytes used, while foldedLength gets the
// bytes written: C3 89 counts as 2 and 1. The buffer needs kFoldedSampleBytes + 1 bytes for the
// closing zero.
uint32_t FoldTextSample(const CByteView& source, uint8_t* out, size_t* foldedLength) {
  const uint8_t* s = source.Data();
  const size_t size = source.Size();
  size_t in = 0;
  size_t written = 0;
  while (in < size && written < kFoldedSampleBytes && in < kTextSampleBytes) {
    const uint8_t a = s[in];
    if (a == 0) break;
    int folded = -1;
    size_t used = 1;
    // A form cut off by the end of the view fails this test and is read as a single Windows-1252
    // byte, which is why FillTextInfo passes two bytes more than the sample.
    if (a >= 0xE0 && a <= 0xEF && in + 2 < size && IsContinuation(s[in + 1]) && IsContinuation(s[in + 2])) {
      folded = FoldThreeByte(a, s[in + 1], s[in + 2]);
      used = 3;
      // A well-formed sequence with no folded byte ends the sample; it is not retried as separate
      // bytes.
      if (folded < 0) break;
    } else if (a >= 0xC0 && a <= 0xDF && in + 1 < size && IsContinuation(s[in + 1])) {
      folded = FoldTwoByte(a, s[in + 1]);
      used = 2;
      if (folded < 0) break;
    } else {
      folded = a >= 'A' && a <= 'Z' ? a + 32 : a;
    }
    if (!kAccept[static_cast<size_t>(folded)]) break;
    out[written++] = static_cast<uint8_t>(folded);
    in += used;
  }
  out[written] = 0;
  if (foldedLength != nullptr) *foldedLength = written;
  return static_cast<uint32_t>(in);
}

// Later steps may replace the extension set by earlier ones, so the order of the steps matters.
// Size and flags are written before the text is accepted: after a return of 0, Size may be filled
// in, and Valid is what tells the outcome.
int32_t FillTextInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  info->Flags = 0;
  info->Valid = 0;
  CReaderPositionGuard keep(reader);

  // Step 2: the size, within the bytes the window holds.
  const CByteView bytes = ViewReaderBytes(reader);
  if (bytes.Size() == 0) return 0;
  bool utf16 = false;
  // A negative window size is raised to 0 first, since the cast would turn it into a huge one.
  uint64_t size = MeasureText(bytes, static_cast<uint64_t>(std::max<int64_t>(reader->WindowSize, 0)), &utf16);
  info->Flags |= kRawInfoHasSize;
  info->Size = size;
  // The text: after the byte-order mark for UTF-16.
  const CByteView textBytes = utf16 ? bytes.From(2) : bytes;

  // Step 3: the prefix table.
  char extension[21] = {};
  // Clears all 21 bytes and copies at most 20, so the name stays zero-terminated and a shorter one
  // leaves nothing of a longer one behind.
  auto setExtension = [&extension](std::string_view e) {
    std::memset(extension, 0, sizeof extension);
    std::memcpy(extension, e.data(), std::min(e.size(), sizeof extension - 1));
  };
  // Looks at the bytes with any byte-order mark still in front, so a UTF-16 text matches no row
  // here.
  if (const TextPrefix* row = MatchTextPrefix(bytes)) {
    if (ByteAt(bytes, static_cast<size_t>(row->Length)) == 0) return 0;
    setExtension(row->Extension);
  }
  info->Flags |= kRawInfoHasExtension;

  // Step 5: a mail message with its byte count in front.
  {
    uint32_t count = 0;
    size_t digits = 0;
    uint8_t b = 0;
    while (digits < 10 && textBytes.GetU8(digits, &b) && b >= '0' && b <= '9') {
      count = count * 10 + static_cast<uint32_t>(b - '0');
      ++digits;
    }
    if (digits > 0 && ByteAt(textBytes, digits) == '\n') {
      const CByteView next = textBytes.From(digits + 1);
      if (next.Equals(0, "Return-Path: ", 13) || next.Equals(0, "Received: from", 14)) {
        // The count covers the message after its own line: "1234" and a line feed give 1234 + 4 +
        // 1 = 1239. This size may reach beyond the bytes held.
        size = uint64_t{count} + digits + 1;
        info->Size = size;
        setExtension("emlx");
      }
    }
  }

  // Step 6: prefixes compared without case.
  static constexpr std::pair<std::string_view, std::string_view> kNoCasePrefixes[] = {
      {"@echo off", "bat"},
      {"<%@ language=\"vbscript", "asp"},
      {"version 4.00\r\nbegin", "vb"},
      {"begin:vcard", "vcf"}};
  for (const auto& [prefix, name] : kNoCasePrefixes) {
    if (!StartsNoCase(textBytes, prefix)) continue;
    setExtension(name);
    if (ByteAt(textBytes, prefix.size()) == 0) return 0;
  }

  // Step 7: the interpreter line of a script.
  if (textBytes.Equals(0, "#!", 2)) {
    const CByteView rest = textBytes.From(2, kInterpreterLineBytes);
    const void* lf = std::memchr(rest.Data(), '\n', rest.Size());
    const size_t lineLength =
        lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - rest.Data()) : rest.Size();
    // Only the first line is searched, so "perl" further down does not count. A hit replaces the
    // "sh" of the prefix table.
    if (Contains(rest.Data(), lineLength, "perl")) setExtension("pl");
    if (Contains(rest.Data(), lineLength, "python")) setExtension("py");
    if (Contains(rest.Data(), lineLength, "ruby")) setExtension("rb");
  }

  // Step 8: metadata blocks of pictures are not text files.
  const CByteView head = textBytes.From(0, kTextSampleBytes);
  for (std::string_view marker :
       {"8BIM", "adobe", "exif:", "<rdf:", "<?xpacket", "<dict>", "xmp:CreatorTool>", "[camera info]"}) {
    // Refuses even when a prefix has already given an extension. The markers are compared with
    // their case, in the unfolded bytes.
    if (Contains(head.Data(), head.Size(), marker)) return 0;
  }

  // Step 9: the folded sample, in this call's own buffer.
  std::array<uint8_t, kFoldedSampleBytes + 16> folded{};
  size_t m = 0;
  // The last character may end up to two bytes past the sample.
  const uint32_t n = FoldTextSample(textBytes.From(0, kTextSampleBytes + 2), folded.data(), &m);
  // Catches very short texts as well as data that meets an unacceptable byte early.
  if (n < 10) return 0;

  // Step 10: at least one line feed near the start.
  if (std::memchr(textBytes.Data(), '\n', std::min<size_t>(n, kLineFeedSampleBytes)) == nullptr) return 0;

  // Step 11.
  if (StartsNoCase(textBytes, "rem ")) setExtension("bat");

  // Steps 12 and 13: the content name, from the folded text alone.
  const std::string_view content = ContentName(textBytes, folded.data(), m, n);
  // Applies to candidates with a known extension too, so a matching prefix alone does not make a
  // file valid.
  if (content.empty()) return 0;

  // Step 14: an extension from the prefixes stays.
  if (extension[0] == '\0') {
    const bool markup =
        content == "txt" && (Contains(folded.data(), m, "<br>") || Contains(folded.data(), m, "<p>"));
    setExtension(markup ? "html" : content);
  }
  // Copies as many bytes as the field holds, so the local array must not be smaller than
  // info->Extension.
  std::memcpy(info->Extension, extension, sizeof info->Extension);

  // Step 15.
  info->Flags |= kRawInfoHasValid;
  info->Valid = 1;

  // Step 16: an RTF file's text gives the title.
  if (static_cast<uint8_t>(info->Title[0]) != kNoTitleWantedMarker) {
    // On entry Title[0] carries the caller's wish, so it must be read before the title is written.
    // The size is cut to the bytes held, since the mail count above may exceed them.
    const CByteView titleSource =
        textBytes.From(0, static_cast<size_t>(std::min<uint64_t>(size, textBytes.Size())));
    char title[kTitleBytes + 1] = {};
    // Tried for every accepted text, whatever its extension; a result of 0 leaves Title and its
    // flag alone.
    if (RtfBytesToText(titleSource.Data(), title, titleSource.Size(), kTitleBytes) != 0) {
      info->Flags |= kRawInfoHasTitle;
      std::memset(info->Title, 0, sizeof info->Title);
      std::memcpy(info->Title, title, kTitleBytes);
    }
  }
  return 1;
}

}  // namespace text
