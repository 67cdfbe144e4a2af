/*
 * Builds a folder tree from backslash-separated paths and turns its nodes back into paths that
 * serve as keys. AddEntry walks a path one component at a time through an index kept beside the
 * visible nodes, inserting what is new. GetNodePath does the reverse by climbing the parents, and
 * the key methods build on it. The drive count kept by AddEntry decides whether the root node has
 * a key of its own and when GetCheckedKeys answers with a single keyword.
 */
#include "results/folder_tree.h"

#include <algorithm>
#include <cwctype>

#include "common/language/ui_texts.h"

namespace qxresults {

namespace {

std::wstring ToUpper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

// The end of the path component that starts at pos: just behind its "\", or the end of the
// text for the last one; npos when pos is at the end already.
size_t NextComponent(const std::wstring& path, size_t pos) {
  if (pos >= path.size()) return std::wstring::npos;
  const size_t sep = path.find(L'\\', pos);
  return sep == std::wstring::npos ? path.size() : sep + 1;
}

}  // namespace

bool CPathTreeCtrl::AddEntry(const std::wstring& path, int checked) {
  if (!m_pIndexRoot) m_pIndexRoot = std::make_unique<TreeIndexNode>();
  TreeIndexNode* cur = m_pIndexRoot.get();
  TreeItem parentItem = kTreeNone;
  TreeItem newDrive = kTreeNone;
  bool driveCounted = false;
  bool first = true;
  for (size_t pos = 0, next; (next = NextComponent(path, pos)) != std::wstring::npos; pos = next) {
    std::wstring label = path.substr(pos, next - pos);
    if (!label.empty() && label.back() == L'\\') label.pop_back();
    // Only the first component is upper-cased, so "c:\Data" and "C:\Data" share one drive node
    // while folder names keep their case.
    if (first) label = ToUpper(label);
    TreeIndexNode* child = cur->FindChild(label);
    if (child && child->Item != kTreeNone) {
      cur = child;
    } else {
      const TreeItem item = m_nodes.Insert(parentItem, TreeInsertAt::kSort, label, first ? 0 : 1,
                                           checked ? kStateChecked : kStateUnchecked);
      // Deeper components would have no parent node, so the rest of the path is given up.
      if (item == kTreeNone) break;
      // Reached only for a newly inserted node, so a drive met again is not counted twice.
      if (!driveCounted && label.size() == 2 && label.find(L':') != std::wstring::npos) {
        driveCounted = true;
        ++m_nDriveCount;
        newDrive = item;
      }
      cur = cur->AddChild(item, 1, label);
    }
    parentItem = cur->Item;
    first = false;
  }
  if (path.size() == 3) {
    // A drive's root: its files get a node of their own, first under the drive. The drive
    // node's label is upper case, whatever case the path has.
    TreeIndexNode* drive = FindDriveNode(path.substr(0, 2));
    if (drive && drive->Item != kTreeNone && !drive->FindChild(g_strRootDir)) {
      const TreeItem item = m_nodes.Insert(drive->Item, TreeInsertAt::kFirst, g_strRootDir, 1,
                                           checked ? kStateChecked : kStateUnchecked);
      if (item != kTreeNone) drive->AddChild(item, 1, g_strRootDir);
    }
  }
  // Done after the loop, so folders from this path are already below the new drive when it is
  // expanded and selected.
  if (newDrive != kTreeNone) {
    m_nodes.Expand(newDrive);
    m_hClickedItem = m_nodes.GetRoot();
    m_nodes.Select(newDrive);
  }
  return true;
}

TreeIndexNode* CPathTreeCtrl::FindDriveNode(const std::wstring& drive) const {
  return m_pIndexRoot ? m_pIndexRoot->FindChild(ToUpper(drive)) : nullptr;
}

// NodeHasOwnKey and GetCheckedKeys choose by this count, so it must not outlive the nodes it
// counted.
int CPathTreeCtrl::OnReset() {
  m_nDriveCount = 0;
  return 1;
}

// Grows the text from the node upwards: "Docs\", then "Data\Docs\", then "C:\Data\Docs\". A node
// labelled g_strRootDir gets no closing backslash.
std::wstring CPathTreeCtrl::GetNodePath(TreeItem item) const {
  std::wstring text;
  std::wstring label;
  for (TreeItem n = item; n != kTreeNone; n = m_nodes.GetParent(n)) {
    GetItemLabel(n, label);
    if (label == g_strRootDir) {
      text = label;
    } else {
      text = label + L"\\" + text;
    }
  }
  return text;
}

bool CPathTreeCtrl::AddLeafKey(TreeItem leaf, std::vector<std::wstring>& keys) const {
  std::wstring path = GetNodePath(leaf);
  // With C:, Data and Docs all checked, n is 3 for the leaf Docs. The first step yields
  // "C:\Data\Docs\" again and skips it as a duplicate, the second adds "C:\Data\", and the third
  // stops at position 2, the backslash behind "C:".
  int n = 0;
  for (TreeItem t = leaf; t != kTreeNone; t = m_nodes.GetParent(t)) {
    if (m_nodes.GetStateImage(t) != kStateUnchecked) ++n;
  }
  bool appended = false;
  if (!path.empty()) {
    keys.push_back(path);
    appended = true;
  }
  // The folders above the leaf, one per checked node on the way up, never the drive itself:
  // results directly in a checked folder with subfolders are matched too.
  while (n > 0) {
    const size_t pos = path.rfind(L'\\');
    if (pos == std::wstring::npos || pos == 2) break;
    path.resize(pos);
    std::wstring candidate = path + L"\\";
    if (std::find(keys.begin(), keys.end(), candidate) == keys.end()) {
      keys.push_back(std::move(candidate));
      appended = true;
    }
    --n;
  }
  return appended;
}

// With one drive the root node gets no key; from two drives on it yields its path like other
// nodes.
bool CPathTreeCtrl::NodeHasOwnKey(TreeItem item) const {
  return item != m_nodes.GetRoot() || m_nDriveCount >= 2;
}

bool CPathTreeCtrl::GetSelectionKeys(std::vector<std::wstring>& keys) const {
  const TreeItem sel = m_nodes.GetSelection();
  if (sel == kTreeNone || !NodeHasOwnKey(sel)) return false;
  std::wstring path = GetNodePath(sel);
  if (path.empty()) return false;
  keys.push_back(std::move(path));
  return true;
}

bool CPathTreeCtrl::GetCheckedKeys(std::vector<std::wstring>& keys) const {
  keys.clear();
  TreeItem top = m_hClickedItem;
  while (m_nodes.GetParent(top) != kTreeNone) top = m_nodes.GetParent(top);
  // A click on the only drive is answered with one keyword instead of a list of folders; any state
  // but unchecked gives kCheckAllKey.
  if (m_nDriveCount == 1 && top == m_hClickedItem && top != kTreeNone) {
    keys.emplace_back(m_nodes.GetStateImage(top) == kStateUnchecked ? kUncheckAllKey : kCheckAllKey);
    return true;
  }
  CollectCheckedLeaves(top, keys);
  // Nothing checked is reported as kUncheckAllKey, so the caller does not receive an empty list.
  if (keys.empty()) keys.emplace_back(kUncheckAllKey);
  return true;
}

bool CPathTreeCtrl::GetClickedNodeKey(std::wstring& key) const {
  key.clear();
  if (m_hClickedItem == kTreeNone || !NodeHasOwnKey(m_hClickedItem)) return false;
  key = GetNodePath(m_hClickedItem);
  return !key.empty();
}

}  // namespace qxresults
