// Shared pieces of the archive and disc-image plug-in tests (fmt_7z, fmt_rar, fmt_cab,
// fmt_iso, fmt_gzip): the text exports called as the program calls them, with the bytes
// behind the length the plug-in is told watched, and the second opinions' listings.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "fixture_support.h"
#include "plugin_test_support.h"

namespace archtest {

// What a text export gave.
struct TextResult {
  int32_t Result = 0;
  std::string Text;
  bool Overran = false;  // a byte at or behind len was written
};

// A buffer of len bytes holding the extension, followed by 64 watched bytes.
class CWatchedBuffer {
 public:
  CWatchedBuffer(int32_t len, const std::string& extension)
      : m_nLen(len), m_Bytes(static_cast<size_t>(len) + 64, 'W') {
    std::fill(m_Bytes.begin(), m_Bytes.begin() + len, '\0');
    std::copy(extension.begin(), extension.begin() + std::min<size_t>(extension.size(), len - 1),
              m_Bytes.begin());
  }
  char* Data() { return m_Bytes.data(); }
  TextResult Finish(int32_t result) const {
    TextResult out;
    out.Result = result;
    out.Overran = std::any_of(m_Bytes.begin() + m_nLen, m_Bytes.end(), [](char c) { return c != 'W'; });
    out.Text.assign(m_Bytes.data(), strnlen(m_Bytes.data(), static_cast<size_t>(m_nLen)));
    return out;
  }

 private:
  int32_t m_nLen;
  std::vector<char> m_Bytes;
};

// GetPreviewText over a copy of data, told len (the preview pane's 1921 by default).
inline TextResult PreviewText(const CPluginModule& plugin, const std::vector<uint8_t>& data,
                              int32_t len = 1921, const std::string& extension = "x") {
  CWatchedBuffer buffer(len, extension);
  auto proc = plugin.GetFunction<GetPreviewTextProc>(kExportGetPreviewText);
  return buffer.Finish(proc(data.data(), data.size(), buffer.Data(), len));
}

// GetThumbnailText over a reader at offset of image, with the window the program gives a
// deep-scan item of size bytes, told len (the list's 300 by default). keptPosition, when
// given, says whether the reader stood where it was before the call.
inline TextResult ThumbnailText(const CPluginModule& plugin, const std::vector<uint8_t>& image,
                                int64_t offset, uint64_t size, int32_t len = 300,
                                bool* keptPosition = nullptr, int64_t window = -1) {
  qxtest::MemoryDevice device(image);
  const int64_t wanted =
      window >= 0 ? window
                  : std::min<int64_t>(static_cast<int64_t>(size / 512 + 1) * 512, kMaxReadWindowSize);
  CDiskMappingPointer reader(device.Handle(), offset, 0, wanted);
  EXPECT_EQ(reader.SeekTo(offset), 1);
  const int64_t before = reader.GetPosition();
  CWatchedBuffer buffer(len, "x");
  auto proc = plugin.GetFunction<GetThumbnailTextProc>(kExportGetThumbnailText);
  TextResult out = buffer.Finish(proc(&reader, size, buffer.Data(), len));
  if (keptPosition != nullptr) *keptPosition = reader.GetPosition() == before;
  return out;
}

// The lines of a second opinion's listing beside a fixture (NAME.names).
inline std::vector<std::string> ListingOf(const std::string& fixture) {
  std::ifstream in(qxtest::FixturePath("plugins/" + fixture + ".names"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  EXPECT_FALSE(lines.empty()) << fixture;
  return lines;
}

// The distinct top-level names of a listing in its order (separator / ; a leading / is
// dropped), at most limit, each followed by eol.
inline std::string TopLevelNames(const std::vector<std::string>& paths, size_t limit, const std::string& eol,
                                 bool onlyConsecutiveRepeats = false) {
  std::vector<std::string> seen;
  std::string out;
  for (std::string p : paths) {
    if (!p.empty() && p[0] == '/') p.erase(0, 1);
    p = p.substr(0, p.find('/'));
    if (p.empty()) continue;
    const bool repeat = onlyConsecutiveRepeats ? (!seen.empty() && seen.back() == p)
                                               : std::find(seen.begin(), seen.end(), p) != seen.end();
    if (repeat) continue;
    if (seen.size() == limit) break;
    seen.push_back(p);
    out += p + eol;
  }
  return out;
}

// An xz-packed fixture's bytes.
inline std::vector<uint8_t> PackedFixture(const std::string& name) {
  qxtest::ScratchDir dir;
  const auto out = dir.Path() / "unpacked";
  EXPECT_TRUE(qxtest::UnpackXz(qxtest::FixturePath("plugins/" + name), out)) << name;
  return qxtest::ReadFileBytes(out);
}

inline std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t n) {
  return std::vector<uint8_t>(bytes.begin(),
                              bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size())));
}

}  // namespace archtest
