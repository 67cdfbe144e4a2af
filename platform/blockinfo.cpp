// Block-device facts from sysfs, the label links, statvfs and the ATA IDENTIFY ioctls.
#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/qx_blockinfo.h"
#include "platform/qx_error.h"
#include "platform/qx_strings.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// "MAJ:MIN" of a block device; empty for anything else.
std::string DevNumberOf(const std::string& devicePath) {
  struct stat st {};
  if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  if (!in) return {};
  std::getline(in, s);
  return Trim(s);
}

// The sysfs folder of the device (resolved), or empty.
fs::path SysfsFolder(const std::string& devicePath, const std::string& sysDevBlock) {
  const std::string num = DevNumberOf(devicePath);
  if (num.empty()) return {};
  std::error_code ec;
  fs::path p = fs::canonical(fs::path(sysDevBlock) / num, ec);
  return ec ? fs::path() : p;
}

// udev writes blanks and other bytes of a label as \xHH in the link name.
std::string UnescapeUdev(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

bool IsUsbBlockDevice(const std::string& devicePath, const std::string& sysDevBlock) {
  const fs::path p = SysfsFolder(devicePath, sysDevBlock);
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s.rfind("usb", 0) == 0) return true;  // "usb1", the root hub of a USB bus
  }
  return false;
}

std::wstring GetBlockDeviceLabel(const std::string& devicePath, const std::string& byLabelDir) {
  std::error_code ec;
  const fs::path target = fs::canonical(devicePath, ec);
  if (ec) return {};
  for (fs::directory_iterator it(byLabelDir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    if (fs::canonical(it->path(), ec2) == target && !ec2)
      return Utf8ToWide(UnescapeUdev(it->path().filename().string()));
  }
  return {};
}

bool GetMountedSpace(const std::string& mountPoint, uint64_t* totalBytes, uint64_t* freeBytes,
                     uint32_t* blockSize) {
  if (mountPoint.empty()) return false;
  struct statvfs v {};
  if (::statvfs(mountPoint.c_str(), &v) != 0 || v.f_frsize == 0) return false;
  *totalBytes = static_cast<uint64_t>(v.f_blocks) * v.f_frsize;
  *freeBytes = static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
  *blockSize = static_cast<uint32_t>(v.f_frsize);
  return true;
}

SysfsDiskInfo ReadSysfsDiskInfo(const std::string& devicePath, const std::string& sysDevBlock) {
  SysfsDiskInfo info;
  fs::path p = SysfsFolder(devicePath, sysDevBlock);
  if (p.empty()) return info;
  std::error_code ec;
  if (fs::exists(p / "partition", ec)) p = p.parent_path();  // a partition: its disk
  info.found = true;
  info.vendor = ReadText(p / "device" / "vendor");
  info.model = ReadText(p / "device" / "model");
  info.revision = ReadText(p / "device" / "rev");
  if (info.revision.empty()) info.revision = ReadText(p / "device" / "firmware_rev");  // NVMe
  info.serial = ReadText(p / "device" / "serial");
  if (info.serial.empty()) info.serial = ReadText(p / "serial");
  info.removable = ReadText(p / "removable") == "1";
  for (const auto& part : p) {
    if (part.string().rfind("usb", 0) == 0) info.usb = true;
  }
  return info;
}

bool ReadAtaIdentify(FileHandle h, uint8_t out[512]) {
  // ATA PASS-THROUGH(16): PIO data-in, one 512-byte block, transfer length in the sector
  // count; the device register is left to the translating layer, which selects the device.
  unsigned char cdb[16] = {0x85, 4 << 1, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0};
  unsigned char sense[32] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.cmd_len = sizeof cdb;
  io.cmdp = cdb;
  io.dxfer_direction = SG_DXFER_FROM_DEV;
  io.dxferp = out;
  io.dxfer_len = 512;
  io.sbp = sense;
  io.mx_sb_len = sizeof sense;
  io.timeout = 5000;
  if (::ioctl(h, SG_IO, &io) == 0 && io.status == 0 && io.host_status == 0 &&
      (io.driver_status & 0x0F) == 0 && io.resid == 0) {
    return true;
  }
  // The older IDE interface hands the IDENTIFY block of the drive directly.
  static_assert(sizeof(struct hd_driveid) == 512, "IDENTIFY block");
  if (::ioctl(h, HDIO_GET_IDENTITY, out) == 0) return true;
  SetLastErrorCode(errno == EACCES || errno == EPERM ? kErrAccessDenied : kErrNotSupported);
  return false;
}

}  // namespace qx
