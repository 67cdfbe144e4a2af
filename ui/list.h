// The list control: header columns, rows with texts, a tag, a small state byte, a check
// state and a visible flag, one selected row, and two ways to show the rows (a row per line
// with columns, or fixed-size tiles side by side).
//
// Rows are records, not widgets: the list keeps them in one table and Qt's model/view draws
// only the rows on screen, so hundreds of thousands of rows stay cheap. A row's texts are
// kept in the row, or asked from the owner through a text callback when the row has none;
// the owner may also paint rows itself and take their mouse events (for thumbnails, check
// boxes and preview zones of its own).
//
// Rows are addressed by their index in list order (hidden rows count, as they stay in the
// list) or by a ListRowId that does not change when rows move. Changes are gathered and
// handed to the views once per event-loop turn (or at once by any query that needs them).
//
// Notifications: "itemclick" (row pressed; nItem, rcItem, ptMouse), "itemselect" (wParam new,
// lParam old index), "itemactivate" (double click or Return), "itemcheck" (the list's own
// check box toggled; lParam new state), "listitemmultiselectend" (a mouse drag over rows
// changed their check states), "menu" (right click; nItem the row under the mouse or -1),
// "scroll" (the rows scrolled; coalesced), "headerclick" (sender: the header item).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/container.h"
#include "ui/label.h"

class QAbstractItemView;
class QStackedWidget;
class QTimer;

namespace qx::ui {

class CScrollBarUI;
class CListModel;
class CListRowView;
class CListTileView;
class CListItemDelegate;
class CListUI;

using ListRowId = uint32_t;
constexpr ListRowId kNoRow = 0xFFFFFFFFu;
// The list refuses rows beyond this count (row indices are 32-bit).
constexpr size_t kMaxListRows = 50'000'000;

enum class ListViewMode { kList, kTile };

// What an owner's row painter gets. Rectangles are in the view's viewport coordinates.
struct ListItemPaintInfo {
  QPainter* painter = nullptr;
  CListUI* list = nullptr;
  QRect rcItem;
  ListRowId row = kNoRow;
  int index = -1;  // the row's index in list order
  bool selected = false;
  bool hot = false;
  bool checked = false;
  ListViewMode mode = ListViewMode::kList;
  std::vector<QRect> columns;  // one per header item; empty for hidden columns (list mode)
};

// A mouse event on a row, for an owner's handler.
struct ListItemMouseInfo {
  enum Kind { kMove, kPress, kRelease, kDoubleClick, kLeave };
  Kind kind = kMove;
  Qt::MouseButton button = Qt::NoButton;
  CListUI* list = nullptr;
  ListRowId row = kNoRow;
  int index = -1;
  QRect rcItem;     // viewport coordinates
  QPoint ptItem;    // relative to the row's top-left corner
  QPoint ptWindow;  // window coordinates
  ListViewMode mode = ListViewMode::kList;
};

// One column title. Clicking raises "headerclick"; dragging its right edge resizes it.
class CListHeaderItemUI : public CButtonUI {
 public:
  explicit CListHeaderItemUI(QWidget* parent = nullptr);
  std::wstring GetClass() const override { return L"ListHeaderItemUI"; }
  void SetSepWidth(int width) { m_nSepWidth = width; }
  void SetDragable(bool dragable) { m_bDragable = dragable; }
  // Raises "headerclick" (not "click").
  bool Activate() override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 protected:
  bool HasSkinLook() const override { return true; }
  void PaintBkColor(QPainter& painter) override;
  void PaintBorder(QPainter& painter) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool InSeparator(const QPoint& pt) const;
  int m_nSepWidth = 4;
  bool m_bDragable = true;
  bool m_bResizing = false;
  int m_nResizeStartX = 0;
  int m_nResizeStartWidth = 0;
};

// The row of column titles. Its items are the columns, in order; a hidden item hides its
// column.
class CListHeaderUI : public CHorizontalLayoutUI {
 public:
  explicit CListHeaderUI(QWidget* parent = nullptr);
  std::wstring GetClass() const override { return L"ListHeaderUI"; }
  void LayoutChildren() override;
  void SetOwnerList(CListUI* list) { m_pList = list; }
  // Sum of the fixed widths of the visible columns.
  int GetFixedColumnsWidth() const;

 protected:
  void PaintBkColor(QPainter& painter) override;

 private:
  CListUI* m_pList = nullptr;
};

class CListUI : public CContainerUI {
 public:
  using TextCallback = std::function<std::wstring(CListUI* list, ListRowId row, int column)>;
  using ToolTipCallback = std::function<std::wstring(CListUI* list, ListRowId row)>;
  using ItemPainter = std::function<bool(const ListItemPaintInfo& info)>;
  using ItemMouseHandler = std::function<bool(const ListItemMouseInfo& info)>;

  explicit CListUI(QWidget* parent = nullptr);
  ~CListUI() override;
  std::wstring GetClass() const override { return L"ListUI"; }

  // ---- rows ----
  int GetCount() const;
  // Appends a row; kNoRow when the list is full.
  ListRowId AddRow(const std::vector<std::wstring>& texts = {}, uintptr_t tag = 0, bool visible = true);
  ListRowId InsertRow(int index, const std::vector<std::wstring>& texts = {}, uintptr_t tag = 0,
                      bool visible = true);
  bool RemoveRow(ListRowId row);
  bool RemoveAt(int index) override;  // removes the row at index
  void RemoveAll() override;          // removes every row (the header stays)
  ListRowId GetRowAt(int index) const;
  // Index of a row in list order, -1 when it is not in the list.
  int GetRowIndex(ListRowId row) const;
  // Moves a row to index (the others shift).
  bool SetRowIndex(ListRowId row, int index);
  // Puts the rows into this order; the vector must hold every row exactly once.
  bool ReorderRows(const std::vector<ListRowId>& order);
  // Sorts the rows with a comparison of two rows (stable).
  void SortRows(const std::function<bool(ListRowId a, ListRowId b)>& less);

  // ---- row data ----
  void SetRowText(ListRowId row, int column, const std::wstring& text);
  std::wstring GetRowText(ListRowId row, int column) const;
  void SetItemText(int index, int column, const std::wstring& text) {
    SetRowText(GetRowAt(index), column, text);
  }
  std::wstring GetItemText(int index, int column) const { return GetRowText(GetRowAt(index), column); }
  void SetRowTag(ListRowId row, uintptr_t tag);
  uintptr_t GetRowTag(ListRowId row) const;
  uintptr_t GetItemTag(int index) const { return GetRowTag(GetRowAt(index)); }
  void SetRowToolTip(ListRowId row, const std::wstring& text);
  void SetRowState(ListRowId row, uint8_t state);
  uint8_t GetRowState(ListRowId row) const;
  void SetRowVisible(ListRowId row, bool visible);
  bool IsRowVisible(ListRowId row) const;
  void SetAllRowsVisible(bool visible);
  // The check-selection state of a row.
  void SetRowChecked(ListRowId row, bool checked);
  bool IsRowChecked(ListRowId row) const;
  bool CheckSelectElement(int index, bool checked);
  bool GetSelecStateElement(int index) const { return IsRowChecked(GetRowAt(index)); }
  void CheckAll(bool checked, bool visibleOnly = false);
  void InvalidateRow(ListRowId row);
  void InvalidateRows();

  // ---- selection ----
  int GetCurSel() const;
  ListRowId GetCurSelRow() const;
  // Selects a visible row (raises "itemselect" when triggerEvent); false for a hidden row or
  // a bad index. -1 clears the selection.
  bool SelectItem(int index, bool takeFocus = false, bool triggerEvent = true);
  bool EnsureVisible(int index);

  // ---- visible rows and scrolling ----
  int GetVisibleCount() const;
  ListRowId GetVisibleRowAt(int visibleIndex) const;
  int GetVisibleIndex(ListRowId row) const;
  // Visible indices of the first and last row on screen; false when none is.
  bool GetRowsOnScreen(int* first, int* last) const;
  // A row's rectangle in window coordinates; empty when it is not on screen.
  QRect GetItemRect(int index) const;
  CScrollBarUI* GetVerticalScrollBar() const;
  CScrollBarUI* GetHorizontalScrollBar() const;
  int GetScrollPos() const;
  int GetScrollRange() const;
  void SetScrollPos(int pos);

  // ---- columns ----
  CListHeaderUI* GetHeader() const { return m_pHeader; }
  int GetColumnCount() const;
  // A column's rectangle in window coordinates (its header item, or the body for one column).
  QRect GetColumnRect(int column) const;
  void SyncColumns();

  // ---- looks ----
  void SetViewMode(ListViewMode mode);
  ListViewMode GetViewMode() const { return m_mode; }
  void SetItemHeight(int height);
  int GetItemHeight() const { return m_nItemHeight; }
  void SetTileSize(const QSize& size);
  QSize GetTileSize() const { return m_szTile; }
  void SetItemTextPadding(const QMargins& padding);
  void SetItemFont(int font);
  void SetItemTextColor(const QColor& color);
  void SetSelectedItemBkColor(const QColor& color);
  void SetHotItemBkColor(const QColor& color);
  void SetItemLineColor(const QColor& color);
  void SetItemShowHtml(bool html);
  // The list's own check box at the start of column 0 (list view) or the tile's corner.
  void SetCheckBoxes(bool show);
  bool HasCheckBoxes() const { return m_bCheckBoxes; }
  // A mouse drag over rows sets their check states (then "listitemmultiselectend").
  void SetCheckSelectByDrag(bool enable) { m_bDragCheck = enable; }
  void SetItemCursor(Qt::CursorShape shape);

  // ---- owner hooks ----
  void SetTextCallback(TextCallback cb) { m_textCallback = std::move(cb); }
  void SetToolTipCallback(ToolTipCallback cb) { m_toolTipCallback = std::move(cb); }
  void SetItemPainter(ItemPainter painter);
  void SetItemMouseHandler(ItemMouseHandler handler) { m_mouseHandler = std::move(handler); }
  // Raises a notification about a row (for owners that handle rows' mouse events).
  void NotifyItem(const wchar_t* type, int index, uintptr_t wParam = 0, intptr_t lParam = 0,
                  const QPoint& ptWindow = QPoint());

  // Hands pending row changes to the views now.
  void Flush() const;

  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void LayoutChildren() override;

  // ---- used by the views ----
  int GetPublishedCount() const { return static_cast<int>(m_visible.size()); }
  void PaintItem(QPainter* painter, const QRect& rc, int visibleIndex);
  bool HandleItemMouse(QAbstractItemView* view, QMouseEvent* event, ListItemMouseInfo::Kind kind);
  void HandleViewLeave();
  void HandleContextMenu(QAbstractItemView* view, const QPoint& pos);
  bool HandleKey(QKeyEvent* event);
  void OnCurrentChanged(QAbstractItemView* view, int visibleIndex);
  void OnScrolled(QAbstractItemView* view);
  void OnViewportResized();
  QSize ItemSizeHint() const;
  QString ToolTipAt(int visibleIndex) const;
  QString DisplayText(int visibleIndex, int column) const;

 private:
  struct RowExtra {
    std::vector<std::wstring> texts;
    std::wstring toolTip;
  };
  struct Row {
    uintptr_t tag = 0;
    std::unique_ptr<RowExtra> extra;
    int32_t index = -1;     // cached position in list order
    int32_t visIndex = -1;  // position among published visible rows
    uint8_t flags = 0;
    uint8_t state = 0;
  };
  enum : uint8_t { kRowUsed = 1, kRowVisible = 2, kRowChecked = 4 };

  Row* RowPtr(ListRowId id);
  const Row* RowPtr(ListRowId id) const;
  ListRowId NewRow(const std::vector<std::wstring>& texts, uintptr_t tag, bool visible);
  void FreeRow(ListRowId id);
  void MarkStructureChanged();
  void ScheduleFlush() const;
  void Publish();
  void RebuildIndices() const;
  QAbstractItemView* ActiveView() const;
  QRect CheckBoxRect(const QRect& rcItem) const;
  QRect RowRect(QAbstractItemView* view, int visibleIndex) const;
  CMarkupText* CellMarkup(const std::wstring& text);
  std::vector<QRect> ColumnRects(const QRect& rcItem) const;
  void PaintDefaultItem(const ListItemPaintInfo& info);
  void UpdateBodyLook();
  void ApplyRowMetrics();
  void DragCheckTo(int visibleIndex);

  std::deque<Row> m_rows;
  std::vector<ListRowId> m_order;
  std::vector<ListRowId> m_visible;  // what the views show
  size_t m_nOrderPublished = 0;
  bool m_bStructureDirty = false;
  mutable bool m_bIndexDirty = false;
  mutable bool m_bFlushQueued = false;
  bool m_bSuppressSelect = false;
  ListRowId m_curRow = kNoRow;

  CListHeaderUI* m_pHeader = nullptr;
  QWidget* m_pHeaderClip = nullptr;
  QStackedWidget* m_pBody = nullptr;
  CListModel* m_pModel = nullptr;
  CListRowView* m_pRows = nullptr;
  CListTileView* m_pTile = nullptr;
  CListItemDelegate* m_pDelegate = nullptr;
  QTimer* m_pScrollTimer = nullptr;

  ListViewMode m_mode = ListViewMode::kList;
  int m_nItemHeight = 26;
  QSize m_szTile{150, 142};
  QMargins m_rcItemTextPadding{6, 0, 6, 0};
  int m_iItemFont = -1;
  QColor m_clrItemText;
  QColor m_clrSelectedBk;
  QColor m_clrHotBk;
  QColor m_clrLine;
  bool m_bItemHtml = false;
  bool m_bHeaderShown = true;
  bool m_bCheckBoxes = false;
  bool m_bDragCheck = false;
  int m_nHotVisible = -1;
  int m_nLastViewportWidth = -1;

  // Mouse drag over rows that sets check states.
  int m_nDragAnchor = -1;
  bool m_bDragState = false;
  bool m_bDragMoved = false;
  int m_nPressCheckBox = -1;

  std::unordered_map<std::wstring, std::unique_ptr<CMarkupText>> m_markupCache;

  TextCallback m_textCallback;
  ToolTipCallback m_toolTipCallback;
  ItemPainter m_itemPainter;
  ItemMouseHandler m_mouseHandler;

  friend class CListModel;
};

}  // namespace qx::ui
