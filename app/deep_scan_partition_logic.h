// The texts and numbers of the partition deep-scan dialog as plain logic: the rows of its
// disk list and of its list of found partitions, and its progress bar.
#pragma once

#include <cstdint>
#include <string>

#include "disk/PartitionEntry.h"
#include "disk/identity/PhysicalDiskList.h"

namespace qxapp {

// "HD%d: %s" with the disk's drive number and model.
std::wstring MakeSearchDiskName(const DiskIdentity& disk);
// The disk's size: "%.2f GB" below 1 GiB, else "%.0f GB".
std::wstring MakeSearchDiskSize(const DiskIdentity& disk);
// The file-system name of a found partition's type: 6 "FAT", 7 "NTFS", 11 "FAT32", -7
// "exFAT"; empty for any other type.
std::wstring GetFoundPartitionFsName(int32_t type);
// "%s (*:\)" with the partition's name, or with defaultName when it has none.
std::wstring MakeFoundPartitionName(const PartitionEntry& partition, const std::wstring& defaultName);
// The progress bar's value in per mille of the search (0 without a total, never past 1000).
int GetSearchProgressValue(int32_t position, int32_t total);

}  // namespace qxapp
