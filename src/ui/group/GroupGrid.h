#pragma once

// The group window's grid: a model that holds nothing but the window's array of article
// pointers (8 bytes a row), one delegate that paints every cell from its article, and a
// table view with uniform rows that takes the article lock once per paint.

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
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
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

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

class TCellDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit TCellDelegate(IGridOwner* owner, QObject* parent = nullptr) : QStyledItemDelegate(parent), owner_(owner) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  IGridOwner* owner_;
};

class TGridView : public QTableView {
  Q_OBJECT
 public:
  explicit TGridView(IGridOwner* owner, QWidget* parent = nullptr);
  // Rows of one screen and the top visible row.
  int VisibleRows() const;
  int TopRow() const;
  void SetTopRow(int row);
  // Paint events of the viewport so far (benchmarks and tests count them).
  int PaintCount() const { return paints_; }
  int ClickedRow() const { return clickedRow_; }
  // The hint for the cell at a viewport position: only a text the cell cuts off (at least
  // as wide as the column less 6 pixels); empty over no article or for no hint.
  QString HintAt(const QPoint& pos) const;
  int ClickedColumn() const { return clickedColumn_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  IGridOwner* owner_;
  int paints_ = 0;
  int clickedRow_ = -1, clickedColumn_ = -1;
};

}  // namespace skerry
