// Fuzz target: one file record (the record parser, the attribute walk, attribute lists,
// run lists and reads). The input is the record; the same bytes, repeated, are the device
// behind it, so that attribute lists and runs find records and clusters to read.
#include <cstddef>
#include <cstdint>

#include "disk/fs/ntfs/fuzz/fuzz_common.h"
#include "disk/fs/ntfs/fuzz/fuzz_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: record size 1024 or 4096, sector size 512 or 4096, cluster size.
  const uint8_t shape = data[0];
  const uint32_t recordSize = (shape & 1) ? 4096 : 1024;
  const uint16_t sectorSize = (shape & 2) ? 4096 : 512;
  const uint32_t clusterSize = 512u << ((shape >> 2) & 7);
  std::vector<uint8_t> record(data + 1, data + size);
  record.resize(recordSize, 0);
  std::vector<uint8_t> device;
  for (int i = 0; i < 64; ++i) device.insert(device.end(), record.begin(), record.end());
  CFuzzVolume volume(device);
  volume.SetGeometry(sectorSize, clusterSize, recordSize, 4096, 0);
  CFileRecord r(&volume);
  if (r.LoadRecordFromBuffer(7, record.data()) && r.BuildAttributes()) FuzzRecord(r);
  r.m_dwAttrMask = 0x87;
  if (r.LoadRecord(3) && r.BuildAttributes()) FuzzRecord(r);
  return 0;
}
