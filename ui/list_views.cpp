// The model, delegate and views behind CListUI, and the header controls.
#include "ui/list_views.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>

#include "ui/list.h"
#include "ui/paint_utils.h"
#include "ui/scrollbar.h"

namespace qx::ui {

// ---- CListModel ----

int CListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_pList->GetPublishedCount();
}

int CListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : std::max(1, m_pList->GetColumnCount());
}

QVariant CListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole) return m_pList->DisplayText(index.row(), index.column());
  if (role == Qt::ToolTipRole) {
    QString tip = m_pList->ToolTipAt(index.row());
    return tip.isEmpty() ? QVariant() : QVariant(tip);
  }
  return {};
}

// ---- CListItemDelegate ----

void CListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  m_pList->PaintItem(painter, option.rect, index.row());
}

QSize CListItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return m_pList->ItemSizeHint();
}

// ---- shared view set-up ----

namespace {

template <typename View>
void SetUpView(View* view, CListUI* list) {
  view->setFrameShape(QFrame::NoFrame);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  view->setMouseTracking(true);
  view->setVerticalScrollBar(new CScrollBarUI(Qt::Vertical, view));
  view->setHorizontalScrollBar(new CScrollBarUI(Qt::Horizontal, view));
  view->setAutoScroll(false);
  view->viewport()->setAttribute(Qt::WA_Hover, false);
  (void)list;
}

}  // namespace

// ---- CListTreeView ----

CListTreeView::CListTreeView(CListUI* list, QWidget* parent) : QTreeView(parent), m_pList(list) {
  SetUpView(this, list);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setItemsExpandable(false);
  setIndentation(0);
  setAllColumnsShowFocus(true);
  header()->hide();
  header()->setStretchLastSection(false);
  header()->setMinimumSectionSize(0);
  header()->setSectionResizeMode(QHeaderView::Fixed);
}

void CListTreeView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  // The whole row at once: the list paints it (columns included) or lets its owner do so.
  QRect rc(-horizontalOffset(), option.rect.y(),
           std::max(viewport()->width() + horizontalOffset(), header()->length()), option.rect.height());
  m_pList->PaintItem(painter, rc, index.row());
}

void CListTreeView::mousePressEvent(QMouseEvent* event) {
  if (!m_pList->HandleItemMouse(this, event, ListItemMouseInfo::kPress)) QTreeView::mousePressEvent(event);
}

void CListTreeView::mouseMoveEvent(QMouseEvent* event) {
  if (!m_pList->HandleItemMouse(this, event, ListItemMouseInfo::kMove)) QTreeView::mouseMoveEvent(event);
}

void CListTreeView::mouseReleaseEvent(QMouseEvent* event) {
  if (!m_pList->HandleItemMouse(this, event, ListItemMouseInfo::kRelease))
    QTreeView::mouseReleaseEvent(event);
}

void CListTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!m_pList->HandleItemMouse(this, event, ListItemMouseInfo::kDoubleClick)) {
    QTreeView::mouseDoubleClickEvent(event);
  }
}

void CListTreeView::leaveEvent(QEvent* event) {
  m_pList->HandleViewLeave();
  QTreeView::leaveEvent(event);
}

void CListTreeView::contextMenuEvent(QContextMenuEvent* event) {
  m_pList->HandleContextMenu(this, event->pos());
  event->accept();
}

void CListTreeView::keyPressEvent(QKeyEvent* event) {
  if (!m_pList->HandleKey(event)) QTreeView::keyPressEvent(event);
}

void CListTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTreeView::currentChanged(current, previous);
  m_pList->OnCurrentChanged(this, current.isValid() ? current.row() : -1);
}

void CListTreeView::updateGeometries() {
  QTreeView::updateGeometries();
  m_pList->OnViewportResized();  // a scroll bar came or went: the header follows the rows' width
}

// ---- CListTileView ----

CListTileView::CListTileView(CListUI* list, QWidget* parent) : QListView(parent), m_pList(list) {
  SetUpView(this, list);
  setViewMode(QListView::ListMode);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  setUniformItemSizes(true);
  setSpacing(0);
  setMovement(QListView::Static);
}

void CListTileView::mousePressEvent(QMouseEvent* event) {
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
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
}

bool CListHeaderItemUI::Activate() {
  if (!isEnabled() || !IsVisible()) return false;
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
  if (m_nBorderSize == 0) {
    // A thin divider at the right edge.
    painter.fillRect(QRect(width() - 1, height() / 4, 1, height() / 2), ColorFromArgb(theme::kBorder));
  }
}

bool CListHeaderItemUI::InSeparator(const QPoint& pt) const {
  return m_bDragable && m_nSepWidth > 0 && pt.x() >= width() - m_nSepWidth;
}

void CListHeaderItemUI::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && InSeparator(event->position().toPoint())) {
    m_bResizing = true;
    m_nResizeStartX = static_cast<int>(event->globalPosition().x());
    m_nResizeStartWidth = width();
    event->accept();
    return;
  }
  CButtonUI::mousePressEvent(event);
}

void CListHeaderItemUI::mouseMoveEvent(QMouseEvent* event) {
  if (m_bResizing) {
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
    if (c->IsVisible() && !c->IsFloat())
      total += c->GetFixedWidth() + c->GetPadding().left() + c->GetPadding().right();
  }
  return total;
}

void CListHeaderUI::LayoutChildren() {
  CHorizontalLayoutUI::LayoutChildren();
  if (m_pList) m_pList->SyncColumns();
}

void CListHeaderUI::PaintBkColor(QPainter& painter) {
  if (!(m_clrBk.isValid() && m_clrBk.alpha() > 0) && m_sBkImage.empty()) {
    painter.fillRect(rect(), ColorFromArgb(0xFFF6F8FB));
    painter.fillRect(QRect(0, height() - 1, width(), 1), ColorFromArgb(theme::kBorder));
    return;
  }
  CHorizontalLayoutUI::PaintBkColor(painter);
}

}  // namespace qx::ui
