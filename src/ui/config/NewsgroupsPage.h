#pragma once

// The "Newsgroups" page: the newsgroup list of all servers (100,000 groups and
// more) through a model over the list's view, with the view choice, the
// search box and its 500 ms timer.

#include <QAbstractTableModel>
#include <QIcon>
#include <QTimer>
#include <QWidget>
#include <string>
#include <utility>
#include <vector>

class QLineEdit;
class QRadioButton;
class QTableView;

namespace skerry {

// Rows are the entries of gGroupList's view (a row "(No items to show)" when it
// is empty); column 0 the names, then one column per server when there are two or more.
class TGroupListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TGroupListModel(QObject* parent = nullptr);
  // Takes the view's new size and the server columns (rebuilding the view when outdated).
  void Refresh();
  // The number of listed groups (0 when "(No items to show)" is the only row).
  int Listed() const { return listed_; }
  void SetAvailableIcon(const QIcon& icon) { available_ = icon; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  int listed_ = 0;
  int columns_ = 1;
  std::vector<QString> serverNames_;
  QIcon available_;
};

class TNewsgroupsPage : public QWidget {
  Q_OBJECT
 public:
  explicit TNewsgroupsPage(QWidget* parent = nullptr);

  // The grid refresh: view size, columns and their widths.
  void RefreshGrid();
  // The names of the selected rows that are listed groups, in row order.
  std::vector<std::string> SelectedGroups() const;
  bool HasListedSelection() const;
  void SetAvailableIcon(const QIcon& icon) { model_->SetAvailableIcon(icon); }
  TGroupListModel* Model() const { return model_; }
  QTableView* Grid() const { return drgGroups; }

 signals:
  void selectionChanged();
  void groupActivated();

 private:
  void ViewClicked(int mode);
  void SearchTimer();
  void ColumnWidths();
  // The selected rows that are listed groups, in order.
  std::vector<int> SelectedRows() const;
  // Notes the chosen rows and the current one with the groups they show.
  void RememberSelection();

  QRadioButton *rbtAll, *rbtSubs, *rbtFind, *rbtNew;
  QLineEdit* edtFind;
  QTableView* drgGroups;
  TGroupListModel* model_;
  QTimer Timer1;
  static constexpr size_t kKeptSelection = 1000;
  std::vector<std::pair<int, std::string>> chosen_;  // selected rows and their groups
  std::pair<int, std::string> current_{-1, {}};
};

}  // namespace skerry
