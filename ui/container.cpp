// Containers and their layouts.
#include "ui/container.h"

#include <QChildEvent>
#include <QResizeEvent>
#include <algorithm>

#include "ui/paint_manager.h"
#include "ui/paint_utils.h"

namespace qx::ui {

namespace {

// One child of a box layout along its direction.
struct Slot {
  CControlUI* control;
  int fixed;  // fixed length, or 0 to share
  // Bounds for a sharing cell only; ShareLength takes a fixed length as it is, without checking it
  // against them.
  int minLen, maxLen;
  int length = 0;
};

// Splits free among the sharing cells, within their minimum and maximum (cells that hit a
// bound keep it, the rest is shared again).
void ShareLength(std::vector<Slot>& cells, int free) {
  // Pointers into cells, so cells must not grow while this list is in use.
  std::vector<Slot*> sharing;
  for (auto& s : cells) {
    if (s.fixed > 0) {
      s.length = s.fixed;
    } else {
      sharing.push_back(&s);
    }
  }
  // Each pass either settles at least one bounded cell or ends the loop, so it finishes. With 300
  // free and three cells, one limited to 50: the first pass offers 100, settles that cell at 50
  // and leaves 250; the second gives the other two 125 each.
  while (!sharing.empty()) {
    int each = std::max(0, free) / static_cast<int>(sharing.size());
    bool bounded = false;
    for (auto it = sharing.begin(); it != sharing.end();) {
      Slot* s = *it;
      // std::clamp needs ordered bounds, so a maximum below the minimum is lifted to it: the
      // minimum wins.
      int len = std::clamp(each, s->minLen, std::max(s->minLen, s->maxLen));
      if (len != each) {
        s->length = len;
        free -= len;
        it = sharing.erase(it);
        bounded = true;
      } else {
        ++it;
      }
    }
    if (!bounded) {
      // Division leaves a remainder, handed out one pixel at a time from the first cell: 100 over
      // three cells gives 34, 33, 33.
      int rest = std::max(0, free) - each * static_cast<int>(sharing.size());
      for (Slot* s : sharing) {
        s->length = each + (rest > 0 ? 1 : 0);
        if (rest > 0) --rest;
      }
      break;
    }
  }
}

}  // namespace

CContainerUI::CContainerUI(QWidget* parent) : CControlUI(parent) {}

// The list holds plain pointers; the children themselves are deleted by Qt, as children of this
// widget.
CContainerUI::~CContainerUI() { m_items.clear(); }

// setParent comes first: QWidget hides a reparented widget, so its Qt visibility has to be set
// again from the control's own flag. A container that held the control before drops it through
// childEvent. Pages of a tab layout stay hidden here, as ApplyPageVisibility decides which one
// shows.
void CContainerUI::AdoptChild(CControlUI* control) {
  control->setParent(this);
  control->SetManager(GetManager(), true);
  if (!dynamic_cast<CTabLayoutUI*>(this)) control->QWidget::setVisible(control->IsVisible());
}

bool CContainerUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

// A refused control changes nothing. An index out of range moves to the nearest end: -1 inserts
// first, a too large one appends.
bool CContainerUI::AddAt(CControlUI* control, int index) {
  if (control == nullptr) return false;
  if (std::find(m_items.begin(), m_items.end(), control) != m_items.end()) return false;
  index = std::clamp(index, 0, GetCount());
  m_items.insert(m_items.begin() + index, control);
  AdoptChild(control);
  LayoutChildren();
  return true;
}

// The child leaves m_items first, so the childEvent raised by setParent finds nothing to erase. A
// control that is not in the list is left alone and not deleted.
bool CContainerUI::Remove(CControlUI* control) {
  auto it = std::find(m_items.begin(), m_items.end(), control);
  if (it == m_items.end()) return false;
  m_items.erase(it);
  control->hide();
  control->SetManager(nullptr, true);
  control->deleteLater();  // it may be the sender of the notification being handled
  control->setParent(nullptr);
  LayoutChildren();
  return true;
}

bool CContainerUI::RemoveAt(int index) {
  CControlUI* c = GetItemAt(index);
  // Remove is virtual, so a tab layout also corrects its selection on this path.
  return c ? Remove(c) : false;
}

void CContainerUI::RemoveAll() {
  std::vector<CControlUI*> items;
  // With m_items emptied first, code run from hide or setParent sees an empty container and cannot
  // disturb the loop over the local copy.
  items.swap(m_items);
  for (CControlUI* c : items) {
    c->hide();
    c->SetManager(nullptr, true);
    c->setParent(nullptr);
    c->deleteLater();
  }
  LayoutChildren();
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return m_items[static_cast<size_t>(index)];
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
  auto it = std::find(m_items.begin(), m_items.end(), control);
  return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

// The index is the place in the finished list. Moving A from 0 to 2 in A, B, C: taking it out
// leaves B, C, and inserting at 2 gives B, C, A.
bool CContainerUI::SetItemIndex(CControlUI* control, int index) {
  int from = GetItemIndex(control);
  if (from < 0 || index < 0 || index >= GetCount()) return false;
  m_items.erase(m_items.begin() + from);
  m_items.insert(m_items.begin() + index, control);
  LayoutChildren();
  return true;
}

void CContainerUI::SetInset(const QMargins& inset) {
  m_rcInset = inset;
  LayoutChildren();
}

void CContainerUI::SetChildPadding(int padding) {
  m_iChildPadding = std::max(0, padding);
  LayoutChildren();
}

void CContainerUI::SetManager(CPaintManagerUI* manager, bool recursive) {
  CControlUI::SetManager(manager, recursive);
}

void CContainerUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"inset") {
    SetInset(ParseMargins(value));
  } else if (name == L"childpadding") {
    SetChildPadding(ParseInt(value));
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CContainerUI::SetLayoutPos(const QRect& rcInParent) {
  setGeometry(rcInParent);
  // Needed besides the resize event: Qt sends none when the size stays the same, and delays it
  // while the widget is hidden.
  LayoutChildren();
}

void CContainerUI::resizeEvent(QResizeEvent* event) {
  CControlUI::resizeEvent(event);
  // Skips a size that has been laid out already, as when a delayed event arrives on first show.
  if (event->size() != m_szLastLayout) LayoutChildren();
}

void CContainerUI::childEvent(QChildEvent* event) {
  CControlUI::childEvent(event);
  if (event->removed()) {
    // A child deleted behind our back leaves the list.
    QObject* gone = event->child();
    // Compares addresses only: while a child is being destroyed its CControlUI part is already
    // gone, so no control method may be called on it. This also catches a child moved to another
    // parent.
    auto it = std::find_if(m_items.begin(), m_items.end(),
                           [gone](CControlUI* c) { return static_cast<QObject*>(c) == gone; });
    if (it != m_items.end()) m_items.erase(it);
  }
}

QRect CContainerUI::InnerRect() const { return rect().marginsRemoved(m_rcInset); }

// Inset does not apply here. A missing width or height comes from the fixed size: 0x0 at (10,20)
// with a fixed 80x24 becomes 80x24 at (10,20).
void CContainerUI::LayoutFloatChildren() {
  for (CControlUI* c : m_items) {
    if (!c->IsFloat() || !c->IsVisible()) continue;
    QRect rc = c->GetFloatPos();
    if (rc.width() <= 0) rc.setWidth(c->GetFixedWidth());
    if (rc.height() <= 0) rc.setHeight(c->GetFixedHeight());
    c->SetLayoutPos(rc);
  }
}

void CContainerUI::LayoutChildren() {
  // A child being placed can lead back here through NeedParentUpdate; such nested calls are
  // dropped, as they would recurse.
  if (m_bInLayout) return;
  m_bInLayout = true;
  m_szLastLayout = size();
  // A plain container gives each child the whole inner rectangle.
  QRect inner = InnerRect();
  for (CControlUI* c : m_items) {
    // IsVisible is the control's own flag, not Qt's isVisible, so tab pages that are not shown get
    // their size too.
    if (c->IsFloat() || !c->IsVisible()) continue;
    QRect rc = inner.marginsRemoved(c->GetPadding());
    // setWidth keeps the left edge, so a child smaller than its area sits at the top left.
    if (c->GetFixedWidth() > 0) rc.setWidth(std::min(c->GetFixedWidth(), std::max(0, rc.width())));
    if (c->GetFixedHeight() > 0) rc.setHeight(std::min(c->GetFixedHeight(), std::max(0, rc.height())));
    c->SetLayoutPos(rc);
  }
  LayoutFloatChildren();
  m_bInLayout = false;
}

// Children one after the other along one axis: fixed lengths first, the rest shared out;
// across the axis each child takes the inner size, or its estimate when it has one.
void CContainerUI::LayoutAlongAxis(bool vertical) {
  if (m_bInLayout) return;
  m_bInLayout = true;
  m_szLastLayout = size();
  const QRect inner = InnerRect();
  // Lengths along the axis (main) and across it (cross), for either orientation.
  auto mainOf = [vertical](const QSize& sz) { return vertical ? sz.height() : sz.width(); };
  auto crossOf = [vertical](const QSize& sz) { return vertical ? sz.width() : sz.height(); };
  auto padBefore = [vertical](const QMargins& m) { return vertical ? m.top() : m.left(); };
  auto padAfter = [vertical](const QMargins& m) { return vertical ? m.bottom() : m.right(); };
  auto crossPadBefore = [vertical](const QMargins& m) { return vertical ? m.left() : m.top(); };
  auto crossPadAfter = [vertical](const QMargins& m) { return vertical ? m.right() : m.bottom(); };

  std::vector<Slot> cells;
  int used = 0;
  for (CControlUI* c : m_items) {
    if (c->IsFloat() || !c->IsVisible()) continue;
    // An estimate above 0 along the axis becomes the fixed length; 0 joins the sharing.
    const QSize est = c->EstimateSize(inner.size());
    cells.push_back(vertical ? Slot{c, est.height(), c->GetMinHeight(), c->GetMaxHeight()}
                             : Slot{c, est.width(), c->GetMinWidth(), c->GetMaxWidth()});
    used += padBefore(c->GetPadding()) + padAfter(c->GetPadding());
  }
  if (!cells.empty()) used += m_iChildPadding * static_cast<int>(cells.size() - 1);
  int fixedTotal = 0;
  for (auto& s : cells) fixedTotal += s.fixed;
  // With an inner height of 300, childpadding 10 and three children without padding, one of them
  // fixed at 80: the gaps use 20, so 200 is shared and the other two get 100 each.
  ShareLength(cells, mainOf(inner.size()) - used - fixedTotal);
  int along = vertical ? inner.top() : inner.left();
  const int crossStart = vertical ? inner.left() : inner.top();
  for (auto& s : cells) {
    const QMargins pad = s.control->GetPadding();
    along += padBefore(pad);
    int across = crossOf(inner.size()) - crossPadBefore(pad) - crossPadAfter(pad);
    const int estimate = crossOf(s.control->EstimateSize(inner.size()));
    if (estimate > 0) across = std::min(estimate, std::max(0, across));
    const int minAcross = vertical ? s.control->GetMinWidth() : s.control->GetMinHeight();
    const int maxAcross = vertical ? s.control->GetMaxWidth() : s.control->GetMaxHeight();
    across = std::clamp(across, std::min(minAcross, std::max(0, across)), maxAcross);
    const int length = std::max(0, s.length);
    across = std::max(0, across);
    s.control->SetLayoutPos(vertical ? QRect(crossStart + crossPadBefore(pad), along, across, length)
                                     : QRect(along, crossStart + crossPadBefore(pad), length, across));
    // The gap added after the last cell has no effect, as no further cell is placed.
    along += s.length + padAfter(pad) + m_iChildPadding;
  }
  LayoutFloatChildren();
  m_bInLayout = false;
}

void CVerticalLayoutUI::LayoutChildren() { LayoutAlongAxis(true); }

void CHorizontalLayoutUI::LayoutChildren() { LayoutAlongAxis(false); }

// ---- CTabLayoutUI ----

bool CTabLayoutUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

// The first page added becomes the selected one. A page inserted at or before the selected one
// shifts its number: with page 1 shown, inserting at 0 makes it page 2.
bool CTabLayoutUI::AddAt(CControlUI* control, int index) {
  if (!CContainerUI::AddAt(control, index)) return false;
  if (m_iCurSel < 0) {
    m_iCurSel = 0;
  } else if (index <= m_iCurSel && GetCount() > 1) {
    ++m_iCurSel;  // the shown page keeps being shown
  }
  if (m_iPendingSel >= 0 && m_iPendingSel < GetCount()) {
    m_iCurSel = m_iPendingSel;  // the layout's selectedid, once that page exists
    m_iPendingSel = -1;
  }
  ApplyPageVisibility();
  return true;
}

bool CTabLayoutUI::Remove(CControlUI* control) {
  // Must be read before the removal, after which the page has no index.
  int index = GetItemIndex(control);
  if (!CContainerUI::Remove(control)) return false;
  if (GetCount() == 0) {
    m_iCurSel = -1;
  } else if (index < m_iCurSel || m_iCurSel >= GetCount()) {
    // Removing page 0 while 2 is shown makes it 1, the same page. Removing the shown page keeps
    // the number, so the next page takes over, or the previous one if it was the last.
    m_iCurSel = std::max(0, m_iCurSel - 1);
  }
  ApplyPageVisibility();
  return true;
}

void CTabLayoutUI::RemoveAll() {
  CContainerUI::RemoveAll();
  m_iCurSel = -1;
  m_iPendingSel = -1;
}

void CTabLayoutUI::ApplyPageVisibility() {
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* page = m_items[static_cast<size_t>(i)];
    // The qualified call changes only Qt's visibility; the page's own flag survives for the next
    // selection.
    page->QWidget::setVisible(i == m_iCurSel && page->IsVisible());
  }
  LayoutChildren();
}

bool CTabLayoutUI::SelectItem(int index, bool triggerEvent) {
  if (index < 0 || index >= GetCount()) return false;
  if (index == m_iCurSel) return true;
  int old = m_iCurSel;
  m_iCurSel = index;
  ApplyPageVisibility();
  // Sent last, so a handler already sees the new selection and page.
  if (triggerEvent) SendNotify(notify::kTabSelect, static_cast<uintptr_t>(index), old);
  return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* page, bool triggerEvent) {
  // A control that is not a page gives -1, which is refused as out of range.
  return SelectItem(GetItemIndex(page), triggerEvent);
}

void CTabLayoutUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"selectedid") {
    int index = ParseInt(value, 0);
    if (index >= 0 && index < GetCount()) {
      SelectItem(index, false);
    } else {
      // With selectedid 2 on an empty layout, AddAt selects page 2 when the third page arrives.
      m_iPendingSel = index;  // pages come after the attribute; applied as they are added
    }
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

}  // namespace qx::ui
