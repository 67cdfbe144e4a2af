// The deep scan with the built office plug-in (type/fmt_office.so) over images made at test
// time: LibreOffice documents (tests/fixtures/plugins) planted between random filler at
// aligned and unaligned offsets (every find's offset, length, extension and bytes exact,
// nothing else found), and a workbook several times larger than the plug-in's read window,
// found whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "deepscan_test_support.h"
#include "engine/registry/FormatPluginRegistry.h"

namespace officescan {

namespace fs = std::filesystem;

struct Find {
  uint64_t offset;
  uint64_t length;
  std::string extension;
  std::string sha256;
  bool operator==(const Find&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Find& f) {
  return os << f.offset << "/" << f.length << "/" << f.extension;
}

inline std::vector<uint8_t> Sample(const std::string& name, const fs::path& dir) {
  const fs::path packed = qxtest::FixturePath("plugins/" + name);
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".xz") == 0) {
    const fs::path out = dir / "unpacked";
    EXPECT_TRUE(qxtest::UnpackXz(packed, out)) << name;
    return qxtest::ReadFileBytes(out);
  }
  return qxtest::ReadFileBytes(packed);
}

// Random filler in which no compound-file signature can begin.
inline std::vector<uint8_t> Filler(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  for (auto& b : bytes) {
    if (b == 0xD0) b = 0x5A;
  }
  return bytes;
}

class OfficeDeepScan : public deeptest::BuiltPluginsTest {
 protected:
  void SetUp() override {
    if (registry->GetModuleByTag(L"FILE_TYPE_OFFICE") == nullptr) GTEST_SKIP() << "fmt_office is not built";
  }

  std::vector<Find> Scan(const std::vector<uint8_t>& bytes, int32_t step, int64_t window) {
    deeptest::IdleScanControl control;
    deeptest::MemoryScan source(bytes, window);
    DeepScanConfig config;
    config.Step = step;
    config.CheckWindow = window;
    CDeepScanEngine engine(&control.scan, &control.results, config);
    engine.BindPlugins({L"FILE_TYPE_OFFICE"}, MakeRegistryPluginLookup(registry));
    engine.SetScanReader(source.reader.get());
    EXPECT_EQ(engine.Run(), 1);
    std::vector<Find> out;
    for (size_t i = 0; i < control.results.RawFoundItemCount(); ++i) {
      const RawFoundItem* item = control.results.RawFoundItemAt(i);
      const uint64_t at = RawItemFileStart(*item);
      const uint64_t size = item->Size;  // packed field: copied, never bound to a reference
      const uint64_t n = std::min<uint64_t>(size, bytes.size() - std::min<uint64_t>(at, bytes.size()));
      out.push_back({at, size, RawItemExtension(*item), qxtest::Sha256Hex(bytes.data() + at, n)});
    }
    return out;
  }

  qxtest::ScratchDir dir;
};

TEST_F(OfficeDeepScan, PlantedDocumentsAreFoundWithTheirExactBytes) {
  struct Planted {
    const char* file;
    const char* extension;
    uint64_t offset;
    bool aligned;
  } planted[] = {
      {"office_latin.doc", "doc", 3 * 512, true},
      {"office_sheet.xls", "xls", 40 * 512, true},
      {"office_slides.ppt.xz", "ppt", 100 * 512, true},
      {"office_cjk.doc", "doc", 1200 * 512 + 384, false},
      {"office_sheet.xls", "xls", 1300 * 512 + 128, false},
  };
  std::vector<uint8_t> image = Filler(1400 * 512, 11);
  std::vector<Find> aligned;
  std::vector<Find> all;
  for (const Planted& p : planted) {
    const auto sample = Sample(p.file, dir.Path());
    ASSERT_FALSE(sample.empty()) << p.file;
    ASSERT_LE(p.offset + sample.size(), image.size()) << p.file;
    std::copy(sample.begin(), sample.end(), image.begin() + static_cast<std::ptrdiff_t>(p.offset));
    const Find f{p.offset, sample.size(), p.extension, qxtest::Sha256Hex(sample)};
    all.push_back(f);
    if (p.aligned) aligned.push_back(f);
  }
  for (int64_t window : {int64_t{1} << 20, int64_t{65536}}) {
    EXPECT_EQ(Scan(image, 512, window), aligned) << "window " << window;
    EXPECT_EQ(Scan(image, 128, window), all) << "window " << window;
  }
}

TEST_F(OfficeDeepScan, AWorkbookLargerThanTheReadWindowIsFoundWhole) {
  // About 1 MiB of workbook that LibreOffice made from a CSV of 12,000 rows
  // (make_office_fixtures.sh; made there once, not by every run).
  const auto workbook = Sample("office_big.xls.xz", dir.Path());
  ASSERT_GT(workbook.size(), 8u * 65536);

  std::vector<uint8_t> image = Filler(1 << 20, 12);
  const uint64_t at = 65536 + 4096;
  image.insert(image.begin() + static_cast<std::ptrdiff_t>(at), workbook.begin(), workbook.end());
  const std::vector<Find> expected = {{at, workbook.size(), "xls", qxtest::Sha256Hex(workbook)}};
  for (int64_t window : {int64_t{65536}, int64_t{4} << 20}) {
    EXPECT_EQ(Scan(image, 512, window), expected) << "window " << window;
  }
}

}  // namespace officescan
