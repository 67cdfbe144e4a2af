// The read window: a buffered, sector-aligned view of a file, a volume or a physical disk.
//
// A reader holds one window of the device in memory and a cursor inside it. A seek re-reads
// the window only when the target is not in the held window already. A second, sequential
// mode reads the device window after window into the two halves of the buffer, so that one
// window can be scanned while the next one is being read.
//
// The same object is the data source handed to the format plug-ins. They read its fields
// directly and carry compiled-in copies of SeekTo, GetAvailableBytes, SavePosition and
// RestorePosition (this source), so the field layout is part of the plug-in interface: the
// order and widths of the fields never change, and the host checks a plug-in's
// kDiskMappingPointerAbiVersion by value before it hands one a reader.
//
// The layout was designed for 4-byte handles and pointers. Handles stay 4 bytes here (they
// are 32-bit file descriptors, qx::FileHandle); pointers, the virtual table pointer among
// them, take 8 bytes on x86-64, which moves every field from Buffer on. The real offsets of
// the 64-bit build are asserted below against DiskMappingPointerLayout and, for the object
// itself, in DiskMappingPointer.cpp and in the tests.
//
// The reader never writes to a device: it only seeks and reads through handles opened for
// reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/qx_fileio.h"

class CMemoryStream;

// Layout version of CDiskMappingPointer that a plug-in was built against. Version 1 is the
// 64-bit layout below with ValidLength at offset 128.
constexpr uint32_t kDiskMappingPointerAbiVersion = 1;

// Window size of the path constructor and of a handle constructor asked for 0 bytes:
// 500 x the 64 KiB allocation granularity of the platform the disk code was designed for.
constexpr int64_t kDefaultReadWindowSize = int64_t{500} * 65536;  // 32,768,000 bytes
// Largest window a handle constructor makes for a wanted size: one window sized to a found
// file is capped at 100 MiB, so its buffer takes at most 200 MiB.
constexpr int64_t kMaxReadWindowSize = 104857600;
// Alignment unit of the handle constructor's window starts.
constexpr uint32_t kHandleReaderSectorSize = 512;

// A byte-for-byte mirror of CDiskMappingPointer's fields, for documentation and for the
// offset checks (the reader itself has a virtual destructor and is therefore not
// standard-layout, so offsetof on it is only conditionally supported).
struct DiskMappingPointerLayout {
  uint64_t VTable;          //   0  virtual table pointer (one slot: the deleting destructor)
  int64_t ScanEnd;          //   8  end of the sequential scan range; 0 = none
  int64_t WindowSize;       //  16  bytes per window read
  int32_t Device;           //  24  the handle every seek and read uses
  int32_t Device2;          //  28  second handle on the same path (path constructor only)
  uint32_t SectorSize;      //  32  alignment unit of window starts, a power of two
  int32_t SecondHalf;       //  36  nonzero: the next sequential read fills the second half
  int32_t OwnsHandles;      //  40  nonzero: the destructor closes Device and Device2
  uint32_t Padding44;       //  44  (padding; 4-byte layout: Buffer was here)
  uint64_t Buffer;          //  48  first byte of the window held
  int64_t TotalLength;      //  56  length of the file or device; 0 when the query failed
  uint32_t LastError;       //  64  error number of the last window read, 0 after a good read
  uint32_t Padding68;       //  68  (padding)
  int64_t WindowBase;       //  72  device offset of Buffer[0]
  int64_t Cursor;           //  80  position - WindowBase
  int64_t SeekCursor;       //  88  Cursor right after the last SeekTo
  uint64_t AllocBase;       //  96  start of the buffer allocation
  int64_t SavedWindowBase;  // 104  WindowBase at the last SavePosition
  int64_t SavedCursor;      // 112  Cursor at the last SavePosition
  int64_t SavedSeekCursor;  // 120  SeekCursor at the last SavePosition
  int64_t ValidLength;      // 128  bytes from Buffer[0] that hold device data (added in version 1)
};
static_assert(offsetof(DiskMappingPointerLayout, ScanEnd) == 8);
static_assert(offsetof(DiskMappingPointerLayout, WindowSize) == 16);
static_assert(offsetof(DiskMappingPointerLayout, Device) == 24);
static_assert(offsetof(DiskMappingPointerLayout, Device2) == 28);
static_assert(offsetof(DiskMappingPointerLayout, SectorSize) == 32);
static_assert(offsetof(DiskMappingPointerLayout, SecondHalf) == 36);
static_assert(offsetof(DiskMappingPointerLayout, OwnsHandles) == 40);
static_assert(offsetof(DiskMappingPointerLayout, Buffer) == 48);            // 44 with 4-byte pointers
static_assert(offsetof(DiskMappingPointerLayout, TotalLength) == 56);       // was 48
static_assert(offsetof(DiskMappingPointerLayout, LastError) == 64);         // was 56
static_assert(offsetof(DiskMappingPointerLayout, WindowBase) == 72);        // was 64
static_assert(offsetof(DiskMappingPointerLayout, Cursor) == 80);            // was 72
static_assert(offsetof(DiskMappingPointerLayout, SeekCursor) == 88);        // was 80
static_assert(offsetof(DiskMappingPointerLayout, AllocBase) == 96);         // was 88
static_assert(offsetof(DiskMappingPointerLayout, SavedWindowBase) == 104);  // was 96
static_assert(offsetof(DiskMappingPointerLayout, SavedCursor) == 112);      // was 104
static_assert(offsetof(DiskMappingPointerLayout, SavedSeekCursor) == 120);  // was 112
static_assert(offsetof(DiskMappingPointerLayout, ValidLength) == 128);      // new
static_assert(sizeof(DiskMappingPointerLayout) == 136);  // 120 with 4-byte pointers, before ValidLength

class CDiskMappingPointer {
 public:
  // Opens the path twice for reading (Device, Device2; both owned) and reads the first
  // window at start rounded down to sectorSize. Source kind 0: a file or disk image (length
  // from the file size); any other kind a device (length from the device length query);
  // kind 1 a volume, whose mounted size is the length when the query fails. scanEnd (0 =
  // none) bounds the sequential scan. The path is in Windows form ("\\.\C:",
  // "\\.\PhysicalDrive0", "C:\images\disk.img") or a POSIX absolute path. A path that
  // cannot be opened leaves invalid handles and the read's error in LastError. Defined in
  // DiskMappingPointerOpen.cpp, which only the host links. Throws std::bad_alloc when the
  // buffer cannot be allocated.
  CDiskMappingPointer(const std::wstring& path, int64_t start, int32_t sourceKind, uint32_t sectorSize,
                      int64_t scanEnd);
  // Reads over a handle the caller opened and keeps open for the reader's life; sector
  // size 512; wantedWindow 0 gives the default window, any other size a whole sector more,
  // at most kMaxReadWindowSize. Throws std::bad_alloc when the buffer cannot be allocated.
  CDiskMappingPointer(qx::FileHandle handle, int64_t start, int32_t sourceKind, int64_t wantedWindow = 0);
  // A reader on other's handles (not owned) at other's position, with a window of
  // windowSize bytes (0: other's size). Throws std::bad_alloc like the others.
  CDiskMappingPointer(const CDiskMappingPointer& other, int64_t windowSize);
  CDiskMappingPointer(const CDiskMappingPointer&) = delete;
  CDiskMappingPointer& operator=(const CDiskMappingPointer&) = delete;
  // Closes owned handles and frees the buffer.
  virtual ~CDiskMappingPointer();

  // Positioning.
  // 1 when the position is within the length (window left in place or re-read; a failed
  // read still gives 1 with LastError set), 0 when it lies past TotalLength or below 0.
  int SeekTo(int64_t position);
  int SeekRelative(int64_t delta);
  // Bytes that can be read from Buffer + Cursor: the window size less what was consumed
  // since the last seek, never past the bytes the window reads delivered nor past
  // TotalLength; never below 0.
  int64_t GetAvailableBytes() const;
  void SavePosition();
  void RestorePosition();
  int64_t GetPosition() const { return WindowBase + Cursor; }
  bool IsPastEnd() const { return GetPosition() > TotalLength; }
  // Position x 1000 / TotalLength in single precision, truncated; 0 when the length is 0.
  int GetProgressPermille() const;

  // Sequential mode (the deep scan's read loop on a path-constructed reader).
  // Begin: the held window is the first half, SecondHalf = 1. ReadNextWindow: the window
  // that follows the held one, read into the other half (halves alternate; the cursor is
  // kept, so each window's position is WindowBase + Cursor). End: Buffer back to the
  // allocation start, SecondHalf = 1. Call End before the reader is destroyed or seeks.
  void BeginDoubleBuffer();
  void ReadNextWindow();
  void EndDoubleBuffer();
  // Reads WindowSize bytes into Buffer at the handle's current file pointer, no seek.
  bool ReadWindow();

  // A new memory stream holding a copy of the window (WindowSize bytes from Buffer, bytes
  // the last read did not deliver as zeros), its seek pointer at the end; null on failure.
  // Defined in MemoryStream.cpp (host only).
  std::unique_ptr<CMemoryStream> CreateStream() const;

  int64_t GetWindowBase() const { return WindowBase; }
  int64_t GetSectorSize() const { return SectorSize; }
  int64_t GetTotalLength() const { return TotalLength; }
  int64_t GetSavedPosition() const { return SavedWindowBase + SavedCursor; }
  uint8_t* GetBuffer() const { return Buffer; }
  uint8_t* GetCurrentPointer() const { return Buffer + Cursor; }
  void GetCurrentPointer(uint8_t** out) const { *out = Buffer + Cursor; }
  void GetCurrentPointer(char** out) const { *out = reinterpret_cast<char*>(Buffer + Cursor); }
  void GetCurrentPointer(void** out) const { *out = Buffer + Cursor; }
  // The byte at Buffer + Cursor; 0 when the cursor is not on a byte the window holds.
  uint8_t GetCurrentByte() const;
  uint32_t GetReadError() const { return LastError; }
  void SetReadError(uint32_t error) { LastError = error; }

  // Fields, in layout order (see DiskMappingPointerLayout for the offsets).
  int64_t ScanEnd = 0;
  int64_t WindowSize = 0;
  qx::FileHandle Device = qx::kInvalidHandle;
  qx::FileHandle Device2 = qx::kInvalidHandle;
  uint32_t SectorSize = kHandleReaderSectorSize;
  int32_t SecondHalf = 1;
  int32_t OwnsHandles = 0;
  uint8_t* Buffer = nullptr;
  int64_t TotalLength = 0;
  uint32_t LastError = 0;
  int64_t WindowBase = 0;
  int64_t Cursor = 0;
  int64_t SeekCursor = 0;
  // Start of the buffer allocation, set by every constructor and never moved. Outside
  // sequential mode Buffer equals it; in sequential mode Buffer is one of its two halves.
  // An owner may also lend a reader bytes it holds elsewhere (Buffer, WindowBase and
  // ValidLength set to them): reads behind the window (ExtendValidBytes) happen only while
  // Buffer equals AllocBase, and a seek or restore that re-reads the window points Buffer
  // back at AllocBase first, so lent bytes and a half in use are never written.
  uint8_t* AllocBase = nullptr;
  int64_t SavedWindowBase = 0;
  int64_t SavedCursor = 0;
  int64_t SavedSeekCursor = 0;
  // Bytes from Buffer[0] that hold device data: what the last window read delivered, plus
  // what a seek that kept the window read behind it. Bytes past it are stale.
  int64_t ValidLength = 0;

 private:
  // Allocates the two-window buffer (throws std::bad_alloc) and points Buffer and
  // AllocBase at it.
  void AllocateBuffer();
  // Sets Device's file pointer to base and reads one window into Buffer; records the
  // error (or 0) in LastError and the bytes delivered in ValidLength.
  void ReadWindowAt(int64_t base);
  // Reads the device bytes from WindowBase + ValidLength up to end (a device offset,
  // capped at TotalLength, rounded up to SectorSize, capped at the allocation's end) into
  // the buffer behind the valid bytes, when Buffer is the allocation start. The bytes
  // already valid are never read again; a failure goes to LastError.
  void ReadTail(int64_t end);
  // ReadTail, but only behind a window whose last read delivered it whole.
  void ExtendValidBytes(int64_t end);
  // The length of the file or device behind Device: kind 0 the file size, else the device
  // length; false when the query fails.
  bool QueryLength(int32_t sourceKind, int64_t* length) const;
};
