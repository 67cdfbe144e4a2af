// qxscan's lost-partition mode over the lost-partition disks (tests/fixtures/lostpart: made
// by sfdisk, mkfs.vfat, mkntfs and mkfs.exfat, filled through mtools and ntfs-3g, their table
// entries deleted): the quick and the deep search list each partition at its boot sector with
// its file system and label, then its files; recover writes every partition's files into a
// folder of its own, byte for byte as the manifest has them.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disk/fs/fat/fs_fixture.h"
#include "engine/partition/search_fixtures.h"
#include "fixture_support.h"
#include "platform/qx_strings.h"
#include "qxscan_test_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using qxscantest::Lines;
using qxscantest::Result;
using qxscantest::RunQxscan;

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == '\t') {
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

struct Disk {
  fs::path path;
  explicit Disk(const std::string& rel) : path(qxtest::SharedFixtureImage(rel)) {}
};

// The partition lines of a scan: boot sector -> file system and label.
std::map<uint64_t, std::pair<std::string, std::string>> PartitionLines(const std::string& out) {
  std::map<uint64_t, std::pair<std::string, std::string>> found;
  for (const std::string& line : Lines(out)) {
    const auto c = Split(line);
    if (c.size() == 6 && c[0] == "partition") found[std::stoull(c[2])] = {c[4], c[5]};
  }
  return found;
}

// tag -> (path, sha256) of the live files of the files-mbr disk's manifest.
std::multimap<std::string, std::pair<std::string, std::string>> LiveFiles() {
  std::multimap<std::string, std::pair<std::string, std::string>> out;
  std::ifstream in(qxtest::FixturePath("lostpart/files.manifest.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    const auto c = Split(line);
    // The files of the four partitions of files-mbr (the manifest lists another disk's too).
    const bool ofThisDisk =
        c.size() >= 5 && (c[0] == "fat16" || c[0] == "fat32" || c[0] == "ntfs" || c[0] == "exfat");
    if (ofThisDisk && c[1] == "live") out.insert({c[0], {Upper(c[2]), c[4]}});
  }
  return out;
}

TEST(QxscanLost, DeepSearchListsEveryPartitionAndThenItsFiles) {
  Disk disk("lostpart/files-mbr");
  const Result r = RunQxscan({"scan", "--mode", "lost", "--deep", disk.path.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto found = PartitionLines(r.out);
  // Boot sectors as the disk's script placed them (files-mbr.partitions.tsv: start + hidden).
  const std::map<uint64_t, std::string> want = {
      {2048, "FAT16"}, {36927, "FAT32"}, {112640, "NTFS"}, {147456, "exFAT"}};
  for (const auto& [boot, fsName] : want) {
    ASSERT_TRUE(found.count(boot)) << "no partition at sector " << boot << "\n" << r.out;
    EXPECT_EQ(found.at(boot).first, fsName);
  }
  EXPECT_EQ(found.at(2048).second, "LOSTFAT16  ");
  EXPECT_EQ(found.at(112640).second, "LOSTNTFS");
  // Each partition line is followed by its own files: the NTFS partition's file list holds
  // its folder file, the FAT16 one its 8.3 names.
  std::string current;
  std::map<std::string, std::set<std::string>> names;
  for (const std::string& line : Lines(r.out)) {
    const auto c = Split(line);
    if (c.size() == 6 && c[0] == "partition") {
      current = c[4];
    } else if (c.size() == 6) {
      names[current].insert(c[1]);
    }
  }
  EXPECT_TRUE(names["NTFS"].count("early file.txt"));
  EXPECT_TRUE(names["FAT16"].count("root file.txt"));
  EXPECT_TRUE(names["exFAT"].size() > 0);
}

TEST(QxscanLost, QuickSearchFindsThePartitionsOfTheTableGaps) {
  // The quick search's disk: partitions in the gaps between the ones its table still lists,
  // with the list of what the search is to find beside it.
  qxtest::ScratchDir dir;
  const fs::path image = dir / "disk.img";
  ASSERT_TRUE(searchtest::UnpackSparse(qxtest::FixturePath("lostpart/mbr-lost.sparse.xz"), image));
  const Result r = RunQxscan({"scan", "--mode", "lost", image.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto found = PartitionLines(r.out);
  const auto want = searchtest::ReadExpected(qxtest::FixturePath("lostpart/mbr-lost.expected.tsv"));
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(found.size(), want.size()) << r.out;
  for (const auto& e : want) {
    ASSERT_TRUE(found.count(e.Boot)) << "no partition at sector " << e.Boot << "\n" << r.out;
    EXPECT_EQ(found.at(e.Boot).first, e.Type == 7 ? "NTFS" : e.Type == 11 ? "FAT32" : "FAT16");
    EXPECT_EQ(qx::Utf8ToWide(found.at(e.Boot).second), e.Label);
  }
}

TEST(QxscanLost, RecoverWritesAFolderPerPartition) {
  Disk disk("lostpart/files-mbr");
  qxtest::ScratchDir out;
  const fs::path target = out / "recovered";
  const Result r = RunQxscan({"recover", "--mode", "lost", "--deep", disk.path.string(), "--to",
                              target.string(), "--keep-structure"});
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  // Every live file of every partition is in one partition folder, byte for byte.
  std::multimap<std::string, std::string> written;  // relative path below its folder -> sha
  std::set<std::string> folders;
  for (const auto& entry : fs::recursive_directory_iterator(target)) {
    if (!entry.is_regular_file()) continue;
    const fs::path rel = fs::relative(entry.path(), target);
    folders.insert(rel.begin()->string());
    std::string below;
    for (auto it = std::next(rel.begin()); it != rel.end(); ++it)
      below += (below.empty() ? "" : "/") + it->string();
    // FAT keeps the 8.3 names of the names that fit them, in upper case.
    written.insert({Upper(below), qxtest::Sha256OfFile(entry.path())});
  }
  EXPECT_GE(folders.size(), 4u);
  for (const std::string& f : folders) EXPECT_EQ(f.rfind("Partition_", 0), 0u) << f;
  int missing = 0;
  for (const auto& [tag, file] : LiveFiles()) {
    bool hit = false;
    for (auto [it, end] = written.equal_range(file.first); it != end; ++it)
      hit = hit || it->second == file.second;
    if (!hit) {
      ++missing;
      ADD_FAILURE() << tag << ": " << file.first << " not recovered whole";
    }
  }
  EXPECT_EQ(missing, 0);
}

TEST(QxscanLost, UsageErrors) {
  Disk disk("lostpart/files-mbr");
  // --deep belongs to the lost mode; the lost mode saves no result file; a missing disk.
  EXPECT_EQ(RunQxscan({"scan", "--mode", "deleted", "--deep", disk.path.string()}).status, 2);
  EXPECT_EQ(RunQxscan({"scan", "--mode", "lost", disk.path.string(), "--save", "x.srf"}).status, 2);
  EXPECT_EQ(RunQxscan({"scan", "--mode", "lost", "/nonexistent/disk.img"}).status, 2);
}

}  // namespace
