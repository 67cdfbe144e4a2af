// Read-only device and file handles.
//
// A source (an image file, a partition or a whole disk) is only ever opened for reading:
// this header has no way to write through a handle, and OpenReadOnly opens with O_RDONLY.
// Handles are plain file descriptors (32 bits, so they keep the 4-byte slots of the
// read window's layout) with the kernel's file offset as the per-handle file pointer; that
// offset is what the copies of this layer in the program and in the raw disk library share.
// A read of an image file this module opened is one read() call; a block device's read
// first asks for the offset to check its alignment. Close handles with CloseFileHandle.
//
// Semantics kept from raw device access on the platform the disk code was written for:
//  - a read happens at the handle's file pointer and moves it by the bytes delivered;
//    reading at or past the end of a file succeeds with 0 bytes;
//  - on a block device a read whose offset or length is not a multiple of the logical
//    sector size fails with kErrInvalidParameter, as a raw device handle refuses it;
//  - a failed read leaves the file pointer where it was before the read;
//  - failures set the thread's last error (qx_error.h).
#pragma once

#include <cstdint>
#include <string>

namespace qx {

using FileHandle = int32_t;
constexpr FileHandle kInvalidHandle = -1;

enum class SeekOrigin { Begin, Current, End };

// Opens a POSIX path for reading only; kInvalidHandle and the last error on failure.
// Windows-form paths ("\\.\C:", "C:\dir\file") are opened with OpenDeviceForRead of
// qx_drivemap.h, which resolves them through the drive map first.
FileHandle OpenReadOnly(const std::string& posixPath);

// Opens a file that data read from elsewhere names (a result file's device, say): only a
// regular file, or a block device when allowBlockDevice is set, and never a file of a
// kernel view such as /proc or /sys. A folder, FIFO, socket or character device is refused
// with kErrAccessDenied, without waiting for a FIFO's writer.
FileHandle OpenSourceFileForRead(const std::string& posixPath, bool allowBlockDevice);

// Closes a handle; false for an invalid handle.
bool CloseFileHandle(FileHandle h);

// Frees this module's table of per-handle read rules. Only for a module that is being
// unloaded (a plug-in's static destructor), when none of its calls runs any more: the
// program itself keeps the table up to exit.
void ReleaseHandleSlotTables();

// Reads up to length bytes at the file pointer. *bytesRead (may be null) receives the
// bytes delivered; after a failure it tells how many bytes at the start of the buffer
// arrived before the error, and the file pointer is back where the read began.
bool ReadFromHandle(FileHandle h, void* buffer, uint32_t length, uint32_t* bytesRead);

// Reads up to length bytes at position, under the same rules (a block device's alignment),
// without using or moving the file pointer: threads that share a handle may read at once.
// A negative position fails with kErrInvalidParameter.
bool ReadHandleAt(FileHandle h, int64_t position, void* buffer, uint32_t length, uint32_t* bytesRead);

// Moves the file pointer; *newPosition (may be null) receives the new position.
// A resulting position below 0 fails with kErrInvalidParameter and leaves the pointer.
bool SeekHandle(FileHandle h, int64_t distance, SeekOrigin origin, int64_t* newPosition);

// The file pointer of the handle, or -1 with the last error set.
int64_t GetHandlePosition(FileHandle h);

// Size of a regular file (what a file-size query answers). Fails with
// kErrInvalidFunction on a block device.
bool GetFileLength(FileHandle h, int64_t* length);

// Length of a device in bytes: a block device's size (BLKGETSIZE64), or the size of an
// image file that stands in for a device.
bool GetDeviceLength(FileHandle h, int64_t* length);

// Logical sector size of a block device (BLKSSZGET); 512 for an image file.
bool GetLogicalSectorSize(FileHandle h, uint32_t* sectorSize);

// True when the handle is a block device.
bool IsBlockDeviceHandle(FileHandle h);

// The next stretch at or after position that may hold data in a sparse image file,
// [*dataStart, *dataEnd): holes read as zeros, so a search for non-zero structures may skip
// them. Both are the file's length when only a hole follows. False when the handle cannot
// tell (a block device, a fake device, a file system without hole queries): everything then
// counts as data. The query uses the file pointer and puts it back; do not share the handle
// with a thread that reads at the file pointer meanwhile.
bool FindNextData(FileHandle h, int64_t position, int64_t* dataStart, int64_t* dataEnd);

// Interfaces that carry a handle as an untyped pointer (the raw disk library's exports)
// use this encoding: descriptor + 1, so that a null pointer is never a valid handle.
// Null and the all-ones pointer both decode to kInvalidHandle.
inline void* HandleAsPointer(FileHandle h) {
  return h < 0 ? nullptr : reinterpret_cast<void*>(static_cast<intptr_t>(h) + 1);
}
inline FileHandle PointerAsHandle(void* p) {
  auto v = reinterpret_cast<intptr_t>(p);
  return (v <= 0 || v > INT32_MAX) ? kInvalidHandle : static_cast<FileHandle>(v - 1);
}

}  // namespace qx
