#include "ui/group/GroupGrid.h"

#include <QFont>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include "ui/common/Palette.h"

namespace skerry {

TGridModel::TGridModel(IGridOwner* owner, QObject* parent) : QAbstractTableModel(parent), owner_(owner) {}

int TGridModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return std::max(RowCount(), 1);
}

int TGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant TGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= RowCount()) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return owner_->GridCellText(index.row(), index.column());
  return {};
}

QVariant TGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columns_) return {};
  switch (role) {
    case Qt::DisplayRole:
      return owner_->GridTitle(section);
    case Qt::FontRole:
      if (owner_->GridTitleBold(section)) {
        QFont f;
        f.setBold(true);
        return f;
      }
      return {};
    case Qt::ForegroundRole:
      if (owner_->GridTitleGreyed(section)) return VgaColor(8);
      return {};
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
      return {};
  }
}

void TGridModel::SetRows(std::vector<TArticle*> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  rows_.shrink_to_fit();
  endResetModel();
}

void TGridModel::ReorderRows(std::vector<TArticle*> rows) {
  if (rows.size() != rows_.size()) {
    SetRows(std::move(rows));
    return;
  }
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  rows_ = std::move(rows);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TGridModel::SetColumnCount(int n) {
  beginResetModel();
  columns_ = n;
  endResetModel();
}

void TGridModel::TitlesChanged() {
  if (columns_ > 0) emit headerDataChanged(Qt::Horizontal, 0, columns_ - 1);
}

void TCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  owner_->PaintGridCell(*painter, option.rect, index.row(), index.column(),
                        (option.state & QStyle::State_Selected) != 0);
  painter->restore();
}

TGridView::TGridView(IGridOwner* owner, QWidget* parent) : QTableView(parent), owner_(owner) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);  // the delegate draws the lines the group asks for
  setWordWrap(false);
  setTabKeyNavigation(false);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setSectionsMovable(true);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setMinimumSectionSize(4);
  setMouseTracking(true);
}

int TGridView::VisibleRows() const {
  const int h = std::max(1, verticalHeader()->defaultSectionSize());
  return std::max(1, viewport()->height() / h);
}

int TGridView::TopRow() const { return verticalScrollBar()->value(); }

void TGridView::SetTopRow(int row) { verticalScrollBar()->setValue(row); }

void TGridView::paintEvent(QPaintEvent* e) {
  ++paints_;
  const bool locked = owner_->BeginGridPaint();
  QTableView::paintEvent(e);
  if (locked) owner_->EndGridPaint();
}

QString TGridView::HintAt(const QPoint& pos) const {
  const QModelIndex index = indexAt(pos);
  if (!index.isValid()) return {};
  const QString hint = owner_->GridCellHint(index.row(), index.column());
  if (hint.isEmpty()) return {};
  const int slack = std::max(6, 6 * fontMetrics().height() / 13);
  return fontMetrics().horizontalAdvance(hint) >= columnWidth(index.column()) - slack ? hint : QString();
}

bool TGridView::viewportEvent(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    const QString hint = HintAt(help->pos());
    // A pending hint goes first, so that the new text shows at once.
    QToolTip::hideText();
    if (!hint.isEmpty()) QToolTip::showText(help->globalPos(), hint, viewport(), visualRect(indexAt(help->pos())));
    return true;
  }
  return QTableView::viewportEvent(e);
}

void TGridView::mousePressEvent(QMouseEvent* e) {
  const QModelIndex index = indexAt(e->position().toPoint());
  clickedRow_ = index.isValid() ? index.row() : -1;
  clickedColumn_ = index.isValid() ? index.column() : -1;
  QTableView::mousePressEvent(e);
}

}  // namespace skerry
