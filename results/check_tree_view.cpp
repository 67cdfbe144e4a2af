/*
 * Shows a check-box tree in a Qt tree view and feeds user input back to it. The model reads nodes
 * straight from the control's CTreeNodes, with the node handle as the index's internal id, and the
 * delegate paints each row from the model's data. Node changes arrive through the observer calls,
 * which have to reach the model in begin and end pairs. While fills run, one timer shared by the
 * views drains their queues, and a second timer in each view switches drawing on and off. Mouse
 * presses are mapped to row parts by the same offsets that painting uses, then passed to OnClick.
 */
#include "results/check_tree_view.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>

#include "results/category_tree.h"
#include "results/date_tree.h"
#include "results/folder_tree.h"
#include "ui/application.h"

namespace qxresults {

namespace {

// Row layout: the check box, the icon, then the label.
constexpr int kCheckLeft = 2;
constexpr int kCheckSize = 13;
// The icon covers offsets 20 to 35, which leaves 4 pixels before the label at 40. Painting and hit
// testing share these offsets and must change together.
constexpr int kIconLeft = 20;
constexpr int kIconSize = 16;
constexpr int kTextLeft = 40;
constexpr int kRowHeight = 20;
// What one turn of the event loop spends on all filling trees together.
constexpr int kFillBudgetUs = 6000;
constexpr int kMinTreeBudgetUs = 1000;
constexpr int kIdleFillPollMs = 10;
constexpr int kEdgeWidth = 5;
const QColor kTextColor(0x09, 0x09, 0x09);

enum class IconSet { kFolder, kDate, kCategory };

QPixmap NewIcon() {
  // A pixmap of a given size starts with undefined pixels, hence the fill before anything is
  // drawn.
  QPixmap pm(kIconSize, kIconSize);
  pm.fill(Qt::transparent);
  return pm;
}

QIcon DriveIcon() {
  QPixmap pm = NewIcon();
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(0x5B, 0x64, 0x72));
  p.setBrush(QColor(0xC9, 0xD1, 0xDC));
  // Half-pixel coordinates put a one-pixel antialiased outline on whole pixels; whole coordinates
  // would smear it over two.
  p.drawRoundedRect(QRectF(1.5, 4.5, 13, 8), 2, 2);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x22, 0xA0, 0x4B));
  p.drawEllipse(QRectF(10.5, 9, 2.5, 2.5));
  return QIcon(pm);
}

QIcon FolderIcon(const QColor& color = QColor(0xF2, 0xB7, 0x3A)) {
  QPixmap pm = NewIcon();
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(color.darker(130));
  p.setBrush(color);
  QPainterPath path;
  path.moveTo(1.5, 3.5);
  path.lineTo(6, 3.5);
  path.lineTo(7.5, 5.5);
  path.lineTo(14.5, 5.5);
  path.lineTo(14.5, 13.5);
  path.lineTo(1.5, 13.5);
  path.closeSubpath();
  p.drawPath(path);
  return QIcon(pm);
}

QIcon ClockIcon() {
  QPixmap pm = NewIcon();
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x0B, 0x84, 0xE0), 1.3));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
  p.drawLine(QPointF(8, 8), QPointF(8, 4));
  p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
  return QIcon(pm);
}

QIcon ComputerIcon() {
  QPixmap pm = NewIcon();
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(0x37, 0x41, 0x51));
  p.setBrush(QColor(0x7C, 0xC2, 0xF2));
  p.drawRect(QRectF(1.5, 2.5, 13, 9));
  p.drawLine(QPointF(8, 11.5), QPointF(8, 13.5));
  p.drawLine(QPointF(4.5, 14), QPointF(11.5, 14));
  return QIcon(pm);
}

// Picture, note, document, play button, envelope, four dots.
QIcon CategoryIcon(int category) {
  QPixmap pm = NewIcon();
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  switch (category) {
    case FILE_CATEGORY_PICTURE:
      p.setPen(QColor(0x2F, 0x7D, 0x32));
      p.setBrush(QColor(0xDC, 0xF2, 0xFD));
      p.drawRect(QRectF(1.5, 2.5, 13, 11));
      p.setBrush(QColor(0x4C, 0xAF, 0x50));
      p.drawPolygon(QPolygonF({QPointF(2, 13), QPointF(6.5, 7), QPointF(10, 11), QPointF(14, 13)}));
      break;
    case FILE_CATEGORY_AUDIO:
      p.setPen(QPen(QColor(0x8E, 0x44, 0xAD), 1.5));
      p.setBrush(QColor(0x8E, 0x44, 0xAD));
      p.drawEllipse(QRectF(2.5, 10, 4, 3.5));
      p.drawLine(QPointF(6.3, 11.5), QPointF(6.3, 3));
      p.drawLine(QPointF(6.3, 3), QPointF(12, 2));
      p.drawEllipse(QRectF(8.5, 9, 4, 3.5));
      p.drawLine(QPointF(12.3, 10.5), QPointF(12.3, 2));
      break;
    case FILE_CATEGORY_DOCUMENT:
      return FolderIcon(QColor(0x6E, 0xA8, 0xE8));
    case FILE_CATEGORY_VIDEO:
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xE5, 0x39, 0x35));
      p.drawRoundedRect(QRectF(1, 2, 14, 12), 3, 3);
      p.setBrush(Qt::white);
      p.drawPolygon(QPolygonF({QPointF(6, 5), QPointF(11, 8), QPointF(6, 11)}));
      break;
    case FILE_CATEGORY_EMAIL:
      p.setPen(QColor(0xB2, 0x6A, 0x00));
      p.setBrush(QColor(0xFF, 0xE0, 0x82));
      p.drawRect(QRectF(1.5, 3.5, 13, 9));
      p.drawLine(QPointF(1.5, 3.5), QPointF(8, 9));
      p.drawLine(QPointF(14.5, 3.5), QPointF(8, 9));
      break;
    default:
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x6B, 0x72, 0x80));
      // The dots' left and top edges fall at 2.5 and 8.5, which gives a two by two grid.
      for (double x : {4.0, 10.0}) {
        for (double y : {4.0, 10.0}) p.drawEllipse(QRectF(x - 1.5, y - 1.5, 3.5, 3.5));
      }
      break;
  }
  return QIcon(pm);
}

// The position in the list is the node's image number, so the order is fixed. CountRoot gives the
// root image 0, which here is the clock or the computer; the category icons follow from 1 in the
// order of their constants, and the folder set has the drive at 0 and the folder at 1.
std::vector<QIcon> MakeIcons(IconSet set) {
  switch (set) {
    case IconSet::kFolder:
      return {DriveIcon(), FolderIcon()};
    case IconSet::kDate:
      return {ClockIcon()};
    case IconSet::kCategory: {
      std::vector<QIcon> icons{ComputerIcon()};
      for (int c = FILE_CATEGORY_PICTURE; c <= FILE_CATEGORY_OTHER; ++c) icons.push_back(CategoryIcon(c));
      return icons;
    }
  }
  return {};
}

}  // namespace

// ---- the fill pump: one timer for every filling tree ----

// Runs the fills of all trees from one timer, sharing one time budget per turn of the event
// loop, so that three trees filling at once cost no more of a turn than one.
class CFillPump {
 public:
  static CFillPump& Instance() {
    static CFillPump pump;
    return pump;
  }
  void Add(CCheckTreeView* view) {
    // A view is listed once, as a second listing would drain it twice in a turn and shrink the
    // share of the others.
    if (std::find(m_views.begin(), m_views.end(), view) == m_views.end()) m_views.push_back(view);
    if (!m_pTimer) {
      // Made on the first fill and owned by the dispatcher object. With the timer as context, the
      // connection ends when the timer does.
      m_pTimer = new QTimer(qx::ui::CUiApplication::Dispatcher());
      QObject::connect(m_pTimer, &QTimer::timeout, m_pTimer, [this] { Run(); });
    }
    // Also sets a timer that polls every 10 ms back to 0, so a new fill starts with the next turn
    // of the loop.
    m_pTimer->start(0);
  }
  void Remove(CCheckTreeView* view) {
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
    if (m_views.empty() && m_pTimer) m_pTimer->stop();
  }

 private:
  void Run() {
    if (m_views.empty()) {
      m_pTimer->stop();
      return;
    }
    // Three filling trees get 2000 microseconds each. From seven on the division falls below 1000,
    // the floor applies, and a turn may take longer than 6000 in total.
    const int share = std::max(kMinTreeBudgetUs, kFillBudgetUs / static_cast<int>(m_views.size()));
    bool waiting = false;
    // A copy: a fill that ends removes its view.
    const std::vector<CCheckTreeView*> views = m_views;
    for (CCheckTreeView* view : views) {
      // A tree whose fill has just ended, or whose queue ran dry, gives no reason to come back at
      // once.
      if (view->Ctrl().DrainFill(std::chrono::microseconds(share)) && view->Ctrl().QueuedCount() > 0)
        waiting = true;
    }
    if (m_views.empty()) return;
    // Entries waiting: at once again; none: look every few milliseconds.
    const int interval = waiting ? 0 : kIdleFillPollMs;
    // Setting the interval of a running timer restarts it, so an unchanged value is left alone.
    if (m_pTimer->interval() != interval) m_pTimer->setInterval(interval);
  }

  std::vector<CCheckTreeView*> m_views;
  QTimer* m_pTimer = nullptr;
};

// ---- the model: the nodes as Qt sees them ----

class CCheckTreeModel : public QAbstractItemModel {
 public:
  CCheckTreeModel(CTreeNodes* nodes, std::vector<QIcon> icons, QObject* parent)
      : QAbstractItemModel(parent), m_pNodes(nodes), m_icons(std::move(icons)) {}

  // The row is looked up at the time of the call, because inserts in front of a node move it; the
  // handle stays the same until the nodes are deleted.
  QModelIndex IndexOf(TreeItem item) const {
    if (!m_pNodes->IsValid(item)) return {};
    return createIndex(m_pNodes->GetRow(item), 0, static_cast<quintptr>(item));
  }
  // Qt's invalid index becomes kTreeNone, which GetChildren takes as the top level. The invisible
  // root of the model therefore needs no special case in index and rowCount.
  static TreeItem ItemOf(const QModelIndex& index) {
    return index.isValid() ? static_cast<TreeItem>(index.internalId()) : kTreeNone;
  }

  QModelIndex index(int row, int column, const QModelIndex& parent) const override {
    if (column != 0 || row < 0) return {};
    const auto& children = m_pNodes->GetChildren(ItemOf(parent));
    if (static_cast<size_t>(row) >= children.size()) return {};
    return createIndex(row, 0, static_cast<quintptr>(children[row]));
  }
  QModelIndex parent(const QModelIndex& child) const override {
    // A top-level node has kTreeNone as its parent, which IndexOf turns into the invalid index Qt
    // expects there.
    return IndexOf(m_pNodes->GetParent(ItemOf(child)));
  }
  int rowCount(const QModelIndex& parent) const override {
    if (parent.column() > 0) return 0;
    return static_cast<int>(m_pNodes->GetChildren(ItemOf(parent)).size());
  }
  int columnCount(const QModelIndex&) const override { return 1; }
  QVariant data(const QModelIndex& index, int role) const override {
    const TreeItem item = ItemOf(index);
    if (!m_pNodes->IsValid(item)) return {};
    switch (role) {
      case Qt::DisplayRole:
        return QString::fromStdWString(m_pNodes->GetText(item));
      case Qt::DecorationRole: {
        const int image = m_pNodes->GetImage(item);
        if (image >= 0 && static_cast<size_t>(image) < m_icons.size()) return m_icons[image];
        return {};
      }
      case Qt::CheckStateRole:
        return m_pNodes->GetStateImage(item) == kStateChecked ? Qt::Checked : Qt::Unchecked;
      default:
        return {};
    }
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    // The items are not marked user-checkable, so Qt does not toggle boxes by itself; a box
    // changes through the control, which also updates the nodes below and above.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }

  void BeginInsert(TreeItem parent, int row) { beginInsertRows(IndexOf(parent), row, row); }
  void EndInsert() { endInsertRows(); }
  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }

 private:
  CTreeNodes* m_pNodes;
  std::vector<QIcon> m_icons;
};

// ---- the rows: check box, icon, label ----

class CCheckTreeDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // In a tree view this rectangle begins right of the indentation, so the offsets count from the
    // node's own level.
    const QRect r = opt.rect;
    const QString text = index.data(Qt::DisplayRole).toString();
    const QFontMetrics fm(opt.font);
    const int textWidth = fm.horizontalAdvance(text);
    if (opt.state & QStyle::State_Selected) {
      // The highlight covers icon and label but not the check box: for a label 50 pixels wide it
      // starts at offset 18 and is 20 + 50 + 8 = 78 wide.
      p->fillRect(
          QRect(r.left() + kIconLeft - 2, r.top() + 1, kTextLeft - kIconLeft + textWidth + 8, r.height() - 2),
          QColor(0xE1, 0xF1, 0xFE));
    }
    // In a row 20 high the top is 3 + 0.5. The rectangle is 12 wide and the one-pixel outline adds
    // half a pixel on each side, which makes 13.
    const QRectF box(r.left() + kCheckLeft + 0.5, r.top() + (r.height() - kCheckSize) / 2 + 0.5,
                     kCheckSize - 1, kCheckSize - 1);
    const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    p->setPen(checked ? QColor(0x0B, 0x84, 0xE0) : QColor(0x8A, 0x94, 0xA6));
    p->setBrush(checked ? QColor(0x0B, 0x84, 0xE0) : QColor(Qt::white));
    p->drawRoundedRect(box, 2, 2);
    if (checked) {
      p->setPen(QPen(Qt::white, 1.6));
      p->drawPolyline(
          QPolygonF({QPointF(box.left() + 2.5, box.center().y()), QPointF(box.left() + 5, box.bottom() - 3),
                     QPointF(box.right() - 2.5, box.top() + 3)}));
    }
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    if (!icon.isNull()) {
      icon.paint(p,
                 QRect(r.left() + kIconLeft, r.top() + (r.height() - kIconSize) / 2, kIconSize, kIconSize));
    }
    p->setPen(kTextColor);
    p->setFont(opt.font);
    p->drawText(QRect(r.left() + kTextLeft, r.top(), r.width() - kTextLeft, r.height()),
                Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    p->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& opt, const QModelIndex& index) const override {
    const QFontMetrics fm(opt.font);
    // The fixed height is what setUniformRowHeights relies on; the width grows with the label, 96
    // for a text of 50 pixels.
    return QSize(kTextLeft + fm.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 6, kRowHeight);
  }
};

// ---- the view ----

CCheckTreeView::CCheckTreeView(std::unique_ptr<CCheckTreeCtrl> ctrl, QWidget* parent)
    : QTreeView(parent), m_pCtrl(std::move(ctrl)) {
  // Remains in force for a control that is neither a folder nor a date tree. It has to be settled
  // before the model is made, which takes the icons.
  IconSet set = IconSet::kCategory;
  if (dynamic_cast<CPathTreeCtrl*>(m_pCtrl.get())) set = IconSet::kFolder;
  if (dynamic_cast<CTimeTreeCtrl*>(m_pCtrl.get())) set = IconSet::kDate;
  m_pModel = new CCheckTreeModel(&m_pCtrl->Nodes(), MakeIcons(set), this);
  setModel(m_pModel);
  setItemDelegate(new CCheckTreeDelegate(this));
  setHeaderHidden(true);
  setUniformRowHeights(true);
  setRootIsDecorated(true);
  setIndentation(16);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // mouseDoubleClickEvent opens and closes nodes itself, so Qt's own handling is switched off.
  setExpandsOnDoubleClick(false);
  setFrameShape(QFrame::NoFrame);
  // Without tracking, moves arrive only while a button is down, and the cursor could not change
  // near the right edge.
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
  header()->setStretchLastSection(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Text, kTextColor);
  setPalette(pal);
  setStyleSheet(QStringLiteral("QTreeView { background: #FFF8FAFC; border: none; }"));

  m_pRedrawTimer = new QTimer(this);
  QObject::connect(m_pRedrawTimer, &QTimer::timeout, this, [this] { m_pCtrl->OnRedrawTimer(); });
  // Connected after setModel, which installs a new selection model. The flag keeps a selection
  // that came from the nodes from being written back to them; keyboard changes pass through.
  QObject::connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
                   [this](const QModelIndex& current, const QModelIndex&) {
                     if (!m_bSyncingSelection)
                       m_pCtrl->Nodes().SetSelectionFromView(CCheckTreeModel::ItemOf(current));
                   });

  // Registered once the model and the redraw timer exist, since the callbacks use both.
  m_pCtrl->Nodes().SetObserver(this);
  m_pCtrl->SetFillHost(this);
  setVisible(false);
}

CCheckTreeView::~CCheckTreeView() {
  // The pump, the control and the node store each hold a plain pointer to this view. All three are
  // released before the control itself is destroyed.
  CFillPump::Instance().Remove(this);
  m_pCtrl->SetFillHost(nullptr);
  m_pCtrl->Nodes().SetObserver(nullptr);
}

bool CCheckTreeView::Create(QWidget* parentWidget, qx::WindowId parentWnd, int ctrlId) {
  m_pCtrl->SetParentWindow(parentWnd);
  m_nCtrlId = ctrlId;
  setObjectName(QStringLiteral("resultTree%1").arg(ctrlId));
  if (parentWidget) setParent(parentWidget);
  setVisible(false);
  return true;
}

QModelIndex CCheckTreeView::IndexOf(TreeItem item) const { return m_pModel->IndexOf(item); }

// ---- fill ----

void CCheckTreeView::OnFillStarted() { CFillPump::Instance().Add(this); }

void CCheckTreeView::OnFillEnded() {
  CFillPump::Instance().Remove(this);
  // Repaints now instead of waiting for a queued change, so the final counts are shown.
  FlushChanges();
}

void CCheckTreeView::SetRedraw(bool on) {
  // Rows are still inserted while updates are off; the repaints are what is saved during a fill.
  viewport()->setUpdatesEnabled(on);
  if (on) viewport()->update();
}

void CCheckTreeView::SetRedrawTimer(uint32_t ms) {
  if (ms == 0) {
    m_pRedrawTimer->stop();
  } else {
    m_pRedrawTimer->start(static_cast<int>(ms));
  }
}

// ---- node changes ----

void CCheckTreeView::OnBeginInsert(TreeItem parent, int row) { m_pModel->BeginInsert(parent, row); }
void CCheckTreeView::OnEndInsert() { m_pModel->EndInsert(); }

// Ignores which node changed and repaints the whole viewport once per turn of the loop. A thousand
// count changes in one batch set the flag once and cost one repaint, which reads the latest labels
// from the nodes.
void CCheckTreeView::OnNodeChanged(TreeItem) {
  if (m_bChangeQueued) return;
  m_bChangeQueued = true;
  QTimer::singleShot(0, this, [this] { FlushChanges(); });
}

void CCheckTreeView::FlushChanges() {
  m_bChangeQueued = false;
  viewport()->update();
}

void CCheckTreeView::OnBeginDeleteAll() { m_pModel->BeginReset(); }
void CCheckTreeView::OnEndDeleteAll() { m_pModel->EndReset(); }

void CCheckTreeView::OnSelected(TreeItem item) {
  // setCurrentIndex emits currentChanged before it returns, so the flag has to be up around the
  // call and down again afterwards.
  m_bSyncingSelection = true;
  const QModelIndex index = IndexOf(item);
  if (index.isValid()) {
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  } else {
    selectionModel()->clear();
  }
  m_bSyncingSelection = false;
}

void CCheckTreeView::OnExpanded(TreeItem item) { expand(IndexOf(item)); }

// ---- mouse ----

QRect CCheckTreeView::CheckBoxRect(TreeItem item) const {
  const QRect r = visualRect(IndexOf(item));
  // No node, or a node below a closed parent, has no visible row and so no box.
  if (r.isEmpty()) return {};
  return QRect(r.left() + kCheckLeft, r.top() + (r.height() - kCheckSize) / 2, kCheckSize, kCheckSize);
}

QRect CCheckTreeView::LabelRect(TreeItem item) const {
  const QRect r = visualRect(IndexOf(item));
  if (r.isEmpty()) return {};
  const int textWidth =
      fontMetrics().horizontalAdvance(QString::fromStdWString(m_pCtrl->Nodes().GetText(item)));
  return QRect(r.left() + kIconLeft, r.top(), kTextLeft - kIconLeft + textWidth + 4, r.height());
}

TreeItem CCheckTreeView::HitTest(const QPoint& pos, TreeHitPart* part) const {
  *part = TreeHitPart::kNothing;
  const QModelIndex index = indexAt(pos);
  const TreeItem item = CCheckTreeModel::ItemOf(index);
  if (item == kTreeNone) return kTreeNone;
  const QRect r = visualRect(index);
  const int x = pos.x() - r.left();
  // Offsets 0 to 18 count as the check box, a wider target than the drawn 13 pixels and as high as
  // the row.
  if (x >= 0 && x < kIconLeft - 1) {
    *part = TreeHitPart::kStateIcon;
  } else if (LabelRect(item).contains(pos)) {
    *part = TreeHitPart::kIconOrLabel;
  } else {
    *part = TreeHitPart::kOther;
  }
  return item;
}

bool CCheckTreeView::NearRightEdge(const QPoint& viewportPos) const {
  // Measured on the whole widget rather than the viewport: at a width of 300 the edge zone starts
  // at 295.
  return viewport()->mapTo(this, viewportPos).x() >= width() - kEdgeWidth;
}

void CCheckTreeView::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  // The base class is not called, so Qt neither selects nor toggles anything. Selection runs from
  // OnClick through the nodes and comes back in OnSelected.
  if (event->button() != Qt::LeftButton) return;
  // Tested before the rows, so starting to drag the edge cannot check or select a node lying under
  // it.
  if (NearRightEdge(pos)) {
    m_bSizing = true;
    return;
  }
  TreeHitPart part = TreeHitPart::kNothing;
  const TreeItem item = HitTest(pos, &part);
  if (item == kTreeNone) return;
  const QModelIndex index = IndexOf(item);
  const int left = visualRect(index).left();
  if (pos.x() < left) {
    // The expand button and the lines: they only open and close the node.
    if (m_pModel->rowCount(index) > 0) setExpanded(index, !isExpanded(index));
    return;
  }
  m_pCtrl->OnClick(item, part);
}

// Qt delivers the second press of a quick pair here instead of to mousePressEvent, so presses off
// the label are handed on.
void CCheckTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  TreeHitPart part = TreeHitPart::kNothing;
  const TreeItem item = HitTest(pos, &part);
  if (item != kTreeNone && part == TreeHitPart::kIconOrLabel) {
    const QModelIndex index = IndexOf(item);
    if (m_pModel->rowCount(index) > 0) setExpanded(index, !isExpanded(index));
    return;
  }
  // A second click on a check box toggles it again.
  mousePressEvent(event);
}

void CCheckTreeView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (m_bSizing) {
    // A pointer at x 299 stands on the last pixel of a width of 300, hence the added 1. OnSizing
    // then clamps the value before it is applied.
    const int proposed = viewport()->mapTo(this, pos).x() + 1;
    const int width = m_pCtrl->OnSizing(proposed);
    resize(width, height());
    return;
  }
  if (NearRightEdge(pos)) {
    viewport()->setCursor(Qt::SizeHorCursor);
  } else {
    viewport()->unsetCursor();
  }
}

void CCheckTreeView::mouseReleaseEvent(QMouseEvent*) { m_bSizing = false; }

}  // namespace qxresults
