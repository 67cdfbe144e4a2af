// The shared tree logic: check propagation, click messages, the fill protocol, the width
// clamp and the redraw cycle, on a plain kind whose entries are "/"-separated node paths.
#include "results/check_tree.h"

#include <gtest/gtest.h>

#include <map>

#include "tree_test_support.h"

namespace {

using namespace qxresults;
using namespace treetest;

// Entry "a/a1" makes node a at the top and a1 below it; a leaf's key is its label.
class CPlainTree : public CCheckTreeCtrl {
 public:
  bool AddEntry(const std::wstring& text, int checked) override {
    TreeItem parent = kTreeNone;
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t end = text.find(L'/', pos);
      if (end == std::wstring::npos) end = text.size();
      const std::wstring label = text.substr(pos, end - pos);
      TreeItem item = Child(m_nodes, parent, label);
      if (item == kTreeNone) {
        item =
            m_nodes.Insert(parent, TreeInsertAt::kLast, label, 0, checked ? kStateChecked : kStateUnchecked);
      }
      parent = item;
      pos = end + 1;
    }
    ++added;
    return true;
  }
  bool AddLeafKey(TreeItem leaf, std::vector<std::wstring>& keys) const override {
    keys.push_back(m_nodes.GetText(leaf));
    return true;
  }
  bool GetSelectionKeys(std::vector<std::wstring>&) const override { return false; }
  bool GetCheckedKeys(std::vector<std::wstring>& keys) const override { return CheckedKeysUnderRoot(keys); }
  bool GetClickedNodeKey(std::wstring&) const override { return false; }
  int OnReset() override {
    ++resets;
    return 1;
  }
  int added = 0;
  int resets = 0;
};

// r with children a (a1, a2) and b.
struct Shape {
  CPlainTree tree;
  std::map<std::wstring, TreeItem> node;
  Shape() {
    Fill(tree, {L"r/a/a1", L"r/a/a2", L"r/b"});
    node[L"r"] = tree.Nodes().GetRoot();
    node[L"a"] = Child(tree.Nodes(), node[L"r"], L"a");
    node[L"b"] = Child(tree.Nodes(), node[L"r"], L"b");
    node[L"a1"] = Child(tree.Nodes(), node[L"a"], L"a1");
    node[L"a2"] = Child(tree.Nodes(), node[L"a"], L"a2");
  }
  // Sets the checked nodes (the others unchecked).
  void Check(const std::wstring& names) {
    for (auto& [name, item] : node) tree.Nodes().SetStateImage(item, kStateUnchecked);
    for (auto& [name, item] : node) {
      if ((L" " + names + L" ").find(L" " + name + L" ") != std::wstring::npos) {
        tree.Nodes().SetStateImage(item, kStateChecked);
      }
    }
  }
  std::wstring Checked() {
    std::wstring out;
    for (const wchar_t* name : {L"r", L"a", L"a1", L"a2", L"b"}) {
      if (tree.Nodes().GetStateImage(node[name]) == kStateChecked)
        out += (out.empty() ? L"" : L" ") + std::wstring(name);
    }
    return out;
  }
};

TEST(CheckTreeTest, ClickOnABoxPropagatesDownAndUp) {
  struct Case {
    const wchar_t* before;
    const wchar_t* clicked;
    const wchar_t* after;
  };
  const Case cases[] = {
      // Checking a node with children checks them; an ancestor with an unchecked other child stays unchecked.
      {L"", L"a", L"a a1 a2"},
      // ... and becomes checked when every other child is.
      {L"b", L"a", L"r a a1 a2 b"},
      // The last unchecked leaf checks its folder and the root.
      {L"a2 b", L"a1", L"r a a1 a2 b"},
      // Unchecking a leaf unchecks every ancestor up to the top.
      {L"r a a1 a2 b", L"a1", L"a2 b"},
      // Unchecking a node with children unchecks its subtree and the root.
      {L"r a a1 a2 b", L"a", L"b"},
      // The root takes its whole tree with it.
      {L"a1", L"r", L"r a a1 a2 b"},
  };
  for (const Case& c : cases) {
    Shape s;
    s.Check(c.before);
    s.tree.OnClick(s.node[c.clicked], TreeHitPart::kStateIcon);
    EXPECT_EQ(s.Checked(), c.after) << "before '" << std::string(c.before, c.before + wcslen(c.before))
                                    << "', clicked " << std::string(c.clicked, c.clicked + wcslen(c.clicked));
    EXPECT_EQ(s.tree.GetClickedItem(), s.node[c.clicked]);
  }
}

TEST(CheckTreeTest, ClicksPostTheirMessagesInOrder) {
  Shape s;
  CPostRecorder rec;
  s.tree.SetParentWindow(rec.Id());
  rec.Take();

  s.Check(L"a1");
  s.tree.OnClick(s.node[L"a1"], TreeHitPart::kIconOrLabel);
  EXPECT_EQ(rec.Take(),
            (std::vector<std::pair<uint32_t, uintptr_t>>{{kWmTreeSelectState, 1}, {kWmTreeSelect, 0}}));
  EXPECT_EQ(s.tree.Nodes().GetSelection(), s.node[L"a1"]);

  s.tree.OnClick(s.node[L"b"], TreeHitPart::kIconOrLabel);
  EXPECT_EQ(rec.Take(),
            (std::vector<std::pair<uint32_t, uintptr_t>>{{kWmTreeSelectState, 0}, {kWmTreeSelect, 0}}));

  s.tree.OnClick(s.node[L"b"], TreeHitPart::kStateIcon);
  EXPECT_EQ(rec.Take(),
            (std::vector<std::pair<uint32_t, uintptr_t>>{{kWmTreeCheckBegin, 0}, {kWmTreeCheck, 0}}));

  // Beside every node, or on a part that is neither box, icon nor label: nothing.
  s.tree.OnClick(kTreeNone, TreeHitPart::kNothing);
  s.tree.OnClick(s.node[L"b"], TreeHitPart::kOther);
  EXPECT_TRUE(rec.Take().empty());
}

TEST(CheckTreeTest, CheckedKeysFollowTheLastClickedNode) {
  Shape s;
  // After the fill the root counts as clicked: its own box decides.
  s.tree.SetClickedItem(s.node[L"r"]);
  std::vector<std::wstring> keys;
  s.tree.GetCheckedKeys(keys);
  EXPECT_EQ(keys, std::vector<std::wstring>{kUncheckAllKey});
  s.tree.OnClick(s.node[L"r"], TreeHitPart::kStateIcon);
  s.tree.GetCheckedKeys(keys);
  EXPECT_EQ(keys, std::vector<std::wstring>{kCheckAllKey});
  // A click below the root: every checked leaf once, in tree order.
  s.tree.OnClick(s.node[L"a2"], TreeHitPart::kStateIcon);
  s.tree.GetCheckedKeys(keys);
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"a1", L"b"}));
  s.Check(L"");
  s.tree.GetCheckedKeys(keys);
  EXPECT_EQ(keys, std::vector<std::wstring>{kUncheckAllKey});
}

TEST(CheckTreeTest, CheckAllWorksOnTheSelectedNodeOrTheRoot) {
  Shape s;
  s.tree.Nodes().Select(kTreeNone);
  s.tree.ApplyCheckAll(true);
  EXPECT_EQ(s.Checked(), L"r a a1 a2 b");
  EXPECT_EQ(s.tree.GetClickedItem(), s.node[L"r"]);
  s.tree.Nodes().Select(s.node[L"a"]);
  s.tree.ApplyCheckAll(false);
  EXPECT_EQ(s.Checked(), L"b");
  EXPECT_EQ(s.tree.GetClickedItem(), s.node[L"a"]);
}

TEST(CheckTreeTest, FillTakesEntriesInOrderUntilTheSentinel) {
  CPlainTree tree;
  tree.StartFill();
  tree.PushEntry(L"x", 0);
  tree.PushEntry(L"y", 1);
  tree.PushEntry(kTreeDataEnd, 1);
  tree.PushEntry(L"behind", 0);
  // A batch takes at most the entries it is allowed.
  EXPECT_TRUE(tree.DrainFill(std::chrono::seconds(1), 1));
  EXPECT_EQ(Labels(tree.Nodes(), kTreeNone), std::vector<std::wstring>{L"x"});
  EXPECT_FALSE(tree.DrainFill(std::chrono::seconds(1)));
  EXPECT_FALSE(tree.IsFilling());
  EXPECT_EQ(Labels(tree.Nodes(), kTreeNone), (std::vector<std::wstring>{L"x", L"y"}));
  EXPECT_EQ(tree.Nodes().GetStateImage(Child(tree.Nodes(), kTreeNone, L"y")), kStateChecked);
  // What was queued behind the sentinel is gone with the queue.
  EXPECT_EQ(tree.QueuedCount(), 0u);
}

TEST(CheckTreeTest, LongQueuesKeepTheirOrderAcrossFills) {
  // Thousands of entries, more than one chunk of the queue, and a sentinel in the middle.
  CPlainTree tree;
  for (int round = 0; round < 2; ++round) {
    tree.StartFill();
    for (int i = 0; i < 5000; ++i)
      tree.PushEntry(i == 3000 ? std::wstring(kTreeDataEnd) : std::to_wstring(i), 0);
    while (tree.DrainFill(std::chrono::seconds(1), 700)) {
    }
    const auto& top = tree.Nodes().GetChildren(kTreeNone);
    ASSERT_EQ(top.size(), 3000u);
    EXPECT_EQ(tree.Nodes().GetText(top.front()), L"0");
    EXPECT_EQ(tree.Nodes().GetText(top.back()), L"2999");
    EXPECT_EQ(tree.QueuedCount(), 0u);
    tree.Reset();
  }
}

TEST(CheckTreeTest, SentinelFirstEndsTheFillWithNothingInserted) {
  CPlainTree tree;
  tree.StartFill();
  tree.PushEntry(kTreeDataEnd, 1);
  tree.PushEntry(L"x", 0);
  EXPECT_FALSE(tree.DrainFill(std::chrono::seconds(1)));
  EXPECT_EQ(tree.Nodes().Size(), 0u);
  EXPECT_EQ(tree.added, 0);
}

TEST(CheckTreeTest, EmptyQueueKeepsTheFillWaiting) {
  CPlainTree tree;
  tree.StartFill();
  EXPECT_TRUE(tree.DrainFill(std::chrono::milliseconds(1)));
  EXPECT_TRUE(tree.IsFilling());
  tree.PushEntry(L"late", 0);
  EXPECT_TRUE(tree.DrainFill(std::chrono::milliseconds(10)));
  EXPECT_EQ(tree.added, 1);
}

TEST(CheckTreeTest, ResetRequestedDuringAFillWaitsForItsEnd) {
  CPlainTree tree;
  tree.StartFill();
  tree.PushEntry(L"x", 0);
  tree.DrainFill(std::chrono::seconds(1));
  tree.RequestReset();
  EXPECT_EQ(tree.Nodes().Size(), 1u);
  tree.PushEntry(L"y", 0);
  tree.PushEntry(kTreeDataEnd, 1);
  tree.DrainFill(std::chrono::seconds(1));
  EXPECT_EQ(tree.Nodes().Size(), 0u);
  EXPECT_EQ(tree.resets, 1);
  // When no fill runs, at once.
  Fill(tree, {L"z"});
  tree.RequestReset();
  EXPECT_EQ(tree.Nodes().Size(), 0u);
  EXPECT_EQ(tree.GetClickedItem(), kTreeNone);
}

TEST(CheckTreeTest, StopAndRestartEmptyTheTree) {
  CPlainTree tree;
  tree.StartFill();
  tree.PushEntry(L"x", 0);
  tree.DrainFill(std::chrono::seconds(1));
  tree.PushEntry(L"waiting", 0);
  tree.StopFill();
  EXPECT_FALSE(tree.IsFilling());
  EXPECT_EQ(tree.Nodes().Size(), 0u);
  EXPECT_EQ(tree.QueuedCount(), 0u);

  // A restart while a fill runs: the old fill ends and the tree starts over empty.
  tree.StartFill();
  tree.PushEntry(L"old", 0);
  tree.DrainFill(std::chrono::seconds(1));
  tree.PushEntry(L"old-waiting", 0);
  tree.StartFill();
  EXPECT_TRUE(tree.IsFilling());
  EXPECT_EQ(tree.Nodes().Size(), 0u);
  tree.PushEntry(L"new", 0);
  tree.PushEntry(kTreeDataEnd, 1);
  tree.DrainFill(std::chrono::seconds(1));
  EXPECT_EQ(Labels(tree.Nodes(), kTreeNone), std::vector<std::wstring>{L"new"});
}

TEST(CheckTreeTest, DraggedWidthIsClampedAndReported) {
  CPlainTree tree;
  CPostRecorder rec;
  tree.SetParentWindow(rec.Id());
  const std::pair<int, int> cases[] = {{150, 200}, {200, 200}, {320, 320}, {400, 400}, {500, 400}, {-5, 200}};
  for (auto [proposed, expected] : cases) {
    EXPECT_EQ(tree.OnSizing(proposed), expected);
    EXPECT_EQ(rec.Take(),
              (std::vector<std::pair<uint32_t, uintptr_t>>{{kWmTreeResize, uintptr_t(expected)}}));
  }
}

class CRecordingHost : public ITreeFillHost {
 public:
  void OnFillStarted() override { log.push_back(L"start"); }
  void OnFillEnded() override { log.push_back(L"end"); }
  void SetRedraw(bool on) override { log.push_back(on ? L"redraw on" : L"redraw off"); }
  void SetRedrawTimer(uint32_t ms) override { log.push_back(L"timer " + std::to_wstring(ms)); }
  std::vector<std::wstring> log;
};

TEST(CheckTreeTest, RedrawIsOnTenOfEveryFiveHundredTenMilliseconds) {
  CPlainTree tree;
  CRecordingHost host;
  tree.SetFillHost(&host);
  tree.StartFill();
  tree.OnRedrawTimer();
  tree.OnRedrawTimer();
  tree.PushEntry(kTreeDataEnd, 1);
  tree.DrainFill(std::chrono::seconds(1));
  EXPECT_EQ(host.log,
            (std::vector<std::wstring>{L"timer 500", L"start", L"timer 10", L"redraw on", L"timer 500",
                                       L"redraw off", L"timer 0", L"redraw on", L"end"}));
  tree.SetFillHost(nullptr);
}

TEST(CheckTreeTest, SortedInsertIgnoresCaseAndKeepsEqualsInOrder) {
  CTreeNodes nodes;
  for (const wchar_t* t : {L"b", L"A", L"c", L"a", L"B"})
    nodes.Insert(kTreeNone, TreeInsertAt::kSort, t, 0, 1);
  nodes.Insert(kTreeNone, TreeInsertAt::kFirst, L"zz", 0, 1);
  EXPECT_EQ(Labels(nodes, kTreeNone), (std::vector<std::wstring>{L"zz", L"A", L"a", L"b", L"B", L"c"}));
  for (size_t i = 0; i < nodes.GetChildren(kTreeNone).size(); ++i) {
    EXPECT_EQ(nodes.GetRow(nodes.GetChildren(kTreeNone)[i]), static_cast<int>(i));
  }
}

TEST(CheckTreeTest, LabelsAreReadBackAtMost259Characters) {
  CPlainTree tree;
  Fill(tree, {std::wstring(400, L'x')});
  std::wstring label;
  EXPECT_TRUE(tree.GetItemLabel(tree.Nodes().GetRoot(), label));
  EXPECT_EQ(label.size(), kMaxItemLabel);
  EXPECT_FALSE(tree.GetItemLabel(kTreeNone, label));
  EXPECT_TRUE(label.empty());
}

}  // namespace
