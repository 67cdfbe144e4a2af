// libFuzzer target: the input is a volume image. Each FAT-family reader of a found partition
// that accepts it (FAT16, FAT32, exFAT) is walked by the controller's own walks, as the file
// scan of a found partition walks it; the found files are checked and dropped.
//   fuzz_lost_walks -max_len=1048576 corpus/
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "disk/fs/exfat/ExFATVolume.h"
#include "disk/fs/fat/FAT32Volume.h"
#include "disk/fs/fat/FATVolume.h"
#include "engine/partition/LostPartitionWalk.h"
#include "engine/partition/PartitionScanControl.h"
#include "platform/qx_fakedevice.h"

namespace {

qx::FileHandle Device(const uint8_t* data, size_t size) {
  qx::FakeDeviceSpec spec;
  spec.data.assign(data, data + size);
  return qx::CreateFakeDeviceHandle(std::move(spec));
}

// No found path climbs or adds levels through a name: no ".." component, no empty one
// below the root.
void CheckItem(FoundFileItem* item) {
  const std::wstring path = item->GetPath();
  if (path.empty() || path[0] != L'\\' || path.back() != L'\\') std::abort();
  if (path.find(L"\\..\\") != std::wstring::npos || path.find(L"\\\\") != std::wstring::npos) std::abort();
  const std::wstring name = item->GetName();
  if (name.find(L'\\') != std::wstring::npos || name.find(L'/') != std::wstring::npos) std::abort();
  delete item;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PartitionScanOwner owner;
  owner.AddFoundFile = CheckItem;
  CPartitionScanControl control(&owner);
  control.m_bStop = false;
  {
    CLostFATVolume volume(fatfs::AdoptHandle{Device(data, size)}, 0);
    control.m_setWalkedFolders.clear();
    if (volume.m_bValid) control.ScanFat16Root(volume);
    if (control.m_nWalkDepth != 0) std::abort();
  }
  {
    CLostFAT32Volume volume(fatfs::AdoptHandle{Device(data, size)}, 0);
    control.m_setWalkedFolders.clear();
    if (volume.m_bValid) control.FAT32IntoDir(volume, volume.m_uRootCluster, nullptr, true);
    if (control.m_nWalkDepth != 0) std::abort();
  }
  {
    CLostExFATVolume volume(fatfs::AdoptHandle{Device(data, size)}, 0);
    control.m_setWalkedFolders.clear();
    if (volume.m_bValid) control.ExFATIntoDir(volume, volume.m_uRootCluster, nullptr, true, 0, false);
    if (control.m_nWalkDepth != 0) std::abort();
  }
  control.m_bStop = true;
  return 0;
}
