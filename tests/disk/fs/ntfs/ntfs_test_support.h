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
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/Lznt1.h"
#include "disk/fs/ntfs/NTFSVolume.h"
#include "fixture_support.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_fakedevice.h"
#include "platform/qx_strings.h"
#include "test_support.h"

namespace ntfstest {

using qxtest::Sha256;

inline bool DecompressXzFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  return qxtest::UnpackXz(from, to);
}

// ---- Fixture images ----

// The decompressed image of a fixture, made once per test process.
inline std::filesystem::path FixtureImage(const std::string& name) {
  return qxtest::SharedFixtureImage("ntfs/" + name);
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
  bool Has(const std::string& flag) const {
    return ("," + flags + ",").find("," + flag + ",") != std::string::npos;
  }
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
  const bool compressed = nr && (data->Header().GetU16LE(12) & 0x00FF) != 0;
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
    if (DecompressLznt1(plain.data(), raw.data(), input, &inLeft, &outLeft, static_cast<uint32_t>(unit)) !=
        0) {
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
    Open(std::move(spec), bootstrap, std::move(onRead), std::move(failRead));
  }
  // Over a view of bytes that need only live until the constructor returns (the device holds
  // its own copy): for volumes opened many times over one image, without a copy of it each.
  explicit CMemoryVolume(std::span<const uint8_t> view, bool bootstrap = true,
                         std::function<void(int64_t, uint32_t)> onRead = nullptr,
                         std::function<uint32_t(int64_t, uint32_t)> failRead = nullptr) {
    qx::FakeDeviceSpec spec;
    spec.bytes = view;
    Open(std::move(spec), bootstrap, std::move(onRead), std::move(failRead));
  }
  void SetGeometry(uint16_t sector, uint32_t cluster, uint32_t record, uint32_t index, uint64_t mftOffset) {
    m_wBytesPerSector = sector;
    m_dwClusterSize = cluster;
    m_dwFileRecordSize = record;
    m_dwIndexBlockSize = index;
    m_ullMftOffset = mftOffset;
  }
  void Bootstrap() { LoadMftRecord(); }

 private:
  void Open(qx::FakeDeviceSpec spec, bool bootstrap, std::function<void(int64_t, uint32_t)> onRead,
            std::function<uint32_t(int64_t, uint32_t)> failRead) {
    spec.onRead = std::move(onRead);
    spec.failRead = std::move(failRead);
    const std::span<const uint8_t> bytes =
        spec.data.empty() ? spec.bytes : std::span<const uint8_t>(spec.data);
    const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 512));
    m_hVolume = qx::CreateFakeDeviceHandle(std::move(spec));
    if (head.size() == 512) TakeGeometry(head.data(), head.size(), false);
    if (bootstrap) LoadMftRecord();
  }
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
