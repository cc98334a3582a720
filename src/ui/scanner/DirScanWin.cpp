/*
 * Runs the directory scanner window: it loads and checks files on a worker thread, then lets the
 * user view, sort, open, delete, kill or want them. Scan() starts a worker that fills a list of
 * its own; the finished list passes under statusLock_ to ScanDone() on the window's thread, which
 * puts it in list_. The grid's model holds bare pointers into list_, so it is emptied before list_
 * is replaced. Changes to the items are followed by RefreshView(), which builds a new view and
 * restores selection and scroll position. The worker uses this object, so it must be joined before
 * the window goes.
 */
#include "ui/scanner/DirScanWin.h"

#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "foundation/ExHandler.h"
#include "foundation/Globals.h"
#include "foundation/UiBridge.h"
#include "groups/Group.h"
#include "platform/Files.h"
#include "platform/Mounts.h"
#include "plugins/Plugin.h"
#include "ui/common/Help.h"
#include "ui/common/KeyAction.h"
#include "ui/common/KillDialog.h"
#include "ui/common/Metrics.h"
#include "ui/scanner/DirScanGrid.h"
#include "ui/scanner/DirScanLogic.h"
#include "ui/viewer/JPEGWin.h"
#include "ui/viewer/OpenFile.h"

namespace skerry {

namespace {

constexpr int kHelpDirScanner = 23;

// A QPointer turns null by itself when the window is destroyed, so a stale address is never
// returned.
QPointer<TfrmDirScanWin>& TheScanner() {
  static QPointer<TfrmDirScanWin> scanner;
  return scanner;
}

// The root "/" stays as it is and "/a//" becomes "/a". An empty string stays empty, which Scan()
// takes as nothing to load.
std::string NoSlash(std::string d) {
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

std::string WithSlash(std::string d) {
  if (d.empty() || d.back() != '/') d += '/';
  return d;
}

// The look of the window when no settings are loaded (tests, a start without a program directory).
TGroup& FallbackGroup() {
  static TGroup g;
  return g;
}

}  // namespace

TfrmDirScanWin* TfrmDirScanWin::Instance() { return TheScanner().data(); }

TfrmDirScanWin* TfrmDirScanWin::ShowScanner(TMainHost* host) {
  if (TfrmDirScanWin* open = TheScanner()) {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(open->parentWidget())) {
      if (sub->isMinimized()) sub->showNormal();
      if (sub->mdiArea()) sub->mdiArea()->setActiveSubWindow(sub);
    } else {
      open->show();
      open->raise();
      open->activateWindow();
    }
    return open;
  }
  auto* w = new TfrmDirScanWin(host);
  // Recorded before CreateChild, so Instance() already finds the window while its frame is being
  // made.
  TheScanner() = w;
  QMdiSubWindow* sub = host ? host->CreateChild(w) : nullptr;
  if (sub && sub->mdiArea() && !sub->isMaximized()) {
    // Within the frame's area, so that nothing of the window lies outside it.
    const QRect area = sub->mdiArea()->viewport()->rect();
    const QSize size = sub->size().boundedTo(area.size());
    if (size != sub->size() || !area.contains(sub->geometry())) {
      sub->resize(size);
      // The size was cut to the area first, so the upper bounds are never below 0, as std::clamp
      // needs. In an area 800 wide, a window 600 wide at x = 300 moves to 200.
      sub->move(std::clamp(sub->x(), 0, area.width() - size.width()), std::clamp(sub->y(), 0, area.height() - size.height()));
    }
  } else if (!host) {
    // Without a host there is no frame to own the window, so it deletes itself when closed.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
  }
  return w;
}

TGroup* TfrmDirScanWin::DefaultGroup() const { return gSubList ? gSubList->Default() : &FallbackGroup(); }

TfrmDirScanWin::TfrmDirScanWin(TMainHost* host, QWidget* parent)
    : QWidget(parent), host_(host), list_(std::make_unique<TFileList>()) {
  setObjectName("frmDirScanWin");
  setWindowTitle("Directory Scanner");
  setProperty(kHelpContextProperty, kHelpDirScanner);
  const TGroup* def = DefaultGroup();
  const std::string fontName = def->FontName;
  if (!fontName.empty()) {
    QFont f(QString::fromStdString(fontName));
    if (def->FontSize > 0) f.setPointSize(def->FontSize);
    // Set before the controls are built, because BuildControls measures column widths and row
    // height with the font the grid inherits.
    setFont(f);
  }
  BuildControls();
  BuildMenus();
  FillGroups();
  edtDir->setText(QString::fromStdString(def->DecodeDirectory()));
  longestDir_ = NoSlash(def->DecodeDirectory());
  SetStatus(0, "0");
  statusTimer_ = new QTimer(this);
  statusTimer_->setInterval(100);
  connect(statusTimer_, &QTimer::timeout, this, &TfrmDirScanWin::PollStatus);
  // Comes last, as it needs the grid, the model and the status panels. On the empty list it
  // selects the single placeholder row.
  RefreshView();
  const QFontMetrics fm(font());
  resize(fm.averageCharWidth() * 110, fm.height() * 30);
}

TfrmDirScanWin::~TfrmDirScanWin() {
  // The flag goes up before the join, or the wait would last until the scan ended by itself.
  // Destroying a std::thread that is still joinable would end the program.
  stop_ = true;
  if (worker_.joinable()) worker_.join();
  // Compared first, because after a close another window may already be the current scanner.
  if (TheScanner() == this) TheScanner() = nullptr;
}

void TfrmDirScanWin::BuildControls() {
  auto* top = new QGridLayout;
  Label1 = new QLabel("Scan directory", this);
  edtDir = new QLineEdit(this);
  edtDir->setObjectName("edtDir");
  edtDir->setAccessibleName("Scan directory");
  Label1->setBuddy(edtDir);
  btnBrowse = new QPushButton("Browse ...", this);
  btnBrowse->setObjectName("btnBrowse");
  Label2 = new QLabel("based on", this);
  cbxGroup = new QComboBox(this);
  cbxGroup->setObjectName("cbxGroup");
  cbxGroup->setAccessibleName("based on");
  cbxGroup->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  cbxGroup->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  Label2->setBuddy(cbxGroup);
  btnScan = new QPushButton("Scan!", this);
  btnScan->setObjectName("btnScan");
  QFont bold = btnScan->font();
  bold.setBold(true);
  btnScan->setFont(bold);
  btnScan->setDefault(true);
  btnHelp = new QPushButton("Help", this);
  btnHelp->setObjectName("btnHelp");
  chxShowName = new QCheckBox("Show name-only matches", this);
  chxShowName->setObjectName("chxShowName");
  chxSubDir = new QCheckBox("Include subdirectories", this);
  chxSubDir->setObjectName("chxSubDir");
  Label3 = new QLabel("Show size-only matches", this);
  rdbNever = new QRadioButton("never", this);
  rdbNever->setObjectName("rdbNever");
  rdbContent = new QRadioButton("if contents match", this);
  rdbContent->setObjectName("rdbContent");
  rdbAlways = new QRadioButton("always", this);
  rdbAlways->setObjectName("rdbAlways");
  rdbNever->setChecked(true);
  auto* sizes = new QButtonGroup(this);
  sizes->addButton(rdbNever);
  sizes->addButton(rdbContent);
  sizes->addButton(rdbAlways);

  top->addWidget(Label1, 0, 0);
  top->addWidget(edtDir, 0, 1, 1, 2);
  top->addWidget(btnBrowse, 0, 3);
  top->addWidget(Label2, 0, 4);
  top->addWidget(cbxGroup, 0, 5);
  top->addWidget(btnScan, 0, 6);
  auto* boxes = new QHBoxLayout;
  boxes->addWidget(chxShowName);
  boxes->addWidget(chxSubDir);
  boxes->addStretch(1);
  top->addLayout(boxes, 1, 0, 1, 6);
  top->addWidget(btnHelp, 1, 6);
  auto* sizeRow = new QHBoxLayout;
  sizeRow->addWidget(Label3);
  sizeRow->addWidget(rdbNever);
  sizeRow->addWidget(rdbContent);
  sizeRow->addWidget(rdbAlways);
  sizeRow->addStretch(1);
  top->addLayout(sizeRow, 2, 0, 1, 7);
  top->setColumnStretch(1, 1);

  drgGrid = new QTableView(this);
  drgGrid->setObjectName("drgGrid");
  drgGrid->setAccessibleName("Files");
  model_ = new TDirScanModel(this);
  const TGroup* def = DefaultGroup();
  model_->SetSizeInKB(def->HasFlag(kGfSizeInKB));
  // The delegate keeps this pointer and reads colours through it at every paint, so the group has
  // to outlive the grid.
  delegate_ = new TDirScanDelegate(def, this);
  delegate_->SetLines(def->HasFlag(kGfColumnLines), def->HasFlag(kGfRowLines));
  drgGrid->setModel(model_);
  drgGrid->setItemDelegate(delegate_);
  drgGrid->setShowGrid(false);
  drgGrid->setWordWrap(false);
  drgGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  drgGrid->setSelectionMode(QAbstractItemView::ContiguousSelection);
  drgGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Scrolling per item makes the scroll bar's value a row number. RefreshView and PreparePopup
  // count on that.
  drgGrid->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  drgGrid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  drgGrid->setContextMenuPolicy(Qt::DefaultContextMenu);
  drgGrid->verticalHeader()->hide();
  const QFontMetrics fm(drgGrid->font());
  // Rows of one fixed height let the number of visible rows be worked out by dividing the viewport
  // height.
  drgGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  drgGrid->verticalHeader()->setDefaultSectionSize(fm.height() + Scaled(fm, 4));
  QHeaderView* header = drgGrid->horizontalHeader();
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setStretchLastSection(false);
  const int inset = 2 * Scaled(fm, 2) + 2;
  const QString now = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
  // Columns 1, 3, 4 and 5 are sized from sample texts; the directory and match columns share what
  // is left, in LayoutColumns.
  header->resizeSection(1, fm.horizontalAdvance("ThisEmulatesFileName000001.jpg") + inset);
  header->resizeSection(3, fm.horizontalAdvance(model_->SizeInKB() ? "999999" : "99999999") + inset);
  header->resizeSection(4, fm.horizontalAdvance("0" + now + "0") + inset);
  header->resizeSection(5, std::max(fm.horizontalAdvance("HSRA") + Scaled(fm, 4),
                                    QFontMetrics(header->font()).horizontalAdvance("Attributes") + inset));
  connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
    // The attributes column (5) has no sort order, so a click on its header does nothing.
    if (column >= 0 && column <= 4) SetSortOrder(column);
  });
  connect(drgGrid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    // The placeholder row of an empty view has no item to open.
    if (!model_->Item(index.row())) return;
    if (index.column() == 1) ExecuteSelected(false);
    if (index.column() == 2) ExecuteSelected(true);
  });
  // Both filters are needed: key presses reach the table itself, mouse and context menu events its
  // viewport.
  drgGrid->installEventFilter(this);
  drgGrid->viewport()->installEventFilter(this);

  auto* status = new QStatusBar(this);
  status->setObjectName("stbStatus");
  status->setSizeGripEnabled(false);
  stbPanel0 = new QLabel(status);
  stbPanel0->setObjectName("stbPanel0");
  stbPanel0->setMinimumWidth(Scaled(fm, 50));
  stbPanel1 = new QLabel(status);
  stbPanel1->setObjectName("stbPanel1");
  status->addWidget(stbPanel0);
  status->addWidget(stbPanel1, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Scaled(fm, 4), Scaled(fm, 4), Scaled(fm, 4), 0);
  layout->addLayout(top);
  layout->addWidget(drgGrid, 1);
  layout->addWidget(status);

  connect(edtDir, &QLineEdit::editingFinished, this, [this] {
    const QString t = edtDir->text();
    if (!t.isEmpty() && !t.endsWith('/')) edtDir->setText(t + '/');
  });
  connect(btnBrowse, &QPushButton::clicked, this, [this] {
    const TGroup* d = DefaultGroup();
    std::string start = NoSlash(edtDir->text().toStdString());
    // The dialog starts in the typed directory, or in the default group's if that does not exist.
    // A cancelled dialog returns an empty string and leaves the field alone.
    if (!DirectoryExists(start)) start = NoSlash(d->DecodeDirectory());
    const QString chosen =
        QFileDialog::getExistingDirectory(this, "Select a directory to scan", QString::fromStdString(start));
    if (!chosen.isEmpty()) edtDir->setText(QString::fromStdString(WithSlash(chosen.toStdString())));
  });
  connect(btnScan, &QPushButton::clicked, this, &TfrmDirScanWin::Scan);
  connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelp(kHelpDirScanner); });
  setTabOrder(edtDir, btnBrowse);
  setTabOrder(btnBrowse, cbxGroup);
  setTabOrder(cbxGroup, btnScan);
  setTabOrder(btnScan, chxShowName);
  setTabOrder(chxShowName, chxSubDir);
  setTabOrder(chxSubDir, rdbNever);
  setTabOrder(rdbNever, btnHelp);
  setTabOrder(btnHelp, drgGrid);
}

void TfrmDirScanWin::BuildMenus() {
  mmnView = new QMenu("&View", this);
  mmnView->setObjectName("mmnView");
  QMenu* view = mmnView->addMenu("View ...");
  view->setObjectName("mniView");
  viewGroup_ = new QActionGroup(this);
  // The mode numbers go to TFileList::Select and do not follow the menu order: Killed is 4 and
  // Wanted is 3. They also sit in each action's data, where SetViewMode finds them.
  const struct {
    const char* name;
    const char* caption;
    int mode;
  } views[] = {{"mniViewAll", "All", 0},
               {"mniViewMatching", "Matching", 1},
               {"mniViewUnique", "Unique", 2},
               {"mniViewKilled", "Killed", 4},
               {"mniViewWanted", "Wanted", 3}};
  for (const auto& v : views) {
    QAction* a = view->addAction(v.caption);
    a->setObjectName(v.name);
    a->setCheckable(true);
    a->setData(v.mode);
    a->setChecked(v.mode == viewMode_);
    viewGroup_->addAction(a);
    // A copy for the lambda, since the table is a local of this function and is gone by the time
    // an action is triggered.
    const int mode = v.mode;
    connect(a, &QAction::triggered, this, [this, mode] { SetViewMode(mode); });
  }
  QMenu* sort = mmnView->addMenu("Sort By ...");
  sort->setObjectName("mniSort");
  sortGroup_ = new QActionGroup(this);
  const char* sortNames[] = {"mniSortDir", "mniSortName", "mniSortExist", "mniSortSize", "mniSortDate"};
  const char* sortCaptions[] = {"Directory", "Filename", "Matches", "Size", "Date"};
  for (int i = 0; i < 5; ++i) {
    QAction* a = sort->addAction(sortCaptions[i]);
    a->setObjectName(sortNames[i]);
    a->setCheckable(true);
    // The sort order is the column number, so the menu and a click on a header lead to the same
    // SetSortOrder call.
    a->setData(i);
    a->setChecked(i == sortOrder_);
    sortGroup_->addAction(a);
    connect(a, &QAction::triggered, this, [this, i] { SetSortOrder(i); });
  }

  pmnMenu = new QMenu(this);
  pmnMenu->setObjectName("pmnMenu");
  mniExecute = pmnMenu->addAction("&Execute File");
  mniExecute->setObjectName("mniExecute");
  mniExecMatch = pmnMenu->addAction("Execute &Match");
  mniExecMatch->setObjectName("mniExecMatch");
  mniDelete = pmnMenu->addAction("&Delete File");
  mniDelete->setObjectName("mniDelete");
  pmnMenu->addSeparator();
  mniKill = pmnMenu->addAction("&Kill ...");
  mniKill->setObjectName("mniKill");
  mniWant = pmnMenu->addAction("&Want ...");
  mniWant->setObjectName("mniWant");
  pmnMenu->addSeparator();
  mniProperties = pmnMenu->addAction("Pr&operties");
  mniProperties->setObjectName("mniProperties");
  connect(mniExecute, &QAction::triggered, this, [this] { ExecuteSelected(false); });
  connect(mniExecMatch, &QAction::triggered, this, [this] { ExecuteSelected(true); });
  connect(mniDelete, &QAction::triggered, this, &TfrmDirScanWin::DeleteSelected);
  connect(mniKill, &QAction::triggered, this, [this] { KillOrWant(false); });
  connect(mniWant, &QAction::triggered, this, [this] { KillOrWant(true); });
  connect(mniProperties, &QAction::triggered, this, &TfrmDirScanWin::Properties);
}

QList<QMenu*> TfrmDirScanWin::MergedMenus() const { return {mmnView}; }

void TfrmDirScanWin::FillGroups() {
  cbxGroup->clear();
  for (const std::string& name : ScannerGroupNames()) cbxGroup->addItem(QString::fromStdString(name));
  cbxGroup->setCurrentIndex(0);
}

QRadioButton* TfrmDirScanWin::SizeRadio(int i) const { return i == 0 ? rdbNever : i == 1 ? rdbContent : rdbAlways; }

QString TfrmDirScanWin::StatusText(int panel) const { return (panel == 0 ? stbPanel0 : stbPanel1)->text(); }

void TfrmDirScanWin::SetStatus(int panel, const QString& text) {
  QLabel* l = panel == 0 ? stbPanel0 : stbPanel1;
  l->setText(text);
  // Painted at once, so the text shows even if the calling code keeps the event loop waiting.
  l->repaint();
}

void TfrmDirScanWin::LayoutColumns() {
  QHeaderView* header = drgGrid->horizontalHeader();
  const QFontMetrics fm(drgGrid->font());
  const int w = fm.horizontalAdvance(QString::fromStdString(longestDir_));
  int s = header->sectionSize(1) + header->sectionSize(3) + header->sectionSize(4) + header->sectionSize(5);
  // One pixel more for the line at the right of each column.
  if (DefaultGroup()->HasFlag(kGfColumnLines)) s += kScanColumns;
  const int d = drgGrid->viewport()->width() - s;
  if (d > 50) {
    // The directory column gets what its longest text needs, but at most half; the match column
    // takes the rest. With 400 pixels left, a need of 150 gives 150 and 250, a need of 300 gives
    // 200 and 200. At 50 pixels or less both keep their widths.
    const int c0 = std::min(w + Scaled(fm, 6), d / 2);
    header->resizeSection(0, c0);
    header->resizeSection(2, d - c0);
  }
}

void TfrmDirScanWin::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  LayoutColumns();
}

void TfrmDirScanWin::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  LayoutColumns();
  // A window can be shown many times, and connecting a lambda again would add a second connection,
  // so a property records that it is done. From then on, activating the frame refreshes the view.
  if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()); sub && !property("activationHooked").toBool()) {
    setProperty("activationHooked", true);
    connect(sub, &QMdiSubWindow::aboutToActivate, this, [this] { RefreshView(); });
  }
}

void TfrmDirScanWin::closeEvent(QCloseEvent* e) {
  // Waits for the worker, so the close takes until the scan has noticed the stop flag.
  StopScan();
  model_->SetView({});
  // The next "Directory Scanner" makes a fresh window, even before this one is gone.
  if (TheScanner() == this) TheScanner() = nullptr;
  QWidget::closeEvent(e);
}

// ---------------------------------------------------------------- scanning

void TfrmDirScanWin::Scan() {
  if (Scanning()) {
    // While a scan runs the same button means "Stop". Only the flag is set here; the worker ends
    // in its own time, and ScanDone puts the button back.
    stop_ = true;
    return;
  }
  // A worker that has finished but was not joined must be joined first, since assigning to a
  // joinable std::thread ends the program.
  if (worker_.joinable()) worker_.join();
  uint8_t options = 0;
  if (chxShowName->isChecked()) options |= kScanNameOnly;
  if (rdbContent->isChecked())
    options |= kScanSizeContent;
  else if (rdbAlways->isChecked())
    options |= kScanSizeAlways;
  if (chxSubDir->isChecked()) options |= kScanSubdirs;
  const TGroup* group = gSubList ? gSubList->Find(cbxGroup->currentText().toStdString()) : nullptr;
  // A name that is no longer in the list, or no list at all, falls back to the default group.
  if (!group) group = DefaultGroup();
  // Settings copied here: the worker never reads the group.
  const TCheckPlaces places = TCheckPlaces::FromGroup(*group);
  const std::string dir = NoSlash(edtDir->text().toStdString());

  // The grid lets go of the old items before they are freed.
  model_->SetView({});
  // Callbacks handed out earlier hold item pointers into the old list. The new number makes
  // ItemDeleted ignore them.
  ++generation_;
  list_ = std::make_unique<TFileList>();
  RefreshView();
  options_ = options;
  SetStatus(1, "Loading file list...");
  drgGrid->setCursor(Qt::BusyCursor);
  btnScan->setText("Stop");
  // Both flags are reset before the thread starts; a stop_ left over from the last scan would end
  // this one at once.
  stop_ = false;
  finished_ = false;
  {
    std::lock_guard<std::mutex> g(statusLock_);
    // Drops an unread text of the previous scan, which the timer would otherwise show over
    // "Loading file list...".
    statusDirty_ = false;
  }
  statusTimer_->start();
  const uint64_t scan = ++scanNumber_;
  // The thread works on copies of the directory, places and options and fills a list of its own.
  // It shares with the window the two flags and the fields guarded by statusLock_, and it touches
  // no widget.
  worker_ = std::thread([this, dir, places, options, scan, pause = workerPause_] {
    auto list = std::make_unique<TFileList>();
    std::string longest;
    std::exception_ptr failure;
    // Runs on the worker and only stores the text. PollStatus fetches it every 100 ms, so a text
    // replaced sooner than that is never shown.
    const auto status = [this](std::string_view text) {
      std::lock_guard<std::mutex> g(statusLock_);
      workerStatus_.assign(text);
      statusDirty_ = true;
    };
    try {
      if (!dir.empty()) list->Load(dir, (options & kScanSubdirs) != 0, longest, &stop_);
      if (pause) pause();
      if (list->Count() > 0 && !stop_) {
        // Masking with 7 removes the subdirectory bit, which matters only for loading: options 11
        // (name-only, content, subdirectories) arrive as 3.
        list->Check(places, TCheckUi{status, nullptr, &stop_}, options & 7);
      } else {
        status("");
      }
    } catch (...) {
      // An exception leaving a thread function would end the program, so it is kept and reported
      // on the window's thread.
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> g(statusLock_);
      // Handed over after a stop or an error as well, so the files gathered up to then still
      // appear in the grid.
      scanned_ = std::move(list);
      scannedLongest_ = longest;
      scanStopped_ = stop_.load();
    }
    // Set only after the results are stored and before the message is queued.
    finished_ = true;
    // Queued, so that it runs on the window's thread. ScanDone joins the worker and changes
    // widgets, neither of which the worker could do itself.
    QMetaObject::invokeMethod(
        this,
        [this, failure, scan] {
          // A scan started between this one's end and this message has taken its place:
          // its own message follows (and this one must not wait for it).
          if (scan == scanNumber_) ScanDone();
          // Reported after ScanDone, when the window is idle again, and also for a scan whose
          // place a newer one has taken.
          if (failure) {
            try {
              std::rethrow_exception(failure);
            } catch (const std::exception& e) {
              TZExHandler::Handle(e);
            }
          }
        },
        Qt::QueuedConnection);
  });
}

void TfrmDirScanWin::StopScan() {
  stop_ = true;
  if (worker_.joinable()) worker_.join();
}

void TfrmDirScanWin::PollStatus() {
  std::string text;
  {
    std::lock_guard<std::mutex> g(statusLock_);
    if (!statusDirty_) return;
    statusDirty_ = false;
    // Copied under the lock and shown outside it, so the worker does not wait while the label is
    // painted.
    text = workerStatus_;
  }
  SetStatus(1, QString::fromStdString(text));
}

void TfrmDirScanWin::ScanDone() {
  if (worker_.joinable()) worker_.join();
  statusTimer_->stop();
  // One last look after the timer has stopped, for a text the worker stored since the previous
  // tick.
  PollStatus();
  bool stopped;
  {
    std::lock_guard<std::mutex> g(statusLock_);
    // The model has to let go first: the assignment below frees the items its pointers refer to.
    model_->SetView({});
    if (scanned_) list_ = std::move(scanned_);
    longestDir_ = scannedLongest_;
    stopped = scanStopped_;
  }
  // Counted up again, since the list that Scan() put in place has now been replaced too.
  ++generation_;
  // Before the refresh, because longestDir_ has just changed and sets the width of the directory
  // column.
  LayoutColumns();
  RefreshView();
  if (stopped) SetStatus(1, "Scan stopped.");
  btnScan->setText("Scan!");
  drgGrid->unsetCursor();
  drgGrid->setFocus();
  emit scanFinished();
}

// ---------------------------------------------------------------- the view

void TfrmDirScanWin::SetViewMode(int mode) {
  viewMode_ = mode;
  for (QAction* a : viewGroup_->actions()) a->setChecked(a->data().toInt() == mode);
  RefreshView();
}

void TfrmDirScanWin::SetSortOrder(int order) {
  sortOrder_ = order;
  for (QAction* a : sortGroup_->actions()) a->setChecked(a->data().toInt() == order);
  model_->SetSortOrder(order);
  // A new order keeps the same items, so the present view is sorted again without a new selection
  // from list_.
  RefreshView(true);
}

void TfrmDirScanWin::SelectRows(int first, int last) {
  const QItemSelection sel(model_->index(first, 0), model_->index(last, kScanColumns - 1));
  drgGrid->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
  // NoUpdate moves the current cell without touching the selection made on the line before.
  drgGrid->selectionModel()->setCurrentIndex(model_->index(first, 0), QItemSelectionModel::NoUpdate);
}

std::vector<int> TfrmDirScanWin::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& i : drgGrid->selectionModel()->selectedRows()) rows.push_back(i.row());
  // Sorted because the selection model promises no order. The placeholder, the only row without an
  // item, then stands at the end and is dropped; callers can use Item() on the rows without a
  // check.
  std::sort(rows.begin(), rows.end());
  while (!rows.empty() && !model_->Item(rows.back())) rows.pop_back();
  return rows;
}

std::vector<TFileItem*> TfrmDirScanWin::SelectedItems() const {
  std::vector<TFileItem*> out;
  for (int r : SelectedRows()) out.push_back(model_->Item(r));
  return out;
}

// Selection and scroll position are carried over by item, not by row, because rows shift when the
// view is filtered or sorted. Of several selected rows only the first is kept.
void TfrmDirScanWin::RefreshView(bool resortOnly) {
  TFileItem* selItem = nullptr;
  TFileItem* topItem = nullptr;
  bool selOnScreen = false;
  int distance = 0;
  const int visibleRows = std::max(1, drgGrid->viewport()->height() / drgGrid->verticalHeader()->defaultSectionSize());
  if (!model_->View().empty()) {
    const int top = drgGrid->verticalScrollBar()->value();
    topItem = model_->Item(top);
    const std::vector<int> rows = SelectedRows();
    if (!rows.empty()) {
      selItem = model_->Item(rows.front());
      selOnScreen = rows.front() >= top && rows.front() < top + visibleRows;
      // How far the selected row lies below the top one, to be kept in the new view. With top 10
      // and selected row 14 it is 4; if the item then stands at row 30, row 26 becomes the top.
      distance = rows.front() - top;
    }
  }
  std::vector<TFileItem*> v = resortOnly ? model_->View() : list_->Select(viewMode_);
  // A new selection in name order is taken just as Select returns it, so the sort is skipped.
  if (resortOnly || sortOrder_ != TFileList::kOrderName) TFileList::Sort(v, sortOrder_);
  model_->SetView(std::move(v));
  SetStatus(0, QString::number(model_->View().size()));
  const auto& view = model_->View();
  const int count = static_cast<int>(view.size());
  bool selected = false, placed = false;
  if (topItem) {
    // One pass looks for both items. A selected item that was on screen decides the scroll
    // position and ends the search, even if the old top item was placed before it.
    for (int i = 0; i < count && !(selected && placed); ++i) {
      if (view[static_cast<size_t>(i)] == selItem && !selected) {
        SelectRows(i, i);
        selected = true;
        if (selOnScreen) {
          const int topRow = count > visibleRows && i >= distance ? i - distance : 0;
          // Set after SelectRows, because making a cell current can scroll the grid.
          drgGrid->verticalScrollBar()->setValue(topRow);
          placed = true;
          break;
        }
      }
      if (view[static_cast<size_t>(i)] == topItem && !placed) {
        drgGrid->verticalScrollBar()->setValue(count > visibleRows ? i : 0);
        placed = true;
      }
    }
  }
  if (!selected) {
    // The old selection is not in the new view, or there was none. Row 0 exists even in an empty
    // view, as the placeholder.
    SelectRows(0, 0);
    if (!placed) drgGrid->verticalScrollBar()->setValue(0);
  }
  drgGrid->viewport()->update();
}

// ---------------------------------------------------------------- commands

bool TfrmDirScanWin::OnCdRom(const std::string& path) {
  const std::string drive = MountPointOf(path);
  // The answer for the last mount point is remembered, so a row of files from one drive looks up
  // the mount table only once.
  if (drive != cdDrive_) {
    cdDrive_ = drive;
    TMountEntry m;
    cdIsCdRom_ = FindMount(drive, m) && IsCdRomMount(m);
  }
  return cdIsCdRom_;
}

void TfrmDirScanWin::ItemDeleted(TFileItem* item, bool ownFile, uint64_t generation) {
  if (generation != generation_) return;  // that list is gone
  // True means the item's own file was deleted, false that its match was. The assignment replaces
  // the whole flag byte, so attribute, killed and wanted marks go as well.
  if (ownFile)
    item->Flags = TFileItem::kDeleted;
  else
    item->Exist.reset();
  RefreshView();
}

void TfrmDirScanWin::ExecuteSelected(bool match) {
  TGroup* def = DefaultGroup();
  for (int row : SelectedRows()) {
    TFileItem* item = model_->Item(row);
    if (match && !item->Exist) continue;
    const std::string path = match ? item->Exist->Path : JoinPath(item->Dir, item->Name);
    if (!FileExists(path)) {
      if (match && !item->Exist->Volume.empty())
        Ui().dialogs->Information("Unable to execute \"" + path + "\", removable volume \"" + item->Exist->Volume +
                                  "\" is not in drive.");
      else
        Ui().dialogs->Information("File " + path + " does not exist (it might have been deleted or moved).");
      continue;
    }
    if (UseInternalViewer(def->HasFlag(kGfInternalJpg), path)) {
      // The viewer may outlive this window and this list. The QPointer covers the first case, and
      // the generation number keeps ItemDeleted from using a freed item in the second.
      const QPointer<TfrmDirScanWin> self(this);
      const uint64_t generation = generation_;
      TfrmJPEGWin::Create(host_)->ViewFileItem(def, *item, match, [self, item, generation](bool ownFile) {
        if (self) self->ItemDeleted(item, ownFile, generation);
      });
      continue;
    }
    OpenWithDesktop(path);
  }
}

void TfrmDirScanWin::DeleteSelected() {
  if (Scanning()) return;
  // A selection that contains the placeholder row deletes nothing.
  for (const QModelIndex& i : drgGrid->selectionModel()->selectedRows())
    if (!model_->Item(i.row())) return;
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  size_t n = 0, r = 0;
  std::string last;
  for (int row : rows) {
    const TFileItem* item = model_->Item(row);
    ++n;
    // Bit 0 is the read-only attribute, the "R" of the attributes column.
    if (item->Flags & 0x01) ++r;
    last = JoinPath(item->Dir, item->Name);
  }
  if (OnCdRom(last)) {
    Ui().dialogs->Information("Cannot delete files from a CDROM disk!");
    return;
  }
  if (!(gGlobalFlags & kGfNoConfirmations) && !Ui().dialogs->ConfirmYesNo(ScanDeleteQuestion(n, r, last))) {
    // After a "No" the refresh leaves only the first of the selected rows selected.
    RefreshView();
    return;
  }
  TGroup* def = DefaultGroup();
  const std::vector<std::string> plugins = def->Plugins;
  for (int row : rows) {
    TFileItem* item = model_->Item(row);
    const std::string path = JoinPath(item->Dir, item->Name);
    if (!DeleteLocalFile(path)) {
      Ui().dialogs->Error("Unable to delete " + path + "!");
      break;
    }
    // The item is only marked and stays in the view until the refresh below, so the row numbers
    // collected before the loop remain valid. The mark and the plugin call follow a successful
    // deletion; the first failure ends the loop.
    item->Flags = TFileItem::kDeleted;
    if (gPlugList && !plugins.empty()) gPlugList->FileDelete(plugins, def->Name, WithSlash(item->Dir), item->Name);
  }
  RefreshView();
}

void TfrmDirScanWin::KillOrWant(bool want) {
  if (!KillDialogAvailable()) return;
  TKillRequest request;
  request.want = want;
  for (TFileItem* item : SelectedItems())
    if (!item->Name.empty()) request.fileNames.push_back(EscapePattern(item->Name));
  if (!RunKillDialog(this, request)) return;
  // Marks the items again after the dialog was accepted; the refresh then shows the new colours
  // and the changed contents of the killed and wanted views.
  list_->ApplyKillWant();
  RefreshView();
}

void TfrmDirScanWin::Properties() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  const TFileItem* item = model_->Item(rows.front());
  // options_ belongs to the scan last started. The check boxes may have changed since and would
  // give the wrong wording for a size match.
  Ui().dialogs->Information(ScanPropertiesText(*item, options_, ScanDateText(*item).toStdString()));
}

void TfrmDirScanWin::PreparePopup() {
  const std::vector<int> rows = SelectedRows();
  // pressedCell_ holds the row in x and the column in y, or -1 in both if no cell was pressed.
  const int pressed = pressedCell_.x();
  const int top = drgGrid->verticalScrollBar()->value();
  const int visibleRows = drgGrid->viewport()->height() / drgGrid->verticalHeader()->defaultSectionSize() + 1;
  // With one row selected, a click on another visible row moves the selection there; a selection
  // of several rows is kept, so that the menu acts on all of them. The value -1 fails the test
  // against top.
  if (drgGrid->selectionModel()->selectedRows().size() == 1 && pressed >= top && pressed < top + visibleRows &&
      model_->Item(pressed))
    SelectRows(pressed, pressed);
  mniExecute->setEnabled(false);
  mniExecMatch->setEnabled(false);
  mniDelete->setEnabled(false);
  bool any = false;
  for (int row : SelectedRows()) {
    const TFileItem* item = model_->Item(row);
    any = true;
    mniExecute->setEnabled(true);
    // One file off a CD-ROM is enough to offer deletion, except during a scan, when DeleteSelected
    // would refuse it.
    if (!OnCdRom(item->Dir)) mniDelete->setEnabled(!Scanning());
    if (item->Exist) {
      mniExecMatch->setEnabled(true);
      break;
    }
  }
  mniKill->setEnabled(any && KillDialogAvailable());
  mniWant->setEnabled(any && KillDialogAvailable());
  mniProperties->setEnabled(any);
}

void TfrmDirScanWin::ShowPopupAt(const QPoint& global) {
  PreparePopup();
  pmnMenu->popup(global);
}

void TfrmDirScanWin::GridKey(QKeyEvent* e, bool& handled) {
  // Assumed used; only a key that reaches the end of the function is given back to the grid.
  handled = true;
  switch (ShortcutAction(*e)) {
    case kScMark:
      ExecuteSelected(false);
      return;
    case kScDelete:
      DeleteSelected();
      return;
    case kScPopup: {
      const std::vector<int> rows = SelectedRows();
      // The menu opens over the match column of the first selected row. If that cell is scrolled
      // out of view there is no sensible place for it, and a beep answers instead.
      const QRect cell = rows.empty() ? QRect() : drgGrid->visualRect(model_->index(rows.front(), 2));
      if (cell.isValid() && drgGrid->viewport()->rect().intersects(cell)) {
        pressedCell_ = QPoint(-1, -1);
        ShowPopupAt(drgGrid->viewport()->mapToGlobal(cell.center()));
      } else {
        QApplication::beep();
      }
      return;
    }
    default:
      break;
  }
  // The letters work alone or with Shift. With Ctrl or Alt they are left to other shortcuts.
  if (!(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    switch (e->key()) {
      case Qt::Key_D: DeleteSelected(); return;
      case Qt::Key_E: ExecuteSelected(false); return;
      case Qt::Key_K: KillOrWant(false); return;
      case Qt::Key_M: ExecuteSelected(true); return;
      case Qt::Key_O:
      case Qt::Key_P: Properties(); return;
      case Qt::Key_W: KillOrWant(true); return;
      default: break;
    }
  }
  handled = false;
}

bool TfrmDirScanWin::eventFilter(QObject* watched, QEvent* e) {
  if (watched == drgGrid && e->type() == QEvent::KeyPress) {
    bool handled = false;
    GridKey(static_cast<QKeyEvent*>(e), handled);
    // A used key stops here; otherwise the table would also take the letter for its search by
    // typing.
    if (handled) return true;
  }
  if (watched == drgGrid->viewport()) {
    if (e->type() == QEvent::MouseButtonPress) {
      auto* m = static_cast<QMouseEvent*>(e);
      const QModelIndex i = drgGrid->indexAt(m->position().toPoint());
      pressedCell_ = QPoint(i.isValid() ? i.row() : -1, i.isValid() ? i.column() : -1);
      // A right click leaves the selection to the popup's rule.
      if (m->button() == Qt::RightButton) return true;
    }
    if (e->type() == QEvent::ContextMenu) {
      auto* c = static_cast<QContextMenuEvent*>(e);
      // A menu opened by key has no pressed cell, so an older mouse position must not move the
      // selection.
      if (c->reason() != QContextMenuEvent::Mouse) pressedCell_ = QPoint(-1, -1);
      ShowPopupAt(c->globalPos());
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

}  // namespace skerry
