// Writing a deep-scan find (see WriteRawFile.h).
#include "engine/deepscan/WriteRawFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/text_functions.h"
#include "engine/core/EngineMessages.h"
#include "engine/deepscan/DeviceErrors.h"
#include "platform/qx_error.h"
#include "platform/qx_outfile.h"
#include "platform/qx_strings.h"
#include "rawdisk/RawDiskIo.h"

namespace {

using deepscan::IsDeviceGone;
using deepscan::LastErrorOr;

// Reads bytes [position, position + length) of the device into out, in reads that start and
// end on sector boundaries (a block device refuses others). Unreadable sectors are filled.
class CDeviceCopier {
 public:
  CDeviceCopier(qx::FileHandle device, uint32_t sectorSize, int64_t deviceLength)
      : m_hDevice(device), m_nSector(sectorSize), m_nLength(deviceLength) {}

  bool Allocate(uint64_t pieceBytes) {
    const uint64_t bytes = pieceBytes + 2 * m_nSector;
    m_pBuffer.reset(new (std::nothrow) uint8_t[bytes]);
    return m_pBuffer != nullptr;
  }

  // Reads the range; *data points at its first byte in the copier's buffer; *got: bytes
  // that exist on the device (less than length at its end); *filled grows by the unreadable
  // bytes replaced by the fill pattern. False with *error set when the device is gone.
  bool Read(int64_t position, uint32_t length, const uint8_t** data, uint32_t* got, uint64_t* filled,
            uint32_t* error) {
    *got = 0;
    *data = m_pBuffer.get();
    const int64_t end = std::min<int64_t>(position + length, m_nLength);
    if (end <= position) return true;
    const int64_t alignedStart = position - position % m_nSector;
    int64_t alignedEnd = end + (end % m_nSector ? m_nSector - end % m_nSector : 0);
    uint32_t delivered = 0;
    // Positional reads: one call each, and the handle's file pointer is left alone.
    bool ok = qx::ReadHandleAt(m_hDevice, alignedStart, m_pBuffer.get(),
                               static_cast<uint32_t>(alignedEnd - alignedStart), &delivered);
    if (!ok) {
      const uint32_t e = LastErrorOr(qx::kErrReadFault);
      if (IsDeviceGone(e)) {
        *error = e;
        return false;
      }
      // Sector by sector from the first byte that did not arrive; bad ones are filled.
      delivered -= delivered % m_nSector;
      for (int64_t s = alignedStart + delivered; s < alignedEnd; s += m_nSector) {
        uint8_t* at = m_pBuffer.get() + (s - alignedStart);
        uint32_t one = 0;
        if (qx::ReadHandleAt(m_hDevice, s, at, m_nSector, &one) && one == m_nSector) {
          continue;
        }
        const uint32_t se = LastErrorOr(qx::kErrReadFault);
        if (IsDeviceGone(se)) {
          *error = se;
          return false;
        }
        RawDiskIo::FillBadBlocks(at, m_nSector);
        // Count only the bytes of the wanted range.
        const int64_t lo = std::max<int64_t>(s, position);
        const int64_t hi = std::min<int64_t>(s + m_nSector, end);
        if (hi > lo) *filled += static_cast<uint64_t>(hi - lo);
      }
      delivered = static_cast<uint32_t>(alignedEnd - alignedStart);
    }
    // A short read ends at the device's real end, which may lie before the length it gave.
    const int64_t available = std::min<int64_t>(alignedStart + delivered, end);
    *data = m_pBuffer.get() + (position - alignedStart);
    if (available > position) *got = static_cast<uint32_t>(available - position);
    return true;
  }

 private:
  qx::FileHandle m_hDevice;
  int64_t m_nSector;
  int64_t m_nLength;
  std::unique_ptr<uint8_t[]> m_pBuffer;
};

void PostProgress(qx::WindowId notify, uint64_t done, uint64_t size) {
  if (notify == qx::kNoWindow) return;
  const float perMille = static_cast<float>(done) * 1000.0f / static_cast<float>(size);
  qx::CMessageBus::Instance().Post(notify, WM_RECOVER_PROGRESS, static_cast<uintptr_t>(perMille), 0);
}

RawWriteOutcome Fail(qx::COutFile* target, RawWriteStatus status, uint32_t error) {
  target->CloseAndDelete();
  RawWriteOutcome out;
  out.Status = status;
  out.Error = error;
  return out;
}

}  // namespace

RawWriteOutcome WriteRawFileEx(qx::FileHandle device, const std::wstring& targetPath,
                               const RawFoundItem* item, int32_t lengthKind, qx::WindowId notify,
                               const std::atomic<int>* stopFlag) {
  RawWriteOutcome out;
  if (item == nullptr || static_cast<int64_t>(item->Size) <= 0 || item->Valid == 0) return out;
  const uint64_t start = RawItemFileStart(*item);
  const uint64_t size = item->Size;
  if (start > static_cast<uint64_t>(INT64_MAX) || size > static_cast<uint64_t>(INT64_MAX) - start) return out;

  qx::COutFile target;
  if (!target.Open(qx::WideToUtf8(targetPath), qx::OutFileMode::CreateAlways)) {
    out.Status = RawWriteStatus::TargetNotCreated;
    out.Error = LastErrorOr(qx::kErrAccessDenied);
    return out;
  }

  // The device's length and sector size; a handle that cannot answer is gone.
  int64_t length = 0;
  const bool haveLength =
      (lengthKind == 0 && qx::GetFileLength(device, &length)) || qx::GetDeviceLength(device, &length);
  uint32_t sector = 512;
  if (!haveLength || !qx::GetLogicalSectorSize(device, &sector) || sector == 0) {
    const uint32_t e = LastErrorOr(qx::kErrInvalidHandle);
    if (IsDeviceGone(e) || !haveLength) {
      ShowLastErrorMessage(notify, e);
      if (notify != qx::kNoWindow) qx::CMessageBus::Instance().Post(notify, WM_RECOVER_ERROR, 0, 0);
      return Fail(&target, RawWriteStatus::DeviceLost, e);
    }
    sector = 512;
  }

  CDeviceCopier copier(device, sector, length);
  const uint64_t piece = std::min<uint64_t>(size, kRawWritePieceBytes);
  if (!copier.Allocate(piece)) return Fail(&target, RawWriteStatus::OutOfMemory, qx::kErrNotEnoughMemory);

  uint64_t done = 0;
  uint64_t filled = 0;
  bool cut = false;
  while (done < size && !cut) {
    if (stopFlag != nullptr && stopFlag->load() != 0) return Fail(&target, RawWriteStatus::Stopped, 0);
    const uint64_t take = std::min<uint64_t>(piece, size - done);
    // Progress before each full piece of a file longer than one piece, as the share of the
    // file written once the piece is done.
    if (size > kRawWritePieceBytes && done + take < size) PostProgress(notify, done + take, size);
    const uint8_t* data = nullptr;
    uint32_t got = 0;
    uint32_t error = 0;
    if (!copier.Read(static_cast<int64_t>(start + done), static_cast<uint32_t>(take), &data, &got, &filled,
                     &error)) {
      ShowLastErrorMessage(notify, error);
      if (notify != qx::kNoWindow) qx::CMessageBus::Instance().Post(notify, WM_RECOVER_ERROR, 0, 0);
      return Fail(&target, RawWriteStatus::DeviceLost, error);
    }
    if (got > 0 && !target.Write(data, got)) {
      return Fail(&target, RawWriteStatus::WriteFailed, LastErrorOr(qx::kErrDiskFull));
    }
    done += got;
    if (got < take) cut = true;  // the device ends inside the find
  }
  if (!target.Close()) return Fail(&target, RawWriteStatus::WriteFailed, LastErrorOr(qx::kErrDiskFull));
  out.UnreadBytes = filled + (size - done);
  out.Status = out.UnreadBytes == 0 ? RawWriteStatus::Written : RawWriteStatus::Incomplete;
  return out;
}

bool WriteRawFile(qx::FileHandle device, const std::wstring& targetPath, const RawFoundItem* item,
                  int32_t lengthKind, qx::WindowId notify, const std::atomic<int>* stopFlag) {
  return WriteRawFileEx(device, targetPath, item, lengthKind, notify, stopFlag).Status ==
         RawWriteStatus::Written;
}
