#pragma once

// The group window's grid: a model that holds nothing but the window's array of article
// pointers (8 bytes a row) and the header's titles, and a view of uniform rows whose cells
// its owner paints from their articles, taking the article lock once per paint.

#include <QAbstractScrollArea>
#include <QAbstractTableModel>
#include <QHeaderView>
#include <string>
#include <vector>

namespace skerry {

class TArticle;

// What the grid asks of its window.
class IGridOwner {
 public:
  virtual ~IGridOwner() = default;
  // Paints one cell (row beyond the rows: background only).
  virtual void PaintGridCell(QPainter& painter, const QRect& cell, int row, int column, bool selected) = 0;
  // The text of a cell for screen readers, empty when it cannot be read now.
  virtual QString GridCellText(int row, int column) = 0;
  // The hint of a cell, empty for none.
  virtual QString GridCellHint(int row, int column) = 0;
  // Header title, bold and greyed state of a column.
  virtual QString GridTitle(int column) const = 0;
  virtual bool GridTitleBold(int column) const = 0;
  virtual bool GridTitleGreyed(int column) const = 0;
  // A paint of the grid begins (true: the article lock is held for it) and ends.
  virtual bool BeginGridPaint() = 0;
  virtual void EndGridPaint() = 0;
};

class TGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TGridModel(IGridOwner* owner, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  const std::vector<TArticle*>& Rows() const { return rows_; }
  int RowCount() const { return static_cast<int>(rows_.size()); }
  TArticle* Row(int r) const {
    return r >= 0 && r < RowCount() ? rows_[static_cast<size_t>(r)] : nullptr;
  }
  // Replaces the rows (the grid keeps one empty row when there are none).
  void SetRows(std::vector<TArticle*> rows);
  // Exchanges the rows without a reset (same count; the order changed).
  void ReorderRows(std::vector<TArticle*> rows);
  void SetColumnCount(int n);
  void TitlesChanged();

 private:
  IGridOwner* owner_;
  std::vector<TArticle*> rows_;
  int columns_ = 0;
};

// The grid itself: a scroll area of uniform rows painted cell by cell by its owner, with a
// movable, resizable header of the columns, one contiguous range of selected rows, a
// current row, scrolling by rows, keyboard and mouse selection and hints. Nothing is kept
// per row: a row is its number in the model's array.
class TGridView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  TGridView(IGridOwner* owner, TGridModel* model, QWidget* parent = nullptr);

  TGridModel* model() const { return model_; }
  QHeaderView* horizontalHeader() const { return header_; }
  int columnWidth(int column) const;
  void setColumnWidth(int column, int width);
  int RowHeight() const { return rowHeight_; }
  void SetRowHeight(int height);

  // Rows of one screen (whole rows), the top visible row.
  int VisibleRows() const;
  int TopRow() const;
  void SetTopRow(int row);
  // The selected range (false: none) and the current row (-1: none).
  bool Selection(int& first, int& last) const;
  int CurrentRow() const { return current_; }
  bool IsSelected(int row) const { return first_ >= 0 && row >= first_ && row <= last_; }
  // Makes `row` current and the only selected row, scrolled into view.
  void SelectRow(int row);
  // Selects the rows from..to (to becomes current).
  void SelectRange(int from, int to);
  void ClearSelection();

  // Geometry in viewport coordinates; -1 when outside.
  QRect CellRect(int row, int column) const;
  int RowAt(int y) const;
  int ColumnAt(int x) const;
  // The hint for the cell at a viewport position: only a text the cell cuts off (at least
  // as wide as the column less 6 pixels); empty over no article or for no hint.
  QString HintAt(const QPoint& pos) const;

  // Paint events of the viewport so far (benchmarks and tests count them).
  int PaintCount() const { return paints_; }
  int ClickedRow() const { return clickedRow_; }
  int ClickedColumn() const { return clickedColumn_; }

 signals:
  void currentRowChanged(int row);
  void cellDoubleClicked(int row, int column);

 protected:
  void paintEvent(QPaintEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  int RowCount() const { return model_->rowCount(); }
  void UpdateGeometry();
  void EnsureVisible(int row);
  void SetCurrent(int row, bool extend);
  void RowsReset();

  IGridOwner* owner_;
  TGridModel* model_;
  QHeaderView* header_;
  int rowHeight_ = 18;
  int anchor_ = -1, current_ = -1;
  int first_ = -1, last_ = -1;
  bool dragging_ = false;
  int paints_ = 0;
  int clickedRow_ = -1, clickedColumn_ = -1;
};

}  // namespace skerry
