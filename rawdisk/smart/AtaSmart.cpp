// CAtaSmart: construction and the drive command transports.
#include "rawdisk/smart/AtaSmart.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/qx_error.h"
#include "rawdisk/smart/DriveTransport.h"

namespace rawdisk {

namespace {
SmartTraceSink g_traceSink = nullptr;
}  // namespace

SmartTraceSink SetSmartTraceSink(SmartTraceSink sink) {
  SmartTraceSink old = g_traceSink;
  g_traceSink = sink;
  return old;
}

void SmartTrace(const wchar_t* format, ...) {
  const bool toStderr = g_traceSink == nullptr && std::getenv("QXR_DISKINFO_TRACE") != nullptr;
  if (g_traceSink == nullptr && !toStderr) return;
  wchar_t line[1024];
  va_list args;
  va_start(args, format);
  std::vswprintf(line, sizeof line / sizeof line[0], format, args);
  va_end(args);
  if (g_traceSink != nullptr) {
    g_traceSink(line);
  } else {
    std::fprintf(stderr, "%ls\n", line);
  }
}

CAtaSmart::CAtaSmart() = default;
CAtaSmart::~CAtaSmart() = default;

int CAtaSmart::CheckIdentifyString(uint8_t* bytes, int length) {
  for (int i = 0; i < length; ++i) {
    const auto c = static_cast<int8_t>(bytes[i]);
    if (c >= 1 && c <= 31) {
      bytes[i] = ' ';
      return 0;
    }
    if (c == 127) return 1;
  }
  return 0;
}

void CAtaSmart::SwapBytePairs(uint8_t* bytes, int length) {
  for (int i = 0; i + 1 < length; i += 2) {
    const uint8_t t = bytes[i];
    bytes[i] = bytes[i + 1];
    bytes[i + 1] = t;
  }
}

// ---- Bodies to come: every transport fails cleanly for now. ----------------------------

qx::FileHandle CAtaSmart::OpenPhysicalDrive(int physicalDriveId) {
  return GetDriveTransport().OpenPhysicalDrive(physicalDriveId);
}
void CAtaSmart::CloseDevice(qx::FileHandle handle) { GetDriveTransport().CloseDevice(handle); }

int CAtaSmart::DoIdentifyDevicePd(int, uint8_t, uint8_t*) { return 0; }
int CAtaSmart::GetSmartAttributePd(int, uint8_t, DiskSmartRecord*) { return 0; }
int CAtaSmart::GetSmartThresholdPd(int, uint8_t, DiskSmartRecord*) { return 0; }
int CAtaSmart::ControlSmartStatusPd(int, uint8_t, uint8_t) { return 0; }
int CAtaSmart::SendAtaCommandPd(int, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t*, uint32_t) { return 0; }
int CAtaSmart::DoIdentifyDeviceScsi(int, int, uint8_t*) { return 0; }
int CAtaSmart::GetSmartAttributeScsi(int, int, DiskSmartRecord*) { return 0; }
int CAtaSmart::GetSmartThresholdScsi(int, int, DiskSmartRecord*) { return 0; }
int CAtaSmart::ControlSmartStatusScsi(int, int, uint8_t) { return 0; }
int CAtaSmart::DoIdentifyDeviceSi(int, int, int, int, uint8_t*) { return 0; }
int CAtaSmart::GetSmartAttributeSi(int, DiskSmartRecord*) { return 0; }
int CAtaSmart::DoIdentifyDeviceSat(int, uint8_t, uint8_t*, int) { return 0; }
int CAtaSmart::GetSmartAttributeSat(int, uint8_t, DiskSmartRecord*) { return 0; }
int CAtaSmart::GetSmartThresholdSat(int, uint8_t, DiskSmartRecord*) { return 0; }
int CAtaSmart::ControlSmartStatusSat(int, uint8_t, uint8_t, int) { return 0; }
int CAtaSmart::DoIdentifyDeviceCsmi(int, const uint8_t*, uint8_t*) { return 0; }
int CAtaSmart::GetSmartAttributeCsmi(int, const uint8_t*, DiskSmartRecord*) { return 0; }
int CAtaSmart::GetSmartThresholdCsmi(int, const uint8_t*, DiskSmartRecord*) { return 0; }
int CAtaSmart::ControlSmartStatusCsmi(int, const uint8_t*, uint8_t) { return 0; }
int CAtaSmart::SendAtaCommandCsmi(int, const uint8_t*, uint8_t, uint8_t, uint8_t, uint8_t*, uint32_t) {
  return 0;
}
int CAtaSmart::SendCsmiIoctl(int, uint32_t, uint8_t*, uint32_t) { return 0; }
int CAtaSmart::GetSmartAttributeWmi(DiskSmartRecord*) { return 0; }
int CAtaSmart::GetSmartThresholdWmi(DiskSmartRecord*) { return 0; }
void CAtaSmart::WakeUp(int) {}
int CAtaSmart::SendBridgeRequest(int, uint8_t, int, AtaRequest, uint8_t*) { return 0; }

bool BuildBridgeCdb(int, AtaRequest, uint8_t, uint8_t, BridgeCdb*) { return false; }
BridgeCdb BuildAtaPassThrough16(uint8_t, uint8_t, uint8_t, uint8_t, uint32_t) { return {}; }

}  // namespace rawdisk
