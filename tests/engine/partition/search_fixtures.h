// Disk images of the lost-partition search tests: stored as their non-zero blocks
// (tests/fixtures/lostpart/make_search_fixtures.sh) and unpacked into sparse files.
#pragma once

#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disk/identity/PhysicalDiskList.h"
#include "platform/qx_drivemap.h"
#include "test_support.h"

namespace searchtest {

// Decodes a whole .xz file and appends the result to out. An input with no bytes returns false
// before the decoder is set up; a later failure can leave partly decoded bytes in out, so use them
// only on true.
inline bool UnpackXzToMemory(const std::filesystem::path& in, std::vector<uint8_t>* out) {
  const std::vector<uint8_t> packed = qxtest::ReadFileBytes(in);
  if (packed.empty()) return false;
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&strm, UINT64_MAX, 0) != LZMA_OK) return false;
  strm.next_in = packed.data();
  strm.avail_in = packed.size();
  std::vector<uint8_t> buf(1 << 20);
  lzma_ret r = LZMA_OK;
  // All input is supplied up front, so LZMA_FINISH applies from the first call and only the output
  // buffer is renewed. An image of 2.5 MiB takes at least three passes through the 1 MiB buffer; a
  // cut-off stream ends in an error code, not an endless loop.
  while (r == LZMA_OK) {
    strm.next_out = buf.data();
    strm.avail_out = buf.size();
    r = lzma_code(&strm, LZMA_FINISH);
    out->insert(out->end(), buf.data(), buf.data() + (buf.size() - strm.avail_out));
  }
  lzma_end(&strm);
  return r == LZMA_STREAM_END;
}

// Writes the image of a .sparse.xz fixture as a sparse file; false when it is missing or bad.
inline bool UnpackSparse(const std::filesystem::path& in, const std::filesystem::path& out) {
  std::vector<uint8_t> d;
  if (!UnpackXzToMemory(in, &d) || d.size() < 16 || std::memcmp(d.data(), "QXSPARSE", 8) != 0) return false;
  uint64_t total = 0;
  std::memcpy(&total, d.data() + 8, 8);
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  // Setting the full length first makes every range that no block covers read back as zeros.
  bool ok = ::ftruncate(fd, static_cast<off_t>(total)) == 0;
  size_t pos = 16;
  // Each record is an 8-byte disk offset, a 4-byte length and that many data bytes; an offset of
  // all ones ends the list.
  while (ok && pos + 12 <= d.size()) {
    uint64_t off = 0;
    uint32_t len = 0;
    std::memcpy(&off, d.data() + pos, 8);
    std::memcpy(&len, d.data() + pos + 8, 4);
    pos += 12;
    if (off == UINT64_MAX) break;
    // pos is at most d.size() here, so the subtraction can't wrap. An overlong block or a short
    // write ends the loop with false.
    ok = len <= d.size() - pos &&
         ::pwrite(fd, d.data() + pos, len, static_cast<off_t>(off)) == static_cast<ssize_t>(len);
    pos += len;
  }
  ::close(fd);
  return ok;
}

// One lost partition of a fixture's expected list.
struct ExpectedPartition {
  int32_t Type = 0;
  uint64_t Boot = 0;  // disk sector of the boot sector
  uint64_t Sectors = 0;
  std::wstring Label;
};

// Reads tab-separated rows of type, boot sector, sector count and label. A line without tabs, such
// as a blank one, is skipped; a field that doesn't start with a number makes the conversion throw.
inline std::vector<ExpectedPartition> ReadExpected(const std::filesystem::path& tsv) {
  std::vector<ExpectedPartition> out;
  std::ifstream in(tsv);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    ExpectedPartition e;
    size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
    if (c == std::string::npos) continue;
    e.Type = std::stoi(line.substr(0, a));
    e.Boot = std::stoull(line.substr(a + 1, b - a - 1));
    e.Sectors = std::stoull(line.substr(b + 1, c - b - 1));
    const std::string label = line.substr(c + 1);
    // Widens byte by byte, which suits ASCII labels but does not decode UTF-8.
    e.Label.assign(label.begin(), label.end());
    out.push_back(e);
  }
  return out;
}

// A fixture disk unpacked and mapped as a physical drive, with its disk record.
struct MappedFixtureDisk {
  qxtest::ScratchDir dir;
  int number = -1;
  DiskIdentity identity;

  // Unpacks before mapping, so a bad fixture leaves number at -1 and identity untouched.
  // sectorSize must not be zero.
  bool Open(const std::string& name, uint32_t sectorSize) {
    const std::filesystem::path image = dir / (name + ".img");
    if (!UnpackSparse(qxtest::FixturePath("lostpart/" + name + ".sparse.xz"), image)) return false;
    number = qx::CDriveMap::Instance().MapDisk(image.string());
    identity.DriveIndex = number;
    identity.SectorSize = sectorSize;
    identity.Bytes = std::filesystem::file_size(image);
    // Counts whole sectors: 1048576 bytes give 2048 at 512 bytes each, or 256 at 4096.
    identity.Sectors = identity.Bytes / sectorSize;
    identity.DevicePath = image.string();
    identity.IsImage = true;
    return number >= 0;
  }
};

}  // namespace searchtest
