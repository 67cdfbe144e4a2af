// Thread-local last error in Windows error numbers.
//
// The disk code tests the error numbers of the platform it was designed for (a bad
// sector is 23, a vanished device 1006, a bad handle 6, ...). Every platform call of
// this layer that fails stores such a number for the calling thread; errno values are
// mapped through one table.
#pragma once

#include <cstdint>
#include <string>

namespace qx {

enum : uint32_t {
  kErrSuccess = 0,
  kErrInvalidFunction = 1,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrNotEnoughMemory = 8,
  kErrOutOfMemory = 14,
  kErrWriteProtect = 19,
  kErrNotReady = 21,
  kErrBadCommand = 22,
  kErrCrc = 23,
  kErrSeek = 25,
  kErrSectorNotFound = 27,
  kErrWriteFault = 29,
  kErrReadFault = 30,
  kErrGenFailure = 31,
  kErrSharingViolation = 32,
  kErrLockViolation = 33,
  kErrHandleEof = 38,
  kErrHandleDiskFull = 39,
  kErrNotSupported = 50,
  kErrFileExists = 80,
  kErrInvalidParameter = 87,
  kErrBrokenPipe = 109,
  kErrDiskFull = 112,
  kErrCallNotImplemented = 120,
  kErrInsufficientBuffer = 122,
  kErrInvalidName = 123,
  kErrModNotFound = 126,
  kErrProcNotFound = 127,
  kErrDirNotEmpty = 145,
  kErrBusy = 170,
  kErrAlreadyExists = 183,
  kErrFilenameExcedRange = 206,
  kErrFileTooLarge = 223,
  kErrWaitTimeout = 258,
  kErrDirectory = 267,
  kErrOperationAborted = 995,
  kErrFileInvalid = 1006,
  kErrIoDevice = 1117,
  kErrNoMediaInDrive = 1112,
  kErrDeviceNotConnected = 1167,
  kErrInvalidWindowHandle = 1400,
  kErrTimeout = 1460,
  kErrNotEnoughQuota = 1816,
};

// The calling thread's last error.
uint32_t GetLastErrorCode();
void SetLastErrorCode(uint32_t code);

// Maps an errno value onto the Windows error number the rest of the system tests.
uint32_t ErrorFromErrno(int err);
// Stores ErrorFromErrno(err) as the last error and returns it.
uint32_t SetLastErrorFromErrno(int err);

// The system's text for an error number ("The data is invalid." style), for traces and
// error boxes. Unknown numbers give "Error N.".
std::wstring GetErrorText(uint32_t code);

}  // namespace qx
