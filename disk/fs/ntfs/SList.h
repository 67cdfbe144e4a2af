// CSList: a singly linked list that owns its items, with one cursor.
//
// The NTFS reader keeps attributes, index entries, data runs and loaded file records in
// these lists. Emptying the list deletes every item; the cursor belongs to the list, so
// two walks of one list cannot be interleaved.
#pragma once

template <typename T>
class CSList {
 public:
  CSList() = default;
  CSList(const CSList&) = delete;
  CSList& operator=(const CSList&) = delete;
  virtual ~CSList() { Clear(); }

  // Adds an item at the tail; the list owns it from now on. Returns 1.
  int Append(T* item) {
    Node* node = new Node{nullptr, item};
    if (m_pTail) {
      m_pTail->next = node;
    } else {
      m_pHead = node;
    }
    m_pTail = node;
    ++m_nCount;
    return 1;
  }

  // Cursor to the head; its item or null.
  T* First() {
    m_pCursor = m_pHead;
    return m_pCursor ? m_pCursor->item : nullptr;
  }

  // Cursor one node on; its item, or null at the end or when the cursor was null.
  T* Next() {
    if (!m_pCursor) return nullptr;
    m_pCursor = m_pCursor->next;
    return m_pCursor ? m_pCursor->item : nullptr;
  }

  // Deletes every item and node.
  void Clear() { Drop(true); }

  // Empties the list without deleting the items (their new owner took them).
  void Release() { Drop(false); }

  int GetCount() const { return m_nCount; }

  // Visits every item in order without moving the cursor.
  template <typename F>
  void ForEach(F&& f) const {
    for (Node* n = m_pHead; n; n = n->next) f(n->item);
  }

 private:
  struct Node {
    Node* next;
    T* item;
  };

  void Drop(bool deleteItems) {
    Node* n = m_pHead;
    while (n) {
      Node* next = n->next;
      if (deleteItems) delete n->item;
      delete n;
      n = next;
    }
    m_nCount = 0;
    m_pHead = m_pTail = m_pCursor = nullptr;
  }

  int m_nCount = 0;
  Node* m_pHead = nullptr;
  Node* m_pTail = nullptr;
  Node* m_pCursor = nullptr;
};
