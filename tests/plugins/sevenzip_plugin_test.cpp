// fmt_7z: length from the signature header, its checks, and the name listing of archives
// made by 7z, against bsdtar's listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "plugin_test_support.h"

namespace sevenzip_test {

using qxtest::Concat;
using qxtest::Crc32;
using qxtest::Filler;
using qxtest::Fixture;

const CPluginModule& SevenZip() { return qxtest::LoadBuiltPlugin("fmt_7z"); }

// A signature header with the next header's offset and size and a matching start-header CRC
// (or a wrong one).
std::vector<uint8_t> SignatureHeader(uint64_t offset, uint64_t size, bool goodCrc = true) {
  std::vector<uint8_t> h = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04};
  h.resize(32, 0);
  std::memcpy(h.data() + 12, &offset, 8);
  std::memcpy(h.data() + 20, &size, 8);
  const uint32_t crc = Crc32(h.data() + 12, 20) ^ (goodCrc ? 0 : 1);
  std::memcpy(h.data() + 8, &crc, 4);
  return h;
}

uint64_t SizeAtOnce(const std::vector<uint8_t>& header) {
  std::vector<uint8_t> candidate(header);
  candidate.resize(kCandidateReadableBytes, 0);
  return SevenZip().GetFunction<GetFileSizeAtOnceProc>(kExportGetFileSizeAtOnce)(candidate.data());
}

const char* const kSamples[] = {"7z_docs.7z", "7z_many.7z", "7z_unicode.7z", "7z_stored.7z"};

TEST(SevenZipPlugin, ArchivesAreMeasuredAlikeAtOffsetZeroAndBehindAnOddPrefix) {
  for (const char* name : kSamples) {
    SCOPED_TRACE(name);
    const auto sample = Fixture(name);
    EXPECT_EQ(SizeAtOnce(sample), sample.size());
    qxtest::ExpectCarvedAlike(SevenZip(), sample, sample.size(), "7z");
  }
}

TEST(SevenZipPlugin, LengthFromTheSignatureHeader) {
  struct Row {
    const char* what;
    std::vector<uint8_t> header;
    uint64_t length;  // 0: no length, no find
  } rows[] = {
      {"offset 0x1000, size 0x50", SignatureHeader(0x1000, 0x50), 0x1070},
      {"just under 10 GiB", SignatureHeader(0x27FFFFFC0, 0x1F), 0x27FFFFFFF},
      {"exactly 10 GiB", SignatureHeader(0x27FFFFFB0, 0x30), 0},
      {"offset and size wrapping around", SignatureHeader(UINT64_MAX - 8, 0x30), 0},
      {"start-header CRC does not match", SignatureHeader(0x1000, 0x50, false), 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SizeAtOnce(row.header), row.length) << row.what;
    // A find needs a length: the header is not found as a file of 512 bytes or of any size.
    const auto m = qxtest::MeasureAt(SevenZip(), Concat({row.header, Filler(600, 1)}), 0);
    if (row.length == 0) {
      EXPECT_FALSE(m.Accepted) << row.what;
    }
  }
}

TEST(SevenZipPlugin, TheNextHeaderIsCheckedWhereItLiesOnTheDevice) {
  const auto sample = Fixture("7z_docs.7z");
  // Damaged next header (its CRC no longer matches): not found.
  auto damaged = sample;
  damaged[damaged.size() - 3] ^= 0x55;
  EXPECT_FALSE(qxtest::MeasureAt(SevenZip(), Concat({damaged, Filler(600, 2)}), 0).Accepted);
  // Cut by the device's end before the next header: kept up to that end.
  const auto cut = archtest::Prefix(sample, sample.size() - 20);
  const auto m = qxtest::MeasureAt(SevenZip(), cut, 0);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), cut.size());
  // Cut, with other bytes behind it where the next header would be: not found.
  EXPECT_FALSE(qxtest::MeasureAt(SevenZip(), Concat({cut, Filler(600, 3)}), 0).Accepted);
}

TEST(SevenZipPlugin, ListsTopLevelNamesAsBsdtarShowsThem) {
  for (const char* name : kSamples) {
    SCOPED_TRACE(name);
    const auto sample = Fixture(name);
    const std::string expected = archtest::TopLevelNames(archtest::ListingOf(name), 11, "\n", true);
    const auto preview = archtest::PreviewText(SevenZip(), sample);
    EXPECT_EQ(preview.Result, 1);
    EXPECT_EQ(preview.Text, expected);
    EXPECT_FALSE(preview.Overran);
    const auto image = Concat({Filler(513, 4), sample, Filler(300, 5)});
    const auto thumb = archtest::ThumbnailText(SevenZip(), image, 513, sample.size());
    EXPECT_EQ(thumb.Result, 1);
    EXPECT_EQ(thumb.Text, expected);
  }
  EXPECT_EQ(archtest::PreviewText(SevenZip(), Fixture("7z_docs.7z")).Text, "docs\nreadme\n");
  EXPECT_EQ(archtest::PreviewText(SevenZip(), Fixture("7z_unicode.7z")).Text, "readme\n中文目录\n");
  // 20 names: the first 11.
  const auto many = archtest::PreviewText(SevenZip(), Fixture("7z_many.7z"));
  EXPECT_EQ(many.Result, 1);
  EXPECT_EQ(many.Text.find("name12"), std::string::npos);
  EXPECT_NE(many.Text.find("name11.txt\n"), std::string::npos);
}

TEST(SevenZipPlugin, ListingLimits) {
  const auto sample = Fixture("7z_many.7z");
  // Each name counts with its terminator and line break: "name01.txt" 12 bytes. With 38 bytes
  // the fourth does not fit (36 + 11 + 2 > 38); nothing is written past the length.
  const auto small = archtest::PreviewText(SevenZip(), sample, 38);
  EXPECT_EQ(small.Result, 1);
  EXPECT_EQ(small.Text, "name01.txt\nname02.txt\nname03.txt\n");
  EXPECT_FALSE(small.Overran);
  const auto tiny = archtest::PreviewText(SevenZip(), sample, 5);
  EXPECT_EQ(tiny.Result, 1);  // the archive has files, though none could be listed
  EXPECT_EQ(tiny.Text, "");
  EXPECT_FALSE(tiny.Overran);

  // An archive larger than the bytes given does not open: 0, the buffer untouched.
  const auto image = Concat({sample, Filler(300, 6)});
  const auto cut = archtest::ThumbnailText(SevenZip(), image, 0, sample.size() - 40);
  EXPECT_EQ(cut.Result, 0);
  EXPECT_EQ(cut.Text, "x");
  EXPECT_EQ(archtest::PreviewText(SevenZip(), Filler(400, 7)).Text, "x");

  // An empty archive: the buffer cleared, nothing listed.
  const auto empty = archtest::PreviewText(SevenZip(), SignatureHeader(0, 0));
  EXPECT_EQ(empty.Result, 0);
  EXPECT_EQ(empty.Text, "");
  EXPECT_EQ(SizeAtOnce(SignatureHeader(0, 0)), 32u);
}

TEST(SevenZipPlugin, HeadersStatingHugeSizesAreNotHandedToTheArchiveReader) {
  // Found by fuzzing: a broken signature header and a next header stating a decoded size of
  // about 2^59 bytes, which the archive reader would try to allocate.
  const auto damaged = Fixture("7z_damaged_header.7z");
  const auto r = archtest::PreviewText(SevenZip(), damaged);
  EXPECT_EQ(r.Result, 0);
  EXPECT_EQ(r.Text, "x");

  // A sound archive whose encoded header is said to decode to 1 GiB (CRC made to match).
  auto big = Fixture("7z_docs.7z");
  uint64_t offset = 0;
  uint64_t size = 0;
  std::memcpy(&offset, big.data() + 12, 8);
  std::memcpy(&size, big.data() + 20, 8);
  uint8_t* next = big.data() + 32 + offset;
  ASSERT_EQ(next[0], 0x17);  // an encoded header
  // The folder's unpack size is the number behind the first 0x0C after the folder id 0x0B
  // (coder properties of 7z's LZMA hold no 0x0C).
  size_t at = 0;
  for (size_t i = 0, folder = 0; i + 1 < size && at == 0; ++i) {
    if (next[i] == 0x0B) folder = i;
    if (folder != 0 && next[i] == 0x0C) at = i + 1;
  }
  ASSERT_NE(at, 0u);
  size_t numberBytes = 1;  // the first byte's leading one bits count the bytes that follow
  for (uint8_t mask = 0x80; (next[at] & mask) != 0 && mask != 0; mask >>= 1) ++numberBytes;
  std::vector<uint8_t> patched(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(32 + offset + at));
  const std::vector<uint8_t> gib = {0xE0, 0x00, 0x00, 0x00, 0x40};  // 2^30: 0xE0 and four bytes
  patched.insert(patched.end(), gib.begin(), gib.end());
  patched.insert(patched.end(), big.begin() + static_cast<std::ptrdiff_t>(32 + offset + at + numberBytes),
                 big.end());
  const uint64_t newSize = size + gib.size() - numberBytes;
  std::memcpy(patched.data() + 20, &newSize, 8);
  const uint32_t nextCrc = Crc32(patched.data() + 32 + offset, newSize);
  std::memcpy(patched.data() + 28, &nextCrc, 4);
  const uint32_t startCrc = Crc32(patched.data() + 12, 20);
  std::memcpy(patched.data() + 8, &startCrc, 4);
  EXPECT_EQ(archtest::PreviewText(SevenZip(), patched).Text, "x");
  EXPECT_EQ(archtest::PreviewText(SevenZip(), big).Text, "docs\nreadme\n");
}

}  // namespace sevenzip_test
