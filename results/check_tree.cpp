/*
 * Keeps a tree of labelled check-box nodes and fills it from a locked queue. PushEntry packs keys
 * into chunks; DrainFill takes them out in order and hands each to the kind's AddEntry, which can
 * build nodes and their label index side by side through CountRoot and CountChild. Node handles
 * are one-based positions in the node store and hold until DeleteAll, so Reset drops the index and
 * the clicked node together with the nodes. The mutex covers the queue alone; the rest of the
 * state belongs to the UI thread. A box click spreads its state down and up the tree before the
 * final message is posted.
 */
#include "results/check_tree.h"

#include <algorithm>
#include <cwctype>

namespace qxresults {

namespace {

const std::wstring kEmptyText;
const std::vector<TreeItem> kNoChildren;

// Label order of sorted inserts: code units without regard to case.
bool LessNoCase(const std::wstring& a, const std::wstring& b) {
  // The shared length is compared first: "JPG" and "jpgx" agree on three units, so the shorter one
  // sorts in front.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const wint_t ca = std::towlower(static_cast<wint_t>(a[i]));
    const wint_t cb = std::towlower(static_cast<wint_t>(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

}  // namespace

// ---- CTreeNodes ----

TreeItem CTreeNodes::Insert(TreeItem parent, TreeInsertAt where, const std::wstring& text, int image,
                            int stateImage) {
  if (parent != kTreeNone && !IsValid(parent)) return kTreeNone;
  if (m_nodes.size() >= 0xFFFFFFF0u) return kTreeNone;
  std::vector<TreeItem>& siblings = parent == kTreeNone ? m_topLevel : NodePtr(parent)->children;
  size_t pos = siblings.size();
  if (where == TreeInsertAt::kFirst) {
    pos = 0;
  } else if (where == TreeInsertAt::kSort) {
    // After every sibling that is not greater.
    auto it = std::upper_bound(
        siblings.begin(), siblings.end(), text,
        [this](const std::wstring& t, TreeItem s) { return LessNoCase(t, m_nodes[s - 1].text); });
    // With siblings "a(1)" and "c(1)", the text "b(1)" gives 1, the place of the first greater
    // label. The binary search relies on siblings that are already in this order.
    pos = static_cast<size_t>(it - siblings.begin());
  }
  if (m_pObserver) m_pObserver->OnBeginInsert(parent, static_cast<int>(pos));
  Node node;
  node.text = text;
  node.parent = parent;
  node.image = image;
  node.stateImage = static_cast<uint8_t>(stateImage);
  m_nodes.push_back(std::move(node));
  // The size after push_back is the handle: the first node gets 1, which leaves 0 free for
  // kTreeNone.
  const TreeItem item = static_cast<TreeItem>(m_nodes.size());
  // A deque keeps its elements in place on push_back: the siblings are where they were.
  std::vector<TreeItem>& sib = siblings;
  sib.insert(sib.begin() + static_cast<std::ptrdiff_t>(pos), item);
  // The nodes behind the new one move down and need new stored rows: a node put at 1 among three
  // siblings rewrites rows 1 to 3 and leaves row 0.
  for (size_t i = pos; i < sib.size(); ++i) m_nodes[sib[i] - 1].row = static_cast<int32_t>(i);
  if (m_pObserver) m_pObserver->OnEndInsert();
  return item;
}

// Handles start at 1 again afterwards, so a holder of an old one must drop it. The selection is
// cleared without OnSelected; the observer learns of it through the begin and end pair.
void CTreeNodes::DeleteAll() {
  if (m_pObserver) m_pObserver->OnBeginDeleteAll();
  m_nodes.clear();
  m_topLevel.clear();
  m_selected = kTreeNone;
  if (m_pObserver) m_pObserver->OnEndDeleteAll();
}

const std::wstring& CTreeNodes::GetText(TreeItem item) const {
  const Node* n = NodePtr(item);
  return n ? n->text : kEmptyText;
}

bool CTreeNodes::SetText(TreeItem item, const std::wstring& text) {
  Node* n = NodePtr(item);
  if (!n) return false;
  n->text = text;
  if (m_pObserver) m_pObserver->OnNodeChanged(item);
  return true;
}

int CTreeNodes::GetImage(TreeItem item) const {
  const Node* n = NodePtr(item);
  return n ? n->image : 0;
}

int CTreeNodes::GetStateImage(TreeItem item) const {
  const Node* n = NodePtr(item);
  return n ? n->stateImage : 0;
}

bool CTreeNodes::SetStateImage(TreeItem item, int stateImage) {
  Node* n = NodePtr(item);
  if (!n) return false;
  if (n->stateImage != stateImage) {
    n->stateImage = static_cast<uint8_t>(stateImage);
    if (m_pObserver) m_pObserver->OnNodeChanged(item);
  }
  return true;
}

TreeItem CTreeNodes::GetParent(TreeItem item) const {
  const Node* n = NodePtr(item);
  return n ? n->parent : kTreeNone;
}

const std::vector<TreeItem>& CTreeNodes::GetChildren(TreeItem item) const {
  // kTreeNone means the top level here, whereas an out-of-range handle gives an empty list. The
  // result refers into the store: an insert can change the list behind it, and DeleteAll ends its
  // life.
  if (item == kTreeNone) return m_topLevel;
  const Node* n = NodePtr(item);
  return n ? n->children : kNoChildren;
}

TreeItem CTreeNodes::GetChild(TreeItem item) const {
  const auto& c = GetChildren(item);
  return c.empty() ? kTreeNone : c.front();
}

int CTreeNodes::GetRow(TreeItem item) const {
  const Node* n = NodePtr(item);
  return n ? n->row : -1;
}

void CTreeNodes::Select(TreeItem item) {
  m_selected = IsValid(item) ? item : kTreeNone;
  if (m_pObserver) m_pObserver->OnSelected(m_selected);
}

void CTreeNodes::Expand(TreeItem item) {
  Node* n = NodePtr(item);
  if (!n) return;
  n->expanded = true;
  if (m_pObserver) m_pObserver->OnExpanded(item);
}

bool CTreeNodes::IsExpanded(TreeItem item) const {
  const Node* n = NodePtr(item);
  return n && n->expanded;
}

// ---- TreeIndexNode ----

TreeIndexNode* TreeIndexNode::FindChild(const std::wstring& label) const {
  auto it = Children.find(label);
  return it == Children.end() ? nullptr : it->second.get();
}

TreeIndexNode* TreeIndexNode::AddChild(TreeItem item, int count, const std::wstring& label) {
  // operator[] makes an empty slot for an unseen label. A known label keeps its index node with
  // the children below it and takes over the new item and count.
  std::unique_ptr<TreeIndexNode>& slot = Children[label];
  if (!slot) {
    slot = std::make_unique<TreeIndexNode>();
    slot->Label = label;
    slot->Parent = this;
  }
  slot->Item = item;
  slot->Count = count;
  return slot.get();
}

void TreeIndexNode::Set(TreeItem item, int count, const std::wstring& label) {
  Item = item;
  Count = count;
  Label = label;
}

// ---- CCheckTreeCtrl: fill ----

CCheckTreeCtrl::CCheckTreeCtrl() = default;

CCheckTreeCtrl::~CCheckTreeCtrl() {
  // No thread to wait for: the fill only ever runs inside DrainFill on the UI thread.
  m_pHost = nullptr;
  m_nodes.SetObserver(nullptr);
}

namespace {
// Chunks small enough to come from the heap rather than fresh mappings of their own.
constexpr size_t kQueueChunkEntries = 1024;
constexpr size_t kQueueChunkText = 1u << 20;  // characters
constexpr size_t kQueueChunkTextReserve = kQueueChunkEntries * 24;
// Emptied chunks kept for reuse, so a steady feed allocates nothing.
constexpr size_t kSpareQueueChunks = 8;
}  // namespace

void CCheckTreeCtrl::PushEntry(const std::wstring& text, int checked) {
  // Keys are folder paths, time texts and extensions; a longer text is cut to the chunk size.
  const size_t length = std::min(text.size(), kQueueChunkText);
  std::lock_guard<std::mutex> lock(m_csFillQueue);
  // A new chunk begins when the last one holds 1024 entries or the text would not fit. A cut text
  // is at most one chunk long, so an empty chunk can take it.
  if (m_vecFillQueue.empty() || m_vecFillQueue.back()->Entries.size() >= kQueueChunkEntries ||
      m_vecFillQueue.back()->Text.size() + length > kQueueChunkText) {
    std::unique_ptr<QueueChunk> chunk;
    if (!m_vecSpareChunks.empty()) {
      chunk = std::move(m_vecSpareChunks.back());
      m_vecSpareChunks.pop_back();
    } else {
      chunk = std::make_unique<QueueChunk>();
      chunk->Entries.reserve(kQueueChunkEntries);
      chunk->Text.reserve(kQueueChunkTextReserve);
    }
    m_vecFillQueue.push_back(std::move(chunk));
  }
  QueueChunk& c = *m_vecFillQueue.back();
  // The offset is the text size before the append, so the entry is recorded first: after "abc",
  // the key "de" gets offset 3 and length 2.
  c.Entries.push_back(
      QueuedEntry{static_cast<uint32_t>(c.Text.size()), static_cast<uint32_t>(length), checked});
  c.Text.append(text, 0, length);
  ++m_nQueued;
}

size_t CCheckTreeCtrl::QueuedCount() const {
  std::lock_guard<std::mutex> lock(m_csFillQueue);
  return m_nQueued;
}

// Takes the oldest entry, or returns false when none waits. A used-up chunk is retired by the next
// call rather than at once, so a push in between can still append to it.
bool CCheckTreeCtrl::TakeEntry(std::wstring& text, int& checked) {
  std::lock_guard<std::mutex> lock(m_csFillQueue);
  while (!m_vecFillQueue.empty() && m_vecFillQueue.front()->Head >= m_vecFillQueue.front()->Entries.size()) {
    std::unique_ptr<QueueChunk> done = std::move(m_vecFillQueue.front());
    m_vecFillQueue.pop_front();
    if (m_vecSpareChunks.size() < kSpareQueueChunks && done->Text.capacity() <= kQueueChunkTextReserve * 4) {
      // clear keeps the capacity, which is what makes a spare worth holding. Head must return to
      // 0, or the reused chunk would skip its first entries.
      done->Entries.clear();
      done->Text.clear();
      done->Head = 0;
      m_vecSpareChunks.push_back(std::move(done));
    }
  }
  if (m_vecFillQueue.empty()) return false;
  QueueChunk& c = *m_vecFillQueue.front();
  const QueuedEntry& e = c.Entries[c.Head++];
  text.assign(c.Text, e.Offset, e.Length);
  checked = e.Checked;
  --m_nQueued;
  return true;
}

void CCheckTreeCtrl::ClearQueue() {
  std::lock_guard<std::mutex> lock(m_csFillQueue);
  m_vecFillQueue.clear();
  m_nQueued = 0;
}

// When no fill runs, neither queue nor nodes are cleared here, so entries pushed before the start
// belong to this fill.
bool CCheckTreeCtrl::StartFill() {
  if (m_bFilling) {
    // The running fill ends now, with the queue it has, and the tree starts over empty.
    m_bStopFill = true;
    m_bResetPending = true;
    EndFill();
  }
  // Cleared after EndFill: left set, it would make the first DrainFill end the new fill.
  m_bStopFill = false;
  m_bFilling = true;
  if (m_pHost) {
    m_pHost->SetRedrawTimer(500);
    m_pHost->OnFillStarted();
  }
  return true;
}

void CCheckTreeCtrl::StopFill() {
  m_bStopFill = true;
  if (m_bFilling) EndFill();
  RequestReset();
}

void CCheckTreeCtrl::RequestReset() {
  if (m_bFilling) {
    m_bResetPending = true;
  } else {
    Reset();
  }
}

int CCheckTreeCtrl::Reset() {
  // The index goes with the nodes, as its Item handles would otherwise point at whatever the next
  // fill stores under those numbers.
  m_pIndexRoot.reset();
  m_nodes.DeleteAll();
  // Node handles are numbers that the next fill gives out again.
  m_hClickedItem = kTreeNone;
  const int r = OnReset();
  m_bResetPending = false;
  return r;
}

void CCheckTreeCtrl::EndFill() {
  m_bFilling = false;
  if (m_pHost) {
    m_pHost->SetRedrawTimer(0);
    // The fill may end during the 500 ms phase in which drawing is off, so it is switched on here.
    m_pHost->SetRedraw(true);
  }
  ClearQueue();
  if (m_bResetPending) Reset();
  if (m_pHost) m_pHost->OnFillEnded();
}

bool CCheckTreeCtrl::DrainFill(std::chrono::microseconds budget, size_t maxEntries) {
  if (!m_bFilling) return false;
  const auto start = std::chrono::steady_clock::now();
  size_t taken = 0;
  std::wstring text;
  int checked = 0;
  while (true) {
    if (m_bStopFill) {
      EndFill();
      return false;
    }
    if (!TakeEntry(text, checked)) break;
    if (text == kTreeDataEnd) {
      EndFill();
      return false;
    }
    AddEntry(text, checked);
    ++taken;
    if (taken >= maxEntries) break;
    // Reading the clock after every 64th entry keeps its cost low; in return a call can overrun
    // the budget by the time such a group takes.
    if ((taken & 63) == 0 && std::chrono::steady_clock::now() - start >= budget) break;
  }
  return true;
}

void CCheckTreeCtrl::OnRedrawTimer() {
  m_bRedrawOn = !m_bRedrawOn;
  if (m_pHost) {
    m_pHost->SetRedrawTimer(m_bRedrawOn ? 10 : 500);
    m_pHost->SetRedraw(m_bRedrawOn);
  }
}

// ---- check boxes ----

void CCheckTreeCtrl::SetItemCheck(TreeItem item, int checked) {
  m_nodes.SetStateImage(item, checked ? kStateChecked : kStateUnchecked);
}

void CCheckTreeCtrl::SetSubtreeCheck(TreeItem item, int checked) {
  // Every descendant, depth first; iterative, as folder paths may be deep.
  std::vector<TreeItem> stack(m_nodes.GetChildren(item).rbegin(), m_nodes.GetChildren(item).rend());
  while (!stack.empty()) {
    const TreeItem child = stack.back();
    stack.pop_back();
    const auto& grand = m_nodes.GetChildren(child);
    stack.insert(stack.end(), grand.rbegin(), grand.rend());
    SetItemCheck(child, checked);
  }
}

// Walks to the top and checks each ancestor whose children are all checked. Clearing one of three
// checked extensions clears its category and the root; checking it again restores the category,
// and the root as well if the other categories are checked.
void CCheckTreeCtrl::UpdateAncestorChecks(TreeItem item, int checked) {
  bool c = checked != 0;
  TreeItem a = item;
  for (TreeItem p = m_nodes.GetParent(a); p != kTreeNone; a = p, p = m_nodes.GetParent(a)) {
    if (c) {
      for (TreeItem s : m_nodes.GetChildren(p)) {
        // The branch the walk came from is skipped: its state is already known as c, and during
        // OnClick the clicked node's own box still shows the old state.
        if (s != a && m_nodes.GetStateImage(s) != kStateChecked) {
          c = false;
          break;
        }
      }
    }
    SetItemCheck(p, c);
  }
}

void CCheckTreeCtrl::CollectCheckedLeaves(TreeItem item, std::vector<std::wstring>& keys) const {
  if (!m_nodes.IsValid(item)) return;
  std::vector<TreeItem> stack{item};
  while (!stack.empty()) {
    const TreeItem node = stack.back();
    stack.pop_back();
    const auto& children = m_nodes.GetChildren(node);
    if (!children.empty()) {
      stack.insert(stack.end(), children.rbegin(), children.rend());
    } else if (m_nodes.GetStateImage(node) != kStateUnchecked) {
      AddLeafKey(node, keys);
    }
  }
}

bool CCheckTreeCtrl::GetItemLabel(TreeItem item, std::wstring& label) const {
  label.clear();
  if (!m_nodes.IsValid(item)) return false;
  label = m_nodes.GetText(item).substr(0, kMaxItemLabel);
  return true;
}

void CCheckTreeCtrl::ApplyCheckAll(bool checked) {
  TreeItem node = m_nodes.GetSelection();
  if (node == kTreeNone) node = m_nodes.GetRoot();
  m_hClickedItem = node;
  SetItemCheck(node, checked);
  SetSubtreeCheck(node, checked);
  UpdateAncestorChecks(node, checked);
}

// ---- mouse ----

void CCheckTreeCtrl::OnClick(TreeItem item, TreeHitPart part) {
  if (!m_nodes.IsValid(item)) return;
  const int s = m_nodes.GetStateImage(item);
  const int newChecked = s == kStateUnchecked ? 1 : 0;
  if (part == TreeHitPart::kIconOrLabel) {
    m_nodes.Select(item);
    Post(kWmTreeSelectState, s != kStateUnchecked ? 1 : 0);
    Post(kWmTreeSelect);
  } else if (part == TreeHitPart::kStateIcon) {
    // Stored before the messages go out, because CheckedKeysUnderRoot compares it with the root to
    // choose between a marker and a list of leaves.
    m_hClickedItem = item;
    Post(kWmTreeCheckBegin);
    SetSubtreeCheck(item, newChecked);
    UpdateAncestorChecks(item, newChecked);
    // The box itself toggles last, as a tree view does once the click is handled.
    SetItemCheck(item, newChecked);
    Post(kWmTreeCheck);
  }
}

int CCheckTreeCtrl::OnSizing(int proposedWidth) {
  const int width = std::clamp(proposedWidth, kTreeMinWidth, kTreeMaxWidth);
  Post(kWmTreeResize, static_cast<uintptr_t>(width));
  return width;
}

void CCheckTreeCtrl::Post(uint32_t msg, uintptr_t wParam) {
  if (m_hParentWnd != qx::kNoWindow) qx::CMessageBus::Instance().Post(m_hParentWnd, msg, wParam, 0);
}

// ---- helpers of the kinds ----

std::wstring CCheckTreeCtrl::CountedLabel(const std::wstring& label, int count) {
  // Digits by hand: std::to_wstring goes through the wide printf, a hot spot of a large fill.
  wchar_t digits[16];
  // Digits come out lowest first: 120 is stored as 0, 2, 1 and read back from the end. The
  // do-while gives 0 its one digit, and a negative count shows as 0.
  size_t n = 0;
  unsigned value = count < 0 ? 0u : static_cast<unsigned>(count);
  do {
    digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0 && n < 15);
  std::wstring out;
  out.reserve(label.size() + n + 2);
  out.append(label);
  out.push_back(L'(');
  while (n > 0) out.push_back(digits[--n]);
  out.push_back(L')');
  return out;
}

std::wstring CCheckTreeCtrl::CutBeforeLast(const std::wstring& label, wchar_t c) {
  // Searching from the end keeps brackets in the name: "a(b)(12)" gives "a(b)".
  const size_t pos = label.rfind(c);
  return pos == std::wstring::npos ? label : label.substr(0, pos);
}

bool CCheckTreeCtrl::CheckedKeysUnderRoot(std::vector<std::wstring>& keys) const {
  keys.clear();
  const TreeItem root = m_nodes.GetRoot();
  if (root == m_hClickedItem) {
    keys.emplace_back(m_nodes.GetStateImage(root) == kStateUnchecked ? kUncheckAllKey : kCheckAllKey);
    return true;
  }
  CollectCheckedLeaves(root, keys);
  // The list is never empty on return; having no checked leaf is expressed by the marker.
  if (keys.empty()) keys.emplace_back(kUncheckAllKey);
  return true;
}

// The index holds the bare label and the node the counted one: the first "jpg" inserts "jpg(1)",
// the next finds the index entry and rewrites the text to "jpg(2)". That second path ignores image
// and checked, so a box changed during the fill keeps its state.
TreeIndexNode* CCheckTreeCtrl::CountChild(TreeIndexNode* parent, const std::wstring& label, int image,
                                          int checked) {
  TreeIndexNode* child = parent->FindChild(label);
  if (child && child->Item != kTreeNone) {
    ++child->Count;
    m_nodes.SetText(child->Item, CountedLabel(label, child->Count));
    return child;
  }
  const TreeItem item = m_nodes.Insert(parent->Item, TreeInsertAt::kSort, CountedLabel(label, 1), image,
                                       checked ? kStateChecked : kStateUnchecked);
  if (item == kTreeNone) return nullptr;
  return parent->AddChild(item, 1, label);
}

TreeIndexNode* CCheckTreeCtrl::CountRoot(const std::wstring& label, int checked, bool* made) {
  *made = false;
  if (!m_pIndexRoot) m_pIndexRoot = std::make_unique<TreeIndexNode>();
  if (m_pIndexRoot->Item != kTreeNone) {
    ++m_pIndexRoot->Count;
    m_nodes.SetText(m_pIndexRoot->Item, CountedLabel(label, m_pIndexRoot->Count));
    return m_pIndexRoot.get();
  }
  const TreeItem root = m_nodes.Insert(kTreeNone, TreeInsertAt::kLast, CountedLabel(label, 1), 0,
                                       checked ? kStateChecked : kStateUnchecked);
  if (root == kTreeNone) return nullptr;
  m_pIndexRoot->Set(root, 1, label);
  *made = true;
  return m_pIndexRoot.get();
}

// Needs a root already made by CountRoot. Since the root becomes the clicked node,
// CheckedKeysUnderRoot answers with a marker until another node is taken as clicked.
void CCheckTreeCtrl::ShowNewRoot() {
  m_nodes.Expand(m_pIndexRoot->Item);
  m_hClickedItem = m_nodes.GetRoot();
  m_nodes.Select(m_pIndexRoot->Item);
}

}  // namespace qxresults
