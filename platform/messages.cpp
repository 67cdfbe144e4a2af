// The message bus and the queue receivers (see qx_messages.h).
//
// One mutex guards every queue; handlers and payload deleters always run with it released.
// A sent message is a SentCall shared by the sender, the receiver's queue and the inbox of
// the receiver's owner thread; whoever moves it from Waiting to Running runs it, the
// other holders skip it.
#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "platform/qx_error.h"
#include "platform/qx_messages.h"

namespace qx {

struct CMessageBus::SentCall {
  enum class State { Waiting, Running, Done, Cancelled, Failed };
  Message msg;
  State state = State::Waiting;
  intptr_t result = 0;
};

struct CMessageBus::Entry {
  IMessageReceiver* receiver = nullptr;
  std::thread::id owner;
  bool alive = true;
  bool notified = false;  // NotifyPending was called and no dispatch has started since
  std::deque<std::shared_ptr<SentCall>> sent;
  std::deque<Message> posted;
  std::vector<std::thread::id> activeThreads;  // threads inside this receiver's handler
};

struct CMessageBus::Impl {
  mutable std::mutex lock;
  std::condition_variable cond;  // a call finished, an inbox got work, a handler returned
  std::unordered_map<WindowId, std::shared_ptr<Entry>> entries;
  // Sent calls waiting for receivers owned by each thread; a thread blocked in Send runs them.
  std::unordered_map<std::thread::id, std::deque<std::shared_ptr<SentCall>>> inbox;
  WindowId nextId = 1;

  std::shared_ptr<Entry> Find(WindowId id) const {
    auto it = entries.find(id);
    return (it == entries.end() || !it->second->alive) ? nullptr : it->second;
  }

  void Wake(Entry& e) {
    if (!e.notified) {
      e.notified = true;
      e.receiver->NotifyPending();
    }
  }

  // Runs a handler with the lock released; lk is held on entry and on return.
  intptr_t Invoke(std::unique_lock<std::mutex>& lk, Entry& e, Message& msg) {
    const auto self = std::this_thread::get_id();
    e.activeThreads.push_back(self);
    lk.unlock();
    intptr_t result = 0;
    try {
      result = e.receiver->HandleMessage(msg);
    } catch (...) {
      result = 0;  // a handler's failure ends only this message
    }
    msg.payload.Reset();  // the receiver frees what it did not take
    lk.lock();
    auto it = std::find(e.activeThreads.begin(), e.activeThreads.end(), self);
    if (it != e.activeThreads.end()) e.activeThreads.erase(it);
    cond.notify_all();
    return result;
  }

  // Runs a sent call if nobody has claimed it yet; lk held on entry and on return.
  void RunSent(std::unique_lock<std::mutex>& lk, const std::shared_ptr<SentCall>& call) {
    if (call->state != SentCall::State::Waiting) return;
    std::shared_ptr<Entry> e = Find(call->msg.target);
    if (!e) {
      call->state = SentCall::State::Failed;
      cond.notify_all();
      return;
    }
    call->state = SentCall::State::Running;
    call->result = Invoke(lk, *e, call->msg);
    call->state = SentCall::State::Done;
    cond.notify_all();
  }

  void PruneInbox(std::thread::id thread) {
    auto it = inbox.find(thread);
    if (it == inbox.end()) return;
    auto& q = it->second;
    q.erase(std::remove_if(
                q.begin(), q.end(),
                [](const std::shared_ptr<SentCall>& c) { return c->state != SentCall::State::Waiting; }),
            q.end());
    if (q.empty()) inbox.erase(it);
  }

  // Takes the next waiting call of a thread's inbox, or null.
  std::shared_ptr<SentCall> NextInboxCall(std::thread::id thread) {
    auto it = inbox.find(thread);
    if (it == inbox.end()) return nullptr;
    auto& q = it->second;
    while (!q.empty()) {
      std::shared_ptr<SentCall> c = std::move(q.front());
      q.pop_front();
      if (c->state == SentCall::State::Waiting) return c;
    }
    inbox.erase(it);
    return nullptr;
  }
};

CMessageBus& CMessageBus::Instance() {
  static CMessageBus* bus = new CMessageBus;  // never destroyed: used up to exit
  return *bus;
}

CMessageBus::CMessageBus() : m_impl(std::make_unique<Impl>()) {}

CMessageBus::~CMessageBus() {
  std::vector<WindowId> ids;
  {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    for (auto& [id, e] : m_impl->entries) ids.push_back(id);
  }
  for (WindowId id : ids) Unregister(id);
}

WindowId CMessageBus::Register(IMessageReceiver* receiver) {
  return Register(receiver, std::this_thread::get_id());
}

WindowId CMessageBus::Register(IMessageReceiver* receiver, std::thread::id owner) {
  if (!receiver) {
    SetLastErrorCode(kErrInvalidParameter);
    return kNoWindow;
  }
  auto e = std::make_shared<Entry>();
  e->receiver = receiver;
  e->owner = owner;
  std::lock_guard<std::mutex> guard(m_impl->lock);
  WindowId id = m_impl->nextId++;
  m_impl->entries.emplace(id, std::move(e));
  return id;
}

bool CMessageBus::Unregister(WindowId id) {
  std::deque<Message> dropped;
  std::vector<std::shared_ptr<SentCall>> failed;
  {
    std::unique_lock<std::mutex> lk(m_impl->lock);
    auto it = m_impl->entries.find(id);
    if (it == m_impl->entries.end()) {
      SetLastErrorCode(kErrInvalidWindowHandle);
      return false;
    }
    std::shared_ptr<Entry> e = it->second;
    m_impl->entries.erase(it);
    e->alive = false;
    dropped.swap(e->posted);
    for (auto& call : e->sent) {
      if (call->state == SentCall::State::Waiting) {
        call->state = SentCall::State::Failed;
        failed.push_back(call);
      }
    }
    e->sent.clear();
    m_impl->cond.notify_all();
    // A handler running on another thread still uses the receiver: wait for it. A handler
    // on this thread is further up this thread's own stack and is left alone.
    // Meanwhile this thread runs what is sent to its own receivers, so that a handler that
    // sends to us cannot hold both threads.
    const auto self = std::this_thread::get_id();
    auto othersDone = [&] {
      return std::all_of(e->activeThreads.begin(), e->activeThreads.end(),
                         [self](std::thread::id t) { return t == self; });
    };
    while (!othersDone()) {
      if (std::shared_ptr<SentCall> mine = m_impl->NextInboxCall(self)) {
        m_impl->RunSent(lk, mine);
        continue;
      }
      m_impl->cond.wait(lk);
    }
  }
  // Payloads are freed with the lock released. A failed sender only reads the state.
  for (auto& call : failed) call->msg.payload.Reset();
  dropped.clear();
  return true;
}

bool CMessageBus::IsRegistered(WindowId id) const {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  return m_impl->Find(id) != nullptr;
}

bool CMessageBus::Post(WindowId target, uint32_t id, uintptr_t wParam, intptr_t lParam,
                       CMessagePayload payload) {
  {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    std::shared_ptr<Entry> e = m_impl->Find(target);
    if (e && e->posted.size() < kMaxQueuedPosts) {
      Message msg;
      msg.target = target;
      msg.id = id;
      msg.wParam = wParam;
      msg.lParam = lParam;
      msg.payload = std::move(payload);
      e->posted.push_back(std::move(msg));
      m_impl->Wake(*e);
      return true;
    }
    SetLastErrorCode(e ? kErrNotEnoughQuota : kErrInvalidWindowHandle);
  }
  payload.Reset();  // undeliverable: freed here, outside the lock
  return false;
}

bool CMessageBus::Send(WindowId target, uint32_t id, uintptr_t wParam, intptr_t lParam,
                       CMessagePayload payload, intptr_t* result, uint32_t timeoutMs) {
  if (result) *result = 0;
  const auto self = std::this_thread::get_id();
  Message msg;
  msg.target = target;
  msg.id = id;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.payload = std::move(payload);
  msg.sent = true;

  std::unique_lock<std::mutex> lk(m_impl->lock);
  std::shared_ptr<Entry> e = m_impl->Find(target);
  if (!e) {
    lk.unlock();
    msg.payload.Reset();
    SetLastErrorCode(kErrInvalidWindowHandle);
    return false;
  }
  if (e->owner == self) {
    // On the receiver's own thread the handler runs at once.
    intptr_t r = m_impl->Invoke(lk, *e, msg);
    if (result) *result = r;
    return true;
  }

  auto call = std::make_shared<SentCall>();
  call->msg = std::move(msg);
  e->sent.push_back(call);
  m_impl->inbox[e->owner].push_back(call);
  m_impl->Wake(*e);
  m_impl->cond.notify_all();  // the owner may itself be waiting in a Send

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    if (call->state == SentCall::State::Done) {
      if (result) *result = call->result;
      return true;
    }
    if (call->state == SentCall::State::Failed) {
      SetLastErrorCode(kErrInvalidWindowHandle);
      return false;
    }
    // Calls sent to this thread's own receivers run here while we wait.
    if (std::shared_ptr<SentCall> mine = m_impl->NextInboxCall(self)) {
      m_impl->RunSent(lk, mine);
      continue;
    }
    if (timeoutMs == kInfinite || call->state == SentCall::State::Running) {
      m_impl->cond.wait(lk);
      continue;
    }
    if (m_impl->cond.wait_until(lk, deadline) == std::cv_status::timeout &&
        call->state == SentCall::State::Waiting) {
      call->state = SentCall::State::Cancelled;
      lk.unlock();
      call->msg.payload.Reset();
      SetLastErrorCode(kErrTimeout);
      return false;
    }
  }
}

intptr_t CMessageBus::Send(WindowId target, uint32_t id, uintptr_t wParam, intptr_t lParam,
                           CMessagePayload payload) {
  intptr_t result = 0;
  Send(target, id, wParam, lParam, std::move(payload), &result, kInfinite);
  return result;
}

size_t CMessageBus::DispatchPending(WindowId id, size_t maxCount) {
  size_t ran = 0;
  std::unique_lock<std::mutex> lk(m_impl->lock);
  std::shared_ptr<Entry> e = m_impl->Find(id);
  if (!e) return 0;
  e->notified = false;
  while (ran < maxCount && e->alive) {
    if (!e->sent.empty()) {
      std::shared_ptr<SentCall> call = std::move(e->sent.front());
      e->sent.pop_front();
      if (call->state != SentCall::State::Waiting) continue;  // already run from an inbox
      m_impl->RunSent(lk, call);
      ++ran;
      continue;
    }
    if (e->posted.empty()) break;
    Message msg = std::move(e->posted.front());
    e->posted.pop_front();
    m_impl->Invoke(lk, *e, msg);
    ++ran;
  }
  m_impl->PruneInbox(std::this_thread::get_id());
  if (e->alive && (!e->posted.empty() || !e->sent.empty())) m_impl->Wake(*e);  // left for a later dispatch
  return ran;
}

size_t CMessageBus::PendingCount(WindowId id) const {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  std::shared_ptr<Entry> e = m_impl->Find(id);
  if (!e) return 0;
  size_t n = e->posted.size();
  for (const auto& call : e->sent) {
    if (call->state == SentCall::State::Waiting) ++n;
  }
  return n;
}

// ---- CQueueReceiver ----

CQueueReceiver::CQueueReceiver(Handler handler, CMessageBus* bus)
    : m_pBus(bus ? bus : &CMessageBus::Instance()), m_handler(std::move(handler)) {
  m_id = m_pBus->Register(this);
}

CQueueReceiver::~CQueueReceiver() { Detach(); }

void CQueueReceiver::Detach() {
  if (m_id != kNoWindow) {
    m_pBus->Unregister(m_id);
    m_id = kNoWindow;
  }
}

intptr_t CQueueReceiver::HandleMessage(Message& msg) { return m_handler ? m_handler(msg) : 0; }

void CQueueReceiver::NotifyPending() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bWoken = true;
  }
  m_cond.notify_all();
}

size_t CQueueReceiver::PumpOnce() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bWoken = false;
  }
  return m_pBus->DispatchPending(m_id);
}

size_t CQueueReceiver::PumpWait(uint32_t timeoutMs) {
  if (m_pBus->PendingCount(m_id) == 0) {
    std::unique_lock<std::mutex> lk(m_lock);
    auto woken = [this] { return m_bWoken; };
    if (timeoutMs == kInfinite) {
      m_cond.wait(lk, woken);
    } else {
      m_cond.wait_for(lk, std::chrono::milliseconds(timeoutMs), woken);
    }
  }
  return PumpOnce();
}

bool CQueueReceiver::PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    if (done()) return true;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_bWoken = false;
    }
    if (m_pBus->DispatchPending(m_id, 1) > 0) continue;
    if (timeoutMs != kInfinite && std::chrono::steady_clock::now() >= deadline) return done();
    std::unique_lock<std::mutex> lk(m_lock);
    auto woken = [this] { return m_bWoken; };
    if (timeoutMs == kInfinite) {
      m_cond.wait(lk, woken);
    } else {
      m_cond.wait_until(lk, deadline, woken);
    }
  }
}

// ---- CRecordingReceiver ----

CRecordingReceiver::CRecordingReceiver(CMessageBus* bus) : CQueueReceiver(nullptr, bus) {
  SetHandler([this](Message& msg) {
    std::lock_guard<std::mutex> guard(m_recordLock);
    m_lastThread = std::this_thread::get_id();
    intptr_t r = m_result;
    m_messages.push_back(std::move(msg));  // the record keeps the payload
    return r;
  });
}

CRecordingReceiver::~CRecordingReceiver() { Detach(); }

void CRecordingReceiver::SetResult(intptr_t result) {
  std::lock_guard<std::mutex> guard(m_recordLock);
  m_result = result;
}

size_t CRecordingReceiver::Count() const {
  std::lock_guard<std::mutex> guard(m_recordLock);
  return m_messages.size();
}

const Message& CRecordingReceiver::At(size_t i) const {
  std::lock_guard<std::mutex> guard(m_recordLock);
  return m_messages.at(i);
}

std::vector<uint32_t> CRecordingReceiver::Ids() const {
  std::lock_guard<std::mutex> guard(m_recordLock);
  std::vector<uint32_t> ids;
  for (const auto& m : m_messages) ids.push_back(m.id);
  return ids;
}

std::thread::id CRecordingReceiver::LastHandlerThread() const {
  std::lock_guard<std::mutex> guard(m_recordLock);
  return m_lastThread;
}

void CRecordingReceiver::Clear() {
  std::deque<Message> old;
  {
    std::lock_guard<std::mutex> guard(m_recordLock);
    old.swap(m_messages);
  }
}

}  // namespace qx
