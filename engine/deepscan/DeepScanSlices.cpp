// The matching of a window's offsets on several threads (see DeepScanSlices.h).
#include "engine/deepscan/DeepScanSlices.h"

#include <sched.h>

#include <algorithm>
#include <new>
#include <system_error>

#include "engine/core/ScanControl.h"
#include "engine/deepscan/DeepScanEngine.h"

namespace {

// Offsets between two looks at the stop flag inside a slice.
constexpr int32_t kStopCheckOffsets = 64;
// Offsets ahead whose first bytes the matching asks the processor for (a hint: no read
// happens, so it may point past the readable bytes).
constexpr int64_t kPrefetchSteps = 16;

}  // namespace

int32_t DefaultSliceWorkers() {
  int32_t cpus = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  if (cpus <= 0) cpus = static_cast<int32_t>(std::thread::hardware_concurrency());
  return std::clamp(cpus - 2, 0, kMaxSliceWorkers);
}

CDeepScanSlices::CDeepScanSlices(const CDeepScanEngine* engine, CScanControl* control, int32_t workers)
    : m_pEngine(engine), m_pControl(control) {
  if (workers <= 0) return;
  m_vecThreads.reserve(static_cast<size_t>(workers));  // no reallocation once threads run
  for (int32_t i = 0; i < workers; ++i) {
    try {
      m_vecThreads.emplace_back([this] { WorkerMain(); });
    } catch (const std::system_error&) {
      break;  // fewer threads: the walk thread matches what they would have
    }
  }
}

CDeepScanSlices::~CDeepScanSlices() {
  End();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bQuit = true;
  }
  m_cvWork.notify_all();
  for (std::thread& t : m_vecThreads) t.join();
}

bool CDeepScanSlices::IsStopped() const { return m_pControl != nullptr && m_pControl->IsStopped(); }

int64_t CDeepScanSlices::Begin(const uint8_t* data, int64_t first, int64_t end, int64_t step,
                               int64_t sliceOffsets, bool shared) {
  End();
  std::unique_lock<std::mutex> guard(m_lock);
  m_pData = data;
  m_nFirst = first;
  m_nEnd = end;
  m_nStep = std::max<int64_t>(step, 1);
  m_nSliceSpan = std::max<int64_t>(sliceOffsets, 1) * m_nStep;
  m_nCount = end > first ? (end - first + m_nSliceSpan - 1) / m_nSliceSpan : 0;
  const auto count = static_cast<size_t>(m_nCount);
  m_vecState.assign(count, State::Open);
  if (m_vecHits.size() < count) m_vecHits.resize(count);
  for (size_t s = 0; s < count; ++s) m_vecHits[s].clear();
  m_nNext = 0;
  m_nRunning = 0;
  m_bOpen = true;
  m_bShared = shared && !m_vecThreads.empty() && m_nCount > 1;
  const bool wake = m_bShared;
  guard.unlock();
  if (wake) m_cvWork.notify_all();
  return m_nCount;
}

void CDeepScanSlices::End() {
  std::unique_lock<std::mutex> guard(m_lock);
  m_bOpen = false;
  m_bShared = false;
  m_cvDone.wait(guard, [&] { return m_nRunning == 0; });
}

void CDeepScanSlices::MatchOne(int64_t s, std::unique_lock<std::mutex>& lock) {
  const auto slot = static_cast<size_t>(s);
  m_vecState[slot] = State::Running;
  ++m_nRunning;
  const uint8_t* data = m_pData;
  const int64_t step = m_nStep;
  const int64_t from = SliceStart(s);
  const int64_t to = std::min(m_nEnd, from + m_nSliceSpan);
  std::vector<SliceHit>& hits = m_vecHits[slot];
  lock.unlock();

  State outcome = State::Matched;
  try {
    int32_t sinceCheck = 0;
    for (int64_t v = from; v < to; v += step) {
      if (++sinceCheck == kStopCheckOffsets) {
        sinceCheck = 0;
        if (IsStopped()) {
          outcome = State::Stopped;
          break;
        }
      }
      const uint8_t* candidate = data + v;
      // The walk waits on memory, one new cache line per offset, just written by the reader
      // thread: ask for the lines of offsets a few steps ahead.
      __builtin_prefetch(candidate + kPrefetchSteps * step);
      const int32_t index = m_pEngine->MatchSignature(candidate);
      if (index != -1) hits.push_back(SliceHit{v, index});
    }
  } catch (const std::bad_alloc&) {
    outcome = State::Failed;
  }

  lock.lock();
  m_vecState[slot] = outcome;
  --m_nRunning;
  m_cvDone.notify_all();
}

void CDeepScanSlices::WorkerMain() {
  std::unique_lock<std::mutex> guard(m_lock);
  for (;;) {
    m_cvWork.wait(guard, [&] { return m_bQuit || (m_bShared && m_nNext < m_nCount); });
    if (m_bQuit) return;
    if (m_pControl != nullptr) {
      // Held while the scan is paused, before taking a slice; a stop wakes the wait.
      guard.unlock();
      m_pControl->WaitWhilePaused();
      guard.lock();
      if (IsStopped()) {
        // Nothing more is taken from this window; the walk thread sees the stop itself.
        m_bShared = false;
        m_bOpen = false;
        m_cvDone.notify_all();
        continue;
      }
      if (!m_bShared || m_nNext >= m_nCount) continue;
    }
    MatchOne(m_nNext++, guard);
  }
}

CDeepScanSlices::Outcome CDeepScanSlices::Take(int64_t s, const std::vector<SliceHit>** hits) {
  std::unique_lock<std::mutex> guard(m_lock);
  const auto slot = static_cast<size_t>(s);
  for (;;) {
    if (s < 0 || s >= m_nCount) return Outcome::Failed;
    switch (m_vecState[slot]) {
      case State::Matched:
        *hits = &m_vecHits[slot];
        return Outcome::Matched;
      case State::Stopped:
        return Outcome::Stopped;
      case State::Failed:
        return Outcome::Failed;
      case State::Open:
      case State::Running:
        break;
    }
    if (m_bOpen && m_nNext < m_nCount) {
      // Match the next slice nobody took (slice s itself when it is that one).
      MatchOne(m_nNext++, guard);
      continue;
    }
    if (m_vecState[slot] == State::Open) return Outcome::Stopped;  // closed before anyone took it
    m_cvDone.wait(guard);
  }
}
