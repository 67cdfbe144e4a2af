// fmt_iso: recognition, length and root listing of ISO 9660 images made by genisoimage and
// xorriso, against isoinfo's listing. Images of 1 GiB and more are made at test time as
// sparse files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "plugin_test_support.h"

namespace iso_test {

using qxtest::Concat;
using qxtest::Filler;

const CPluginModule& Iso() { return qxtest::LoadBuiltPlugin("fmt_iso"); }

constexpr int64_t kPvd = 0x8000;

// The image with its volume space size (both byte orders) and logical block size set.
std::vector<uint8_t> WithSizes(std::vector<uint8_t> image, uint32_t blocks, uint16_t blockBytes) {
  uint8_t* d = image.data() + kPvd;
  for (int i = 0; i < 4; ++i) {
    d[80 + i] = static_cast<uint8_t>(blocks >> (8 * i));
    d[87 - i] = static_cast<uint8_t>(blocks >> (8 * i));
  }
  d[128] = static_cast<uint8_t>(blockBytes);
  d[129] = static_cast<uint8_t>(blockBytes >> 8);
  d[130] = static_cast<uint8_t>(blockBytes >> 8);
  d[131] = static_cast<uint8_t>(blockBytes);
  return image;
}

TEST(IsoPlugin, ImagesAreFoundByTheirDescriptorAtOffsetZeroAndBehindAnOddPrefix) {
  for (const char* name : {"iso_plain.iso.xz", "iso_long.iso.xz"}) {
    SCOPED_TRACE(name);
    const auto image = archtest::PackedFixture(name);
    const auto atZero = qxtest::FindAll(Iso(), Concat({image, Filler(700, 1)}));
    const auto shifted = qxtest::FindAll(Iso(), Concat({Filler(513, 2), image, Filler(700, 1)}));
    const std::map<int64_t, uint64_t> expected = {{kPvd, image.size()}};
    const std::map<int64_t, uint64_t> expectedShifted = {{kPvd + 513, image.size()}};
    EXPECT_EQ(atZero, expected);
    EXPECT_EQ(shifted, expectedShifted);
    const auto m = qxtest::MeasureAt(Iso(), image, kPvd);
    EXPECT_EQ(m.Extension(), "iso");
    EXPECT_TRUE(m.PositionKept);
  }
}

TEST(IsoPlugin, DescriptorChecks) {
  const auto image = archtest::PackedFixture("iso_plain.iso.xz");
  auto mismatched = image;  // the big-endian copy of the volume space size differs
  mismatched[kPvd + 84] ^= 1;
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    uint64_t size;  // 0: refused
  } rows[] = {
      {"volume space size whose low byte is 0x80", WithSizes(image, 0x80 + 512, 2048), (0x80 + 512) * 2048},
      {"17 blocks of 2048 bytes: 34816", WithSizes(image, 17, 2048), 34816},
      {"16 blocks: below 33281", WithSizes(image, 16, 2048), 0},
      {"both byte orders differ", mismatched, 0},
      {"block size 0", WithSizes(image, 200, 0), 0},
      {"block size 3000", WithSizes(image, 200, 3000), 0},
  };
  for (const Row& row : rows) {
    // The device is long enough for every size in the table.
    auto device = row.bytes;
    device.resize(std::max<size_t>(device.size(), 0x140000), 0);
    const auto m = qxtest::MeasureAt(Iso(), device, kPvd);
    EXPECT_EQ(m.Accepted, row.size != 0) << row.what;
    if (row.size != 0) {
      EXPECT_EQ(m.Size(), row.size) << row.what;
    }
  }
  // A descriptor less than 0x8000 bytes from the device's start has no room for its image.
  const std::vector<uint8_t> early(image.begin() + 0x1000, image.end());
  EXPECT_FALSE(qxtest::MeasureAt(Iso(), early, kPvd - 0x1000).Accepted);
  // Cut by the device's end: kept up to that end.
  const auto cut = archtest::Prefix(image, 0x9000);
  const auto m = qxtest::MeasureAt(Iso(), cut, kPvd);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), 0x9000u);
}

TEST(IsoPlugin, ImagesOfOneGibibyteAndMoreAreFoundUpToTheirDescriptorsSize) {
  // The small image's descriptor, made to describe 300000 and 600000 blocks of 2048 bytes,
  // on a sparse device behind 1 MiB.
  const auto image = archtest::PackedFixture("iso_plain.iso.xz");
  qxtest::ScratchDir dir;
  for (uint32_t blocks : {300000u, 600000u, 2100000u}) {
    SCOPED_TRACE(blocks);
    const uint64_t bytes = uint64_t{blocks} * 2048;
    const auto path = dir / ("big" + std::to_string(blocks) + ".img");
    const auto patched = WithSizes(image, blocks, 2048);
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, patched.data(), patched.size(), 1 << 20), static_cast<ssize_t>(patched.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>((1 << 20) + bytes + 4096)), 0);
    ::close(fd);
    const qx::FileHandle handle = qx::OpenReadOnly(path.string());
    ASSERT_NE(handle, qx::kInvalidHandle);
    {
      CDiskMappingPointer reader(handle, 0, 0, 1 << 20);
      ASSERT_EQ(reader.SeekTo((1 << 20) + kPvd), 1);
      RawFileInfo info;
      PrepareRawFileInfo(&info, true);
      auto proc = Iso().GetFunction<GetRawFileInfoProc>(kExportGetRawFileInfo);
      ASSERT_TRUE(IsRawFileInfoAccepted(proc(&reader, &info), info));
      EXPECT_EQ(info.Size, bytes);
    }
    qx::CloseFileHandle(handle);
  }
}

TEST(IsoPlugin, ListsTheRootDirectoryAsIsoinfoShowsIt) {
  for (const char* name : {"iso_plain.iso", "iso_long.iso"}) {
    SCOPED_TRACE(name);
    const auto image = archtest::PackedFixture(std::string(name) + ".xz");
    std::string expected = archtest::TopLevelNames(archtest::ListingOf(name), 11, "\n");
    const auto preview = archtest::PreviewText(Iso(), image);
    EXPECT_EQ(preview.Result, 1);
    EXPECT_EQ(preview.Text, expected);
    bool kept = false;
    const auto device = Concat({Filler(513, 3), image, Filler(300, 4)});
    const auto thumb = archtest::ThumbnailText(Iso(), device, 513, image.size(), 1921, &kept);
    EXPECT_EQ(thumb.Text, expected);
    EXPECT_TRUE(kept);
  }
  EXPECT_EQ(archtest::PreviewText(Iso(), archtest::PackedFixture("iso_plain.iso.xz")).Text,
            "A.TXT;1\nREADME.;1\nSUB\n");
}

TEST(IsoPlugin, TheListCountsEveryByteItAppends) {
  // Root names of 36 bytes: each takes 37 with its line break. Told 288 bytes (8 x 36), the
  // list holds 7 names (259 bytes and the terminator) and writes nothing past 288.
  const auto image = archtest::PackedFixture("iso_long.iso.xz");
  const auto names = archtest::ListingOf("iso_long.iso");
  ASSERT_EQ(names[0].size(), 37u);  // with its leading "/"
  for (int32_t len : {288, 300, 37, 38}) {
    const auto r = archtest::PreviewText(Iso(), image, len);
    const size_t fit = std::min<size_t>(static_cast<size_t>(len - 1) / 37, 11);
    EXPECT_FALSE(r.Overran) << len;
    EXPECT_EQ(r.Text.size(), fit * 37) << len;
    EXPECT_EQ(r.Result, fit > 0 ? 1 : 0) << len;
    const auto t = archtest::ThumbnailText(Iso(), image, 0, image.size(), len);
    EXPECT_FALSE(t.Overran) << len;
    EXPECT_EQ(t.Text, r.Text) << len;
  }
  // Not an image: nothing.
  EXPECT_EQ(archtest::PreviewText(Iso(), Filler(0x9000, 5)).Result, 0);
  EXPECT_EQ(archtest::PreviewText(Iso(), archtest::Prefix(image, 0x8010)).Result, 0);
}

}  // namespace iso_test
