// The deep scan with the built archive and disc-image plug-ins (fmt_7z, fmt_rar, fmt_cab,
// fmt_iso, fmt_gzip) over an image of their samples planted between random filler: every
// sector-aligned sample is found with its exact offset, length and extension and written with
// its exact bytes; the unaligned copies and the filler give no finds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../engine/deepscan/deepscan_test_support.h"
#include "archive_test_support.h"
#include "engine/deepscan/DeepScanEngine.h"
#include "engine/deepscan/DeepScanPlugins.h"
#include "engine/deepscan/WriteRawFile.h"
#include "engine/registry/FormatPluginRegistry.h"
#include "fixture_support.h"
#include "plugin_test_support.h"

namespace archives_deepscan_test {

namespace fs = std::filesystem;

// The engine is bound to these tags alone. The test first asserts that each has a module, so a
// plug-in that failed to load is reported by itself and not as missing finds.
const std::vector<std::wstring> kTags = {L"FILE_TYPE_7Z", L"FILE_TYPE_RAR", L"FILE_TYPE_CAB",
                                         L"FILE_TYPE_ISO", L"FILE_TYPE_GZIP"};

// Describes both a planted sample and a find, so the two lists can be compared directly.
struct Planted {
  uint64_t offset;
  uint64_t length;
  std::string extension;
  std::string sha256;
  bool operator==(const Planted&) const = default;
};

// Lets a failed comparison print readable entries. The hash is shortened for display only;
// equality uses all of it.
std::ostream& operator<<(std::ostream& os, const Planted& p) {
  return os << p.offset << "/" << p.length << "/" << p.extension << "/" << p.sha256.substr(0, 12);
}

struct Sample {
  std::vector<uint8_t> bytes;
  std::string extension;
};

// The gz and tgz samples share one tag, so their extensions show whether the plug-in tells a
// packed tar from other content.
std::vector<Sample> Samples() {
  using qxtest::Fixture;
  return {
      {Fixture("7z_docs.7z"), "7z"},
      {Fixture("7z_many.7z"), "7z"},
      {Fixture("rar_dirs.rar"), "rar"},
      {Fixture("rar_endcrc.rar"), "rar"},
      {Fixture("rar_volume.rar"), "rar"},
      {Fixture("cab_mszip.cab"), "cab"},
      {Fixture("cab_utf8.cab"), "cab"},
      {archtest::PackedFixture("iso_plain.iso.xz"), "iso"},
      {archtest::PackedFixture("iso_long.iso.xz"), "iso"},
      {Fixture("gzip_text.gz"), "gz"},
      {Fixture("gzip_tar.tgz"), "tgz"},
  };
}

// Each sample once at a sector boundary and once at an odd offset, between random filler.
std::vector<uint8_t> PlantedImage(std::vector<Planted>* aligned) {
  std::vector<uint8_t> image = qxtest::Filler(4096, 1);
  uint32_t seed = 10;
  for (const Sample& s : Samples()) {
    // Rounds up to the next sector, then adds zero to two whole sectors. For the first sample 4096
    // is already aligned and seed 10 adds one sector, so it starts at 4608.
    image.resize((image.size() + 511) / 512 * 512 + 512 * (seed % 3), 0x5A);
    // Must come before the insert, while the image's size is still the sample's offset.
    aligned->push_back({image.size(), s.bytes.size(), s.extension, qxtest::Sha256Hex(s.bytes)});
    image.insert(image.end(), s.bytes.begin(), s.bytes.end());
    const auto gap = qxtest::Filler(700 + seed * 37, seed);
    image.insert(image.end(), gap.begin(), gap.end());
    // The filler may happen to end on a sector boundary; one more byte keeps the second copy
    // unaligned.
    if (image.size() % 512 == 0) image.push_back(0x5A);
    image.insert(image.end(), s.bytes.begin(), s.bytes.end());  // unaligned: never a candidate
    const auto tail = qxtest::Filler(900 + seed * 11, seed + 100);
    image.insert(image.end(), tail.begin(), tail.end());
    ++seed;
  }
  // With filler at the end, the last sample's length cannot come from the end of the device.
  const auto end = qxtest::Filler(8192, 2);
  image.insert(image.end(), end.begin(), end.end());
  return image;
}

TEST(ArchivesDeepScan, EveryAlignedSampleIsFoundAndWrittenExactly) {
  // Declared outside the loop because every engine looks its plug-ins up through a pointer to it.
  CFormatPluginRegistry registry;
  registry.SetErrorReporter([](const wchar_t*) {});
  registry.LoadPlugins(fs::path(QXR_PLUGIN_DIR).parent_path().wstring());
  registry.BuildModuleMap();
  for (const std::wstring& tag : kTags) ASSERT_NE(registry.GetModuleByTag(tag), nullptr);

  std::vector<Planted> expected;
  const std::vector<uint8_t> image = PlantedImage(&expected);
  qxtest::ScratchDir dir;
  const fs::path imagePath = dir / "planted.img";
  // The scan reads the image from memory, while the finds are written out from this file, so both
  // must hold the same bytes.
  qxtest::WriteFileBytes(imagePath, image);

  // The finds must not depend on the window. The smallest does not even reach an ISO image's first
  // volume descriptor, which lies 32768 bytes in.
  for (int64_t window : {kDefaultReadWindowSize, int64_t{65536}, int64_t{8192}}) {
    SCOPED_TRACE(window);
    // Made anew for each window, so finds of an earlier round are not counted again.
    deeptest::IdleScanControl control;
    deeptest::MemoryScan source(image, window);
    CDeepScanEngine engine(&control.scan, &control.results, DeepScanConfig{});
    engine.BindPlugins(kTags, MakeRegistryPluginLookup(&registry));
    engine.SetScanReader(source.reader.get());
    ASSERT_EQ(engine.Run(), 1);

    // Every find written from the image file: the bytes of its sample.
    const qx::FileHandle device = qx::OpenReadOnly(imagePath.string());
    ASSERT_NE(device, qx::kInvalidHandle);
    std::vector<Planted> finds;
    for (size_t i = 0; i < control.results.RawFoundItemCount(); ++i) {
      const RawFoundItem* item = control.results.RawFoundItemAt(i);
      const fs::path out = dir / ("find" + std::to_string(i));
      const auto written = WriteRawFileEx(device, out.wstring(), item, 0, qx::kNoWindow, nullptr);
      EXPECT_EQ(written.Status, RawWriteStatus::Written) << i;
      // The hash is taken from the written file, so one comparison covers both the scan's result
      // and the writer's output.
      finds.push_back(
          {RawItemFileStart(*item), item->Size, RawItemExtension(*item), qxtest::Sha256OfFile(out)});
    }
    qx::CloseFileHandle(device);
    // The expected list is in ascending offset order because the image was built front to back.
    std::sort(finds.begin(), finds.end(),
              [](const Planted& a, const Planted& b) { return a.offset < b.offset; });
    // Comparing whole lists also catches extra finds, such as an unaligned copy, a hit in the
    // filler or a sample reported twice.
    EXPECT_EQ(finds, expected);
  }
}

}  // namespace archives_deepscan_test
