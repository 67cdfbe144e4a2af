// Helpers of the NTFS reader tests: the committed fixture images (xz-compressed, with
// their manifests and The Sleuth Kit's listings), SHA-256, a volume over bytes in memory,
// and record patching for damaged-image cases.
#pragma once

#include <lzma.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/Lznt1.h"
#include "disk/fs/ntfs/NTFSVolume.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_fakedevice.h"
#include "platform/qx_strings.h"
#include "test_support.h"

namespace ntfstest {

// ---- SHA-256 (FIPS 180-4) ----

class Sha256 {
 public:
  Sha256() { Reset(); }
  void Reset() {
    static const uint32_t init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(m_h, init, sizeof m_h);
    m_len = 0;
    m_fill = 0;
  }
  void Update(const uint8_t* p, size_t n) {
    m_len += n;
    while (n > 0) {
      const size_t take = std::min(n, size_t{64} - m_fill);
      std::memcpy(m_block + m_fill, p, take);
      m_fill += take;
      p += take;
      n -= take;
      if (m_fill == 64) {
        Compress(m_block);
        m_fill = 0;
      }
    }
  }
  std::string Hex() {
    const uint64_t bits = m_len * 8;
    const uint8_t pad = 0x80;
    Update(&pad, 1);
    const uint8_t zero = 0;
    while (m_fill != 56) Update(&zero, 1);
    uint8_t len[8];
    for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Update(len, 8);
    char out[65];
    for (int i = 0; i < 8; ++i) std::snprintf(out + 8 * i, 9, "%08x", m_h[i]);
    return std::string(out, 64);
  }
  static std::string Of(const std::vector<uint8_t>& data) {
    Sha256 s;
    s.Update(data.data(), data.size());
    return s.Hex();
  }

 private:
  static uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
  void Compress(const uint8_t* b) {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      w[i] = (uint32_t{b[4 * i]} << 24) | (uint32_t{b[4 * i + 1]} << 16) | (uint32_t{b[4 * i + 2]} << 8) | b[4 * i + 3];
    }
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = m_h[0], bb = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4], f = m_h[5], g = m_h[6], h = m_h[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = bb;
      bb = a;
      a = t1 + t2;
    }
    m_h[0] += a;
    m_h[1] += bb;
    m_h[2] += c;
    m_h[3] += d;
    m_h[4] += e;
    m_h[5] += f;
    m_h[6] += g;
    m_h[7] += h;
  }
  uint32_t m_h[8];
  uint8_t m_block[64];
  size_t m_fill;
  uint64_t m_len;
};

// ---- xz ----

inline bool DecompressXzFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::vector<uint8_t> in = qxtest::ReadFileBytes(from);
  if (in.empty()) return false;
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&s, UINT64_MAX, 0) != LZMA_OK) return false;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  std::vector<uint8_t> buf(1 << 20);
  s.next_in = in.data();
  s.avail_in = in.size();
  lzma_ret r = LZMA_OK;
  while (r == LZMA_OK) {
    s.next_out = buf.data();
    s.avail_out = buf.size();
    r = lzma_code(&s, LZMA_FINISH);
    out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size() - s.avail_out));
  }
  lzma_end(&s);
  return r == LZMA_STREAM_END && out.good();
}

// ---- Fixture images ----

// The decompressed image of a fixture, made once per test process.
inline std::filesystem::path FixtureImage(const std::string& name) {
  static qxtest::ScratchDir* dir = new qxtest::ScratchDir;  // removed at exit below
  static std::map<std::string, std::filesystem::path> made;
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit([] { delete dir; });
  }
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  const std::filesystem::path img = dir->Path() / (name + ".img");
  if (!DecompressXzFile(qxtest::FixturePath("ntfs/" + name + ".img.xz"), img)) return {};
  made[name] = img;
  return img;
}

// Maps a file as the volume with this letter and gives its root ("N:\").
inline std::wstring MapAsVolume(wchar_t letter, const std::filesystem::path& file) {
  qx::CDriveMap::Instance().MapVolume(letter, file.string());
  return std::wstring(1, letter) + L":\\";
}

struct ManifestEntry {
  bool deleted = false;
  uint64_t inode = 0;
  bool dir = false;
  uint64_t size = 0;
  std::string sha;
  std::string tskSha;
  std::string flags;
  std::string path;
  std::vector<std::string> alt;
  bool Has(const std::string& flag) const { return ("," + flags + ",").find("," + flag + ",") != std::string::npos; }
  std::string Name() const { return path.substr(path.rfind('/') + 1); }
  std::string Parent() const {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
};

inline std::vector<std::string> SplitTabs(const std::string& line, char sep = '\t') {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, sep)) out.push_back(cell);
  return out;
}

inline std::vector<ManifestEntry> LoadManifest(const std::string& name) {
  std::vector<ManifestEntry> out;
  std::ifstream in(qxtest::FixturePath("ntfs/" + name + ".manifest.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto c = SplitTabs(line);
    if (c.size() < 9) continue;
    ManifestEntry e;
    e.deleted = c[0] == "deleted";
    e.inode = std::stoull(c[1]);
    e.dir = c[2] == "d";
    e.size = std::stoull(c[3]);
    e.sha = c[4];
    e.tskSha = c[5];
    e.flags = c[6];
    e.path = c[7];
    if (c[8] != "-") e.alt = SplitTabs(c[8], '|');
    out.push_back(e);
  }
  return out;
}

struct Geometry {
  uint32_t sector = 0, cluster = 0, record = 0, index = 0;
  uint64_t mftLcn = 0;
};

inline Geometry LoadGeometry(const std::string& name) {
  std::ifstream in(qxtest::FixturePath("ntfs/" + name + ".geometry.tsv"));
  std::string header, line;
  std::getline(in, header);
  std::getline(in, line);
  const auto c = SplitTabs(line);
  Geometry g;
  if (c.size() >= 5) {
    g.sector = std::stoul(c[0]);
    g.cluster = std::stoul(c[1]);
    g.record = std::stoul(c[2]);
    g.index = std::stoul(c[3]);
    g.mftLcn = std::stoull(c[4]);
  }
  return g;
}

// One line of `fls -rp` / `fls -rdp`: "r/r * 83-128-2:\tmany/x.dat".
struct FlsEntry {
  std::string type;  // "r/r", "d/d", "-/r", ...
  bool deleted = false;
  uint64_t inode = 0;
  std::string attr;  // "128-2", empty for entries without one
  std::string path;
};

inline std::vector<FlsEntry> LoadFls(const std::string& name, const std::string& kind) {
  std::vector<FlsEntry> out;
  std::ifstream in(qxtest::FixturePath("ntfs/" + name + "." + kind + ".txt"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    FlsEntry e;
    std::istringstream head(line.substr(0, tab));
    std::string inode;
    head >> e.type;
    head >> inode;
    if (inode == "*") {
      e.deleted = true;
      head >> inode;
    }
    if (!inode.empty() && inode.back() == ':') inode.pop_back();
    const size_t dash = inode.find('-');
    e.inode = std::stoull(inode.substr(0, dash));
    if (dash != std::string::npos) e.attr = inode.substr(dash + 1);
    e.path = line.substr(tab + 1);
    out.push_back(e);
  }
  return out;
}

// ---- Reading a file's data the way the recovery does ----

// The unnamed $DATA of a record, decompressed per compression unit (16 clusters): a unit
// whose clusters are all allocated is stored as is, one without allocated clusters is
// zeros, any other holds LZNT1 chunks in its allocated clusters.
inline bool ReadFileData(CFileRecord& record, std::vector<uint8_t>* out, std::string* why = nullptr) {
  out->clear();
  CAttrBase* data = record.GetUnnamedDataAttr();
  if (!data) {
    if (why) *why = "no unnamed $DATA";
    return false;
  }
  const uint64_t size = data->GetDataSize(nullptr);
  out->resize(size);
  auto* nr = dynamic_cast<CAttrNonResident*>(data);
  const bool compressed = nr && (data->Header().U16(12) & 0x00FF) != 0;
  if (!compressed) {
    for (uint64_t off = 0; off < size;) {
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(65536, size - off));
      uint32_t got = 0;
      if (!data->ReadData(&off, out->data() + off, n, &got) || got != n) {
        if (why) *why = "ReadData failed at " + std::to_string(off);
        return false;
      }
      off += n;
    }
    return true;
  }
  CNTFSVolume* volume = record.GetVolume();
  const uint64_t cs = volume->m_dwClusterSize;
  const uint64_t unit = 16 * cs;
  std::vector<tagDataRun_Entry> runs;
  nr->GetDataRuns().ForEach([&](const tagDataRun_Entry* r) { runs.push_back(*r); });
  std::vector<uint8_t> raw(unit), plain(65536);
  for (uint64_t off = 0; off < size; off += unit) {
    const uint64_t vcn = off / cs;
    uint64_t allocated = 0;
    for (const auto& r : runs) {
      if (r.LCN == -1) continue;
      const uint64_t lo = std::max(vcn, r.StartVCN), hi = std::min(vcn + 15, r.LastVCN);
      if (lo <= hi) allocated += hi - lo + 1;
    }
    const auto n = static_cast<size_t>(std::min<uint64_t>(unit, size - off));
    if (allocated == 0) continue;  // zeros
    if (allocated == 16) {
      uint32_t got = 0;
      if (!data->ReadData(&off, out->data() + off, static_cast<uint32_t>(n), &got) || got != n) {
        if (why) *why = "stored unit unreadable at " + std::to_string(off);
        return false;
      }
      continue;
    }
    uint32_t got = 0;
    if (!data->ReadDataRaw(&off, raw.data(), static_cast<uint32_t>(unit), &got)) {
      if (why) *why = "raw read failed at " + std::to_string(off);
      return false;
    }
    const auto input = static_cast<uint32_t>(std::min<uint64_t>(got, allocated * cs));
    int inLeft = 0, outLeft = 0;
    std::fill(plain.begin(), plain.end(), 0);
    if (DecompressLznt1(plain.data(), raw.data(), input, &inLeft, &outLeft, static_cast<uint32_t>(unit)) != 0) {
      if (why) *why = "LZNT1 failed at " + std::to_string(off);
      return false;
    }
    std::memcpy(out->data() + off, plain.data(), n);
  }
  return true;
}

// ---- A volume over bytes in memory ----

// An NTFS volume whose device is a fake handle over the given bytes, with the geometry
// taken from the boot sector at byte 0 (or set by the test).
class CMemoryVolume : public CNTFSVolume {
 public:
  explicit CMemoryVolume(std::vector<uint8_t> bytes, bool bootstrap = true,
                         std::function<void(int64_t, uint32_t)> onRead = nullptr,
                         std::function<uint32_t(int64_t, uint32_t)> failRead = nullptr) {
    qx::FakeDeviceSpec spec;
    spec.data = std::move(bytes);
    spec.onRead = std::move(onRead);
    spec.failRead = std::move(failRead);
    const std::vector<uint8_t> head(spec.data.begin(), spec.data.begin() + std::min<size_t>(spec.data.size(), 512));
    m_hVolume = qx::CreateFakeDeviceHandle(std::move(spec));
    if (head.size() == 512) TakeGeometry(head.data(), head.size(), false);
    if (bootstrap) LoadMftRecord();
  }
  void SetGeometry(uint16_t sector, uint32_t cluster, uint32_t record, uint32_t index, uint64_t mftOffset) {
    m_wBytesPerSector = sector;
    m_dwClusterSize = cluster;
    m_dwFileRecordSize = record;
    m_dwIndexBlockSize = index;
    m_ullMftOffset = mftOffset;
  }
  void Bootstrap() { LoadMftRecord(); }
};

// ---- Patching records of an image in memory ----

// Geometry read from the boot sector of an image in memory.
inline NtfsBootGeometry ImageGeometry(const std::vector<uint8_t>& image) {
  NtfsBootGeometry g;
  DecodeNtfsBootSector(image.data(), image.size(), false, &g);
  return g;
}

// Byte offset of record n of the image, assuming its first MFT run holds it.
inline size_t RecordOffset(const std::vector<uint8_t>& image, uint64_t n) {
  const NtfsBootGeometry g = ImageGeometry(image);
  return static_cast<size_t>(g.mftOffset + n * g.fileRecordSize);
}

// Takes record n out of the image with its update sequence applied.
inline std::vector<uint8_t> ReadRecord(const std::vector<uint8_t>& image, uint64_t n) {
  const NtfsBootGeometry g = ImageGeometry(image);
  const size_t off = RecordOffset(image, n);
  std::vector<uint8_t> rec(image.begin() + off, image.begin() + off + g.fileRecordSize);
  ApplyNtfsUpdateSequence(rec.data(), static_cast<uint32_t>(rec.size()));
  return rec;
}

// Protects a record with its update sequence again and puts it back into the image.
inline void WriteRecord(std::vector<uint8_t>* image, uint64_t n, std::vector<uint8_t> rec) {
  const uint16_t usaOffset = static_cast<uint16_t>(rec[4] | (rec[5] << 8));
  const uint16_t count = static_cast<uint16_t>(rec[6] | (rec[7] << 8));
  const uint8_t usn0 = rec[usaOffset], usn1 = rec[usaOffset + 1];
  for (uint32_t i = 1; i < count; ++i) {
    const size_t end = size_t{i} * 512 - 2;
    rec[usaOffset + 2 * i] = rec[end];
    rec[usaOffset + 2 * i + 1] = rec[end + 1];
    rec[end] = usn0;
    rec[end + 1] = usn1;
  }
  std::copy(rec.begin(), rec.end(), image->begin() + static_cast<std::ptrdiff_t>(RecordOffset(*image, n)));
}

// Offset of the first attribute of a type in a record (fixups applied), or 0.
inline size_t FindAttr(const std::vector<uint8_t>& rec, uint32_t type) {
  size_t off = rec[20] | (rec[21] << 8);
  while (off + 8 <= rec.size()) {
    uint32_t t = 0, len = 0;
    std::memcpy(&t, &rec[off], 4);
    std::memcpy(&len, &rec[off + 4], 4);
    if (t == 0xFFFFFFFF || len == 0) return 0;
    if (t == type) return off;
    off += len;
  }
  return 0;
}

}  // namespace ntfstest
