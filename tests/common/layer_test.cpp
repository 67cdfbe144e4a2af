// The common services are the bottom layer above the platform: the online services build on
// them, never the other way round, in the sources and in the libraries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(CommonLayer, IncludesAndLinksNothingOfTheOnlineServices) {
  const char* root = std::getenv("QXR_SOURCE_DIR");
  const fs::path common = fs::path(root != nullptr ? root : QXR_TEST_SOURCE_DIR) / "common";
  ASSERT_TRUE(fs::is_directory(common)) << common;
  std::vector<std::string> found;
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(common)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    const bool isSource = ext == ".h" || ext == ".cpp";
    const bool build = entry.path().filename() == "CMakeLists.txt";
    if (!isSource && !build) continue;
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      const bool bad = isSource ? line.find("#include \"online/") != std::string::npos
                                : line.find("qxr_online") != std::string::npos;
      if (bad) found.push_back(entry.path().string() + ":" + std::to_string(number) + ": " + line);
    }
  }
  EXPECT_GT(files, 10u);
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

}  // namespace
