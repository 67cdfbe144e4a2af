// Worker threads, manual-reset events, stop flags and values shared between threads.
//
// A scan, a fill thread or a download runs its body on a CWorkerThread; the owner asks it
// to stop through a StopFlag the body polls and waits for it with a bounded Join. Events
// are manual-reset: once set they stay set until reset, and every waiter wakes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace qx {

// A wait without a time limit.
constexpr uint32_t kInfinite = 0xFFFFFFFF;

// Stop and pause requests between threads are plain atomic flags.
using StopFlag = std::atomic<bool>;

// A manual-reset event. IsSet and a Wait on a set event cost one atomic load and take no
// lock; only a Wait that must block takes the mutex.
class CEvent {
 public:
  explicit CEvent(bool initiallySet = false) : m_bSet(initiallySet) {}
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const { return m_bSet.load(std::memory_order_acquire); }
  // True when the event is (or becomes) set within timeoutMs; kInfinite waits for ever,
  // 0 only tests.
  bool Wait(uint32_t timeoutMs = kInfinite) const;

 private:
  std::atomic<bool> m_bSet;
  mutable std::mutex m_lock;
  mutable std::condition_variable m_cond;
};

// One worker thread. Start runs the body on a new thread; Join waits for it with a time
// limit. An exception that escapes the body is caught at the thread's edge (nothing throws
// across it) and recorded.
//
// The destructor waits for a running body to end: stop the body (through its stop flag)
// before the object goes.
class CWorkerThread {
 public:
  CWorkerThread() = default;
  ~CWorkerThread();
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Starts body on a new thread. False when a body is still running or no thread could be
  // made. A finished earlier run is joined first, so one object can run bodies in turn.
  bool Start(std::function<void()> body);

  // Waits up to timeoutMs for the body to end. True when it has ended (the thread is then
  // joined); false when it is still running after the wait. True when nothing was started.
  bool Join(uint32_t timeoutMs = kInfinite);

  // True from a successful Start until the body returns.
  bool IsRunning() const { return m_bRunning.load(std::memory_order_acquire); }

  // True when the last body ended by an exception.
  bool EndedByException() const { return m_bException.load(std::memory_order_acquire); }

  // The thread's id while it runs or until it is joined; a default id otherwise.
  std::thread::id GetId() const;

 private:
  std::thread m_thread;
  std::atomic<bool> m_bRunning{false};
  std::atomic<bool> m_bException{false};
  CEvent m_evDone{true};
  mutable std::mutex m_lock;  // guards m_thread for Start/Join from different threads
};

// A value read and replaced from any thread: the hooks that tests install (a chooser, an
// enumerator, an opener) in place of the real thing. Get returns a copy, so a caller runs
// the hook without holding the lock.
template <typename T>
class LockedValue {
 public:
  T Get() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_value;
  }
  void Set(T value) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_value = std::move(value);
  }

 private:
  mutable std::mutex m_lock;
  T m_value{};
};

}  // namespace qx
