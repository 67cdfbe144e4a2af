// The file-system heads of tests/fixtures/platform (first 96 KiB of volumes made by the
// file systems' own mkfs tools, gzip-compressed; see make_fs_heads.sh there).
#pragma once

#include <zlib.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace qxtest {

inline std::vector<uint8_t> LoadFsHead(const std::string& name) {
  std::vector<uint8_t> out;
  const std::string path = FixturePath("platform/" + name + ".head.gz").string();
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[16384];
  int n = 0;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  gzclose(f);
  return out;
}

}  // namespace qxtest
