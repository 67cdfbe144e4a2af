// One logical volume (drive letter) of the machine.
#pragma once

#include <cstdint>
#include <string>

// Device type, device number and partition number of the device behind a volume. The
// device number is the physical drive number n of "\\.\PhysicalDrive%d".
struct StorageDeviceNumber {
  uint32_t DeviceType = 0;
  uint32_t DeviceNumber = 0;
  uint32_t PartitionNumber = 0;
};
static_assert(sizeof(StorageDeviceNumber) == 12, "three 32-bit numbers");

// Where a volume lies on its disk, as the lost-partition search asks for the partitions
// the system already mounts (the system's 32-byte partition record).
struct PartitionInformation {
  int64_t StartingOffset = 0;   // bytes from the start of the disk
  int64_t PartitionLength = 0;  // bytes
  uint32_t HiddenSectors = 0;   // the starting offset in 512-byte sectors
  uint32_t PartitionNumber = 0;
  uint8_t PartitionType = 0;
  uint8_t BootIndicator = 0;
  uint8_t RecognizedPartition = 0;  // 1 when the system names its file system
  uint8_t RewritePartition = 0;
};
static_assert(sizeof(PartitionInformation) == 32, "the system's record size");

struct VolumeEntry {
  std::wstring Root;        // drive letter, colon, backslash
  std::wstring Label;       // volume label
  std::wstring FileSystem;  // file-system name, e.g. "NTFS", "FAT32_RAW", "HFS Plus", "RAW"
  uint32_t SectorsPerCluster = 0;
  uint32_t BytesPerSector = 0;
  uint32_t FreeClusters = 0;
  uint32_t TotalClusters = 0;
  uint64_t Length = 0;    // volume length in bytes
  int32_t DriveType = 0;  // 3 fixed, 2 removable or USB
  StorageDeviceNumber DeviceNumber;
  // False when the device-number query failed: the volume then lies on no known disk
  // (its zeros in DeviceNumber do not mean physical drive 0).
  bool HasDeviceNumber = false;

  // "%dM" below 1 GiB, else "%.02fG", of TotalClusters (FreeClusters) x cluster bytes.
  std::wstring GetTotalSizeText() const;
  std::wstring GetFreeSizeText() const;
  // Where the volume lies on its disk (offset 0 for a volume that is a whole device or
  // image); false when the root is empty or names no volume of the drive map.
  bool GetPartitionInformation(PartitionInformation* out) const;
  // Case-insensitive comparison of Root with the text; 0 when equal.
  int CompareRoot(const std::wstring& text) const;
};
