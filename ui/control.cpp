// The control base.
#include "ui/control.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "ui/container.h"
#include "ui/paint_manager.h"
#include "ui/paint_utils.h"

namespace qx::ui {

// The parent given here is only the Qt parent: a container lays out just the controls passed to
// its Add or AddAt. The manager stays null until SetManager, and until then notifications go
// nowhere.
CControlUI::CControlUI(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_NoSystemBackground, false); }

CControlUI::~CControlUI() {
  // Timers are children and go with the widget; nothing here may reach the manager, which
  // can be gone already while a window's widgets are deleted.
  m_timers.clear();
}

// The name lives in Qt's objectName, which is what lets FindSubControl search with findChild.
std::wstring CControlUI::GetName() const { return FromQ(objectName()); }

void CControlUI::SetName(const std::wstring& name) { setObjectName(ToQ(name)); }

void CControlUI::SetText(const std::wstring& text) {
  // A text ends at its first zero character, as the C strings it often comes from.
  size_t nul = text.find(L'\0');
  std::wstring t = nul == std::wstring::npos ? text : text.substr(0, nul);
  // Setting the same text again costs no repaint.
  if (t == m_sText) return;
  m_sText = std::move(t);
  update();
}

void CControlUI::SetToolTip(const std::wstring& text) {
  m_sToolTip = text;
  setToolTip(ToQ(text));
}

// The recursive call is virtual, so overrides run at each level. The walk follows direct children
// that are controls; a null manager unbinds them the same way.
void CControlUI::SetManager(CPaintManagerUI* manager, bool recursive) {
  m_pManager = manager;
  if (!recursive) return;
  for (QObject* child : children()) {
    if (auto* c = dynamic_cast<CControlUI*>(child)) c->SetManager(manager, true);
  }
}

// Null also when the parent is a plain widget rather than a control.
CControlUI* CControlUI::GetParent() const { return dynamic_cast<CControlUI*>(parentWidget()); }

CControlUI* CControlUI::FindSubControl(const std::wstring& name) const {
  // Unnamed controls share the empty name, so it cannot identify one.
  if (name.empty()) return nullptr;
  return findChild<CControlUI*>(ToQ(name), Qt::FindChildrenRecursively);
}

// The own flag is set before anything else, because ApplyPageVisibility and the parent's layout
// read it. Without a parent only the flag changes: showing the widget then would open it as a
// window of its own. AdoptChild applies the flag once the control joins a container.
void CControlUI::SetVisible(bool visible) {
  if (m_bVisible == visible) return;
  m_bVisible = visible;
  // A tab layout keeps the pages it does not show hidden; it decides for its children.
  auto* tab = dynamic_cast<CTabLayoutUI*>(parentWidget());
  if (tab) {
    tab->ApplyPageVisibility();
  } else if (parentWidget()) {
    QWidget::setVisible(visible);
  }
  NeedParentUpdate();
}

void CControlUI::SetEnabled(bool enabled) {
  m_bEnabled = enabled;
  QWidget::setEnabled(enabled);
  update();
}

void CControlUI::SetFocus() { setFocus(Qt::OtherFocusReason); }

bool CControlUI::IsFocused() const { return hasFocus(); }

QRect CControlUI::GetPos() const {
  // For a top-level control the result starts at (0,0), not at its place on the screen.
  QWidget* top = window();
  if (top == this) return QRect(QPoint(0, 0), size());
  return QRect(mapTo(top, QPoint(0, 0)), size());
}

// Turns window coordinates into parent coordinates: with the parent at (100,50) in the window, a
// rectangle at (120,80) is stored at (20,30). Placing it directly also moves a hidden control,
// which the container's layout skips.
void CControlUI::SetPos(const QRect& rc) {
  QWidget* parent = parentWidget();
  QPoint origin(0, 0);
  if (parent && parent != window()) origin = parent->mapTo(window(), QPoint(0, 0));
  m_bFloat = true;
  m_rcFloat = rc.translated(-origin);
  SetLayoutPos(m_rcFloat);
  NeedParentUpdate();
}

void CControlUI::SetFixedWidth(int cx) {
  // A negative width is ignored rather than cut to 0; 0 itself returns the control to sharing the
  // free space.
  if (cx < 0 || cx == m_cxFixed) return;
  m_cxFixed = cx;
  NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int cy) {
  if (cy < 0 || cy == m_cyFixed) return;
  m_cyFixed = cy;
  NeedParentUpdate();
}

void CControlUI::SetMinWidth(int cx) {
  m_cxMin = std::max(0, cx);
  NeedParentUpdate();
}
void CControlUI::SetMaxWidth(int cx) {
  m_cxMax = std::max(0, cx);
  NeedParentUpdate();
}
void CControlUI::SetMinHeight(int cy) {
  m_cyMin = std::max(0, cy);
  NeedParentUpdate();
}
void CControlUI::SetMaxHeight(int cy) {
  m_cyMax = std::max(0, cy);
  NeedParentUpdate();
}

void CControlUI::SetPadding(const QMargins& padding) {
  m_rcPadding = padding;
  NeedParentUpdate();
}

// Turning floating on uses the rectangle last stored by SetFloatPos or SetPos; turning it off puts
// the control back into the container's layout.
void CControlUI::SetFloat(bool isFloat) {
  m_bFloat = isFloat;
  NeedParentUpdate();
}

// Only stores the rectangle. It has no effect on the layout until the float flag is set as well.
void CControlUI::SetFloatPos(const QRect& rc) {
  m_rcFloat = rc;
  NeedParentUpdate();
}

void CControlUI::SetLayoutPos(const QRect& rcInParent) { setGeometry(rcInParent); }

// The base answers with its fixed sizes, so a side left at 0 is shared or filled by the layout. An
// override can ask for a size that follows from its content.
QSize CControlUI::EstimateSize(const QSize& /*available*/) const { return QSize(m_cxFixed, m_cyFixed); }

// The nearest container places its children again; its own size is not reconsidered. Called while
// that container is in the middle of a layout, the request is dropped by its m_bInLayout flag. A
// floating control in a plain widget has no layout to wait for and places itself.
void CControlUI::NeedParentUpdate() {
  if (auto* parent = dynamic_cast<CContainerUI*>(parentWidget())) {
    parent->LayoutChildren();
  } else if (m_bFloat && parentWidget()) {
    SetLayoutPos(m_rcFloat);
  } else {
    // A part kept in a plain widget of its container (a list's header): the container lays
    // itself out again.
    for (QWidget* w = parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
      if (auto* container = dynamic_cast<CContainerUI*>(w)) {
        container->LayoutChildren();
        break;
      }
    }
  }
  update();
}

void CControlUI::SetBkColor(const QColor& color) {
  m_clrBk = color;
  update();
}

void CControlUI::SetBkColor(uint32_t argb) { SetBkColor(ColorFromArgb(argb)); }

void CControlUI::SetBkImage(const std::wstring& image) {
  m_sBkImage = image;
  update();
}

void CControlUI::SetBorderColor(const QColor& color) {
  m_clrBorder = color;
  update();
}

void CControlUI::SetBorderSize(int size) {
  m_nBorderSize = std::max(0, size);
  update();
}

// Width and height are corner diameters: painting halves them, so 8x8 gives a radius of 4.
void CControlUI::SetBorderRound(const QSize& round) {
  m_cxyBorderRound = round;
  update();
}

void CControlUI::SetCursorShape(Qt::CursorShape shape) { setCursor(shape); }

// Goes through the ordinary setters, so their limits apply here too and a geometry attribute lays
// the parent out at once. Container classes take their own names first and pass the rest down to
// this one.
void CControlUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"name") {
    SetName(value);
  } else if (name == L"text") {
    SetText(value);
  } else if (name == L"tooltip") {
    SetToolTip(value);
  } else if (name == L"userdata") {
    SetUserData(value);
  } else if (name == L"width") {
    SetFixedWidth(ParseInt(value));
  } else if (name == L"height") {
    SetFixedHeight(ParseInt(value));
  } else if (name == L"minwidth") {
    SetMinWidth(ParseInt(value));
  } else if (name == L"maxwidth") {
    SetMaxWidth(ParseInt(value));
  } else if (name == L"minheight") {
    SetMinHeight(ParseInt(value));
  } else if (name == L"maxheight") {
    SetMaxHeight(ParseInt(value));
  } else if (name == L"padding") {
    SetPadding(ParseMargins(value));
  } else if (name == L"float") {
    SetFloat(ParseBool(value));
  } else if (name == L"pos") {
    QRect rc = ParseRect(value);
    // pos="x,y,x2,y2"; with a fixed size the far corner follows from it.
    SetFloatPos(rc);
  } else if (name == L"visible") {
    SetVisible(ParseBool(value));
  } else if (name == L"enabled") {
    SetEnabled(ParseBool(value));
  } else if (name == L"bkcolor") {
    SetBkColor(ParseColor(value));
  } else if (name == L"bkimage") {
    SetBkImage(value);
  } else if (name == L"bordercolor") {
    SetBorderColor(ParseColor(value));
  } else if (name == L"bordersize") {
    SetBorderSize(ParseInt(value));
  } else if (name == L"borderround") {
    SetBorderRound(ParseSize(value));
  } else if (name == L"menu") {
    SetContextMenuUsed(ParseBool(value));
  } else if (name == L"cursor") {
    if (value == L"hand") {
      SetCursorShape(Qt::PointingHandCursor);
    } else if (value == L"ibeam") {
      SetCursorShape(Qt::IBeamCursor);
    } else {
      // Any other value, misspelled ones included, gives the arrow.
      SetCursorShape(Qt::ArrowCursor);
    }
  }
}

void CControlUI::ApplyAttributeList(const std::wstring& list) {
  ForEachAttribute(
      list, [this](const std::wstring& name, const std::wstring& value) { SetAttribute(name, value); });
}

void CControlUI::AddNotifyHandler(NotifyHandler handler) {
  // An empty handler is not stored, so CallNotifyHandlers can call each entry unchecked.
  if (handler) m_notifyHandlers.push_back(std::move(handler));
}

// The first handler that returns true ends the walk. Because of the copy, a handler added
// meanwhile first runs at the next notification, and one cleared meanwhile still runs in this one.
bool CControlUI::CallNotifyHandlers(TNotifyUI& msg) {
  // A handler may add handlers; walk a copy.
  std::vector<NotifyHandler> handlers = m_notifyHandlers;
  for (auto& h : handlers) {
    if (h(msg)) return true;
  }
  return false;
}

void CControlUI::SendNotify(const wchar_t* type, uintptr_t wParam, intptr_t lParam) {
  // Without a manager the notification is dropped, and the handlers do not run from here either.
  if (m_pManager) m_pManager->SendNotify(this, type, wParam, lParam);
}

void CControlUI::SendNotify(TNotifyUI& msg) {
  // Whatever sender the caller filled in is replaced, so a message always names the control that
  // raised it.
  msg.pSender = this;
  if (m_pManager) m_pManager->SendNotify(msg);
}

bool CControlUI::SetTimer(uint32_t id, uint32_t elapseMs) {
  // Refused before the map is touched, so no empty entry appears and a running timer with this id
  // goes on.
  if (elapseMs == 0) return false;
  // A reference into the map: a new id starts as null and is filled below, while a known id reuses
  // its timer, which start then restarts with the new interval.
  QTimer*& timer = m_timers[id];
  if (!timer) {
    timer = new QTimer(this);
    QObject::connect(timer, &QTimer::timeout, this, [this, id] { OnTimer(id); });
  }
  // QTimer takes a signed int, so a larger value would turn negative: 3000000000 becomes
  // 2147483647.
  timer->start(static_cast<int>(std::min<uint32_t>(elapseMs, 0x7FFFFFFF)));
  return true;
}

// The call may come from OnTimer, while this very timer is emitting its signal, so the timer is
// deleted later instead of at once. Erasing the entry lets SetTimer use the id again immediately.
void CControlUI::KillTimer(uint32_t id) {
  auto it = m_timers.find(id);
  if (it == m_timers.end()) return;
  it->second->stop();
  it->second->deleteLater();
  m_timers.erase(it);
}

void CControlUI::KillAllTimers() {
  for (auto& [id, timer] : m_timers) {
    timer->stop();
    timer->deleteLater();
  }
  m_timers.clear();
}

// Runs on each tick; an override that does not call this one sends no timer notification.
void CControlUI::OnTimer(uint32_t id) { SendNotify(notify::kTimer, id, 0); }

QPoint CControlUI::ToWindow(const QPoint& ptLocal) const {
  QWidget* top = window();
  return top == this ? ptLocal : mapTo(top, ptLocal);
}

void CControlUI::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  DoPaint(painter, event ? event->rect() : rect());
}

void CControlUI::contextMenuEvent(QContextMenuEvent* event) {
  if (!m_bMenuUsed) {
    // An ignored event goes on to the parent widget, so a container with its menu enabled can
    // answer for the controls inside it.
    event->ignore();
    return;
  }
  TNotifyUI msg;
  msg.sType = notify::kMenu;
  msg.ptMouse = ToWindow(event->pos());
  SendNotify(msg);
  event->accept();
}

void CControlUI::mousePressEvent(QMouseEvent* event) {
  // Plain controls let the press go up to the window (which moves itself from its caption).
  event->ignore();
}

// Later steps paint over earlier ones, so the border stays on top. A derived class can replace a
// single step and keep the order.
void CControlUI::DoPaint(QPainter& painter, const QRect& /*rcPaint*/) {
  PaintBkColor(painter);
  PaintBkImage(painter);
  PaintStatusImage(painter);
  PaintText(painter);
  PaintBorder(painter);
}

void CControlUI::PaintBkColor(QPainter& painter) {
  // A colour that was never set is invalid and paints nothing, like a fully transparent one.
  if (!m_clrBk.isValid() || m_clrBk.alpha() == 0) return;
  if (m_cxyBorderRound.width() > 0 || m_cxyBorderRound.height() > 0) {
    // Saved and restored so that the pen, brush and smoothing set here do not reach the steps that
    // follow.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_clrBk);
    painter.drawRoundedRect(QRectF(rect()), m_cxyBorderRound.width() / 2.0, m_cxyBorderRound.height() / 2.0);
    painter.restore();
  } else {
    painter.fillRect(rect(), m_clrBk);
  }
}

void CControlUI::PaintBkImage(QPainter& painter) { DrawImage(painter, m_sBkImage); }

void CControlUI::PaintStatusImage(QPainter& /*painter*/) {}

void CControlUI::PaintText(QPainter& /*painter*/) {}

void CControlUI::PaintBorder(QPainter& painter) {
  if (m_nBorderSize <= 0 || !m_clrBorder.isValid() || m_clrBorder.alpha() == 0) return;
  painter.save();
  QPen pen(m_clrBorder);
  pen.setWidth(m_nBorderSize);
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // A pen is centred on its path, so the rectangle shrinks by half the border to keep the stroke
  // inside the control. With size 2 and width 100 the path runs from 1 to 99 and the stroke covers
  // 0 to 2 and 98 to 100.
  const qreal half = m_nBorderSize / 2.0;
  QRectF r = QRectF(rect()).adjusted(half, half, -half, -half);
  if (m_cxyBorderRound.width() > 0 || m_cxyBorderRound.height() > 0) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.drawRoundedRect(r, m_cxyBorderRound.width() / 2.0, m_cxyBorderRound.height() / 2.0);
  } else {
    painter.drawRect(r);
  }
  painter.restore();
}

bool CControlUI::DrawImage(QPainter& painter, const std::wstring& image) {
  if (image.empty()) return false;
  return DrawImageSpec(painter, rect(), image);
}

}  // namespace qx::ui
