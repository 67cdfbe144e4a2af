// The folder tree: one top-level node per drive, a node per folder below it, and a node of
// the results that lie directly in a drive's root (labelled with the "RootDir" text).
//
// It is fed the folder path of every result of a file-system scan (C:\dir\, C:\ for a root).
// A node's key is its path: labels from the node up to its drive joined with "\" (C:\dir\),
// or the drive, "\" and the "RootDir" text for the root-files node.
//
// With two or more drives, the first drive's node means that drive, as every other drive's
// node does: its selection and its clicked key are its path. Only with one drive does its
// node stand for every result.
#pragma once

#include "results/check_tree.h"

namespace qxresults {

class CPathTreeCtrl : public CCheckTreeCtrl {
 public:
  bool AddEntry(const std::wstring& path, int checked) override;
  bool AddLeafKey(TreeItem leaf, std::vector<std::wstring>& keys) const override;
  int OnReset() override;
  bool GetSelectionKeys(std::vector<std::wstring>& keys) const override;
  bool GetCheckedKeys(std::vector<std::wstring>& keys) const override;
  bool GetClickedNodeKey(std::wstring& key) const override;

  int GetDriveCount() const { return m_nDriveCount; }
  // The key of a node (see above); empty for no node.
  std::wstring GetNodePath(TreeItem item) const;
  // The index node of a drive's top-level node, found without regard to the case of its letter.
  TreeIndexNode* FindDriveNode(const std::wstring& drive) const;

 private:
  // True when a top-level node means only its own drive.
  bool NodeHasOwnKey(TreeItem item) const;

  int m_nDriveCount = 0;
};

}  // namespace qxresults
