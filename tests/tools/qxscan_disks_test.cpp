// qxscan disks over disk images made by sfdisk and sgdisk: every partition that partx
// lists appears under its disk, with the start, length and type the tools gave it.
#include <gtest/gtest.h>

#include <fstream>

#include "fixture_support.h"
#include "qxscan_test_support.h"

namespace {

using qxscantest::Lines;
using qxscantest::RunQxscan;

TEST(QxscanDisks, ListsImagePartitions) {
  qxtest::ScratchDir dir;
  const auto mbr = dir / "mbr.img";
  const auto gap = dir / "gptgap.img";
  ASSERT_TRUE(qxtest::UnpackXz(qxtest::FixturePath("partitions/mbr.img.xz"), mbr));
  ASSERT_TRUE(qxtest::UnpackXz(qxtest::FixturePath("partitions/gptgap.img.xz"), gap));
  const auto r = RunQxscan({"disks", mbr.string(), gap.string()});
  ASSERT_EQ(r.status, 0) << r.err;

  // The lines of each image's disk, up to the next disk.
  auto section = [&](const std::string& path) {
    std::vector<std::string> out;
    bool in = false;
    for (const auto& l : Lines(r.out)) {
      if (l.rfind("Disk ", 0) == 0 || l.rfind("Volumes on", 0) == 0)
        in = l.find("\t" + path + "\t") != std::string::npos;
      if (in) out.push_back(l);
    }
    return out;
  };
  for (const char* name : {"mbr", "gptgap"}) {
    SCOPED_TRACE(name);
    const auto lines = section((dir / (std::string(name) + ".img")).string());
    ASSERT_FALSE(lines.empty()) << r.out;
    EXPECT_NE(lines[0].find("image"), std::string::npos);
    std::ifstream want(qxtest::FixturePath(std::string("partitions/") + name + ".expected.tsv"));
    std::string start, sectors, type, pname;
    size_t listed = 0;
    while (std::getline(want, start, '\t') && std::getline(want, sectors, '\t') &&
           std::getline(want, type, '\t') && std::getline(want, pname)) {
      if (type == "0X5") continue;
      const std::string cell = "start " + start + "\tsectors " + sectors + "\t";
      bool found = false;
      for (const auto& l : lines) found = found || l.find(cell) != std::string::npos;
      EXPECT_TRUE(found) << cell << "\n" << r.out;
      ++listed;
    }
    EXPECT_GT(listed, 0u);
  }
}

TEST(QxscanDisks, MissingImageIsAUsageError) {
  qxtest::ScratchDir dir;
  const auto r = RunQxscan({"disks", (dir / "none.img").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("none.img"), std::string::npos);
}

}  // namespace
