// RawDiskIo: the raw disk library's one exported class.
//
// Every member is public and static: low-level reads of a device handle that the caller
// opened (sector-size probe, chunked reads that fill unreadable chunks), with four
// process-wide settings for bad-sector handling.
//
// A handle is a descriptor of the platform layer carried as a pointer
// (qx::HandleAsPointer); the library never opens, closes or duplicates it.
//
// Lengths and byte counts are 32-bit, as the library's callers count them; `unsigned long`
// would be 64-bit here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rawdisk/DiskInfo.h"

#if defined(RAWDISKIO_BUILDING)
#define RAWDISKIO_API __attribute__((visibility("default")))
#else
#define RAWDISKIO_API
#endif

struct Overlapped;  // asynchronous reads are not used here; always null

class RAWDISKIO_API RawDiskIo {
 public:
  RawDiskIo();
  ~RawDiskIo();
  RawDiskIo& operator=(const RawDiskIo& other);

  // Bad-sector settings, process-wide.
  static int m_bSkipBadSector;                  // nonzero: ReadDataEx reads in chunks and skips bad ones
  static unsigned int m_uSkipBadSectorNums;     // largest skip in 512-byte sectors
  static unsigned int m_uChunkSize;             // chunk size of ReadDataEx in bytes
  static std::wstring m_strFillBadSectorValue;  // fill pattern of unreadable ranges; empty: zeros

  static void EnableSkip(int on);
  // Also sets the chunk size to count × 512 (32-bit arithmetic).
  static void SetSkipNums(unsigned int count);
  // A null text keeps the current one; an empty text makes the fill zeros.
  static void SetBadSectorValue(const wchar_t* text);
  static void InitValue(int on, unsigned int count, const wchar_t* text, void* reserved);

  // Logical sector size of the device behind the handle, found by reads of growing size;
  // the file pointer is where it was. Never fails: 512 when nothing else is found.
  static unsigned int ComputeSectorSize(void* handle);

  // Fills length bytes with the fill pattern (zeros when it is empty). Always 1.
  static int FillBadBlocks(void* buffer, uint32_t length);

  // Reads length bytes at the file pointer. With skipping on, the read goes chunk by
  // chunk; an unreadable range is filled with the fill pattern and stepped over, so every
  // byte of the buffer holds the device data of its own position or fill pattern, and
  // *bytesRead counts the device bytes. 1 when all length bytes came from the device.
  // The overlapped pointer is handed along and not used.
  static int ReadDataEx(void* handle, void* buffer, uint32_t length, uint32_t* bytesRead,
                        Overlapped* overlapped);

  // SCSI pass-through reads and device properties. Sectors here are 512 bytes.

  // Reads count sectors from sector lba with one SCSI READ(10) passed to the device (count
  // at most 65535). True only when the device delivered every byte: a CHECK CONDITION
  // (a medium error, say) or a short transfer is a failure, with the last error set.
  static bool ReadSector(void* handle, void* buffer, uint32_t lba, uint32_t count);

  // Reads length bytes at the handle's position through pass-through reads in pieces the
  // adapter accepts (READ(16) from sector 2^32 on); a tail shorter than a sector is read
  // through a sector of its own. 1 when all of it was read and the position moved on by
  // length; 0 when a piece failed: the position then stands at the start of that piece,
  // after the bytes that were read, and the rest of the buffer is as it was.
  static int ReadFile_SCSI(void* handle, void* buffer, uint32_t length);

  // The adapter's buffer alignment mask and largest transfer in bytes. 1 when at least one
  // of them was learned (*maxTransfer is left alone when it was not); 0 when nothing was,
  // with *alignMask 0.
  static int GetAlignMaskFromDevice(void* handle, uint32_t* alignMask, uint32_t* maxTransfer);

  // The device's TRIM flag (0 or 1; 0 when unknown). Prints "TRIM=Y", "N" or "?" on
  // standard output; with verbose also ", seekPenalty=" and ", RPM=" and a line end.
  static int DeviceSupportsTrim(void* handle, int verbose);

  // Disk information: replaces disks with one DiskInfo per disk found (identity, sizes,
  // features, SMART attributes and health), sorted by physical-drive number. Always 1; no
  // disk found leaves disks empty.
  static int GetDiskInfo(std::vector<DiskInfo>& disks);
};
