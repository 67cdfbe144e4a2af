// RawDiskIo: SCSI READ pass-through reads, adapter limits and the TRIM probe.
#include "platform/qx_error.h"
#include "rawdisk/RawDiskIo.h"

// ---- Bodies to come: every operation fails cleanly for now. -----------------------------

bool RawDiskIo::ReadSector(void*, void*, uint32_t, uint32_t) {
  qx::SetLastErrorCode(qx::kErrNotSupported);
  return false;
}

int RawDiskIo::ReadFile_SCSI(void*, void*, uint32_t) { return 0; }

int RawDiskIo::GetAlignMaskFromDevice(void*, uint32_t* alignMask, uint32_t*) {
  if (alignMask != nullptr) *alignMask = 0;
  return 0;
}

int RawDiskIo::DeviceSupportsTrim(void*, int) { return 0; }
