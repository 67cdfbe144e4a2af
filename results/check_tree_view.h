// The window of a result tree on Qt: a tree view over the nodes of a CCheckTreeCtrl, with
// check boxes and icons drawn by its own delegate, clicks turned into the tree's click
// handling (check box, icon or label, or the expand button), the right edge that resizes
// it between 200 and 400 pixels, and the fill driven from the UI thread's event loop.
//
// The fill: while one is on, one timer shared by every tree runs CCheckTreeCtrl::DrainFill
// of each filling tree, all of them together for about 6 ms per turn of the event loop (at
// once again while entries wait, every 10 ms while the queues are empty), so the window
// keeps painting and answering between batches. Label and check changes only mark
// the view for repainting; the repaint happens once per event-loop turn.
#pragma once

#include <QTreeView>
#include <memory>
#include <vector>

#include "results/check_tree.h"

class QTimer;

namespace qxresults {

class CCheckTreeModel;

class CCheckTreeView : public QTreeView, public ITreeFillHost, public ITreeNodesObserver {
 public:
  // Takes the tree's logic (a folder, date or category tree); its icons follow its kind.
  explicit CCheckTreeView(std::unique_ptr<CCheckTreeCtrl> ctrl, QWidget* parent = nullptr);
  ~CCheckTreeView() override;

  // Remembers the window that receives the tree's messages and makes the view a hidden
  // child of parentWidget with the control id.
  bool Create(QWidget* parentWidget, qx::WindowId parentWnd, int ctrlId);
  int GetCtrlId() const { return m_nCtrlId; }
  CCheckTreeCtrl& Ctrl() { return *m_pCtrl; }
  const CCheckTreeCtrl& Ctrl() const { return *m_pCtrl; }
  template <typename T>
  T& CtrlAs() {
    return static_cast<T&>(*m_pCtrl);
  }

  // Where a point of the viewport lands: the node and the part of it.
  TreeItem HitTest(const QPoint& viewportPos, TreeHitPart* part) const;
  // The rectangle of a node's check box in viewport coordinates (empty when not shown).
  QRect CheckBoxRect(TreeItem item) const;
  QRect LabelRect(TreeItem item) const;

  // ---- ITreeFillHost ----
  void OnFillStarted() override;
  void OnFillEnded() override;
  void SetRedraw(bool on) override;
  void SetRedrawTimer(uint32_t ms) override;

  // ---- ITreeNodesObserver ----
  void OnBeginInsert(TreeItem parent, int row) override;
  void OnEndInsert() override;
  void OnNodeChanged(TreeItem item) override;
  void OnBeginDeleteAll() override;
  void OnEndDeleteAll() override;
  void OnSelected(TreeItem item) override;
  void OnExpanded(TreeItem item) override;

  QModelIndex IndexOf(TreeItem item) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool NearRightEdge(const QPoint& viewportPos) const;
  void FlushChanges();

  std::unique_ptr<CCheckTreeCtrl> m_pCtrl;
  CCheckTreeModel* m_pModel = nullptr;
  QTimer* m_pRedrawTimer = nullptr;
  int m_nCtrlId = 0;
  bool m_bChangeQueued = false;
  bool m_bSyncingSelection = false;
  bool m_bSizing = false;
};

}  // namespace qxresults
