// Helpers for tests on committed fixtures: unpacking .xz files and SHA-256 of recovered
// bytes, to compare with the manifests written beside the fixtures.
#pragma once

#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
