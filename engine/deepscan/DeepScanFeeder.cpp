// The deep scan's reader (see DeepScanFeeder.h).
#include "engine/deepscan/DeepScanFeeder.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "engine/deepscan/DeviceErrors.h"
#include "platform/qx_error.h"
#include "plugins/sdk/DiskMappingPointer.h"

namespace {

using deepscan::IsDeviceGone;
using deepscan::LastErrorOr;

// The ring starts on a huge-page boundary and asks for huge pages (best effort): the kernel's
// copy into tens of MiB of 4 KiB pages runs at a fraction of the speed.
constexpr size_t kRingAlignment = size_t{2} << 20;
// Windows from this size on are read and copied in parts on helper threads.
constexpr int64_t kPartedWindowBytes = int64_t{8} << 20;
// Helper threads beside the reader thread.
constexpr int32_t kReadHelpers = 2;

}  // namespace

void CDeepScanFeeder::FreeBuffer::operator()(uint8_t* p) const {
  ::operator delete[](p, std::align_val_t{kRingAlignment});
}

CDeepScanFeeder::~CDeepScanFeeder() { Stop(); }

bool CDeepScanFeeder::Start(CDiskMappingPointer* source, int64_t lookahead, int64_t limit,
                            int64_t tailBytes) {
  Stop();
  if (source == nullptr || source->WindowSize <= 0) return false;
  m_pSource = source;
  m_hDevice = source->Device;
  m_nWindow = source->WindowSize;
  m_nFirstBase = source->WindowBase;
  m_nTotal = source->TotalLength;
  // Retries go down to the device's logical sector where it divides the window, else 512.
  uint32_t logical = 512;
  if (!qx::GetLogicalSectorSize(m_hDevice, &logical) || logical < 512 || m_nWindow % logical != 0) {
    logical = 512;
  }
  m_nSector = logical;
  m_nAhead = std::max<int64_t>(1, (std::max<int64_t>(lookahead, 0) + m_nWindow - 1) / m_nWindow);
  const int64_t scanned = limit > m_nFirstBase ? (limit - m_nFirstBase + m_nWindow - 1) / m_nWindow : 1;
  m_nLastIndex = scanned - 1 + m_nAhead;
  // Past the device's end only tailBytes are ever looked at (plug-ins stop at its length):
  // no window after the one that holds them, and a small device gets a small ring.
  m_nTail = std::max<int64_t>(tailBytes, 1);
  const int64_t tailEnd = std::max(m_nTotal, m_nFirstBase) + m_nTail - 1;
  m_nLastIndex = std::min(m_nLastIndex, std::max<int64_t>((tailEnd - m_nFirstBase) / m_nWindow, 0));
  m_nSlots = std::min(m_nAhead + 1 + kReadAheadWindows, m_nLastIndex + 1);
  m_vecSlots.assign(static_cast<size_t>(m_nSlots), Slot{});
  // The slots, then a spare for each of the first Ahead slots (none when nothing wraps).
  const int64_t spares = m_nLastIndex >= m_nSlots ? std::min(m_nAhead, m_nSlots) : 0;
  const auto bytes = static_cast<size_t>((m_nSlots + spares) * m_nWindow);
  m_pRing.reset(
      static_cast<uint8_t*>(::operator new[](bytes, std::align_val_t{kRingAlignment}, std::nothrow)));
  if (!m_pRing) {
    qx::SetLastErrorCode(qx::kErrNotEnoughMemory);
    return false;
  }
#ifdef MADV_HUGEPAGE
  madvise(m_pRing.get(), bytes, MADV_HUGEPAGE);
#endif

  m_nProduced = 0;
  m_nReleased = 0;
  m_bStop = false;
  m_bGone = false;
  m_vecBad.clear();
  m_nBadAreas = 0;
  m_nBytesRead = 0;
  // The helpers first: the reader thread looks at them from its first window on.
  m_bHelpersQuit = false;
  if (m_nWindow >= kPartedWindowBytes && m_nLastIndex > 0) {
    try {
      m_vecHelpers.reserve(kReadHelpers);  // no reallocation once helpers run
      for (int32_t i = 0; i < kReadHelpers; ++i) m_vecHelpers.emplace_back([this] { HelperMain(); });
    } catch (const std::exception&) {
      // Fewer helpers (or none): the parts are read by fewer threads.
    }
  }
  try {
    m_thread = std::thread([this] { ReaderMain(); });
  } catch (const std::system_error&) {
    // No thread to be had: Acquire reads the windows itself.
  }
  return true;
}

void CDeepScanFeeder::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bStop = true;
  }
  m_cv.notify_all();
  if (m_thread.joinable()) m_thread.join();
  {
    std::lock_guard<std::mutex> guard(m_partLock);
    m_bHelpersQuit = true;
  }
  m_cvParts.notify_all();
  for (std::thread& t : m_vecHelpers) t.join();
  m_vecHelpers.clear();
}

void CDeepScanFeeder::HelperMain() {
  std::unique_lock<std::mutex> guard(m_partLock);
  for (;;) {
    m_cvParts.wait(guard, [&] { return m_bHelpersQuit || m_nNextPart < m_nParts; });
    if (m_bHelpersQuit) return;
    const int32_t part = m_nNextPart++;
    const std::function<void(int32_t)>& run = *m_pPart;
    guard.unlock();
    run(part);
    guard.lock();
    if (--m_nPartsLeft == 0) m_cvPartsDone.notify_all();
  }
}

void CDeepScanFeeder::RunParts(int32_t parts, const std::function<void(int32_t)>& part) {
  std::unique_lock<std::mutex> guard(m_partLock);
  m_pPart = &part;
  m_nParts = parts;
  m_nNextPart = 0;
  m_nPartsLeft = parts;
  guard.unlock();
  m_cvParts.notify_all();
  guard.lock();
  while (m_nNextPart < m_nParts) {
    const int32_t mine = m_nNextPart++;
    guard.unlock();
    part(mine);
    guard.lock();
    --m_nPartsLeft;
  }
  m_cvPartsDone.wait(guard, [&] { return m_nPartsLeft == 0; });
  m_nParts = 0;
  m_nNextPart = 0;
  m_pPart = nullptr;
}

void CDeepScanFeeder::CopyInParts(uint8_t* to, const uint8_t* from, int64_t length) {
  const auto parts = static_cast<int32_t>(m_vecHelpers.size()) + 1;
  if (parts == 1 || length < kPartedWindowBytes) {
    std::memcpy(to, from, static_cast<size_t>(length));
    return;
  }
  const int64_t each = (length / parts + 63) / 64 * 64;
  RunParts(parts, [&](int32_t i) {
    const int64_t at = std::min<int64_t>(i * each, length);
    const int64_t n = std::min<int64_t>(each, length - at);
    if (n > 0) std::memcpy(to + at, from + at, static_cast<size_t>(n));
  });
}

bool CDeepScanFeeder::ReadWindowInParts(int64_t pos, uint8_t* out, int64_t* got, uint32_t* goneError) {
  const auto parts = static_cast<int32_t>(m_vecHelpers.size()) + 1;
  const int64_t each = ((m_nWindow + parts - 1) / parts + m_nSector - 1) / m_nSector * m_nSector;
  struct PartRead {
    bool Ok = false;
    uint32_t Delivered = 0;
  };
  std::vector<PartRead> reads(static_cast<size_t>(parts));
  RunParts(parts, [&](int32_t i) {
    const int64_t at = std::min<int64_t>(i * each, m_nWindow);
    const int64_t n = std::min<int64_t>(each, m_nWindow - at);
    PartRead& r = reads[static_cast<size_t>(i)];
    if (n <= 0) {
      r.Ok = true;
      return;
    }
    r.Ok = qx::ReadHandleAt(m_hDevice, pos + at, out + at, static_cast<uint32_t>(n), &r.Delivered);
    m_nBytesRead += r.Delivered;
  });
  bool failed = false;
  for (const PartRead& r : reads) failed = failed || !r.Ok;
  if (failed) {
    // A part could not be read: the window again in one piece, whose failure handling (the
    // retries in halves, the bad areas, a device gone) is then exactly that of any window.
    return ReadSpan(pos, out, m_nWindow, got, goneError);
  }
  // Every part read: the bytes up to the first short part (the device's end).
  *got = 0;
  for (int32_t i = 0; i < parts; ++i) {
    const int64_t at = std::min<int64_t>(i * each, m_nWindow);
    const int64_t n = std::min<int64_t>(each, m_nWindow - at);
    if (n <= 0) break;
    const auto delivered = static_cast<int64_t>(reads[static_cast<size_t>(i)].Delivered);
    *got += delivered;
    if (delivered < n) break;
  }
  return true;
}

uint8_t* CDeepScanFeeder::WindowData(int64_t index) const {
  return m_pRing.get() + (index % m_nSlots) * m_nWindow;
}

void CDeepScanFeeder::ReaderMain() {
  for (int64_t index = 0; index <= m_nLastIndex; ++index) {
    {
      std::unique_lock<std::mutex> guard(m_lock);
      m_cv.wait(guard, [&] { return m_bStop || index < m_nReleased + m_nSlots; });
      if (m_bStop) return;
    }
    ReadOne(index);
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_nProduced = index + 1;
    }
    m_cv.notify_all();
  }
}

bool CDeepScanFeeder::Acquire(int64_t index, FeederWindow* out) {
  const int64_t need = std::min(index + m_nAhead, m_nLastIndex);
  std::unique_lock<std::mutex> guard(m_lock);
  if (!m_thread.joinable()) {
    while (!m_bStop && m_nProduced <= need) {
      const int64_t next = m_nProduced;
      guard.unlock();
      ReadOne(next);
      guard.lock();
      m_nProduced = next + 1;
    }
  }
  m_cv.wait(guard, [&] { return m_bStop || m_nProduced > need; });
  if (m_bStop || index > m_nLastIndex) return false;
  out->Data = WindowData(index);
  out->Base = m_nFirstBase + index * m_nWindow;
  out->Contiguous = 0;
  out->DeviceGone = false;
  out->GoneError = 0;
  const Slot& own = m_vecSlots[static_cast<size_t>(index % m_nSlots)];
  out->DeviceGone = own.Gone;
  out->GoneError = own.GoneError;
  for (int64_t j = index; j <= need; ++j) {
    const Slot& slot = m_vecSlots[static_cast<size_t>(j % m_nSlots)];
    if (out->Contiguous != (j - index) * m_nWindow) break;  // a gap: the device's end
    out->Contiguous += slot.Valid;
  }
  return true;
}

void CDeepScanFeeder::Release(int64_t index) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_nReleased = std::max(m_nReleased, index + 1);
  }
  m_cv.notify_all();
}

void CDeepScanFeeder::ReadOne(int64_t index) {
  uint8_t* out = WindowData(index);
  const int64_t base = m_nFirstBase + index * m_nWindow;
  Slot slot;
  int64_t got = 0;
  if (!m_bGone && base < m_nTotal) {
    uint32_t gone = 0;
    bool alive = true;
    if (index == 0) {
      // The scan reader's constructor read this window: take its bytes over, and read again
      // only what its read did not deliver because of an error.
      got = std::clamp<int64_t>(m_pSource->ValidLength, 0, m_nWindow);
      if (got > 0) CopyInParts(out, m_pSource->Buffer, got);
      const uint32_t error = m_pSource->LastError;
      if (error != 0 && IsDeviceGone(error)) {
        alive = false;
        gone = error;
      } else if (error != 0) {
        got -= got % m_nSector;
        int64_t more = 0;
        alive = ReadSpan(base + got, out + got, m_nWindow - got, &more, &gone);
        got += more;
      }
    } else if (!m_vecHelpers.empty()) {
      alive = ReadWindowInParts(base, out, &got, &gone);
    } else {
      alive = ReadSpan(base, out, m_nWindow, &got, &gone);
    }
    if (!alive) {
      m_bGone = true;
      slot.Gone = true;
      slot.GoneError = gone;
    }
  }
  got = std::clamp<int64_t>(got, 0, m_nWindow);
  // Behind the bytes that arrived (the device's end, or a device that went away) the slot
  // holds zeros, never bytes of an earlier window or of the allocator's last user: the walk
  // scans a window whose device went away, and what it lends reaches past its valid bytes.
  // This happens at most once a scan.
  const int64_t clear = m_nWindow - got;
  if (clear > 0) std::memset(out + got, 0, static_cast<size_t>(clear));
  slot.Valid = got;
  // A window in one of the first Ahead slots also follows the last slots' windows: its spare.
  const int64_t at = index % m_nSlots;
  if (index >= m_nSlots && at < m_nAhead) {
    CopyInParts(m_pRing.get() + (m_nSlots + at) * m_nWindow, out, m_nWindow);
  }
  std::lock_guard<std::mutex> guard(m_lock);
  SlotOf(index) = slot;
}

bool CDeepScanFeeder::ReadSpan(int64_t pos, uint8_t* out, int64_t length, int64_t* got, uint32_t* goneError) {
  *got = 0;
  if (length <= 0) return true;
  uint32_t delivered = 0;
  // Positional: the scan thread's check reader may seek and read the same handle meanwhile.
  const bool ok = qx::ReadHandleAt(m_hDevice, pos, out, static_cast<uint32_t>(length), &delivered);
  m_nBytesRead += delivered;
  if (ok) {
    *got = delivered;  // short only at the device's end
    return true;
  }
  const uint32_t error = LastErrorOr(qx::kErrReadFault);
  if (IsDeviceGone(error)) {
    *got = delivered;
    *goneError = error;
    return false;
  }
  const int64_t good = static_cast<int64_t>(delivered) - static_cast<int64_t>(delivered) % m_nSector;
  const int64_t rest = length - good;
  if (rest <= m_nSector) {
    // One sector (or the device's last, partial one) that cannot be read: filled.
    std::memset(out + good, 0, static_cast<size_t>(rest));
    AddBadArea(pos + good, rest, error);
    *got = length;
    return true;
  }
  // The stretch after the delivered bytes, in two halves on sector boundaries.
  const int64_t half = std::max<int64_t>(m_nSector, rest / 2 / m_nSector * m_nSector);
  int64_t first = 0;
  if (!ReadSpan(pos + good, out + good, half, &first, goneError)) {
    *got = good + first;
    return false;
  }
  if (first < half) {  // the device ends inside the first half
    *got = good + first;
    return true;
  }
  int64_t second = 0;
  const bool alive = ReadSpan(pos + good + half, out + good + half, rest - half, &second, goneError);
  *got = good + half + second;
  return alive;
}

void CDeepScanFeeder::AddBadArea(int64_t start, int64_t length, uint32_t error) {
  length = std::min(length, m_nTotal - start);  // a last, partial sector counts its device bytes
  if (length <= 0) return;
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_vecBad.empty() && m_vecBad.back().Start + m_vecBad.back().Length == start) {
    m_vecBad.back().Length += length;
    return;
  }
  m_vecBad.push_back(DeepScanBadArea{start, length, error});
  m_nBadAreas = static_cast<int64_t>(m_vecBad.size());
}

std::vector<DeepScanBadArea> CDeepScanFeeder::GetBadAreas() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_vecBad;
}
