#pragma once

// The directory scanner's grid: a model over the window's array of file items
// (no copies, no widgets per row) and the delegate that paints each cell in
// the DEFAULT group's colour slots.

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <vector>

namespace skerry {

class TFileItem;
class TGroup;

inline constexpr int kScanColumns = 6;

// The date column's text of an item (the locale's short date and time).
QString ScanDateText(const TFileItem& item);

class TDirScanModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TDirScanModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  void SetView(std::vector<TFileItem*> view);
  const std::vector<TFileItem*>& View() const { return view_; }
  // The item of a row; none for the empty row of an empty view.
  TFileItem* Item(int row) const {
    return row >= 0 && static_cast<size_t>(row) < view_.size() ? view_[static_cast<size_t>(row)] : nullptr;
  }
  void SetSortOrder(int order);
  int SortOrder() const { return order_; }
  void SetSizeInKB(bool kb) { kb_ = kb; }
  bool SizeInKB() const { return kb_; }
  QString CellText(const TFileItem& item, int column) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  std::vector<TFileItem*> view_;
  int order_ = 0;
  bool kb_ = false;
};

class TDirScanDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  TDirScanDelegate(const TGroup* group, QObject* parent = nullptr) : QStyledItemDelegate(parent), group_(group) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void SetLines(bool columns, bool rows) {
    columnLines_ = columns;
    rowLines_ = rows;
  }

 private:
  const TGroup* group_;
  bool columnLines_ = false, rowLines_ = false;
};

}  // namespace skerry
