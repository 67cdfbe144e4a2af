// What the system tells about a block device beside its bytes: bus, labels, space of a
// mounted file system, the identity texts in sysfs and the ATA IDENTIFY data.
//
// Device paths are POSIX paths ("/dev/sdb1" or an image file); an image file has no bus,
// no label and no identity, and every query about it answers "none".
#pragma once

#include <cstdint>
#include <string>

#include "platform/qx_fileio.h"

namespace qx {

// True when the device, or a device it hangs from in the device tree, sits on a USB bus.
// sysDevBlock is the /sys/dev/block folder (tests give a made-up one).
bool IsUsbBlockDevice(const std::string& devicePath, const std::string& sysDevBlock = "/sys/dev/block");

// The label of the file system on the device as the system's label links name it
// (/dev/disk/by-label); empty when it has none.
std::wstring GetBlockDeviceLabel(const std::string& devicePath,
                                 const std::string& byLabelDir = "/dev/disk/by-label");

// Size and free space of the file system mounted at mountPoint, and its block size.
bool GetMountedSpace(const std::string& mountPoint, uint64_t* totalBytes, uint64_t* freeBytes,
                     uint32_t* blockSize);

// Identity texts of a whole disk from sysfs (device/vendor, device/model, device/rev,
// device/serial or the serial attribute, removable). Blanks around each text are cut.
struct SysfsDiskInfo {
  bool found = false;  // the device has a sysfs entry
  std::string vendor;
  std::string model;
  std::string revision;
  std::string serial;
  bool removable = false;
  bool usb = false;
};
SysfsDiskInfo ReadSysfsDiskInfo(const std::string& devicePath,
                                const std::string& sysDevBlock = "/sys/dev/block");

// Sends ATA IDENTIFY DEVICE (0xEC) to the device: through SCSI-ATA translation (SG_IO,
// ATA PASS-THROUGH(16)), else HDIO_GET_IDENTITY. out receives the 512 data bytes; true only
// when a transport reported the command done without error. Needs a device opened by a
// user allowed to send commands (root, or CAP_SYS_RAWIO); false with the last error set
// otherwise, and always false for an image file.
bool ReadAtaIdentify(FileHandle h, uint8_t out[512]);

}  // namespace qx
