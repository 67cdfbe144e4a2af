// The UDF reader on images made by mkudffs (512-byte blocks) and written through the Linux
// udf driver (tests/fixtures/udf): the live tree matches the manifest and 7-Zip's listing,
// every file reads back byte for byte through its extents (long allocation descriptors,
// 16 extents for the fragmented files, data embedded in the file entry for small ones),
// and the deleted-entry scan finds what the deletions left.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "disk/fs/fat/fs_fixture.h"
#include "platform/qx_strings.h"
#include "test_support.h"
#include "udf_image.h"

namespace {

using namespace udftest;

std::string PathOf(const Found& f) {
  std::string p = qx::WideToUtf8(f.path);
  for (char& ch : p)
    if (ch == '\\') ch = '/';
  return p + qx::WideToUtf8(f.name);
}

// Walks the live tree of a fixture image; found holds what the walk reported, byPath the
// same by '/'-separated path. Then runs the deleted-entry scan; scanned holds what it added.
struct Listing {
  qxtest::ScratchDir dir;
  CUDFVolume volume;
  Collector collector;
  std::map<std::string, const Found*> byPath;
  std::vector<Found> scanned;
  bool opened = false;

  explicit Listing(const char* image) {
    const std::filesystem::path path = dir / "udf.img";
    if (!fstest::UnpackXz(qxtest::FixturePath(image), path)) return;
    opened = volume.OpenHandle(qx::OpenReadOnly(path.string()), 0);
    volume.m_pCallback = &collector;
    volume.ReadDirectory(volume.m_RootEntry, volume.m_RootRecord, L"");
    const size_t walked = collector.found.size();
    volume.ScanDeletedEntries();
    scanned.assign(collector.found.begin() + static_cast<ptrdiff_t>(walked), collector.found.end());
    collector.found.resize(walked);
    for (const Found& f : collector.found) EXPECT_TRUE(byPath.emplace(PathOf(f), &f).second) << PathOf(f);
  }

  void ExpectFile(const fstest::ManifestEntry& m) {
    ASSERT_EQ(byPath.count(m.path), 1u) << m.path;
    const Found& f = *byPath[m.path];
    EXPECT_EQ(f.size, m.size) << m.path;
    bool ok = false;
    const std::vector<uint8_t> bytes = ReadBack(volume, f, &ok);
    EXPECT_TRUE(ok) << m.path;
    EXPECT_EQ(fstest::Sha256Hex(bytes), m.sha256) << m.path;
  }
};

std::vector<fstest::ManifestEntry> Manifest() {
  return fstest::ReadManifest(qxtest::FixturePath("udf/udf.manifest.tsv"));
}

TEST(UdfFixture, LiveTreeMatchesTheManifestAnd7Zip) {
  const auto manifest = Manifest();
  ASSERT_FALSE(manifest.empty());
  Listing l("udf/udf.img.xz");
  ASSERT_TRUE(l.opened);
  size_t live = 0;
  for (const auto& m : manifest) {
    if (m.state == "live") {
      ++live;
      l.ExpectFile(m);
    } else {
      EXPECT_EQ(l.byPath.count(m.path), 0u) << m.path;
    }
  }
  EXPECT_EQ(l.collector.found.size(), live);
  // 7-Zip's listing (folders and files) as a second opinion on the names.
  std::set<std::string> sevenZip;
  std::ifstream in(qxtest::FixturePath("udf/udf.7z.txt"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) sevenZip.insert(line);
  for (const auto& [path, f] : l.byPath) EXPECT_EQ(sevenZip.count(path), 1u) << path;
  // The driver zeroed the file entry address of every deleted identifier and truncated the
  // deleted file entries to nothing: the scan finds no file entry to report, and no live
  // file twice.
  EXPECT_TRUE(l.scanned.empty());
}

// The same volume before the deletions, its deleted identifiers marked as the driver marks
// them but their file entries kept: the deleted files of live folders and those of the
// deleted folder are found at their paths and read back whole.
TEST(UdfFixture, DeletedFilesWhoseEntriesSurviveRecoverWhole) {
  Listing l("udf/udf-marked.img.xz");
  ASSERT_TRUE(l.opened);
  size_t deleted = 0;
  for (const auto& m : Manifest()) {
    deleted += m.state == "deleted";
    l.ExpectFile(m);
  }
  EXPECT_EQ(deleted, 4u);
  EXPECT_EQ(l.collector.found.size(), Manifest().size());
  EXPECT_TRUE(l.scanned.empty());  // every entry the scan meets was handled by the walk
}

// Volumes with 2048-byte blocks (optical media) have no anchor at sector 256 of 512 bytes:
// the reader refuses them and names the missing descriptors.
TEST(UdfFixture, VolumeWith2048ByteBlocksIsRefused) {
  testing::internal::CaptureStderr();
  Listing l("udf/udf-2048.img.xz");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(l.opened);
  EXPECT_NE(err.find("Corrupted AnchorVolumeDescriptorPointer"), std::string::npos);
  EXPECT_TRUE(l.collector.found.empty());
  EXPECT_TRUE(l.scanned.empty());
}

}  // namespace
