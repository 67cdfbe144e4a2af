/*
 * Carries commands to the drives through Linux: SCSI requests go out by the SG_IO ioctl, and disk
 * attributes are read from sysfs. Callers get the transport from GetDriveTransport, which returns
 * a replacement if one is set and the system one otherwise. A true result from SendScsi means only
 * that the request was carried out, so ScsiCommandSucceeded must then judge the same request, with
 * SummarizeSense and SenseIsHarmless reading the sense data. Failures found here are reported as
 * false plus a qx last-error code.
 */
#include "rawdisk/smart/DriveTransport.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"

namespace rawdisk {
namespace {

// The sysfs folder of the whole disk behind a block-device handle; empty for anything else.
std::string DiskSysfsFolder(qx::FileHandle handle) {
  struct stat st {};
  if (handle < 0 || fstat(handle, &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_rdev), minor(st.st_rdev));
  char resolved[PATH_MAX];
  // The link must be resolved before its parent is taken. For 8:1 it typically leads to a folder
  // ending in sda/sda1, which holds a "partition" file and is cut back to sda.
  if (realpath(link, resolved) == nullptr) return {};
  std::string folder = resolved;
  // A partition's queue limits and rotation are its disk's: the disk is the parent folder.
  if (access((folder + "/partition").c_str(), F_OK) == 0) {
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return {};
    folder.resize(slash);
  }
  return folder;
}

class SystemTransport final : public IDriveTransport {
 public:
  qx::FileHandle OpenPhysicalDrive(int number) override {
    if (number < 0) {
      qx::SetLastErrorCode(qx::kErrFileNotFound);
      return qx::kInvalidHandle;
    }
    const std::string path = qx::ResolvePlatformPath(L"\\\\.\\PhysicalDrive" + std::to_wstring(number));
    if (path.empty()) return qx::kInvalidHandle;
    return qx::OpenReadOnly(path);
  }

  void CloseDevice(qx::FileHandle handle) override {
    if (handle != qx::kInvalidHandle) qx::CloseFileHandle(handle);
  }

  // Blocks until the command ends or times out, so the request and its data buffer must stay valid
  // until then. On false the result fields are not updated.
  bool SendScsi(qx::FileHandle handle, ScsiRequest* request) override {
    if (handle < 0 || request == nullptr || request->cdbLength == 0 || request->cdbLength > 16) {
      qx::SetLastErrorCode(qx::kErrInvalidParameter);
      return false;
    }
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    switch (request->direction) {
      case ScsiDirection::kNone:
        io.dxfer_direction = SG_DXFER_NONE;
        break;
      case ScsiDirection::kFromDevice:
        io.dxfer_direction = SG_DXFER_FROM_DEV;
        break;
      case ScsiDirection::kToDevice:
        io.dxfer_direction = SG_DXFER_TO_DEV;
        break;
    }
    // With no data the direction is forced to none, whatever the caller asked for.
    if (request->dataLength == 0) io.dxfer_direction = SG_DXFER_NONE;
    io.cmd_len = request->cdbLength;
    io.cmdp = request->cdb;
    io.mx_sb_len = sizeof request->sense;
    io.sbp = request->sense;
    io.dxfer_len = request->dataLength;
    io.dxferp = request->data;
    io.timeout = request->timeoutMs;
    if (ioctl(handle, SG_IO, &io) != 0) {
      qx::SetLastErrorFromErrno(errno);
      return false;
    }
    request->status = io.status;
    request->hostStatus = io.host_status;
    request->driverStatus = io.driver_status;
    // Only the bytes really written count; SummarizeSense relies on this length to ignore the rest
    // of the buffer.
    request->senseLength = std::min<uint8_t>(io.sb_len_wr, sizeof request->sense);
    request->residual = io.resid;
    return true;
  }

  // The name is a path below the disk's sysfs folder, such as queue/rotational. Only the first
  // line is read, with trailing blanks removed, and value is left alone on failure.
  bool ReadDeviceAttribute(qx::FileHandle handle, const std::string& name, std::string* value) override {
    const std::string folder = DiskSysfsFolder(handle);
    if (folder.empty() || name.find("..") != std::string::npos) {
      qx::SetLastErrorCode(qx::kErrNotSupported);
      return false;
    }
    std::ifstream in(folder + "/" + name);
    if (!in) {
      qx::SetLastErrorCode(qx::kErrNotSupported);
      return false;
    }
    std::string text;
    std::getline(in, text);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
    *value = text;
    return true;
  }

  bool SendPortRequest(PortRequestKind, int, uint32_t, void*, uint32_t) override {
    // SCSI miniport, Silicon Image, CSMI and failure-prediction requests are controller
    // driver interfaces of another platform.
    qx::SetLastErrorCode(qx::kErrNotSupported);
    return false;
  }
};

IDriveTransport* g_replacement = nullptr;

}  // namespace

IDriveTransport& SystemDriveTransport() {
  static SystemTransport transport;
  return transport;
}

IDriveTransport& GetDriveTransport() {
  return g_replacement != nullptr ? *g_replacement : SystemDriveTransport();
}

// Null brings back the system transport. The pointer is not owned, so the object must live as long
// as it is set; the returned one lets the caller restore the earlier state.
IDriveTransport* SetDriveTransport(IDriveTransport* transport) {
  IDriveTransport* old = g_replacement;
  g_replacement = transport;
  return old;
}

bool ScsiCommandSucceeded(const ScsiRequest& request, uint32_t allowedResidual) {
  constexpr uint16_t kDriverSense = 0x08;  // "sense data follows": normal with CHECK CONDITION
  // Only the low four bits of the driver status count: 0x08 alone passes, while 0x06 fails.
  if (request.hostStatus != 0 || (request.driverStatus & 0x0F & ~kDriverSense) != 0) {
    qx::SetLastErrorCode(qx::kErrIoDevice);
    return false;
  }
  if (request.status == kScsiStatusCheckCondition) {
    const SenseSummary sense = SummarizeSense(request.sense, request.senseLength);
    // CHECK CONDITION is not a failure in itself, as ATA PASS-THROUGH can use it to return the
    // drive's registers. Harmless sense goes on to the residual test.
    if (!sense.valid || !SenseIsHarmless(sense)) {
      qx::SetLastErrorCode(sense.valid && sense.key == kSenseMediumError ? qx::kErrCrc : qx::kErrIoDevice);
      return false;
    }
  } else if (request.status != kScsiStatusGood) {
    qx::SetLastErrorCode(qx::kErrIoDevice);  // busy, reservation conflict, task aborted
    return false;
  }
  // With 512 bytes requested and 500 received the residual is 12, which passes only if
  // allowedResidual is at least 12.
  if (request.residual > 0 && static_cast<uint32_t>(request.residual) > allowedResidual) {
    qx::SetLastErrorCode(qx::kErrReadFault);
    return false;
  }
  return true;
}

SenseSummary SummarizeSense(const uint8_t* sense, uint32_t length) {
  SenseSummary out;
  if (sense == nullptr || length < 2) return out;
  // Bit 7 is not part of the response code, so 0xF0 is read as 0x70.
  const uint8_t code = sense[0] & 0x7F;
  if (code == 0x70 || code == 0x71) {  // fixed format
    if (length < 3) return out;
    out.valid = true;
    out.key = sense[2] & 0x0F;
    if (length > 12) out.asc = sense[12];
    if (length > 13) out.ascq = sense[13];
    // ATA PASS-THROUGH puts the ATA error and status into the information field.
    if (length > 4) {
      out.ataError = sense[3];
      out.ataStatus = sense[4];
    }
    return out;
  }
  if (code == 0x72 || code == 0x73) {  // descriptor format
    if (length < 4) return out;
    out.valid = true;
    out.key = sense[1] & 0x0F;
    out.asc = sense[2];
    out.ascq = sense[3];
    // Byte 7 gives the length after the 8-byte header, capped by what was received. With 22 bytes
    // and sense[7] = 14, a descriptor at 8 just fits, its error at 11 and its status at 21.
    const uint32_t end = length < 8 ? length : std::min<uint32_t>(length, 8u + sense[7]);
    for (uint32_t at = 8; at + 2 <= end;) {
      const uint8_t type = sense[at];
      const uint32_t size = 2u + sense[at + 1];
      if (type == 0x09 && at + 14 <= end) {  // ATA status return descriptor
        out.ataError = sense[at + 3];
        out.ataStatus = sense[at + 13];
      }
      // The size is at least 2, so the loop moves on even when a descriptor states length 0.
      at += size;
    }
  }
  return out;
}

bool SenseIsHarmless(const SenseSummary& sense) {
  constexpr uint8_t kAtaStatusError = 0x01;
  constexpr uint8_t kAtaStatusDeviceFault = 0x20;
  const bool ataInformation = sense.asc == 0x00 && sense.ascq == 0x1D;
  if (ataInformation && (sense.key == kSenseNoSense || sense.key == kSenseRecoveredError)) {
    // The drive's own status decides here: 0x50 has neither bit set and passes, 0x51 has the error
    // bit and fails.
    return (sense.ataStatus & (kAtaStatusError | kAtaStatusDeviceFault)) == 0;
  }
  return sense.key == kSenseRecoveredError;
}

}  // namespace rawdisk
