// Helpers shared by the compound-file tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/compound/compound_file.h"
#include "platform/compound/compound_writer.h"

namespace cfbtest {

// Decompresses a committed .gz fixture with the gzip tool; empty when that fails.
inline std::vector<uint8_t> GunzipFile(const std::filesystem::path& path) {
  // Reads in 64 KiB blocks until fread returns 0. popen merges no streams here, and gzip's
  // messages go to /dev/null, so an empty result is the one sign of failure.
  std::vector<uint8_t> out;
  std::string cmd = "gzip -dc '" + path.string() + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.insert(out.end(), buf, buf + n);
  // A nonzero status drops bytes already decoded, so a damaged fixture can't pass for a short one.
  if (pclose(p) != 0) out.clear();
  return out;
}

// Runs a shell command and returns what it printed on standard output, and its status.
inline std::string RunCommand(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  // With no pipe the status is -1; otherwise it is the raw value from pclose, a wait status in
  // which exit code 1 reads as 256 on Linux.
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

// The lead byte sets the length and its payload bits, and each following byte adds six more: E4 B8
// AD gives 0x4E2D. Each code point becomes one wchar_t.
inline std::wstring FromUtf8(const std::string& s) {
  std::wstring out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      len = 2;
    }
    for (size_t k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(static_cast<wchar_t>(cp));
    i += len;
  }
  return out;
}

inline std::string ToUtf8(const std::wstring& w) {
  std::string out;
  for (wchar_t wc : w) {
    auto cp = static_cast<uint32_t>(wc);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Reads bytes off to off + 3 without a bounds check. 78 56 34 12 gives 0x12345678.
inline uint32_t GetLe32(const std::vector<uint8_t>& b, size_t off) {
  return static_cast<uint32_t>(b[off]) | (static_cast<uint32_t>(b[off + 1]) << 8) |
         (static_cast<uint32_t>(b[off + 2]) << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}

// Overwrites four existing bytes and never grows the vector.
inline void PutLe32(std::vector<uint8_t>* b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Content of a test stream: every byte depends on the seed and the position.
inline std::vector<uint8_t> StreamBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  // Unsigned arithmetic wraps, so a seed gives the same bytes on each run, and a shorter stream is
  // a prefix of a longer one with that seed.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after short periods.
    v[i] = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

}  // namespace cfbtest
