/*
 * Counts files in a tree of three levels, all types, category and extension, and turns selected or
 * clicked nodes back into keys. The keys are cut from the node labels, so the count must stay the
 * label's last parenthesis.
 */
#include "results/category_tree.h"

#include "common/language/ui_texts.h"

std::wstring GetCategoryName(int category) {
  switch (category) {
    case FILE_CATEGORY_PICTURE:
      return g_strPicture;
    case FILE_CATEGORY_AUDIO:
      return g_strAudio;
    case FILE_CATEGORY_DOCUMENT:
      return g_strDocument;
    case FILE_CATEGORY_VIDEO:
      return g_strVedio;
    case FILE_CATEGORY_EMAIL:
      return g_strEmail;
    default:
      return g_strOther;
  }
}

std::wstring GetExtensionCategoryName(const std::wstring& extension) {
  return GetCategoryName(GetExtensionCategory(extension));
}

bool IsCategoryName(const std::wstring& text) {
  // Relies on the category constants being consecutive from picture to other. The match is against
  // the display texts, so it follows the texts currently loaded.
  for (int c = FILE_CATEGORY_PICTURE; c <= FILE_CATEGORY_OTHER; ++c) {
    if (text == GetCategoryName(c)) return true;
  }
  return false;
}

namespace qxresults {

bool CTypeTreeCtrl::AddEntry(const std::wstring& extension, int checked) {
  bool rootNew = false;
  TreeIndexNode* root = CountRoot(g_strAllType, checked, &rootNew);
  if (root == nullptr) return true;
  const int category = GetExtensionCategory(extension);
  if (TreeIndexNode* node = CountChild(root, GetCategoryName(category), category, checked)) {
    CountChild(node, extension, category, checked);
  }
  // A new root is shown only after its first children are in place.
  if (rootNew) ShowNewRoot();
  return true;
}

bool CTypeTreeCtrl::AddLeafKey(TreeItem leaf, std::vector<std::wstring>& keys) const {
  std::wstring label;
  GetItemLabel(leaf, label);
  std::wstring key = CutBeforeLast(label, L'(');
  if (key.empty()) return false;
  keys.push_back(std::move(key));
  return true;
}

// A category yields its children's keys, a leaf its own, the root none. Keys are appended without
// clearing the vector, so pass an empty one: entries already there would make the result true.
bool CTypeTreeCtrl::GetSelectionKeys(std::vector<std::wstring>& keys) const {
  const TreeItem sel = m_nodes.GetSelection();
  if (sel == kTreeNone || sel == m_nodes.GetRoot()) return false;
  const auto& children = m_nodes.GetChildren(sel);
  if (!children.empty()) {
    for (TreeItem child : children) AddLeafKey(child, keys);
  } else {
    AddLeafKey(sel, keys);
  }
  return !keys.empty();
}

bool CTypeTreeCtrl::GetClickedNodeKey(std::wstring& key) const {
  key.clear();
  if (m_hClickedItem == kTreeNone || m_hClickedItem == m_nodes.GetRoot()) return false;
  std::wstring label;
  GetItemLabel(m_hClickedItem, label);
  // The same cut as the leaf keys: the count is always the last parenthesis.
  key = CutBeforeLast(label, L'(');
  return !key.empty();
}

}  // namespace qxresults
