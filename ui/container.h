// Containers: a plain container (children stacked on top of each other, each filling it), the
// vertical and horizontal box layouts, and the tab layout that shows one page at a time.
//
// Box layout rules: hidden children take no space; a child with a fixed size along the
// layout's direction keeps it, the others share what is left in equal parts (within their
// minimum and maximum); across the direction a child fills the container unless it has a
// fixed size there (it is then placed at the start). Padding is space around a child, inset
// space inside the container's edge, childpadding space between two children. Floating
// children are placed at their own position and take no space in the layout.
#pragma once

#include <vector>

#include "ui/control.h"

namespace qx::ui {

class CContainerUI : public CControlUI {
 public:
  explicit CContainerUI(QWidget* parent = nullptr);
  ~CContainerUI() override;
  std::wstring GetClass() const override { return L"ContainerUI"; }

  // ---- children ----
  // Adds a control (the container owns it from now on). False for null or a control that is
  // already a child.
  virtual bool Add(CControlUI* control);
  virtual bool AddAt(CControlUI* control, int index);
  // Removes and deletes a child.
  virtual bool Remove(CControlUI* control);
  virtual bool RemoveAt(int index);
  // Removes and deletes every child.
  virtual void RemoveAll();
  int GetCount() const { return static_cast<int>(m_items.size()); }
  CControlUI* GetItemAt(int index) const;
  int GetItemIndex(CControlUI* control) const;
  bool SetItemIndex(CControlUI* control, int index);

  QMargins GetInset() const { return m_rcInset; }
  void SetInset(const QMargins& inset);
  int GetChildPadding() const { return m_iChildPadding; }
  void SetChildPadding(int padding);

  void SetManager(CPaintManagerUI* manager, bool recursive = true) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetLayoutPos(const QRect& rcInParent) override;

  // Places the children in the current rectangle.
  virtual void LayoutChildren();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void childEvent(QChildEvent* event) override;
  // Places floating children (every layout does this the same way).
  void LayoutFloatChildren();
  // Lays the children out one after the other, top to bottom or left to right.
  void LayoutAlongAxis(bool vertical);
  QRect InnerRect() const;
  void AdoptChild(CControlUI* control);

  std::vector<CControlUI*> m_items;
  QMargins m_rcInset;
  int m_iChildPadding = 0;
  bool m_bInLayout = false;
  QSize m_szLastLayout{-1, -1};
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  explicit CVerticalLayoutUI(QWidget* parent = nullptr) : CContainerUI(parent) {}
  std::wstring GetClass() const override { return L"VerticalLayoutUI"; }
  void LayoutChildren() override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  explicit CHorizontalLayoutUI(QWidget* parent = nullptr) : CContainerUI(parent) {}
  std::wstring GetClass() const override { return L"HorizontalLayoutUI"; }
  void LayoutChildren() override;
};

// Shows one child (page) at a time; pages are addressed by index.
class CTabLayoutUI : public CContainerUI {
 public:
  explicit CTabLayoutUI(QWidget* parent = nullptr) : CContainerUI(parent) {}
  std::wstring GetClass() const override { return L"TabLayoutUI"; }

  int GetCurSel() const { return m_iCurSel; }
  // Shows page index and raises "tabselect" (wParam new, lParam old page). False when the
  // index is out of range.
  bool SelectItem(int index, bool triggerEvent = true);
  bool SelectItem(CControlUI* page, bool triggerEvent = true);

  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control) override;
  void RemoveAll() override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  // Shows the selected page, hides the others (a page's own visible flag still counts).
  void ApplyPageVisibility();

 private:
  int m_iCurSel = -1;
  int m_iPendingSel = -1;
};

}  // namespace qx::ui
