// Helpers of the FAT-family reader tests: unpacking a committed .xz image, SHA-256 of
// recovered bytes, the fixture manifests and The Sleuth Kit listings beside the images.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_support.h"

namespace fstest {

using qxtest::Sha256Hex;
using qxtest::UnpackXz;

// One line of a fixture manifest: state ("live" or "deleted"), path below the root with
// '/' separators, size, SHA-256 of the bytes written, and a note ("fragmented", ...).
struct ManifestEntry {
  std::string state;
  std::string path;
  uint64_t size = 0;
  std::string sha256;
  std::string note;
};

inline std::vector<ManifestEntry> ReadManifest(const std::filesystem::path& p) {
  std::vector<ManifestEntry> out;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '\t')) f.push_back(part);
    if (f.size() < 4) continue;
    ManifestEntry e;
    e.state = f[0];
    e.path = f[1];
    e.size = std::stoull(f[2]);
    e.sha256 = f[3];
    if (f.size() > 4) e.note = f[4];
    out.push_back(e);
  }
  return out;
}

// Deleted regular files of an `fls -rdp` listing ("r/r * 12:<TAB>path"), as paths.
inline std::vector<std::string> ReadFlsDeletedFiles(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("r/r * ", 0) != 0) continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    out.push_back(line.substr(tab + 1));
  }
  return out;
}

inline std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : path) {
    if (c == '/') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

}  // namespace fstest
