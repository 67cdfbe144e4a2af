/*
 * Keeps one last-error number per thread and translates system errno values into the Windows-style
 * codes that callers test. A failing operation stores its code, either directly or by way of the
 * errno table, and the caller reads it afterwards on the same thread. A second table turns a code
 * into an English sentence for display. Both tables are constant and searched from the front, so
 * lookups need no lock, and a value missing from either one still gets a usable answer.
 */
#include <cerrno>

#include "platform/qx_error.h"

namespace qx {
namespace {

// Initial-exec: in the program and in each format plug-in that links this layer the slot lies
// in the static TLS block, so an access needs no __tls_get_addr call and an unloaded plug-in
// leaves no dynamic TLS block behind in the threads that used it (the sanitizers' leak check
// reads those blocks at exit).
thread_local uint32_t t_lastError __attribute__((tls_model("initial-exec"))) = kErrSuccess;

// One row of the errno table. Several errno values may share a code (EPERM, EACCES and EISDIR all
// become kErrAccessDenied), so a code cannot be turned back into the errno it came from.
struct ErrnoMapping {
  int err;
  uint32_t code;
};

// One table: every errno this layer can meet, with the number the callers test.
constexpr ErrnoMapping kErrnoTable[] = {
    {0, kErrSuccess},
    {EPERM, kErrAccessDenied},
    {ENOENT, kErrFileNotFound},
    {EIO, kErrCrc},            // an unreadable sector: the number a raw read of a bad sector gives
    {ENXIO, kErrFileInvalid},  // the device behind the handle went away
    {E2BIG, kErrInvalidParameter},
    {EBADF, kErrInvalidHandle},
    {EAGAIN, kErrBusy},
    {ENOMEM, kErrNotEnoughMemory},
    {EACCES, kErrAccessDenied},
    {EFAULT, kErrInvalidParameter},
    {EBUSY, kErrSharingViolation},
    {EEXIST, kErrAlreadyExists},
    {EXDEV, kErrNotSupported},
    {ENODEV, kErrFileInvalid},
    {ENOTDIR, kErrPathNotFound},
    {EISDIR, kErrAccessDenied},
    {EINVAL, kErrInvalidParameter},
    {ENFILE, kErrTooManyOpenFiles},
    {EMFILE, kErrTooManyOpenFiles},
    {ETXTBSY, kErrSharingViolation},
    {EFBIG, kErrDiskFull},
    {ENOSPC, kErrDiskFull},
    {ESPIPE, kErrSeek},
    {EROFS, kErrWriteProtect},
    {EPIPE, kErrBrokenPipe},
    {ENAMETOOLONG, kErrFilenameExcedRange},
    {ENOSYS, kErrCallNotImplemented},
    {ENOTEMPTY, kErrDirNotEmpty},
    {ELOOP, kErrPathNotFound},
    {EOVERFLOW, kErrInvalidParameter},
    {ENOTSUP, kErrNotSupported},
    {ETIMEDOUT, kErrTimeout},
    {ENOMEDIUM, kErrNotReady},
    {EMEDIUMTYPE, kErrNotReady},
    {ECANCELED, kErrOperationAborted},
    {EDQUOT, kErrDiskFull},
    {ESHUTDOWN, kErrDeviceNotConnected},
};

// One row of the message table; text points to a string literal, which lives as long as the module
// that holds it.
struct ErrorTextEntry {
  uint32_t code;
  const wchar_t* text;
};

// Rows may stand in any order, since the lookup compares codes one by one; if a code were listed
// twice, the first row would win. Codes the errno table never produces have texts too, because
// other code can set them directly.
constexpr ErrorTextEntry kErrorTexts[] = {
    {kErrSuccess, L"The operation completed successfully."},
    {kErrInvalidFunction, L"Incorrect function."},
    {kErrFileNotFound, L"The system cannot find the file specified."},
    {kErrPathNotFound, L"The system cannot find the path specified."},
    {kErrTooManyOpenFiles, L"The system cannot open the file."},
    {kErrAccessDenied, L"Access is denied."},
    {kErrInvalidHandle, L"The handle is invalid."},
    {kErrNotEnoughMemory, L"Not enough memory resources are available to process this command."},
    {kErrOutOfMemory, L"Not enough memory resources are available to complete this operation."},
    {kErrWriteProtect, L"The media is write protected."},
    {kErrNotReady, L"The device is not ready."},
    {kErrBadCommand, L"The device does not recognize the command."},
    {kErrCrc, L"Data error (cyclic redundancy check)."},
    {kErrSeek, L"The drive cannot locate a specific area or track on the disk."},
    {kErrSectorNotFound, L"The drive cannot find the sector requested."},
    {kErrWriteFault, L"The system cannot write to the specified device."},
    {kErrReadFault, L"The system cannot read from the specified device."},
    {kErrGenFailure, L"A device attached to the system is not functioning."},
    {kErrSharingViolation,
     L"The process cannot access the file because it is being used by another process."},
    {kErrLockViolation,
     L"The process cannot access the file because another process has locked a portion of the file."},
    {kErrHandleEof, L"Reached the end of the file."},
    {kErrHandleDiskFull, L"The disk is full."},
    {kErrNotSupported, L"The request is not supported."},
    {kErrFileExists, L"The file exists."},
    {kErrInvalidParameter, L"The parameter is incorrect."},
    {kErrBrokenPipe, L"The pipe has been ended."},
    {kErrDiskFull, L"There is not enough space on the disk."},
    {kErrCallNotImplemented, L"This function is not supported on this system."},
    {kErrInsufficientBuffer, L"The data area passed to a system call is too small."},
    {kErrInvalidName, L"The filename, directory name, or volume label syntax is incorrect."},
    {kErrModNotFound, L"The specified module could not be found."},
    {kErrProcNotFound, L"The specified procedure could not be found."},
    {kErrDirNotEmpty, L"The directory is not empty."},
    {kErrBusy, L"The requested resource is in use."},
    {kErrAlreadyExists, L"Cannot create a file when that file already exists."},
    {kErrFilenameExcedRange, L"The filename or extension is too long."},
    {kErrFileTooLarge, L"The file size exceeds the limit allowed and cannot be saved."},
    {kErrWaitTimeout, L"The wait operation timed out."},
    {kErrDirectory, L"The directory name is invalid."},
    {kErrOperationAborted,
     L"The I/O operation has been aborted because of either a thread exit or an application request."},
    {kErrFileInvalid,
     L"The volume for a file has been externally altered so that the opened file is no longer valid."},
    {kErrNoMediaInDrive, L"There is no media in the drive."},
    {kErrIoDevice, L"The request could not be performed because of an I/O device error."},
    {kErrDeviceNotConnected, L"The device is not connected."},
    {kErrInvalidWindowHandle, L"Invalid window handle."},
    {kErrTimeout, L"This operation returned because the timeout period expired."},
    {kErrNotEnoughQuota, L"Not enough quota is available to process this command."},
};

}  // namespace

// Reading does not clear the value: it stays until the same thread stores another.
uint32_t GetLastErrorCode() { return t_lastError; }

// Later calls on the thread may overwrite the code, cleanup included. A caller that must tidy up
// after a failure therefore reads the code first, as CFileBatch::WritePlain does before
// CloseAndDelete.
void SetLastErrorCode(uint32_t code) { t_lastError = code; }

// 0 has its own row and gives kErrSuccess. An errno without a row becomes kErrGenFailure, so an
// unforeseen failure is still reported as one. For example, ENOSPC, EDQUOT and EFBIG all come back
// as kErrDiskFull.
uint32_t ErrorFromErrno(int err) {
  for (const auto& m : kErrnoTable) {
    if (m.err == err) return m.code;
  }
  return kErrGenFailure;
}

// Takes the errno as an argument, so the caller must pick it up before another library call
// changes it. Passing 0 resets the last error to success. The stored code is returned to spare the
// caller a second read.
uint32_t SetLastErrorFromErrno(int err) {
  t_lastError = ErrorFromErrno(err);
  return t_lastError;
}

// Returns a fresh string the caller owns, and leaves the thread's last error untouched, so it can
// be called while reporting a failure.
std::wstring GetErrorText(uint32_t code) {
  for (const auto& e : kErrorTexts) {
    if (e.code == code) return e.text;
  }
  // A code without a row still yields a readable sentence that keeps the number in decimal: 123456
  // would give "Error 123456."
  return L"Error " + std::to_wstring(code) + L".";
}

}  // namespace qx
