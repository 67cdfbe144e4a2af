// The trees' window, offscreen: nodes appear as the fill runs from the event loop, mouse
// clicks on a box or a label post their messages and change the boxes, the right edge
// resizes within its limits, and a fill of many entries keeps the event loop turning.
#include "results/check_tree_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <chrono>
#include <cstdlib>

#include "results/category_tree.h"
#include "results/folder_tree.h"
#include "tree_test_support.h"
#include "ui/application.h"

namespace {

using namespace qxresults;
using namespace treetest;

class ViewEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char arg0[] = "test_results_view";
    static char* argv[] = {arg0, nullptr};
    qx::ui::CUiApplication::Init(argc, argv);
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ViewEnvironment);

void SendMouse(QWidget* w, QEvent::Type type, const QPoint& pos) {
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent ev(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &ev);
}

void ClickAt(QWidget* w, const QPoint& pos) {
  SendMouse(w, QEvent::MouseButtonPress, pos);
  SendMouse(w, QEvent::MouseButtonRelease, pos);
}

bool PumpUntil(const std::function<bool()>& cond, uint32_t ms = 5000) {
  return qx::ui::CUiApplication::WaitWithPump(cond, ms);
}

class CheckTreeViewTest : public ::testing::Test {
 protected:
  void SetUp() override { SetEnglishTreeTexts(); }
};

TEST_F(CheckTreeViewTest, FillShowsNodesAndClicksPostMessages) {
  CPostRecorder rec;
  CCheckTreeView view(std::make_unique<CTypeTreeCtrl>());
  view.Create(nullptr, rec.Id(), kCategoryTreeId);
  view.resize(240, 300);
  view.show();
  auto& ctrl = view.Ctrl();
  ctrl.StartFill();
  for (const wchar_t* e : {L"jpg", L"png", L"mp3", L"doc"}) ctrl.PushEntry(e, 0);
  ctrl.PushEntry(kTreeDataEnd, 1);
  ASSERT_TRUE(PumpUntil([&] { return !ctrl.IsFilling(); }));
  EXPECT_EQ(view.model()->rowCount(QModelIndex()), 1);
  const QModelIndex root = view.model()->index(0, 0, QModelIndex());
  EXPECT_EQ(view.model()->data(root).toString(), QStringLiteral("All Types(4)"));
  EXPECT_EQ(view.model()->rowCount(root), 3);
  EXPECT_TRUE(view.isExpanded(root));
  rec.Take();

  // The box of "Pictures": it and its extensions are checked, the root is not.
  const TreeItem pictures = Child(ctrl.Nodes(), ctrl.Nodes().GetRoot(), L"Pictures(2)");
  ClickAt(view.viewport(), view.CheckBoxRect(pictures).center());
  EXPECT_EQ(ctrl.Nodes().GetStateImage(pictures), kStateChecked);
  EXPECT_EQ(ctrl.Nodes().GetStateImage(ctrl.Nodes().GetChild(pictures)), kStateChecked);
  EXPECT_EQ(ctrl.Nodes().GetStateImage(ctrl.Nodes().GetRoot()), kStateUnchecked);
  EXPECT_EQ(rec.Take(),
            (std::vector<std::pair<uint32_t, uintptr_t>>{{kWmTreeCheckBegin, 0}, {kWmTreeCheck, 0}}));

  // Its label: selected, with the state of its box.
  ClickAt(view.viewport(), view.LabelRect(pictures).center());
  EXPECT_EQ(ctrl.Nodes().GetSelection(), pictures);
  EXPECT_EQ(view.currentIndex(), view.IndexOf(pictures));
  EXPECT_EQ(rec.Take(),
            (std::vector<std::pair<uint32_t, uintptr_t>>{{kWmTreeSelectState, 1}, {kWmTreeSelect, 0}}));

  // Beside every node: nothing.
  ClickAt(view.viewport(), QPoint(100, view.viewport()->height() - 3));
  EXPECT_TRUE(rec.Take().empty());
}

TEST_F(CheckTreeViewTest, RightEdgeResizesWithinItsLimits) {
  CPostRecorder rec;
  CCheckTreeView view(std::make_unique<CPathTreeCtrl>());
  view.Create(nullptr, rec.Id(), kFolderTreeId);
  view.resize(220, 200);
  view.show();
  QWidget* vp = view.viewport();
  const QPoint edge(vp->width() - 2, 20);
  SendMouse(vp, QEvent::MouseMove, edge);
  EXPECT_EQ(vp->cursor().shape(), Qt::SizeHorCursor);
  SendMouse(vp, QEvent::MouseButtonPress, edge);
  SendMouse(vp, QEvent::MouseMove, QPoint(600, 20));
  EXPECT_EQ(view.width(), 400);
  SendMouse(vp, QEvent::MouseMove, QPoint(100, 20));
  EXPECT_EQ(view.width(), 200);
  SendMouse(vp, QEvent::MouseButtonRelease, QPoint(100, 20));
  const auto msgs = rec.Take();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0], (std::pair<uint32_t, uintptr_t>{kWmTreeResize, 400}));
  EXPECT_EQ(msgs[1], (std::pair<uint32_t, uintptr_t>{kWmTreeResize, 200}));
}

TEST_F(CheckTreeViewTest, LargeFillKeepsTheEventLoopTurning) {
  CCheckTreeView view(std::make_unique<CPathTreeCtrl>());
  view.Create(nullptr, qx::kNoWindow, kFolderTreeId);
  view.resize(240, 300);
  view.show();
  auto& ctrl = view.Ctrl();
  ctrl.StartFill();
  for (int i = 0; i < 60000; ++i) ctrl.PushEntry(L"C:\\dir" + std::to_wstring(i % 3000) + L"\\sub\\", 0);
  ctrl.PushEntry(kTreeDataEnd, 1);
  // A timer of the event loop keeps firing while the fill runs in batches.
  int ticks = 0;
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
  heartbeat.start(1);
  ASSERT_TRUE(PumpUntil([&] { return !ctrl.IsFilling(); }, 60000));
  EXPECT_GT(ticks, 1);
  EXPECT_EQ(static_cast<CPathTreeCtrl&>(ctrl).GetDriveCount(), 1);
  EXPECT_EQ(view.model()->rowCount(view.model()->index(0, 0, QModelIndex())), 3000);
  // Redraw is on again once the fill is over.
  EXPECT_TRUE(view.viewport()->updatesEnabled());
}

}  // namespace
