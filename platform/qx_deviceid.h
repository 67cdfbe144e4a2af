// Device identity: whether a place to write lies on a device that is being read.
//
// A recovery must never write to the volume it recovers from. Comparing paths or drive
// letters is not enough: a folder may reach the source through another mount point, a
// partition of the scanned disk, a device-mapper or md device stacked on it, or a loop
// device over the scanned image. The test here compares devices: the file system that would
// hold the target (the nearest existing folder of the target path, so that nothing has to
// be created first) against every device that shares blocks with the source, found in
// sysfs (/sys/dev/block/MAJ:MIN: partitions, holders, the disk of a partition;
// /sys/block/loop*/loop/backing_file: loop devices over a device or an image file).
#pragma once

#include <sys/types.h>

#include <set>
#include <string>

namespace qx {

// The nearest existing path of path itself or its parents, after making it absolute
// (relative paths start at the current folder); "." and ".." are taken textually. "/" when
// nothing else exists.
std::string NearestExistingPath(const std::string& path);

// The block devices that share blocks with the block device source: the device itself, its
// partitions, the devices stacked on any of these (holders, recursively, and loop devices
// over them with their partitions), and the whole disk when source is a partition (with
// the devices stacked on the disk). sysRoot is "/sys" except in tests.
std::set<dev_t> DevicesSharingBlocksWith(dev_t source, const std::string& sysRoot = "/sys");

// The loop devices whose backing file is the file (fileDev, fileIno), with their
// partitions and the devices stacked on them.
std::set<dev_t> DevicesBackedByFile(dev_t fileDev, ino_t fileIno, const std::string& sysRoot = "/sys");

// True when writing at target (a folder, or a file path for a single file; it need not
// exist yet) could change the source (an image file or a block device): for a block device,
// when the target's file system lives on a device that shares blocks with it; for an image
// file, when the target is the image itself or its file system lives on a loop device over
// the image. False when the source cannot be examined.
bool IsTargetOnSource(const std::string& target, const std::string& source,
                      const std::string& sysRoot = "/sys");

}  // namespace qx
