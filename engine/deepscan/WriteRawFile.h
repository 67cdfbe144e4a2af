// Writing a deep-scan find: copies the find's bytes from the scanned device into a new file.
//
// The copy starts at the find's exact first byte (Start + Offset, which need not be a sector
// start) and takes Size bytes, in pieces of kRawWritePieceBytes; before each piece of a file
// larger than one piece the notify window gets WM_RECOVER_PROGRESS (per mille of the file
// done once the piece is written). Every read and every write is checked:
//  - the device gone, the handle invalid or the device not ready (1006, 6, 21): the error
//    box of the code over the notify window, WM_RECOVER_ERROR (0, 0) posted, the target
//    removed; the run has to stop;
//  - an unreadable sector: filled with the bad-sector fill pattern so that the bytes after it
//    keep their place; the file is written whole but counts as incomplete;
//  - a find that runs past the device's end: what the device holds is written; incomplete;
//  - a write that fails or comes short (a full disk): the target removed;
//  - the stop flag set before a piece: the target removed, no message.
// The reads are positional: the device handle's file pointer is neither used nor moved.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/deepscan/RawFoundItem.h"
#include "platform/qx_fileio.h"
#include "platform/qx_messages.h"

// Bytes written per piece (25 MiB).
constexpr uint64_t kRawWritePieceBytes = 0x1900000;

enum class RawWriteStatus {
  Written,           // the whole file, every byte from the device
  Incomplete,        // written, but with unreadable sectors filled or cut at the device's end
  InvalidItem,       // no item, size 0 or below, or Valid 0: nothing created
  TargetNotCreated,  // the target file could not be created (or was refused)
  DeviceLost,        // 1006, 6 or 21 while reading: target removed, the run must stop
  Stopped,           // the stop flag: target removed
  WriteFailed,       // a write failed or came short: target removed
  OutOfMemory,       // no buffer for a piece: target removed
};

struct RawWriteOutcome {
  RawWriteStatus Status = RawWriteStatus::InvalidItem;
  uint32_t Error = 0;        // the error number of the failure, when there is one
  uint64_t UnreadBytes = 0;  // bytes filled or missing (Incomplete)
};

// Copies item into targetPath (a POSIX path; an existing file is replaced). lengthKind: 0 the
// device is an image file, else a device (its length from the device length query).
// notify (kNoWindow: none) receives the progress and error messages; stopFlag may be null.
RawWriteOutcome WriteRawFileEx(qx::FileHandle device, const std::wstring& targetPath,
                               const RawFoundItem* item, int32_t lengthKind, qx::WindowId notify,
                               const std::atomic<int>* stopFlag);

// True when the whole file was written from the device (RawWriteStatus::Written).
bool WriteRawFile(qx::FileHandle device, const std::wstring& targetPath, const RawFoundItem* item,
                  int32_t lengthKind, qx::WindowId notify, const std::atomic<int>* stopFlag);
