// Device access shared by the FAT16, FAT32 and exFAT readers: opening a volume by its
// root or drive letter, a physical drive by number, and positioned reads.
//
// Every handle is opened for reading only; the readers never write to a device.
#pragma once

#include <cstdint>

#include "platform/qx_fileio.h"

namespace fatfs {

// Hands an already open read-only handle to a reader, which then owns and closes it.
// Used for in-memory images (tests, fuzzing) and by callers that opened the device.
struct AdoptHandle {
  qx::FileHandle handle = qx::kInvalidHandle;
};

// Opens the device of a volume root: a root that begins with "{" (a volume GUID) opens
// "\\?\Volume" + root cut to 48 characters in all (a backslash after the closing brace
// falls away) and sets *driveLetter to a blank; any other root opens "\\.\X:" with its first
// character, which becomes *driveLetter. A null or empty root opens nothing.
qx::FileHandle OpenVolumeRoot(const wchar_t* root, wchar_t* driveLetter);

// Opens "\\.\X:" for a drive letter; nothing for a character that is not a letter when
// requireAlpha is set.
qx::FileHandle OpenVolumeLetter(wchar_t letter, bool requireAlpha);

// Opens "\\.\PhysicalDriveN".
qx::FileHandle OpenPhysicalDrive(int number);

// Reads up to len bytes at pos (a positional read: the file pointer is left alone); *got
// receives the bytes delivered. False when the read fails (the length delivered is not
// tested).
bool ReadAt(qx::FileHandle h, uint64_t pos, void* buffer, uint32_t len, uint32_t* got);

// Reads exactly len bytes at pos; a short read (the end of the device) fails
// with kErrHandleEof, so stale buffer bytes never pass for data.
bool ReadExactAt(qx::FileHandle h, uint64_t pos, void* buffer, uint32_t len);

// Reads exactly len bytes of a FAT-family data area from cluster on (clusters are numbered
// from 2): the area starts at areaOffset from the device's start and holds clusterCount
// clusters of clusterSize bytes. A cluster below 2, no buffer, no length or no handle fails
// with kErrInvalidParameter, a range leaving the area with kErrSectorNotFound.
bool ReadClusterRange(qx::FileHandle h, uint64_t areaOffset, uint32_t clusterSize, uint64_t clusterCount,
                      uint32_t cluster, void* buffer, uint32_t len);

// Closes the handle when it is open and marks it invalid.
void CloseIfOpen(qx::FileHandle& h);

}  // namespace fatfs
