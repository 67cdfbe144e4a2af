// A small UDF image built in memory for the reader tests: 512-byte sectors, the anchor at
// sector 256, a main volume descriptor sequence at sector 32, the partition from sector
// 300, the file set descriptor at logical block 0 and the root's extended file entry at
// block 1. Tests place file entries, identifiers and directory data where they need them.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "disk/fs/ntfs/ntfs_bytes.h"
#include "disk/fs/udf/UDFScanCallback.h"
#include "disk/fs/udf/UDFVolume.h"
#include "platform/qx_fakedevice.h"

namespace udftest {

constexpr uint32_t kSector = 512;

struct Ts {
  uint16_t year = 2018;
  uint8_t month = 12, day = 20, hour = 9, minute = 5;
};

// A descriptor tag with its checksum.
inline void SetTag(uint8_t* d, uint16_t id, uint32_t location) {
  PutLe16(d, id);
  PutLe16(d + 2, 2);
  PutLe32(d + 12, location);
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + d[i]);
  d[4] = sum;
}
inline void PutTs(uint8_t* p, const Ts& t) {
  PutLe16(p, 0x1000);
  PutLe16(p + 2, t.year);
  p[4] = t.month;
  p[5] = t.day;
  p[6] = t.hour;
  p[7] = t.minute;
}

inline std::vector<uint8_t> Name8(const std::wstring& s) {
  std::vector<uint8_t> v{8};
  for (wchar_t c : s) v.push_back(static_cast<uint8_t>(c));
  return v;
}
inline std::vector<uint8_t> Name16(const std::wstring& s) {
  std::vector<uint8_t> v{16};
  for (wchar_t c : s) {
    v.push_back(static_cast<uint8_t>(c >> 8));
    v.push_back(static_cast<uint8_t>(c));
  }
  return v;
}
// Allocation descriptors: short (8), long (16), extended (20).
inline std::vector<uint8_t> Ad(size_t size, uint32_t length, uint32_t block) {
  std::vector<uint8_t> v(size);
  PutLe32(&v[0], length);
  PutLe32(&v[size == 20 ? 12 : 4], block);
  return v;
}
inline std::vector<uint8_t> ShortAd(uint32_t length, uint32_t block) { return Ad(8, length, block); }
inline std::vector<uint8_t> LongAd(uint32_t length, uint32_t block) { return Ad(16, length, block); }
inline std::vector<uint8_t> ExtAd(uint32_t length, uint32_t block) { return Ad(20, length, block); }
inline std::vector<uint8_t> Cat(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A file identifier descriptor padded to a multiple of 4 bytes.
inline std::vector<uint8_t> Fid(uint8_t characteristics, uint32_t icbBlock, const std::vector<uint8_t>& ident,
                                uint16_t lengthIU = 0) {
  const size_t len = 38 + lengthIU + ident.size();
  std::vector<uint8_t> v((len + 3) & ~size_t{3}, 0);
  v[18] = characteristics;
  v[19] = static_cast<uint8_t>(ident.size());
  PutLe32(&v[20], kSector);
  PutLe32(&v[24], icbBlock);
  PutLe16(&v[36], lengthIU);
  if (!ident.empty()) std::memcpy(&v[38 + lengthIU], ident.data(), ident.size());
  SetTag(v.data(), 257, icbBlock);
  return v;
}
inline std::vector<uint8_t> Parent(uint32_t icbBlock) { return Fid(0x0A, icbBlock, {}); }

class Image {
 public:
  explicit Image(uint32_t sectors = 2048, uint32_t partStart = 300)
      : img(size_t{sectors} * kSector), start(partStart) {
    length = sectors - partStart;
    uint8_t* a = Sector(256);
    PutLe32(a + 16, 16 * kSector);
    PutLe32(a + 20, 32);
    SetTag(a, 2, 256);
    SetTag(Sector(32), 1, 32);
    uint8_t* pd = Sector(33);
    PutLe32(pd + 188, start);
    PutLe32(pd + 192, length);
    SetTag(pd, 5, 33);
    uint8_t* lvd = Sector(34);
    PutLe32(lvd + 212, kSector);
    PutLe32(lvd + 252, 0);
    PutLe32(lvd + 436, 64);
    SetTag(lvd, 6, 34);
    SetTag(Sector(64), 9, 64);
    uint8_t* fsd = Block(0);
    PutLe32(fsd + 404, 1);
    SetTag(fsd, 256, 0);
  }

  uint8_t* Sector(uint64_t s) { return img.data() + s * kSector; }
  uint8_t* Block(uint32_t b) { return Sector(uint64_t{start} + b); }

  // An extended file entry at block.
  void FileEntry(uint32_t block, uint16_t icbFlags, uint64_t size, uint64_t uid,
                 const std::vector<uint8_t>& area, Ts t = {}, uint16_t tagId = 266) {
    uint8_t* e = Block(block);
    std::memset(e, 0, kSector);
    PutLe16(e + 34, icbFlags);
    PutLe64(e + 56, size);
    PutLe64(e + 64, size);
    PutTs(e + 92, t);
    PutLe64(e + 200, uid);
    PutLe32(e + 212, static_cast<uint32_t>(area.size()));
    std::memcpy(e + 216, area.data(), std::min<size_t>(area.size(), kSector - 216));
    SetTag(e, tagId, block);
  }
  // Identifiers written one after the other from block on.
  void Data(uint32_t block, const std::vector<uint8_t>& bytes) {
    std::memcpy(Block(block), bytes.data(), bytes.size());
  }
  // A directory whose file entry lies at feBlock and whose identifiers (a parent entry
  // first) lie at dataBlock, with one short allocation descriptor.
  void Directory(uint32_t feBlock, uint32_t dataBlock, std::vector<std::vector<uint8_t>> fids, uint64_t uid,
                 Ts t = {}) {
    fids.insert(fids.begin(), Parent(1));
    const std::vector<uint8_t> data = Cat(fids);
    Data(dataBlock, data);
    FileEntry(feBlock, 0, data.size(), uid, ShortAd(static_cast<uint32_t>(data.size()), dataBlock), t);
  }
  // The root: file entry at block 1, its identifiers at block 2.
  void Root(std::vector<std::vector<uint8_t>> fids, Ts t = {}) { Directory(1, 2, std::move(fids), 1, t); }
  // A file whose data lies at dataBlock.
  void File(uint32_t feBlock, uint32_t dataBlock, const std::vector<uint8_t>& bytes, uint64_t uid,
            Ts t = {}) {
    Data(dataBlock, bytes);
    FileEntry(feBlock, 0, bytes.size(), uid, ShortAd(static_cast<uint32_t>(bytes.size()), dataBlock), t);
  }

  qx::FileHandle Handle(std::function<uint32_t(int64_t, uint32_t)> failRead = nullptr) const {
    qx::FakeDeviceSpec spec;
    spec.bytes = img;
    spec.failRead = std::move(failRead);
    return qx::CreateFakeDeviceHandle(std::move(spec));
  }

  std::vector<uint8_t> img;
  uint32_t start;
  uint32_t length;
};

// One reported file.
struct Found {
  std::wstring name, time, path;
  uint64_t size = 0;
  uint16_t kind = 0;
  std::vector<uint8_t> descs;
};

// A report callback that keeps what it is told.
class Collector final : public IUDFScanCallback {
 public:
  void OnFileFound(std::wstring name, uint64_t size, std::wstring timeText, std::wstring path,
                   const UdfDescriptorRecord* d) override {
    Found f{name, timeText, path, size, 0, {}};
    if (d) {
      f.kind = d->Kind;
      if (d->Data) f.descs.assign(d->Data, d->Data + d->Length);
    }
    found.push_back(std::move(f));
  }
  bool IsStopped() override { return stopAfter >= 0 && ++stopCalls > stopAfter; }
  uint32_t WaitWhilePaused() override { return 0; }
  void ReportPosition(uint64_t p) override { positions.push_back(p); }
  void SetTotal(uint64_t t) override { totals.push_back(t); }

  const Found* Get(const std::wstring& path, const std::wstring& name) const {
    for (const auto& f : found)
      if (f.path == path && f.name == name) return &f;
    return nullptr;
  }
  size_t Count(const std::wstring& name) const {
    size_t n = 0;
    for (const auto& f : found) n += f.name == name;
    return n;
  }

  std::vector<Found> found;
  std::vector<uint64_t> positions, totals;
  int stopAfter = -1;
  int stopCalls = 0;
};

// Opens the volume over the image and walks its root with the collector.
inline bool OpenAndWalk(CUDFVolume& v, const Image& im, Collector& c,
                        std::function<uint32_t(int64_t, uint32_t)> failRead = nullptr) {
  const bool ok = v.OpenHandle(im.Handle(std::move(failRead)), 0);
  v.m_pCallback = &c;
  v.ClearVisited();
  v.ReadDirectory(v.m_RootEntry, v.m_RootRecord, L"");
  return ok;
}

// A file's bytes read back through its descriptors, as the recovery reads them.
inline std::vector<uint8_t> ReadBack(CUDFVolume& v, const Found& f, bool* ok) {
  std::vector<uint8_t> out;
  *ok = true;
  if (f.kind == 3) {
    out = f.descs;
  } else {
    UdfDescriptorRecord rec{f.kind, static_cast<uint32_t>(f.descs.size()), f.descs.data()};
    uint32_t size = 0;
    if (v.GetAllocatedSize(rec, &size) == 0 && f.size != 0) *ok = false;
    for (uint32_t n = 0; size != 0 && n < rec.Length / size; ++n) {
      uint32_t first = 0, end = 0;
      if (!v.GetExtent(rec, &first, &end, static_cast<int>(n))) {
        *ok = false;
        break;
      }
      std::vector<uint8_t> buf(end - first);
      if (!v.ReadSectors(first, buf.size(), buf.data())) *ok = false;
      out.insert(out.end(), buf.begin(), buf.end());
    }
  }
  if (out.size() > f.size) out.resize(f.size);
  return out;
}

}  // namespace udftest
