// The window base: a top-level window built from a skin layout, receiver of its controls'
// notifications and of bus messages, with timers, modal runs and a close result.
//
// Life of a window:
//   Create       builds the layout (GetSkinFolder() + GetSkinFile()) with this window as the
//                builder callback, registers with the message bus (GetHWND() is the id other
//                threads post to), calls OnCreate, and shows the window when asked to;
//   first show   raises "windowinit" (sender: the root control) before the window appears;
//   Close(n)     queues the close: OnClose, then (unless the handler kept the window)
//                DestroyWindow; a modal run returns n;
//   DestroyWindow  OnDestroy, timers killed, bus id unregistered (later posts fail, queued
//                messages are dropped), controls detached, the window hidden and deleted, and
//                last OnFinalMessage, after which the object may delete itself.
//
// Messages run on the UI thread through HandleCustomMessage, except the window messages the
// base handles itself (kWmClose, kWmSysCommand, kWmSize).
#pragma once

#include <QPointer>
#include <QRect>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/application.h"
#include "ui/control.h"
#include "ui/paint_manager.h"
#include "ui/ui_types.h"

class QIcon;
class QTimer;
class QWidget;

namespace qx::ui {

class CWindowWidget;

// Window style flags for Create.
enum : uint32_t {
  kUiWsVisible = 0x01,      // show at once (raises "windowinit")
  kUiWsResizable = 0x02,    // edges resize the window
  kUiWsMinimizeBox = 0x04,  // may be minimised
  kUiWsMaximizeBox = 0x08,  // may be maximised (a double click on the caption toggles it)
  kUiWsNativeFrame = 0x10,  // the desktop's own title bar and border instead of the skin's
};
constexpr uint32_t kUiWsDialog = kUiWsVisible;
constexpr uint32_t kUiWsMainWindow = kUiWsVisible | kUiWsResizable | kUiWsMinimizeBox | kUiWsMaximizeBox;

class WindowImplBase : public INotifyUI, public IDialogBuilderCallback {
 public:
  WindowImplBase();
  ~WindowImplBase() override;
  WindowImplBase(const WindowImplBase&) = delete;
  WindowImplBase& operator=(const WindowImplBase&) = delete;

  // ---- identity ----
  virtual std::wstring GetWindowClassName() const = 0;
  virtual std::wstring GetSkinFile() = 0;
  // Folder of the layout inside the skin archive ("" for its top).
  virtual std::wstring GetSkinFolder() { return std::wstring(); }

  // ---- creation and showing ----
  // Creates the window over parent (kNoWindow: none). A size of 0 takes the layout's size.
  // False when the layout cannot be built or the window exists already.
  bool Create(WindowId parent, const std::wstring& title, uint32_t style = kUiWsDialog, int x = 0, int y = 0,
              int cx = 0, int cy = 0);
  bool IsWindow() const { return !m_pWidget.isNull(); }
  bool IsWindowVisible() const;
  WindowId GetHWND() const { return m_id; }
  QWidget* GetWidget() const;
  CPaintManagerUI* GetPaintManager() { return &m_pm; }
  void ShowWindow(bool show = true, bool takeFocus = true);
  // Shows the window modally and returns the result it closed with.
  int ShowModal();
  // Closes the window soon (after the current event) with a result.
  void Close(int nRet = kIdOk);
  // Destroys the window now (its widgets are deleted once the current event is done).
  void DestroyWindow();
  void CenterWindow();
  void SetWindowText(const std::wstring& title);
  void SetIcon(const QIcon& icon);
  void EnableShadow(bool enable) { m_bShadow = enable; }
  bool IsMaximized() const;
  bool IsMinimized() const;
  // Window rectangle on the screen; client rectangle (0,0-based).
  QRect GetWindowRect() const;
  QRect GetClientRect() const;
  void MoveWindow(const QRect& rc);
  void ResizeClient(int cx, int cy);

  // ---- controls ----
  CControlUI* FindControl(const std::wstring& name) const { return m_pm.FindControl(name); }
  template <typename T>
  T* FindControl(const std::wstring& name) const {
    return dynamic_cast<T*>(m_pm.FindControl(name));
  }
  CControlUI* GetRoot() const { return m_pm.GetRoot(); }

  // ---- messages and timers ----
  bool PostMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0, CMessagePayload payload = {});
  intptr_t SendMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0, CMessagePayload payload = {});
  // A repeating window timer; each tick calls OnTimer(id). False for an interval of 0 or
  // without a window.
  bool SetTimer(uint32_t id, uint32_t elapseMs);
  void KillTimer(uint32_t id);
  bool HasTimer(uint32_t id) const { return m_timers.count(id) != 0; }

  // ---- lookup of live windows (UI thread) ----
  static WindowImplBase* FromHandle(WindowId id);
  static WindowImplBase* FindWindowByClass(const std::wstring& className);
  static std::vector<WindowImplBase*> GetAllWindows();

  // ---- handlers ----
  // Every notification of the window's controls; the base sends "click" to OnClick.
  void Notify(TNotifyUI& msg) override;
  virtual void OnClick(TNotifyUI& msg) {}
  // Builder callback for the window's own layout; null lets the library build the class.
  CControlUI* CreateControl(const wchar_t* pstrClass) override { return nullptr; }
  // Messages other than the base's own. Set handled when the message was acted on.
  virtual intptr_t HandleCustomMessage(Message& msg, bool& bHandled);
  // The window exists and its layout is built, before it is first shown (child widgets of the
  // window's own, such as trees placed by hand, are made here).
  virtual void OnCreate() {}
  virtual void OnTimer(uint32_t id) {}
  // Before the window closes; set handled to keep the base from destroying it (call
  // DestroyWindow yourself then, or keep the window open).
  virtual void OnClose(bool& bHandled) {}
  virtual void OnDestroy() {}
  // After the window is gone; the object may delete itself here.
  virtual void OnFinalMessage() {}
  virtual void OnSize(int cx, int cy) {}
  // kScMinimize, kScMaximize, kScRestore, kScClose; returns true when done.
  virtual bool OnSysCommand(uint32_t command);
  // Return and Escape; true when handled. The base closes with kIdCancel on Escape.
  virtual bool ResponseDefaultKeyEvent(int key);

  // Used by the window's widget.
  void OnWidgetResized();
  void OnWidgetCloseRequest();
  bool OnWidgetKey(int key);

 protected:
  CPaintManagerUI m_pm;

 private:
  struct ModalState;
  intptr_t DispatchMessage(Message& msg);
  void DoClose(int nRet);

  QPointer<CWindowWidget> m_pWidget;
  std::unique_ptr<CQtMessageReceiver> m_pReceiver;
  WindowId m_id = kNoWindow;
  std::map<uint32_t, QTimer*> m_timers;
  std::shared_ptr<ModalState> m_pModal;
  int m_nCloseResult = kIdCancel;
  uint32_t m_uStyle = 0;
  bool m_bInitSent = false;
  bool m_bDestroying = false;
  bool m_bInDestructor = false;
  bool m_bShadow = false;
};

}  // namespace qx::ui
