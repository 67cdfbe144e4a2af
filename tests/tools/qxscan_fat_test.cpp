// End-to-end tests of qxscan on FAT16, FAT32 and exFAT images: the program lists the
// deleted files of the committed fixtures and recovers them with their folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "disk/fs/fat/fs_fixture.h"
#include "qxscan_test_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using qxscantest::QxscanPath;
using qxscantest::Result;

Result RunFatQxscan(const std::vector<std::string>& args) { return qxscantest::RunQxscan(args); }

std::vector<std::string> SplitOn(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// One listed component against the name the fixture script gave: equal, or its 8.3 form
// (upper case, a trailing dot for a file without extension, '_' first when deleted).
bool ComponentMatches(std::string got, const std::string& want) {
  if (got == want) return true;
  if (!got.empty() && got.back() == '.') got.pop_back();
  got = Upper(got);
  const std::string w = Upper(want);
  return got == w ||
         (got.size() == w.size() && !got.empty() && got[0] == '_' && got.substr(1) == w.substr(1));
}

struct Listed {
  std::vector<std::string> folders;  // below the root
  std::string name;
  uint64_t size = 0;
};

// The scan's lines: path, name, size, deleted flag, recoverable share, time.
std::vector<Listed> ParseScan(const std::string& out) {
  std::vector<Listed> items;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> c = SplitOn(line, '\t');
    EXPECT_EQ(c.size(), 6u) << line;
    if (c.size() != 6) continue;
    EXPECT_EQ(c[0].substr(0, 3), "X:\\") << line;
    Listed it;
    for (const std::string& f : SplitOn(c[0].substr(3), '\\'))
      if (!f.empty()) it.folders.push_back(f);
    it.name = c[1];
    it.size = std::stoull(c[2]);
    EXPECT_EQ(c[5].size(), 17u) << line;
    items.push_back(it);
  }
  return items;
}

bool Matches(const Listed& it, const std::string& manifestPath) {
  const std::vector<std::string> want = SplitOn(manifestPath, '/');
  if (want.size() != it.folders.size() + 1) return false;
  for (size_t i = 0; i < it.folders.size(); ++i)
    if (!ComponentMatches(it.folders[i], want[i])) return false;
  return ComponentMatches(it.name, want.back());
}

// The shared unpacked image (see qxtest::SharedFixtureImage), or with ownCopy one of the test's own to
// change.
struct FatImage {
  const char* rel;
  qxtest::ScratchDir dir;
  fs::path path;
  explicit FatImage(const char* r, bool ownCopy = false) : rel(r) {
    if (!ownCopy) {
      path = qxtest::SharedFixtureImage(rel);
      return;
    }
    path = dir / "image.img";
    fstest::UnpackXz(qxtest::FixturePath(std::string(rel) + ".img.xz"), path);
  }
};

class QxscanFatTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!fs::exists(QxscanPath())) GTEST_SKIP() << "qxscan not built at " << QxscanPath();
  }
};

// "scan" lists exactly the deleted files of the manifest with their sizes; "recover" with
// the structure kept writes each into its folders, and every file that survived on the
// disk (not overwritten, exFAT: its chain not cleared) has the bytes that were written.
TEST_P(QxscanFatTest, ScansAndRecoversTheDeletedFiles) {
  FatImage image(GetParam());
  const bool exfat = std::string(image.rel) == "exfat/exfat";
  std::vector<fstest::ManifestEntry> deleted;
  for (const auto& m : fstest::ReadManifest(qxtest::FixturePath(std::string(image.rel) + ".manifest.tsv")))
    if (m.state == "deleted") deleted.push_back(m);
  ASSERT_FALSE(deleted.empty());

  Result scan = RunFatQxscan({"scan", "--mode", "deleted", image.path.string()});
  ASSERT_EQ(scan.status, 0) << scan.err;
  const std::vector<Listed> items = ParseScan(scan.out);
  EXPECT_EQ(items.size(), deleted.size());
  for (const auto& m : deleted) {
    int hits = 0;
    for (const Listed& it : items) {
      if (!Matches(it, m.path)) continue;
      ++hits;
      EXPECT_EQ(it.size, m.size) << m.path;
    }
    EXPECT_EQ(hits, 1) << m.path;
  }

  qxtest::ScratchDir out;
  const fs::path target = out / "recovered";
  Result rec = RunFatQxscan(
      {"recover", "--mode", "deleted", image.path.string(), "--to", target.string(), "--keep-structure"});
  ASSERT_EQ(rec.status, 0) << rec.err << rec.out;
  EXPECT_TRUE(rec.out.empty()) << rec.out;
  EXPECT_NE(rec.err.find(std::to_string(items.size()) + " recovered, 0 failed"), std::string::npos)
      << rec.err;
  size_t compared = 0;
  for (const Listed& it : items) {
    fs::path file = target;
    for (const std::string& f : it.folders) file /= f;
    std::string name = it.name;
    while (!name.empty() && name.back() == '.') name.pop_back();  // the target drops a trailing dot
    file /= name;
    ASSERT_TRUE(fs::exists(file)) << file;
    for (const auto& m : deleted) {
      if (!Matches(it, m.path) || m.note == "overwritten" || (exfat && m.note == "fragmented")) continue;
      EXPECT_EQ(qxtest::Sha256OfFile(file), m.sha256) << m.path;
      ++compared;
    }
  }
  EXPECT_GT(compared, deleted.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, QxscanFatTest, ::testing::Values("fat/fat16", "fat/fat32", "exfat/exfat"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return fs::path(p.param).filename().string();
                         });

// A FAT12 volume is named "FAT" by its boot sector but not read: a clear message and a
// non-zero status.
TEST(QxscanFat, Fat12IsRefused) {
  if (!fs::exists(QxscanPath())) GTEST_SKIP() << "qxscan not built at " << QxscanPath();
  FatImage image("fat/fat16", true);
  std::vector<uint8_t> bytes = qxtest::ReadFileBytes(image.path);
  ASSERT_GT(bytes.size(), 62u);
  std::memcpy(&bytes[54], "FAT12   ", 8);
  qxtest::WriteFileBytes(image.path, bytes);
  Result r = RunFatQxscan({"scan", "--mode", "deleted", image.path.string()});
  EXPECT_EQ(r.status, 1);
  // The message's text, not its key.
  EXPECT_NE(r.err.find("This FAT partition cannot be read"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("FATInvalid"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("not a usable FAT volume"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
}

}  // namespace
