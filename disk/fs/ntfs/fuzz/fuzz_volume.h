// An NTFS volume over the fuzzer's bytes (a fake device handle in memory), for the
// libFuzzer targets of the NTFS reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "disk/fs/ntfs/NTFSVolume.h"
#include "platform/qx_fakedevice.h"

class CFuzzVolume : public CNTFSVolume {
 public:
  explicit CFuzzVolume(std::vector<uint8_t> bytes) {
    qx::FakeDeviceSpec spec;
    spec.data = std::move(bytes);
    m_hVolume = qx::CreateFakeDeviceHandle(std::move(spec));
  }
  void SetGeometry(uint16_t sector, uint32_t cluster, uint32_t record, uint32_t index, uint64_t mftOffset) {
    m_wBytesPerSector = sector;
    m_dwClusterSize = cluster;
    m_dwFileRecordSize = record;
    m_dwIndexBlockSize = index;
    m_ullMftOffset = mftOffset;
  }
  // Geometry from the boot sector at byte 0 and the bootstrap, as an opened volume does.
  bool Open(const uint8_t* boot, size_t size) {
    if (!TakeGeometry(boot, size, false)) return false;
    LoadMftRecord();
    return true;
  }
};
