/*
 * Shows the model's row array on screen and turns mouse and keys into a selection of rows. The
 * model keeps bare article pointers; text, titles and painting are asked from the owner, so the
 * view knows a row only by its number. Mouse and keys go through SetCurrent, which clamps the row,
 * moves the selected range and scrolls. A reset of the model clears selection and scrolling, while
 * a layout change keeps both by row number. UpdateGeometry has to run after a change of rows,
 * height or column widths, because it sets the scroll ranges and cuts the selection to the rows.
 */
#include "ui/group/GroupGrid.h"

#include <QFont>
#include <QKeyEvent>
#include <QPaintEvent>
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
  // At least 1, so an empty list still has row 0. The view's RowCount() uses this value, which
  // keeps its clamps to rows - 1 valid; the owner must cope with a row that has no article.
  return std::max(RowCount(), 1);
}

int TGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant TGridModel::data(const QModelIndex& index, int role) const {
  // RowCount() is the real count here, so the placeholder row of an empty list yields no text.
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

// The reset makes the view drop its selection and scroll to the top, so a caller that wants to
// keep the position saves it before and restores it after. The array is trimmed because its
// capacity may exceed the rows kept.
void TGridModel::SetRows(std::vector<TArticle*> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  rows_.shrink_to_fit();
  endResetModel();
}

// With an equal count only the layout signals are sent, and the selection stays on the same row
// numbers, now showing other articles. A different count would leave those numbers meaningless, so
// it becomes a full reset.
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
  // Without columns the section range would be 0 to -1.
  if (columns_ > 0) emit headerDataChanged(Qt::Horizontal, 0, columns_ - 1);
}

TGridView::TGridView(IGridOwner* owner, TGridModel* model, QWidget* parent)
    : QAbstractScrollArea(parent), owner_(owner), model_(model) {
  header_ = new QHeaderView(Qt::Horizontal, this);
  header_->setModel(model_);
  header_->setSectionsMovable(true);
  header_->setSectionsClickable(true);
  header_->setSectionResizeMode(QHeaderView::Interactive);
  header_->setHighlightSections(false);
  header_->setMinimumSectionSize(4);
  header_->setStretchLastSection(false);
  header_->setFocusPolicy(Qt::NoFocus);
  setFocusPolicy(Qt::StrongFocus);
  // The bar is there even when all rows fit, so the viewport's width does not jump with the number
  // of rows.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setMouseTracking(true);
  // paintEvent covers its whole area itself, cells first and then the background around them.
  viewport()->setAutoFillBackground(false);
  connect(header_, &QHeaderView::sectionResized, this, [this] { UpdateGeometry(); });
  connect(header_, &QHeaderView::sectionMoved, this, [this] { viewport()->update(); });
  connect(header_, &QHeaderView::geometriesChanged, this, [this] { UpdateGeometry(); });
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { RowsReset(); });
  connect(model_, &QAbstractItemModel::layoutChanged, this, [this] {
    // The same rows in another order: the selection and the screen keep their places.
    UpdateGeometry();
    viewport()->update();
  });
  UpdateGeometry();
}

int TGridView::columnWidth(int column) const { return header_->sectionSize(column); }
void TGridView::setColumnWidth(int column, int width) { header_->resizeSection(column, width); }

void TGridView::SetRowHeight(int height) {
  rowHeight_ = std::max(1, height);
  UpdateGeometry();
  viewport()->update();
}

// Whole rows only: 100 pixels at 18 a row give 5. Never 0, so paging moves and the scroll range
// stays sensible in a tiny window.
int TGridView::VisibleRows() const { return std::max(1, viewport()->height() / rowHeight_); }
int TGridView::TopRow() const { return verticalScrollBar()->value(); }
void TGridView::SetTopRow(int row) { verticalScrollBar()->setValue(row); }

bool TGridView::Selection(int& first, int& last) const {
  first = first_;
  last = last_;
  return first_ >= 0;
}

void TGridView::RowsReset() {
  // Cleared before UpdateGeometry, which would otherwise cut the old range to the new rows.
  // currentRowChanged is not emitted.
  anchor_ = current_ = first_ = last_ = -1;
  UpdateGeometry();
  verticalScrollBar()->setValue(0);
  viewport()->update();
}

void TGridView::UpdateGeometry() {
  const int headerHeight = header_->sizeHint().height();
  // Changing the margins moves the viewport, so its geometry is read only afterwards; the header
  // then fills the strip left free above it.
  setViewportMargins(0, headerHeight, 0, 0);
  const QRect vg = viewport()->geometry();
  header_->setGeometry(vg.left(), vg.top() - headerHeight, vg.width(), headerHeight);
  const int rows = RowCount();
  QScrollBar* v = verticalScrollBar();
  // The last top row is the one that fills the screen: 100 rows with 20 visible give 0 to 80.
  v->setRange(0, std::max(0, rows - VisibleRows()));
  v->setPageStep(VisibleRows());
  v->setSingleStep(1);
  QScrollBar* h = horizontalScrollBar();
  h->setRange(0, std::max(0, header_->length() - viewport()->width()));
  h->setPageStep(viewport()->width());
  h->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 3));
  // Read after setRange, which may have lowered the value.
  header_->setOffset(h->value());
  // Selection and current row never lie beyond the rows.
  if (last_ >= rows) {
    last_ = rows - 1;
    // With 10 rows left, a selection of 8 to 12 becomes 8 to 9, and one of 11 to 12 becomes none.
    if (first_ > last_) first_ = last_ = -1;
  }
  if (current_ >= rows) current_ = rows - 1;
  if (anchor_ >= rows) anchor_ = rows - 1;
}

void TGridView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  UpdateGeometry();
}

void TGridView::scrollContentsBy(int, int) {
  header_->setOffset(horizontalScrollBar()->value());
  viewport()->update();
}

// Scrolls as little as needed: with top 10 and 20 visible rows, row 29 stays put, row 30 makes the
// top 11 and row 5 makes it 5.
void TGridView::EnsureVisible(int row) {
  if (row < 0) return;
  const int top = TopRow(), visible = VisibleRows();
  if (row < top)
    SetTopRow(row);
  else if (row >= top + visible)
    SetTopRow(row - visible + 1);
}

// The anchor is the fixed end of the range: with anchor 5, extending to row 3 selects 3 to 5 and
// then extending to 8 selects 5 to 8. Without `extend`, or with no anchor yet, the row becomes the
// anchor itself.
void TGridView::SetCurrent(int row, bool extend) {
  const int rows = RowCount();
  if (rows <= 0) return;
  row = std::clamp(row, 0, rows - 1);
  if (!extend || anchor_ < 0) anchor_ = row;
  first_ = std::min(anchor_, row);
  last_ = std::max(anchor_, row);
  const bool changed = current_ != row;
  current_ = row;
  EnsureVisible(row);
  viewport()->update();
  // Sent last, so a receiver sees the new selection and scroll position.
  if (changed) emit currentRowChanged(row);
}

void TGridView::SelectRow(int row) {
  anchor_ = -1;
  SetCurrent(row, false);
}

void TGridView::SelectRange(int from, int to) {
  anchor_ = -1;
  // The first call sets the anchor at `from`, the second stretches the range to `to`; either may
  // be the larger, and both are clamped to the rows.
  SetCurrent(from, false);
  SetCurrent(to, true);
}

void TGridView::ClearSelection() {
  // The current row and the anchor stay, so a later Shift move extends from the old anchor.
  first_ = last_ = -1;
  viewport()->update();
}

QRect TGridView::CellRect(int row, int column) const {
  if (column < 0 || column >= header_->count() || row < 0) return {};
  // Relative to the top row: row 12 with top 10 and height 18 starts at y 36. A row scrolled off
  // above gets a negative y.
  return QRect(header_->sectionViewportPosition(column), (row - TopRow()) * rowHeight_, header_->sectionSize(column),
               rowHeight_);
}

int TGridView::RowAt(int y) const {
  if (y < 0) return -1;
  // y 40 with height 18 and top 10 is row 12.
  const int row = TopRow() + y / rowHeight_;
  return row < RowCount() ? row : -1;
}

int TGridView::ColumnAt(int x) const { return header_->logicalIndexAt(x); }

QString TGridView::HintAt(const QPoint& pos) const {
  const int row = RowAt(pos.y()), column = ColumnAt(pos.x());
  if (row < 0 || column < 0) return {};
  const QString hint = owner_->GridCellHint(row, column);
  if (hint.isEmpty()) return {};
  // 6 pixels for a font 13 high, 12 for one 26 high. In a column of 100 pixels with slack 6, a
  // hint of 94 pixels is shown and one of 93 is not.
  const int slack = std::max(6, 6 * fontMetrics().height() / 13);
  return fontMetrics().horizontalAdvance(hint) >= columnWidth(column) - slack ? hint : QString();
}

void TGridView::paintEvent(QPaintEvent* e) {
  ++paints_;
  QPainter painter(viewport());
  const QColor base = palette().color(QPalette::Base);
  const QRect area = e->rect();
  // One call for the whole paint; true obliges the view to call EndGridPaint after the last cell.
  const bool locked = owner_->BeginGridPaint();
  const int top = TopRow(), rows = RowCount();
  const int firstRow = top + std::max(0, area.top() / rowHeight_);
  const int lastRow = std::min(rows - 1, top + area.bottom() / rowHeight_);
  int right = 0;
  // Walks the columns in screen order, since the header lets them be dragged; the owner gets the
  // logical number.
  for (int v = 0; v < header_->count(); ++v) {
    const int column = header_->logicalIndex(v);
    if (header_->isSectionHidden(column)) continue;
    const int x = header_->sectionViewportPosition(column), w = header_->sectionSize(column);
    // Taken before the skip below, so that the background starts after the last column even when
    // that column needs no painting.
    right = std::max(right, x + w);
    if (x + w <= area.left() || x > area.right()) continue;
    for (int row = firstRow; row <= lastRow; ++row) {
      const QRect cell(x, (row - top) * rowHeight_, w, rowHeight_);
      // Clip, pen and font are put back after each cell, so text cannot spill into the neighbour
      // and settings do not carry over.
      painter.save();
      painter.setClipRect(cell);
      owner_->PaintGridCell(painter, cell, row, column, IsSelected(row));
      painter.restore();
    }
  }
  if (locked) owner_->EndGridPaint();
  // Beside the columns and below the rows: the background.
  if (right <= area.right()) painter.fillRect(QRect(right, area.top(), area.right() - right + 1, area.height()), base);
  const int bottom = (lastRow - top + 1) * rowHeight_;
  if (bottom <= area.bottom()) painter.fillRect(QRect(area.left(), bottom, area.width(), area.bottom() - bottom + 1), base);
  if (hasFocus() && current_ >= top && current_ <= lastRow) {
    QPen pen(palette().color(QPalette::WindowText));
    pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    // An outline drawn with a one-pixel pen reaches one pixel beyond the rectangle's width and
    // height, hence the - 1.
    painter.drawRect(QRect(0, (current_ - top) * rowHeight_, std::min(right, viewport()->width()) - 1,
                           rowHeight_ - 1));
  }
}

bool TGridView::viewportEvent(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    const QString hint = HintAt(help->pos());
    // A pending hint goes first, so that the new text shows at once.
    QToolTip::hideText();
    if (!hint.isEmpty())
      QToolTip::showText(help->globalPos(), hint, viewport(),
                         CellRect(RowAt(help->pos().y()), ColumnAt(help->pos().x())));
    return true;
  }
  return QAbstractScrollArea::viewportEvent(e);
}

void TGridView::keyPressEvent(QKeyEvent* e) {
  const bool extend = e->modifiers() & Qt::ShiftModifier;
  // With no current row, Up and Down go to row 0 and the page keys count from there. SetCurrent
  // clamps the result, so no key needs its own limit.
  const int row = std::max(current_, 0), page = VisibleRows();
  switch (e->key()) {
    case Qt::Key_Up: SetCurrent(current_ < 0 ? 0 : row - 1, extend); break;
    case Qt::Key_Down: SetCurrent(current_ < 0 ? 0 : row + 1, extend); break;
    case Qt::Key_PageUp: SetCurrent(row - page, extend); break;
    case Qt::Key_PageDown: SetCurrent(row + page, extend); break;
    case Qt::Key_Home: SetCurrent(0, extend); break;
    case Qt::Key_End: SetCurrent(RowCount() - 1, extend); break;
    case Qt::Key_Left: horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Right: horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case Qt::Key_A:
      if (e->modifiers() & Qt::ControlModifier) {
        SelectRange(0, RowCount() - 1);
        break;
      }
      [[fallthrough]];
    // Ignored keys, including a plain A, go on to the parent widget.
    default: e->ignore(); return;
  }
  e->accept();
}

void TGridView::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  // Stored for any button, and as -1 beside the rows, because the popup menu asks for the clicked
  // cell later.
  clickedRow_ = RowAt(p.y());
  clickedColumn_ = ColumnAt(p.x());
  setFocus(Qt::MouseFocusReason);
  if (clickedRow_ < 0) return;
  // A right click leaves the selection to the popup menu's rule.
  if (e->button() == Qt::LeftButton) {
    SetCurrent(clickedRow_, e->modifiers() & Qt::ShiftModifier);
    dragging_ = true;
  }
}

void TGridView::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_ || !(e->buttons() & Qt::LeftButton)) return;
  const int y = e->position().toPoint().y();
  // Above the viewport this gives the row before the top one, below it a row past the last
  // visible; SetCurrent scrolls there, so dragging outside moves the list on with each mouse move.
  const int row = y < 0 ? TopRow() - 1 : TopRow() + y / rowHeight_;
  SetCurrent(std::clamp(row, 0, RowCount() - 1), true);
}

void TGridView::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void TGridView::mouseDoubleClickEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  const int row = RowAt(p.y()), column = ColumnAt(p.x());
  if (row >= 0 && column >= 0) emit cellDoubleClicked(row, column);
}

void TGridView::focusInEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusInEvent(e);
  // The dotted frame of the current row is drawn only with the focus, so gaining or losing it
  // needs a repaint.
  viewport()->update();
}

void TGridView::focusOutEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusOutEvent(e);
  viewport()->update();
}

}  // namespace skerry
