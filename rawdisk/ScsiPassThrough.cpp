// RawDiskIo: SCSI READ pass-through reads, adapter limits and the TRIM probe.
//
// Commands go through the drive transport (SG_IO on this system); device properties come
// from the disk's sysfs folder: queue/max_hw_sectors_kb and queue/dma_alignment for the
// adapter limits, queue/discard_max_bytes for TRIM, queue/rotational for the seek penalty.
// Sectors are 512 bytes throughout; a device whose logical blocks are of another size is
// refused rather than read at the wrong place.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/qx_error.h"
#include "platform/qx_fileio.h"
#include "rawdisk/RawDiskIo.h"
#include "rawdisk/smart/AtaSmart.h"
#include "rawdisk/smart/DriveTransport.h"

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kMaxRead10Blocks = 0xFFFF;
// Pieces used when the adapter's limit is unknown: small enough for every adapter.
constexpr uint32_t kDefaultTransfer = 64 * 1024;
constexpr uint32_t kReadTimeoutMs = 2000;

bool ParseUnsigned(const std::string& text, uint64_t* value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ReadNumber(qx::FileHandle h, const char* name, uint64_t* value) {
  std::string text;
  return rawdisk::GetDriveTransport().ReadDeviceAttribute(h, name, &text) && ParseUnsigned(text, value);
}

// False when the device is known to address blocks of another size than 512 bytes: a
// READ's block address would then point elsewhere than the caller asked.
bool AddressesIn512ByteBlocks(qx::FileHandle h) {
  uint64_t size = 0;
  if (!ReadNumber(h, "queue/logical_block_size", &size)) return true;  // unknown: as asked
  if (size == kSector) return true;
  qx::SetLastErrorCode(qx::kErrNotSupported);
  return false;
}

// One READ of count sectors from lba into buffer: READ(10) while the whole range lies below
// sector 2^32, READ(16) beyond. True only when every byte arrived.
bool ReadBlocks(qx::FileHandle h, void* buffer, uint64_t lba, uint32_t count) {
  rawdisk::ScsiRequest req;
  const uint64_t last = count == 0 ? lba : lba + count - 1;
  if (last <= 0xFFFFFFFFull && count <= kMaxRead10Blocks) {
    req.cdbLength = 10;
    req.cdb[0] = 0x28;
    for (int i = 0; i < 4; ++i) req.cdb[2 + i] = static_cast<uint8_t>(lba >> (24 - 8 * i));
    req.cdb[7] = static_cast<uint8_t>(count >> 8);
    req.cdb[8] = static_cast<uint8_t>(count);
  } else {
    req.cdbLength = 16;
    req.cdb[0] = 0x88;
    for (int i = 0; i < 8; ++i) req.cdb[2 + i] = static_cast<uint8_t>(lba >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i) req.cdb[10 + i] = static_cast<uint8_t>(count >> (24 - 8 * i));
  }
  req.direction = rawdisk::ScsiDirection::kFromDevice;
  req.data = buffer;
  req.dataLength = count * kSector;
  req.timeoutMs = kReadTimeoutMs;
  if (!rawdisk::GetDriveTransport().SendScsi(h, &req)) return false;
  return rawdisk::ScsiCommandSucceeded(req);
}

const char* FlagText(int known, bool flag) { return known ? (flag ? "Y" : "N") : "?"; }

}  // namespace

bool RawDiskIo::ReadSector(void* handle, void* buffer, uint32_t lba, uint32_t count) {
  const qx::FileHandle h = qx::PointerAsHandle(handle);
  if (h == qx::kInvalidHandle || buffer == nullptr || count > kMaxRead10Blocks) {
    qx::SetLastErrorCode(qx::kErrInvalidParameter);
    return false;
  }
  if (!AddressesIn512ByteBlocks(h)) return false;
  return ReadBlocks(h, buffer, lba, count);
}

int RawDiskIo::ReadFile_SCSI(void* handle, void* buffer, uint32_t length) {
  const qx::FileHandle h = qx::PointerAsHandle(handle);
  if (h == qx::kInvalidHandle) return 0;
  if (buffer == nullptr && length != 0) {
    qx::SetLastErrorCode(qx::kErrInvalidParameter);
    return 0;
  }
  if (!AddressesIn512ByteBlocks(h)) return 0;

  uint32_t alignMask = 0;
  uint32_t maxTransfer = 0;
  GetAlignMaskFromDevice(handle, &alignMask, &maxTransfer);
  if (maxTransfer < kSector) maxTransfer = kDefaultTransfer;  // unknown: never divide by 0
  const uint32_t pieceSectors = std::min(maxTransfer / kSector, kMaxRead10Blocks);

  const int64_t start = qx::GetHandlePosition(h);
  if (start < 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t pos = static_cast<uint64_t>(start);
  uint32_t done = 0;
  uint8_t bounce[kSector];

  auto fail = [&]() {
    const uint32_t error = qx::GetLastErrorCode();
    // The position stands after the bytes that were read, at the piece that failed.
    qx::SeekHandle(h, start + done, qx::SeekOrigin::Begin, nullptr);
    qx::SetLastErrorCode(error);
    return 0;
  };

  while (done < length) {
    const uint32_t inSector = static_cast<uint32_t>(pos % kSector);
    const uint32_t left = length - done;
    if (inSector != 0 || left < kSector) {
      // A head or tail that is not a whole sector goes through a sector of its own.
      if (!ReadBlocks(h, bounce, pos / kSector, 1)) return fail();
      const uint32_t n = std::min(kSector - inSector, left);
      std::memcpy(out + done, bounce + inSector, n);
      done += n;
      pos += n;
      continue;
    }
    const uint32_t sectors = std::min(left / kSector, pieceSectors);
    if (!ReadBlocks(h, out + done, pos / kSector, sectors)) return fail();
    done += sectors * kSector;
    pos += static_cast<uint64_t>(sectors) * kSector;
  }
  // The pass-through reads do not move the position; move it past what was read.
  qx::SeekHandle(h, start + length, qx::SeekOrigin::Begin, nullptr);
  return 1;
}

int RawDiskIo::GetAlignMaskFromDevice(void* handle, uint32_t* alignMask, uint32_t* maxTransfer) {
  if (alignMask != nullptr) *alignMask = 0;
  const qx::FileHandle h = qx::PointerAsHandle(handle);
  if (h == qx::kInvalidHandle || alignMask == nullptr || maxTransfer == nullptr) {
    qx::SetLastErrorCode(qx::kErrInvalidParameter);
    return 0;
  }
  bool learned = false;
  uint64_t value = 0;
  if (ReadNumber(h, "queue/dma_alignment", &value) && value <= 0xFFFFFFFFull) {
    *alignMask = static_cast<uint32_t>(value);
    learned = true;
  }
  // A pass-through command may carry up to the adapter's hardware limit.
  if (ReadNumber(h, "queue/max_hw_sectors_kb", &value) || ReadNumber(h, "queue/max_sectors_kb", &value)) {
    if (value != 0) {
      *maxTransfer = static_cast<uint32_t>(std::min<uint64_t>(value * 1024, 0xFFFFFE00u));
      learned = true;
    }
  }
  if (!learned) qx::SetLastErrorCode(qx::kErrNotSupported);
  return learned ? 1 : 0;
}

int RawDiskIo::DeviceSupportsTrim(void* handle, int verbose) {
  const qx::FileHandle h = qx::PointerAsHandle(handle);
  if (h == qx::kInvalidHandle) return 0;

  uint64_t value = 0;
  // discard_max_bytes is 0 when discarding is off (or was switched off), else its limit.
  const bool trimKnown = ReadNumber(h, "queue/discard_max_bytes", &value);
  const bool trim = trimKnown && value != 0;
  std::printf("TRIM=%s", FlagText(trimKnown, trim));
  if (verbose != 0) {
    const bool rotationKnown = ReadNumber(h, "queue/rotational", &value) && value <= 1;
    const bool rotational = rotationKnown && value == 1;
    std::printf(", seekPenalty=%s", FlagText(rotationKnown, rotational));
    std::printf(", RPM=");
    uint8_t identify[kSector] = {};
    rawdisk::ScsiRequest req;
    const rawdisk::BridgeCdb cdb =
        rawdisk::BuildAtaPassThrough16(rawdisk::kAtaIdentifyDevice, 0, 1, 0, kSector);
    std::memcpy(req.cdb, cdb.bytes, cdb.length);
    req.cdbLength = cdb.length;
    req.direction = rawdisk::ScsiDirection::kFromDevice;
    req.data = identify;
    req.dataLength = kSector;
    req.timeoutMs = 5000;
    if (rawdisk::GetDriveTransport().SendScsi(h, &req) && rawdisk::ScsiCommandSucceeded(req)) {
      std::printf("%d", identify[217 * 2] | identify[217 * 2 + 1] << 8);
    } else if (rotationKnown && !rotational) {
      std::printf("1");  // the value IDENTIFY gives a non-rotating device
    } else {
      std::printf("?");
    }
    std::printf("\n");
  }
  std::fflush(stdout);
  return trim ? 1 : 0;
}
