// The category tree: a root for every result, a node per file category below it, and a node
// per extension below its category, each labelled with its count ("jpg(3)").
//
// It is fed the extension of every result (in every scan mode). A node's key is its label
// cut before its last "(": the category label or the extension. Keys and clicked keys cut at
// the same place, so a category label that itself holds "(" still matches.
#pragma once

#include "results/check_tree.h"
#include "results/extension_category.h"

namespace qxresults {

class CTypeTreeCtrl : public CCheckTreeCtrl {
 public:
  bool AddEntry(const std::wstring& extension, int checked) override;
  bool AddLeafKey(TreeItem leaf, std::vector<std::wstring>& keys) const override;
  bool GetSelectionKeys(std::vector<std::wstring>& keys) const override;
  bool GetCheckedKeys(std::vector<std::wstring>& keys) const override { return CheckedKeysUnderRoot(keys); }
  bool GetClickedNodeKey(std::wstring& key) const override;
};

}  // namespace qxresults

// The label of a category (UI texts "Picture", "Audio", "Document", "Vedio", "Email"); any
// other value gives the "Other" text.
std::wstring GetCategoryName(int category);
std::wstring GetExtensionCategoryName(const std::wstring& extension);
// True when text is one of the six category labels exactly.
bool IsCategoryName(const std::wstring& text);
