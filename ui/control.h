// The base of every control: a Qt widget with a skin name, DirectUI-style attributes (fixed
// sizes, padding, floating position, background colour and image, border), a text, a tag,
// notification handlers and timers.
//
// Controls are laid out by their container (see container.h): a control with a fixed width
// or height keeps it, the others share what is left. A floating control sits at its own
// position inside its parent. Hidden controls take no space.
//
// Everything here runs on the UI thread.
#pragma once

#include <QColor>
#include <QMargins>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ui/ui_types.h"

class QPainter;
class QTimer;

namespace qx::ui {

class CControlUI : public QWidget {
 public:
  explicit CControlUI(QWidget* parent = nullptr);
  ~CControlUI() override;

  // The class name as layouts write it, followed by "UI" ("ButtonUI", "ListUI", ...).
  virtual std::wstring GetClass() const { return L"ControlUI"; }

  // ---- identity ----
  std::wstring GetName() const;
  void SetName(const std::wstring& name);
  virtual std::wstring GetText() const { return m_sText; }
  virtual void SetText(const std::wstring& text);
  std::wstring GetToolTip() const { return m_sToolTip; }
  void SetToolTip(const std::wstring& text);
  uintptr_t GetTag() const { return m_uTag; }
  void SetTag(uintptr_t tag) { m_uTag = tag; }
  const std::wstring& GetUserData() const { return m_sUserData; }
  void SetUserData(const std::wstring& data) { m_sUserData = data; }

  // ---- place in the tree ----
  CPaintManagerUI* GetManager() const { return m_pManager; }
  // Binds this control (and, by default, everything below it) to a window's manager.
  virtual void SetManager(CPaintManagerUI* manager, bool recursive = true);
  // The containing control, or null for a window's root.
  CControlUI* GetParent() const;
  // The first control with that name below this one (this one excluded); null when none.
  CControlUI* FindSubControl(const std::wstring& name) const;

  // ---- state ----
  virtual void SetVisible(bool visible);
  bool IsVisible() const { return m_bVisible; }  // the control's own flag
  virtual void SetEnabled(bool enabled);
  bool IsEnabled() const { return m_bEnabled; }
  void SetFocus();
  bool IsFocused() const;
  void SetContextMenuUsed(bool used) { m_bMenuUsed = used; }
  bool IsContextMenuUsed() const { return m_bMenuUsed; }

  // ---- geometry ----
  // The control's rectangle in window coordinates.
  QRect GetPos() const;
  // Places the control at rc (window coordinates); it floats there from now on.
  virtual void SetPos(const QRect& rc);
  int GetFixedWidth() const { return m_cxFixed; }
  int GetFixedHeight() const { return m_cyFixed; }
  void SetFixedWidth(int cx);
  void SetFixedHeight(int cy);
  int GetMinWidth() const { return m_cxMin; }
  int GetMaxWidth() const { return m_cxMax; }
  int GetMinHeight() const { return m_cyMin; }
  int GetMaxHeight() const { return m_cyMax; }
  void SetMinWidth(int cx);
  void SetMaxWidth(int cx);
  void SetMinHeight(int cy);
  void SetMaxHeight(int cy);
  QMargins GetPadding() const { return m_rcPadding; }
  void SetPadding(const QMargins& padding);
  bool IsFloat() const { return m_bFloat; }
  void SetFloat(bool isFloat);
  // Floating position relative to the parent's top-left corner.
  QRect GetFloatPos() const { return m_rcFloat; }
  void SetFloatPos(const QRect& rc);
  // Sets the geometry inside the parent (called by layouts) and lays out what is inside.
  virtual void SetLayoutPos(const QRect& rcInParent);
  // The size the control asks for in its layout (0 = share the free space).
  virtual QSize EstimateSize(const QSize& available) const;
  // Lays the parent out again after a change of size, padding or visibility.
  void NeedParentUpdate();
  void Invalidate() { update(); }

  // ---- looks ----
  QColor GetBkColor() const { return m_clrBk; }
  void SetBkColor(const QColor& color);
  void SetBkColor(uint32_t argb);
  std::wstring GetBkImage() const { return m_sBkImage; }
  virtual void SetBkImage(const std::wstring& image);
  void SetBorderColor(const QColor& color);
  void SetBorderSize(int size);
  void SetBorderRound(const QSize& round);
  void SetCursorShape(Qt::CursorShape shape);

  // ---- attributes ----
  // One layout attribute; unknown names are ignored.
  virtual void SetAttribute(const std::wstring& name, const std::wstring& value);
  // A list of name="value" pairs (as the layouts' defaults and styles write them).
  void ApplyAttributeList(const std::wstring& list);

  // ---- notifications ----
  // Handlers run before the window's Notify, in the order added.
  void AddNotifyHandler(NotifyHandler handler);
  void ClearNotifyHandlers() { m_notifyHandlers.clear(); }
  bool CallNotifyHandlers(TNotifyUI& msg);
  // Raises a notification of this control through its window.
  void SendNotify(const wchar_t* type, uintptr_t wParam = 0, intptr_t lParam = 0);
  void SendNotify(TNotifyUI& msg);

  // ---- timers ----
  // A repeating timer of this control; each tick calls OnTimer (by default the "timer"
  // notification with wParam = id). False for an interval of 0.
  bool SetTimer(uint32_t id, uint32_t elapseMs);
  void KillTimer(uint32_t id);
  void KillAllTimers();
  bool HasTimer(uint32_t id) const { return m_timers.count(id) != 0; }

 protected:
  virtual void OnTimer(uint32_t id);

  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

  // Painting in the DirectUI order: background colour, background image, state image, text,
  // border. The rectangle is the control's own (0,0)-based rectangle.
  virtual void DoPaint(QPainter& painter, const QRect& rcPaint);
  virtual void PaintBkColor(QPainter& painter);
  virtual void PaintBkImage(QPainter& painter);
  virtual void PaintStatusImage(QPainter& painter);
  virtual void PaintText(QPainter& painter);
  virtual void PaintBorder(QPainter& painter);
  bool DrawImage(QPainter& painter, const std::wstring& image);
  // Mouse position of the current event in window coordinates.
  QPoint ToWindow(const QPoint& ptLocal) const;

  std::wstring m_sText;
  QColor m_clrBk;
  QColor m_clrBorder;
  int m_nBorderSize = 0;
  QSize m_cxyBorderRound;
  std::wstring m_sBkImage;

 private:
  CPaintManagerUI* m_pManager = nullptr;
  std::wstring m_sToolTip;
  std::wstring m_sUserData;
  uintptr_t m_uTag = 0;
  bool m_bVisible = true;
  bool m_bEnabled = true;
  bool m_bFloat = false;
  bool m_bMenuUsed = false;
  QRect m_rcFloat;
  QMargins m_rcPadding;
  int m_cxFixed = 0, m_cyFixed = 0;
  int m_cxMin = 0, m_cyMin = 0;
  int m_cxMax = 99999, m_cyMax = 99999;
  std::vector<NotifyHandler> m_notifyHandlers;
  std::map<uint32_t, QTimer*> m_timers;
};

}  // namespace qx::ui
