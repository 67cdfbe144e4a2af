// The Qt pieces behind CListUI (internal to the library): the model over the list's visible
// rows, the delegate that sizes and paints tiles, and the two views.
#pragma once

#include <QAbstractItemDelegate>
#include <QAbstractTableModel>
#include <QHeaderView>
#include <QListView>
#include <QTableView>

namespace qx::ui {

class CListUI;

class CListModel : public QAbstractTableModel {
 public:
  explicit CListModel(CListUI* list) : m_pList(list) {}
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }
  void BeginAppend(int first, int last) { beginInsertRows(QModelIndex(), first, last); }
  void EndAppend() { endInsertRows(); }

 private:
  CListUI* m_pList;
};

class CListItemDelegate : public QAbstractItemDelegate {
 public:
  explicit CListItemDelegate(CListUI* list) : m_pList(list) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Tells the views that every row's size changed.
  void NotifySizeChanged(const QModelIndex& index) { emit sizeHintChanged(index); }

 private:
  CListUI* m_pList;
};

// Rows one per line, with columns. A table view keeps no per-row layout of its own (only
// the hidden row header's sizes), so appending rows costs the same at any list length. The
// columns are its hidden column header; the list paints each row whole.
class CListRowView : public QTableView {
 public:
  explicit CListRowView(CListUI* list, QWidget* parent);
  // The column header (hidden; the list shows its own header control).
  QHeaderView* header() const { return horizontalHeader(); }
  void SetRowHeight(int height);

 protected:
  void paintEvent(QPaintEvent* event) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void updateGeometries() override;

 private:
  CListUI* m_pList;
};

// Fixed-size tiles side by side, wrapping at the right edge.
class CListTileView : public QListView {
 public:
  explicit CListTileView(CListUI* list, QWidget* parent);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

 private:
  CListUI* m_pList;
};

}  // namespace qx::ui
