// The matching of a window's offsets on several threads.
//
// A window's tested offsets are cut into slices of whole steps. The threads of a small pool
// (made once per scan) and the walk thread take slices in turn and match every offset of the
// one they took (the signature trie, then the check functions), recording the hits of the
// slice in offset order. The walk thread then takes the slices' hits in slice order, so the
// candidates reach their plug-ins in the order of a walk on one thread. The walk thread never
// waits idle while a slice is left to take: it matches that slice itself.
//
// Check functions are stateless by the plug-in rules and their call wrapper keeps no state,
// so they run on any thread. A pool thread waits while the scan is paused before each slice
// and leaves its slice within a few offsets of a stop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class CDeepScanEngine;
class CScanControl;

// Tested bytes matched as one slice by default (whole steps of them, at least one step).
constexpr int64_t kDefaultSliceBytes = int64_t{128} << 10;
// Pool threads at most, beside the walk thread (more do not help: the scan is then held up
// by the reading).
constexpr int32_t kMaxSliceWorkers = 4;

// The pool threads a scan starts when left to choose: one per processor the process may run
// on, less one for the walk thread and one for the read-ahead thread, at most kMaxSliceWorkers.
int32_t DefaultSliceWorkers();

struct SliceHit {
  int64_t Offset = 0;  // from the window's data
  int32_t PluginIndex = -1;
};

class CDeepScanSlices {
 public:
  // engine: whose MatchSignature is called; control: pause and stop (null: neither).
  // workers: pool threads to start (fewer when threads cannot be had; 0 matches on the walk
  // thread alone).
  CDeepScanSlices(const CDeepScanEngine* engine, CScanControl* control, int32_t workers);
  ~CDeepScanSlices();
  CDeepScanSlices(const CDeepScanSlices&) = delete;
  CDeepScanSlices& operator=(const CDeepScanSlices&) = delete;

  // Opens a window: the offsets first, first + step, ... below end of data (each with the
  // readable bytes a match needs), cut into slices of sliceOffsets offsets. shared: the pool
  // threads take slices too (else only the walk thread's Take does). Returns the slice count.
  int64_t Begin(const uint8_t* data, int64_t first, int64_t end, int64_t step, int64_t sliceOffsets,
                bool shared);
  // First offset of slice s.
  int64_t SliceStart(int64_t s) const { return m_nFirst + s * m_nSliceSpan; }

  enum class Outcome { Matched, Stopped, Failed };
  // Waits until slice s is matched, matching slices still to take itself meanwhile. Matched:
  // hits holds the slice's hits (valid until the next Begin); Stopped: a stop ended it;
  // Failed: its hits could not be stored.
  Outcome Take(int64_t s, const std::vector<SliceHit>** hits);
  // Closes the window: no slice is taken any more; returns once none is being matched (the
  // window's bytes may go then). Called before the next Begin and before the window goes.
  void End();

 private:
  enum class State : uint8_t { Open, Running, Matched, Stopped, Failed };
  void WorkerMain();
  // Matches slice s outside the lock and records its outcome.
  void MatchOne(int64_t s, std::unique_lock<std::mutex>& lock);
  bool IsStopped() const;

  const CDeepScanEngine* m_pEngine;
  CScanControl* m_pControl;

  // The window, set by Begin under the lock.
  const uint8_t* m_pData = nullptr;
  int64_t m_nFirst = 0;
  int64_t m_nEnd = 0;
  int64_t m_nStep = 1;
  int64_t m_nSliceSpan = 1;  // bytes between slice starts
  int64_t m_nCount = 0;

  std::mutex m_lock;
  std::condition_variable m_cvWork;  // pool threads: a window opened, or quit
  std::condition_variable m_cvDone;  // the walk thread: a slice was matched, or none runs
  int64_t m_nNext = 0;               // first slice nobody took yet
  int32_t m_nRunning = 0;            // slices being matched
  bool m_bOpen = false;              // slices may be taken
  bool m_bShared = false;            // ... by the pool threads too
  bool m_bQuit = false;
  std::vector<State> m_vecState;                 // by slice
  std::vector<std::vector<SliceHit>> m_vecHits;  // by slice; kept between windows
  std::vector<std::thread> m_vecThreads;
};
