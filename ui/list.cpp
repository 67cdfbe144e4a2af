// CListUI: the row table, the hand-over of changes to the views, selection, scrolling,
// columns and layout. Painting and mouse handling are in list_paint.cpp.
#include "ui/list.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <algorithm>
#include <numeric>

#include "ui/list_views.h"
#include "ui/markup.h"
#include "ui/paint_manager.h"
#include "ui/paint_utils.h"
#include "ui/scrollbar.h"

namespace qx::ui {

namespace {
// Quiet time after the last scroll step before "scroll" is raised.
constexpr int kScrollNotifyDelayMs = 40;
}  // namespace

// One model and one delegate serve both views, and the stacked body shows one view at a time.
// ActiveView picks that view from m_mode, which is why the rest of the class rarely names a view
// directly.
CListUI::CListUI(QWidget* parent) : CContainerUI(parent) {
  m_pHeaderClip = new QWidget(this);
  m_pBody = new QStackedWidget(this);
  m_pModel = new CListModel(this);
  m_pDelegate = new CListItemDelegate(this);
  m_pRows = new CListRowView(this, m_pBody);
  m_pTile = new CListTileView(this, m_pBody);
  m_pModel->setParent(this);
  m_pDelegate->setParent(this);
  m_pRows->setItemDelegate(m_pDelegate);
  m_pTile->setItemDelegate(m_pDelegate);
  m_pRows->setModel(m_pModel);
  m_pTile->setModel(m_pModel);
  // Both views share one selection: switching the view keeps the selected row.
  QItemSelectionModel* tileOwn = m_pTile->selectionModel();
  // setModel gives a view a selection model of its own, so the swap has to follow both setModel
  // calls. Qt does not delete the replaced one, hence the delete on the next line.
  m_pTile->setSelectionModel(m_pRows->selectionModel());
  delete tileOwn;
  m_pBody->addWidget(m_pRows);
  m_pBody->addWidget(m_pTile);
  m_pBody->setCurrentWidget(m_pRows);

  m_pScrollTimer = new QTimer(this);
  m_pScrollTimer->setSingleShot(true);
  QObject::connect(m_pScrollTimer, &QTimer::timeout, this, [this] { SendNotify(notify::kScroll); });
  for (QAbstractItemView* view :
       {static_cast<QAbstractItemView*>(m_pRows), static_cast<QAbstractItemView*>(m_pTile)}) {
    // Both vertical bars are connected once, for good. OnScrolled drops the signals of the view
    // that is not active, so switching views needs no reconnecting.
    QObject::connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this,
                     [this, view] { OnScrolled(view); });
  }
  // The header is a separate widget outside the row view, so a sideways scroll moves it only
  // through a new layout, which shifts it by the bar's value.
  QObject::connect(m_pRows->horizontalScrollBar(), &QScrollBar::valueChanged, this,
                   [this] { LayoutChildren(); });
  ApplyRowMetrics();
}

CListUI::~CListUI() {
  // The views go first; what they call back into the list while they are torn down finds
  // no views any more.
  QStackedWidget* body = m_pBody;
  // Publish, InvalidateRow, OnCurrentChanged, OnScrolled and LayoutChildren test these pointers
  // and return early, so they must be null before the delete starts.
  m_pBody = nullptr;
  m_pRows = nullptr;
  m_pTile = nullptr;
  delete body;
}

// ---- row storage ----

CListUI::Row* CListUI::RowPtr(ListRowId id) {
  // An id is the position of its record in m_rows. A removed row keeps its slot with cleared
  // flags, so its id yields null here. The returned pointer goes stale when NewRow grows the
  // vector; don't hold it across an add.
  if (id >= m_rows.size()) return nullptr;
  Row& r = m_rows[id];
  return (r.flags & kRowUsed) ? &r : nullptr;
}

const CListUI::Row* CListUI::RowPtr(ListRowId id) const {
  if (id >= m_rows.size()) return nullptr;
  const Row& r = m_rows[id];
  return (r.flags & kRowUsed) ? &r : nullptr;
}

// Only creates the record. The caller must put the id into m_order and then schedule a flush,
// otherwise the row belongs to no position.
ListRowId CListUI::NewRow(const std::vector<std::wstring>& texts, uintptr_t tag, bool visible) {
  if (m_rows.size() >= kMaxListRows) return kNoRow;
  // Ids are never reused while the list lives (RemoveAll starts over), so a stale id held by
  // the owner can never name another row.
  ListRowId id = static_cast<ListRowId>(m_rows.size());
  m_rows.emplace_back();
  Row& r = m_rows.back();
  r.tag = tag;
  r.flags = static_cast<uint8_t>(kRowUsed | (visible ? kRowVisible : 0));
  // A row added without texts gets no RowExtra, which keeps it small and lets GetRowText ask the
  // text callback for it.
  if (!texts.empty()) {
    r.extra = std::make_unique<RowExtra>();
    r.extra->texts = texts;
  }
  return id;
}

// Releases the texts and tool tip but leaves the slot in m_rows. Removed rows therefore still
// count towards kMaxListRows until RemoveAll empties the table.
void CListUI::FreeRow(ListRowId id) {
  if (Row* r = RowPtr(id)) {
    r->extra.reset();
    r->flags = 0;
    r->index = -1;
    r->visIndex = -1;
  }
}

// For changes to the order of rows already in the list: stored positions are stale and the views
// need a full reset. A plain append needs neither and calls ScheduleFlush alone.
void CListUI::MarkStructureChanged() {
  m_bStructureDirty = true;
  m_bIndexDirty = true;
  ScheduleFlush();
}

// Merges many changes into one hand-over: a loop adding 1000 rows queues a single Publish, which
// runs when control returns to the event loop. Qt drops the queued call if the list is destroyed
// first.
void CListUI::ScheduleFlush() const {
  if (m_bFlushQueued) return;
  m_bFlushQueued = true;
  auto* self = const_cast<CListUI*>(this);
  QMetaObject::invokeMethod(
      self,
      [self] {
        // Cleared before Publish, so that a change made while publishing can queue another
        // hand-over.
        self->m_bFlushQueued = false;
        self->Publish();
      },
      Qt::QueuedConnection);
}

// Hands pending changes over at once, for callers that need visible indices now. A call still
// queued then finds nothing left to do and returns early in Publish.
void CListUI::Flush() const { const_cast<CListUI*>(this)->Publish(); }

// Positions are recomputed in one pass when somebody asks for one, not on each move or insertion.
// Reading Row::index without calling this first is valid only while m_bIndexDirty is false.
void CListUI::RebuildIndices() const {
  if (!m_bIndexDirty) return;
  auto* self = const_cast<CListUI*>(this);
  for (size_t i = 0; i < m_order.size(); ++i) self->m_rows[m_order[i]].index = static_cast<int32_t>(i);
  m_bIndexDirty = false;
}

// Brings m_visible and the model up to date with m_order. Pure appends take a cheap path that
// leaves selection and scrolling alone; anything else rebuilds m_visible inside a model reset.
void CListUI::Publish() {
  if (!m_pRows) return;
  if (!m_bStructureDirty && m_nOrderPublished == m_order.size()) return;
  if (!m_bStructureDirty) {
    // Only appends since the last hand-over: tell the views about the new visible rows.
    std::vector<ListRowId> added;
    // Example: 100 rows are published, all visible, and three are appended, one of them hidden.
    // The loop looks at positions 100 to 102 and collects two ids, BeginAppend gets 100 to 101,
    // and m_visible grows to 102.
    for (size_t i = m_nOrderPublished; i < m_order.size(); ++i) {
      const Row& r = m_rows[m_order[i]];
      if (r.flags & kRowVisible) added.push_back(m_order[i]);
    }
    // Set before the early return, so that appended rows that are all hidden also count as handed
    // over and are not scanned again.
    m_nOrderPublished = m_order.size();
    if (added.empty()) return;
    const int first = static_cast<int>(m_visible.size());
    m_pModel->BeginAppend(first, first + static_cast<int>(added.size()) - 1);
    for (ListRowId id : added) {
      m_rows[id].visIndex = static_cast<int32_t>(m_visible.size());
      m_visible.push_back(id);
    }
    m_pModel->EndAppend();
    return;
  }
  // Rows moved, were removed or changed visibility: the views start over, keeping the
  // selected row and the scroll position.
  QAbstractItemView* view = ActiveView();
  const int scrollPos = view->verticalScrollBar()->value();
  const ListRowId keep = m_curRow;
  // The reset and the reselection below are internal steps; without this flag OnCurrentChanged
  // could raise "itemselect" for them.
  m_bSuppressSelect = true;
  m_pModel->BeginReset();
  // m_visible may still hold ids of rows removed since the last hand-over, so each one goes
  // through RowPtr rather than straight into m_rows.
  for (ListRowId id : m_visible) {
    if (Row* r = RowPtr(id)) r->visIndex = -1;
  }
  m_visible.clear();
  for (ListRowId id : m_order) {
    Row& r = m_rows[id];
    if (r.flags & kRowVisible) {
      r.visIndex = static_cast<int32_t>(m_visible.size());
      m_visible.push_back(id);
    } else {
      r.visIndex = -1;
    }
  }
  m_nOrderPublished = m_order.size();
  m_bStructureDirty = false;
  m_pModel->EndReset();
  m_curRow = kNoRow;
  const Row* kept = RowPtr(keep);
  // The selection survives only if its row is still there and visible. Otherwise m_curRow stays
  // kNoRow, and no "itemselect" is raised for the loss.
  if (kept && kept->visIndex >= 0) {
    m_pRows->selectionModel()->setCurrentIndex(
        m_pModel->index(kept->visIndex, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_curRow = keep;
  }
  m_bSuppressSelect = false;
  // The layout must run before the scroll position is restored: setValue clamps to the bar's
  // range, which has to reflect the new rows first.
  view->doItemsLayout();
  view->verticalScrollBar()->setValue(scrollPos);
  m_nHotVisible = -1;
}

int CListUI::GetCount() const { return static_cast<int>(m_order.size()); }

ListRowId CListUI::AddRow(const std::vector<std::wstring>& texts, uintptr_t tag, bool visible) {
  ListRowId id = NewRow(texts, tag, visible);
  if (id == kNoRow) return kNoRow;
  // An append moves no other row, so clean positions stay clean by filling in just this one. If
  // they are dirty already, RebuildIndices will set it.
  if (!m_bIndexDirty) m_rows[id].index = static_cast<int32_t>(m_order.size());
  m_order.push_back(id);
  ScheduleFlush();
  return id;
}

// An index outside the list appends: with 5 rows, -1 and 5 both add at the end, while 4 inserts
// before the last row.
ListRowId CListUI::InsertRow(int index, const std::vector<std::wstring>& texts, uintptr_t tag, bool visible) {
  if (index < 0 || index >= GetCount()) return AddRow(texts, tag, visible);
  ListRowId id = NewRow(texts, tag, visible);
  if (id == kNoRow) return kNoRow;
  m_order.insert(m_order.begin() + index, id);
  MarkStructureChanged();
  return id;
}

// The position must be looked up before FreeRow, which makes the id unknown. Removing the selected
// row clears the selection without raising "itemselect".
bool CListUI::RemoveRow(ListRowId row) {
  int index = GetRowIndex(row);
  if (index < 0) return false;
  m_order.erase(m_order.begin() + index);
  if (row == m_curRow) m_curRow = kNoRow;
  FreeRow(row);
  MarkStructureChanged();
  return true;
}

bool CListUI::RemoveAt(int index) { return RemoveRow(GetRowAt(index)); }

// Resets the model at once instead of waiting for a flush, since the views must not keep indices
// into the emptied tables. Ids start again at 0, so ids held from before must be dropped: they can
// name new rows.
void CListUI::RemoveAll() {
  m_bSuppressSelect = true;
  m_pModel->BeginReset();
  m_rows.clear();
  m_order.clear();
  m_visible.clear();
  m_nOrderPublished = 0;
  m_bStructureDirty = false;
  m_bIndexDirty = false;
  m_curRow = kNoRow;
  m_nHotVisible = -1;
  m_nDragAnchor = -1;
  m_nPressCheckBox = -1;
  m_markupCache.clear();
  m_pModel->EndReset();
  m_bSuppressSelect = false;
}

ListRowId CListUI::GetRowAt(int index) const {
  if (index < 0 || index >= GetCount()) return kNoRow;
  return m_order[static_cast<size_t>(index)];
}

int CListUI::GetRowIndex(ListRowId row) const {
  const Row* r = RowPtr(row);
  if (!r) return -1;
  RebuildIndices();
  return r->index;
}

// The index is the final position, counted after the row is taken out. Moving A from 0 to 2 in A B
// C D first leaves B C D, then gives B C A D.
bool CListUI::SetRowIndex(ListRowId row, int index) {
  int from = GetRowIndex(row);
  if (from < 0 || index < 0 || index >= GetCount()) return false;
  if (from == index) return true;
  m_order.erase(m_order.begin() + from);
  m_order.insert(m_order.begin() + index, row);
  MarkStructureChanged();
  return true;
}

// Accepts only a full permutation of the present rows. Equal length, live ids and no repeats
// together prove that no row is lost; on failure the old order is untouched.
bool CListUI::ReorderRows(const std::vector<ListRowId>& order) {
  if (order.size() != m_order.size()) return false;
  std::vector<bool> seen(m_rows.size(), false);
  for (ListRowId id : order) {
    if (!RowPtr(id) || seen[id]) return false;
    seen[id] = true;
  }
  m_order = order;
  MarkStructureChanged();
  return true;
}

// The predicate gets row ids, not positions, and must be a strict ordering (false for equal rows).
// Equal rows keep their relative order, so sorting by a second key and then by the first sorts by
// both.
void CListUI::SortRows(const std::function<bool(ListRowId a, ListRowId b)>& less) {
  if (!less || m_order.size() < 2) return;
  std::stable_sort(m_order.begin(), m_order.end(), less);
  MarkStructureChanged();
}

// ---- row data ----

void CListUI::SetRowText(ListRowId row, int column, const std::wstring& text) {
  Row* r = RowPtr(row);
  if (!r || column < 0 || column > 255) return;
  if (!r->extra) r->extra = std::make_unique<RowExtra>();
  auto& texts = r->extra->texts;
  // Columns skipped over become empty strings. Once a row holds texts of its own the callback is
  // no longer asked for it: setting column 2 on a bare row makes columns 0 and 1 read as empty.
  if (static_cast<size_t>(column) >= texts.size()) texts.resize(static_cast<size_t>(column) + 1);
  texts[static_cast<size_t>(column)] = text;
  InvalidateRow(row);
}

std::wstring CListUI::GetRowText(ListRowId row, int column) const {
  const Row* r = RowPtr(row);
  if (!r || column < 0) return {};
  // Stored texts win over the callback for the whole row, even for a column beyond the stored
  // ones. A RowExtra that carries just a tool tip has no texts, so such a row still uses the
  // callback.
  if (r->extra && !r->extra->texts.empty()) {
    return static_cast<size_t>(column) < r->extra->texts.size() ? r->extra->texts[static_cast<size_t>(column)]
                                                                : std::wstring();
  }
  if (m_textCallback) return m_textCallback(const_cast<CListUI*>(this), row, column);
  return {};
}

void CListUI::SetRowTag(ListRowId row, uintptr_t tag) {
  if (Row* r = RowPtr(row)) r->tag = tag;
}

uintptr_t CListUI::GetRowTag(ListRowId row) const {
  const Row* r = RowPtr(row);
  return r ? r->tag : 0;
}

void CListUI::SetRowToolTip(ListRowId row, const std::wstring& text) {
  Row* r = RowPtr(row);
  if (!r) return;
  if (!r->extra) r->extra = std::make_unique<RowExtra>();
  r->extra->toolTip = text;
}

void CListUI::SetRowState(ListRowId row, uint8_t state) {
  if (Row* r = RowPtr(row)) {
    r->state = state;
    InvalidateRow(row);
  }
}

uint8_t CListUI::GetRowState(ListRowId row) const {
  const Row* r = RowPtr(row);
  return r ? r->state : 0;
}

void CListUI::SetRowVisible(ListRowId row, bool visible) {
  Row* r = RowPtr(row);
  if (!r || ((r->flags & kRowVisible) != 0) == visible) return;
  r->flags = static_cast<uint8_t>(visible ? (r->flags | kRowVisible) : (r->flags & ~kRowVisible));
  // A row that is not handed to the views yet needs no reset: the next hand-over takes it.
  const size_t pos = m_bIndexDirty ? 0 : static_cast<size_t>(std::max(0, r->index));
  // With 200 rows published, toggling the row at 250 leaves the append path open, while toggling
  // the one at 150 forces a reset. Dirty positions can't tell the two apart, so they force the
  // reset too.
  if (m_bIndexDirty || r->index < 0 || pos < m_nOrderPublished) {
    m_bStructureDirty = true;
  }
  ScheduleFlush();
}

bool CListUI::IsRowVisible(ListRowId row) const {
  const Row* r = RowPtr(row);
  return r && (r->flags & kRowVisible);
}

void CListUI::SetAllRowsVisible(bool visible) {
  for (ListRowId id : m_order) {
    Row& r = m_rows[id];
    r.flags = static_cast<uint8_t>(visible ? (r.flags | kRowVisible) : (r.flags & ~kRowVisible));
  }
  // The order is unchanged, so positions stay valid and only the views need rebuilding.
  m_bStructureDirty = true;
  ScheduleFlush();
}

void CListUI::SetRowChecked(ListRowId row, bool checked) {
  Row* r = RowPtr(row);
  if (!r || ((r->flags & kRowChecked) != 0) == checked) return;
  r->flags = static_cast<uint8_t>(checked ? (r->flags | kRowChecked) : (r->flags & ~kRowChecked));
  InvalidateRow(row);
}

bool CListUI::IsRowChecked(ListRowId row) const {
  const Row* r = RowPtr(row);
  return r && (r->flags & kRowChecked);
}

// The index counts hidden rows as well; it is a position in the full order, not on screen.
bool CListUI::CheckSelectElement(int index, bool checked) {
  ListRowId row = GetRowAt(index);
  if (row == kNoRow) return false;
  SetRowChecked(row, checked);
  return true;
}

// Writes the flags directly and repaints once at the end, rather than invalidating row by row
// through SetRowChecked.
void CListUI::CheckAll(bool checked, bool visibleOnly) {
  for (ListRowId id : m_order) {
    Row& r = m_rows[id];
    if (visibleOnly && !(r.flags & kRowVisible)) continue;
    r.flags = static_cast<uint8_t>(checked ? (r.flags | kRowChecked) : (r.flags & ~kRowChecked));
  }
  InvalidateRows();
}

void CListUI::InvalidateRow(ListRowId row) {
  const Row* r = RowPtr(row);
  // A hidden or not yet published row has visIndex -1 and nothing on screen to repaint.
  if (!r || r->visIndex < 0 || !m_pRows) return;
  QAbstractItemView* view = ActiveView();
  view->viewport()->update(RowRect(view, r->visIndex));
}

void CListUI::InvalidateRows() {
  if (m_pRows) ActiveView()->viewport()->update();
}

// ---- selection ----

int CListUI::GetCurSel() const { return m_curRow == kNoRow ? -1 : GetRowIndex(m_curRow); }

ListRowId CListUI::GetCurSelRow() const { return m_curRow; }

// The flush comes first because selecting needs a current visIndex. A negative index clears the
// selection; a hidden row or an index past the end returns false and leaves the selection as it
// was.
bool CListUI::SelectItem(int index, bool takeFocus, bool triggerEvent) {
  Flush();
  QItemSelectionModel* sel = m_pRows->selectionModel();
  if (index < 0) {
    const int old = GetCurSel();
    m_bSuppressSelect = true;
    sel->clear();
    m_bSuppressSelect = false;
    m_curRow = kNoRow;
    InvalidateRows();
    // Clearing ran with notifications suppressed, so the event is raised here, and only if
    // something was selected before.
    if (triggerEvent && old >= 0) NotifyItem(notify::kItemSelect, -1, static_cast<uintptr_t>(-1), old);
    return true;
  }
  ListRowId row = GetRowAt(index);
  const Row* r = RowPtr(row);
  if (!r || r->visIndex < 0) return false;
  // The event for a new selection comes from OnCurrentChanged, which this flag silences. Selecting
  // the row that is already current raises nothing, even with triggerEvent set.
  m_bSuppressSelect = !triggerEvent;
  sel->setCurrentIndex(m_pModel->index(r->visIndex, 0),
                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  m_bSuppressSelect = false;
  m_curRow = row;  // also when the index was current already
  EnsureVisible(index);
  if (takeFocus) ActiveView()->setFocus();
  InvalidateRows();
  return true;
}

bool CListUI::EnsureVisible(int index) {
  Flush();
  const Row* r = RowPtr(GetRowAt(index));
  if (!r || r->visIndex < 0) return false;
  ActiveView()->scrollTo(m_pModel->index(r->visIndex, 0), QAbstractItemView::EnsureVisible);
  return true;
}

// Translates the view's visible index into a row id and reports positions in the full order. With
// rows 0 to 4 and row 1 hidden, visible index 2 is reported as 3.
void CListUI::OnCurrentChanged(QAbstractItemView* view, int visibleIndex) {
  if (!m_pRows || view != ActiveView()) return;  // both views share the selection; one reports it
  ListRowId row = visibleIndex >= 0 && visibleIndex < GetPublishedCount()
                      ? m_visible[static_cast<size_t>(visibleIndex)]
                      : kNoRow;
  if (row == m_curRow) return;
  // The old position has to be read before m_curRow is overwritten.
  const int old = GetCurSel();
  m_curRow = row;
  InvalidateRows();
  if (m_bSuppressSelect) return;
  const int now = GetCurSel();
  NotifyItem(notify::kItemSelect, now, static_cast<uintptr_t>(now), old);
}

// ---- visible rows and scrolling ----

int CListUI::GetVisibleCount() const {
  Flush();
  return GetPublishedCount();
}

ListRowId CListUI::GetVisibleRowAt(int visibleIndex) const {
  Flush();
  if (visibleIndex < 0 || visibleIndex >= GetPublishedCount()) return kNoRow;
  return m_visible[static_cast<size_t>(visibleIndex)];
}

int CListUI::GetVisibleIndex(ListRowId row) const {
  Flush();
  const Row* r = RowPtr(row);
  return r ? r->visIndex : -1;
}

QAbstractItemView* CListUI::ActiveView() const {
  return m_mode == ListViewMode::kTile ? static_cast<QAbstractItemView*>(m_pTile)
                                       : static_cast<QAbstractItemView*>(m_pRows);
}

// Finds the range by probing points just inside the top left and bottom right corners; the results
// are visible indices. With three 30-pixel rows in a 200-pixel viewport the lower probe hits
// nothing, so last becomes 2, the end of the list.
bool CListUI::GetRowsOnScreen(int* first, int* last) const {
  Flush();
  QAbstractItemView* view = ActiveView();
  if (GetPublishedCount() == 0) return false;
  const QRect vp = view->viewport()->rect();
  QModelIndex a = view->indexAt(QPoint(1, 1));
  if (!a.isValid()) return false;
  QModelIndex b = view->indexAt(QPoint(vp.width() - 2, vp.height() - 2));
  // Columns narrower than the viewport leave its right side empty, so the list view tries again at
  // the left edge before assuming the rows have run out.
  if (!b.isValid() && m_mode == ListViewMode::kList) b = view->indexAt(QPoint(1, vp.height() - 2));
  if (first) *first = a.row();
  if (last) *last = b.isValid() ? b.row() : GetPublishedCount() - 1;
  return true;
}

QRect CListUI::RowRect(QAbstractItemView* view, int visibleIndex) const {
  QRect r = view->visualRect(m_pModel->index(visibleIndex, 0));
  if (view == m_pRows && r.isValid()) {
    // visualRect covers the first column only, so the rectangle is stretched over the whole row.
    // Scrolled by 50, with a viewport of 300 and columns totalling 500, it starts at -50 and is
    // 500 wide. The left edge goes first, because setLeft changes the width.
    r.setLeft(-m_pRows->horizontalScrollBar()->value());
    r.setWidth(std::max(m_pRows->viewport()->width() + m_pRows->horizontalScrollBar()->value(),
                        m_pRows->header()->length()));
  }
  return r;
}

// The result is in window coordinates and empty for a row that is hidden or scrolled out of view.
// A partly visible row gives its full rectangle, not clipped to the viewport.
QRect CListUI::GetItemRect(int index) const {
  Flush();
  const Row* r = RowPtr(GetRowAt(index));
  if (!r || r->visIndex < 0) return {};
  QAbstractItemView* view = ActiveView();
  QRect rc = RowRect(view, r->visIndex);
  if (!rc.intersects(view->viewport()->rect())) return {};
  return QRect(view->viewport()->mapTo(window(), rc.topLeft()), rc.size());
}

// The bars of the row view; the tile view takes over their looks when it is shown.
CScrollBarUI* CListUI::GetVerticalScrollBar() const {
  return dynamic_cast<CScrollBarUI*>(m_pRows->verticalScrollBar());
}

CScrollBarUI* CListUI::GetHorizontalScrollBar() const {
  return dynamic_cast<CScrollBarUI*>(m_pRows->horizontalScrollBar());
}

int CListUI::GetScrollPos() const { return ActiveView()->verticalScrollBar()->value(); }

int CListUI::GetScrollRange() const { return ActiveView()->verticalScrollBar()->maximum(); }

void CListUI::SetScrollPos(int pos) {
  Flush();
  ActiveView()->verticalScrollBar()->setValue(pos);
}

void CListUI::OnScrolled(QAbstractItemView* view) {
  if (!m_pRows || view != ActiveView()) return;
  // Starting a running timer restarts it: ten scroll steps 10 ms apart raise one "scroll", 40 ms
  // after the last step.
  m_pScrollTimer->start(kScrollNotifyDelayMs);
}

// ---- columns and layout ----

int CListUI::GetColumnCount() const { return m_pHeader ? std::max(1, m_pHeader->GetCount()) : 1; }

QRect CListUI::GetColumnRect(int column) const {
  // A visible header answers with the place of its own item; without one, the row view's section
  // supplies the horizontal extent and the viewport the height.
  if (m_pHeader && m_pHeader->IsVisible()) {
    CControlUI* item = m_pHeader->GetItemAt(column);
    return item && item->IsVisible() ? item->GetPos() : QRect();
  }
  if (column < 0 || column >= GetColumnCount() || m_pRows->header()->isSectionHidden(column)) return {};
  QRect rc(m_pRows->header()->sectionViewportPosition(column), 0, m_pRows->header()->sectionSize(column),
           m_pRows->viewport()->height());
  return QRect(m_pRows->viewport()->mapTo(window(), rc.topLeft()), rc.size());
}

void CListUI::SyncColumns() {
  if (!m_pRows) return;
  const int count = GetColumnCount();
  if (m_pModel->columnCount() != m_pRows->header()->count()) {
    // An empty reset makes the row view read the column count again, so that the sections adjusted
    // below match the header's items.
    m_pModel->BeginReset();
    m_pModel->EndReset();
  }
  QHeaderView* h = m_pRows->header();
  if (!m_pHeader || m_pHeader->GetCount() == 0) {
    // Without header items there is a single column, which takes the full width.
    h->setStretchLastSection(true);
    return;
  }
  h->setStretchLastSection(false);
  for (int i = 0; i < count && i < h->count(); ++i) {
    CControlUI* item = m_pHeader->GetItemAt(i);
    const bool shown = item && item->IsVisible();
    h->setSectionHidden(i, !shown);
    // The section takes the item's padding as well as its width: an item 100 wide with 5 on each
    // side gives 110, which keeps the cells lined up under the header.
    if (shown)
      h->resizeSection(i,
                       std::max(0, item->width() + item->GetPadding().left() + item->GetPadding().right()));
  }
  m_pRows->viewport()->update();
}

bool CListUI::Add(CControlUI* control) { return AddAt(control, 0); }

// The list takes one header and parents it to the clip widget; a second header replaces the first.
// For any other control it returns false without taking it over.
bool CListUI::AddAt(CControlUI* control, int /*index*/) {
  auto* header = dynamic_cast<CListHeaderUI*>(control);
  if (!header) return false;  // rows are records (AddRow), not controls
  if (m_pHeader && m_pHeader != header) {
    // Detached first, because deleteLater leaves the old header alive until the event loop gets to
    // it.
    m_pHeader->SetOwnerList(nullptr);
    m_pHeader->deleteLater();
  }
  m_pHeader = header;
  header->setParent(m_pHeaderClip);
  header->SetManager(GetManager(), true);
  header->SetOwnerList(this);
  if (!m_bHeaderShown) header->SetVisible(false);
  // setParent hides a widget in Qt, so the shown state is applied again from the control's own
  // flag.
  header->QWidget::setVisible(header->IsVisible());
  LayoutChildren();
  SyncColumns();
  return true;
}

void CListUI::LayoutChildren() {
  // Setting geometries below can resize the viewport, which would lead back here; the flag stops
  // that recursion, and OnViewportResized tests it too.
  if (m_bInLayout || !m_pBody) return;
  m_bInLayout = true;
  m_szLastLayout = size();
  QRect inner = InnerRect();
  int headerHeight = 0;
  if (m_pHeader && m_pHeader->IsVisible() && m_mode == ListViewMode::kList) {
    headerHeight = m_pHeader->GetFixedHeight() > 0 ? m_pHeader->GetFixedHeight() : 30;
  }
  m_pHeaderClip->setGeometry(inner.left(), inner.top(), inner.width(), headerHeight);
  m_pHeaderClip->setVisible(headerHeight > 0);
  if (m_pHeader && headerHeight > 0) {
    const int offset = m_pRows->horizontalScrollBar()->value();
    // The columns share the rows' width (without a vertical scroll bar), or scroll sideways
    // when their fixed widths need more.
    const int rowsWidth = m_pRows->viewport()->width() > 0 ? m_pRows->viewport()->width() : inner.width();
    // Example: rows 400 wide, fixed columns of 600, scrolled by 50. The header is placed at -50
    // with width 600, and m_pHeaderClip cuts off what sticks out.
    const int width = std::max(rowsWidth, m_pHeader->GetFixedColumnsWidth());
    m_pHeader->SetLayoutPos(QRect(-offset, 0, width, headerHeight));
  }
  m_pBody->setGeometry(inner.left(), inner.top() + headerHeight, inner.width(),
                       std::max(0, inner.height() - headerHeight));
  m_bInLayout = false;
  // Runs after SetLayoutPos because it copies the header items' widths into the row view's
  // sections.
  SyncColumns();
}

void CListUI::OnViewportResized() {
  if (!m_pRows || m_bInLayout) return;
  const int w = m_pRows->viewport()->width();
  // Only a change of width matters to the columns; ignoring the rest also ends the exchange
  // between layout and viewport resizes.
  if (w == m_nLastViewportWidth) return;
  m_nLastViewportWidth = w;
  LayoutChildren();
}

QSize CListUI::ItemSizeHint() const {
  return m_mode == ListViewMode::kTile ? m_szTile : QSize(0, m_nItemHeight);
}

void CListUI::ApplyRowMetrics() {
  if (!m_pRows) return;
  m_pTile->setGridSize(m_szTile);
  // Uniform rows: one height for every row, one tile size for every tile.
  m_pRows->SetRowHeight(m_nItemHeight);
  m_pDelegate->NotifySizeChanged(m_pModel->index(0, 0));
  m_pRows->doItemsLayout();
  m_pTile->doItemsLayout();
}

void CListUI::SetViewMode(ListViewMode mode) {
  if (mode == m_mode) return;
  const ListRowId keep = m_curRow;
  // Must be set before the calls below, since ActiveView, and through it the body's current page,
  // depends on it.
  m_mode = mode;
  if (mode == ListViewMode::kTile) {
    auto* from = dynamic_cast<CScrollBarUI*>(m_pRows->verticalScrollBar());
    auto* to = dynamic_cast<CScrollBarUI*>(m_pTile->verticalScrollBar());
    if (from && to) to->CopyLookFrom(*from);
  }
  m_pBody->setCurrentWidget(ActiveView());
  m_nHotVisible = -1;
  ApplyRowMetrics();
  LayoutChildren();
  if (const Row* r = RowPtr(keep); r && r->visIndex >= 0) {
    // The views share the selection but each has its own scroll position, so the selected row is
    // brought into view after the switch.
    ActiveView()->scrollTo(m_pModel->index(r->visIndex, 0));
  }
}

void CListUI::SetItemHeight(int height) {
  // The clamp keeps rows from collapsing to nothing: a height of 0 becomes 4.
  m_nItemHeight = std::clamp(height, 4, 4096);
  ApplyRowMetrics();
}

void CListUI::SetTileSize(const QSize& size) {
  // Each side is raised to at least 8 on its own, so 0 x 50 becomes 8 x 50.
  m_szTile = size.expandedTo(QSize(8, 8));
  ApplyRowMetrics();
}

void CListUI::SetItemTextPadding(const QMargins& padding) {
  m_rcItemTextPadding = padding;
  InvalidateRows();
}

void CListUI::SetItemFont(int font) {
  m_iItemFont = font;
  InvalidateRows();
}

void CListUI::SetItemTextColor(const QColor& color) {
  m_clrItemText = color;
  InvalidateRows();
}

void CListUI::SetSelectedItemBkColor(const QColor& color) {
  m_clrSelectedBk = color;
  InvalidateRows();
}

void CListUI::SetHotItemBkColor(const QColor& color) {
  m_clrHotBk = color;
  InvalidateRows();
}

void CListUI::SetItemLineColor(const QColor& color) {
  m_clrLine = color;
  InvalidateRows();
}

void CListUI::SetItemShowHtml(bool html) {
  m_bItemHtml = html;
  InvalidateRows();
}

void CListUI::SetCheckBoxes(bool show) {
  m_bCheckBoxes = show;
  InvalidateRows();
}

void CListUI::SetItemCursor(Qt::CursorShape shape) { ActiveView()->viewport()->setCursor(shape); }

void CListUI::SetItemPainter(ItemPainter painter) {
  m_itemPainter = std::move(painter);
  InvalidateRows();
}

void CListUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"header") {
    // Any value but "hidden" or "false" shows the header. The choice is stored as well, because
    // the header may be added after this attribute is read; AddAt then applies it.
    m_bHeaderShown = value != L"hidden" && value != L"false";
    if (m_pHeader) m_pHeader->SetVisible(m_bHeaderShown);
  } else if (name == L"itemheight") {
    // The current height is the fallback passed to ParseInt.
    SetItemHeight(ParseInt(value, m_nItemHeight));
  } else if (name == L"tilesize") {
    SetTileSize(ParseSize(value));
  } else if (name == L"viewmode") {
    SetViewMode(value == L"tile" ? ListViewMode::kTile : ListViewMode::kList);
  } else if (name == L"itemtextpadding") {
    SetItemTextPadding(ParseMargins(value));
  } else if (name == L"itemfont") {
    SetItemFont(ParseInt(value, -1));
  } else if (name == L"itemtextcolor") {
    SetItemTextColor(ParseColor(value));
  } else if (name == L"itemselectedbkcolor") {
    SetSelectedItemBkColor(ParseColor(value));
  } else if (name == L"itemhotbkcolor") {
    SetHotItemBkColor(ParseColor(value));
  } else if (name == L"itemlinecolor") {
    SetItemLineColor(ParseColor(value));
  } else if (name == L"itemshowhtml") {
    SetItemShowHtml(ParseBool(value));
  } else if (name == L"checkbox") {
    SetCheckBoxes(ParseBool(value));
  } else if (name == L"checkselect") {
    SetCheckSelectByDrag(ParseBool(value));
  } else if (name == L"vscrollbarstyle") {
    // The vertical bar's looks: showbutton1="false" thumbnormalimage="..." width="12"
    if (CScrollBarUI* bar = GetVerticalScrollBar()) {
      // The value is itself a list of attributes, each passed on to the scroll bar. They reach the
      // row view's bar; SetViewMode copies its looks to the tile view's bar on switching to tiles.
      ForEachAttribute(value,
                       [bar](const std::wstring& n, const std::wstring& val) { bar->SetAttribute(n, val); });
    }
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

}  // namespace qx::ui
