// The main window's result trees, sorting, check marks and filters under the offscreen
// platform: a finished scan's items fill the three trees, a column header sorts the rows in
// one step, row check boxes keep the counters, the name filter and tree nodes choose the
// visible rows, tree boxes check rows, and pictures of the result page with its trees.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/main_frame.h"
#include "app/main_messages.h"
#include "app/result_feed.h"
#include "app/result_rows.h"
#include "app_test_support.h"
#include "common/ScanMode.h"
#include "common/language/language.h"
#include "common/language/ui_texts.h"
#include "engine/core/FoundFileItem.h"
#include "results/category_tree.h"
#include "results/check_tree_view.h"
#include "results/folder_tree.h"

namespace {

using namespace qxapp;
using namespace qx::ui;
using namespace qxresults;
using apptest::PumpFor;
using apptest::PumpUntil;

struct Item {
  const wchar_t* name;
  const wchar_t* path;
  const wchar_t* time;
  uint64_t size;
};

// Six files on one drive, one of them in the drive's root.
const Item kItems[] = {
    {L"beach.jpg", L"C:\\photos\\", L"2024-03-04  05:06", 3000},
    {L"notes.txt", L"C:\\docs\\", L"2023-01-02  10:00", 120},
    {L"song.mp3", L"C:\\music\\", L"2024-03-04  07:00", 5000},
    {L"cat.jpg", L"C:\\photos\\pets\\", L"2022-12-31  23:59", 800},
    {L"report.doc", L"C:\\docs\\", L"2023-01-02  11:00", 64},
    {L"boot.ini", L"C:\\", L"2020-06-07  08:09", 10},
};

class MainWindowFilters : public apptest::MainWindowTest {
 protected:
  void SetUp() override {
    g_nScanMode = SCAN_MODE_DELETED;
    if (g_strRootDir.empty()) LoadGlobalUIStrings(std::wstring());
    OpenWindow();
    m_frame->FindControl<CTabLayoutUI>(L"tabMain")->SelectItem(kPageScanResults);
    m_list = m_frame->FindControl<CListUI>(L"listFile");
    ASSERT_NE(m_list, nullptr);
  }
  void TearDown() override {
    CloseWindow();
    g_nScanMode = 0;
  }
  // A finished scan of items, fed into the list and the trees to the end.
  void ScanAndFeed(const std::vector<Item>& items) {
    for (const Item& it : items) {
      m_frame->GetResults().AddFoundFile(new FoundFileItem(it.name, it.path, it.time, it.size, 16));
    }
    m_frame->GetScanControl()->m_bStop.store(true);
    m_frame->StartResultFeed();
    ASSERT_TRUE(PumpUntil([this] { return !m_frame->HasTimer(kResultRefreshTimer); }, 10000));
    ASSERT_TRUE(PumpUntil([this] {
      for (int t = 0; t < 3; ++t) {
        if (m_frame->GetResultTree(t)->Ctrl().IsFilling()) return false;
      }
      return true;
    }));
  }
  void ScanAndFeed() { ScanAndFeed(std::vector<Item>(std::begin(kItems), std::end(kItems))); }
  std::vector<std::wstring> RowNames() {
    std::vector<std::wstring> out;
    for (int i = 0; i < m_list->GetCount(); ++i)
      out.push_back(m_frame->GetResultRows().ColumnText(m_list->GetRowAt(i), 0));
    return out;
  }
  std::vector<std::wstring> VisibleNames() {
    std::vector<std::wstring> out;
    for (int i = 0; i < m_list->GetCount(); ++i) {
      const ListRowId row = m_list->GetRowAt(i);
      if (m_list->IsRowVisible(row)) out.push_back(m_frame->GetResultRows().ColumnText(row, 0));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::wstring> CheckedNames() {
    std::vector<FoundFileItem*> items;
    m_frame->GetResults().GetCheckedFiles(&items, nullptr);
    std::vector<std::wstring> out;
    for (FoundFileItem* f : items) out.push_back(f->GetName());
    std::sort(out.begin(), out.end());
    return out;
  }
  int IndexOf(const std::wstring& name) {
    const auto names = RowNames();
    return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
  }
  TreeItem TreeNode(int which, std::initializer_list<std::wstring> labels) {
    const CTreeNodes& nodes = m_frame->GetResultTree(which)->Ctrl().Nodes();
    TreeItem item = kTreeNone;
    for (const std::wstring& label : labels) {
      TreeItem found = kTreeNone;
      for (TreeItem c : nodes.GetChildren(item)) {
        if (nodes.GetText(c) == label) found = c;
      }
      item = found;
    }
    return item;
  }

  CListUI* m_list = nullptr;
};

TEST_F(MainWindowFilters, FeedFillsTheThreeTrees) {
  ScanAndFeed();
  EXPECT_EQ(m_frame->GetVisibleTree(), kFilterCategoryTree);
  const CTreeNodes& types = m_frame->GetResultTree(kFilterCategoryTree)->Ctrl().Nodes();
  EXPECT_EQ(types.GetText(types.GetRoot()), g_strAllType + L"(6)");
  EXPECT_NE(TreeNode(kFilterCategoryTree, {g_strAllType + L"(6)", g_strPicture + L"(2)", L"jpg(2)"}),
            kTreeNone);
  EXPECT_NE(TreeNode(kFilterFolderTree, {L"C:", L"photos", L"pets"}), kTreeNone);
  EXPECT_NE(TreeNode(kFilterFolderTree, {L"C:", g_strRootDir}), kTreeNone);
  EXPECT_NE(TreeNode(kFilterDateTree, {g_strAllDate + L"(6)", L"2024(2)"}), kTreeNone);
  // Each option shows its tree.
  m_frame->GetPaintManager()->SendNotify(m_frame->FindControl(L"optPathFilter"), notify::kClick);
  EXPECT_EQ(m_frame->GetVisibleTree(), kFilterFolderTree);
  EXPECT_EQ(m_frame->GetActiveFilter(), kFilterFolderTree);
  m_frame->GetPaintManager()->SendNotify(m_frame->FindControl(L"optTimeFilter"), notify::kClick);
  EXPECT_EQ(m_frame->GetVisibleTree(), kFilterDateTree);
}

TEST_F(MainWindowFilters, SortBySizeReordersTheRowsInOneStep) {
  ScanAndFeed();
  ClickHeader(L"FileSize");
  // The new order is there at once: nothing waits in the window's queue for it.
  EXPECT_EQ(RowNames(), (std::vector<std::wstring>{L"song.mp3", L"beach.jpg", L"cat.jpg", L"notes.txt",
                                                   L"report.doc", L"boot.ini"}));
  ClickHeader(L"FileSize");
  EXPECT_EQ(RowNames(), (std::vector<std::wstring>{L"boot.ini", L"report.doc", L"notes.txt", L"cat.jpg",
                                                   L"beach.jpg", L"song.mp3"}));
  ClickHeader(L"FileName");
  EXPECT_EQ(RowNames().front(), L"song.mp3");  // descending first
  // A column that does not sort leaves the order.
  const auto before = RowNames();
  ClickHeader(L"ListPreview");
  EXPECT_EQ(RowNames(), before);
}

TEST_F(MainWindowFilters, CheckingThreeFilesKeepsTheCounters) {
  ScanAndFeed();
  ClickHeader(L"FileSize");
  for (int i = 0; i < 3; ++i) ClickRowCheck(i);
  EXPECT_EQ(CheckedNames(), (std::vector<std::wstring>{L"beach.jpg", L"cat.jpg", L"song.mp3"}));
  EXPECT_EQ(m_frame->GetResultFeed().CheckedCount(), 3u);
  EXPECT_EQ(m_frame->GetResultFeed().CheckedBytes(), 8800u);
  EXPECT_EQ(m_frame->FindControl(L"BottomStatus")->GetText(),
            FormatBottomStatus(GetUIText(L"BottomStatus"), 6, 3, 8800));
  EXPECT_FALSE(m_frame->FindControl<COptionUI>(L"checkSelectAll")->IsSelected());
  ClickRowCheck(0);
  EXPECT_EQ(m_frame->GetResultFeed().CheckedCount(), 2u);
  EXPECT_EQ(m_frame->GetResultFeed().CheckedBytes(), 3800u);
  // All rows checked: "checkSelectAll" follows.
  for (int i = 0; i < m_list->GetCount(); ++i) {
    if (!m_frame->GetResultRows().Element(m_list->GetRowAt(i)).GetCheck()) ClickRowCheck(i);
  }
  EXPECT_TRUE(m_frame->FindControl<COptionUI>(L"checkSelectAll")->IsSelected());
}

TEST_F(MainWindowFilters, NameFilterShowsMatchingRows) {
  ScanAndFeed();
  CControlUI* edit = m_frame->FindControl(L"NameFilter");
  edit->SetText(L".jpg");
  m_frame->GetPaintManager()->SendNotify(edit, notify::kTextChanged);
  EXPECT_EQ(VisibleNames(), (std::vector<std::wstring>{L"beach.jpg", L"cat.jpg"}));
  EXPECT_EQ(m_frame->GetActiveFilter(), kFilterName);
  // "checkSelectAll" under the name filter checks the visible rows only.
  m_frame->GetPaintManager()->SendNotify(m_frame->FindControl(L"checkSelectAll"), notify::kClick);
  EXPECT_EQ(CheckedNames(), (std::vector<std::wstring>{L"beach.jpg", L"cat.jpg"}));
  edit->SetText(L"");
  m_frame->GetPaintManager()->SendNotify(edit, notify::kTextChanged);
  EXPECT_EQ(VisibleNames().size(), 6u);
}

TEST_F(MainWindowFilters, TreeNodesChooseAndCheckRows) {
  ScanAndFeed();
  const std::wstring root = g_strAllType + L"(6)";
  // The picture category's label: its rows only.
  ClickTree(kFilterCategoryTree, TreeNode(kFilterCategoryTree, {root, g_strPicture + L"(2)"}), false);
  EXPECT_EQ(VisibleNames(), (std::vector<std::wstring>{L"beach.jpg", L"cat.jpg"}));
  // Its box: its rows checked, the others as they were.
  ClickTree(kFilterCategoryTree, TreeNode(kFilterCategoryTree, {root, g_strPicture + L"(2)"}), true);
  EXPECT_EQ(CheckedNames(), (std::vector<std::wstring>{L"beach.jpg", L"cat.jpg"}));
  EXPECT_EQ(m_frame->GetResultFeed().CheckedCount(), 2u);
  // The root: every row shown; its box checks every row.
  ClickTree(kFilterCategoryTree, TreeNode(kFilterCategoryTree, {root}), false);
  EXPECT_EQ(VisibleNames().size(), 6u);
  EXPECT_TRUE(m_frame->ShowFilterKeys().empty());
  ClickTree(kFilterCategoryTree, TreeNode(kFilterCategoryTree, {root}), true);
  EXPECT_EQ(CheckedNames().size(), 6u);
  ClickTree(kFilterCategoryTree, TreeNode(kFilterCategoryTree, {root}), true);
  EXPECT_TRUE(CheckedNames().empty());
  EXPECT_EQ(m_frame->GetResultFeed().CheckedCount(), 0u);

  // The folder tree: a folder shows its subfolders' rows too; the root-files node only the root's.
  m_frame->GetPaintManager()->SendNotify(m_frame->FindControl(L"optPathFilter"), notify::kClick);
  ClickTree(kFilterFolderTree, TreeNode(kFilterFolderTree, {L"C:", L"photos"}), false);
  EXPECT_EQ(VisibleNames(), (std::vector<std::wstring>{L"beach.jpg", L"cat.jpg"}));
  ClickTree(kFilterFolderTree, TreeNode(kFilterFolderTree, {L"C:", g_strRootDir}), false);
  EXPECT_EQ(VisibleNames(), std::vector<std::wstring>{L"boot.ini"});
  // The only drive: everything.
  ClickTree(kFilterFolderTree, TreeNode(kFilterFolderTree, {L"C:"}), false);
  EXPECT_EQ(VisibleNames().size(), 6u);
  // Checking "docs" checks its two files and nothing else.
  ClickTree(kFilterFolderTree, TreeNode(kFilterFolderTree, {L"C:", L"docs"}), true);
  EXPECT_EQ(CheckedNames(), (std::vector<std::wstring>{L"notes.txt", L"report.doc"}));
  EXPECT_EQ(m_frame->GetResultFeed().CheckedBytes(), 184u);
}

TEST_F(MainWindowFilters, WithTwoDrivesTheFirstDriveShowsItsOwnRows) {
  ScanAndFeed({{L"a.txt", L"c:\\x\\", L"2024-01-01  00:00", 1},
               {L"b.txt", L"D:\\y\\", L"2024-01-01  00:00", 2},
               {L"c.txt", L"c:\\", L"2024-01-01  00:00", 3}});
  m_frame->GetPaintManager()->SendNotify(m_frame->FindControl(L"optPathFilter"), notify::kClick);
  ClickTree(kFilterFolderTree, TreeNode(kFilterFolderTree, {L"C:"}), false);
  EXPECT_EQ(VisibleNames(), (std::vector<std::wstring>{L"a.txt", L"c.txt"}));
  // The lower-case drive's root files have their node.
  ClickTree(kFilterFolderTree, TreeNode(kFilterFolderTree, {L"C:", g_strRootDir}), false);
  EXPECT_EQ(VisibleNames(), std::vector<std::wstring>{L"c.txt"});
  // The first drive's box checks its own rows only.
  ClickTree(kFilterFolderTree, TreeNode(kFilterFolderTree, {L"C:"}), true);
  EXPECT_EQ(CheckedNames(), (std::vector<std::wstring>{L"a.txt", L"c.txt"}));
}

// ---- pictures of the result page with its trees ----

TEST(MainWindowScreenshot, ResultTrees) {
  g_nScanMode = SCAN_MODE_DELETED;
  if (g_strRootDir.empty()) LoadGlobalUIStrings(std::wstring());
  CMainFrame* frame = apptest::NewMainWindow();
  ASSERT_NE(frame, nullptr);
  frame->FindControl<CTabLayoutUI>(L"tabMain")->SelectItem(kPageScanResults);
  for (const Item& it : kItems) {
    frame->GetResults().AddFoundFile(new FoundFileItem(it.name, it.path, it.time, it.size, 16));
  }
  frame->GetResults().AddFoundFile(
      new FoundFileItem(L"old.png", L"D:\\backup\\2019\\", L"2019-05-21  10:00", 4096, 16));
  frame->GetScanControl()->m_bStop.store(true);
  frame->StartResultFeed();
  PumpUntil([&] { return !frame->HasTimer(kResultRefreshTimer); }, 10000);
  PumpUntil([&] { return !frame->GetResultTree(kFilterDateTree)->Ctrl().IsFilling(); }, 5000);
  const std::pair<const wchar_t*, const char*> options[] = {
      {L"optTypeFilter", "category"}, {L"optPathFilter", "folder"}, {L"optTimeFilter", "date"}};
  for (auto [option, what] : options) {
    frame->FindControl<COptionUI>(option)->Selected(true, false);
    frame->GetPaintManager()->SendNotify(frame->FindControl(option), notify::kClick);
    CCheckTreeView* tree = frame->GetResultTree(frame->GetVisibleTree());
    tree->expandAll();
    // A checked branch: the second node below the root and everything under it.
    CCheckTreeCtrl& ctrl = tree->Ctrl();
    const auto& top = ctrl.Nodes().GetChildren(ctrl.Nodes().GetRoot());
    if (top.size() > 1) ctrl.OnClick(top[1], TreeHitPart::kStateIcon);
    PumpFor(100);
    ASSERT_FALSE(
        apptest::SaveScreenshot(frame->GetWidget(), std::string("main_window_result_tree_") + what).isNull());
  }
  apptest::CloseMainWindow(frame);
  g_nScanMode = 0;
}

}  // namespace
