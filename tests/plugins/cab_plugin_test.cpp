// fmt_cab: recognition, length and name listing of cabinets made by gcab, against
// cabextract's listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "plugin_test_support.h"

namespace cab_test {

using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;

const CPluginModule& Cab() { return qxtest::LoadBuiltPlugin("fmt_cab"); }

const char* const kSamples[] = {"cab_mszip.cab", "cab_twelve.cab", "cab_utf8.cab"};

// A cabinet header (version 1.3) and file entries with the given names and attributes; no
// folders or data, which the listing does not read.
std::vector<uint8_t> HandMadeCabinet(const std::vector<std::pair<std::string, uint16_t>>& files) {
  std::vector<uint8_t> c = {'M', 'S', 'C', 'F'};
  c.resize(36, 0);
  c[16] = 36;  // coffFiles
  c[24] = 3;
  c[25] = 1;
  c[28] = static_cast<uint8_t>(files.size());
  for (const auto& [name, attribs] : files) {
    std::vector<uint8_t> entry(16, 0);
    entry[14] = static_cast<uint8_t>(attribs);
    entry.insert(entry.end(), name.begin(), name.end());
    entry.push_back(0);
    c.insert(c.end(), entry.begin(), entry.end());
  }
  const auto size = static_cast<uint32_t>(c.size());
  std::memcpy(c.data() + 8, &size, 4);
  return c;
}

TEST(CabPlugin, CabinetsAreMeasuredAlikeAtOffsetZeroAndBehindAnOddPrefix) {
  for (const char* name : kSamples) {
    SCOPED_TRACE(name);
    const auto sample = Fixture(name);
    qxtest::ExpectCarvedAlike(Cab(), sample, sample.size(), "cab");
  }
}

TEST(CabPlugin, HeaderChecks) {
  const auto sample = Fixture("cab_mszip.cab");
  auto patched = [&](size_t at, uint8_t value) {
    auto b = sample;
    b[at] = value;
    return b;
  };
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    bool found;
  } rows[] = {
      {"header flags 4 (reserve present): measured by cbCabinet alone", patched(30, 4), true},
      {"header flags 5", patched(30, 5), false},
      {"version 1.2", patched(24, 2), false},
      {"version 2.3", patched(25, 2), false},
      {"cbCabinet below the header's own size", patched(8, 20), false},
  };
  for (const Row& row : rows) {
    const auto m = qxtest::MeasureAt(Cab(), Concat({row.bytes, Filler(600, 1)}), 0);
    EXPECT_EQ(m.Accepted, row.found) << row.what;
    if (row.found) {
      EXPECT_EQ(m.Size(), sample.size()) << row.what;
    }
  }
  // Cut by the device's end: kept up to that end.
  const auto cut = archtest::Prefix(sample, sample.size() - 50);
  const auto m = qxtest::MeasureAt(Cab(), cut, 0);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), cut.size());
}

TEST(CabPlugin, ListsTopLevelNamesOfTheFirstTenEntriesAsCabextractShowsThem) {
  for (const char* name : kSamples) {
    SCOPED_TRACE(name);
    const auto sample = Fixture(name);
    auto paths = archtest::ListingOf(name);
    if (paths.size() > 10) paths.resize(10);
    const std::string expected = archtest::TopLevelNames(paths, 10, "\r\n", true);
    const auto preview = archtest::PreviewText(Cab(), sample);
    EXPECT_EQ(preview.Result, 1);
    EXPECT_EQ(preview.Text, expected);
    bool kept = false;
    const auto image = Concat({Filler(513, 2), sample, Filler(300, 3)});
    const auto thumb = archtest::ThumbnailText(Cab(), image, 513, sample.size(), 300, &kept);
    EXPECT_EQ(thumb.Text, expected);
    EXPECT_TRUE(kept);
  }
  EXPECT_EQ(archtest::PreviewText(Cab(), Fixture("cab_mszip.cab")).Text, "docs\r\nreadme\r\n");
}

TEST(CabPlugin, NamesFlaggedUtf8AreTakenAsUtf8) {
  // gcab flags a name that is not ASCII as UTF-8 (attribute 0x80).
  const auto sample = Fixture("cab_utf8.cab");
  EXPECT_EQ(archtest::PreviewText(Cab(), sample).Text, "é中.txt\r\nreadme\r\n");
  // The same bytes without the flag are read in code page 936: not the UTF-8 name.
  const auto unflagged = HandMadeCabinet({{"é中.txt", 0x20}});
  const auto text = archtest::PreviewText(Cab(), unflagged).Text;
  EXPECT_NE(text, "é中.txt\r\n");
  EXPECT_FALSE(text.empty());
  // Flagged but not UTF-8: read in code page 936.
  EXPECT_EQ(archtest::PreviewText(Cab(), HandMadeCabinet({{"\xB1\xA8\xB8\xE6", 0xA0}})).Text, "报告\r\n");
}

TEST(CabPlugin, TheListNeverWritesPastItsLength) {
  // "报告报告" is 8 bytes in code page 936 and 12 in UTF-8: the converted name, its line
  // break and the terminator must fit.
  const auto cabinet = HandMadeCabinet({{"a.txt", 0}, {"\xB1\xA8\xB8\xE6\xB1\xA8\xB8\xE6", 0}});
  const auto full = archtest::PreviewText(Cab(), cabinet);
  EXPECT_EQ(full.Text, "a.txt\r\n报告报告\r\n");
  for (int32_t len = 1; len <= 24; ++len) {
    const auto r = archtest::PreviewText(Cab(), cabinet, len);
    EXPECT_FALSE(r.Overran) << len;
    EXPECT_EQ(r.Text, len >= 22 ? full.Text : len >= 8 ? "a.txt\r\n" : "") << len;
    EXPECT_EQ(r.Result, len >= 8 ? 1 : 0) << len;
  }
  // Unterminated or empty names end the list.
  auto unterminated = HandMadeCabinet({{"a.txt", 0}, {std::string(300, 'n'), 0}});
  EXPECT_EQ(archtest::PreviewText(Cab(), unterminated).Text, "a.txt\r\n");
  EXPECT_EQ(archtest::PreviewText(Cab(), HandMadeCabinet({{"", 0}, {"b", 0}})).Result, 0);
}

}  // namespace cab_test
