// Fuzz target: the directory index. The input's first 4 KiB are the $INDEX_ROOT value,
// the rest the index blocks of the $INDEX_ALLOCATION (one run at LCN 1); lookups and the
// walk go through both.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "disk/fs/ntfs/fuzz/fuzz_common.h"
#include "disk/fs/ntfs/fuzz/fuzz_volume.h"

namespace {

void Put(std::vector<uint8_t>& b, size_t off, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t clusterSize = 512u << (data[0] & 7);
  ++data;
  --size;
  const size_t rootLength = std::min<size_t>(size, 700);
  std::vector<uint8_t> blocks(data + rootLength, data + size);
  const uint64_t clusters = std::max<uint64_t>(1, (blocks.size() + clusterSize - 1) / clusterSize);
  blocks.resize(clusters * clusterSize, 0);

  // The folder record: $INDEX_ROOT (resident) and $INDEX_ALLOCATION (LCN 1).
  std::vector<uint8_t> rec(4096, 0);
  std::memcpy(rec.data(), "FILE", 4);
  Put(rec, 4, 0x30, 2);
  Put(rec, 6, 9, 2);  // no update sequence applied: strides all carry 0
  Put(rec, 20, 0x48, 2);
  Put(rec, 22, 3, 2);
  size_t at = 0x48;
  const size_t rootAttr = 24 + 8 + ((rootLength + 7) & ~size_t{7});
  Put(rec, at, 0x90, 4);
  Put(rec, at + 4, rootAttr, 4);
  Put(rec, at + 16, rootLength, 4);
  Put(rec, at + 20, 32, 2);
  std::memcpy(&rec[at + 32], data, rootLength);
  at += rootAttr;
  Put(rec, at, 0xA0, 4);
  Put(rec, at + 4, 80, 4);
  rec[at + 8] = 1;
  Put(rec, at + 24, clusters - 1, 8);
  Put(rec, at + 32, 64, 2);
  Put(rec, at + 40, clusters * clusterSize, 8);
  Put(rec, at + 48, clusters * clusterSize, 8);
  rec[at + 64] = 0x13;  // a 3-byte length and a 1-byte LCN
  Put(rec, at + 65, clusters, 3);
  rec[at + 68] = 1;
  at += 80;
  Put(rec, at, 0xFFFFFFFF, 4);
  for (int i = 1; i <= 8; ++i) {
    rec[i * 512 - 2] = 0;
    rec[i * 512 - 1] = 0;
  }

  std::vector<uint8_t> device(clusterSize, 0);
  device.insert(device.end(), blocks.begin(), blocks.end());
  CFuzzVolume volume(device);
  volume.SetGeometry(512, clusterSize, 4096, 4096, 0);
  CFileRecord dir(&volume);
  dir.m_dwAttrMask = 0x303;
  if (dir.LoadRecordFromBuffer(5, rec.data()) && dir.BuildAttributes()) FuzzRecord(dir);
  return 0;
}
