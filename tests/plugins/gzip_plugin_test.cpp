// fmt_gzip: recognition, length, extension and text of gzip members made by gzip and tar, and
// of members made here from stored deflate blocks (long members, chosen content).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "plugin_test_support.h"

namespace gzip_test {

using qxtest::Concat;
using qxtest::Crc32;
using qxtest::Filler;
using qxtest::Fixture;

const CPluginModule& Gzip() { return qxtest::LoadBuiltPlugin("fmt_gzip"); }

void PutLE(std::vector<uint8_t>* out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A gzip member of content in stored deflate blocks, behind the given header.
std::vector<uint8_t> StoredMember(const std::vector<uint8_t>& content,
                                  const std::vector<uint8_t>& header = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3}) {
  std::vector<uint8_t> m = header;
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(content.size() - at, 65535);
    m.push_back(at + n == content.size() ? 1 : 0);  // BFINAL on the last block, BTYPE 00
    PutLE(&m, static_cast<uint32_t>(n), 2);
    PutLE(&m, static_cast<uint32_t>(~n & 0xFFFF), 2);
    m.insert(m.end(), content.begin() + static_cast<std::ptrdiff_t>(at),
             content.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < content.size());
  PutLE(&m, Crc32(content), 4);
  PutLE(&m, static_cast<uint32_t>(content.size()), 4);
  return m;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string NotesTxt() {
  std::string s;
  for (int i = 1; i <= 40; ++i) s += "line " + std::to_string(i) + " of notes.txt\n";
  return s;
}

TEST(GzipPlugin, MembersAreMeasuredAlikeAtOffsetZeroAndBehindAnOddPrefix) {
  struct Row {
    const char* name;
    const char* extension;
  } rows[] = {{"gzip_text.gz", "gz"}, {"gzip_tar.tgz", "tgz"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto sample = Fixture(row.name);
    // gzip -l: the compressed size and the content's size.
    EXPECT_EQ(archtest::ListingOf(row.name)[0].substr(0, archtest::ListingOf(row.name)[0].find(' ')),
              std::to_string(sample.size()));
    qxtest::ExpectCarvedAlike(Gzip(), sample, sample.size(), row.extension);
  }
  // gzip stored the name (FNAME): the header's length counts it.
  EXPECT_NE(Fixture("gzip_text.gz")[3] & 0x08, 0);
  // Fewer than 16 bytes of content: not found.
  EXPECT_EQ(archtest::ListingOf("gzip_tiny.gz")[0], "25 5");
  EXPECT_FALSE(qxtest::MeasureAt(Gzip(), Concat({Fixture("gzip_tiny.gz"), Filler(600, 1)}), 0).Accepted);
}

TEST(GzipPlugin, MembersLongerThanHalfAWindowAreFollowedToTheirEnd) {
  // 300 KB of content read through a 64 KiB window, and 20 MB through the deep scan's default
  // window of 32,768,000 bytes: each member is followed through the reader's positioning.
  struct Row {
    size_t contentBytes;
    int64_t window;
  } rows[] = {{300000, 65536}, {20000000, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.contentBytes);
    const auto member = StoredMember(qxtest::PatternBytes(row.contentBytes, 5));
    const auto device = Concat({Filler(1536, 2), member, Filler(3000, 3)});
    const auto m = qxtest::MeasureAt(Gzip(), device, 1536, row.window);
    EXPECT_TRUE(m.Accepted);
    EXPECT_EQ(m.Size(), member.size());
    EXPECT_EQ(m.Extension(), "gz");
    EXPECT_TRUE(m.PositionKept);
    // Cut by the device's end: kept up to that end.
    const auto cut = archtest::Prefix(device, 1536 + member.size() / 2);
    const auto c = qxtest::MeasureAt(Gzip(), cut, 1536, row.window);
    EXPECT_TRUE(c.Accepted);
    EXPECT_EQ(c.Size(), member.size() / 2);
  }
}

TEST(GzipPlugin, HeaderFields) {
  const auto content = Bytes(NotesTxt());
  auto withName =
      StoredMember(content, Concat({{0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 0, 3}, Bytes("notes.txt"), {0}}));
  auto withAll =
      StoredMember(content, Concat({{0x1F, 0x8B, 8, 0x1E, 0, 0, 0, 0, 0, 3, 4, 0, 'a', 'b', 'c', 'd'},
                                    Bytes("n.txt"),
                                    {0},
                                    Bytes("a comment"),
                                    {0},
                                    {0x12, 0x34}}));
  auto reserved = withName;
  reserved[3] |= 0x20;
  const auto longName = StoredMember(
      content, Concat({{0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 0, 3}, std::vector<uint8_t>(502, 'n'), {0}}));
  auto damaged = StoredMember(content);
  damaged[11] ^= 0xFF;  // the stored block's length no longer matches its complement
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    bool found;
  } rows[] = {
      {"name", withName, true},
      {"extra field, name, comment and header CRC", withAll, true},
      {"reserved flag", reserved, false},
      {"header of 513 bytes", longName, false},
      {"damaged deflate data", damaged, false},
  };
  for (const Row& row : rows) {
    const auto m = qxtest::MeasureAt(Gzip(), Concat({row.bytes, Filler(600, 4)}), 0);
    EXPECT_EQ(m.Accepted, row.found) << row.what;
    if (row.found) {
      EXPECT_EQ(m.Size(), row.bytes.size()) << row.what;
    }
  }
}

TEST(GzipPlugin, TheContentChoosesTheExtension) {
  std::vector<uint8_t> tar(1024, 0);
  std::memcpy(tar.data(), "docs/", 5);
  std::memcpy(tar.data() + 257,
              "ustar\0"
              "00",
              8);
  struct Row {
    std::string content;
    const char* extension;
  } rows[] = {
      {"PVP 1.0 project file of some length", "pvp"},
      {"<?xml version=\"1.0\" standalone=\"no\"?>\n<xournal version=\"0.4\">", "xoj"},
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE KMYMONEY-FILE>\n<KMYMONEY-FILE>", "kmy"},
      {"RDX2\nX\n some R data that follows", "rdata"},
      {std::string("\x0A\x00\x09"
                   "Schematic\x0A\x00\x04"
                   "Data",
                   18),
       "schematic"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root/>", "xml.gz"},
      {"<!DOCTYPE html>\n<HTML lang=en><body>x</body></HTML>", "html.gz"},
      {std::string(tar.begin(), tar.end()), "tgz"},
      {"plain words that are no particular format", "gz"},
  };
  for (const Row& row : rows) {
    const auto m = qxtest::MeasureAt(Gzip(), Concat({StoredMember(Bytes(row.content)), Filler(600, 5)}), 0);
    EXPECT_TRUE(m.Accepted) << row.extension;
    EXPECT_EQ(m.Extension(), row.extension);
  }
}

TEST(GzipPlugin, TextShowsTheStartOfTheContent) {
  const auto sample = Fixture("gzip_text.gz");
  const std::string notes = NotesTxt();
  const auto preview = archtest::PreviewText(Gzip(), sample);
  EXPECT_EQ(preview.Result, 1);
  EXPECT_EQ(preview.Text, notes.substr(0, 511) + "\n");
  const auto device = Concat({Filler(513, 6), sample, Filler(300, 7)});
  const auto thumb = archtest::ThumbnailText(Gzip(), device, 513, sample.size(), 300);
  EXPECT_EQ(thumb.Result, 1);
  EXPECT_EQ(thumb.Text, notes.substr(0, 298) + "\n");
  EXPECT_FALSE(thumb.Overran);
  // A tar archive shows its first entry's name (the header's text up to its first zero).
  EXPECT_EQ(archtest::PreviewText(Gzip(), Fixture("gzip_tar.tgz")).Text, "docs/\n");
  // Too little content, or not a member.
  EXPECT_EQ(archtest::PreviewText(Gzip(), Fixture("gzip_tiny.gz")).Result, 0);
  EXPECT_EQ(archtest::PreviewText(Gzip(), Filler(600, 8)).Result, 0);
  for (int32_t len : {1, 2, 3}) {
    const auto r = archtest::PreviewText(Gzip(), sample, len);
    EXPECT_FALSE(r.Overran) << len;
    EXPECT_EQ(r.Text, len == 1 ? "" : std::string(notes.substr(0, static_cast<size_t>(len - 2))) + "\n")
        << len;
  }
}

}  // namespace gzip_test
