// The main window's result trees and the result list's sorting, check marks and filters: the
// glue between the window's controls and the logic of results/ (the trees' nodes and keys,
// result_filter.h's key application, sort order and counters).
//
// The three trees are windows of their own over the skin's "filterTreeArea", one shown at a
// time. The result feed pushes every new item's keys into them; a tree's fill starts with
// its first key and ends at the feed's end mark.
#include <QCursor>
#include <QEvent>
#include <QPointer>
#include <algorithm>

#include "app/main_frame.h"
#include "app/main_messages.h"
#include "app/result_feed.h"
#include "app/result_rows.h"
#include "common/ScanMode.h"
#include "common/language/ui_texts.h"
#include "platform/qx_strings.h"
#include "results/category_tree.h"
#include "results/check_tree_view.h"
#include "results/date_tree.h"
#include "results/folder_tree.h"
#include "results/result_filter.h"

namespace qxapp {

using namespace qx::ui;
using namespace qxresults;

// Turns tree selections, tree check marks, the name filter and header clicks into changes of the
// result list's rows. The key paths meet in FillResultList, which packs keys, filter and mode into
// one request and runs it through CListFilterRows, the adapter that reads and writes the items
// behind the rows. CMainFrameFilters holds the trees and the state that outlives a handler.
// m_nActiveFilter decides whether a tree or the name edit supplies the keys, and the scan mode
// decides which result store is counted. Check changes made by the user finish with new totals in
// the result feed and the bottom status.
static_assert(WM_TREE_SELECT == kWmTreeSelect && WM_TREE_CHECK == kWmTreeCheck &&
              WM_TREE_SELECT_STATE == kWmTreeSelectState && WM_TREE_CHECK_BEGIN == kWmTreeCheckBegin &&
              WM_TREE_RESIZE == kWmTreeResize);
// Both sets of filter numbers are used interchangeably below: ShowFilterTree counts in one and
// CMainFrameFilters::Tree compares with the other. Renumbering only one set would pick the wrong
// tree, so it stops the build instead.
static_assert(int{kFilterCategoryTree} == int{kCategoryFilter} &&
              int{kFilterFolderTree} == int{kFolderFilter} && int{kFilterDateTree} == int{kDateFilter} &&
              int{kFilterName} == int{kNameFilter});

namespace {

// Chooses between the two result stores, raw items in deep mode and files in every other mode.
bool IsDeepMode() { return g_nScanMode.load() == SCAN_MODE_DEEP; }

// The rows of "listFile" as the filters see them: row i of the list, its item through the
// row's tag.
class CListFilterRows : public IFilterRows {
 public:
  CListFilterRows(CResultRows& rows, size_t count) : m_rows(rows), m_pList(rows.GetList()) {
    // The count is capped at the rows that exist: 100 results with 80 rows made so far give 80. A
    // missing list gives 0, which keeps callers that stay below GetRowCount away from the null
    // m_pList.
    m_count = m_pList ? std::min(count, static_cast<size_t>(m_pList->GetCount())) : 0;
  }
  size_t GetRowCount() const override { return m_count; }
  // Maps a position to the row's id in the list's present order. After a reorder the same i names
  // another row, so ids have to be collected before the list is rearranged.
  ListRowId RowId(size_t i) const { return m_pList->GetRowAt(static_cast<int>(i)); }
  // A row whose tag leads to no item reads as empty text, size 0 and unchecked in the getters
  // below.
  bool HasItem(size_t i) const override { return File(i) || Raw(i); }
  bool IsRawItem(size_t i) const override { return Raw(i) != nullptr; }
  std::wstring GetName(size_t i) const override {
    if (FoundFileItem* f = File(i)) return f->GetName();
    if (RawFoundItem* r = Raw(i)) return qx::AnsiToWide(RawItemName(*r));
    return {};
  }
  // The name as a raw item stores it, without the conversion GetName makes; files give an empty
  // string here.
  std::string GetRawName(size_t i) const override {
    RawFoundItem* r = Raw(i);
    return r ? RawItemName(*r) : std::string();
  }
  std::wstring GetExtension(size_t i) const override {
    if (FoundFileItem* f = File(i)) return f->GetTypeText();
    if (RawFoundItem* r = Raw(i)) return qx::AnsiToWide(RawItemExtension(*r));
    return {};
  }
  // Raw items carry no path, and no time text either, so both getters answer them with an empty
  // string.
  std::wstring GetPath(size_t i) const override {
    FoundFileItem* f = File(i);
    return f ? f->GetPath() : std::wstring();
  }
  std::wstring GetTimeText(size_t i) const override {
    FoundFileItem* f = File(i);
    return f ? f->GetTimeText() : std::wstring();
  }
  uint64_t GetSize(size_t i) const override {
    if (FoundFileItem* f = File(i)) return f->Size;
    if (RawFoundItem* r = Raw(i)) return r->Size;
    return 0;
  }
  bool IsChecked(size_t i) const override {
    if (FoundFileItem* f = File(i)) return f->Checked != 0;
    if (RawFoundItem* r = Raw(i)) return r->Checked != 0;
    return false;
  }
  bool IsVisible(size_t i) const override { return m_pList->IsRowVisible(RowId(i)); }
  // Writes the item first and the row's drawn mark second, so the two agree afterwards. The feed's
  // checked totals are not touched here; the caller has to recount, as ApplyTreeChecks does.
  void SetChecked(size_t i, bool checked) override {
    if (FoundFileItem* f = File(i)) f->Checked = checked ? 1 : 0;
    if (RawFoundItem* r = Raw(i)) r->Checked = checked ? 1 : 0;
    // Rows that keep their state are not repainted.
    CListThumbElementUI element = m_rows.Element(RowId(i));
    if (element.GetCheck() != checked) element.SetCheck(checked);
  }
  void SetVisible(size_t i, bool visible) override {
    const ListRowId row = RowId(i);
    if (m_pList->IsRowVisible(row) != visible) m_pList->SetRowVisible(row, visible);
  }

 private:
  // Looked up through the row on each call, not cached, so the adapter holds no item pointers of
  // its own.
  FoundFileItem* File(size_t i) const { return m_rows.Element(RowId(i)).GetFile(); }
  RawFoundItem* Raw(size_t i) const { return m_rows.Element(RowId(i)).GetRaw(); }

  CResultRows& m_rows;
  CListUI* m_pList;
  size_t m_count = 0;
};

}  // namespace

// ---- the part of the window that holds the trees ----

class CMainFrameFilters : public QObject {
 public:
  explicit CMainFrameFilters(CMainFrame* frame) : m_pFrame(frame) {
    // Both callbacks capture this, so the frame may call them only while this part exists.
    frame->SetResultTreeSink(
        [this](int tree, const std::wstring& key, bool checked) { Push(tree, key, checked); },
        [this] { StopFills(); });
  }

  // Makes the three trees over "filterTreeArea" once the window exists.
  void Create() {
    // Safe to repeat: once the area is found, later calls return at once, and while it is missing
    // each call tries again. Push, ShowFilterTree and SelectFilterTree all call it first, so
    // whichever runs first makes the trees.
    if (m_pArea) return;
    m_pArea = m_pFrame->FindControl(L"filterTreeArea");
    if (!m_pArea) return;
    m_pTrees[kCategoryFilter] = new CCheckTreeView(std::make_unique<CTypeTreeCtrl>(), m_pArea);
    m_pTrees[kFolderFilter] = new CCheckTreeView(std::make_unique<CPathTreeCtrl>(), m_pArea);
    m_pTrees[kDateFilter] = new CCheckTreeView(std::make_unique<CTimeTreeCtrl>(), m_pArea);
    m_pTrees[kCategoryFilter]->Create(m_pArea, m_pFrame->GetHWND(), kCategoryTreeId);
    m_pTrees[kFolderFilter]->Create(m_pArea, m_pFrame->GetHWND(), kFolderTreeId);
    m_pTrees[kDateFilter]->Create(m_pArea, m_pFrame->GetHWND(), kDateTreeId);
    // The trees do not follow the area's size by themselves; the filter calls Place whenever the
    // area is resized or shown.
    m_pArea->installEventFilter(this);
    Place();
  }

  CCheckTreeView* Tree(int which) const {
    // A value outside the three trees gives null, so callers may pass m_nActiveFilter as it is and
    // need only test the pointer.
    return which >= kCategoryFilter && which <= kDateFilter ? m_pTrees[which].data() : nullptr;
  }

  // The key of one new item into one tree; its fill starts with the first.
  void Push(int tree, const std::wstring& key, bool checked) {
    Create();
    CCheckTreeView* view = Tree(tree);
    if (!view) return;
    // Each tree starts its own fill, and StopFills ends them together, so the first key after an
    // end mark begins a new fill.
    if (!view->Ctrl().IsFilling()) {
      view->Ctrl().StartFill();
      // A scan's results: show a tree when none is shown yet.
      if (m_pFrame->GetVisibleTree() == kFilterName) {
        // Outside deep mode the last active tree comes back. If the name filter was active, or in
        // deep mode, the category tree is shown. ShowFilterTree also makes the chosen tree the
        // active filter.
        const int which = m_pFrame->GetActiveFilter();
        m_pFrame->ShowFilterTree(which >= kCategoryFilter && which <= kDateFilter && !IsDeepMode()
                                     ? which
                                     : static_cast<int>(kCategoryFilter));
      }
    }
    view->Ctrl().PushEntry(key, checked ? 1 : 0);
  }

  void StopFills() {
    for (auto& tree : m_pTrees) {
      if (tree) tree->Ctrl().StopFill();
    }
  }

  // Kept here because the sort direction of a column has to survive from one header click to the
  // next.
  CSortToggles m_sortToggles;
  std::unique_ptr<CMenuWnd> m_pMenu;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_pArea && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) Place();
    // Returning false lets the area handle the event itself as well.
    return false;
  }

 private:
  void Place() {
    if (!m_pArea) return;
    for (auto& tree : m_pTrees) {
      if (tree) tree->setGeometry(m_pArea->rect());
    }
  }

  CMainFrame* m_pFrame;
  QPointer<CControlUI> m_pArea;
  // QPointers turn null when Qt destroys the widget, which is why each use tests them first.
  QPointer<CCheckTreeView> m_pTrees[3];
};

CMainFrameFilters* CMainFrame::MakeFilterPart(CMainFrame* frame) { return new CMainFrameFilters(frame); }
// Defined here because CMainFrameFilters is a complete type only in this file, and delete needs
// that to run its destructor.
void CMainFrame::FilterPartDeleter::operator()(CMainFrameFilters* part) const { delete part; }

void CMainFrame::CreateResultTrees() { m_pFilterPart->Create(); }

CCheckTreeView* CMainFrame::GetResultTree(int which) const { return m_pFilterPart->Tree(which); }

int CMainFrame::GetVisibleTree() const {
  const auto shown = [this](int which) {
    CCheckTreeView* tree = m_pFilterPart->Tree(which);
    // isHidden tests the tree's own hidden state, so a tree counts as shown even while the page
    // around it is not visible. With no tree shown the result is kFilterName, which does not mean
    // that the name filter is active.
    return tree && !tree->isHidden();
  };
  if (shown(kFilterFolderTree)) return kFilterFolderTree;
  if (shown(kFilterCategoryTree)) return kFilterCategoryTree;
  if (shown(kFilterDateTree)) return kFilterDateTree;
  return kFilterName;
}

void CMainFrame::ShowFilterTree(int which) {
  TraceHandler(L"ShowFilterTree");
  m_pFilterPart->Create();
  // Showing one tree hides the other two. A value outside the range hides all three and leaves
  // m_nActiveFilter unchanged.
  for (int t = kFilterCategoryTree; t <= kFilterDateTree; ++t) {
    if (CCheckTreeView* tree = m_pFilterPart->Tree(t)) tree->setVisible(t == which);
  }
  if (which >= kFilterCategoryTree && which <= kFilterDateTree) m_nActiveFilter = which;
}

void CMainFrame::SelectFilterTree(int which) {
  TraceHandler(L"SelectFilterTree");
  m_pFilterPart->Create();
  if (CCheckTreeView* tree = m_pFilterPart->Tree(which)) {
    // Makes the root the clicked item, so a check fill that follows without another click reports
    // isRoot in its request.
    tree->Ctrl().SetClickedItem(tree->Ctrl().Nodes().GetRoot());
  }
  ShowFilterTree(which);
}

// ---- filters ----

size_t CMainFrame::GetCurrentResultCount() const {
  return IsDeepMode() ? m_results.RawFoundItemCount() : m_results.FoundFileCount();
}

void CMainFrame::ShowAllRows() {
  if (CListUI* list = GetResultRows().GetList()) list->SetAllRowsVisible(true);
  // Posted, not called, so the thumbnails are loaded from the message loop after the rows have
  // changed.
  PostMessage(WM_LOAD_THUMBNAILS, 0, 0);
}

void CMainFrame::ApplyTreeSelection() {
  TraceHandler(L"ApplyTreeSelection");
  CWaitCursor wait;
  // This is the stored key list itself, not a copy. It is cleared before the early returns, so
  // they leave no keys of an older filter behind for ApplyNameFilter to compare with.
  std::vector<std::wstring>& keys = ShowFilterKeys();
  keys.clear();
  if (m_nActiveFilter == kFilterName) return;
  CCheckTreeView* tree = m_pFilterPart->Tree(m_nActiveFilter);
  if (!tree) return;
  const CCheckTreeCtrl& ctrl = tree->Ctrl();
  // Three outcomes: keys found filter the rows, no keys with the root selected shows all rows, and
  // no keys with nothing selected leaves the rows as they are.
  if (ctrl.GetSelectionKeys(keys)) {
    FillResultList(keys, m_nActiveFilter, false);
  } else if (ctrl.Nodes().GetSelection() != kTreeNone &&
             ctrl.Nodes().GetSelection() == ctrl.Nodes().GetRoot()) {
    // A tree's root (or the only drive) stands for every result.
    keys.clear();
    ShowAllRows();
  }
}

void CMainFrame::ApplyTreeChecks() {
  TraceHandler(L"ApplyTreeChecks");
  CWaitCursor wait;
  std::vector<std::wstring>& keys = CheckFilterKeys();
  // The name filter has no tree to read checks from. One marker key gets past FillResultList's
  // test for empty keys, and the new state comes from "checkSelectAll".
  if (m_nActiveFilter == kFilterName) {
    keys.assign(1, kNameFilterCheckKey);
  } else if (CCheckTreeView* tree = m_pFilterPart->Tree(m_nActiveFilter)) {
    tree->Ctrl().GetCheckedKeys(keys);
  } else {
    return;
  }
  FillResultList(keys, m_nActiveFilter, true);
  RecountChecked();
}

void CMainFrame::ApplyNameFilter() {
  TraceHandler(L"ApplyNameFilter");
  CWaitCursor wait;
  CControlUI* edit = FindControl(L"NameFilter");
  const std::wstring text = edit ? edit->GetText() : std::wstring();
  std::vector<std::wstring>& keys = ShowFilterKeys();
  // Applying the same text twice in a row does nothing the second time. A tree selection in
  // between replaces the stored keys, so the text is then applied again.
  if (std::find(keys.begin(), keys.end(), text) != keys.end()) return;
  keys.assign(1, text);
  m_nActiveFilter = kFilterName;
  FillResultList(keys, kFilterName, false);
}

void CMainFrame::FillResultList(const std::vector<std::wstring>& keys, int filter, bool checks) {
  CResultRows& rows = GetResultRows();
  // Empty keys mean no change at all: rows and marks stay as they are and no thumbnails are
  // requested.
  if (!rows.GetList() || keys.empty()) return;
  FillRequest request;
  request.keys = keys;
  request.filter = filter;
  request.mode = checks ? FillMode::kChecks : FillMode::kVisibility;
  request.rootDirLabel = g_strRootDir;
  // Only check fills from a tree need the clicked node; for the others request.clicked keeps its
  // defaults.
  if (checks && filter != kFilterName) {
    if (CCheckTreeView* tree = m_pFilterPart->Tree(filter)) {
      const CCheckTreeCtrl& ctrl = tree->Ctrl();
      request.clicked.hasKey = ctrl.GetClickedNodeKey(request.clicked.key);
      request.clicked.isRoot = ctrl.GetClickedItem() == ctrl.Nodes().GetRoot();
    }
  }
  if (checks && filter == kFilterName) {
    auto* all = FindControl<COptionUI>(L"checkSelectAll");
    // The option's click arrives before it toggles: its new state is the opposite.
    request.checkAllState = all ? !all->IsSelected() : true;
  }
  CListFilterRows adapter(rows, static_cast<size_t>(rows.GetList()->GetCount()));
  ApplyFilterKeys(adapter, request);
  PostMessage(WM_LOAD_THUMBNAILS, 0, 0);
}

// ---- check marks ----

void CMainFrame::OnCheckSelectAll() {
  TraceHandler(L"OnCheckSelectAll");
  auto* all = FindControl<COptionUI>(L"checkSelectAll");
  const bool c = all ? !all->IsSelected() : true;
  // The tree's marks have to change before ApplyTreeChecks, which reads its keys from them. For
  // the name filter this step is skipped, and FillResultList works out the same new state from the
  // option.
  if (m_nActiveFilter != kFilterName) {
    if (CCheckTreeView* tree = m_pFilterPart->Tree(m_nActiveFilter)) tree->Ctrl().ApplyCheckAll(c);
  }
  // Recounts as well.
  ApplyTreeChecks();
}

void CMainFrame::OnRowCheck(TNotifyUI& msg) {
  TraceHandler(L"OnRowCheck");
  CResultRows& rows = GetResultRows();
  CListUI* list = rows.GetList();
  if (!list || msg.nItem < 0) return;
  CListThumbElementUI element = rows.Element(list->GetRowAt(msg.nItem));
  if (!element.IsValid()) return;
  // The row's mark already holds the new state here; it is copied to the item, not toggled.
  const bool l = element.GetCheck();
  uint64_t size = 0;
  if (FoundFileItem* f = element.GetFile()) {
    f->Checked = l ? 1 : 0;
    size = f->Size;
  } else if (RawFoundItem* r = element.GetRaw()) {
    r->Checked = l ? 1 : 0;
    size = r->Size;
  } else {
    return;
  }
  CResultFeed& feed = GetResultFeed();
  // Starts from the feed's totals and applies just this row instead of walking all items: with 3
  // items and 300 bytes checked, checking a 50-byte item gives 4 and 350.
  CheckCounters counters{feed.CheckedCount(), feed.CheckedBytes()};
  counters.Add(l, size);
  feed.SetCheckedCounters(counters.count, counters.bytes);
  SyncSelectAll();
  UpdateBottomStatus(GetCurrentResultCount(), counters.count, counters.bytes, false);
}

void CMainFrame::OnMultiSelectEnd() {
  TraceHandler(L"OnMultiSelectEnd");
  CResultRows& rows = GetResultRows();
  CListUI* list = rows.GetList();
  if (!list) return;
  // Starts at zero, not at the feed's totals, because the loop visits every row, hidden ones
  // included, and adds each checked one again.
  CheckCounters counters;
  const int count = list->GetCount();
  for (int i = 0; i < count; ++i) {
    const ListRowId row = list->GetRowAt(i);
    // The list's own row mark is the source; the row element and the item are brought in line with
    // it.
    const bool checked = list->IsRowChecked(row);
    CListThumbElementUI element = rows.Element(row);
    element.SetCheck(checked);
    if (FoundFileItem* f = element.GetFile()) {
      f->Checked = checked ? 1 : 0;
      if (checked) counters.Add(true, f->Size);
    } else if (RawFoundItem* r = element.GetRaw()) {
      r->Checked = checked ? 1 : 0;
      if (checked) counters.Add(true, r->Size);
    }
  }
  GetResultFeed().SetCheckedCounters(counters.count, counters.bytes);
  SyncSelectAll();
  UpdateBottomStatus(GetCurrentResultCount(), counters.count, counters.bytes, false);
}

void CMainFrame::SyncSelectAll() {
  CResultRows& rows = GetResultRows();
  bool all = true;
  if (rows.GetList()) {
    CListFilterRows adapter(rows, static_cast<size_t>(rows.GetList()->GetCount()));
    // Only visible rows count: five checked visible rows and three unchecked hidden ones still
    // turn the option on. Without a list it is on too.
    all = AllVisibleChecked(adapter);
  }
  if (auto* option = FindControl<COptionUI>(L"checkSelectAll")) option->Selected(all, false);
  const int which = m_nActiveFilter == kFilterCategoryTree ? kFilterCategoryTree
                    : m_nActiveFilter == kFilterFolderTree ? kFilterFolderTree
                                                           : kFilterDateTree;
  if (CCheckTreeView* tree = m_pFilterPart->Tree(which)) {
    const TreeItem selected = tree->Ctrl().Nodes().GetSelection();
    // Only the selected node gets the new mark; with no selection the tree is left alone.
    if (selected != kTreeNone) tree->Ctrl().SetItemCheck(selected, all ? 1 : 0);
  }
}

void CMainFrame::RecountChecked() {
  CWaitCursor wait;
  CheckCounters counters;
  // Counts from the result store, not from the rows, so the totals do not depend on which rows are
  // visible.
  if (IsDeepMode()) {
    std::vector<RawFoundItem*> items;
    m_results.GetCheckedRawItems(&items);
    for (RawFoundItem* r : items) counters.Add(true, r->Size);
  } else {
    std::vector<FoundFileItem*> items;
    m_results.GetCheckedFiles(&items, nullptr);
    for (FoundFileItem* f : items) counters.Add(true, f->Size);
  }
  GetResultFeed().SetCheckedCounters(counters.count, counters.bytes);
  UpdateBottomStatus(GetCurrentResultCount(), counters.count, counters.bytes, false);
}

// ---- sorting ----

void CMainFrame::SortResultList(TNotifyUI& msg) {
  TraceHandler(L"SortResultList");
  CWaitCursor wait;
  const size_t n = GetCurrentResultCount();
  CResultRows& rows = GetResultRows();
  CListUI* list = rows.GetList();
  if (n == 0 || !list || !msg.pSender) return;
  const SortColumn column = SortColumnFromHeader(msg.pSender->GetName());
  if (column == SortColumn::kNone) return;
  // The rows the feed has made so far (rows 0 .. n-1 of the list).
  CListFilterRows adapter(rows, n);
  CSortToggles& toggles = m_pFilterPart->m_sortToggles;
  // NextDescending only asks for the direction. Flip follows once there is an order, so a sort
  // that yields nothing does not turn the direction for the next click.
  const std::vector<size_t> order = SortRowOrder(adapter, column, toggles.NextDescending(column));
  if (order.empty()) return;
  toggles.Flip(column);
  // The new order in one step: the sorted rows, then any row behind them.
  std::vector<ListRowId> ids;
  ids.reserve(static_cast<size_t>(list->GetCount()));
  // All ids are gathered before ReorderRows, since RowId reads current positions. With an order of
  // 2, 0, 1 and five rows in the list, the ids are those of rows 2, 0, 1, 3, 4; rows behind the
  // sorted ones keep their places.
  for (size_t i : order) ids.push_back(adapter.RowId(i));
  for (int i = static_cast<int>(order.size()); i < list->GetCount(); ++i) ids.push_back(list->GetRowAt(i));
  list->ReorderRows(ids);
  PostMessage(WM_LOAD_THUMBNAILS, 0, 0);
}

// ---- the row menu ----

void CMainFrame::ShowResultMenu(TNotifyUI&) {
  TraceHandler(L"ShowResultMenu");
  CListUI* list = GetResultRows().GetList();
  if (GetCurrentResultCount() == 0 || !list || list->GetCurSel() < 0) return;
  // Held by the window part so that the menu outlives this handler; the next call destroys the
  // previous one.
  m_pFilterPart->m_pMenu = std::make_unique<CMenuWnd>();
  m_pFilterPart->m_pMenu->Init(L"list_menu.xml", QCursor::pos(), &m_pm);
}

}  // namespace qxapp
