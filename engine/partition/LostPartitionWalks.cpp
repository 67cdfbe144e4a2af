// FAT16, FAT32 and exFAT directory walks of a found partition.
#include "engine/partition/PartitionScanControl.h"

void CPartitionScanControl::ScanFat16Root(CLostFATVolume& /*volume*/) {}

int CPartitionScanControl::FAT16IntoDir(CLostFATVolume& /*volume*/, uint16_t /*firstCluster*/,
                                        const std::wstring& /*path*/) {
  return 0;
}

int CPartitionScanControl::FAT32IntoDir(CLostFAT32Volume& /*volume*/, uint32_t /*firstCluster*/,
                                        const wchar_t* /*path*/, bool /*isRoot*/) {
  return 0;
}

int CPartitionScanControl::ExFATIntoDir(CLostExFATVolume& /*volume*/, uint32_t /*firstCluster*/,
                                        const wchar_t* /*path*/, bool /*isRoot*/, uint64_t /*dataLength*/,
                                        bool /*contiguous*/) {
  return 0;
}
