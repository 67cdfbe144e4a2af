// RawDiskIo: the raw disk library's one exported class.
//
// Every member is public and static: low-level reads of a device handle that the caller
// opened (sector-size probe, chunked reads that fill unreadable chunks), with four
// process-wide settings for bad-sector handling.
//
// A handle is a descriptor of the platform layer carried as a pointer
// (qx::HandleAsPointer); the library never opens, closes or duplicates it.
#pragma once

#include <string>
#include <vector>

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
  static int m_bSkipBadSector;               // nonzero: ReadDataEx reads in chunks and skips bad ones
  static unsigned int m_uSkipBadSectorNums;  // largest skip in 512-byte sectors
  static unsigned int m_uChunkSize;          // chunk size of ReadDataEx in bytes
  static std::wstring m_strFillBadSectorValue;  // fill pattern of unreadable ranges; empty: zeros

  static void EnableSkip(int on);
  static void SetSkipNums(unsigned int count);
  static void SetBadSectorValue(const wchar_t* text);
  static void InitValue(int on, unsigned int count, const wchar_t* text, void* reserved);

  // Logical sector size of the device behind the handle, found by reads of growing size;
  // the file pointer is where it was. Never fails: 512 when nothing else is found.
  static unsigned int ComputeSectorSize(void* handle);
  static int FillBadBlocks(void* buffer, unsigned long length);
  static int ReadDataEx(void* handle, void* buffer, unsigned long length, unsigned long* bytesRead,
                        Overlapped* overlapped);
};
