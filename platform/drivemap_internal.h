// Internal to the drive map: what a scan of the system's block devices found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::drivemap {

struct FoundDisk {
  std::string name;        // kernel name ("sda", "nvme0n1")
  std::string devicePath;  // "/dev/sda"
  std::string devKey;      // "b:MAJ:MIN", the identity used to match explicit entries
  int64_t length = 0;
  bool removable = false;
};

struct FoundVolume {
  std::string name;
  std::string devicePath;
  std::string devKey;
  std::string diskName;  // kernel name of the disk holding it; empty for none
  int64_t offset = 0;
  int64_t length = 0;
  std::string mountPoint;
  std::wstring fsName;
  bool removable = false;
};

struct Discovery {
  std::vector<FoundDisk> disks;      // in a stable order (device names, natural order)
  std::vector<FoundVolume> volumes;  // in the order letters are given out
};

// Scans a /sys/class/block-style folder and a mountinfo file. Nothing found (or nothing
// readable) gives an empty result, never an error. With probe, unmounted volumes (and
// mounted ones whose type needs it) are read to name their file system.
Discovery DiscoverBlockDevices(const std::string& sysClassBlock, const std::string& mountInfoPath,
                               bool probe);

// The identity of a path: "b:MAJ:MIN" for a block device, "f:DEV:INO" for another file,
// "p:<path>" when it cannot be looked at.
std::string DeviceKeyOf(const std::string& path);

// Natural order of kernel names: digit runs compare as numbers ("sd2" < "sd10").
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace qx::drivemap
