// The category tree: counted category and extension nodes, category labels and the keys of
// selections and clicks.
#include "results/category_tree.h"

#include <gtest/gtest.h>

#include "tree_test_support.h"

namespace {

using namespace qxresults;
using namespace treetest;

// Checks how extensions are grouped and counted in the category tree, and which keys come back
// from selections, clicks and check boxes. The tests fill the fixture's tree, find nodes by their
// full label with the count, such as "Audio(2)", then act on a node and compare the keys. Category
// names are global texts that a test may replace, so they are set to English before and after each
// test to keep a change from leaking into the next.
class CategoryTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { SetEnglishTreeTexts(); }
  void TearDown() override { SetEnglishTreeTexts(); }
  CTypeTreeCtrl tree;
};

TEST_F(CategoryTreeTest, ExtensionsAreCountedUnderTheirCategory) {
  Fill(tree, {L"mp3", L"mp3", L"doc", L"JPG", L"jpg"});
  const TreeItem root = tree.Nodes().GetRoot();
  EXPECT_EQ(tree.Nodes().GetText(root), L"All Types(5)");
  EXPECT_EQ(Labels(tree.Nodes(), root),
            (std::vector<std::wstring>{L"Audio(2)", L"Documents(1)", L"Pictures(2)"}));
  EXPECT_EQ(Labels(tree.Nodes(), Child(tree.Nodes(), root, L"Audio(2)")),
            std::vector<std::wstring>{L"mp3(2)"});
  // Leaves differ by case while the category lookup ignores it, so JPG and jpg are two nodes of
  // one that add up to Pictures(2).
  EXPECT_EQ(Labels(tree.Nodes(), Child(tree.Nodes(), root, L"Pictures(2)")),
            (std::vector<std::wstring>{L"JPG(1)", L"jpg(1)"}));
  EXPECT_EQ(tree.Nodes().GetImage(Child(tree.Nodes(), root, L"Audio(2)")), FILE_CATEGORY_AUDIO);
  EXPECT_EQ(tree.GetClickedItem(), root);
}

TEST_F(CategoryTreeTest, CategoryNamesFollowTheFirstListThatHoldsTheExtension) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"webm", L"Pictures"}, {L"cda", L"Audio"},  {L"eps", L"Pictures"}, {L"ai", L"Pictures"},
      {L"fdb", L"Documents"}, {L"mkv", L"Videos"}, {L"PST", L"Email"},    {L"unknow", L"Other"},
      {L"xyz", L"Other"},     {L"", L"Other"},
  };
  for (auto [ext, name] : cases) EXPECT_EQ(GetExtensionCategoryName(ext), name);
  EXPECT_EQ(GetCategoryName(0), L"Other");
  // Numbers without a category of their own fall back to Other instead of failing.
  EXPECT_EQ(GetCategoryName(7), L"Other");
  EXPECT_TRUE(IsCategoryName(L"Videos"));
  EXPECT_TRUE(IsCategoryName(L"Other"));
  EXPECT_FALSE(IsCategoryName(L"All Types"));
  EXPECT_FALSE(IsCategoryName(L"mp4"));
  // Unlike the extension lookup, where PST finds Email, category names must match in case.
  EXPECT_FALSE(IsCategoryName(L"videos"));
}

TEST_F(CategoryTreeTest, SelectionKeys) {
  Fill(tree, {L"jpg", L"png", L"mp3"});
  const TreeItem root = tree.Nodes().GetRoot();
  const TreeItem pictures = Child(tree.Nodes(), root, L"Pictures(2)");
  std::vector<std::wstring> keys;
  tree.Nodes().Select(root);
  // The root yields no keys and false, a category yields its extensions without counts, and a leaf
  // yields just itself.
  EXPECT_FALSE(tree.GetSelectionKeys(keys));
  tree.Nodes().Select(pictures);
  EXPECT_TRUE(tree.GetSelectionKeys(keys));
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"jpg", L"png"}));
  keys.clear();
  tree.Nodes().Select(tree.Nodes().GetChild(pictures));
  EXPECT_TRUE(tree.GetSelectionKeys(keys));
  EXPECT_EQ(keys, std::vector<std::wstring>{L"jpg"});
}

TEST_F(CategoryTreeTest, EmptyExtensionCountsUnderOtherWithoutAKey) {
  Fill(tree, {L""});
  const TreeItem other = Child(tree.Nodes(), tree.Nodes().GetRoot(), L"Other(1)");
  ASSERT_NE(other, kTreeNone);
  std::vector<std::wstring> keys;
  // The entry is still counted in the tree, but false and an untouched vector keep an empty key
  // out of the result.
  EXPECT_FALSE(tree.AddLeafKey(tree.Nodes().GetChild(other), keys));
  EXPECT_TRUE(keys.empty());
}

TEST_F(CategoryTreeTest, ClickedKeyAndLeafKeysCutAtTheSameParenthesis) {
  // A language whose category label holds "(" itself.
  g_strPicture = L"Pictures (images)";
  // The replaced text must be in place before the fill, which builds it into the node label.
  Fill(tree, {L"jpg", L"a(b"});
  const TreeItem root = tree.Nodes().GetRoot();
  const TreeItem pictures = Child(tree.Nodes(), root, L"Pictures (images)(1)");
  ASSERT_NE(pictures, kTreeNone);
  std::wstring key;
  tree.SetClickedItem(pictures);
  EXPECT_TRUE(tree.GetClickedNodeKey(key));
  // The label is "Pictures (images)(1)", so only a cut at the last "(" leaves the full name; a cut
  // at the first would leave "Pictures " and fail the category check below.
  EXPECT_EQ(key, L"Pictures (images)");
  EXPECT_TRUE(IsCategoryName(key));
  // An extension with "(" keeps it, in both keys.
  const TreeItem odd = tree.Nodes().GetChild(Child(tree.Nodes(), root, L"Other(1)"));
  tree.SetClickedItem(odd);
  EXPECT_TRUE(tree.GetClickedNodeKey(key));
  EXPECT_EQ(key, L"a(b");
  std::vector<std::wstring> keys;
  tree.AddLeafKey(odd, keys);
  EXPECT_EQ(keys, std::vector<std::wstring>{L"a(b"});
}

TEST_F(CategoryTreeTest, CheckedKeys) {
  Fill(tree, {L"jpg", L"png", L"mp3"});
  const TreeItem root = tree.Nodes().GetRoot();
  std::vector<std::wstring> keys;
  tree.GetCheckedKeys(keys);
  EXPECT_EQ(keys, std::vector<std::wstring>{kUncheckAllKey});
  tree.OnClick(Child(tree.Nodes(), root, L"Pictures(2)"), TreeHitPart::kStateIcon);
  // The vector still holds kUncheckAllKey here, so the exact match also shows that GetCheckedKeys
  // replaces old contents. The unchecked mp3 is left out.
  tree.GetCheckedKeys(keys);
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"jpg", L"png"}));
  std::wstring key;
  EXPECT_TRUE(tree.GetClickedNodeKey(key));
  EXPECT_EQ(key, L"Pictures");
}

}  // namespace
