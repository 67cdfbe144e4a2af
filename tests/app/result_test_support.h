// Helpers of the result-list and scan-flow tests: the committed deep-scan fixture image
// (pictures made by ImageMagick between random filler) and the finds its manifest lists.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/deepscan/RawFoundItem.h"
#include "fixture_support.h"
#include "test_support.h"

namespace apptest {

struct FixtureFind {
  uint64_t offset = 0;
  uint64_t length = 0;
  std::string extension;
  std::string sha256{};  // empty for a find a test places itself
};

// The finds of the manifest placed on a 512-byte boundary, with the given extensions (all
// of them when none is given).
inline std::vector<FixtureFind> FixtureFinds(const std::vector<std::string>& extensions = {}) {
  std::vector<FixtureFind> out;
  std::ifstream in(qxtest::FixturePath("deepscan/deepscan.manifest.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string placement;
    FixtureFind f;
    fields >> placement >> f.offset >> f.length >> f.extension >> f.sha256;
    if (placement != "aligned") continue;
    if (extensions.empty() ||
        std::find(extensions.begin(), extensions.end(), f.extension) != extensions.end())
      out.push_back(f);
  }
  return out;
}

// The fixture image unpacked into dir; empty when it is missing.
inline std::filesystem::path UnpackDeepScanImage(const std::filesystem::path& dir) {
  const std::filesystem::path packed = qxtest::FixturePath("deepscan/deepscan.img.xz");
  const std::filesystem::path out = dir / "deepscan.img";
  if (!std::filesystem::exists(packed) || !qxtest::UnpackXz(packed, out)) return {};
  return out;
}

inline RawFoundItem MakeFind(const FixtureFind& f, int number) {
  RawFoundItem raw{};
  raw.Start = f.offset;
  raw.Size = f.length;
  raw.Valid = 1;
  std::snprintf(raw.Name, sizeof(raw.Name), "%05d.%s", number, f.extension.c_str());
  std::snprintf(raw.Extension, sizeof(raw.Extension), "%s", f.extension.c_str());
  return raw;
}

}  // namespace apptest
