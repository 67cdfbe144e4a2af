// Helpers for tests on committed fixtures: unpacking .xz files and SHA-256 of recovered
// bytes, to compare with the manifests written beside the fixtures.
#pragma once

#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "test_support.h"

namespace qxtest {

// Unpacks an .xz file; false when it is missing or broken.
inline bool UnpackXz(const std::filesystem::path& in, const std::filesystem::path& out) {
  std::ifstream src(in, std::ios::binary);
  std::ofstream dst(out, std::ios::binary | std::ios::trunc);
  if (!src || !dst) return false;
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&strm, UINT64_MAX, 0) != LZMA_OK) return false;
  std::vector<uint8_t> inBuf(1 << 16), outBuf(1 << 20);
  lzma_action action = LZMA_RUN;
  bool ok = false;
  for (;;) {
    if (strm.avail_in == 0 && action == LZMA_RUN) {
      src.read(reinterpret_cast<char*>(inBuf.data()), static_cast<std::streamsize>(inBuf.size()));
      strm.next_in = inBuf.data();
      strm.avail_in = static_cast<size_t>(src.gcount());
      if (src.eof()) action = LZMA_FINISH;
    }
    strm.next_out = outBuf.data();
    strm.avail_out = outBuf.size();
    lzma_ret r = lzma_code(&strm, action);
    dst.write(reinterpret_cast<const char*>(outBuf.data()),
              static_cast<std::streamsize>(outBuf.size() - strm.avail_out));
    if (r == LZMA_STREAM_END) {
      ok = true;
      break;
    }
    if (r != LZMA_OK) break;
  }
  lzma_end(&strm);
  return ok && dst.good();
}

// The unpacked copy of the committed fixture rel + ".img.xz" ("fat/fat32", "ntfs/ntfs_c4k"),
// named after it, made once per process and shared by its tests, which only read it (a test
// that patches an image unpacks a copy of its own). Empty when the fixture cannot be unpacked.
inline std::filesystem::path SharedFixtureImage(const std::string& rel) {
  static ScratchDir* dir = new ScratchDir;  // removed at exit below
  static std::mutex lock;
  static std::map<std::string, std::filesystem::path> made;
  static bool registered = false;
  std::lock_guard<std::mutex> guard(lock);
  if (!registered) {
    registered = true;
    std::atexit([] { delete dir; });
  }
  auto it = made.find(rel);
  if (it != made.end()) return it->second;
  // A folder per fixture: two fixtures may share a file name.
  const std::filesystem::path folder = dir->Path() / std::to_string(made.size());
  std::filesystem::create_directories(folder);
  const std::filesystem::path img = folder / (std::filesystem::path(rel).filename().string() + ".img");
  if (!UnpackXz(FixturePath(rel + ".img.xz"), img)) return {};
  return made.emplace(rel, img).first->second;
}

// SHA-256 (FIPS 180-4), streaming. Defined in fixture_support.cpp, which is compiled optimised
// in every build, not with the test sources' own options: the tests hash hundreds of MiB,
// which unoptimised took seconds of many executables' time.
class Sha256 {
 public:
  Sha256() { Reset(); }
  void Reset();
  void Update(const uint8_t* p, size_t n);
  std::string Hex();
  static std::string Of(const std::vector<uint8_t>& data) {
    Sha256 s;
    s.Update(data.data(), data.size());
    return s.Hex();
  }

 private:
  void Compress(const uint8_t* b);
  uint32_t m_h[8];
  uint8_t m_block[64];
  size_t m_fill;
  uint64_t m_len;
};

// SHA-256 of a byte range, as lower-case hex.
inline std::string Sha256Hex(const uint8_t* data, size_t n) {
  Sha256 s;
  s.Update(data, n);
  return s.Hex();
}
inline std::string Sha256Hex(const std::vector<uint8_t>& v) { return Sha256Hex(v.data(), v.size()); }

// SHA-256 of a file's bytes, as lower-case hex; "" when the file cannot be read. Read in
// pieces into one buffer per thread that is kept (recovered trees of thousands of files are
// checked this way, and a buffer of this size is a fresh mapping each time under the
// sanitizers); defined in fixture_support.cpp.
std::string Sha256OfFile(const std::filesystem::path& p);

}  // namespace qxtest
