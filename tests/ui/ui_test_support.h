// Helpers of the window library's tests: the application and the test skin, synthetic input,
// pumping the event loop, and a window that records what reaches it.
#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ui/ui.h"

namespace uitest {

using namespace qx::ui;

// Runs the event loop until cond() holds or timeoutMs passed; returns cond().
inline bool PumpUntil(const std::function<bool()>& cond, uint32_t timeoutMs = 5000) {
  return CUiApplication::WaitWithPump(cond, timeoutMs);
}

// Runs the event loop for a while (lets queued calls, timers and repaints happen).
inline void PumpFor(uint32_t ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  CUiApplication::WaitWithPump([&] { return std::chrono::steady_clock::now() >= end; }, ms + 1000);
}

inline void SendMouse(QWidget* w, QEvent::Type type, const QPoint& pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QMouseEvent ev(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, mods);
  QCoreApplication::sendEvent(w, &ev);
}

inline void Click(QWidget* w, QPoint pos = QPoint(-1, -1), Qt::MouseButton button = Qt::LeftButton) {
  if (pos.x() < 0) pos = w->rect().center();
  SendMouse(w, QEvent::MouseButtonPress, pos, button, button);
  SendMouse(w, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

inline void DoubleClick(QWidget* w, QPoint pos) {
  Click(w, pos);
  SendMouse(w, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
  SendMouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

inline void Key(QWidget* w, int key, const QString& text = QString()) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(w, &release);
}

inline void TypeText(QWidget* w, const QString& text) {
  for (QChar c : text) Key(w, c.toUpper().unicode(), QString(c));
}

struct RecordedNotify {
  std::wstring type;
  std::wstring sender;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  int nItem = -1;
  std::wstring param;
  bool senderSelected = false;  // an option's state when the notification arrived
};

struct RecordedMessage {
  uint32_t id = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  std::thread::id thread;
  std::wstring text;  // a menu item's name
};

// A window over a layout of the test skin that records its notifications and messages.
class CTestWindow : public WindowImplBase {
 public:
  explicit CTestWindow(std::wstring skinFile = L"test_window.xml") : m_skin(std::move(skinFile)) {}
  std::wstring GetWindowClassName() const override { return L"QXRTestWindow"; }
  std::wstring GetSkinFile() override { return m_skin; }

  CControlUI* CreateControl(const wchar_t* pstrClass) override;

  void Notify(TNotifyUI& msg) override {
    RecordedNotify r;
    r.type = msg.sType;
    r.sender = msg.pSender ? msg.pSender->GetName() : L"";
    r.wParam = msg.wParam;
    r.lParam = msg.lParam;
    r.nItem = msg.nItem;
    r.param = msg.sParam;
    if (auto* opt = dynamic_cast<COptionUI*>(msg.pSender)) r.senderSelected = opt->IsSelected();
    notifications.push_back(r);
    if (onNotify) onNotify(msg);
    WindowImplBase::Notify(msg);
  }
  void OnClick(TNotifyUI& msg) override {
    if (msg.pSender && msg.pSender->GetName() == L"btnYes") Close(kIdYes);
    if (msg.pSender && msg.pSender->GetName() == L"btnClose") Close(kIdNo);
  }
  intptr_t HandleCustomMessage(qx::Message& msg, bool& handled) override {
    RecordedMessage r;
    r.id = msg.id;
    r.wParam = msg.wParam;
    r.lParam = msg.lParam;
    r.thread = std::this_thread::get_id();
    if (msg.id == kWmMenuItemClick && msg.wParam) r.text = reinterpret_cast<const wchar_t*>(msg.wParam);
    messages.push_back(r);
    handled = true;
    return static_cast<intptr_t>(msg.wParam) * 2;
  }
  void OnTimer(uint32_t id) override { timerTicks.push_back(id); }
  void OnFinalMessage() override { ++finalMessages; }

  size_t Count(const std::wstring& type, const std::wstring& sender = L"") const {
    size_t n = 0;
    for (const auto& r : notifications) {
      if (r.type == type && (sender.empty() || r.sender == sender)) ++n;
    }
    return n;
  }
  const RecordedNotify* Last(const std::wstring& type) const {
    for (auto it = notifications.rbegin(); it != notifications.rend(); ++it) {
      if (it->type == type) return &*it;
    }
    return nullptr;
  }

  std::vector<RecordedNotify> notifications;
  std::vector<RecordedMessage> messages;
  std::vector<uint32_t> timerTicks;
  std::function<void(TNotifyUI&)> onNotify;
  int finalMessages = 0;

 private:
  std::wstring m_skin;
};

// A page as the program's page factory makes them: a container that builds its own layout
// with the window's manager.
class CTestPage : public CContainerUI {
 public:
  explicit CTestPage(CPaintManagerUI* pm) {
    CDialogBuilder builder;
    if (CControlUI* root = builder.Create(L"page_a.xml", nullptr, pm, nullptr)) Add(root);
  }
  std::wstring GetClass() const override { return L"TestPageUI"; }
};

inline CControlUI* CTestWindow::CreateControl(const wchar_t* pstrClass) {
  if (std::wstring(pstrClass) == L"MyPage") return new CTestPage(&m_pm);
  return nullptr;
}

}  // namespace uitest
