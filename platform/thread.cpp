// Worker threads and events (see qx_thread.h).
#include <chrono>
#include <system_error>

#include "platform/qx_thread.h"

namespace qx {

// Lets threads wait on a flag, and runs bodies one at a time on a worker thread whose end is
// signalled by such an event. Start resets the done event and launches the thread, the thread sets
// the event after the body, and Join waits for it before joining.
void CEvent::Set() {
  {
    // Without the lock, a waiter that had just seen the flag clear could miss the notification and
    // sleep on.
    std::lock_guard<std::mutex> guard(m_lock);
    m_bSet.store(true, std::memory_order_release);
  }
  m_cond.notify_all();
}

void CEvent::Reset() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_bSet.store(false, std::memory_order_release);
}

bool CEvent::Wait(uint32_t timeoutMs) const {
  if (m_bSet.load(std::memory_order_acquire)) return true;  // fast path: no lock
  if (timeoutMs == 0) return false;
  std::unique_lock<std::mutex> guard(m_lock);
  auto isSet = [this] { return m_bSet.load(std::memory_order_acquire); };
  if (timeoutMs == kInfinite) {
    m_cond.wait(guard, isSet);
    return true;
  }
  return m_cond.wait_for(guard, std::chrono::milliseconds(timeoutMs), isSet);
}

CWorkerThread::~CWorkerThread() { Join(kInfinite); }

bool CWorkerThread::Start(std::function<void()> body) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_bRunning.load(std::memory_order_acquire)) return false;
  // Assigning over a thread that is still joinable would terminate the process.
  if (m_thread.joinable()) m_thread.join();  // the earlier body has ended
  m_bException.store(false, std::memory_order_release);
  // Event and flag change before the thread exists, since a short body may end before Start
  // returns and its end must not be overwritten.
  m_evDone.Reset();
  m_bRunning.store(true, std::memory_order_release);
  try {
    m_thread = std::thread([this, fn = std::move(body)]() mutable {
      try {
        if (fn) fn();
      } catch (...) {
        m_bException.store(true, std::memory_order_release);
      }
      fn = nullptr;  // the body's captures go before the owner hears of the end
      // Cleared before the event is set, so an owner whose Join succeeded can call Start at once.
      m_bRunning.store(false, std::memory_order_release);
      m_evDone.Set();
    });
  } catch (const std::system_error&) {
    // Back to the idle state, so that Join does not wait for a thread that never began.
    m_bRunning.store(false, std::memory_order_release);
    m_evDone.Set();
    return false;
  }
  return true;
}

bool CWorkerThread::Join(uint32_t timeoutMs) {
  // The time limit covers only this wait; the thread has little left to do once the event is set.
  if (!m_evDone.Wait(timeoutMs)) return false;
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_thread.joinable()) {
    if (m_thread.get_id() == std::this_thread::get_id()) return true;  // a body joining itself
    m_thread.join();
  }
  return true;
}

std::thread::id CWorkerThread::GetId() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_thread.get_id();
}

}  // namespace qx
