// The deep scan with the built text plug-in (type/fmt_text.so) over an image made of the
// text samples (tests/fixtures/plugins/text_*, made by ordinary tools) planted between random
// bytes, each followed by the zero bytes of its last sector as on a disk, at aligned and
// unaligned offsets, with pictures of the other plug-ins among them. Every sample the text
// plug-in admits is found with its exact offset, length, extension and bytes; nothing else
// is: not the random bytes, not the pictures, not the samples whose first bytes are no known
// text prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "deepscan_test_support.h"
#include "engine/registry/FormatPluginRegistry.h"

namespace text_deep_scan_test {
namespace {

struct Planted {
  uint64_t offset;
  uint64_t length;
  std::string extension;
  std::string sha256;
  bool operator==(const Planted&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Planted& p) {
  return os << p.offset << "/" << p.length << "/" << p.extension << "/" << p.sha256.substr(0, 12);
}

std::vector<uint8_t> Sample(const std::string& name) {
  return qxtest::ReadFileBytes(qxtest::FixturePath("plugins/" + name));
}

// Samples the text plug-in finds, with the extension it names; then samples it must not find.
const std::pair<const char*, const char*> kFound[] = {
    {"text_script.sh", "sh"},     {"text_bash.sh", "sh"},   {"text_perl_sh.pl", "pl"},
    {"text_regedit4.reg", "reg"}, {"text_page.htm", "htm"}, {"text_list.m3u", "m3u"},
    {"text_code.c", "c"},         {"text_doc.rtf", "rtf"},
};
const char* const kNotFound[] = {"text_python.py", "text_batch.bat", "text_table.csv", "text_card.vcf",
                                 "text_mail.eml",  "text_mail.emlx", "text_utf16.txt", "jpg_baseline.jpg",
                                 "gif_static.gif", "psd_raw.psd"};

class TextDeepScan : public deeptest::BuiltPluginsTest {
 protected:
  void SetUp() override {
    if (registry->GetModuleByTag(L"FILE_TYPE_TEXT") == nullptr) GTEST_SKIP() << "fmt_text is not built";
    BuildImage();
  }

  // Random bytes, then every sample at a sector boundary (aligned) or 77 bytes past one
  // (unaligned), its sector's rest zeroed, then more random bytes.
  void BuildImage() {
    image = qxtest::PatternBytes(64 * 1024, 11);
    uint32_t seed = 12;
    auto plant = [&](const std::vector<uint8_t>& bytes, bool aligned, const char* extension) {
      size_t at = (image.size() + 511) / 512 * 512 + (aligned ? 0 : 77);
      image.resize(at, 0x5A);
      image.insert(image.end(), bytes.begin(), bytes.end());
      image.resize((image.size() + 511) / 512 * 512 + 512, 0);  // slack, then a zero sector
      if (extension != nullptr) {
        (aligned ? alignedFinds : unalignedFinds)
            .push_back({at, bytes.size(), extension, qxtest::Sha256Hex(bytes)});
      }
      const auto filler = qxtest::PatternBytes(1000 + seed * 37 % 3000, seed);
      ++seed;
      image.insert(image.end(), filler.begin(), filler.end());
    };
    for (bool aligned : {true, false}) {
      for (const auto& [name, extension] : kFound) plant(Sample(name), aligned, extension);
      for (const char* name : kNotFound) plant(Sample(name), aligned, nullptr);
    }
  }

  std::vector<Planted> Scan(int32_t step, int64_t window) {
    deeptest::IdleScanControl control;
    deeptest::MemoryScan source(image, window);
    DeepScanConfig config;
    config.Step = step;
    CDeepScanEngine engine(&control.scan, &control.results, config);
    engine.BindPlugins({L"FILE_TYPE_TEXT"}, MakeRegistryPluginLookup(registry));
    engine.SetScanReader(source.reader.get());
    EXPECT_EQ(engine.Run(), 1);
    std::vector<Planted> finds;
    for (size_t i = 0; i < control.results.RawFoundItemCount(); ++i) {
      const RawFoundItem* item = control.results.RawFoundItemAt(i);
      const uint64_t start = RawItemFileStart(*item);
      const uint64_t end = std::min<uint64_t>(start + item->Size, image.size());
      finds.push_back({start, item->Size, RawItemExtension(*item),
                       qxtest::Sha256Hex(image.data() + start, static_cast<size_t>(end - start))});
    }
    std::sort(finds.begin(), finds.end(),
              [](const Planted& a, const Planted& b) { return a.offset < b.offset; });
    return finds;
  }

  std::vector<uint8_t> image;
  std::vector<Planted> alignedFinds;
  std::vector<Planted> unalignedFinds;
};

TEST_F(TextDeepScan, EveryAlignedSampleIsFoundExactlyAndNothingElse) {
  for (int64_t window : {int64_t{1} << 20, int64_t{8192}}) {
    EXPECT_EQ(Scan(512, window), alignedFinds) << "window " << window;
  }
}

TEST_F(TextDeepScan, AByteStepFindsTheUnalignedSamplesToo) {
  std::vector<Planted> all = alignedFinds;
  all.insert(all.end(), unalignedFinds.begin(), unalignedFinds.end());
  std::sort(all.begin(), all.end(), [](const Planted& a, const Planted& b) { return a.offset < b.offset; });
  EXPECT_EQ(Scan(1, int64_t{1} << 20), all);
}

}  // namespace
}  // namespace text_deep_scan_test
