// Posted and sent messages between threads and windows.
//
// Windows and other receivers register with the process-wide CMessageBus and get a
// WindowId (never 0, never reused). Workers report to them with message numbers based on
// kWmUser. A message may carry a payload: a heap record the sender allocates and the
// receiver owns. The payload travels with its deleter, so whoever ends up holding it frees
// it: the handler (by default the bus frees it right after the handler returns, unless the
// handler took it with Release), or the bus when the receiver is gone, is unregistered with
// the message still queued, or a queue is full.
//
//  - Post enqueues and returns at once; the handler runs later on the receiver's thread.
//  - Send runs the handler on the receiver's thread and waits for its result. Called on the
//    receiver's own thread it calls the handler directly. While a thread waits in Send, it
//    also runs messages that other threads send to receivers it owns, so two threads that
//    send to each other do not deadlock.
//
// The bus keeps the queues. A receiver supplies the handler and a way to be woken:
// NotifyPending is called (on any thread) when work is waiting, and the receiver arranges
// for CMessageBus::DispatchPending(id) to run on its own thread soon. A queue receiver
// (CQueueReceiver) wakes the thread that pumps it; a window-library receiver posts the
// dispatch call onto its UI thread's event loop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/qx_thread.h"

namespace qx {

constexpr uint32_t kWmUser = 0x0400;

using WindowId = uintptr_t;
constexpr WindowId kNoWindow = 0;

// A posted queue holds at most this many messages; further posts fail (as Windows'
// per-thread limit does), so a receiver that stopped pumping cannot make the
// process run out of memory.
constexpr size_t kMaxQueuedPosts = 10'000;

// An owned pointer with its deleter. Move-only; frees what it holds when it goes.
class CMessagePayload {
 public:
  using Deleter = void (*)(void*);

  CMessagePayload() = default;
  CMessagePayload(void* data, Deleter deleter) : m_pData(data), m_pDeleter(deleter) {}
  CMessagePayload(CMessagePayload&& other) noexcept { Swap(other); }
  CMessagePayload& operator=(CMessagePayload&& other) noexcept {
    if (this != &other) {
      Reset();
      Swap(other);
    }
    return *this;
  }
  CMessagePayload(const CMessagePayload&) = delete;
  CMessagePayload& operator=(const CMessagePayload&) = delete;
  ~CMessagePayload() { Reset(); }

  // A record allocated with new, freed with delete.
  template <typename T>
  static CMessagePayload Make(T* data) {
    return CMessagePayload(data, [](void* p) { delete static_cast<T*>(p); });
  }
  // A record freed by its own function (for example a FreeScanProgress).
  template <typename T, void (*Free)(T*)>
  static CMessagePayload MakeWith(T* data) {
    return CMessagePayload(data, [](void* p) { Free(static_cast<T*>(p)); });
  }

  void* Get() const { return m_pData; }
  template <typename T>
  T* As() const {
    return static_cast<T*>(m_pData);
  }
  explicit operator bool() const { return m_pData != nullptr; }

  // Gives up ownership: the caller frees the pointer from now on.
  void* Release() {
    void* p = m_pData;
    m_pData = nullptr;
    m_pDeleter = nullptr;
    return p;
  }
  template <typename T>
  T* ReleaseAs() {
    return static_cast<T*>(Release());
  }
  // Frees what is held now.
  void Reset() {
    if (m_pData && m_pDeleter) m_pDeleter(m_pData);
    m_pData = nullptr;
    m_pDeleter = nullptr;
  }

 private:
  void Swap(CMessagePayload& other) noexcept {
    std::swap(m_pData, other.m_pData);
    std::swap(m_pDeleter, other.m_pDeleter);
  }
  void* m_pData = nullptr;
  Deleter m_pDeleter = nullptr;
};

struct Message {
  WindowId target = kNoWindow;
  uint32_t id = 0;  // the message number (kWmUser + n)
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  CMessagePayload payload;
  bool sent = false;  // true for a Send, false for a Post
};

class IMessageReceiver {
 public:
  virtual ~IMessageReceiver() = default;
  // Runs on the receiver's thread; the result goes back to a sender. The payload is freed
  // after it returns unless the handler released it.
  virtual intptr_t HandleMessage(Message& msg) = 0;
  // Work is waiting: arrange for CMessageBus::DispatchPending(id) on the receiver's thread.
  // Called on any thread with the bus's lock held: it must not call into the bus.
  virtual void NotifyPending() = 0;
};

class CMessageBus {
 public:
  static CMessageBus& Instance();

  CMessageBus();
  ~CMessageBus();
  CMessageBus(const CMessageBus&) = delete;
  CMessageBus& operator=(const CMessageBus&) = delete;

  // Registers a receiver owned by the calling thread (or by owner). The receiver must stay
  // alive until Unregister returns.
  WindowId Register(IMessageReceiver* receiver);
  WindowId Register(IMessageReceiver* receiver, std::thread::id owner);

  // Removes a receiver: later posts to it fail, the payloads of its queued messages are
  // freed, senders waiting on it get false. When its handler runs on another thread at the
  // time, waits for that call to end. False for an unknown id.
  bool Unregister(WindowId id);

  bool IsRegistered(WindowId id) const;

  // Enqueues a message. False (last error kErrInvalidWindowHandle, or kErrNotEnoughQuota
  // when the queue is full) and the payload freed when it cannot be delivered.
  bool Post(WindowId target, uint32_t id, uintptr_t wParam = 0, intptr_t lParam = 0,
            CMessagePayload payload = CMessagePayload());

  // Runs the handler on the receiver's thread and waits up to timeoutMs for it. True with
  // *result (may be null) set when the handler ran; false with the last error set when the
  // receiver is gone (kErrInvalidWindowHandle) or the time ran out before the handler
  // started (kErrTimeout; the message is then dropped and its payload freed). A handler that
  // has started is always waited for.
  bool Send(WindowId target, uint32_t id, uintptr_t wParam, intptr_t lParam, CMessagePayload payload,
            intptr_t* result, uint32_t timeoutMs = kInfinite);
  // Short form: the handler's result, 0 when it did not run.
  intptr_t Send(WindowId target, uint32_t id, uintptr_t wParam = 0, intptr_t lParam = 0,
                CMessagePayload payload = CMessagePayload());

  // Runs up to maxCount waiting messages of a receiver on the calling thread (its owner),
  // sent messages before posted ones, each in arrival order. Returns how many ran.
  size_t DispatchPending(WindowId id, size_t maxCount = SIZE_MAX);

  // Messages waiting for a receiver (sent and posted).
  size_t PendingCount(WindowId id) const;

 private:
  struct SentCall;
  struct Entry;
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// A receiver whose owner thread pumps it: the handler runs inside PumpOnce/PumpUntil.
class CQueueReceiver : public IMessageReceiver {
 public:
  using Handler = std::function<intptr_t(Message&)>;

  // Registers with bus on construction, on the constructing thread, and unregisters in the
  // destructor.
  explicit CQueueReceiver(Handler handler = nullptr, CMessageBus* bus = nullptr);
  ~CQueueReceiver() override;

  WindowId Id() const { return m_id; }

  // Runs every waiting message; returns how many ran.
  size_t PumpOnce();
  // Pumps until done() is true (tested before the first wait and after each message) or
  // timeoutMs passes. Returns done()'s last value.
  bool PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs);
  // Waits up to timeoutMs for one message, then runs what is waiting. Returns how many ran.
  size_t PumpWait(uint32_t timeoutMs);

  intptr_t HandleMessage(Message& msg) override;
  void NotifyPending() override;

 protected:
  void SetHandler(Handler handler) { m_handler = std::move(handler); }
  // Unregisters now (idempotent); a derived class calls it first in its destructor so that
  // no handler runs while its members go.
  void Detach();

 private:
  CMessageBus* m_pBus;
  Handler m_handler;
  WindowId m_id = kNoWindow;
  std::mutex m_lock;
  std::condition_variable m_cond;
  bool m_bWoken = false;
};

// A queue receiver for tests: every message it handles is kept (payload included) for the
// test to inspect; the handler's result is the value set with SetResult (0 at first).
class CRecordingReceiver : public CQueueReceiver {
 public:
  explicit CRecordingReceiver(CMessageBus* bus = nullptr);
  ~CRecordingReceiver() override;

  void SetResult(intptr_t result);
  // The messages handled so far, oldest first.
  size_t Count() const;
  const Message& At(size_t i) const;
  std::vector<uint32_t> Ids() const;
  std::thread::id LastHandlerThread() const;
  // Frees the recorded messages and their payloads.
  void Clear();

 private:
  mutable std::mutex m_recordLock;
  std::deque<Message> m_messages;
  intptr_t m_result = 0;
  std::thread::id m_lastThread;
};

}  // namespace qx
