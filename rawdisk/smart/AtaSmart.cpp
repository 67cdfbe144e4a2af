// CAtaSmart: construction and the drive command transports.
#include "rawdisk/smart/AtaSmart.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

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

namespace {

constexpr uint32_t kBlock = kAtaBlockSize;
constexpr uint32_t kCommandTimeoutMs = 2000;

// Layout of the controller request blocks (SRB_IO_CONTROL header, then the request).
constexpr uint32_t kSrbHeaderLength = 28;
constexpr uint32_t kSrbSignature = 4;
constexpr uint32_t kSrbTimeout = 12;
constexpr uint32_t kSrbControlCode = 16;
constexpr uint32_t kSrbReturnCode = 20;
constexpr uint32_t kSrbLength = 24;

void Put32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

void PutSrbHeader(uint8_t* block, const char (&signature)[9], uint32_t timeout, uint32_t code,
                  uint32_t returnCode, uint32_t length) {
  Put32(block, kSrbHeaderLength);
  std::memcpy(block + kSrbSignature, signature, 8);
  Put32(block + kSrbTimeout, timeout);
  Put32(block + kSrbControlCode, code);
  Put32(block + kSrbReturnCode, returnCode);
  Put32(block + kSrbLength, length);
}

// SENDCMDINPARAMS at the start of `at`: buffer size, the seven ATA registers, drive number.
void PutSendCmdIn(uint8_t* at, uint32_t bufferSize, uint8_t features, uint8_t count, uint8_t lbaLow,
                  uint8_t lbaMid, uint8_t lbaHigh, uint8_t device, uint8_t command, uint8_t drive) {
  Put32(at, bufferSize);
  at[4] = features;
  at[5] = count;
  at[6] = lbaLow;
  at[7] = lbaMid;
  at[8] = lbaHigh;
  at[9] = device;
  at[10] = command;
  at[12] = drive;
}

// The command blocks of the SCSI/ATA translation and USB-bridge kinds, one row per bridge
// type 3 to 8 and one column per request; T is the device select, X the control
// sub-command.
struct BridgeRow {
  uint8_t length;
  const char* columns[4];  // identify, read data, read thresholds, control
};
constexpr BridgeRow kBridgeRows[] = {
    {12,
     {"A1 08 0E 00 01 00 00 00 T EC", "A1 08 0E D0 01 01 4F C2 T B0", "A1 08 0E D1 01 01 4F C2 T B0",
      "A1 06 0E X 00 01 4F C2 T B0"}},  // 3 SAT (12)
    {12,
     {"F8 00 22 10 01 00 01 00 00 00 T EC", "F8 00 22 10 01 D0 01 00 4F C2 T B0",
      "F8 00 22 10 01 D1 01 01 4F C2 T B0", "F8 00 22 10 01 X 01 00 4F C2 T B0"}},  // 4 Sunplus
    {12,
     {"E3 00 00 01 01 00 00 T EC", "E3 00 D0 00 00 4F C2 T B0", "E3 00 D1 00 00 4F C2 T B0",
      "E3 00 X 00 00 4F C2 T B0"}},  // 5 I-O DATA
    {10,
     {"E0 00 00 00 00 00 00 T EC 4C", "E0 00 D0 00 00 4F C2 T B0 4C", "E0 00 D1 00 00 4F C2 T B0 4C",
      "E0 00 X 00 00 4F C2 T B0 4C"}},  // 6 Logitec
    {12,
     {"DF 10 00 02 00 00 01 00 00 00 T EC", "DF 10 00 02 00 D0 01 01 4F C2 T B0",
      "DF 10 00 02 00 D1 01 01 4F C2 T B0", "DF 10 00 02 00 X 01 01 4F C2 T B0"}},  // 7 JMicron
    {16,
     {"24 24 00 BE 01 00 00 01 00 00 00 T EC", "24 24 00 BE 01 00 D0 00 00 4F C2 T B0",
      "24 24 00 BE 01 00 D1 00 00 4F C2 T B0", "24 24 00 BE 00 00 X 00 00 4F C2 T B0"}},  // 8 Cypress
};

}  // namespace

bool BuildBridgeCdb(int bridgeType, AtaRequest request, uint8_t target, uint8_t subCommand, BridgeCdb* out) {
  if (bridgeType < CMD_TYPE_SAT || bridgeType > CMD_TYPE_CYPRESS || out == nullptr) return false;
  const BridgeRow& row = kBridgeRows[bridgeType - CMD_TYPE_SAT];
  *out = BridgeCdb{};
  out->length = row.length;
  const char* p = row.columns[static_cast<int>(request)];
  int at = 0;
  while (*p != '\0' && at < 16) {
    if (*p == ' ') {
      ++p;
    } else if (*p == 'T') {
      out->bytes[at++] = target;
      ++p;
    } else if (*p == 'X') {
      out->bytes[at++] = subCommand;
      ++p;
    } else {
      out->bytes[at++] = static_cast<uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16));
      p += 2;
    }
  }
  return true;
}

BridgeCdb BuildAtaPassThrough16(uint8_t command, uint8_t features, uint8_t count, uint8_t target,
                                uint32_t dataLength) {
  BridgeCdb cdb;
  cdb.length = 16;
  cdb.bytes[0] = 0x85;  // ATA PASS-THROUGH(16)
  if (dataLength != 0) {
    cdb.bytes[1] = 4 << 1;  // PIO data-in
    cdb.bytes[2] = 0x0E;    // direction in, length in blocks, given by the sector count
    // The translation moves count blocks: a data-in command carries at least its data.
    count = std::max<uint8_t>(count, static_cast<uint8_t>((dataLength + kBlock - 1) / kBlock));
  } else {
    cdb.bytes[1] = 3 << 1;  // non-data
    cdb.bytes[2] = 0x20;    // return the ATA registers
  }
  cdb.bytes[4] = features;
  cdb.bytes[6] = count;
  if (command == kAtaSmart) {
    cdb.bytes[6] = 1;
    cdb.bytes[8] = 1;      // LBA low
    cdb.bytes[10] = 0x4F;  // LBA mid
    cdb.bytes[12] = 0xC2;  // LBA high
  }
  cdb.bytes[13] = target;
  cdb.bytes[14] = command;
  return cdb;
}

// ---- Physical drive: ATA PASS-THROUGH(16) through SG_IO ---------------------------------

qx::FileHandle CAtaSmart::OpenPhysicalDrive(int physicalDriveId) {
  return GetDriveTransport().OpenPhysicalDrive(physicalDriveId);
}

void CAtaSmart::CloseDevice(qx::FileHandle handle) { GetDriveTransport().CloseDevice(handle); }

int CAtaSmart::SendAtaCommandPd(int physicalDriveId, uint8_t target, uint8_t main, uint8_t sub, uint8_t param,
                                uint8_t* data, uint32_t dataSize) {
  if (dataSize > kBlock) return 0;
  const qx::FileHandle h = OpenPhysicalDrive(physicalDriveId);
  if (h == qx::kInvalidHandle) return 0;
  uint8_t area[kBlock] = {};
  const BridgeCdb cdb = BuildAtaPassThrough16(main, sub, param, target, dataSize);
  ScsiRequest req;
  std::memcpy(req.cdb, cdb.bytes, cdb.length);
  req.cdbLength = cdb.length;
  if (dataSize != 0) {
    req.direction = ScsiDirection::kFromDevice;
    req.data = area;
    req.dataLength = dataSize;
    area[0] = 0xCF;
  }
  req.timeoutMs = kCommandTimeoutMs;
  const bool ok = GetDriveTransport().SendScsi(h, &req) && ScsiCommandSucceeded(req);
  CloseDevice(h);
  if (!ok) return 0;
  if (data != nullptr && dataSize != 0) std::memcpy(data, area, dataSize);
  return 1;
}

int CAtaSmart::DoIdentifyDevicePd(int physicalDriveId, uint8_t target, uint8_t* buffer) {
  if (IsAtaPassThrough && IsAtaPassThroughSmart) {
    SmartTrace(L"SendAtaCommandPd - IDENTIFY_DEVICE (ATA_PASS_THROUGH)");
    uint8_t answer[kBlock] = {};
    // An answer without a model is no answer.
    if (SendAtaCommandPd(physicalDriveId, target, kAtaIdentifyDevice, 0, 0, answer, kBlock) &&
        answer[54] != 0) {
      std::memcpy(buffer, answer, kBlock);
      return 1;
    }
  }
  // The SMART driver interface of another platform is the fallback there; none here.
  SmartTrace(L"SendAtaCommandPd - IDENTIFY_DEVICE");
  std::memset(buffer, 0, kBlock);
  return 0;
}

int CAtaSmart::GetSmartAttributePd(int physicalDriveId, uint8_t target, DiskSmartRecord* asi) {
  if (IsAtaPassThrough && IsAtaPassThroughSmart) {
    SmartTrace(L"SendAtaCommandPd - SMART_READ_DATA (ATA_PASS_THROUGH)");
    if (SendAtaCommandPd(physicalDriveId, target, kAtaSmart, kSmartReadData, 1, asi->SmartReadData, kBlock)) {
      return FillSmartData(asi);
    }
  }
  SmartTrace(L"SendAtaCommandPd - SMART_READ_DATA");
  return 0;
}

int CAtaSmart::GetSmartThresholdPd(int physicalDriveId, uint8_t target, DiskSmartRecord* asi) {
  if (IsAtaPassThrough && IsAtaPassThroughSmart) {
    SmartTrace(L"SendAtaCommandPd - SMART_READ_THRESHOLDS (ATA_PASS_THROUGH)");
    if (SendAtaCommandPd(physicalDriveId, target, kAtaSmart, kSmartReadThresholds, 1, asi->SmartReadThreshold,
                         kBlock)) {
      return FillSmartThreshold(asi);
    }
  }
  SmartTrace(L"SendAtaCommandPd - SMART_READ_THRESHOLDS");
  return 0;
}

int CAtaSmart::ControlSmartStatusPd(int physicalDriveId, uint8_t target, uint8_t command) {
  // Enabling or disabling SMART would change the drive's settings: never sent.
  (void)physicalDriveId;
  (void)target;
  (void)command;
  qx::SetLastErrorCode(qx::kErrAccessDenied);
  return 0;
}

void CAtaSmart::WakeUp(int physicalDriveId) {
  if (physicalDriveId < 0) return;
  const qx::FileHandle h = OpenPhysicalDrive(physicalDriveId);
  if (h == qx::kInvalidHandle) return;
  uint8_t sector[kBlock];
  uint32_t got = 0;
  qx::ReadHandleAt(h, 0, sector, kBlock, &got);
  CloseDevice(h);
}

// ---- SCSI/ATA translation and USB bridges -----------------------------------------------

int CAtaSmart::SendBridgeRequest(int physicalDriveId, uint8_t target, int type, AtaRequest request,
                                 uint8_t* out) {
  BridgeCdb cdb;
  if (!BuildBridgeCdb(type, request, target, 0, &cdb)) return 0;
  const qx::FileHandle h = OpenPhysicalDrive(physicalDriveId);
  if (h == qx::kInvalidHandle) return 0;
  uint8_t area[kBlock] = {};
  ScsiRequest req;
  std::memcpy(req.cdb, cdb.bytes, cdb.length);
  req.cdbLength = cdb.length;
  req.direction = ScsiDirection::kFromDevice;
  req.data = area;
  req.dataLength = kBlock;
  req.timeoutMs = kCommandTimeoutMs;
  // The whole block must arrive: a short answer is a failure.
  const bool ok = GetDriveTransport().SendScsi(h, &req) && ScsiCommandSucceeded(req);
  CloseDevice(h);
  if (!ok) return 0;
  std::memcpy(out, area, kBlock);
  return 1;
}

int CAtaSmart::DoIdentifyDeviceSat(int physicalDriveId, uint8_t target, uint8_t* buffer, int type) {
  std::memset(buffer, 0, kBlock);
  return SendBridgeRequest(physicalDriveId, target, type, AtaRequest::kIdentify, buffer);
}

int CAtaSmart::GetSmartAttributeSat(int physicalDriveId, uint8_t target, DiskSmartRecord* asi) {
  if (!SendBridgeRequest(physicalDriveId, target, asi->CommandType, AtaRequest::kSmartReadData,
                         asi->SmartReadData)) {
    return 0;
  }
  return FillSmartData(asi);
}

int CAtaSmart::GetSmartThresholdSat(int physicalDriveId, uint8_t target, DiskSmartRecord* asi) {
  if (!SendBridgeRequest(physicalDriveId, target, asi->CommandType, AtaRequest::kSmartReadThresholds,
                         asi->SmartReadThreshold)) {
    return 0;
  }
  return FillSmartThreshold(asi);
}

int CAtaSmart::ControlSmartStatusSat(int physicalDriveId, uint8_t target, uint8_t command, int type) {
  // Enabling or disabling SMART would change the drive's settings: never sent.
  (void)physicalDriveId;
  (void)target;
  (void)command;
  (void)type;
  qx::SetLastErrorCode(qx::kErrAccessDenied);
  return 0;
}

// ---- SCSI miniport ----------------------------------------------------------------------

namespace {

constexpr uint32_t kMiniportIdentify = 0x1B0501;
constexpr uint32_t kMiniportReadSmartAttribs = 0x1B0502;
constexpr uint32_t kMiniportReadSmartThresholds = 0x1B0503;
constexpr uint32_t kMiniportBlock = 557;
constexpr uint32_t kMiniportInput = 60;
constexpr uint32_t kMiniportData = 44;  // SENDCMDOUTPARAMS data, from the block's start

// One miniport request; the 512 answer bytes go to out when it succeeds (and, where the
// rule asks for it, the first answer byte is not 0).
int SendMiniport(int scsiPort, int scsiTargetId, uint32_t code, uint8_t features, uint8_t command,
                 uint32_t bufferSize, bool needNonZeroAnswer, uint8_t* out) {
  if (scsiPort < 0) return 0;
  uint8_t block[kMiniportBlock] = {};
  PutSrbHeader(block, "SCSIDISK", 2, code, 0, kMiniportBlock - kSrbHeaderLength);
  if (command == kAtaSmart) {
    PutSendCmdIn(block + kSrbHeaderLength, bufferSize, features, 1, 1, 0x4F, 0xC2, 0, command,
                 static_cast<uint8_t>(scsiTargetId));
  } else {
    PutSendCmdIn(block + kSrbHeaderLength, bufferSize, 0, 0, 0, 0, 0, 0, command,
                 static_cast<uint8_t>(scsiTargetId));
  }
  (void)kMiniportInput;  // the request part of the block; the fake sees the whole block
  if (!GetDriveTransport().SendPortRequest(PortRequestKind::kScsiMiniport, scsiPort, code, block,
                                           kMiniportBlock)) {
    return 0;
  }
  if (needNonZeroAnswer && block[kMiniportData] == 0) return 0;
  std::memcpy(out, block + kMiniportData, kBlock);
  return 1;
}

}  // namespace

int CAtaSmart::DoIdentifyDeviceScsi(int scsiPort, int scsiTargetId, uint8_t* buffer) {
  return SendMiniport(scsiPort, scsiTargetId, kMiniportIdentify, 0, kAtaIdentifyDevice, 0, true, buffer);
}

int CAtaSmart::GetSmartAttributeScsi(int scsiPort, int scsiTargetId, DiskSmartRecord* asi) {
  if (!SendMiniport(scsiPort, scsiTargetId, kMiniportReadSmartAttribs, kSmartReadData, kAtaSmart, kBlock,
                    false, asi->SmartReadData)) {
    return 0;
  }
  return FillSmartData(asi);
}

int CAtaSmart::GetSmartThresholdScsi(int scsiPort, int scsiTargetId, DiskSmartRecord* asi) {
  if (!SendMiniport(scsiPort, scsiTargetId, kMiniportReadSmartThresholds, kSmartReadThresholds, kAtaSmart,
                    kBlock, true, asi->SmartReadThreshold)) {
    return 0;
  }
  return FillSmartThreshold(asi);
}

int CAtaSmart::ControlSmartStatusScsi(int scsiPort, int scsiTargetId, uint8_t command) {
  // Enabling or disabling SMART would change the drive's settings: never sent.
  (void)scsiPort;
  (void)scsiTargetId;
  (void)command;
  qx::SetLastErrorCode(qx::kErrAccessDenied);
  return 0;
}

// ---- Silicon Image ----------------------------------------------------------------------

int CAtaSmart::DoIdentifyDeviceSi(int physicalDriveId, int scsiPort, int scsiBus, int siliconImageType,
                                  uint8_t* buffer) {
  (void)physicalDriveId;
  (void)siliconImageType;  // names a fallback device another platform would define; none here
  constexpr uint32_t kSize = 564;
  uint8_t block[kSize] = {};
  PutSrbHeader(block, "CMD_IDE ", 5, 0x42008, 0xFFFFFFFFu, kSize - kSrbHeaderLength);
  block[28] = static_cast<uint8_t>(scsiBus);
  block[29] = static_cast<uint8_t>(static_cast<uint32_t>(scsiBus) >> 8);
  block[30] = 1;
  if (scsiPort < 0 ||
      !GetDriveTransport().SendPortRequest(PortRequestKind::kSiliconImage, scsiPort, 0x42008, block, kSize)) {
    return 0;
  }
  std::memcpy(buffer, block + 52, kBlock);
  return 1;
}

int CAtaSmart::GetSmartAttributeSi(int physicalDriveId, DiskSmartRecord* asi) {
  // A 32-bit prediction flag, then 512 vendor bytes: the SMART READ DATA block.
  uint8_t block[4 + kBlock] = {};
  if (physicalDriveId >= 0 && GetDriveTransport().SendPortRequest(PortRequestKind::kPredictFailure,
                                                                  physicalDriveId, 0, block, sizeof block)) {
    std::memcpy(asi->SmartReadData, block + 4, kBlock);
    return FillSmartData(asi);
  }
  return GetSmartAttributeWmi(asi);
}

// ---- CSMI -------------------------------------------------------------------------------

namespace {
constexpr uint32_t kCsmiTimeout = 60;
constexpr uint32_t kCsmiStpPassThrough = 25;
constexpr uint32_t kCsmiStpHeader = 164;  // the data of an STP pass-through request begins here
}  // namespace

int CAtaSmart::SendCsmiIoctl(int scsiPort, uint32_t code, uint8_t* block, uint32_t size) {
  const char* signature = nullptr;
  switch (code) {
    case 1:
      signature = "CSMIALL";
      break;
    case 10:
    case 11:
      signature = "CSMIARY";
      break;
    case 20:
    case 25:
      signature = "CSMISAS";
      break;
    default:
      return 0;
  }
  if (block == nullptr || size < kSrbHeaderLength || scsiPort < 0) return 0;
  char padded[9] = {};
  std::memcpy(padded, signature, 7);
  PutSrbHeader(block, padded, kCsmiTimeout, code, 0, size - kSrbHeaderLength);
  // Every failure is a failure: the block would otherwise hold only what was sent.
  return GetDriveTransport().SendPortRequest(PortRequestKind::kCsmi, scsiPort, code, block, size) ? 1 : 0;
}

int CAtaSmart::SendAtaCommandCsmi(int scsiPort, const uint8_t* phyEntity, uint8_t main, uint8_t sub,
                                  uint8_t param, uint8_t* data, uint32_t dataSize) {
  if (phyEntity == nullptr || dataSize > kBlock || scsiPort < 0) return 0;
  std::vector<uint8_t> block(kCsmiStpHeader + 4 + dataSize, 0);
  uint8_t* p = block.data();
  p[28] = phyEntity[56];                   // the attached device's PHY identifier
  p[29] = phyEntity[28];                   // port identifier
  p[30] = 0;                               // connection rate: negotiated
  std::memcpy(p + 32, phyEntity + 48, 8);  // attached SAS address
  uint8_t* fis = p + 44;                   // register host-to-device FIS
  fis[0] = 0x27;
  fis[1] = 0x80;
  fis[2] = main;
  fis[3] = sub;
  if (main == kAtaSmart) {
    fis[5] = 0x4F;
    fis[6] = 0xC2;
  }
  fis[7] = 0xA0;
  fis[12] = param;
  Put32(p + 64, 0x11);  // read, PIO
  Put32(p + 68, dataSize);
  if (!SendCsmiIoctl(scsiPort, kCsmiStpPassThrough, p, static_cast<uint32_t>(block.size()))) return 0;
  if (data != nullptr && dataSize != 0) std::memcpy(data, p + kCsmiStpHeader, dataSize);
  return 1;
}

int CAtaSmart::DoIdentifyDeviceCsmi(int scsiPort, const uint8_t* phyEntity, uint8_t* buffer) {
  SmartTrace(L"DoIdentifyDeviceCsmi");
  return SendAtaCommandCsmi(scsiPort, phyEntity, kAtaIdentifyDevice, 0, 0, buffer, kBlock);
}

int CAtaSmart::GetSmartAttributeCsmi(int scsiPort, const uint8_t* phyEntity, DiskSmartRecord* asi) {
  SmartTrace(L"GetSmartAttributeCsmi");
  uint8_t answer[kBlock];
  if (!SendAtaCommandCsmi(scsiPort, phyEntity, kAtaSmart, kSmartReadData, 0, answer, kBlock)) return 0;
  std::memcpy(asi->SmartReadData, answer, kBlock);
  SmartTrace(L"FillSmartData");
  return FillSmartData(asi);
}

int CAtaSmart::GetSmartThresholdCsmi(int scsiPort, const uint8_t* phyEntity, DiskSmartRecord* asi) {
  SmartTrace(L"GetSmartThresholdCsmi");
  uint8_t answer[kBlock];
  if (!SendAtaCommandCsmi(scsiPort, phyEntity, kAtaSmart, kSmartReadThresholds, 0, answer, kBlock)) return 0;
  std::memcpy(asi->SmartReadThreshold, answer, kBlock);
  SmartTrace(L"FillSmartThreshold");
  return FillSmartThreshold(asi);
}

int CAtaSmart::ControlSmartStatusCsmi(int scsiPort, const uint8_t* phyEntity, uint8_t command) {
  // Enabling or disabling SMART would change the drive's settings: never sent.
  (void)scsiPort;
  (void)phyEntity;
  (void)command;
  SmartTrace(L"ControlSmartStatusCsmi");
  qx::SetLastErrorCode(qx::kErrAccessDenied);
  return 0;
}

// ---- Management instrumentation ---------------------------------------------------------

int CAtaSmart::GetSmartAttributeWmi(DiskSmartRecord* asi) {
  // The storage driver's failure-prediction classes belong to another platform.
  (void)asi;
  qx::SetLastErrorCode(qx::kErrNotSupported);
  return 0;
}

int CAtaSmart::GetSmartThresholdWmi(DiskSmartRecord* asi) {
  (void)asi;
  qx::SetLastErrorCode(qx::kErrNotSupported);
  return 0;
}

}  // namespace rawdisk
