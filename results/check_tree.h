// The check-box tree behind the three result filter trees (folders, dates, categories), as
// plain logic without windows.
//
// CTreeNodes is the node store a tree view shows: nodes with a label, an image, a check box
// (state image 1 unchecked, 2 checked), ordered children, one selected node and expanded
// flags. A view watches it through ITreeNodesObserver; tests read it directly.
//
// CCheckTreeCtrl holds what the three kinds share: the fill queue that the result feed pushes
// keys into, the label index that finds a child by its label without walking the nodes, the
// check propagation of a click, the messages posted to the main window and the right-edge
// width clamp. Each kind decides how a key becomes nodes (AddEntry) and how a node becomes a
// filter key again (AddLeafKey, GetSelectionKeys, GetCheckedKeys, GetClickedNodeKey).
//
// The fill runs on the UI thread: the view calls DrainFill from a zero-delay timer while a
// fill is on, and each call inserts queued entries in queue order for a bounded time, so a
// feed of thousands of keys a second is taken in batches and the window stays responsive.
// The end sentinel ends the fill without being inserted; entries behind it are discarded.
// Since nothing runs on another thread, stopping or restarting a fill never waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/qx_messages.h"

namespace qxresults {

// ---- messages posted to the main window ----
constexpr uint32_t kWmTreeSelect = qx::kWmUser + 28;       // a node's icon or label was clicked
constexpr uint32_t kWmTreeCheck = qx::kWmUser + 29;        // a check box was clicked (after propagation)
constexpr uint32_t kWmTreeSelectState = qx::kWmUser + 30;  // wParam 1: the clicked node was checked
constexpr uint32_t kWmTreeCheckBegin = qx::kWmUser + 31;   // a check box click begins
constexpr uint32_t kWmTreeResize = qx::kWmUser + 32;       // wParam: the new width, 200 to 400

// The redraw timer of a tree while it fills.
constexpr uint32_t kIdtTreeRedraw = 1650;

// Control ids of the three trees in the main window.
constexpr int kFolderTreeId = 101;
constexpr int kDateTreeId = 102;
constexpr int kCategoryTreeId = 103;

// The entry that ends a fill; it is never inserted.
inline constexpr wchar_t kTreeDataEnd[] = L"#@!QXR_TREE_DATA_END_";
// As the only element of a key list: every result, no result.
inline constexpr wchar_t kCheckAllKey[] = L"TOLVANIX_CHECKALL";
inline constexpr wchar_t kUncheckAllKey[] = L"TOLVANIX_UNCHECKALL";

// State images of the check boxes.
constexpr int kStateUnchecked = 1;
constexpr int kStateChecked = 2;

// A label is at most this many characters as read back from a node.
constexpr size_t kMaxItemLabel = 259;

// Width limits of a tree dragged at its right edge.
constexpr int kTreeMinWidth = 200;
constexpr int kTreeMaxWidth = 400;

// ---- nodes ----

using TreeItem = uint32_t;
constexpr TreeItem kTreeNone = 0;

enum class TreeInsertAt { kFirst, kLast, kSort };

class ITreeNodesObserver {
 public:
  virtual ~ITreeNodesObserver() = default;
  // Before and after a node is put at row of parent (kTreeNone: the top level).
  virtual void OnBeginInsert(TreeItem parent, int row) = 0;
  virtual void OnEndInsert() = 0;
  // A node's label or check box changed.
  virtual void OnNodeChanged(TreeItem item) = 0;
  virtual void OnBeginDeleteAll() = 0;
  virtual void OnEndDeleteAll() = 0;
  virtual void OnSelected(TreeItem item) = 0;
  virtual void OnExpanded(TreeItem item) = 0;
};

class CTreeNodes {
 public:
  void SetObserver(ITreeNodesObserver* observer) { m_pObserver = observer; }

  // A new node under parent (kTreeNone: at the top level). kSort puts it before the first
  // sibling whose label is greater without regard to case (after equal ones).
  TreeItem Insert(TreeItem parent, TreeInsertAt where, const std::wstring& text, int image, int stateImage);
  void DeleteAll();
  size_t Size() const { return m_nodes.size(); }
  bool IsValid(TreeItem item) const { return item != kTreeNone && item <= m_nodes.size(); }

  const std::wstring& GetText(TreeItem item) const;
  bool SetText(TreeItem item, const std::wstring& text);
  int GetImage(TreeItem item) const;
  // 0 for no node.
  int GetStateImage(TreeItem item) const;
  bool SetStateImage(TreeItem item, int stateImage);

  TreeItem GetParent(TreeItem item) const;
  // The children of item (kTreeNone: the top-level nodes), in order.
  const std::vector<TreeItem>& GetChildren(TreeItem item) const;
  TreeItem GetChild(TreeItem item) const;
  // The first top-level node.
  TreeItem GetRoot() const { return GetChild(kTreeNone); }
  // Index of item among its siblings, -1 for no node.
  int GetRow(TreeItem item) const;

  // The selected node (the caret).
  TreeItem GetSelection() const { return m_selected; }
  void Select(TreeItem item);
  // Takes the selection that the view changed itself (keyboard), without telling the view.
  void SetSelectionFromView(TreeItem item) { m_selected = IsValid(item) ? item : kTreeNone; }
  void Expand(TreeItem item);
  bool IsExpanded(TreeItem item) const;

 private:
  struct Node {
    std::wstring text;
    std::vector<TreeItem> children;
    TreeItem parent = kTreeNone;
    int32_t row = 0;
    int32_t image = 0;
    uint8_t stateImage = 0;
    bool expanded = false;
  };
  Node* NodePtr(TreeItem item) { return IsValid(item) ? &m_nodes[item - 1] : nullptr; }
  const Node* NodePtr(TreeItem item) const { return IsValid(item) ? &m_nodes[item - 1] : nullptr; }

  std::deque<Node> m_nodes;
  std::vector<TreeItem> m_topLevel;
  TreeItem m_selected = kTreeNone;
  ITreeNodesObserver* m_pObserver = nullptr;
};

// ---- fill queue and label index ----

struct TreeFillItem {
  std::wstring Text;
  int Checked = 0;
};

struct TreeIndexNode {
  std::wstring Label;
  TreeItem Item = kTreeNone;
  int Count = 0;
  std::map<std::wstring, std::unique_ptr<TreeIndexNode>> Children;
  TreeIndexNode* Parent = nullptr;

  TreeIndexNode* FindChild(const std::wstring& label) const;
  TreeIndexNode* AddChild(TreeItem item, int count, const std::wstring& label);
  void Set(TreeItem item, int count, const std::wstring& label);
};

// What the window of a tree does for the fill: run DrainFill soon and often while a fill is
// on, and the redraw cycle.
class ITreeFillHost {
 public:
  virtual ~ITreeFillHost() = default;
  virtual void OnFillStarted() = 0;
  virtual void OnFillEnded() = 0;
  // Switches drawing on or off.
  virtual void SetRedraw(bool on) = 0;
  // (Re)starts the redraw timer with that interval; 0 kills it.
  virtual void SetRedrawTimer(uint32_t ms) = 0;
};

// Where a click on a node landed.
enum class TreeHitPart { kNothing, kIconOrLabel, kStateIcon, kOther };

class CCheckTreeCtrl {
 public:
  CCheckTreeCtrl();
  virtual ~CCheckTreeCtrl();
  CCheckTreeCtrl(const CCheckTreeCtrl&) = delete;
  CCheckTreeCtrl& operator=(const CCheckTreeCtrl&) = delete;

  // ---- window ----
  void SetParentWindow(qx::WindowId parent) { m_hParentWnd = parent; }
  void SetFillHost(ITreeFillHost* host) { m_pHost = host; }
  CTreeNodes& Nodes() { return m_nodes; }
  const CTreeNodes& Nodes() const { return m_nodes; }

  // ---- fill ----
  // Queues one key (UI thread; any thread may push, the queue has its lock).
  void PushEntry(const std::wstring& text, int checked);
  // Starts a fill. A fill that runs is stopped first and the tree reset at its end, which
  // is now: the next entries fill an empty tree. Always true.
  bool StartFill();
  bool IsFilling() const { return m_bFilling; }
  // Stops the fill and resets the tree.
  void StopFill();
  // Resets at once when no fill runs, else when the fill ends.
  void RequestReset();
  int Reset();
  // Inserts queued entries in order until the budget is used up or maxEntries were taken.
  // Returns true while the fill goes on (false: none runs, or it has just ended).
  bool DrainFill(std::chrono::microseconds budget, size_t maxEntries = SIZE_MAX);
  size_t QueuedCount() const;
  // One tick of the redraw timer: redraw on for 10 ms of every 510 ms while filling.
  void OnRedrawTimer();

  // ---- kinds ----
  virtual bool AddEntry(const std::wstring& text, int checked) = 0;
  virtual bool AddLeafKey(TreeItem leaf, std::vector<std::wstring>& keys) const = 0;
  virtual int OnReset() { return 1; }
  virtual bool GetSelectionKeys(std::vector<std::wstring>& keys) const = 0;
  virtual bool GetCheckedKeys(std::vector<std::wstring>& keys) const = 0;
  virtual bool GetClickedNodeKey(std::wstring& key) const = 0;

  // ---- check boxes ----
  void SetItemCheck(TreeItem item, int checked);
  void SetSubtreeCheck(TreeItem item, int checked);
  void UpdateAncestorChecks(TreeItem item, int checked);
  // Adds the key of every checked leaf under item (item itself when it is a leaf).
  void CollectCheckedLeaves(TreeItem item, std::vector<std::wstring>& keys) const;
  // The label, cut to kMaxItemLabel characters; false for no node.
  bool GetItemLabel(TreeItem item, std::wstring& label) const;

  TreeItem GetClickedItem() const { return m_hClickedItem; }
  void SetClickedItem(TreeItem item) { m_hClickedItem = item; }
  // The check-all option: the selected node (the first top-level node when none is
  // selected) becomes the clicked node and takes the state with its subtree and ancestors.
  void ApplyCheckAll(bool checked);

  // ---- mouse ----
  // A click on a node (kTreeNone: beside all nodes). A click on the check box propagates the
  // new state and then toggles the node's own box, as the tree view does after the click.
  void OnClick(TreeItem item, TreeHitPart part);
  // The right edge is dragged to proposedWidth: returns the width clamped to 200..400 and
  // posts kWmTreeResize with it.
  int OnSizing(int proposedWidth);

 protected:
  void Post(uint32_t msg, uintptr_t wParam = 0);
  // Label of an index node's tree node "%s(%d)".
  static std::wstring CountedLabel(const std::wstring& label, int count);
  // The text before the last c of a label (all of it when it holds none).
  static std::wstring CutBeforeLast(const std::wstring& label, wchar_t c);
  // The root's marker, the checked leaves below root, or the no-result marker.
  bool CheckedKeysUnderRoot(std::vector<std::wstring>& keys) const;
  // Finds or makes the child of parent for label (counted kinds), raising its count.
  TreeIndexNode* CountChild(TreeIndexNode* parent, const std::wstring& label, int image, int checked);
  // The counted kinds' one root, labelled label and its count: made by the first entry, its
  // count raised by every later one. Null when it cannot be made; *made is set when it was
  // made now (the caller then calls ShowNewRoot once the entry's nodes are in).
  TreeIndexNode* CountRoot(const std::wstring& label, int checked, bool* made);
  // Expands the root, selects it and takes it as the clicked node.
  void ShowNewRoot();

  CTreeNodes m_nodes;
  TreeItem m_hClickedItem = kTreeNone;
  qx::WindowId m_hParentWnd = qx::kNoWindow;
  std::unique_ptr<TreeIndexNode> m_pIndexRoot;

 private:
  void EndFill();

  ITreeFillHost* m_pHost = nullptr;
  bool m_bStopFill = true;
  bool m_bRedrawOn = false;
  bool m_bResetPending = false;
  bool m_bFilling = false;
  // The fill queue: entries not yet taken, in chunks of a few thousand whose texts share one
  // buffer, so that a million queued keys are not a million heap blocks; a chunk is freed
  // as soon as its last entry is taken.
  struct QueuedEntry {
    uint32_t Offset;
    uint32_t Length;
    int32_t Checked;
  };
  struct QueueChunk {
    std::vector<QueuedEntry> Entries;
    std::wstring Text;
    size_t Head = 0;  // the next entry to take
  };
  bool TakeEntry(std::wstring& text, int& checked);
  void ClearQueue();
  mutable std::mutex m_csFillQueue;
  std::deque<std::unique_ptr<QueueChunk>> m_vecFillQueue;
  std::vector<std::unique_ptr<QueueChunk>> m_vecSpareChunks;
  size_t m_nQueued = 0;
};

}  // namespace qxresults
