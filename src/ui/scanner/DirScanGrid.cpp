/*
 * Supplies the scanner's table with text and paints its cells. The model keeps a vector of
 * pointers to items that belong to someone else, so the owner must give it another view before
 * freeing them. Sorting and filtering happen outside; the model only marks the sorted column in
 * the header. The delegate asks the model for an item and its text, and the group for the colours.
 */
#include "ui/scanner/DirScanGrid.h"

#include <QDateTime>
#include <QFont>
#include <QLocale>
#include <QPainter>

#include "filecheck/FileList.h"
#include "groups/Group.h"
#include "ui/common/Metrics.h"
#include "ui/scanner/DirScanLogic.h"

namespace skerry {

namespace {
// The null entry is the size column, whose caption depends on the unit and is chosen in
// headerData.
const char* const kHeaders[kScanColumns] = {"Directory", "Filename", "Matches", nullptr, "Date", "Attributes"};

// Only the low 24 bits count: 0xFF102030 gives the colour 102030.
QColor Rgb(uint32_t v) { return QColor::fromRgb(static_cast<QRgb>(v & 0xFFFFFFu)); }
}  // namespace

QString ScanDateText(const TFileItem& item) {
  return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(item.Date)),
                                    QLocale::ShortFormat);
}

void TDirScanModel::SetView(std::vector<TFileItem*> view) {
  // The reset makes attached views drop their indexes and selection, so the caller has to restore
  // the selection afterwards.
  beginResetModel();
  view_ = std::move(view);
  endResetModel();
}

void TDirScanModel::SetSortOrder(int order) {
  order_ = order;
  emit headerDataChanged(Qt::Horizontal, 0, kScanColumns - 1);
}

int TDirScanModel::rowCount(const QModelIndex& parent) const {
  // An empty view still reports one row, for which Item() returns null. Code that goes from a row
  // to an item therefore has to check for null.
  return parent.isValid() ? 0 : std::max<int>(1, static_cast<int>(view_.size()));
}

int TDirScanModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kScanColumns; }

QString TDirScanModel::CellText(const TFileItem& item, int column) const {
  switch (column) {
    case 0: return QString::fromStdString(item.Dir);
    case 1: return QString::fromStdString(item.Name);
    case 2: return item.Exist ? QString::fromStdString(item.Exist->Path) : QString();
    case 3: return QString::fromStdString(ScanSizeText(item.Size, kb_));
    case 4: return ScanDateText(item);
    case 5: return QString::fromStdString(AttributeText(item.Flags));
    default: return {};
  }
}

QVariant TDirScanModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
  const TFileItem* item = Item(index.row());
  return item ? CellText(*item, index.column()) : QString();
}

QVariant TDirScanModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kScanColumns) return {};
  if (role == Qt::DisplayRole) return section == 3 ? QString(kb_ ? "KB" : "Bytes") : QString(kHeaders[section]);
  // Orders 0 to 4 are column numbers; the attributes column cannot be sorted by and never turns
  // bold.
  if (role == Qt::FontRole && section == order_ && section <= 4) {
    QFont f;
    f.setBold(true);
    return f;
  }
  return {};
}

Qt::ItemFlags TDirScanModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void TDirScanDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The cast holds only while the view is attached directly to a TDirScanModel; a proxy model in
  // between would break it.
  const auto* model = static_cast<const TDirScanModel*>(index.model());
  const TFileItem* item = model->Item(index.row());
  const QRect r = option.rect;
  painter->save();
  QColor back = option.palette.color(QPalette::Base), text = option.palette.color(QPalette::Text);
  QFont font = option.font;
  if (item && group_) {
    const int slot = ScanCellSlot(*item, index.column());
    const bool selected = option.state & QStyle::State_Selected;
    // A selected cell takes the colours of slot 0 but keeps bold and italic from its own slot, so
    // its state still shows in the font.
    back = Rgb(group_->Background(selected ? 0 : slot));
    text = Rgb(group_->Foreground(selected ? 0 : slot));
    font.setBold(group_->IsBold(slot));
    font.setItalic(group_->IsItalic(slot));
  }
  painter->fillRect(r, back);
  if (item) {
    painter->setFont(font);
    painter->setPen(text);
    const int inset = Scaled(option.fontMetrics, 2);
    const QRect textRect = r.adjusted(inset, inset, -1, 0);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      option.fontMetrics.elidedText(model->CellText(*item, index.column()), Qt::ElideRight,
                                                    textRect.width()));
  }
  // The lines come after the background fill, which would otherwise cover them.
  painter->setPen(option.palette.color(QPalette::Mid));
  if (columnLines_) painter->drawLine(r.topRight(), r.bottomRight());
  if (rowLines_) painter->drawLine(r.bottomLeft(), r.bottomRight());
  painter->restore();
}

}  // namespace skerry
