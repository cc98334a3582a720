/*
 * Shows the current view of gGroupList in a table and turns the view buttons and the search box
 * into changes of that view. A click goes through ViewClicked, and typed text through Timer1 and
 * SearchTimer; both change gGroupList and end in RefreshGrid. The model holds just the row count
 * and the server names and asks gGroupList for a group's name when a cell is drawn, so the table
 * fits the list again only after a Refresh. RememberSelection keeps the chosen rows with their
 * names, and RefreshGrid uses these to select them again, since a model reset clears the
 * selection.
 */
#include "ui/config/NewsgroupsPage.h"

#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "groups/GroupList.h"
#include "nntp/Server.h"
#include "ui/config/ConfigWidgets.h"
#include "ui/config/SetupLogic.h"

namespace skerry {

TGroupListModel::TGroupListModel(QObject* parent) : QAbstractTableModel(parent) {}

void TGroupListModel::Refresh() {
  beginResetModel();
  listed_ = gGroupList ? gGroupList->ViewCount() : 0;
  const int servers = gServerList ? gServerList->Count() : 0;
  // With no server or one, a column telling who has the group would say nothing, so only the names
  // remain. Three servers give four columns.
  columns_ = servers < 2 ? 1 : servers + 1;
  serverNames_.clear();
  for (int i = 0; i < servers && columns_ > 1; ++i)
    serverNames_.push_back(QString::fromStdString(gServerList->Items(i)->Name()));
  endResetModel();
}

// An empty view still reports one row, which data() fills with the placeholder text. A valid
// parent gets 0 because the cells of a table have no children.
int TGroupListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : std::max(listed_, 1); }

int TGroupListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant TGroupListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !gGroupList) return {};
  const int r = index.row(), c = index.column();
  // The lookups in gGroupList may throw, and an exception must not travel through the Qt code that
  // calls data(). For roles other than the display text the error ends in the empty value below.
  try {
    if (c == 0) {
      if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
      if (listed_ == 0) return r == 0 ? QStringLiteral("(No items to show)") : QVariant();
      return QString::fromStdString(gGroupList->ViewName(r));
    }
    if (listed_ == 0 || r >= listed_) return {};
    // Column 0 holds the names, so column c stands for server c - 1.
    if (role == Qt::DecorationRole) return gGroupList->ViewHasServer(r, c - 1) ? QVariant(available_) : QVariant();
    if (role == Qt::AccessibleTextRole || role == Qt::ToolTipRole)
      return gGroupList->ViewHasServer(r, c - 1) ? QVariant(QStringLiteral("available")) : QVariant();
  } catch (const std::exception& e) {
    // Whatever went wrong is shown where the text would be.
    if (role == Qt::DisplayRole) return QString::fromUtf8(e.what());
  }
  return {};
}

QVariant TGroupListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  // A server's narrow column shows the start of its name (the hint has it whole).
  if (role == Qt::TextAlignmentRole && section > 0) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  if (section == 0) return QStringLiteral("Group name (total %1 groups)").arg(listed_);
  // serverNames_ is empty when there is only the name column; the size test also covers a section
  // beyond the last server.
  if (section - 1 < static_cast<int>(serverNames_.size())) return serverNames_[static_cast<size_t>(section - 1)];
  return {};
}

TNewsgroupsPage::TNewsgroupsPage(QWidget* parent) : QWidget(parent) {
  setObjectName("tbsNewsgroups");
  SetHelpContext(this, kHelpNewsgroups);
  auto* v = new QVBoxLayout(this);
  SetPageMargins(v, this);
  auto* radios = new QGridLayout;
  rbtAll = NamedRadio(this, "rbtAll", "Show &all newsgroups", kGvAll);
  rbtSubs = NamedRadio(this, "rbtSubs", "Show &subscribed groups", kGvSubscribed);
  rbtFind = NamedRadio(this, "rbtFind", "Groups containing &text", kGvSearch);
  rbtNew = NamedRadio(this, "rbtNew", "N&ew newsgroups", kGvNew);
  rbtAll->setChecked(true);
  edtFind = NamedEdit(this, "edtFind");
  edtFind->setAccessibleName("Search text");
  radios->addWidget(rbtAll, 0, 0);
  radios->addWidget(rbtSubs, 0, 1);
  radios->addWidget(rbtFind, 1, 0);
  radios->addWidget(edtFind, 1, 1);
  radios->addWidget(rbtNew, 2, 0);
  radios->setColumnStretch(1, 1);
  v->addLayout(radios);
  auto* group = new QButtonGroup(this);
  for (QRadioButton* r : {rbtAll, rbtSubs, rbtFind, rbtNew}) {
    group->addButton(r);
    // The clicked signal comes from the user and not from setChecked(), so checking a button in
    // code does not rebuild the view.
    connect(r, &QRadioButton::clicked, this, [this, r] { ViewClicked(r->property(kTagProperty).toInt()); });
  }

  model_ = new TGroupListModel(this);
  drgGroups = new QTableView(this);
  drgGroups->setObjectName("drgGroups");
  drgGroups->setAccessibleName("Newsgroups");
  drgGroups->setModel(model_);
  drgGroups->setSelectionBehavior(QAbstractItemView::SelectRows);
  drgGroups->setSelectionMode(QAbstractItemView::ExtendedSelection);
  drgGroups->setShowGrid(false);
  drgGroups->setWordWrap(false);
  drgGroups->setTabKeyNavigation(false);
  drgGroups->verticalHeader()->hide();
  drgGroups->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // One fixed height for all rows spares the view from measuring them, which counts with a very
  // long list.
  drgGroups->verticalHeader()->setDefaultSectionSize(drgGroups->fontMetrics().height() + 2);
  drgGroups->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  drgGroups->horizontalHeader()->setStretchLastSection(false);
  drgGroups->horizontalHeader()->setHighlightSections(false);
  drgGroups->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A bar that is always there keeps the viewport width the same for short and long lists, so the
  // columns do not jump when the view changes.
  drgGroups->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  v->addWidget(drgGroups, 1);
  // The name column follows the grid's client width.
  struct TViewportResize : QObject {
    TNewsgroupsPage* page;
    explicit TViewportResize(TNewsgroupsPage* p) : QObject(p), page(p) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Resize) page->ColumnWidths();
      // False lets the viewport handle the resize as usual; the filter just listens.
      return false;
    }
  };
  // The widths are worked out from the viewport, so its resize is watched and not the table's. The
  // page is the filter's parent and deletes it.
  drgGroups->viewport()->installEventFilter(new TViewportResize(this));
  connect(drgGroups->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    RememberSelection();
    emit selectionChanged();
  });
  connect(drgGroups->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { RememberSelection(); });
  connect(drgGroups, &QTableView::doubleClicked, this, [this] { emit groupActivated(); });

  Timer1.setObjectName("Timer1");
  Timer1.setSingleShot(true);
  Timer1.setInterval(500);
  connect(&Timer1, &QTimer::timeout, this, &TNewsgroupsPage::SearchTimer);
  // Each start() begins the 500 ms anew, so the search waits for a pause: keys at 0, 200 and 400
  // ms give one search at about 900 ms.
  connect(edtFind, &QLineEdit::textChanged, this, [this] { Timer1.start(); });
  struct TFocusIn : QObject {
    TNewsgroupsPage* page;
    explicit TFocusIn(TNewsgroupsPage* p) : QObject(p), page(p) {}
    bool eventFilter(QObject*, QEvent* e) override {
      // Entering the search box selects the search view. The test avoids a needless rebuild when
      // that view is already chosen, and ViewClicked is called by hand because setChecked() emits
      // no clicked signal.
      if (e->type() == QEvent::FocusIn && !page->rbtFind->isChecked()) {
        page->rbtFind->setChecked(true);
        page->ViewClicked(kGvSearch);
      }
      return false;
    }
  };
  edtFind->installEventFilter(new TFocusIn(this));
}

void TNewsgroupsPage::ViewClicked(int mode) {
  if (!gGroupList) return;
  gGroupList->SetGroupView(static_cast<uint8_t>(mode));
  RefreshGrid();
}

void TNewsgroupsPage::SearchTimer() {
  Timer1.stop();
  if (!gGroupList) return;
  gGroupList->SetSearchText(edtFind->text().toStdString());
  RefreshGrid();
}

void TNewsgroupsPage::RefreshGrid() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  {
    // Without the block, select() below would run RememberSelection through the signal, and that
    // would overwrite current_ before the current row is restored from it.
    const QSignalBlocker block(drgGroups->selectionModel());
    model_->Refresh();
    // The rows chosen before stay chosen where they still list the same groups (subscribing
    // them, or a server's list arriving, rebuilds the view without moving them).
    QItemSelection again;
    // Both the row number and the name must match: if row 5 now lists another group, it is not
    // selected again. Without a gGroupList, Listed() is 0, so the row test fails before a name is
    // asked for.
    for (const auto& [r, name] : chosen_)
      if (r < model_->Listed() && gGroupList->ViewName(r) == name)
        again.select(model_->index(r, 0), model_->index(r, model_->columnCount() - 1));
    if (!again.isEmpty()) drgGroups->selectionModel()->select(again, QItemSelectionModel::Select);
    const auto& [row, name] = current_;
    // NoUpdate moves the current row without touching the selection just restored.
    if (row >= 0 && row < model_->Listed() && gGroupList->ViewName(row) == name)
      drgGroups->selectionModel()->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::NoUpdate);
  }
  // The signals were blocked, so the notes are renewed here by hand; rows that could not be
  // restored drop out of them. For the same reason selectionChanged is emitted once at the end.
  RememberSelection();
  ColumnWidths();
  QApplication::restoreOverrideCursor();
  emit selectionChanged();
}

void TNewsgroupsPage::RememberSelection() {
  chosen_.clear();
  current_ = {-1, {}};
  if (!gGroupList || model_->Listed() == 0) return;
  // At the limit of 1000, 1000 rows are still noted, while 1001 leave chosen_ empty. The current
  // row is noted either way.
  const std::vector<int> rows = SelectedRows();
  // A selection of a great part of a large list is not kept (it would cost a name per row).
  if (rows.size() <= kKeptSelection)
    for (int r : rows) chosen_.emplace_back(r, gGroupList->ViewName(r));
  const int current = drgGroups->currentIndex().row();
  if (current >= 0 && current < model_->Listed()) current_ = {current, gGroupList->ViewName(current)};
}

std::vector<int> TNewsgroupsPage::SelectedRows() const {
  std::vector<int> rows;
  // The bound on Listed() leaves out the placeholder row, which can be selected like any other.
  for (const QItemSelectionRange& range : drgGroups->selectionModel()->selection())
    for (int r = range.top(); r <= range.bottom() && r < model_->Listed(); ++r) rows.push_back(r);
  // Ranges may share rows, and unique() only drops equal neighbours, so sorting comes first:
  // ranges 4-6 and 2-4 become 2, 3, 4, 5, 6.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

void TNewsgroupsPage::ColumnWidths() {
  const double unit = PixelUnit(drgGroups);
  const int servers = model_->columnCount() - 1;
  const int width = drgGroups->viewport()->width();
  QHeaderView* h = drgGroups->horizontalHeader();
  // The fraction is cut off: a unit of 1.25 gives 20 pixels.
  const int serverWidth = static_cast<int>(16 * unit);
  // The style's least section width would make the server columns wider than their room.
  if (h->minimumSectionSize() > serverWidth) h->setMinimumSectionSize(serverWidth);
  h->resizeSection(0, GroupNameColumnWidth(width, servers > 0 ? servers : 0, unit));
  for (int c = 1; c <= servers; ++c) h->resizeSection(c, serverWidth);
}

std::vector<std::string> TNewsgroupsPage::SelectedGroups() const {
  std::vector<std::string> names;
  for (int r : SelectedRows()) names.push_back(gGroupList->ViewName(r));
  return names;
}

// Looks only at the top row of each range, so a huge selection costs no row list as SelectedRows
// would.
bool TNewsgroupsPage::HasListedSelection() const {
  if (model_->Listed() == 0) return false;
  for (const QItemSelectionRange& range : drgGroups->selectionModel()->selection())
    if (range.top() < model_->Listed()) return true;
  return false;
}

}  // namespace skerry
