// CListUI: painting rows, mouse and keys on rows, and the row notifications.
#include <QAbstractItemView>
#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>

#include "ui/list.h"
#include "ui/list_views.h"
#include "ui/markup.h"
#include "ui/paint_manager.h"
#include "ui/paint_utils.h"

namespace qx::ui {

namespace {
// Mark-up cells keep a laid-out document each; the cache is emptied when it grows past this.
constexpr size_t kMaxCachedCellDocuments = 512;
// In pixels. Painting and hit testing both get the box through CheckBoxRect, so they agree on
// where it is.
constexpr int kCheckBoxSide = 14;
}  // namespace

// visibleIndex is a position in m_visible, not in list order; out of range gives an empty string.
// With HTML items the markup is stripped, so the caller gets plain text.
QString CListUI::DisplayText(int visibleIndex, int column) const {
  if (visibleIndex < 0 || visibleIndex >= GetPublishedCount()) return {};
  std::wstring text = GetRowText(m_visible[static_cast<size_t>(visibleIndex)], column);
  return ToQ(m_bItemHtml ? MarkupToPlainText(text) : text);
}

// The row's own tooltip wins; the callback is asked only when the row has none.
QString CListUI::ToolTipAt(int visibleIndex) const {
  if (visibleIndex < 0 || visibleIndex >= GetPublishedCount()) return {};
  ListRowId row = m_visible[static_cast<size_t>(visibleIndex)];
  const Row* r = RowPtr(row);
  if (r && r->extra && !r->extra->toolTip.empty()) return ToQ(r->extra->toolTip);
  if (m_toolTipCallback) return ToQ(m_toolTipCallback(const_cast<CListUI*>(this), row));
  return {};
}

// Documents are keyed by cell text alone, so equal texts share one and keep the font and link
// colour they were built with until the cache is emptied. The cache owns the result: use it at
// once, since a later call may clear the cache and destroy it.
CMarkupText* CListUI::CellMarkup(const std::wstring& text) {
  auto it = m_markupCache.find(text);
  if (it != m_markupCache.end()) return it->second.get();
  if (m_markupCache.size() >= kMaxCachedCellDocuments) m_markupCache.clear();
  auto doc = std::make_unique<CMarkupText>();
  CPaintManagerUI* pm = GetManager();
  QFont f = pm ? pm->GetDefaultFont() : font();
  if (pm && m_iItemFont >= 0) pm->GetFont(m_iItemFont, &f);
  doc->Set(text, pm ? pm->GetFontLookup() : FontLookup(), f,
           pm ? pm->GetDefaultLinkColor() : ColorFromArgb(theme::kAccent));
  // Taken before the move, which leaves doc empty; the document itself stays at the same address
  // inside the map.
  CMarkupText* raw = doc.get();
  m_markupCache.emplace(text, std::move(doc));
  return raw;
}

// In list view the box is centred vertically: a row with top 0 and height 26 gives (26 - 14) / 2 =
// 6, so the box covers y 6 to 19.
QRect CListUI::CheckBoxRect(const QRect& rcItem) const {
  if (m_mode == ListViewMode::kTile)
    return QRect(rcItem.left() + 8, rcItem.top() + 8, kCheckBoxSide, kCheckBoxSide);
  return QRect(rcItem.left() + 6, rcItem.top() + (rcItem.height() - kCheckBoxSide) / 2, kCheckBoxSide,
               kCheckBoxSide);
}

// The result is indexed by column number, so a hidden column keeps its slot as an empty rectangle
// instead of shifting the later ones. Horizontal positions come from the header view and therefore
// follow sideways scrolling; top and height come from the row.
std::vector<QRect> CListUI::ColumnRects(const QRect& rcItem) const {
  std::vector<QRect> out;
  if (m_mode == ListViewMode::kTile) return out;
  QHeaderView* h = m_pRows->header();
  const int count = GetColumnCount();
  out.resize(static_cast<size_t>(count));
  for (int c = 0; c < count && c < h->count(); ++c) {
    if (h->isSectionHidden(c)) continue;
    out[static_cast<size_t>(c)] =
        QRect(h->sectionViewportPosition(c), rcItem.top(), h->sectionSize(c), rcItem.height());
  }
  return out;
}

// An owner painter that returns true replaces the default look. If it returns false, the default
// painting follows on top of whatever it drew, with the same clip.
void CListUI::PaintItem(QPainter* painter, const QRect& rc, int visibleIndex) {
  if (visibleIndex < 0 || visibleIndex >= GetPublishedCount()) return;
  ListItemPaintInfo info;
  info.painter = painter;
  info.list = this;
  info.rcItem = rc;
  info.row = m_visible[static_cast<size_t>(visibleIndex)];
  info.index = -1;  // filled below only when someone needs it (an O(n) rebuild after moves)
  // Compared by row id, so the selection stays with its row when rows move; hot is compared by
  // position, as it belongs to the place under the mouse.
  info.selected = info.row == m_curRow;
  info.hot = visibleIndex == m_nHotVisible;
  info.checked = IsRowChecked(info.row);
  info.mode = m_mode;
  info.columns = ColumnRects(rc);
  painter->save();
  painter->setClipRect(rc, Qt::IntersectClip);
  if (m_itemPainter) {
    info.index = GetRowIndex(info.row);
    if (m_itemPainter(info)) {
      painter->restore();
      return;
    }
  }
  PaintDefaultItem(info);
  painter->restore();
}

// Paints from back to front: background, separator line or tile frame, check box, then text.
// Selection takes precedence over hot. info.index may still be -1 here, so rows are looked up by
// info.row.
void CListUI::PaintDefaultItem(const ListItemPaintInfo& info) {
  QPainter& p = *info.painter;
  const QRect& rc = info.rcItem;
  if (info.selected) {
    p.fillRect(rc, m_clrSelectedBk.isValid() ? m_clrSelectedBk : ColorFromArgb(theme::kSelection));
  } else if (info.hot) {
    p.fillRect(rc, m_clrHotBk.isValid() ? m_clrHotBk : ColorFromArgb(0xFFF4F7FB));
  }
  if (m_mode == ListViewMode::kList && m_clrLine.isValid()) {
    // QRect::bottom() is the last pixel row inside the rectangle, so the line stays within the
    // item: top 0 and height 26 put it at y 25.
    p.fillRect(QRect(rc.left(), rc.bottom(), rc.width(), 1), m_clrLine);
  }
  if (m_mode == ListViewMode::kTile) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(ColorFromArgb(info.selected ? theme::kAccent : theme::kBorder), 1));
    p.setBrush(Qt::NoBrush);
    // The half pixel centres the 1-pixel pen on whole pixels, which keeps the straight edges sharp
    // under antialiasing.
    p.drawRoundedRect(QRectF(rc).adjusted(3.5, 3.5, -3.5, -3.5), 6, 6);
    p.restore();
  }
  if (m_bCheckBoxes) {
    QRectF box = QRectF(CheckBoxRect(rc)).adjusted(0.5, 0.5, -0.5, -0.5);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    if (info.checked) {
      p.setPen(Qt::NoPen);
      p.setBrush(ColorFromArgb(theme::kAccent));
      p.drawRoundedRect(box, 3, 3);
      QPen tick(Qt::white, 2);
      tick.setCapStyle(Qt::RoundCap);
      p.setPen(tick);
      QPainterPath path;
      // The tick is given in fractions of the box, so it scales with kCheckBoxSide. The inset box
      // is 13 wide, which starts the stroke about 2.9 right of and 6.8 below its corner.
      path.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
      path.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
      path.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
      p.setBrush(Qt::NoBrush);
      p.drawPath(path);
    } else {
      p.setPen(QPen(ColorFromArgb(theme::kBorder), 1.2));
      p.setBrush(ColorFromArgb(theme::kSurface));
      p.drawRoundedRect(box, 3, 3);
    }
    p.restore();
  }
  CPaintManagerUI* pm = GetManager();
  QFont f = pm ? pm->GetDefaultFont() : font();
  if (pm && m_iItemFont >= 0) pm->GetFont(m_iItemFont, &f);
  const QColor color = m_clrItemText.isValid()
                           ? m_clrItemText
                           : (pm ? pm->GetDefaultTextColor() : ColorFromArgb(theme::kText));
  p.setFont(f);
  p.setPen(color);
  auto drawCell = [&](const QRect& cell, const std::wstring& text, Qt::Alignment align) {
    if (text.empty() || cell.isEmpty()) return;
    if (m_bItemHtml) {
      CellMarkup(text)->Draw(p, cell, align, color, false);
      return;
    }
    QString q = p.fontMetrics().elidedText(ToQ(text), Qt::ElideRight, cell.width());
    p.drawText(cell, static_cast<int>(align) | Qt::TextSingleLine, q);
  };
  if (m_mode == ListViewMode::kTile) {
    // A caption band near the tile's lower edge; only column 0 is shown. For a 150 x 142 tile at
    // the origin, bottom() is 141, so the band starts at y 113 and is 134 wide.
    QRect cell(rc.left() + 8, rc.bottom() - 28, rc.width() - 16, 22);
    drawCell(cell, GetRowText(info.row, 0), Qt::AlignHCenter | Qt::AlignVCenter);
    return;
  }
  for (size_t c = 0; c < info.columns.size(); ++c) {
    QRect cell = info.columns[c];
    if (cell.isEmpty()) continue;
    cell = cell.marginsRemoved(m_rcItemTextPadding);
    // Keeps the text clear of the check box. With the row and column at x 0 the box ends at 19, so
    // text starts at 27 rather than at the left padding of 6.
    if (c == 0 && m_bCheckBoxes) cell.setLeft(std::max(cell.left(), CheckBoxRect(rc).right() + 8));
    drawCell(cell, GetRowText(info.row, static_cast<int>(c)), Qt::AlignLeft | Qt::AlignVCenter);
  }
}

// Without ptWindow the current cursor position is used, which is how the key-driven notifications
// get their point. rcItem is filled only for a real row, so index -1 leaves it as it was
// constructed.
void CListUI::NotifyItem(const wchar_t* type, int index, uintptr_t wParam, intptr_t lParam,
                         const QPoint& ptWindow) {
  TNotifyUI msg;
  msg.sType = type;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.nItem = index;
  msg.ptMouse = ptWindow.isNull() ? mapTo(window(), mapFromGlobal(QCursor::pos())) : ptWindow;
  if (index >= 0) msg.rcItem = GetItemRect(index);
  SendNotify(msg);
}

// Sets the whole range from the anchor, so rows skipped by a fast mouse are included: anchor 3 and
// a jump to 6 set rows 3, 4, 5 and 6. Flags are written directly, with one repaint for the range.
void CListUI::DragCheckTo(int visibleIndex) {
  if (m_nDragAnchor < 0 || visibleIndex < 0) return;
  const int a = std::min(m_nDragAnchor, visibleIndex);
  const int b = std::max(m_nDragAnchor, visibleIndex);
  for (int v = a; v <= b && v < GetPublishedCount(); ++v) {
    Row& r = m_rows[m_visible[static_cast<size_t>(v)]];
    r.flags = static_cast<uint8_t>(m_bDragState ? (r.flags | kRowChecked) : (r.flags & ~kRowChecked));
  }
  InvalidateRows();
}

// Returns true when the event is used up and false when the view should go on with its own
// handling. The owner's handler is asked first, and if it consumes the event none of the list's
// own actions below run.
bool CListUI::HandleItemMouse(QAbstractItemView* view, QMouseEvent* event, ListItemMouseInfo::Kind kind) {
  const QPoint pos = event->position().toPoint();
  const QModelIndex idx = view->indexAt(pos);
  const int vis = idx.isValid() ? idx.row() : -1;
  if (kind == ListItemMouseInfo::kMove && vis != m_nHotVisible) {
    m_nHotVisible = vis;
    view->viewport()->update();
  }
  if (vis < 0 || vis >= GetPublishedCount()) {
    // A release outside the rows still ends the drag. The anchor is cleared before notifying,
    // because the receiver may change or delete the list.
    if (kind == ListItemMouseInfo::kRelease && m_nDragAnchor >= 0) {
      const bool moved = m_bDragMoved;
      m_nDragAnchor = -1;
      if (moved) NotifyItem(notify::kMultiSelectEnd, -1);
    }
    return false;
  }
  const ListRowId row = m_visible[static_cast<size_t>(vis)];
  ListItemMouseInfo info;
  info.kind = kind;
  info.button = event->button();
  info.list = this;
  info.row = row;
  info.index = GetRowIndex(row);
  info.rcItem = RowRect(view, vis);
  info.ptItem = pos - info.rcItem.topLeft();
  info.ptWindow = view->viewport()->mapTo(window(), pos);
  info.mode = m_mode;
  if (m_mouseHandler) {
    // The handler may delete the list; the guard then turns null and no member may be touched any
    // more.
    QPointer<CListUI> self(this);
    bool consumed = m_mouseHandler(info);
    if (!self) return true;
    if (consumed) return true;
  }
  const bool left = event->button() == Qt::LeftButton;
  switch (kind) {
    case ListItemMouseInfo::kPress: {
      QPointer<CListUI> self(this);
      NotifyItem(notify::kItemClick, info.index, static_cast<uintptr_t>(info.index), 0, info.ptWindow);
      if (!self) return true;
      // The click's receiver may have added, removed or moved rows. Publishing those changes first
      // lets the next test see whether vis still means the pressed row; if not, returning true
      // stops the view from selecting another one.
      Flush();
      if (vis >= GetPublishedCount() || m_visible[static_cast<size_t>(vis)] != row)
        return true;  // rows changed
      // Only arms the box; the toggle happens on release, and only over the box of the same row.
      if (left && m_bCheckBoxes && CheckBoxRect(info.rcItem).contains(pos)) m_nPressCheckBox = vis;
      if (left && m_bDragCheck) {
        m_nDragAnchor = vis;
        // The pressed row decides for the whole drag: starting on a checked row unchecks, starting
        // on an unchecked one checks.
        m_bDragState = !IsRowChecked(row);
        m_bDragMoved = false;
      }
      return false;  // the view selects the row
    }
    case ListItemMouseInfo::kMove:
      // Nothing is set until the mouse reaches another row, so a plain click leaves the check
      // states alone. buttons() is needed because button() is NoButton for move events.
      if (m_nDragAnchor >= 0 && (event->buttons() & Qt::LeftButton) && vis != m_nDragAnchor) {
        m_bDragMoved = true;
        DragCheckTo(vis);
        return true;
      }
      return false;
    case ListItemMouseInfo::kRelease: {
      if (left && m_nPressCheckBox == vis && CheckBoxRect(info.rcItem).contains(pos)) {
        m_nPressCheckBox = -1;
        m_nDragAnchor = -1;  // a click on the box is no drag
        const bool now = !IsRowChecked(row);
        SetRowChecked(row, now);
        NotifyItem(notify::kItemCheck, info.index, static_cast<uintptr_t>(info.index), now ? 1 : 0,
                   info.ptWindow);
        return true;
      }
      m_nPressCheckBox = -1;
      if (m_nDragAnchor >= 0) {
        const bool moved = m_bDragMoved;
        // Covers the release row too, in case no move event reported it.
        if (moved) DragCheckTo(vis);
        m_nDragAnchor = -1;
        if (moved) NotifyItem(notify::kMultiSelectEnd, info.index, 0, 0, info.ptWindow);
      }
      return false;
    }
    case ListItemMouseInfo::kDoubleClick:
      if (left) {
        NotifyItem(notify::kItemActivate, info.index, static_cast<uintptr_t>(info.index), 0, info.ptWindow);
        return true;
      }
      return false;
    case ListItemMouseInfo::kLeave:
      return false;
  }
  return false;
}

// The leave event names no row: row and index keep their defaults, kNoRow and -1. The handler's
// result is ignored.
void CListUI::HandleViewLeave() {
  if (m_nHotVisible >= 0) {
    m_nHotVisible = -1;
    InvalidateRows();
  }
  if (m_mouseHandler) {
    ListItemMouseInfo info;
    info.kind = ListItemMouseInfo::kLeave;
    info.list = this;
    info.mode = m_mode;
    m_mouseHandler(info);
  }
}

// A right click on empty space still raises the menu notification, with index -1.
void CListUI::HandleContextMenu(QAbstractItemView* view, const QPoint& pos) {
  QModelIndex idx = view->indexAt(pos);
  int index = -1;
  if (idx.isValid() && idx.row() < GetPublishedCount())
    index = GetRowIndex(m_visible[static_cast<size_t>(idx.row())]);
  NotifyItem(notify::kMenu, index, static_cast<uintptr_t>(index), 0, view->viewport()->mapTo(window(), pos));
}

// Acts on the selected row and returns true when the key was used; without a selection, keys are
// left to the caller.
bool CListUI::HandleKey(QKeyEvent* event) {
  const int cur = GetCurSel();
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && cur >= 0) {
    NotifyItem(notify::kItemActivate, cur, static_cast<uintptr_t>(cur), 0);
    return true;
  }
  if (event->key() == Qt::Key_Space && m_bCheckBoxes && cur >= 0) {
    const bool now = !IsRowChecked(m_curRow);
    // The state changes before the notification, so a receiver that queries the row sees the new
    // value.
    SetRowChecked(m_curRow, now);
    NotifyItem(notify::kItemCheck, cur, static_cast<uintptr_t>(cur), now ? 1 : 0);
    return true;
  }
  return false;
}

}  // namespace qx::ui
