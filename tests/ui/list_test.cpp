// The list: many rows on model/view, selection, check states, visibility, order, columns,
// tiles, mouse and keys on rows, and the owner's painting and mouse hooks.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QStackedWidget>
#include <algorithm>

#include "ui_test_support.h"

namespace {

using namespace uitest;

class List : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(w.Create(qx::kNoWindow, L"List", kUiWsVisible));
    list = w.FindControl<CListUI>(L"listFile");
    ASSERT_NE(list, nullptr);
    list->SetTextCallback([](CListUI* l, ListRowId row, int col) {
      return std::to_wstring(l->GetRowTag(row)) + L"/" + std::to_wstring(col);
    });
  }
  // The view that shows the rows now, and its drawing surface.
  QAbstractItemView* View() const {
    auto* stack = list->findChild<QStackedWidget*>();
    return dynamic_cast<QAbstractItemView*>(stack->currentWidget());
  }
  QWidget* Viewport() const { return View()->viewport(); }
  QPoint RowCenter(int index) const {
    QRect rc = list->GetItemRect(index);
    return Viewport()->mapFrom(w.GetWidget(), rc.center());
  }
  void AddRows(int n) {
    for (int i = 0; i < n; ++i) list->AddRow({}, static_cast<uintptr_t>(i));
  }

  CTestWindow w;
  CListUI* list = nullptr;
};

TEST_F(List, HalfAMillionRows) {
  constexpr int kRows = 500'000;
  int painted = 0;
  list->SetItemPainter([&](const ListItemPaintInfo&) {
    ++painted;
    return false;  // the list's own look
  });
  AddRows(kRows);
  EXPECT_EQ(list->GetCount(), kRows);
  EXPECT_EQ(list->GetVisibleCount(), kRows);
  EXPECT_EQ(list->GetItemText(123456, 2), L"123456/2");
  // Only the rows on screen are painted.
  w.GetWidget()->repaint();
  PumpFor(20);
  EXPECT_GT(painted, 0);
  EXPECT_LT(painted, 200);

  ASSERT_TRUE(list->SelectItem(250'000));
  EXPECT_EQ(list->GetCurSel(), 250'000);
  int first = -1, last = -1;
  ASSERT_TRUE(list->GetRowsOnScreen(&first, &last));
  EXPECT_LE(first, 250'000);
  EXPECT_GE(last, 250'000);
  EXPECT_FALSE(list->GetItemRect(250'000).isEmpty());
  EXPECT_TRUE(list->GetItemRect(0).isEmpty());  // scrolled away

  // Scrolling raises one "scroll" once the rows stop moving.
  const size_t scrolls = w.Count(notify::kScroll, L"listFile");
  list->SetScrollPos(list->GetScrollRange() / 4);
  list->SetScrollPos(list->GetScrollRange() / 3);
  ASSERT_TRUE(PumpUntil([&] { return w.Count(notify::kScroll, L"listFile") > scrolls; }));
  PumpFor(80);
  EXPECT_EQ(w.Count(notify::kScroll, L"listFile"), scrolls + 1);
  EXPECT_GT(list->GetScrollPos(), 0);

  // Check states: one row, then everything.
  EXPECT_TRUE(list->CheckSelectElement(499'999, true));
  EXPECT_TRUE(list->GetSelecStateElement(499'999));
  EXPECT_FALSE(list->GetSelecStateElement(0));
  list->CheckAll(true);
  EXPECT_TRUE(list->GetSelecStateElement(0));
  EXPECT_FALSE(list->CheckSelectElement(kRows, true));

  // Hiding every other row keeps them in the list; the selected row stays selected.
  for (int i = 1; i < kRows; i += 2) list->SetRowVisible(list->GetRowAt(i), false);
  EXPECT_EQ(list->GetCount(), kRows);
  EXPECT_EQ(list->GetVisibleCount(), kRows / 2);
  EXPECT_EQ(list->GetVisibleRowAt(1), list->GetRowAt(2));
  EXPECT_EQ(list->GetCurSel(), 250'000);
  EXPECT_FALSE(list->SelectItem(1));  // a hidden row cannot be selected
  list->SetAllRowsVisible(true);
  EXPECT_EQ(list->GetVisibleCount(), kRows);

  // Reversing the order moves rows, not their data.
  std::vector<ListRowId> order;
  for (int i = kRows - 1; i >= 0; --i) order.push_back(list->GetRowAt(i));
  ASSERT_TRUE(list->ReorderRows(order));
  EXPECT_EQ(list->GetItemTag(0), static_cast<uintptr_t>(kRows - 1));
  EXPECT_EQ(list->GetRowIndex(order.back()), kRows - 1);
  EXPECT_EQ(list->GetCurSel(), kRows - 1 - 250'000);
  list->RemoveAll();
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(list->GetCurSel(), -1);
}

TEST_F(List, RowsKeepTextsTagsAndStates) {
  ListRowId a = list->AddRow({L"a.txt", L"1 KB"}, 11);
  ListRowId b = list->AddRow({}, 22);
  ListRowId c = list->InsertRow(0, {L"first"}, 33);
  EXPECT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->GetRowAt(0), c);
  EXPECT_EQ(list->GetRowIndex(a), 1);
  EXPECT_EQ(list->GetItemText(1, 1), L"1 KB");
  EXPECT_EQ(list->GetItemText(1, 3), L"");      // stored texts win over the callback
  EXPECT_EQ(list->GetItemText(2, 3), L"22/3");  // no texts: the owner's callback
  list->SetRowText(b, 0, L"b.bin");
  EXPECT_EQ(list->GetItemText(2, 0), L"b.bin");
  list->SetRowState(b, 3);
  EXPECT_EQ(list->GetRowState(b), 3);
  EXPECT_TRUE(list->SetRowIndex(c, 2));
  EXPECT_EQ(list->GetItemTag(2), 33u);
  list->SortRows([&](ListRowId x, ListRowId y) { return list->GetRowTag(x) > list->GetRowTag(y); });
  EXPECT_EQ(list->GetItemTag(0), 33u);
  EXPECT_EQ(list->GetItemTag(2), 11u);
  EXPECT_FALSE(list->ReorderRows({a, a, b}));  // not a permutation
  EXPECT_FALSE(list->ReorderRows({a, b}));
  EXPECT_TRUE(list->RemoveRow(a));
  EXPECT_EQ(list->GetRowIndex(a), -1);
  EXPECT_EQ(list->GetRowTag(a), 0u);
  EXPECT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetRowAt(5), kNoRow);
}

TEST_F(List, MouseAndKeysOnRows) {
  AddRows(50);
  PumpFor(10);
  Click(Viewport(), RowCenter(3));
  const RecordedNotify* click = w.Last(notify::kItemClick);
  ASSERT_NE(click, nullptr);
  EXPECT_EQ(click->nItem, 3);
  EXPECT_EQ(list->GetCurSel(), 3);
  const RecordedNotify* sel = w.Last(notify::kItemSelect);
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(sel->wParam, 3u);
  EXPECT_EQ(sel->lParam, -1);

  DoubleClick(Viewport(), RowCenter(4));
  ASSERT_NE(w.Last(notify::kItemActivate), nullptr);
  EXPECT_EQ(w.Last(notify::kItemActivate)->nItem, 4);
  Key(View(), Qt::Key_Down);
  EXPECT_EQ(list->GetCurSel(), 5);
  Key(View(), Qt::Key_Return);
  EXPECT_EQ(w.Last(notify::kItemActivate)->nItem, 5);
  Key(View(), Qt::Key_Space);  // the list's own check box
  EXPECT_TRUE(list->GetSelecStateElement(5));
  EXPECT_EQ(w.Last(notify::kItemCheck)->lParam, 1);

  // The check box of a row toggles on a click.
  QRect rc = list->GetItemRect(7);
  QPoint box = Viewport()->mapFrom(w.GetWidget(), QPoint(rc.left() + 12, rc.center().y()));
  Click(Viewport(), box);
  EXPECT_TRUE(list->GetSelecStateElement(7));
  EXPECT_EQ(w.Last(notify::kItemCheck)->nItem, 7);

  // Dragging over rows checks them all and ends with "listitemmultiselectend".
  ASSERT_TRUE(list->EnsureVisible(0));
  const QPoint from = RowCenter(0), to = RowCenter(2);
  SendMouse(Viewport(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  SendMouse(Viewport(), QEvent::MouseMove, RowCenter(1), Qt::NoButton, Qt::LeftButton);
  SendMouse(Viewport(), QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  SendMouse(Viewport(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  for (int i = 0; i <= 2; ++i) EXPECT_TRUE(list->GetSelecStateElement(i)) << i;
  EXPECT_FALSE(list->GetSelecStateElement(3));
  EXPECT_TRUE(list->GetSelecStateElement(5));  // checked before, left alone
  EXPECT_EQ(w.Count(notify::kMultiSelectEnd, L"listFile"), 1u);

  // Right click: "menu" with the row under the mouse.
  QContextMenuEvent menu(QContextMenuEvent::Mouse, RowCenter(2), Viewport()->mapToGlobal(RowCenter(2)));
  QCoreApplication::sendEvent(Viewport(), &menu);
  ASSERT_NE(w.Last(notify::kMenu), nullptr);
  EXPECT_EQ(w.Last(notify::kMenu)->nItem, 2);
}

TEST_F(List, AppendedBatchReachesTheViewsInOneStep) {
  AddRows(20);
  ASSERT_TRUE(list->SelectItem(2));
  std::vector<std::pair<int, int>> inserted;
  QObject::connect(View()->model(), &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) { inserted.emplace_back(first, last); });
  // A feed tick's worth of rows, some checked, one hidden, while the list is on screen.
  constexpr int kBatch = 5002;
  for (int i = 0; i < kBatch; ++i) {
    const ListRowId row = list->AddRow({}, static_cast<uintptr_t>(20 + i), i != 7);
    list->SetRowChecked(row, i % 3 == 0);
  }
  PumpFor(20);
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(inserted[0], std::make_pair(20, 20 + kBatch - 2));
  EXPECT_EQ(list->GetVisibleCount(), 20 + kBatch - 1);
  EXPECT_EQ(list->GetCurSel(), 2);  // the selection stays
  for (int v : {20, 26, 27, 28, 20 + kBatch - 2}) {
    const ListRowId row = list->GetVisibleRowAt(v);
    const int i = static_cast<int>(list->GetRowTag(row)) - 20;
    EXPECT_EQ(i, v - 20 + (v - 20 >= 7 ? 1 : 0)) << v;  // in order, the hidden one left out
    EXPECT_EQ(list->IsRowChecked(row), i % 3 == 0) << v;
  }
  // The last rows paint with their own index and check state.
  std::vector<std::pair<int, bool>> painted;
  list->SetItemPainter([&](const ListItemPaintInfo& info) {
    painted.emplace_back(info.index, info.checked);
    return false;
  });
  ASSERT_TRUE(list->EnsureVisible(20 + kBatch - 1));
  w.GetWidget()->repaint();
  PumpFor(10);
  ASSERT_FALSE(painted.empty());
  std::sort(painted.begin(), painted.end());
  EXPECT_EQ(painted.back().first, 20 + kBatch - 1);
  EXPECT_EQ(painted.back().second, (kBatch - 1) % 3 == 0);
  for (size_t k = 1; k < painted.size(); ++k) {
    EXPECT_LE(painted[k].first, painted[k - 1].first + 1);  // no gaps between the rows on screen
    EXPECT_EQ(painted[k].second, (painted[k].first - 20) % 3 == 0);
  }
}

TEST_F(List, HomeEndAndSidewaysKeys) {
  AddRows(300);
  ASSERT_TRUE(list->SelectItem(40, true));
  Key(View(), Qt::Key_End);
  EXPECT_EQ(list->GetCurSel(), 299);
  Key(View(), Qt::Key_Home);
  EXPECT_EQ(list->GetCurSel(), 0);
  Key(View(), Qt::Key_PageDown);
  EXPECT_GT(list->GetCurSel(), 0);
  const int row = list->GetCurSel();
  // Left and Right scroll the columns; the selected row stays.
  Key(View(), Qt::Key_Right);
  Key(View(), Qt::Key_Left);
  EXPECT_EQ(list->GetCurSel(), row);
}

TEST_F(List, OwnerMouseHandlerTakesRowEvents) {
  AddRows(10);
  PumpFor(10);
  std::vector<ListItemMouseInfo> seen;
  list->SetItemMouseHandler([&](const ListItemMouseInfo& info) {
    seen.push_back(info);
    if (info.kind == ListItemMouseInfo::kRelease && info.ptItem.x() < 40) {
      info.list->NotifyItem(L"thumbcheck", info.index, 0, 0, info.ptWindow);
    }
    return info.kind == ListItemMouseInfo::kPress || info.kind == ListItemMouseInfo::kRelease;
  });
  const size_t clicks = w.Count(notify::kItemClick);
  QRect rc = list->GetItemRect(6);
  QPoint left = Viewport()->mapFrom(w.GetWidget(), QPoint(rc.left() + 10, rc.center().y()));
  Click(Viewport(), left);
  EXPECT_EQ(w.Count(notify::kItemClick), clicks);  // the owner took the press
  EXPECT_EQ(list->GetCurSel(), -1);
  ASSERT_NE(w.Last(L"thumbcheck"), nullptr);
  EXPECT_EQ(w.Last(L"thumbcheck")->nItem, 6);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front().index, 6);
  EXPECT_EQ(seen.front().ptItem.x(), 10);
}

TEST_F(List, HeaderColumnsClickHideAndResize) {
  AddRows(5);
  CControlUI* size = w.FindControl(L"FileSize");
  ASSERT_NE(size, nullptr);
  Click(size, QPoint(20, 10));
  const RecordedNotify* header = w.Last(notify::kHeaderClick);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->sender, L"FileSize");
  EXPECT_EQ(list->GetColumnCount(), 4);
  QRect pathCol = list->GetColumnRect(2);
  EXPECT_EQ(pathCol.width(), 180);
  EXPECT_EQ(list->GetColumnRect(0).width(), 200);
  // Hiding a header item hides its column; the next column moves left.
  w.FindControl(L"FilePath")->SetVisible(false);
  EXPECT_TRUE(list->GetColumnRect(2).isEmpty());
  EXPECT_EQ(list->GetColumnRect(3).left(), pathCol.left());
  w.FindControl(L"FilePath")->SetVisible(true);
  // Column widths follow the header items.
  w.FindControl(L"FileName")->SetFixedWidth(260);
  EXPECT_EQ(list->GetColumnRect(0).width(), 260);
  EXPECT_EQ(list->GetColumnRect(1).left(), list->GetColumnRect(0).left() + 260);
}

TEST_F(List, TilesShowTheSameRowsSideBySide) {
  AddRows(300);
  ASSERT_TRUE(list->SelectItem(120));
  list->GetVerticalScrollBar()->SetShowButton1(false);
  list->GetVerticalScrollBar()->SetThumbNormalImage(L"file='control/scroll_nor.png' corner='0,12,0,12'");
  list->GetVerticalScrollBar()->SetFixedWidth(12);
  list->SetTileSize(QSize(150, 142));
  list->SetViewMode(ListViewMode::kTile);
  w.FindControl(L"FileName")->GetParent()->SetVisible(false);  // the header only in list view
  PumpFor(20);
  EXPECT_EQ(list->GetCurSel(), 120);
  QRect a = list->GetItemRect(120);
  ASSERT_FALSE(a.isEmpty());
  EXPECT_EQ(a.size(), QSize(150, 142));
  int first = -1, last = -1;
  ASSERT_TRUE(list->GetRowsOnScreen(&first, &last));
  EXPECT_GT(last - first, 1);  // several tiles on screen
  Click(Viewport(), Viewport()->mapFrom(w.GetWidget(), list->GetItemRect(first).center()));
  EXPECT_EQ(list->GetCurSel(), first);
  EXPECT_EQ(list->GetVerticalScrollBar()->GetFixedWidth(), 12);
  list->SetViewMode(ListViewMode::kList);
  EXPECT_EQ(list->GetCurSel(), first);
}

TEST_F(List, MarkupCellsOfTheFormatList) {
  auto* formats = w.FindControl<CListUI>(L"listFormats");
  ASSERT_NE(formats, nullptr);
  ListRowId row = formats->AddRow({L"<x 8><i control/checkbox3.png 8 4>", L"<f 5>JPEG picture"}, 1);
  formats->AddRow({L"<x 8><i control/checkbox3.png 8 0>", L"<f 5>ZIP archive"}, 2);
  PumpFor(20);
  w.GetWidget()->repaint();
  // The check state lives in the cell text: the digit after "g 8 ".
  std::wstring cell = formats->GetRowText(row, 0);
  size_t at = cell.find(L"g 8 ");
  ASSERT_NE(at, std::wstring::npos);
  cell.replace(at + 4, 1, L"0");
  formats->SetRowText(row, 0, cell);
  EXPECT_EQ(formats->GetItemText(0, 0), L"<x 8><i control/checkbox3.png 8 0>");
  Click(formats->findChild<QStackedWidget*>()->currentWidget()->findChild<QWidget*>(
            QStringLiteral("qt_scrollarea_viewport")),
        QPoint(60, 14));
  const RecordedNotify* click = w.Last(notify::kItemClick);
  ASSERT_NE(click, nullptr);
  EXPECT_EQ(click->sender, L"listFormats");
  EXPECT_EQ(click->nItem, 0);
}

}  // namespace
