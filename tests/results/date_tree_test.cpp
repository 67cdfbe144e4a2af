// The date tree: counted year and month-and-day nodes, and date keys under date formats
// with one or two separators.
#include "results/date_tree.h"

#include <gtest/gtest.h>

#include "tree_test_support.h"

namespace {

using namespace qxresults;
using namespace treetest;

// Feeds time texts into a CTimeTreeCtrl and checks the nodes, boxes and keys that come out. A text
// such as "2019-05-21  10:00" becomes a path of root, year and month-and-day, and the tests walk
// it downwards with GetChild or by label. Keys are then asked for by selection, by check box or by
// the last click. Labels depend on the global g_strDateFormat, which one test overwrites and
// leaves changed, so SetEnglishTreeTexts runs on both sides of each test.
class DateTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { SetEnglishTreeTexts(); }
  void TearDown() override { SetEnglishTreeTexts(); }
  CTimeTreeCtrl tree;
};

TEST_F(DateTreeTest, TimeTextsBecomeCountedNodes) {
  Fill(tree, {L"2019-05-21  10:00", L"2019-05-22  11:30"});
  const TreeItem root = tree.Nodes().GetRoot();
  EXPECT_EQ(tree.Nodes().GetText(root), L"All Dates(2)");
  EXPECT_EQ(Labels(tree.Nodes(), root), std::vector<std::wstring>{L"2019(2)"});
  const TreeItem year = tree.Nodes().GetChild(root);
  EXPECT_EQ(Labels(tree.Nodes(), year), (std::vector<std::wstring>{L"05-21(1)", L"05-22(1)"}));
  EXPECT_TRUE(tree.Nodes().IsExpanded(root));
  EXPECT_EQ(tree.Nodes().GetSelection(), root);
  EXPECT_EQ(tree.GetClickedItem(), root);
}

// The last argument of Fill is the check state for nodes the fill creates. The second fill passes
// 0, but its text finds its nodes there already, so they keep their checked boxes and only their
// counts go from 1 to 2.
TEST_F(DateTreeTest, SameTextTwiceOnlyCounts) {
  Fill(tree, {L"2019-05-21  10:00"}, 1);
  const size_t nodes = tree.Nodes().Size();
  Fill(tree, {L"2019-05-21  10:00"}, 0);
  EXPECT_EQ(tree.Nodes().Size(), nodes);
  const TreeItem root = tree.Nodes().GetRoot();
  const TreeItem year = tree.Nodes().GetChild(root);
  const TreeItem day = tree.Nodes().GetChild(year);
  EXPECT_EQ(tree.Nodes().GetText(root), L"All Dates(2)");
  EXPECT_EQ(tree.Nodes().GetText(year), L"2019(2)");
  EXPECT_EQ(tree.Nodes().GetText(day), L"05-21(2)");
  for (TreeItem n : {root, year, day}) EXPECT_EQ(tree.Nodes().GetStateImage(n), kStateChecked);
}

TEST_F(DateTreeTest, KeysAreYearMonthDayUnderEveryFormat) {
  struct Case {
    const wchar_t* format;
    const wchar_t* label;
    const wchar_t* key;
  };
  // The label with the month sign is split into two literals because a hex escape takes in every
  // hex digit after it: "\x670821" would be read as one character.
  const Case cases[] = {
      {L"%s-%s", L"05-21(1)", L"2019-05-21"},
      {L"%s\x6708%s\x65E5",
       L"05\x6708"
       L"21\x65E5(1)",
       L"2019-05-21"},  // month and day signs
      {L"%s/%s.", L"05/21.(1)", L"2019-05-21"},
      // No separator: month and day cannot be told apart, no key.
      {L"%s%s", L"0521(1)", nullptr},
  };
  for (const Case& c : cases) {
    // The format must be set before the tree is filled, since the month-and-day label is built
    // with it.
    g_strDateFormat = c.format;
    CTimeTreeCtrl t;
    Fill(t, {L"2019-05-21  10:00"});
    const TreeItem day = t.Nodes().GetChild(t.Nodes().GetChild(t.Nodes().GetRoot()));
    EXPECT_EQ(t.Nodes().GetText(day), c.label);
    std::vector<std::wstring> keys;
    EXPECT_EQ(t.AddLeafKey(day, keys), c.key != nullptr);
    EXPECT_EQ(keys, c.key ? std::vector<std::wstring>{c.key} : std::vector<std::wstring>{});
  }
}

TEST_F(DateTreeTest, SelectionKeys) {
  Fill(tree, {L"2019-05-21  10:00", L"2020-01-02  00:00"});
  const TreeItem root = tree.Nodes().GetRoot();
  const TreeItem year = Child(tree.Nodes(), root, L"2019(1)");
  std::vector<std::wstring> keys;
  tree.Nodes().Select(root);
  // The root stands for all dates, so it yields no key and the call returns false.
  EXPECT_FALSE(tree.GetSelectionKeys(keys));
  tree.Nodes().Select(year);
  EXPECT_TRUE(tree.GetSelectionKeys(keys));
  EXPECT_EQ(keys, std::vector<std::wstring>{L"2019"});
  keys.clear();
  tree.Nodes().Select(tree.Nodes().GetChild(year));
  EXPECT_TRUE(tree.GetSelectionKeys(keys));
  EXPECT_EQ(keys, std::vector<std::wstring>{L"2019-05-21"});
}

TEST_F(DateTreeTest, CheckedAndClickedKeys) {
  Fill(tree, {L"2019-05-21  10:00", L"2019-05-22  10:00", L"2020-01-02  00:00"});
  const TreeItem root = tree.Nodes().GetRoot();
  std::vector<std::wstring> keys;
  // The boxes start unchecked, so this click checks the whole tree. A fully checked tree is
  // reported as the single kCheckAllKey, and the clicked root has no key of its own.
  tree.OnClick(root, TreeHitPart::kStateIcon);
  tree.GetCheckedKeys(keys);
  EXPECT_EQ(keys, std::vector<std::wstring>{kCheckAllKey});
  std::wstring key;
  EXPECT_FALSE(tree.GetClickedNodeKey(key));

  const TreeItem y2019 = Child(tree.Nodes(), root, L"2019(2)");
  tree.OnClick(tree.Nodes().GetChild(y2019), TreeHitPart::kStateIcon);  // uncheck 05-21
  // The vector still holds kCheckAllKey from the first call, so this also shows that
  // GetCheckedKeys replaces the old contents. With 05-21 unchecked the tree is no longer complete,
  // and the remaining checked days are listed one by one.
  tree.GetCheckedKeys(keys);
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"2019-05-22", L"2020-01-02"}));
  EXPECT_TRUE(tree.GetClickedNodeKey(key));
  EXPECT_EQ(key, L"2019-05-21");
  tree.OnClick(y2019, TreeHitPart::kStateIcon);
  EXPECT_TRUE(tree.GetClickedNodeKey(key));
  EXPECT_EQ(key, L"2019");
}

TEST_F(DateTreeTest, TextsWithoutADateAreIgnored) {
  // A text needs both hyphens: "2019-0521" fails for want of the second. A refused text adds
  // nothing, not even the root.
  for (const wchar_t* text : {L"", L"2019", L"2019-", L"2019-0521", L"unknown"}) {
    EXPECT_FALSE(tree.AddEntry(text, 0));
  }
  EXPECT_EQ(tree.Nodes().Size(), 0u);
}

}  // namespace
