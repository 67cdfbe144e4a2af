// The deep scan's reader: reads the scanned range window after window on a thread of its own
// into a ring of windows in which every window is followed in memory by the bytes after it
// (the next windows, up to a lookahead), so the scan and the plug-ins see them without a
// copy of their own.
//
// Windows are numbered from the scan reader's first window (already loaded by its
// constructor, taken over from its buffer, never read again). Window i stands in slot
// i mod Slots of one buffer; the slots hold the windows the scan uses (i up to i + lookahead)
// and kReadAheadWindows more, so the reader runs up to that many windows ahead of the
// lookahead while the scan works (and rides out the scan's slower stretches, such as a run of
// candidates). The buffer has Ahead spare slots after the last one: a window read into one of
// the first Ahead slots is copied into its spare too, so the windows before the wrap are
// followed by their successors as well (the more slots, the fewer windows copied). Plain
// memory in huge pages: the kernel fills it at the speed of a plain read.
//
// Unreadable sectors: a window read that fails is retried over the failing stretch in
// halves, down to single sectors; only sectors that still fail are filled (with zeros) and
// recorded as bad areas, merged where they touch. The tail bytes past the device's end read
// as zeros. A read that fails because the device went away (1006, 6, 21) ends the reading:
// that window holds what arrived, zeros after it, and is marked.
//
// A large window is read (and copied into its spare) in parts by the reader thread and a few
// helper threads at once: a copy out of the page cache runs at the speed of one processor, and
// so does the kernel's filling of new pages. When a part fails, the window is read again in
// one piece, so the bytes, the bad areas and the device-gone mark are those of any window.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/qx_fileio.h"

class CDiskMappingPointer;

// A stretch of the device that could not be read, sector by sector; its bytes were filled.
struct DeepScanBadArea {
  int64_t Start = 0;
  int64_t Length = 0;
  uint32_t Error = 0;  // the error number of the first failed sector
  bool operator==(const DeepScanBadArea&) const = default;
};

// One window as the scan sees it.
struct FeederWindow {
  const uint8_t* Data = nullptr;  // the window's first byte (device offset Base)
  int64_t Base = 0;
  // Bytes from Data on that stand for device bytes without a gap: the window and the windows
  // after it that were read whole (filled sectors count as held), up to the lookahead.
  int64_t Contiguous = 0;
  bool DeviceGone = false;  // this window's read found the device gone (it holds what arrived)
  uint32_t GoneError = 0;
};

// Windows the reader may read beyond the last one the scan holds.
constexpr int64_t kReadAheadWindows = 3;

class CDeepScanFeeder {
 public:
  CDeepScanFeeder() = default;
  ~CDeepScanFeeder();
  CDeepScanFeeder(const CDeepScanFeeder&) = delete;
  CDeepScanFeeder& operator=(const CDeepScanFeeder&) = delete;

  // source: the scan reader, its first window loaded (only its handle, fields and that window
  // are used). lookahead: bytes behind each window's end that must be in memory with it.
  // limit: windows are needed up to this device offset (the scan end or the device's length).
  // tailBytes: bytes after the device's end that are read (as zeros) behind a candidate.
  // Makes the ring and starts the reader thread (without a thread the windows are read when
  // asked for). False with the last error set when the ring cannot be made.
  bool Start(CDiskMappingPointer* source, int64_t lookahead, int64_t limit, int64_t tailBytes);
  // Waits until window index and its lookahead are in memory. False once stopped.
  bool Acquire(int64_t index, FeederWindow* out);
  // The scan is done with every window up to index.
  void Release(int64_t index);
  // Ends the reader thread; Acquire fails from then on.
  void Stop();

  int64_t GetWindowSize() const { return m_nWindow; }
  std::vector<DeepScanBadArea> GetBadAreas() const;
  int64_t GetBadAreaCount() const { return m_nBadAreas.load(); }
  // Bytes read from the device (the first window, taken over, not counted).
  int64_t GetBytesRead() const { return m_nBytesRead.load(); }

 private:
  struct Slot {
    int64_t Valid = 0;  // bytes of the window that stand for device bytes (filled ones too)
    bool Gone = false;
    uint32_t GoneError = 0;
  };

  void ReaderMain();
  // Reads window index into the ring (the reader thread, or Acquire without one).
  void ReadOne(int64_t index);
  // Reads [pos, pos + length) into out, retrying a failure in halves down to sectors and
  // filling what stays unreadable. *got: bytes that stand for device bytes (short only at the
  // device's end). False when the device went away (*goneError set; *got what arrived).
  bool ReadSpan(int64_t pos, uint8_t* out, int64_t length, int64_t* got, uint32_t* goneError);
  // A window read in parts on the helpers (index > 0, helpers running).
  bool ReadWindowInParts(int64_t pos, uint8_t* out, int64_t* got, uint32_t* goneError);
  // Copies length bytes, in parts on the helpers when there are any.
  void CopyInParts(uint8_t* to, const uint8_t* from, int64_t length);
  // Runs part(0 .. parts - 1) on the calling thread and the helpers; returns when all ran.
  void RunParts(int32_t parts, const std::function<void(int32_t)>& part);
  void HelperMain();
  void AddBadArea(int64_t start, int64_t length, uint32_t error);
  uint8_t* WindowData(int64_t index) const;
  Slot& SlotOf(int64_t index) { return m_vecSlots[static_cast<size_t>(index % m_nSlots)]; }

  struct FreeBuffer {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, FreeBuffer> m_pRing;
  qx::FileHandle m_hDevice = qx::kInvalidHandle;
  int64_t m_nWindow = 0;
  int64_t m_nFirstBase = 0;
  int64_t m_nTotal = 0;
  int64_t m_nSector = 512;
  int64_t m_nAhead = 1;      // windows behind a window that the scan needs with it
  int64_t m_nTail = 4096;    // bytes read behind a candidate's start without a reader
  int64_t m_nLastIndex = 0;  // the last window that is read (or zero-filled)
  int64_t m_nSlots = 3;
  std::vector<Slot> m_vecSlots;
  CDiskMappingPointer* m_pSource = nullptr;

  mutable std::mutex m_lock;
  std::condition_variable m_cv;
  int64_t m_nProduced = 0;  // windows below this are in the ring
  int64_t m_nReleased = 0;  // windows below this are no longer needed
  bool m_bStop = false;
  bool m_bGone = false;  // a read found the device gone: nothing more is read
  std::thread m_thread;

  // The helpers: a job of parts that the reader thread hands out (under m_partLock).
  std::vector<std::thread> m_vecHelpers;
  std::mutex m_partLock;
  std::condition_variable m_cvParts;
  std::condition_variable m_cvPartsDone;
  const std::function<void(int32_t)>* m_pPart = nullptr;
  int32_t m_nParts = 0;
  int32_t m_nNextPart = 0;
  int32_t m_nPartsLeft = 0;
  bool m_bHelpersQuit = false;

  std::vector<DeepScanBadArea> m_vecBad;  // under m_lock
  std::atomic<int64_t> m_nBadAreas{0};
  std::atomic<int64_t> m_nBytesRead{0};
};
