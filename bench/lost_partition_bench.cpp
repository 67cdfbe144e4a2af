// Deep partition search of a disk image: partitions found and wall time of one search.
//
//   bench_lost_partition IMAGE [--accept readable]
//
// The image is mapped as a physical drive and searched as the partition dialog searches a
// disk, with the file walk of each candidate. "--accept readable" takes every candidate
// whose lost-partition reader opens as a partition instead of walking its files (the
// search's own cost without the walks). Prints one line: found, seconds, and each found
// partition as type@boot-sector.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "disk/FileSystemType.h"
#include "disk/fs/exfat/ExFATVolume.h"
#include "disk/fs/fat/FAT32Volume.h"
#include "disk/fs/fat/FATVolume.h"
#include "disk/fs/ntfs/NTFSVolumeVariants.h"
#include "engine/partition/PartitionScanControl.h"
#include "platform/qx_drivemap.h"

namespace {

void AcceptReadable(CPartitionScanControl& c) {
  const PartitionEntry* p = c.m_pCurPartition;
  const uint64_t offset = c.GetPartitionOffset();
  bool valid = false;
  if (p->Type == FS_TYPE_NTFS)
    valid = CLostNTFSVolume(c.m_nDisk, offset).m_nValid != 0;
  else if (p->Type == FS_TYPE_FAT32)
    valid = CLostFAT32Volume(c.m_nDisk, offset).m_bValid != 0;
  else if (p->Type == FS_TYPE_FAT16)
    valid = CLostFATVolume(c.m_nDisk, offset).m_bValid != 0;
  else if (p->Type == FS_TYPE_EXFAT)
    valid = CLostExFATVolume(c.m_nDisk, offset).m_bValid != 0;
  c.m_nFilesFound = valid ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_lost_partition IMAGE [--accept readable]\n");
    return 2;
  }
  const std::string image = argv[1];
  const bool readable =
      argc >= 4 && std::strcmp(argv[2], "--accept") == 0 && std::strcmp(argv[3], "readable") == 0;
  const int disk = qx::CDriveMap::Instance().MapDisk(image);
  if (disk < 0) {
    std::fprintf(stderr, "cannot map %s\n", image.c_str());
    return 1;
  }
  DiskIdentity identity;
  identity.DriveIndex = disk;
  identity.SectorSize = 512;
  identity.Bytes = std::filesystem::file_size(image);
  identity.Sectors = identity.Bytes / 512;
  identity.DevicePath = image;
  identity.IsImage = true;

  PartitionScanOwner owner;
  uint64_t files = 0;
  owner.AddFoundFile = [&files](FoundFileItem* item) {
    ++files;
    delete item;
  };
  owner.FindDiskIdentity = [&](int n) -> const DiskIdentity* { return n == disk ? &identity : nullptr; };
  CPartitionScanControl control(&owner);
  if (readable) control.SetCandidateWalk(AcceptReadable);
  control.SetTargetDisk(disk, &identity);

  const auto t0 = std::chrono::steady_clock::now();
  if (!control.StartDeepSearch() || !control.Wait()) return 1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  std::printf("found %zu seconds %.3f files %llu", control.GetFoundPartitionCount(), seconds,
              static_cast<unsigned long long>(files));
  for (size_t i = 0; i < control.GetFoundPartitionCount(); ++i) {
    const PartitionEntry* p = control.GetFoundPartition(i);
    std::printf(" %d@%llu", p->Type, static_cast<unsigned long long>(p->StartSector + p->HiddenSectors));
  }
  std::printf("\n");
  return 0;
}
