// The one seam between the raw disk library and the drives it commands.
//
// Everything the library sends to a drive below the file-system level goes through an
// IDriveTransport: SCSI commands (READ(10)/READ(16), ATA PASS-THROUGH and the USB bridges'
// vendor commands) through SG_IO, attributes of the block device from sysfs, and the
// controller requests that have no counterpart here (SCSI miniport, Silicon Image, CSMI,
// the storage driver's failure-prediction data), which the system's transport refuses.
// Tests put a fake in place of the system's transport with SetDriveTransport.
//
// The library only reads: no command it sends changes a drive's data or settings.
#pragma once

#include <cstdint>
#include <string>

#include "platform/qx_fileio.h"

namespace rawdisk {

enum class ScsiDirection : uint8_t { kNone, kFromDevice, kToDevice };

// SCSI status bytes.
constexpr uint8_t kScsiStatusGood = 0x00;
constexpr uint8_t kScsiStatusCheckCondition = 0x02;

// One SCSI command and, once sent, what the device, the host adapter and the driver
// answered.
struct ScsiRequest {
  // Filled by the sender.
  uint8_t cdb[16] = {};
  uint8_t cdbLength = 0;
  ScsiDirection direction = ScsiDirection::kNone;
  void* data = nullptr;
  uint32_t dataLength = 0;
  uint32_t timeoutMs = 2000;

  // Filled by the transport when the command was sent.
  uint8_t status = 0;         // SCSI status byte
  uint16_t hostStatus = 0;    // 0: the host adapter delivered the command
  uint16_t driverStatus = 0;  // driver's status; only its sense bit (0x08) is harmless
  uint8_t sense[32] = {};
  uint8_t senseLength = 0;  // bytes of sense data written
  int32_t residual = 0;     // data bytes not transferred
};

// Controller requests without a counterpart on this system; the block is the request and
// receives the answer, as the controller interfaces define them.
enum class PortRequestKind : uint8_t {
  kScsiMiniport,    // SRB_IO_CONTROL + SENDCMDINPARAMS on a SCSI port
  kSiliconImage,    // Silicon Image controller request on a SCSI port
  kCsmi,            // CSMI request on a SCSI port
  kPredictFailure,  // the storage driver's failure-prediction data of a physical drive
};

class IDriveTransport {
 public:
  virtual ~IDriveTransport() = default;

  // Opens the disk numbered n (as in "\\.\PhysicalDriveN") read-only, for commands and
  // reads; kInvalidHandle with the last error set when there is no such disk.
  virtual qx::FileHandle OpenPhysicalDrive(int number) = 0;
  // Closes a handle from OpenPhysicalDrive.
  virtual void CloseDevice(qx::FileHandle handle) = 0;

  // Sends one SCSI command on an open handle. False (last error set) when the command
  // could not be sent at all; true when it was, whatever the device answered: the caller
  // judges status, host and driver status, sense and residual (ScsiCommandSucceeded).
  virtual bool SendScsi(qx::FileHandle handle, ScsiRequest* request) = 0;

  // Reads a text attribute of the whole disk behind the handle, relative to its sysfs
  // folder ("queue/max_hw_sectors_kb", "queue/rotational"), trailing line end removed.
  // A partition's handle reads its disk's attributes. False when there is none.
  virtual bool ReadDeviceAttribute(qx::FileHandle handle, const std::string& name, std::string* value) = 0;

  // A controller request on SCSI port `port` (or, for kPredictFailure, physical drive
  // `port`); false with the last error set when it fails. The system's transport has none
  // of these and fails them with kErrNotSupported.
  virtual bool SendPortRequest(PortRequestKind kind, int port, uint32_t controlCode, void* block,
                               uint32_t size) = 0;
};

// The transport in use: the system's (SG_IO and sysfs) unless a test replaced it.
IDriveTransport& GetDriveTransport();
// Replaces the transport; null puts the system's back. Returns the one it replaces (null
// for the system's). Not thread-safe: tests swap it before the code under test runs.
IDriveTransport* SetDriveTransport(IDriveTransport* transport);

// The system's transport itself (for tests that wrap it).
IDriveTransport& SystemDriveTransport();

// True when a command that was sent succeeded: SCSI status GOOD with the host adapter and
// the driver content, and no more than allowedResidual bytes short. A CHECK CONDITION
// succeeds only with "recovered error" or "ATA pass-through information available" sense
// whose ATA status shows no error (ATA PASS-THROUGH answers that way when asked for its
// registers); any other sense (a medium error, an illegal request) fails the command.
bool ScsiCommandSucceeded(const ScsiRequest& request, uint32_t allowedResidual = 0);

// The parts of sense data the library looks at (fixed or descriptor format).
constexpr uint8_t kSenseNoSense = 0x0;
constexpr uint8_t kSenseRecoveredError = 0x1;
constexpr uint8_t kSenseMediumError = 0x3;
constexpr uint8_t kSenseIllegalRequest = 0x5;
struct SenseSummary {
  bool valid = false;  // a response code the library knows
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
  uint8_t ataError = 0;  // ATA registers an ATA PASS-THROUGH answer returned, else 0
  uint8_t ataStatus = 0;
};
SenseSummary SummarizeSense(const uint8_t* sense, uint32_t length);
// Recovered errors, and ATA pass-through register reports whose ATA status shows neither
// error nor device fault.
bool SenseIsHarmless(const SenseSummary& sense);

}  // namespace rawdisk
