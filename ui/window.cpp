// The window base and the top-level widget behind it.
#include "ui/window.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <unordered_map>

#include "ui/builder.h"
#include "ui/container.h"
#include "ui/paint_utils.h"

namespace qx::ui {

namespace {

// Builds skinned top-level windows, shows them, runs them modally and tears them down. A window
// object owns a Qt widget that forwards size, close, key and caption events to it, while bus
// messages reach it through a receiver whose id is the window's handle. This map ties those ids to
// live window objects, so delayed work looks a window up by id instead of keeping a pointer.
// Create must come before showing; Close queues DoClose, which asks OnClose and then runs
// DestroyWindow. After that the object may delete itself or be created again.
std::unordered_map<WindowId, WindowImplBase*>& Registry() {
  static std::unordered_map<WindowId, WindowImplBase*> map;
  return map;
}

}  // namespace

// The top-level widget: it forwards size, close and key events to its window object and moves
// the window when its caption is dragged.
class CWindowWidget : public QWidget {
  // An invisible strip along an edge or corner that resizes a frameless window.
  class CSizeGrip : public QWidget {
   public:
    CSizeGrip(QWidget* parent, Qt::Edges edges) : QWidget(parent), m_edges(edges) {
      setAttribute(Qt::WA_NoSystemBackground, true);
      // The cursor follows the diagonal the corner is dragged along: top-left and bottom-right
      // share one shape, the other two corners the mirrored one. Corners are compared whole,
      // before the single-edge test that they would also pass.
      if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge)) {
        setCursor(Qt::SizeFDiagCursor);
      } else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge)) {
        setCursor(Qt::SizeBDiagCursor);
      } else if (edges & (Qt::LeftEdge | Qt::RightEdge)) {
        setCursor(Qt::SizeHorCursor);
      } else {
        setCursor(Qt::SizeVerCursor);
      }
    }
    Qt::Edges Edges() const { return m_edges; }

   protected:
    void mousePressEvent(QMouseEvent* event) override {
      if (event->button() == Qt::LeftButton && window()->windowHandle()) {
        // The window system takes over the drag from here, so no move or release handling is
        // needed; it requires the native window handle tested above.
        window()->windowHandle()->startSystemResize(m_edges);
        event->accept();
      }
    }

   private:
    Qt::Edges m_edges;
  };

 public:
  CWindowWidget(WindowImplBase* owner, QWidget* parent, Qt::WindowFlags flags)
      : QWidget(parent, flags), m_pOwner(owner) {
    // Qt must not delete the widget on close; its lifetime is ended by DestroyWindow, or by Create
    // when the layout fails.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(Qt::StrongFocus);
  }
  // Cuts the link to the window object. The widget lives on until its deferred deletion, and
  // events that still arrive find a null owner.
  void Detach() { m_pOwner = nullptr; }
  void AddGrips(const QMargins& box) {
    m_box = box;
    const Qt::Edges all[] = {Qt::LeftEdge,
                             Qt::RightEdge,
                             Qt::TopEdge,
                             Qt::BottomEdge,
                             Qt::LeftEdge | Qt::TopEdge,
                             Qt::RightEdge | Qt::TopEdge,
                             Qt::LeftEdge | Qt::BottomEdge,
                             Qt::RightEdge | Qt::BottomEdge};
    // The grips are children of this widget, which deletes them; m_grips only refers to them.
    for (Qt::Edges e : all) m_grips.push_back(new CSizeGrip(this, e));
    PlaceGrips();
  }
  // Lays the strips along the border, corners first in priority: edge strips stop where corners
  // begin. With a box of 4 on an 800 x 600 window, the bottom-right corner is (796, 596, 4, 4) and
  // the right edge (796, 4, 4, 592).
  void PlaceGrips() {
    // At least one pixel per side, so that a zero margin in the box still leaves something to
    // grab.
    const int l = std::max(1, m_box.left()), t = std::max(1, m_box.top());
    const int r = std::max(1, m_box.right()), b = std::max(1, m_box.bottom());
    const int w = width(), h = height();
    for (CSizeGrip* g : m_grips) {
      const Qt::Edges e = g->Edges();
      QRect rc;
      const bool left = e & Qt::LeftEdge, right = e & Qt::RightEdge, top = e & Qt::TopEdge,
                 bottom = e & Qt::BottomEdge;
      if ((left || right) && (top || bottom)) {
        rc = QRect(left ? 0 : w - r, top ? 0 : h - b, left ? l : r, top ? t : b);
      } else if (left || right) {
        rc = QRect(left ? 0 : w - r, t, left ? l : r, h - t - b);
      } else {
        rc = QRect(l, top ? 0 : h - b, w - l - r, top ? t : b);
      }
      g->setGeometry(rc);
      // A maximized window has no border to drag. changeEvent calls this again when the window
      // state changes, which brings the grips back.
      g->setVisible(!isMaximized());
      // Keeps the grips above the layout's root control, which fills the whole widget and would
      // otherwise take their mouse events.
      g->raise();
    }
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    PlaceGrips();
    if (m_pOwner) m_pOwner->OnWidgetResized();
  }
  void closeEvent(QCloseEvent* event) override {
    // The desktop asks the window to close: the window object decides.
    event->ignore();
    if (m_pOwner) m_pOwner->OnWidgetCloseRequest();
  }
  void keyPressEvent(QKeyEvent* event) override {
    int key = 0;
    if (event->key() == Qt::Key_Escape) key = kVkEscape;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) key = kVkReturn;
    // A key of 0 means neither Escape nor Return. Keys that the owner declines fall through to
    // QWidget, which lets them travel on as usual.
    if (key && m_pOwner && m_pOwner->OnWidgetKey(key)) {
      event->accept();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void mousePressEvent(QMouseEvent* event) override {
    // Only a frameless window is moved by hand; with a native frame the desktop's own title bar
    // does that.
    if (event->button() == Qt::LeftButton && (windowFlags() & Qt::FramelessWindowHint) &&
        InCaption(event->position().toPoint()) && windowHandle()) {
      windowHandle()->startSystemMove();
      event->accept();
      return;
    }
    QWidget::mousePressEvent(event);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && InCaption(event->position().toPoint()) && m_pOwner &&
        (windowFlags() & Qt::WindowMaximizeButtonHint)) {
      m_pOwner->OnSysCommand(isMaximized() ? kScRestore : kScMaximize);
      event->accept();
      return;
    }
    QWidget::mouseDoubleClickEvent(event);
  }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) PlaceGrips();
  }

 private:
  bool InCaption(const QPoint& pt) const {
    if (!m_pOwner) return false;
    QMargins c = m_pOwner->GetPaintManager()->GetCaption();
    // The caption's left, top and right are insets, but its bottom is a y coordinate measured from
    // the top of the window. A caption of (0, 0, 100, 32) in a window 800 wide covers x 0 to 699
    // and y 0 to 31, leaving the right end free for buttons.
    return pt.x() >= c.left() && pt.x() < width() - c.right() && pt.y() >= c.top() && pt.y() < c.bottom();
  }

  WindowImplBase* m_pOwner;
  QMargins m_box;
  std::vector<CSizeGrip*> m_grips;
};

// Shared between ShowModal and DestroyWindow, and held by shared_ptr so that ShowModal can read
// the result after the window object is gone. The loop pointer is set only while the nested loop
// exists.
struct WindowImplBase::ModalState {
  bool done = false;
  int result = kIdCancel;
  QEventLoop* loop = nullptr;
};

WindowImplBase::WindowImplBase() = default;

WindowImplBase::~WindowImplBase() {
  // Makes DestroyWindow skip OnDestroy and OnFinalMessage: derived parts are already destroyed
  // here, and OnFinalMessage could delete the object a second time.
  m_bInDestructor = true;
  if (m_pWidget) DestroyWindow();
  // The object may be deleted from inside a message it is handling (OnFinalMessage of a
  // close): the receiver, whose handler is running then, is deleted once that call is over.
  if (m_pReceiver) {
    m_pReceiver->Detach();
    if (CUiApplication::IsInitialized()) {
      CQtMessageReceiver* receiver = m_pReceiver.release();
      CUiApplication::RunOnUiThread([receiver] { delete receiver; });
    }
  }
}

QWidget* WindowImplBase::GetWidget() const { return m_pWidget.data(); }

bool WindowImplBase::Create(WindowId parent, const std::wstring& title, uint32_t style, int x, int y, int cx,
                            int cy) {
  // One widget at a time. After DestroyWindow the same object may be created again, so the state
  // left by the previous window is reset below.
  if (m_pWidget) return false;
  m_uStyle = style;
  m_bInitSent = false;
  m_nCloseResult = kIdCancel;
  m_pm.Reattach();
  // An id that matches no live window gives no parent, and the window becomes an independent
  // top-level one instead of a dialog.
  WindowImplBase* owner = FromHandle(parent);
  QWidget* parentWidget = owner ? owner->GetWidget() : nullptr;
  Qt::WindowFlags flags = parentWidget ? Qt::Dialog : Qt::Window;
  if (!(style & kUiWsNativeFrame)) flags |= Qt::FramelessWindowHint;
  flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (style & kUiWsMinimizeBox) flags |= Qt::WindowMinimizeButtonHint;
  if (style & kUiWsMaximizeBox) flags |= Qt::WindowMaximizeButtonHint;

  auto* widget = new CWindowWidget(this, parentWidget, flags);
  widget->setWindowTitle(ToQ(title));
  m_pWidget = widget;
  m_pm.SetPaintWindow(widget);
  m_pm.SetWindow(this);
  m_pm.AddNotifier(this);

  CDialogBuilder builder;
  // The paint manager already knows its window and widget when the layout is built, and this
  // object is passed as the callback that may supply controls for class names of its own.
  CControlUI* root = builder.Create(GetSkinFolder() + GetSkinFile(), this, &m_pm);
  if (!root) {
    m_pm.RemoveNotifier(this);
    // Nothing is registered yet, so undoing the notifier and the widget is enough for a later
    // Create to start afresh.
    m_pWidget = nullptr;
    delete widget;
    return false;
  }
  root->setParent(widget);
  root->SetManager(&m_pm, true);
  m_pm.AttachRoot(root);
  // setParent leaves a widget hidden, so the root must be shown again. The qualified call goes
  // straight to QWidget's version, past any override in the control classes.
  root->QWidget::setVisible(true);

  // The receiver supplies the window's id. It is registered before OnCreate, so that code there
  // can already post messages to the window or close it.
  m_pReceiver = std::make_unique<CQtMessageReceiver>([this](Message& msg) { return DispatchMessage(msg); });
  m_id = m_pReceiver->Id();
  Registry()[m_id] = this;

  // Takes the first source with both sides positive: the arguments, the layout's initial size, the
  // root's fixed size, then 480 x 320. Sides are never mixed: 600 x 0 drops the 600 as well.
  QSize size(cx, cy);
  if (size.width() <= 0 || size.height() <= 0) size = m_pm.GetInitSize();
  if (size.width() <= 0 || size.height() <= 0) size = QSize(root->GetFixedWidth(), root->GetFixedHeight());
  if (size.width() <= 0 || size.height() <= 0) size = QSize(480, 320);
  if (m_pm.GetMinInfo().width() > 0 || m_pm.GetMinInfo().height() > 0)
    widget->setMinimumSize(m_pm.GetMinInfo());
  // Unlike the minimum, the maximum needs both sides, because a zero maximum would squeeze that
  // side to nothing.
  if (m_pm.GetMaxInfo().width() > 0 && m_pm.GetMaxInfo().height() > 0)
    widget->setMaximumSize(m_pm.GetMaxInfo());
  widget->resize(size);
  // A position of (0, 0) counts as none given and leaves the placement to the desktop.
  if (x != 0 || y != 0) widget->move(x, y);
  // Qt holds back the resize event of a hidden widget until it is shown, so the first layout is
  // done by hand and OnCreate sees controls in place.
  root->SetLayoutPos(QRect(QPoint(0, 0), widget->size()));
  if ((style & kUiWsResizable) && !(style & kUiWsNativeFrame)) {
    QMargins box = m_pm.GetSizeBox();
    if (box.isNull()) box = QMargins(4, 4, 4, 4);
    widget->AddGrips(box);
  }
  if (!(style & kUiWsResizable) && (style & kUiWsNativeFrame)) widget->setFixedSize(size);
  OnCreate();
  if (!m_pWidget) return false;  // OnCreate destroyed the window
  if (style & kUiWsVisible) ShowWindow(true);
  return true;
}

void WindowImplBase::ShowWindow(bool show, bool takeFocus) {
  if (!m_pWidget) return;
  if (!show) {
    m_pWidget->hide();
    return;
  }
  // The flag is set before the notification, so a handler that calls ShowWindow itself does not
  // raise it again. Create clears it.
  if (!m_bInitSent) {
    m_bInitSent = true;
    // Before the first paint: the handler may still change what the window shows.
    m_pm.SendNotify(m_pm.GetRoot(), notify::kWindowInit);
    if (!m_pWidget) return;  // the handler destroyed the window
  }
  m_pWidget->show();
  if (takeFocus && QGuiApplication::platformName() != QStringLiteral("offscreen")) {
    m_pWidget->raise();
    m_pWidget->activateWindow();
  }
}

// Blocks in a nested event loop until DestroyWindow runs and returns the close result, or -1 when
// there is no window.
int WindowImplBase::ShowModal() {
  if (!m_pWidget) return -1;
  auto state = std::make_shared<ModalState>();
  m_pModal = state;
  m_pWidget->setWindowModality(Qt::ApplicationModal);
  if (m_pWidget->isVisible()) m_pWidget->hide();  // modality applies from the next show
  ShowWindow(true);
  // The windowinit handler may have destroyed the window already. Entering the loop then would
  // hang, since nothing would be left to quit it.
  if (!state->done) {
    QEventLoop loop;
    state->loop = &loop;
    loop.exec(QEventLoop::DialogExec);
    state->loop = nullptr;
  }
  // The object may be gone now (deleted in OnFinalMessage): only the state is read.
  return state->result;
}

void WindowImplBase::Close(int nRet) {
  if (!m_pWidget) return;
  const WindowId id = m_id;
  // Captures the id, not the object: if the window is gone when the call runs, the lookup fails
  // and nothing happens. A second Close queued behind the first ends the same way.
  CUiApplication::RunOnUiThread([id, nRet] {
    if (WindowImplBase* w = FromHandle(id)) w->DoClose(nRet);
  });
}

void WindowImplBase::DoClose(int nRet) {
  if (!m_pWidget || m_bDestroying) return;
  m_nCloseResult = nRet;
  bool handled = false;
  // The result is stored first, so that a handler calling DestroyWindow itself still passes it on.
  // Setting handled without doing so keeps the window open.
  OnClose(handled);
  if (!handled) DestroyWindow();
}

void WindowImplBase::DestroyWindow() {
  if (!m_pWidget || m_bDestroying) return;
  // Stops a DestroyWindow or DoClose made from within OnDestroy from starting a second teardown.
  m_bDestroying = true;
  if (!m_bInDestructor) OnDestroy();
  for (auto& [id, timer] : m_timers) {
    timer->stop();
    // Deferred, because this may be running inside the timeout of one of these timers.
    timer->deleteLater();
  }
  m_timers.clear();
  Registry().erase(m_id);
  // Only detached, not deleted: the receiver's handler may be on the call stack right now.
  if (m_pReceiver) m_pReceiver->Detach();
  m_pm.Detach();
  // The controls are children of the widget and die with it later, perhaps after this object, so
  // they must let go of the manager now.
  if (CControlUI* root = m_pm.GetRoot()) root->SetManager(nullptr, true);
  m_pm.AttachRoot(nullptr);
  CWindowWidget* widget = m_pWidget.data();
  m_pWidget = nullptr;
  widget->Detach();
  widget->hide();
  widget->deleteLater();
  if (m_pModal) {
    // The done flag serves a ShowModal that has not entered its loop yet; quit serves one that is
    // waiting in it.
    m_pModal->done = true;
    m_pModal->result = m_nCloseResult;
    if (m_pModal->loop) m_pModal->loop->quit();
    m_pModal.reset();
  }
  m_bDestroying = false;
  if (!m_bInDestructor) OnFinalMessage();  // last: the object may delete itself here
}

void WindowImplBase::CenterWindow() {
  if (!m_pWidget) return;
  QRect area;
  QWidget* owner = m_pWidget->parentWidget();
  if (owner && owner->isVisible()) {
    area = owner->window()->frameGeometry();
  } else if (QScreen* screen = m_pWidget->screen() ? m_pWidget->screen() : QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  } else {
    return;
  }
  QSize s = m_pWidget->frameGeometry().size();
  // Frame sizes are used because move places the frame too. On a free area of 1920 x 1040 at the
  // origin, whose centre is (959, 519), a 480 x 320 window lands at (719, 359).
  m_pWidget->move(area.center().x() - s.width() / 2, area.center().y() - s.height() / 2);
}

void WindowImplBase::SetWindowText(const std::wstring& title) {
  if (m_pWidget) m_pWidget->setWindowTitle(ToQ(title));
}

void WindowImplBase::SetIcon(const QIcon& icon) {
  if (m_pWidget) m_pWidget->setWindowIcon(icon);
}

bool WindowImplBase::IsWindowVisible() const { return m_pWidget && m_pWidget->isVisible(); }

bool WindowImplBase::IsMaximized() const { return m_pWidget && m_pWidget->isMaximized(); }

bool WindowImplBase::IsMinimized() const { return m_pWidget && m_pWidget->isMinimized(); }

QRect WindowImplBase::GetWindowRect() const { return m_pWidget ? m_pWidget->frameGeometry() : QRect(); }

QRect WindowImplBase::GetClientRect() const { return m_pWidget ? m_pWidget->rect() : QRect(); }

void WindowImplBase::MoveWindow(const QRect& rc) {
  // Sets the area inside a native frame, whereas GetWindowRect includes that frame; without one
  // the two agree.
  if (m_pWidget) m_pWidget->setGeometry(rc);
}

void WindowImplBase::ResizeClient(int cx, int cy) {
  if (m_pWidget) m_pWidget->resize(cx, cy);
}

bool WindowImplBase::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam, CMessagePayload payload) {
  return CMessageBus::Instance().Post(m_id, msg, wParam, lParam, std::move(payload));
}

intptr_t WindowImplBase::SendMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam,
                                     CMessagePayload payload) {
  return CMessageBus::Instance().Send(m_id, msg, wParam, lParam, std::move(payload));
}

bool WindowImplBase::SetTimer(uint32_t id, uint32_t elapseMs) {
  if (!m_pWidget || elapseMs == 0) return false;
  // A reference into the map: a new id starts as null and is filled in below, while a known id
  // keeps its timer and connection and only restarts with the new interval.
  QTimer*& timer = m_timers[id];
  if (!timer) {
    timer = new QTimer(m_pWidget.data());
    QObject::connect(timer, &QTimer::timeout, m_pWidget.data(), [this, id] { OnTimer(id); });
  }
  // QTimer takes a signed int, so longer times are capped: 3,000,000,000 ms becomes 2,147,483,647.
  timer->start(static_cast<int>(std::min<uint32_t>(elapseMs, 0x7FFFFFFF)));
  return true;
}

void WindowImplBase::KillTimer(uint32_t id) {
  auto it = m_timers.find(id);
  if (it == m_timers.end()) return;
  it->second->stop();
  // Deferred, since OnTimer may kill the very timer that is calling it.
  it->second->deleteLater();
  m_timers.erase(it);
}

WindowImplBase* WindowImplBase::FromHandle(WindowId id) {
  auto it = Registry().find(id);
  return it == Registry().end() ? nullptr : it->second;
}

WindowImplBase* WindowImplBase::FindWindowByClass(const std::wstring& className) {
  // The map has no fixed order, so with several windows of one class any of them may be returned.
  for (auto& [id, w] : Registry()) {
    if (w->GetWindowClassName() == className) return w;
  }
  return nullptr;
}

std::vector<WindowImplBase*> WindowImplBase::GetAllWindows() {
  std::vector<WindowImplBase*> out;
  // Copied out, so a caller can close windows while walking the list without disturbing the map;
  // the pointers themselves do not keep windows alive.
  for (auto& [id, w] : Registry()) out.push_back(w);
  return out;
}

void WindowImplBase::Notify(TNotifyUI& msg) {
  // An override that still wants OnClick to be called must pass clicks on to this version.
  if (msg.sType == notify::kClick) OnClick(msg);
}

intptr_t WindowImplBase::HandleCustomMessage(Message& /*msg*/, bool& bHandled) {
  bHandled = false;
  return 0;
}

intptr_t WindowImplBase::DispatchMessage(Message& msg) {
  switch (msg.id) {
    case kWmClose:
      Close(static_cast<int>(msg.wParam));  // after this message: the window may delete itself
      return 0;
    case kWmSysCommand:
      return OnSysCommand(static_cast<uint32_t>(msg.wParam)) ? 1 : 0;
    case kWmSize:
      OnWidgetResized();
      return 0;
    default:
      break;
  }
  bool handled = false;
  // The handler's value is the message's result whether or not it sets the flag.
  return HandleCustomMessage(msg, handled);
}

bool WindowImplBase::OnSysCommand(uint32_t command) {
  if (!m_pWidget) return false;
  switch (command) {
    case kScMinimize:
      m_pWidget->showMinimized();
      return true;
    case kScMaximize:
      m_pWidget->showMaximized();
      return true;
    case kScRestore:
      m_pWidget->showNormal();
      return true;
    case kScClose:
      // Only queued, so true comes back while the window still exists, and OnClose may yet keep it
      // open.
      Close(kIdCancel);
      return true;
    default:
      return false;
  }
}

// By default Escape cancels the window and Return is declined, so it goes on to QWidget. Returning
// true marks the key as used.
bool WindowImplBase::ResponseDefaultKeyEvent(int key) {
  if (key == kVkEscape) {
    Close(kIdCancel);
    return true;
  }
  return false;
}

void WindowImplBase::OnWidgetResized() {
  if (!m_pWidget) return;
  // The controls are placed before OnSize, so an override can rely on their new positions. A
  // kWmSize message comes here too and repeats the layout at an unchanged size.
  if (CControlUI* root = m_pm.GetRoot()) root->SetLayoutPos(QRect(QPoint(0, 0), m_pWidget->size()));
  OnSize(m_pWidget->width(), m_pWidget->height());
}

// Runs at once rather than through the queue; the widget outlives its own close event because
// DestroyWindow defers its deletion.
void WindowImplBase::OnWidgetCloseRequest() { DoClose(kIdCancel); }

bool WindowImplBase::OnWidgetKey(int key) { return ResponseDefaultKeyEvent(key); }

}  // namespace qx::ui
