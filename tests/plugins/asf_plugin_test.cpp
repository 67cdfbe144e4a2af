// fmt_asf: recognition, length and extension of ASF files (Windows Media video and audio).
#include <gtest/gtest.h>

#include "plugin_test_support.h"
#include "riff_test_files.h"

// A named namespace: the plug-in tests are compiled together in batches.
namespace asf_plugin_test {

using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;

const CPluginModule& Asf() { return qxtest::LoadBuiltPlugin("fmt_asf"); }

using Guid = std::vector<uint8_t>;
const Guid kHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Guid kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                              0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const Guid kStreamProperties = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const Guid kAudio = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const Guid kVideo = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const Guid kOther = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                     0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};

void PutU64(std::vector<uint8_t>* v, uint64_t x) {
  for (int i = 0; i < 8; ++i) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// An object: GUID, 64-bit size (its own when 0), body.
std::vector<uint8_t> Object(const Guid& guid, const std::vector<uint8_t>& body, uint64_t size = 0) {
  std::vector<uint8_t> o(guid);
  PutU64(&o, size != 0 ? size : 24 + body.size());
  o.insert(o.end(), body.begin(), body.end());
  return o;
}

std::vector<uint8_t> FileProperties(uint64_t fileSize) {
  std::vector<uint8_t> body(16, 0x5F);  // file id
  PutU64(&body, fileSize);
  body.resize(80, 0);
  return Object(kFileProperties, body);
}

std::vector<uint8_t> Stream(const Guid& type) {
  std::vector<uint8_t> body(type);
  body.resize(54, 0);
  return Object(kStreamProperties, body);
}

std::vector<uint8_t> Padding() { return Object(kOther, std::vector<uint8_t>(10, 0)); }

// A header object holding the objects, claiming count of them (their number when -1), and
// data behind it up to fileSize bytes in all.
std::vector<uint8_t> AsfFile(std::initializer_list<std::vector<uint8_t>> objects, int count = -1,
                             size_t fileSize = 2000) {
  std::vector<uint8_t> inner;
  for (const auto& o : objects) inner.insert(inner.end(), o.begin(), o.end());
  std::vector<uint8_t> file(kHeader);
  PutU64(&file, 30 + inner.size());
  rifftest::PutU32(&file, count < 0 ? static_cast<uint32_t>(objects.size()) : static_cast<uint32_t>(count));
  file.insert(file.end(), {0x01, 0x02});
  file.insert(file.end(), inner.begin(), inner.end());
  if (file.size() < fileSize) file.resize(fileSize, 0x33);
  return file;
}

TEST(AsfPlugin, RealFilesAreMeasuredAlikeAtOffsetZeroAndBehindAnOddPrefix) {
  // Sizes from the samples' list; ffprobe calls the first video and audio, the second audio.
  const auto sizes = rifftest::SampleSizes();
  for (const auto& [name, extension] : std::vector<std::pair<std::string, std::string>>{
           {"asf_testsrc.wmv", "wmv"}, {"asf_sine.wma", "wma"}}) {
    SCOPED_TRACE(name);
    const auto sample = Fixture(name);
    ASSERT_EQ(sizes.at(name), sample.size());
    qxtest::ExpectCarvedAlike(Asf(), sample, sample.size(), extension);
  }
}

TEST(AsfPlugin, StreamsDecideTheExtensionAndTheHeaderItsAcceptance) {
  struct Row {
    const char* what;
    std::vector<uint8_t> file;
    bool accepted;
    const char* extension;
  } rows[] = {
      {"audio only", AsfFile({FileProperties(2000), Stream(kAudio), Padding(), Padding()}), true, "wma"},
      {"audio then video", AsfFile({FileProperties(2000), Stream(kAudio), Stream(kVideo), Padding()}), true,
       "wmv"},
      {"video then audio", AsfFile({FileProperties(2000), Stream(kVideo), Stream(kAudio), Padding()}), true,
       "wmv"},
      {"streams before the file properties",
       AsfFile({Stream(kAudio), Padding(), Padding(), FileProperties(2000)}), true, "wma"},
      {"three header objects", AsfFile({FileProperties(2000), Stream(kAudio), Padding()}), false, ""},
      {"four objects claimed as three",
       AsfFile({FileProperties(2000), Stream(kAudio), Padding(), Padding()}, 3), false, ""},
      {"file size 85", AsfFile({FileProperties(85), Stream(kAudio), Padding(), Padding()}), false, ""},
      {"file size 86", AsfFile({FileProperties(86), Stream(kAudio), Padding(), Padding()}), true, "wma"},
      {"no audio or video stream", AsfFile({FileProperties(2000), Stream(kOther), Padding(), Padding()}),
       false, ""},
      {"no file properties", AsfFile({Stream(kAudio), Padding(), Padding(), Padding()}), false, ""},
      {"an object of 23 bytes",
       AsfFile({FileProperties(2000), Stream(kAudio), Object(kOther, {}, 23), Padding()}), false, ""},
      {"stream properties of 39 bytes",
       AsfFile({FileProperties(2000), Object(kStreamProperties, std::vector<uint8_t>(15, 0)), Padding(),
                Padding()}),
       false, ""},
      // Only the declared number of objects is visited: the stream behind them is not seen.
      {"stream behind the declared count",
       AsfFile({FileProperties(2000), Padding(), Padding(), Padding(), Stream(kAudio)}, 4), false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto m = qxtest::MeasureAt(Asf(), Concat({row.file, Filler(600, 1)}), 0);
    EXPECT_EQ(m.Accepted, row.accepted);
    EXPECT_TRUE(m.PositionKept);
    if (!row.accepted) continue;
    EXPECT_EQ(m.Extension(), row.extension);
    EXPECT_EQ(m.Size(), row.what == std::string("file size 86") ? 86u : row.file.size());
  }
}

TEST(AsfPlugin, TheWalkStaysInsideTheWindowAndTheDevice) {
  // The stream object lies beyond a window of 1 KiB (512 asked, a sector more made): not
  // seen, so refused; a larger window sees it.
  const auto far = AsfFile(
      {FileProperties(4000), Object(kOther, std::vector<uint8_t>(2000, 0)), Stream(kVideo), Padding()}, -1,
      4000);
  const auto image = Concat({far, Filler(600, 2)});
  EXPECT_FALSE(qxtest::MeasureAt(Asf(), image, 0, 512).Accepted);
  EXPECT_TRUE(qxtest::MeasureAt(Asf(), image, 0, 8192).Accepted);

  // A header claiming to be larger than the window is refused.
  auto big = AsfFile({FileProperties(2000), Stream(kAudio), Padding(), Padding()});
  big[16 + 2] = 0x10;  // header size 1 MiB more
  EXPECT_FALSE(qxtest::MeasureAt(Asf(), Concat({big, Filler(600, 3)}), 0, 4096).Accepted);

  // A real file cut at the device's end ends there; header bytes cut away refuse it.
  const auto wmv = Fixture("asf_testsrc.wmv");
  const std::vector<uint8_t> cut(wmv.begin(), wmv.begin() + 3000);
  const auto m = qxtest::MeasureAt(Asf(), Concat({Filler(512, 4), cut}), 512);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), 3000u);
  const std::vector<uint8_t> headerOnly(wmv.begin(), wmv.begin() + 100);
  EXPECT_FALSE(qxtest::MeasureAt(Asf(), headerOnly, 0).Accepted);
}

TEST(AsfPlugin, DrawsNothing) {
  const auto wmv = Fixture("asf_testsrc.wmv");
  EXPECT_EQ(qxtest::DrawThumbnail(Asf(), wmv, 0, wmv.size(), 140, 100).Result, 0);
  EXPECT_EQ(Asf().GetFunction<GetPreviewBitmapProc>(kExportGetPreviewBitmap), nullptr);
}

}  // namespace asf_plugin_test
