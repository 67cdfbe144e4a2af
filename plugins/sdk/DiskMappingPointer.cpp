// The read window's operations. This source is compiled into the program and into every
// format plug-in, so that both sides move a reader the same way; it needs only the handle
// layer (platform/fileio.cpp, platform/error.cpp).
#include "plugins/sdk/DiskMappingPointer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/qx_error.h"

// The object's real offsets. offsetof on a class with a virtual destructor is only
// conditionally supported; GCC and Clang give the plain member offsets.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define QXR_SAME_OFFSET(field) \
  static_assert(offsetof(CDiskMappingPointer, field) == offsetof(DiskMappingPointerLayout, field))
QXR_SAME_OFFSET(ScanEnd);
QXR_SAME_OFFSET(WindowSize);
QXR_SAME_OFFSET(Device);
QXR_SAME_OFFSET(Device2);
QXR_SAME_OFFSET(SectorSize);
QXR_SAME_OFFSET(SecondHalf);
QXR_SAME_OFFSET(OwnsHandles);
QXR_SAME_OFFSET(Buffer);
QXR_SAME_OFFSET(TotalLength);
QXR_SAME_OFFSET(LastError);
QXR_SAME_OFFSET(WindowBase);
QXR_SAME_OFFSET(Cursor);
QXR_SAME_OFFSET(SeekCursor);
QXR_SAME_OFFSET(AllocBase);
QXR_SAME_OFFSET(SavedWindowBase);
QXR_SAME_OFFSET(SavedCursor);
QXR_SAME_OFFSET(SavedSeekCursor);
QXR_SAME_OFFSET(ValidLength);
#undef QXR_SAME_OFFSET
#pragma GCC diagnostic pop
static_assert(sizeof(CDiskMappingPointer) == sizeof(DiskMappingPointerLayout));
static_assert(sizeof(qx::FileHandle) == 4, "handles keep their 4-byte slots");

namespace {

// The thread's last error, never 0 for a call that reported failure.
uint32_t FailureCode() {
  uint32_t code = qx::GetLastErrorCode();
  return code != 0 ? code : qx::kErrGenFailure;
}

// Window size of the handle constructor: 0 (or a nonsensical negative size) gives the
// default; any other size is rounded up with a whole sector always added (512 -> 1024,
// 1000 -> 1024, 1 -> 512), at most kMaxReadWindowSize.
int64_t HandleWindowSize(int64_t wanted) {
  if (wanted <= 0) return kDefaultReadWindowSize;
  if (wanted >= kMaxReadWindowSize) return kMaxReadWindowSize;
  return std::min<int64_t>(kHandleReaderSectorSize * (wanted / kHandleReaderSectorSize + 1),
                           kMaxReadWindowSize);
}

// Buffers of at least this size start on a huge-page boundary (2 MiB on x86-64); smaller
// ones take the usual alignment and no heap space is lost to the boundary.
constexpr size_t kHugeBufferBytes = size_t{4} << 20;
constexpr size_t kHugePageBytes = size_t{2} << 20;

std::align_val_t BufferAlignment(int64_t windowSize) {
  return std::align_val_t{static_cast<size_t>(2 * windowSize) >= kHugeBufferBytes ? kHugePageBytes : 64};
}

}  // namespace

CDiskMappingPointer::CDiskMappingPointer(qx::FileHandle handle, int64_t start, int32_t sourceKind,
                                         int64_t wantedWindow) {
  ScanEnd = 0;
  Device = handle;
  Device2 = qx::kInvalidHandle;
  SectorSize = kHandleReaderSectorSize;
  OwnsHandles = 0;
  WindowBase = (start / kHandleReaderSectorSize) * kHandleReaderSectorSize;
  Cursor = 0;
  SeekCursor = 0;
  LastError = 0;
  WindowSize = HandleWindowSize(wantedWindow);
  AllocateBuffer();
  ReadWindowAt(WindowBase);
  SecondHalf = 1;
  TotalLength = 0;
  if (!QueryLength(sourceKind, &TotalLength)) TotalLength = 0;
  SavePosition();
}

CDiskMappingPointer::CDiskMappingPointer(const CDiskMappingPointer& other, int64_t windowSize) {
  Device = other.Device;
  Device2 = other.Device2;
  OwnsHandles = 0;
  LastError = 0;
  ScanEnd = other.ScanEnd;
  SectorSize = other.SectorSize;
  SecondHalf = other.SecondHalf;
  TotalLength = other.TotalLength;
  WindowBase = other.WindowBase;
  Cursor = other.Cursor;
  SeekCursor = other.SeekCursor;
  SavedWindowBase = other.SavedWindowBase;
  SavedCursor = other.SavedCursor;
  SavedSeekCursor = other.SavedSeekCursor;
  WindowSize = windowSize > 0 ? windowSize : other.WindowSize;
  AllocateBuffer();

  // Take over as much of the other's window as fits in one window and holds device data.
  const int64_t copied = std::clamp<int64_t>(other.ValidLength, 0, WindowSize);
  if (copied > 0) std::memcpy(Buffer, other.Buffer, static_cast<size_t>(copied));
  ValidLength = copied;
  // A larger window than the other's whole window reads its own remainder from the device.
  if (copied < WindowSize && other.LastError == 0 && other.ValidLength >= other.WindowSize) {
    ReadTail(WindowBase + WindowSize);
  }
  SeekTo(WindowBase + Cursor);
}

CDiskMappingPointer::~CDiskMappingPointer() {
  if (OwnsHandles) {
    if (Device != qx::kInvalidHandle) {
      qx::CloseFileHandle(Device);
      Device = qx::kInvalidHandle;
    }
    if (Device2 != qx::kInvalidHandle) {
      qx::CloseFileHandle(Device2);
      Device2 = qx::kInvalidHandle;
    }
  }
  // AllocBase always holds the allocation start, also if sequential mode was not ended.
  if (AllocBase) ::operator delete[](AllocBase, BufferAlignment(WindowSize));
  AllocBase = nullptr;
  Buffer = nullptr;
}

void CDiskMappingPointer::AllocateBuffer() {
  // Two windows: one window read fills one half; the other half serves the sequential mode
  // and holds the bytes read behind a window that a seek kept.
  const auto bytes = static_cast<size_t>(2 * WindowSize);
  AllocBase = static_cast<uint8_t*>(::operator new[](bytes, BufferAlignment(WindowSize)));
#ifdef MADV_HUGEPAGE
  // Large buffers ask for huge pages (best effort): the kernel's copy into a buffer of tens
  // of MiB in 4 KiB pages runs at a fraction of the speed, TLB misses on every page.
  if (bytes >= kHugeBufferBytes) madvise(AllocBase, bytes, MADV_HUGEPAGE);
#endif
  Buffer = AllocBase;
  ValidLength = 0;
}

void CDiskMappingPointer::ReadWindowAt(int64_t base) {
  LastError = 0;
  ValidLength = 0;
  // A failed positioning must not let the read go on at the old file pointer: the bytes
  // would stand in the window under the wrong offsets.
  if (!qx::SeekHandle(Device, base, qx::SeekOrigin::Begin, nullptr)) {
    LastError = FailureCode();
    return;
  }
  uint32_t delivered = 0;
  if (!qx::ReadFromHandle(Device, Buffer, static_cast<uint32_t>(WindowSize), &delivered)) {
    LastError = FailureCode();
  }
  ValidLength = delivered;
}

void CDiskMappingPointer::ReadTail(int64_t end) {
  if (Buffer == nullptr || Buffer != AllocBase) return;  // sequential mode: the other half is in use
  const int64_t sector = SectorSize;
  const int64_t have = WindowBase + ValidLength;
  end = std::min(end, TotalLength);
  if (end <= have) return;
  if (end % sector != 0) end += sector - end % sector;
  end = std::min(end, WindowBase + 2 * WindowSize);  // the allocation's end
  if (end <= have) return;

  if (!qx::SeekHandle(Device, have, qx::SeekOrigin::Begin, nullptr)) {
    LastError = FailureCode();
    return;
  }
  uint32_t delivered = 0;
  const bool ok =
      qx::ReadFromHandle(Device, Buffer + ValidLength, static_cast<uint32_t>(end - have), &delivered);
  ValidLength += delivered;
  if (!ok) LastError = FailureCode();
}

void CDiskMappingPointer::ExtendValidBytes(int64_t end) {
  // Only behind a window that was read whole: a short or failed read ended at the device's
  // end or at a bad spot, and reading on from there is not tried again on every seek.
  if (LastError != 0 || ValidLength < WindowSize) return;
  ReadTail(end);
}

bool CDiskMappingPointer::QueryLength(int32_t sourceKind, int64_t* length) const {
  return sourceKind == 0 ? qx::GetFileLength(Device, length) : qx::GetDeviceLength(Device, length);
}

int CDiskMappingPointer::SeekTo(int64_t position) {
  if (position < 0) return 0;  // no device byte lies there; nothing changes
  if (position > TotalLength) {
    // Refused without reading; the position still reports the target.
    Cursor = position - WindowBase;
    return 0;
  }
  const int64_t sector = SectorSize;
  const int64_t aligned = position - position % sector;
  // The held window stays when at least one whole sector from the aligned target lies in
  // it and the cursor was inside it before this seek.
  const bool stays = WindowBase <= aligned && aligned <= WindowBase + WindowSize - sector && Cursor >= 0 &&
                     Cursor < WindowSize;
  if (stays) {
    Cursor = position - WindowBase;
  } else {
    // A re-read always lands in the reader's own allocation: Buffer may point at bytes the
    // reader was lent (the deep scan lends its scan window) and must never be written there.
    Buffer = AllocBase;
    WindowBase = aligned;
    Cursor = position - aligned;
    ReadWindowAt(aligned);
  }
  SeekCursor = Cursor;
  // A caller may now read a whole window from the position, which reaches behind the held
  // window (by less than a sector after a re-read, by up to a window after a seek that kept
  // it): make those bytes device data too, without reading the held window again.
  ExtendValidBytes(std::min(position + WindowSize, TotalLength));
  return 1;
}

int CDiskMappingPointer::SeekRelative(int64_t delta) {
  int64_t target = 0;
  if (__builtin_add_overflow(WindowBase + Cursor, delta, &target)) return 0;
  return SeekTo(target);
}

int64_t CDiskMappingPointer::GetAvailableBytes() const {
  if (Cursor < 0) return 0;
  int64_t available = WindowSize - (Cursor - SeekCursor);
  available = std::min(available, TotalLength - (WindowBase + Cursor));  // not past the device's end
  available = std::min(available, ValidLength - Cursor);                 // not into stale bytes
  return std::max<int64_t>(available, 0);
}

void CDiskMappingPointer::SavePosition() {
  SavedWindowBase = WindowBase;
  SavedCursor = Cursor;
  SavedSeekCursor = SeekCursor;
}

void CDiskMappingPointer::RestorePosition() {
  if (WindowBase != SavedWindowBase) {
    Buffer = AllocBase;  // as in SeekTo: never into lent bytes
    WindowBase = SavedWindowBase;
    ReadWindowAt(SavedWindowBase);
  }
  WindowBase = SavedWindowBase;
  Cursor = SavedCursor;
  SeekCursor = SavedSeekCursor;
  // The saved seek may have promised a window's worth behind the held window; read it
  // again when the window was re-read (a window that stayed still holds it).
  ExtendValidBytes(std::min(WindowBase + SeekCursor + WindowSize, TotalLength));
}

int CDiskMappingPointer::GetProgressPermille() const {
  if (TotalLength == 0) return 0;
  const float position = static_cast<float>(GetPosition());
  const float length = static_cast<float>(TotalLength);
  return static_cast<int>(position * 1000.0f / length);
}

void CDiskMappingPointer::BeginDoubleBuffer() {
  // AllocBase already holds the allocation start, which is Buffer outside sequential mode.
  Buffer = AllocBase;
  SecondHalf = 1;
}

void CDiskMappingPointer::ReadNextWindow() {
  Buffer = SecondHalf ? AllocBase + WindowSize : AllocBase;
  WindowBase += WindowSize;
  // The file pointer is normally at the new base already (the last read ended there); it
  // is set anyway, because a failed or short read leaves it elsewhere.
  ReadWindowAt(WindowBase);
  SecondHalf = !SecondHalf;
}

void CDiskMappingPointer::EndDoubleBuffer() {
  Buffer = AllocBase;
  SecondHalf = 1;
}

bool CDiskMappingPointer::ReadWindow() {
  LastError = 0;
  uint32_t delivered = 0;
  const bool ok = qx::ReadFromHandle(Device, Buffer, static_cast<uint32_t>(WindowSize), &delivered);
  if (!ok) LastError = FailureCode();
  ValidLength = delivered;
  return ok;
}

uint8_t CDiskMappingPointer::GetCurrentByte() const {
  return (Cursor >= 0 && Cursor < ValidLength) ? Buffer[Cursor] : 0;
}
