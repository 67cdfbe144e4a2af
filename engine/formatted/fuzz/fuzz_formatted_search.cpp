// libFuzzer target: the input is a volume image. Each FAT-family reader that accepts it
// (FAT32, FAT16, exFAT) is searched the way the formatted-partition scan searches a
// reformatted volume: every data cluster for file entries or entry sets, the '..' climb
// through the folders it names, the exFAT record-mode walks of the folders it finds.
//   fuzz_formatted_search -max_len=4194304 corpus/
#include <cstdint>
#include <vector>

#include "disk/fs/exfat/ExFATVolume.h"
#include "disk/fs/fat/FAT32Volume.h"
#include "disk/fs/fat/FATVolume.h"
#include "engine/core/ResultStore.h"
#include "engine/core/ScanControl.h"
#include "engine/formatted/FormattedScan.h"
#include "platform/qx_fakedevice.h"

namespace {

// Inputs whose readers claim far more clusters than the input holds are passed over: each
// missing cluster is one failed read, and a run should stay fast. The search's own bounds
// are what is being tested, not this.
constexpr uint64_t kMaxClustersBeyondInput = 4096;

qx::FileHandle Device(const uint8_t* data, size_t size) {
  qx::FakeDeviceSpec spec;
  spec.data.assign(data, data + size);
  return qx::CreateFakeDeviceHandle(std::move(spec));
}

bool Plausible(uint64_t clusters, uint32_t clusterSize, size_t size) {
  return clusterSize != 0 && clusters <= size / clusterSize + kMaxClustersBeyondInput;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CResultStore results;
  CScanControl scan(&results, qx::kNoWindow);
  VolumeEntry volume;
  volume.Root = L"F:\\";
  scan.m_pTargetVolume = &volume;
  scan.m_bStop.store(false);
  CFormattedScan search(scan);
  {
    CFAT32Volume fat32(fatfs::AdoptHandle{Device(data, size)});
    if (fat32.m_bValid && Plausible(fat32.GetClusterCount(), fat32.m_uClusterSize, size))
      search.FAT32_SearchLostDir(fat32);
  }
  {
    CFATVolume fat16(fatfs::AdoptHandle{Device(data, size)});
    if (fat16.m_bValid && Plausible(fat16.GetClusterCount(), fat16.m_uClusterSize, size))
      search.FAT16_SearchLostDir(fat16);
  }
  {
    CExFATVolume exfat(fatfs::AdoptHandle{Device(data, size)});
    if (exfat.m_bValid && Plausible(exfat.GetUsableClusterCount(), exfat.m_uClusterSize, size))
      search.ExFAT_SearchEntry(exfat);
  }
  return 0;
}
