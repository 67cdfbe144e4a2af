// The model, delegate and views behind CListUI, and the header controls.
#include "ui/list_views.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>

#include "ui/list.h"
#include "ui/paint_utils.h"
#include "ui/scrollbar.h"

namespace qx::ui {

// ---- CListModel ----

int CListModel::rowCount(const QModelIndex& parent) const {
  // Rows have no children, so a valid parent gets zero. The published count may change only
  // between the begin and end calls of a reset or an append, or the views' idea of the rows goes
  // stale.
  return parent.isValid() ? 0 : m_pList->GetPublishedCount();
}

int CListModel::columnCount(const QModelIndex& parent) const {
  // At least one column even when the list has none: without a column no row would have a valid
  // index, and the views could neither select nor reach it.
  return parent.isValid() ? 0 : std::max(1, m_pList->GetColumnCount());
}

QVariant CListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole) return m_pList->DisplayText(index.row(), index.column());
  if (role == Qt::ToolTipRole) {
    // The tip depends on the row alone, so it is the same across all columns.
    QString tip = m_pList->ToolTipAt(index.row());
    if (tip.isEmpty()) return {};
    // Row tips are plain text (often names read from a disk); the tool tip window reads a
    // text that looks like HTML as HTML, so such a text goes to it escaped.
    return Qt::mightBeRichText(tip) ? QVariant(Qt::convertFromPlainText(tip, Qt::WhiteSpacePre))
                                    : QVariant(tip);
  }
  return {};
}

// ---- CListItemDelegate ----

void CListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  // Only the rectangle and the row go on to the list. The selected and hover flags in the option
  // are dropped, so the list must know those states itself.
  m_pList->PaintItem(painter, option.rect, index.row());
}

QSize CListItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  // The same answer for any index, which is what the tile view's uniform item sizes rely on.
  return m_pList->ItemSizeHint();
}

// ---- shared view set-up ----

namespace {

template <typename View>
void SetUpView(View* view, CListUI* list) {
  view->setFrameShape(QFrame::NoFrame);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  // No editor opens on a key or a double click, so both stay free for the list.
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Pixel scrolling lets the top row be partly cut off, so painting has to cope with a row that
  // starts above the viewport.
  view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Moves must arrive with no button held, or the list would get no move events while the pointer
  // just passes over the rows.
  view->setMouseTracking(true);
  // The view takes ownership of the new bar and deletes the one it replaces.
  view->setVerticalScrollBar(new CScrollBarUI(Qt::Vertical, view));
  view->setHorizontalScrollBar(new CScrollBarUI(Qt::Horizontal, view));
  // With this off the base class does not bring a new current row into view by itself, nor scroll
  // when a drag nears an edge.
  view->setAutoScroll(false);
  view->viewport()->setAttribute(Qt::WA_Hover, false);
  (void)list;
}

}  // namespace

// ---- CListRowView ----

CListRowView::CListRowView(CListUI* list, QWidget* parent) : QTableView(parent), m_pList(list) {
  SetUpView(this, list);
  setShowGrid(false);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setTabKeyNavigation(false);
  verticalHeader()->hide();
  // The style's own minimum would otherwise raise a small height given to SetRowHeight.
  verticalHeader()->setMinimumSectionSize(0);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  header()->hide();
  // A stretched last section would fill the view and no longer have the width it was given.
  header()->setStretchLastSection(false);
  header()->setMinimumSectionSize(0);
  header()->setSectionResizeMode(QHeaderView::Fixed);
}

void CListRowView::SetRowHeight(int height) { verticalHeader()->setDefaultSectionSize(height); }

// Replaces the table's cell by cell painting altogether, so the item delegate plays no part in
// this view.
void CListRowView::paintEvent(QPaintEvent* event) {
  // Each row on screen whole: the list paints it (columns included) or lets its owner do so.
  const int count = model() ? model()->rowCount() : 0;
  if (count == 0) return;
  QPainter painter(viewport());
  const QRect area = event->rect();
  int first = rowAt(area.top());
  if (first < 0) first = 0;
  // No row lies at the bottom edge when the rows end above it. With 3 rows of 20 pixels and an
  // area down to 99, the last row becomes 2.
  int last = rowAt(area.bottom());
  if (last < 0) last = count - 1;
  // Rows start left of the viewport when scrolled sideways and must still reach its right edge.
  // Scrolled by 50 in a 300 pixel viewport, a row starts at -50 and is at least 350 wide, or as
  // wide as the columns if they are wider.
  const int left = -horizontalOffset();
  const int width = std::max(viewport()->width() + horizontalOffset(), header()->length());
  for (int row = first; row <= last; ++row) {
    const int y = rowViewportPosition(row);
    if (y > area.bottom()) break;
    m_pList->PaintItem(&painter, QRect(left, y, width, rowHeight(row)), row);
  }
}

// Returns the index that is to become current; the base class does the actual move. Home and End
// keep the current column.
QModelIndex CListRowView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  // Keys move between rows; Left and Right scroll the columns sideways.
  const QModelIndex current = currentIndex();
  const int count = model() ? model()->rowCount() : 0;
  const int column = current.isValid() ? current.column() : 0;
  switch (action) {
    case MoveHome:
      return count > 0 ? model()->index(0, column) : QModelIndex();
    case MoveEnd:
      return count > 0 ? model()->index(count - 1, column) : QModelIndex();
    // The table's own next and previous step from cell to cell, which would seem to do nothing in
    // a list that shows whole rows, so they become down and up.
    case MoveNext:
      return QTableView::moveCursor(MoveDown, modifiers);
    case MovePrevious:
      return QTableView::moveCursor(MoveUp, modifiers);
    case MoveLeft:
    case MoveRight: {
      QScrollBar* bar = horizontalScrollBar();
      // The bar clamps the value to its range, so no check is needed at either end. The current
      // index is returned unchanged, so the selection stays.
      bar->setValue(bar->value() + (action == MoveLeft ? -bar->singleStep() : bar->singleStep()));
      return current;
    }
    default:
      return QTableView::moveCursor(action, modifiers);
  }
}

void CListRowView::mousePressEvent(QMouseEvent* event) {
  // The list sees the event first. When it returns true the table does not get the event, so the
  // table's own selection and focus handling for it does not run.
  if (!m_pList->HandleItemMouse(this, event, ListItemMouseInfo::kPress)) QTableView::mousePressEvent(event);
}

void CListRowView::mouseMoveEvent(QMouseEvent* event) {
  if (!m_pList->HandleItemMouse(this, event, ListItemMouseInfo::kMove)) QTableView::mouseMoveEvent(event);
}

void CListRowView::mouseReleaseEvent(QMouseEvent* event) {
  if (!m_pList->HandleItemMouse(this, event, ListItemMouseInfo::kRelease))
    QTableView::mouseReleaseEvent(event);
}

void CListRowView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt sends press, release, double click, release, so the second press reaches the list as a
  // double click and not as kPress.
  if (!m_pList->HandleItemMouse(this, event, ListItemMouseInfo::kDoubleClick)) {
    QTableView::mouseDoubleClickEvent(event);
  }
}

void CListRowView::leaveEvent(QEvent* event) {
  m_pList->HandleViewLeave();
  QTableView::leaveEvent(event);
}

void CListRowView::contextMenuEvent(QContextMenuEvent* event) {
  m_pList->HandleContextMenu(this, event->pos());
  // Accepting keeps the request from travelling on to the parent widget.
  event->accept();
}

void CListRowView::keyPressEvent(QKeyEvent* event) {
  if (!m_pList->HandleKey(event)) QTableView::keyPressEvent(event);
}

void CListRowView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // The base class goes first, so the view's own state is up to date when the list hears of the
  // change. No current row is reported as -1.
  QTableView::currentChanged(current, previous);
  m_pList->OnCurrentChanged(this, current.isValid() ? current.row() : -1);
}

void CListRowView::updateGeometries() {
  // The base class must run first: it settles the scroll bars and with them the viewport size that
  // the list then reads.
  QTableView::updateGeometries();
  m_pList->OnViewportResized();  // a scroll bar came or went: the header follows the rows' width
}

// ---- CListTileView ----

CListTileView::CListTileView(CListUI* list, QWidget* parent) : QListView(parent), m_pList(list) {
  SetUpView(this, list);
  setViewMode(QListView::ListMode);
  // List mode by itself runs top to bottom in one column; left to right with wrapping makes lines
  // of tiles, and Adjust lays them out again on a resize.
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  // The view measures one item and uses its size for the rest, so layout does not ask the delegate
  // about each row.
  setUniformItemSizes(true);
  setSpacing(0);
  setMovement(QListView::Static);
  // Large lists are laid out a batch at a time between events, so a list that grows by
  // thousands of rows a second never holds the UI thread for a whole layout.
  setLayoutMode(QListView::Batched);
  // For example, 50000 rows are laid out as 20000, 20000 and 10000.
  setBatchSize(20000);
}

void CListTileView::mousePressEvent(QMouseEvent* event) {
  // Same contract as in the row view: true from the list keeps the event from the base class. The
  // view passes itself so that the list can tell which one the event came from.
  if (!m_pList->HandleItemMouse(this, event, ListItemMouseInfo::kPress)) QListView::mousePressEvent(event);
}

void CListTileView::mouseMoveEvent(QMouseEvent* event) {
  if (!m_pList->HandleItemMouse(this, event, ListItemMouseInfo::kMove)) QListView::mouseMoveEvent(event);
}

void CListTileView::mouseReleaseEvent(QMouseEvent* event) {
  if (!m_pList->HandleItemMouse(this, event, ListItemMouseInfo::kRelease))
    QListView::mouseReleaseEvent(event);
}

void CListTileView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!m_pList->HandleItemMouse(this, event, ListItemMouseInfo::kDoubleClick)) {
    QListView::mouseDoubleClickEvent(event);
  }
}

void CListTileView::leaveEvent(QEvent* event) {
  m_pList->HandleViewLeave();
  QListView::leaveEvent(event);
}

void CListTileView::contextMenuEvent(QContextMenuEvent* event) {
  m_pList->HandleContextMenu(this, event->pos());
  event->accept();
}

void CListTileView::keyPressEvent(QKeyEvent* event) {
  if (!m_pList->HandleKey(event)) QListView::keyPressEvent(event);
}

void CListTileView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QListView::currentChanged(current, previous);
  m_pList->OnCurrentChanged(this, current.isValid() ? current.row() : -1);
}

// ---- header controls ----

CListHeaderItemUI::CListHeaderItemUI(QWidget* parent) : CButtonUI(parent) {
  m_uAlign = Qt::AlignLeft | Qt::AlignVCenter;
  m_rcTextPadding = QMargins(8, 0, 4, 0);
  // The cursor has to change over the separator before a button is pressed.
  setMouseTracking(true);
  // A click on a header leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
}

bool CListHeaderItemUI::Activate() {
  if (!isEnabled() || !IsVisible()) return false;
  // Sends the header's own notification and does not go on to the button's Activate.
  SendNotify(notify::kHeaderClick);
  return true;
}

void CListHeaderItemUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"sepwidth") {
    SetSepWidth(ParseInt(value, 4));
  } else if (name == L"dragable") {
    SetDragable(ParseBool(value));
  } else {
    CButtonUI::SetAttribute(name, value);
  }
}

void CListHeaderItemUI::PaintBkColor(QPainter& painter) {
  // The base control fills with m_clrBk, so the state's colour is swapped in for one call and put
  // back after it; otherwise the hot colour would stay. Pushed wins over hot, but a pushed item
  // with no pushed colour falls through to the hot one.
  QColor saved = m_clrBk;
  if (isEnabled() && m_bPushed && m_clrPushedBk.isValid()) {
    m_clrBk = m_clrPushedBk;
  } else if (isEnabled() && m_bHot && !m_bResizing) {
    m_clrBk = m_clrHotBk.isValid() ? m_clrHotBk : ColorFromArgb(theme::kSurfaceHot);
  }
  CControlUI::PaintBkColor(painter);
  m_clrBk = saved;
}

void CListHeaderItemUI::PaintBorder(QPainter& painter) {
  CButtonUI::PaintBorder(painter);
  // An item with a border of its own needs no divider. At height 30 the line starts at 7 and is 15
  // long.
  if (m_nBorderSize == 0) {
    // A thin divider at the right edge.
    painter.fillRect(QRect(width() - 1, height() / 4, 1, height() / 2), ColorFromArgb(theme::kBorder));
  }
}

bool CListHeaderItemUI::InSeparator(const QPoint& pt) const {
  // The grip lies inside the item's right edge: at width 100 and separator width 4 it covers x
  // from 96 to 99.
  return m_bDragable && m_nSepWidth > 0 && pt.x() >= width() - m_nSepWidth;
}

void CListHeaderItemUI::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && InSeparator(event->position().toPoint())) {
    m_bResizing = true;
    // Global coordinates, because local ones depend on where the item stands, and a layout may
    // move it during the drag.
    m_nResizeStartX = static_cast<int>(event->globalPosition().x());
    m_nResizeStartWidth = width();
    event->accept();
    return;
  }
  CButtonUI::mousePressEvent(event);
}

void CListHeaderItemUI::mouseMoveEvent(QMouseEvent* event) {
  if (m_bResizing) {
    // Measured from the start of the drag and not from the last move, so clamping adds no drift.
    // Started at 500 with width 100, a pointer at 530 gives 130.
    int w = m_nResizeStartWidth + static_cast<int>(event->globalPosition().x()) - m_nResizeStartX;
    SetFixedWidth(std::clamp(w, std::max(8, GetMinWidth()), GetMaxWidth()));
    event->accept();
    return;
  }
  setCursor(InSeparator(event->position().toPoint()) ? Qt::SplitHCursor : Qt::ArrowCursor);
  CButtonUI::mouseMoveEvent(event);
}

void CListHeaderItemUI::mouseReleaseEvent(QMouseEvent* event) {
  if (m_bResizing) {
    // The moves have already set the width. The button saw no press, so it must not see the
    // release either, or a drag could count as a click.
    m_bResizing = false;
    event->accept();
    return;
  }
  CButtonUI::mouseReleaseEvent(event);
}

CListHeaderUI::CListHeaderUI(QWidget* parent) : CHorizontalLayoutUI(parent) { SetFixedHeight(30); }

int CListHeaderUI::GetFixedColumnsWidth() const {
  int total = 0;
  for (CControlUI* c : m_items) {
    // Hidden and floating columns take no room in the row. Columns of 100 without padding and 80
    // with 4 on each side give 188.
    if (c->IsVisible() && !c->IsFloat())
      total += c->GetFixedWidth() + c->GetPadding().left() + c->GetPadding().right();
  }
  return total;
}

void CListHeaderUI::LayoutChildren() {
  CHorizontalLayoutUI::LayoutChildren();
  // Only after the base class has placed the items are their widths final for the list to copy. A
  // header without a list skips this.
  if (m_pList) m_pList->SyncColumns();
}

void CListHeaderUI::PaintBkColor(QPainter& painter) {
  // A fully transparent colour counts as none, so the default look appears unless a visible colour
  // or an image is set.
  if (!(m_clrBk.isValid() && m_clrBk.alpha() > 0) && m_sBkImage.empty()) {
    painter.fillRect(rect(), ColorFromArgb(0xFFF6F8FB));
    painter.fillRect(QRect(0, height() - 1, width(), 1), ColorFromArgb(theme::kBorder));
    return;
  }
  CHorizontalLayoutUI::PaintBkColor(painter);
}

}  // namespace qx::ui
