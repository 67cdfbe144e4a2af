// The folder tree: nodes from folder paths, the root-files node, keys of selections, checks
// and clicks, with one drive and with two.
#include "results/folder_tree.h"

#include <gtest/gtest.h>

#include "tree_test_support.h"

namespace {

using namespace qxresults;
using namespace treetest;

// Fills a CPathTreeCtrl with folder paths and checks the drive and folder nodes, their boxes and
// the keys they give. Paths are split into labels below a drive node, and the tests find nodes
// again by those labels through Node. Keys come from three sources: the selection, the checked
// boxes and the last clicked item. Several answers depend on the number of drives in the tree,
// because a sole drive stands for every result while one of two drives stands only for itself.
class FolderTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { SetEnglishTreeTexts(); }
  TreeItem Node(std::initializer_list<const wchar_t*> path) {
    // kTreeNone stands for the level above the drives, so the first label is looked up among the
    // drive nodes.
    TreeItem item = kTreeNone;
    for (const wchar_t* label : path) item = Child(tree.Nodes(), item, label);
    return item;
  }
  std::vector<std::wstring> CheckedKeys() {
    std::vector<std::wstring> keys;
    tree.GetCheckedKeys(keys);
    return keys;
  }
  CPathTreeCtrl tree;
};

TEST_F(FolderTreeTest, PathsBecomeDriveAndFolderNodes) {
  // The lower-case "c:" joins the existing C: node, so there is still one drive. "C:\a\b\" reuses
  // a and adds only b.
  Fill(tree, {L"C:\\a\\", L"c:\\b\\", L"C:\\a\\b\\"});
  EXPECT_EQ(Labels(tree.Nodes(), kTreeNone), std::vector<std::wstring>{L"C:"});
  EXPECT_EQ(Labels(tree.Nodes(), Node({L"C:"})), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(Labels(tree.Nodes(), Node({L"C:", L"a"})), std::vector<std::wstring>{L"b"});
  EXPECT_EQ(tree.GetDriveCount(), 1);
  EXPECT_EQ(tree.Nodes().GetImage(Node({L"C:"})), 0);
  EXPECT_EQ(tree.Nodes().GetImage(Node({L"C:", L"a"})), 1);
  EXPECT_EQ(tree.GetNodePath(Node({L"C:", L"a", L"b"})), L"C:\\a\\b\\");
  EXPECT_EQ(tree.GetNodePath(Node({L"C:"})), L"C:\\");
}

TEST_F(FolderTreeTest, SamePathTwiceChangesNothing) {
  Fill(tree, {L"C:\\a\\"}, 0);
  const size_t nodes = tree.Nodes().Size();
  // The 1 asks for checked nodes, but the path exists already and keeps its unchecked box. Unlike
  // the date tree, labels here carry no count.
  Fill(tree, {L"C:\\a\\"}, 1);  // a second fill adds to the tree as it is
  EXPECT_EQ(tree.Nodes().Size(), nodes);
  EXPECT_EQ(tree.Nodes().GetStateImage(Node({L"C:", L"a"})), kStateUnchecked);
  EXPECT_EQ(tree.Nodes().GetText(Node({L"C:", L"a"})), L"a");
}

TEST_F(FolderTreeTest, DriveRootGetsTheRootFilesNodeAlsoForALowerCaseLetter) {
  for (const wchar_t* root : {L"C:\\", L"c:\\"}) {
    CPathTreeCtrl t;
    Fill(t, {L"C:\\z\\", root});
    const TreeItem drive = Child(t.Nodes(), kTreeNone, L"C:");
    ASSERT_NE(drive, kTreeNone);
    EXPECT_EQ(Labels(t.Nodes(), drive), (std::vector<std::wstring>{L"Root Folder", L"z"}))
        << std::string(root, root + 3);
    // The root-files key has no closing backslash, whereas the key of a folder ends with one, so
    // the two forms stay distinct even for a folder of the same name.
    EXPECT_EQ(t.GetNodePath(t.Nodes().GetChild(drive)), L"C:\\Root Folder");
    std::vector<std::wstring> keys;
    EXPECT_TRUE(t.AddLeafKey(t.Nodes().GetChild(drive), keys));
    EXPECT_EQ(keys, std::vector<std::wstring>{L"C:\\Root Folder"});
  }
}

TEST_F(FolderTreeTest, FirstNewDriveIsExpandedAndSelected) {
  Fill(tree, {L"D:\\x\\"});
  EXPECT_TRUE(tree.Nodes().IsExpanded(Node({L"D:"})));
  EXPECT_EQ(tree.Nodes().GetSelection(), Node({L"D:"}));
  Fill(tree, {L"C:\\y\\"});
  // C: sorts first and becomes the clicked node; the new drive is selected.
  EXPECT_EQ(Labels(tree.Nodes(), kTreeNone), (std::vector<std::wstring>{L"C:", L"D:"}));
  EXPECT_EQ(tree.GetClickedItem(), Node({L"C:"}));
  EXPECT_EQ(tree.Nodes().GetSelection(), Node({L"C:"}));
  EXPECT_EQ(tree.GetDriveCount(), 2);
}

TEST_F(FolderTreeTest, CheckedLeafAddsItsCheckedFoldersButNeverTheDrive) {
  Fill(tree, {L"C:\\a\\b\\", L"C:\\x\\"});
  // Checking the only leaf of a checks a too; C: keeps its unchecked other child x.
  tree.OnClick(Node({L"C:", L"a", L"b"}), TreeHitPart::kStateIcon);
  EXPECT_EQ(tree.Nodes().GetStateImage(Node({L"C:", L"a"})), kStateChecked);
  EXPECT_EQ(tree.Nodes().GetStateImage(Node({L"C:"})), kStateUnchecked);
  // The leaf comes first and its checked parent after it.
  EXPECT_EQ(CheckedKeys(), (std::vector<std::wstring>{L"C:\\a\\b\\", L"C:\\a\\"}));
  // Everything checked: still never C:\ alone.
  tree.OnClick(Node({L"C:", L"x"}), TreeHitPart::kStateIcon);
  EXPECT_EQ(CheckedKeys(), (std::vector<std::wstring>{L"C:\\a\\b\\", L"C:\\a\\", L"C:\\x\\"}));
}

TEST_F(FolderTreeTest, OneDriveBoxMeansEverything) {
  Fill(tree, {L"C:\\a\\", L"C:\\b\\"});
  // With a single drive its box covers the whole tree, so one key for all or for none replaces the
  // list of folders.
  tree.OnClick(Node({L"C:"}), TreeHitPart::kStateIcon);
  EXPECT_EQ(CheckedKeys(), std::vector<std::wstring>{kCheckAllKey});
  tree.OnClick(Node({L"C:"}), TreeHitPart::kStateIcon);
  EXPECT_EQ(CheckedKeys(), std::vector<std::wstring>{kUncheckAllKey});
}

TEST_F(FolderTreeTest, TwoDrivesGiveTheLeavesUnderTheClickedDrive) {
  Fill(tree, {L"C:\\a\\", L"D:\\b\\", L"D:\\c\\"});
  tree.OnClick(Node({L"C:", L"a"}), TreeHitPart::kStateIcon);
  tree.OnClick(Node({L"D:"}), TreeHitPart::kStateIcon);
  EXPECT_EQ(CheckedKeys(), (std::vector<std::wstring>{L"D:\\b\\", L"D:\\c\\"}));
  tree.OnClick(Node({L"D:"}), TreeHitPart::kStateIcon);
  EXPECT_EQ(CheckedKeys(), std::vector<std::wstring>{kUncheckAllKey});
}

TEST_F(FolderTreeTest, SelectionAndClickedKeys) {
  Fill(tree, {L"C:\\a\\", L"C:\\"});
  std::vector<std::wstring> keys;
  std::wstring key;
  // One drive: its node means every result.
  tree.Nodes().Select(Node({L"C:"}));
  EXPECT_FALSE(tree.GetSelectionKeys(keys));
  EXPECT_TRUE(keys.empty());
  // Sets the clicked item directly, without changing a box as OnClick on the state icon would.
  tree.SetClickedItem(Node({L"C:"}));
  EXPECT_FALSE(tree.GetClickedNodeKey(key));
  tree.Nodes().Select(Node({L"C:", L"a"}));
  EXPECT_TRUE(tree.GetSelectionKeys(keys));
  EXPECT_EQ(keys, std::vector<std::wstring>{L"C:\\a\\"});
  keys.clear();
  tree.Nodes().Select(Node({L"C:", L"Root Folder"}));
  EXPECT_TRUE(tree.GetSelectionKeys(keys));
  EXPECT_EQ(keys, std::vector<std::wstring>{L"C:\\Root Folder"});
}

TEST_F(FolderTreeTest, WithTwoDrivesTheFirstDriveMeansItsOwnFiles) {
  Fill(tree, {L"C:\\a\\", L"D:\\b\\"});
  std::vector<std::wstring> keys;
  tree.Nodes().Select(Node({L"C:"}));
  EXPECT_TRUE(tree.GetSelectionKeys(keys));
  // The same node gave no key while C: was the only drive. Beside D: it no longer means everything
  // and gives its own path.
  EXPECT_EQ(keys, std::vector<std::wstring>{L"C:\\"});
  std::wstring key;
  tree.SetClickedItem(Node({L"C:"}));
  EXPECT_TRUE(tree.GetClickedNodeKey(key));
  EXPECT_EQ(key, L"C:\\");
}

TEST_F(FolderTreeTest, EmptyPathAndDeepPaths) {
  Fill(tree, {L""});
  EXPECT_EQ(tree.Nodes().Size(), 0u);
  // A hostile depth: checking and collecting walk it without recursion.
  std::wstring deep = L"C:\\";
  // Each level has exactly one child, so checking the drive must reach the leaf 20000 levels down,
  // and unchecking that leaf must clear every box back up to the drive.
  for (int i = 0; i < 20000; ++i) deep += L"d\\";
  Fill(tree, {deep});
  tree.OnClick(Node({L"C:"}), TreeHitPart::kStateIcon);
  TreeItem leaf = Node({L"C:"});
  while (tree.Nodes().GetChild(leaf) != kTreeNone) leaf = tree.Nodes().GetChild(leaf);
  EXPECT_EQ(tree.Nodes().GetStateImage(leaf), kStateChecked);
  tree.OnClick(leaf, TreeHitPart::kStateIcon);
  EXPECT_EQ(tree.Nodes().GetStateImage(Node({L"C:"})), kStateUnchecked);
}

}  // namespace
