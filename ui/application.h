// The UI thread's application: Qt's application object with the library's look, the message
// loop, waits that keep the windows alive, and the bridge from the platform message bus onto
// the UI thread.
//
// A bus receiver made here (CQtMessageReceiver, and every window) is woken on any thread by
// the bus; it then queues CMessageBus::DispatchPending onto the UI thread's event loop, so
// posted and sent messages always run on the UI thread, in order.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/qx_messages.h"

class QApplication;
class QObject;

namespace qx::ui {

// Messages one wake-up runs at most before it yields to the event loop (the rest are run by
// the next wake-up), so a flood of posts cannot freeze the windows.
constexpr size_t kMaxMessagesPerDispatch = 256;

class CUiApplication {
 public:
  // Makes the application object (once; later calls return the first) and applies the
  // library's style and base style sheet. argc and argv must outlive it.
  static QApplication* Init(int& argc, char** argv);
  static bool IsInitialized();
  // Runs the message loop until PostQuitMessage; returns its exit code.
  static int MessageLoop();
  // Ends the message loop once the current event has been handled.
  static void PostQuitMessage(int exitCode = 0);
  // Runs the UI thread's events until done() is true or timeoutMs passed (kInfinite: no
  // limit); returns done()'s last value. Windows keep painting and messages keep arriving.
  static bool WaitWithPump(const std::function<bool()>& done, uint32_t timeoutMs);
  // Runs the events that are waiting now.
  static void PumpPending();
  // The object on the UI thread through which queued calls arrive.
  static QObject* Dispatcher();
  // Queues fn onto the UI thread (from any thread).
  static void RunOnUiThread(std::function<void()> fn);
  static bool IsUiThread();
  // The library's base style sheet (edits, menus, tool tips, plain scroll bars).
  static QString BaseStyleSheet();
};

// The wait cursor while it lives.
class CWaitCursor {
 public:
  CWaitCursor();
  ~CWaitCursor();
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;
};

// A bus receiver whose handler runs on the UI thread. It registers on construction (on the UI
// thread) and unregisters when destroyed or detached.
class CQtMessageReceiver : public IMessageReceiver {
 public:
  using Handler = std::function<intptr_t(Message&)>;

  explicit CQtMessageReceiver(Handler handler = nullptr, CMessageBus* bus = nullptr);
  ~CQtMessageReceiver() override;
  CQtMessageReceiver(const CQtMessageReceiver&) = delete;
  CQtMessageReceiver& operator=(const CQtMessageReceiver&) = delete;

  WindowId Id() const { return m_id.load(); }
  CMessageBus* Bus() const { return m_pBus; }
  void SetHandler(Handler handler) { m_handler = std::move(handler); }
  // Unregisters now: later posts fail, queued messages are dropped (their payloads freed).
  void Detach();

  intptr_t HandleMessage(Message& msg) override;
  void NotifyPending() override;

 private:
  CMessageBus* m_pBus;
  Handler m_handler;
  std::atomic<WindowId> m_id{kNoWindow};
};

}  // namespace qx::ui
