/*
 * Runs one group's window: it builds menus, columns and status panels, and shows the articles of a
 * list shared with other windows. Changes of view, filter, sort order or headers lead to StartJob,
 * which selects and sorts rows on a thread or in place; FinishJob and ApplyRows hand the result to
 * the grid on the main thread. Painting, hints and status only try the list's locks and make do
 * with older values when a writer holds them. On closing, the job must end and the rows must go
 * before Detach gives up the list, as the list may be freed there.
 */
#include "ui/group/GroupWin.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "articles/ArtListLinks.h"
#include "articles/ArtListList.h"
#include "filecheck/PartCheck.h"
#include "foundation/ErrorLog.h"
#include "foundation/StackTrace.h"
#include "groups/Group.h"
#include "nntp/Server.h"
#include "plugins/PluginRun.h"
#include "ui/common/Help.h"
#include "ui/common/Metrics.h"
#include "ui/common/Palette.h"
#include "ui/common/Pictures.h"
#include "ui/group/GroupCommands.h"

namespace skerry {

namespace {

// A status panel whose natural width is that of its sample text, whatever it shows.
class TPanelLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // 0 means no sample: the label then asks for the width of its own text, as the activity panel
  // does.
  int sampleWidth = 0;
  QSize sizeHint() const override {
    return {sampleWidth > 0 ? sampleWidth : QLabel::sizeHint().width(), QLabel::sizeHint().height()};
  }
  // Reports the set minimum width instead of the text's, which lets the status bar squeeze a panel
  // below its text.
  QSize minimumSizeHint() const override { return {minimumWidth(), QLabel::minimumSizeHint().height()}; }
};

// Only lists with more articles than this use a thread; exactly 50000 still runs in place.
std::atomic<int32_t> gBackgroundRows{50000};
// The first error of an idle update in the program's run is logged, later ones are not.
std::atomic<bool> gIdleErrorLogged{false};

// A posted notification.
class TWindowMessage : public QEvent {
 public:
  // The message number itself serves as the event type; event() compares it with the known numbers
  // before it casts back to this class.
  TWindowMessage(uint32_t message, intptr_t w, intptr_t l)
      : QEvent(static_cast<QEvent::Type>(message)), wParam(w), lParam(l) {}
  const intptr_t wParam, lParam;
};

QEvent::Type RowsReadyEvent() {
  // Registered once, at the first call. That may come from the worker thread, and C++ makes the
  // initialization of a local static safe against a second caller.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The flag items of the two flag submenus, in order (31 is a separator), and their captions.
const int kFlagItems[] = {0, 31, 1, 2, 31, 6, 3, 5, 31, 7, 8, 9, 31, 10, 11, 31, 25, 26, 27, 28, 29, 30};
// The number is a bit position in the group's show and hide masks: BuildFlagMenu turns item 10
// into the mask 1u << 10, which is 1024.
const char* FlagCaption(int bit) {
  switch (bit) {
    case 0: return "Read / Old";
    case 1: return "Downloaded";
    case 2: return "Marked for download";
    case 3: return "Approximate file size";
    case 5: return "Invalid file size";
    case 6: return "Exact file size";
    case 7: return "Multi-part article";
    case 8: return "All parts available";
    case 9: return "Some parts missing";
    case 10: return "Wanted";
    case 11: return "Killed";
    case 25: return "Size matching a file in database";
    case 26: return "Size matching a file on disk";
    case 27: return "Name matching a file in database";
    case 28: return "Name matching a file on disk";
    case 29: return "Exact match in database";
    case 30: return "Exact match on disk";
    default: return "";
  }
}

// Pixel constants of the 8-point font, scaled to the grid's font.
int Scaled(const QFont& font, int pixels) {
  const int line = QFontMetrics(font).height();
  // Never less than the given size: 10 pixels stay 10 for a line height of 13 or below, and become
  // 20 for a height of 26.
  return std::max(pixels, pixels * line / 13);
}

quint64 ShotKey(const TArticle* a, int column) {
  // Address and column share one number, so the column must stay below 128: a column of 128 would
  // give the same key as column 0 of the next address.
  return static_cast<quint64>(reinterpret_cast<uintptr_t>(a)) * 128u + static_cast<quint64>(column);
}

}  // namespace

// ---------------------------------------------------------------- rows off the main thread

struct TfrmGroupWin::TRowJob {
  // The job carries copies of the view, text, filter and sort order, so the user may change the
  // window's own while it runs. `select` builds the rows anew from the list, otherwise the given
  // rows are only sorted; `keep` asks for the position to be restored.
  bool select = false, keep = false;
  // Not owned. The list has to outlive the job, which is why StopJob comes before Detach.
  TArtList* list = nullptr;
  int view = 0;
  std::string text;
  TArtFilter filter;
  int sortMode = 0;
  bool singleRow = false;
  std::vector<TArticle*> rows;  // the rows to sort, then the result
  std::thread thread;

  // Called on the worker thread or directly on the main one, so it touches no widget. Standard
  // exceptions are caught and logged here, because one that left a thread function would end the
  // program. Selecting and sorting have separate handlers, so rows gathered before a failure still
  // get sorted.
  void Run() {
    if (select) {
      try {
        int32_t count = 0;
        list->SelectArticles(rows, view, text, count, filter);
      } catch (const std::exception& e) {
        // The rows built so far are shown.
        LogError(std::string("Exception ") + e.what() + "\r\n" + StackTraceText());
      }
    }
    try {
      // Sorting compares the articles themselves, so writers are kept out until it ends.
      TReadLock art(list->ArtLock());
      // The qualified name is needed: inside this nested struct plain SortRows would find the
      // window's method.
      skerry::SortRows(rows.data(), rows.size(), RowOrderOf(sortMode), SortDescending(sortMode), singleRow);
    } catch (const std::exception& e) {
      LogError(std::string("Exception ") + e.what() + "\r\n" + StackTraceText());
    }
  }
};

void TfrmGroupWin::SetBackgroundRows(int32_t articles) { gBackgroundRows = articles; }
int32_t TfrmGroupWin::BackgroundRows() { return gBackgroundRows.load(); }

// ---------------------------------------------------------------- creation

TfrmGroupWin::TfrmGroupWin(TMainHost* host, TGroup* group, QWidget* parent)
    : QMainWindow(parent), host_(host), group_(group) {
  setObjectName("frmGroupWin");
  setProperty(kHelpContextProperty, kHelpGroupWindow);
  model_ = new TGridModel(this, this);
  grid_ = new TGridView(this, model_, this);
  grid_->setObjectName("drgGrid");
  setCentralWidget(grid_);
  // Focusing the window (the frame does on Enter in its filter box) focuses the grid.
  setFocusProxy(grid_);

  // 1. A window always opens showing read articles too; new groups start with its filters.
  group_->HideFlags &= ~afRead;
  CopyMasksToDefault();

  // 2. The article list; the registry loads and refreshes it when it is not open yet.
  setWindowTitle(Q(group_->Name));
  grid_->setAccessibleName("Articles of " + Q(group_->Name));
  list_ = gArtListList ? gArtListList->Open(group_, this) : nullptr;
  if (!list_) {
    // Deferred to the event loop, since the window is still being constructed here and its MDI
    // frame, which has to be closed with it, is looked up only when the timer fires.
    QTimer::singleShot(0, this, [this] {
      if (QMdiSubWindow* sub = SubWindow())
        sub->close();
      else
        close();
    });
  } else if (host_) {
    host_->AddWindowButton(this);
  }

  // 3.-8. Columns, sort mode, server columns, font, lines, widths, status panels.
  if (gServerList) {
    // The index in this array is the server's bit number in the group's server masks and in done_.
    for (int i = 0; i < gServerList->Count(); ++i) serverNames_.push_back(gServerList->Items(i)->Name());
  }
  sortMode_ = SortModeFromLetter(group_->Sort, group_->Flags.load());
  // The commands come first because BuildMenus adds their items, and the menus before
  // SetUpColumns, which enables and checks entries in them.
  commands_ = new TGroupCommands(this);
  BuildMenus();
  SetUpColumns();

  auto* bar = statusBar();
  bar->setObjectName("stbStatus");
  bar->setSizeGripEnabled(false);
  const QFontMetrics sfm(bar->font());
  const int pad = Scaled(bar->font(), 10);
  const char* const samples[5] = {"999999 (999999) 9999MB", "999999 (999999) 9999MB", "999999/999999", "999999",
                                  "9+9"};
  const char* const names[6] = {"Marked for download", "Selected rows", "New and all articles", "Visible rows",
                                "Windows and worker threads", "Activity"};
  for (int i = 0; i < 6; ++i) {
    panels_[i] = new TPanelLabel(bar);
    panels_[i]->setObjectName(QStringLiteral("stbPanel%1").arg(i));
    panels_[i]->setAccessibleName(QString::fromUtf8(names[i]));
    panels_[i]->setFrameShape(QFrame::StyledPanel);
    panels_[i]->setFrameShadow(QFrame::Sunken);
    if (i < 5) {
      // Each panel is as wide as its sample text; in a window too narrow for them all
      // they give way together (their texts clipped) instead of being drawn over each other.
      const int sample = sfm.horizontalAdvance(QString::fromUtf8(samples[i])) + pad;
      static_cast<TPanelLabel*>(panels_[i])->sampleWidth = sample;
      panels_[i]->setMinimumWidth(pad);
      panels_[i]->setMaximumWidth(sample);
      panels_[i]->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
      bar->addWidget(panels_[i]);
    } else {
      panels_[i]->setMinimumWidth(pad);
      bar->addWidget(panels_[i], 1);
    }
  }
  // A null hint makes the text its own tooltip.
  SetPanel(0, "0  0KB", {});

  // Stays null without a host; PaintGridCell then draws a dot in its place.
  available_ = host_ ? host_->Picture(kPicAvailable) : QIcon();

  connect(grid_->horizontalHeader(), &QHeaderView::sectionClicked, this, &TfrmGroupWin::OnHeaderClicked);
  // Keys reach the commands before the grid's own navigation; a double click runs its rule.
  grid_->installEventFilter(this);
  connect(grid_, &TGridView::cellDoubleClicked, this,
          [this](int row, int column) { commands_->DoubleClick(row, column); });
  // Screen readers announce the current row by its subject.
  connect(grid_, &TGridView::currentRowChanged, this, [this](int row) {
    // The subject is found by its letter, as its column number depends on the group's settings;
    // without that column only the row number is announced.
    const size_t s = letters_.find('S');
    const QString subject = s == std::string::npos ? QString() : GridCellText(row, static_cast<int>(s));
    grid_->setAccessibleDescription(QStringLiteral("Row %1 of %2").arg(row + 1).arg(model_->RowCount()) +
                                    (subject.isEmpty() ? QString() : ": " + subject));
  });
  connect(grid_->horizontalHeader(), &QHeaderView::sectionMoved, this, [this] {
    // The letter order is the new column order; server columns are not stored.
    group_->Columns = StoredColumns(DisplayedLetters());
    grid_->viewport()->update();
  });
  resize(Scaled(gridFont_, 600), Scaled(gridFont_, 400));
}

// Needed for a window destroyed without a close event; after closeEvent both calls find nothing
// left to do. The job is joined first because Detach may free the list it reads.
TfrmGroupWin::~TfrmGroupWin() {
  StopJob();
  Detach();
}

// Sets up letters_, one character per logical column. A server column's letter minus
// kServerColumnCode is an index into servers_, which gives the server's number. The column count
// must be set before the widths, because it resets the model the header is built on.
void TfrmGroupWin::SetUpColumns() {
  uint32_t carried = kAllServers;
  if (gArtListLinks.ServerSet) carried = gArtListLinks.ServerSet(group_->Name) & kAllServers;
  letters_ = GridColumns(*group_, carried, static_cast<int>(serverNames_.size()), servers_);

  // The sort menu offers sender and date only with their columns.
  sortItems_[kSortSender]->setEnabled(group_->HasFlag(kGfFromColumn));
  sortItems_[kSortDate]->setEnabled(group_->HasFlag(kGfDateColumn));
  sortItems_[SortKey(sortMode_)]->setChecked(true);

  gridFont_ = GroupFont(*group_, font());
  grid_->setFont(gridFont_);
  grid_->horizontalHeader()->setFont(gridFont_);

  const QFontMetrics fm(gridFont_);
  // A font 13 pixels high gives rows of 17, one 26 high gives 34.
  grid_->SetRowHeight(fm.height() + Scaled(gridFont_, 4));

  model_->SetColumnCount(static_cast<int>(letters_.size()));
  const int pad = 2 * CellTextInset(gridFont_) + 2;
  // The current time serves as a sample date; the column is made wide enough for it with an extra
  // digit on each side.
  const QString now = DateText(DosOrZero(NowLocal()));
  for (size_t c = 0; c < letters_.size(); ++c) {
    const char letter = letters_[c];
    // The width of columns without a case of their own, such as the server columns.
    int width = Scaled(gridFont_, 16);
    switch (letter) {
      case 'I': width = fm.horizontalAdvance(" +3+") + pad; break;
      // Only a start value: FitSubjectColumn gives this column the space the others leave.
      case 'S': width = Scaled(gridFont_, 32); break;
      case 'N': width = fm.horizontalAdvance("ThisEmulatesFileName000001.jpg") + pad; break;
      case 'B': width = fm.horizontalAdvance(group_->HasFlag(kGfSizeInKB) ? "999999" : "99999999") + pad; break;
      case 'P': width = fm.horizontalAdvance("099/990") + pad; break;
      case 'F': width = fm.horizontalAdvance("Joe Poster <joe@poster.com>") + pad; break;
      case 'D': width = fm.horizontalAdvance("0" + now + "0") + pad; break;
      default: break;
    }
    grid_->setColumnWidth(static_cast<int>(c), width);
  }
  // Single-row mode needs the part column.
  const bool hasParts = letters_.find('P') != std::string::npos;
  singleRow_->setEnabled(hasParts);
  // The menu item is disabled without the part column, so a flag left set could not be switched
  // off there.
  if (!hasParts) group_->HideFlags &= ~afSecondaryPart;
  SyncFilterChecks();
}

// Each item gets an object name, because Item() finds actions by name. The masks of the filter
// items sit in their data, where OnFlagItem and OnServerItem read them.
void TfrmGroupWin::BuildMenus() {
  viewMenu_ = new QMenu("&View", this);
  viewMenu_->setObjectName("mniView");
  viewMenu_->setProperty(kHelpContextProperty, 16);
  QMenu* views = viewMenu_->addMenu("View...");
  views->menuAction()->setObjectName("mniViewRoot");
  auto* viewGroup = new QActionGroup(this);
  const char* const viewNames[4] = {"mniViewAll", "mniViewMarked", "mniDownloaded", "mniWanted"};
  const char* const viewCaptions[4] = {"All", "Marked", "Downloaded", "Wanted"};
  for (int v = 0; v < 4; ++v) {
    QAction* a = views->addAction(QString::fromUtf8(viewCaptions[v]));
    a->setObjectName(QString::fromUtf8(viewNames[v]));
    a->setCheckable(true);
    a->setData(v);
    viewGroup->addAction(a);
    connect(a, &QAction::triggered, this, [this, v] {
      // Clicking the view already shown triggers its action again; the test saves a needless
      // rebuild.
      if (v != viewMode_) SetViewMode(v);
    });
    viewItems_[v] = a;
  }
  viewItems_[0]->setChecked(true);

  QMenu* sorts = viewMenu_->addMenu("Sort by ...");
  sorts->menuAction()->setObjectName("mniSortBy");
  auto* sortGroup = new QActionGroup(this);
  const char* const sortNames[5] = {"mniSortSubject", "mniSortFilename", "mniSortSize", "mniSortFrom", "mniSortDate"};
  const char* const sortCaptions[5] = {"Subject", "Filename", "Size", "From", "Date"};
  for (int k = 0; k < 5; ++k) {
    QAction* a = sorts->addAction(QString::fromUtf8(sortCaptions[k]));
    a->setObjectName(QString::fromUtf8(sortNames[k]));
    a->setCheckable(true);
    sortGroup->addAction(a);
    // Unlike the views, the current key is passed on when it is chosen again, and SortCommandMode
    // works out the mode from the old mode and the key.
    connect(a, &QAction::triggered, this, [this, k] { SortCommand(k); });
    sortItems_[k] = a;
  }

  QMenu* filters = viewMenu_->addMenu("Filters...");
  filters->menuAction()->setObjectName("mniFilters");
  singleRow_ = filters->addAction("Show multipart articles on a single row");
  singleRow_->setObjectName("mniSingleRow");
  singleRow_->setData(afSecondaryPart);
  hideNoFile_ = filters->addAction("Hide articles with no filename");
  hideNoFile_->setObjectName("mniHideNoFile");
  // Bit 12, which has no entry in kFlagItems; SyncFilterChecks tests the same number.
  hideNoFile_->setData(4096u);
  for (QAction* a : {singleRow_, hideNoFile_}) {
    a->setCheckable(true);
    connect(a, &QAction::triggered, this, [this, a] { OnFlagItem(a, false); });
  }
  filters->addSeparator();
  showFlags_ = filters->addMenu("Show ONLY articles flagged as ...");
  showFlags_->menuAction()->setObjectName("mniShowFlags");
  hideFlags_ = filters->addMenu("Hide articles flagged as ...");
  hideFlags_->menuAction()->setObjectName("mniHideFlags");
  BuildFlagMenu(showFlags_, true);
  BuildFlagMenu(hideFlags_, false);
  filters->addSeparator();
  showServers_ = filters->addMenu("Show ONLY articles on server ...");
  showServers_->menuAction()->setObjectName("mniShowServer");
  hideServers_ = filters->addMenu("Hide articles on server ...");
  hideServers_->menuAction()->setObjectName("mniHideServer");
  BuildServerMenus();

  articlesMenu_ = new QMenu("&Articles", this);
  articlesMenu_->setObjectName("mniArticles");
  articlesMenu_->setProperty(kHelpContextProperty, 17);
  QAction* refresh = articlesMenu_->addAction("Refresh Headers");
  refresh->setObjectName("mniRefreshHeaders");
  connect(refresh, &QAction::triggered, this, [this] {
    // The action can outlive the connection to the list: list_ is null once the window has
    // detached or when opening failed.
    if (!list_) return;
    list_->StartRefresh();
    PostListChanged();
  });
  articlesMenu_->addSeparator();
  QAction* fileCheck = articlesMenu_->addAction("Run F&ileCheck");
  fileCheck->setObjectName("mniFileCheck");
  connect(fileCheck, &QAction::triggered, this, [this] {
    if (list_) list_->StartChecks(false);
  });
  QAction* partCheck = articlesMenu_->addAction("Run Par&tCheck");
  partCheck->setObjectName("mniPartCheck");
  connect(partCheck, &QAction::triggered, this, [this] {
    if (list_) TPartCheck::Start(list_, false);
  });
  QAction* plugins = articlesMenu_->addAction("Run P&lugins");
  plugins->setObjectName("mniPluginRun");
  plugins->setEnabled(!group_->Plugins.empty());
  connect(plugins, &QAction::triggered, this, [this] {
    if (list_ && !group_->Plugins.empty()) TPluginRun::Start(list_);
  });
  articlesMenu_->addSeparator();
  // The suffix keeps these object names apart from the popup's, so that a search by name can tell
  // the two copies of a command.
  commands_->AddItems(articlesMenu_, "Copy");

  popup_ = new QMenu(this);
  popup_->setObjectName("pmnMenu");
  commands_->AddItems(popup_, QString());
}

void TfrmGroupWin::BuildFlagMenu(QMenu* menu, bool show) {
  for (int bit : kFlagItems) {
    if (bit == 31) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(QString::fromUtf8(FlagCaption(bit)));
    a->setObjectName(QStringLiteral("%1Flag%2").arg(show ? "mniShow" : "mniHide").arg(bit));
    a->setCheckable(true);
    a->setData(1u << bit);
    a->setChecked(((show ? group_->ShowFlags : group_->HideFlags) >> bit) & 1u);
    connect(a, &QAction::triggered, this, [this, a, show] { OnFlagItem(a, show); });
  }
}

void TfrmGroupWin::BuildServerMenus() {
  for (bool show : {true, false}) {
    QMenu* menu = show ? showServers_ : hideServers_;
    // Stops at 31 servers, bits 0 to 30 of the 32-bit masks; further servers get no filter item.
    for (size_t i = 0; i < serverNames_.size() && i < 31; ++i) {
      QAction* a = menu->addAction(Q(serverNames_[i]));
      a->setObjectName(QStringLiteral("%1Server%2").arg(show ? "mniShow" : "mniHide").arg(i));
      a->setCheckable(true);
      a->setData(1u << i);
      a->setChecked(((show ? group_->ShowServers : group_->HideServers) >> i) & 1u);
      connect(a, &QAction::triggered, this, [this, a, show] { OnServerItem(a, show); });
    }
  }
}

QList<QMenu*> TfrmGroupWin::MergedMenus() const { return {viewMenu_, articlesMenu_}; }

QAction* TfrmGroupWin::Item(const QString& name) const { return findChild<QAction*>(name); }

// Translates the header's visual order back to letters: with letters_ "ISNB" and the third column
// dragged to the front, the result is "NISB".
std::string TfrmGroupWin::DisplayedLetters() const {
  std::string out;
  const QHeaderView* header = grid_->horizontalHeader();
  for (int v = 0; v < header->count(); ++v) {
    const int logical = header->logicalIndex(v);
    if (logical >= 0 && logical < static_cast<int>(letters_.size())) out += letters_[static_cast<size_t>(logical)];
  }
  return out;
}

// Returns the list as the sign of success and null when there is nothing to work on. The pointers
// in `rows` still belong to the list.
TArtList* TfrmGroupWin::SelectedArticles(std::vector<TArticle*>& rows) const {
  rows.clear();
  int first = -1, last = -1;
  if (!list_ || closing_ || !grid_->Selection(first, last)) return nullptr;
  const std::vector<TArticle*>& shown = model_->Rows();
  // Bounded by the real rows, since the selection may lie on the placeholder row of an empty list;
  // the result is then empty and the function returns null.
  for (int r = std::max(first, 0); r <= last && r < static_cast<int>(shown.size()); ++r)
    rows.push_back(shown[static_cast<size_t>(r)]);
  return rows.empty() ? nullptr : list_;
}

// An MDI frame is the parent of the widget it holds; a window used on its own gives null, which
// callers have to handle.
QMdiSubWindow* TfrmGroupWin::SubWindow() const { return qobject_cast<QMdiSubWindow*>(parentWidget()); }

bool TfrmGroupWin::IsActiveChild() const {
  QMdiSubWindow* sub = SubWindow();
  if (!sub || !sub->mdiArea()) return false;
  return sub->mdiArea()->activeSubWindow() == sub;
}

void TfrmGroupWin::UpdateToolbarIfActive() {
  if (host_ && IsActiveChild()) host_->UpdateToolbar(this);
}

void TfrmGroupWin::CopyMasksToDefault() {
  TGroup* def = gSubList ? gSubList->Default() : nullptr;
  // Nothing to copy when there is no default group or when this window shows it.
  if (!def || def == group_) return;
  def->ShowFlags = group_->ShowFlags;
  def->HideFlags = group_->HideFlags;
  def->ShowServers = group_->ShowServers;
  def->HideServers = group_->HideServers;
}

// ---------------------------------------------------------------- showing and place

void TfrmGroupWin::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // Done at the first showing only, when the MDI frame exists; later showings must not move a
  // window the user has placed.
  if (!placed_) {
    placed_ = true;
    ApplyStoredPlace();
    if (QMdiSubWindow* sub = SubWindow()) {
      connect(sub, &QMdiSubWindow::windowStateChanged, this, [this](Qt::WindowStates before, Qt::WindowStates now) {
        const bool was = before & Qt::WindowActive, is = now & Qt::WindowActive;
        // The signal also reports maximizing and minimizing; only a change of the active state
        // concerns the toolbar.
        if (was == is || !host_) return;
        if (is) {
          host_->UpdateToolbar(this);
          grid_->viewport()->update();
          return;
        }
        QMdiSubWindow* sub = SubWindow();
        QMdiSubWindow* active = sub && sub->mdiArea() ? sub->mdiArea()->activeSubWindow() : nullptr;
        // Cleared only when no other window took over. Otherwise the toolbar would be wiped after
        // the newly active window had set it.
        if (!active || active == sub) host_->UpdateToolbar(nullptr);
      });
      // The window may have become active before the signal was connected.
      if (IsActiveChild() && host_) host_->UpdateToolbar(this);
    }
  }
  FitSubjectColumn();
}

void TfrmGroupWin::ApplyStoredPlace() {
  QMdiSubWindow* sub = SubWindow();
  if (!sub || (sub->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized))) return;
  QMdiArea* area = sub->mdiArea();
  // Right is written as left plus width when a window closes, so 0 or less is taken as no stored
  // place.
  if (group_->Right <= 0) {
    // The default size, within the frame's area.
    if (area) {
      const QSize room = area->viewport()->size() - QSize(sub->x(), sub->y());
      // Shrinks to the room left, but not under 200 by 150 unless the window is smaller already:
      // with 100 pixels of room, a width of 600 becomes 200.
      if (sub->width() > room.width() || sub->height() > room.height())
        sub->resize(std::min(sub->width(), std::max(room.width(), 200)), std::min(sub->height(), std::max(room.height(), 150)));
    }
    return;
  }
  const int width = group_->Right - group_->Left;
  const int height = group_->Bottom - group_->Top;
  // A stored width that no longer fits the frame's area leads to a maximized window instead of a
  // clipped one.
  if (area && area->viewport()->width() < width) {
    sub->showMaximized();
    return;
  }
  QRect place(group_->Left, group_->Top, width, height);
  if (area) place = KeepInside(place, area->viewport()->rect());
  sub->setGeometry(place);
}

void TfrmGroupWin::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  FitSubjectColumn();
}

// Gives the subject what the other columns leave: 600 pixels of viewport, 350 of other columns and
// 7 grid lines make 243. When too little would remain, the column keeps its width and the grid
// scrolls sideways.
void TfrmGroupWin::FitSubjectColumn() {
  const size_t s = letters_.find('S');
  if (s == std::string::npos) return;
  int others = 0;
  for (size_t c = 0; c < letters_.size(); ++c)
    if (c != s) others += grid_->columnWidth(static_cast<int>(c));
  if (group_->HasFlag(kGfColumnLines)) others += static_cast<int>(letters_.size());
  const int rest = grid_->viewport()->width() - others;
  if (rest > Scaled(gridFont_, 50)) grid_->setColumnWidth(static_cast<int>(s), rest);
}

// ---------------------------------------------------------------- views, filters, sorting

void TfrmGroupWin::SetViewMode(int mode) {
  if (mode < 0 || mode > 3) return;
  viewMode_ = mode;
  // For calls that do not come from the menu. setChecked does not emit triggered, so this cannot
  // loop back here.
  viewItems_[mode]->setChecked(true);
  UpdateToolbarIfActive();
  PostListChanged();
}

// Brings the checks in line with HideFlags after code has changed the mask without a click, as
// OnListChanged and SetUpColumns do.
void TfrmGroupWin::SyncFilterChecks() {
  const uint32_t hide = group_->HideFlags;
  singleRow_->setChecked((hide & afSecondaryPart) != 0);
  hideNoFile_->setChecked((hide & 4096u) != 0);
  for (QAction* a : hideFlags_->actions())
    if (!a->isSeparator()) a->setChecked((hide & a->data().toUInt()) == a->data().toUInt());
}

void TfrmGroupWin::OnFlagItem(QAction* item, bool show) {
  const uint32_t tag = item->data().toUInt();
  uint32_t& mask = show ? group_->ShowFlags : group_->HideFlags;
  // The bit is flipped in the mask and the check is then set from it, so the mask decides:
  // HideFlags 1024 with tag 1024 becomes 0 and the item is unchecked.
  mask ^= tag;
  item->setChecked((mask & tag) == tag);
  CopyMasksToDefault();
  if (!show) UpdateToolbarIfActive();
  RefreshRows();
}

void TfrmGroupWin::OnServerItem(QAction* item, bool show) {
  const uint32_t tag = item->data().toUInt();
  uint32_t& mask = show ? group_->ShowServers : group_->HideServers;
  // Bit i stands for server i of serverNames_, the order in which the menu was built.
  mask ^= tag;
  item->setChecked((mask & tag) == tag);
  if (!show) UpdateToolbarIfActive();
  RefreshRows();
}

void TfrmGroupWin::OnHeaderClicked(int section) {
  if (section < 0 || section >= static_cast<int>(letters_.size())) return;
  const int key = SortKeyOfColumn(letters_[static_cast<size_t>(section)]);
  // A negative key marks a column that cannot be sorted by.
  if (key >= 0) SortCommand(key);
}

void TfrmGroupWin::SortCommand(int key) {
  if (key < 0 || key > 4) return;
  // Compared before sortMode_ is replaced. With a new key the position is saved and restored
  // around the sort; with the same key the selection simply stays at its row numbers.
  const bool keyChanged = SortKey(sortMode_) != key;
  sortMode_ = SortCommandMode(sortMode_, key);
  sortItems_[key]->setChecked(true);
  model_->TitlesChanged();
  SortRows(keyChanged);
}

// Put together for each use, so a changed filter or size setting shows at the next paint.
TCellContext TfrmGroupWin::CellContext() const {
  TCellContext c;
  c.singleRow = (group_->HideFlags & afSecondaryPart) != 0;
  c.viewMode = viewMode_;
  c.sizeInKB = group_->HasFlag(kGfSizeInKB);
  return c;
}

void TfrmGroupWin::RefreshRows() { StartJob(true, false); }

void TfrmGroupWin::SortRows(bool keepPosition) { StartJob(false, keepPosition); }

// Starts a rebuild (`select`) or a sort of the rows shown. The old rows stay in the grid until
// FinishJob, and requests made during a job are merged into pending_.
void TfrmGroupWin::StartJob(bool select, bool keepPosition) {
  if (!list_ || closing_) return;
  if (job_) {
    // One job at a time: a rebuild asked for meanwhile replaces the running one's result,
    // a sort follows it.
    pending_ = std::max(pending_, select ? 2 : 1);
    // Once one of the waiting sorts wants the position kept, the merged one keeps it. A rebuild
    // needs no such mark, as ApplyRows restores the position for it anyway.
    if (!select) pendingKeep_ = pendingKeep_ || keepPosition;
    return;
  }
  auto job = std::make_unique<TRowJob>();
  job->select = select;
  job->keep = keepPosition;
  job->list = list_;
  job->sortMode = sortMode_;
  if (select) {
    // Expired articles are never shown.
    group_->HideFlags |= afExpired;
    job->view = viewMode_;
    const QByteArray text = filterText_.toUtf8();
    job->text.assign(text.constData(), static_cast<size_t>(text.size()));
    job->filter = TArtFilter{group_->ShowFlags, group_->HideFlags, group_->ShowServers, group_->HideServers};
  } else {
    // A copy, so the grid can go on painting from the model while the worker reorders these.
    job->rows = model_->Rows();
  }
  job->singleRow = (group_->HideFlags & afSecondaryPart) != 0;
  ShowBusyText(select ? "Refreshing article list..." : "Sorting articles...");
  TRowJob* j = job.get();
  // Owned by the window before it runs, because FinishJob takes the job from job_; the thread
  // works through the raw pointer.
  job_ = std::move(job);
  if (list_->Count() > BackgroundRows()) {
    grid_->viewport()->setCursor(Qt::BusyCursor);
    j->thread = std::thread([this, j] {
      j->Run();
      // Posting is allowed from any thread and brings the result back to the main one. The window
      // still exists at this point, since its destructor joins the thread.
      QCoreApplication::postEvent(this, new QEvent(RowsReadyEvent()));
    });
    return;
  }
  // A small list is done at once, without the event round trip, and FinishJob is called directly.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  j->Run();
  QApplication::restoreOverrideCursor();
  FinishJob();
}

void TfrmGroupWin::FinishJob() {
  if (!job_) return;
  // Taken out of job_ first, so that a StartJob called further down does not see a job running.
  std::unique_ptr<TRowJob> job = std::move(job_);
  // The thread has posted its event as its last act, so this wait is short. It also has to happen
  // before the job is destroyed, as destroying a joinable std::thread ends the program.
  if (job->thread.joinable()) job->thread.join();
  grid_->viewport()->unsetCursor();
  if (closing_) return;
  // The result is dropped unseen, because the view, text or filters may have changed after the job
  // copied them; the new job reads the current ones.
  if (pending_ == 2) {
    pending_ = 0;
    pendingKeep_ = false;
    StartJob(true, false);
    return;
  }
  ApplyRows(std::move(job->rows), job->select, job->keep);
  busyText_.clear();
  SetPanel(5, list_ ? Q(list_->Status()) : QString(), {});
  if (pending_ == 1) {
    // Copied and cleared before the call: a small list is sorted within SortRows, which comes back
    // into this function and would otherwise find the request still pending.
    const bool keep = pendingKeep_;
    pending_ = 0;
    pendingKeep_ = false;
    SortRows(keep);
  }
}

void TfrmGroupWin::StopJob() {
  if (!job_) return;
  // There is no way to cancel, so closing waits for the worker to finish. Its event may still
  // arrive later; FinishJob then finds no job and returns.
  if (job_->thread.joinable()) job_->thread.join();
  job_.reset();
  pending_ = 0;
}

void TfrmGroupWin::ApplyRows(std::vector<TArticle*> rows, bool select, bool keepPosition) {
  // A rebuild always restores the position, a sort only on request.
  const bool position = select || keepPosition;
  TSavedPosition saved;
  if (position) {
    TGridPlace place;
    grid_->Selection(place.first, place.last);
    place.top = grid_->TopRow();
    place.visible = grid_->VisibleRows();
    const bool singleRow = (group_->HideFlags & afSecondaryPart) != 0;
    // The last part of a complete file is looked up only when the lock is free at once.
    const bool locked = list_->ArtLock().TryBeginRead();
    // Must read the old rows and selection, so it runs before the model gets the new rows, whose
    // reset clears them.
    saved = SavePosition(model_->Rows(), place, resetPosition_, singleRow && locked);
    if (locked) list_->ArtLock().EndRead();
  }
  if (select)
    model_->SetRows(std::move(rows));
  else
    model_->ReorderRows(std::move(rows));
  if (position) {
    const TRestoredPosition r = RestorePosition(model_->Rows(), saved, grid_->VisibleRows());
    // The wish to go to the top, set in OnListChanged, is dropped once the restored position is
    // reported lost.
    if (r.lost) resetPosition_ = false;
    // Selecting scrolls the row into view, so the saved top row is set after it and has the last
    // word.
    grid_->SelectRow(r.select);
    grid_->SetTopRow(r.top);
  }
  FitSubjectColumn();
  grid_->viewport()->update();
  ++rowsApplied_;
}

// ---------------------------------------------------------------- notifications

void TfrmGroupWin::Post(uint32_t message, intptr_t wParam, intptr_t lParam) {
  // May be called from any thread: Qt queues the event and deletes it after event() has handled it
  // on the window's thread.
  QCoreApplication::postEvent(this, new TWindowMessage(message, wParam, lParam));
}

bool TfrmGroupWin::event(QEvent* e) {
  const auto type = static_cast<uint32_t>(e->type());
  if (type == WM_LIST_CHANGED) {
    auto* m = static_cast<TWindowMessage*>(e);
    OnListChanged(m->wParam != 0, m->lParam != 0);
    return true;
  }
  if (type == WM_ARTICLE_CHANGED) {
    auto* m = static_cast<TWindowMessage*>(e);
    // The pointer comes from either parameter and is only compared with the shown rows, not
    // followed, so it does no harm if the article is gone by now.
    OnArticleChanged(reinterpret_cast<const TArticle*>(m->lParam != 0 ? m->lParam : m->wParam));
    return true;
  }
  if (e->type() == RowsReadyEvent()) {
    FinishJob();
    return true;
  }
  if (e->type() == QEvent::ContextMenu) {
    auto* c = static_cast<QContextMenuEvent*>(e);
    commands_->ShowPopup(c->globalPos(), c->reason() == QContextMenuEvent::Mouse);
    return true;
  }
  return QMainWindow::event(e);
}

bool TfrmGroupWin::eventFilter(QObject* watched, QEvent* e) {
  // True stops the key here, so one that ran a command does not also move the selection.
  if (watched == grid_ && e->type() == QEvent::KeyPress && commands_->GridKey(static_cast<QKeyEvent*>(e)))
    return true;
  return QMainWindow::eventFilter(watched, e);
}

void TfrmGroupWin::OnListChanged(bool newHeaders, bool toTop) {
  if (closing_ || !list_) return;
  // Only in the view of all articles, and only while neither mask mentions the read flag; a filter
  // on read articles that the user has set is left as it is.
  if (newHeaders && viewMode_ == 0 && !(group_->ShowFlags & afRead) && !(group_->HideFlags & afRead)) {
    // New headers: the window shows the new articles only.
    group_->HideFlags |= afRead;
    SyncFilterChecks();
    UpdateToolbarIfActive();
  }
  // Honoured only at the first row or without a current one, so a reader further down is not
  // thrown back to the top.
  if (toTop && grid_->CurrentRow() <= 0) resetPosition_ = true;
  RefreshRows();
}

void TfrmGroupWin::OnArticleChanged(const TArticle* article) {
  if (closing_ || !list_) return;
  // In the other views the change may add or remove a row, so the list is rebuilt; in the view of
  // all articles a repaint is enough.
  if (viewMode_ != 0) {
    PostListChanged();
    return;
  }
  const int count = model_->RowCount();
  const int top = grid_->TopRow();
  // One row more than the whole ones, for the row cut off at the bottom: with top 10 and 20
  // visible rows, this reaches row 30.
  const int last = std::min(count - 1, top + grid_->VisibleRows());
  for (int r = std::max(top, 0); r <= last; ++r) {
    if (model_->Row(r) == article) {
      grid_->viewport()->update();
      return;
    }
  }
}

// ---------------------------------------------------------------- painting

void TfrmGroupWin::ReadRefreshState() {
  // When the lock is taken, the values of the last successful read stay in use.
  if (!list_ || !list_->ListLock().TryBeginRead()) return;
  refreshing_ = list_->Refreshing();
  done_ = list_->Done();
  list_->ListLock().EndRead();
}

bool TfrmGroupWin::BeginGridPaint() {
  paintLocked_ = false;
  if (closing_ || !list_) return false;
  // A bound on the remembered cells, checked between paints; they are collected again as cells are
  // painted.
  if (shots_.size() > 8192) shots_.clear();
  ReadRefreshState();
  // Only tried, so that painting does not wait for a writer. PaintGridCell looks at paintLocked_
  // to choose between the article and the remembered cell.
  paintLocked_ = list_->ArtLock().TryBeginRead();
  return paintLocked_;
}

void TfrmGroupWin::EndGridPaint() {
  if (paintLocked_ && list_) list_->ArtLock().EndRead();
  paintLocked_ = false;
}

void TfrmGroupWin::RepaintSoon() {
  // Many cells may ask during one paint; the flag turns them into a single repaint after 30 ms.
  if (repaintQueued_) return;
  repaintQueued_ = true;
  QTimer::singleShot(30, this, [this] {
    repaintQueued_ = false;
    grid_->viewport()->update();
  });
}

// Paints from the article when the lock is held, else from the last cell remembered for that
// article and column. Fetching the content comes first and drawing second, so both sources share
// the same drawing code.
void TfrmGroupWin::PaintGridCell(QPainter& painter, const QRect& cell, int row, int column, bool selected) {
  const QColor base = grid_->palette().color(QPalette::Base);
  const TArticle* a = model_->Row(row);
  // The placeholder row of an empty list has no article and ends here, as do all cells once the
  // window is closing.
  if (closing_ || !list_ || !a || column < 0 || column >= static_cast<int>(letters_.size())) {
    painter.fillRect(cell, base);
    return;
  }
  const char letter = letters_[static_cast<size_t>(column)];
  const bool server = IsServerColumn(letter);
  TCellShot shot;
  try {
    if (paintLocked_) {
      const TCellContext context = CellContext();
      shot.slot = CellSlot(*a, letter, refreshing_);
      if (server)
        shot.server = ServerCell(*a, servers_[static_cast<size_t>(letter - kServerColumnCode)], context);
      else
        shot.text = CellText(*a, letter, context);
      shots_.insert(ShotKey(a, column), shot);
    } else {
      // A writer holds the article lock: what the cell showed last time, if anything.
      auto it = shots_.constFind(ShotKey(a, column));
      if (it == shots_.constEnd()) {
        painter.fillRect(cell, base);
        RepaintSoon();
        return;
      }
      shot = *it;
      RepaintSoon();
    }
  } catch (const std::exception& e) {
    // The error is shown in the cell and goes no further. If it left this method, the view would
    // skip its EndGridPaint call and the article lock would stay held.
    painter.fillRect(cell, base);
    painter.setPen(palette().color(QPalette::Text));
    painter.setFont(gridFont_);
    painter.drawText(cell.adjusted(1, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(e.what()));
    return;
  }
  TSlotStyle style;
  if (shot.slot == kGreyedCell) {
    style.text = VgaColor(8);
    style.background = base;
  } else {
    style = SlotStyle(*group_, shot.slot);
  }
  if (selected) {
    // A selected row takes the colours of slot 0, whatever slot its article has.
    const TSlotStyle chosen = SlotStyle(*group_, 0);
    style.text = chosen.text;
    style.background = chosen.background;
  }
  if (server) {
    painter.fillRect(cell, style.background);
    if (shot.server == kAvailableIcon) {
      // A square that leaves one pixel free for the grid lines: a cell 16 wide and 17 high gives
      // 15. It does not go under 4.
      const int side = std::max(4, std::min(cell.height() - 1, cell.width() - 1));
      if (!available_.isNull()) {
        available_.paint(&painter, QRect(cell.left(), cell.top(), side, side), Qt::AlignLeft | Qt::AlignTop);
      } else {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(VgaColor(2));
        painter.drawEllipse(QRect(cell.left() + 1, cell.top() + 1, side - 2, side - 2));
      }
    } else if (shot.server > 0) {
      PaintCell(painter, cell, gridFont_, style, QString::number(shot.server), CellTextInset(gridFont_, true));
    }
  } else {
    PaintCell(painter, cell, gridFont_, style, shot.text, CellTextInset(gridFont_, letter == 'I'));
  }
  const bool columnLines = group_->HasFlag(kGfColumnLines), rowLines = group_->HasFlag(kGfRowLines);
  // Drawn last, along the right and bottom edge inside the cell, as the fill would otherwise cover
  // them.
  if (columnLines || rowLines) {
    painter.setPen(VgaColor(7));
    if (columnLines) painter.drawLine(cell.topRight(), cell.bottomRight());
    if (rowLines) painter.drawLine(cell.bottomLeft(), cell.bottomRight());
  }
}

QString TfrmGroupWin::GridCellText(int row, int column) {
  const TArticle* a = model_->Row(row);
  if (!a || !list_ || closing_ || column < 0 || column >= static_cast<int>(letters_.size())) return {};
  const char letter = letters_[static_cast<size_t>(column)];
  if (!list_->ArtLock().TryBeginRead()) {
    auto it = shots_.constFind(ShotKey(a, column));
    // The remembered text, if the cell has been painted; a server column has none, since only its
    // number is remembered.
    return it != shots_.constEnd() ? it->text : QString();
  }
  QString text;
  try {
    if (IsServerColumn(letter)) {
      const int n = ServerCell(*a, servers_[static_cast<size_t>(letter - kServerColumnCode)], CellContext());
      text = n == kAvailableIcon ? QStringLiteral("available") : (n > 0 ? QString::number(n) : QString());
    } else {
      text = CellText(*a, letter, CellContext());
    }
  } catch (const std::exception&) {
  }
  list_->ArtLock().EndRead();
  return text;
}

QString TfrmGroupWin::GridCellHint(int row, int column) {
  const TArticle* a = model_->Row(row);
  if (!a || !list_ || closing_ || column < 0 || column >= static_cast<int>(letters_.size())) return {};
  const char letter = letters_[static_cast<size_t>(column)];
  // No remembered value to fall back on here: while a writer works there is no hint, and the next
  // hover asks again.
  if (!list_->ArtLock().TryBeginRead()) return {};
  QString hint;
  try {
    const int server = IsServerColumn(letter) ? servers_[static_cast<size_t>(letter - kServerColumnCode)] : -1;
    hint = CellHint(*a, letter, server, CellContext());
  } catch (const std::exception&) {
  }
  list_->ArtLock().EndRead();
  return hint;
}

QString TfrmGroupWin::GridTitle(int column) const {
  if (column < 0 || column >= static_cast<int>(letters_.size())) return {};
  const char letter = letters_[static_cast<size_t>(column)];
  if (IsServerColumn(letter)) {
    const int server = servers_[static_cast<size_t>(letter - kServerColumnCode)];
    return server < static_cast<int>(serverNames_.size()) ? Q(serverNames_[static_cast<size_t>(server)]) : QString();
  }
  switch (letter) {
    case 'S': return "Subject";
    case 'N': return "Filename";
    case 'B': return group_->HasFlag(kGfSizeInKB) ? "KB" : "Bytes";
    case 'P': return "Part";
    case 'F': return "From";
    case 'D': return "Date";
    default: return {};
  }
}

bool TfrmGroupWin::GridTitleBold(int column) const {
  if (column < 0 || column >= static_cast<int>(letters_.size())) return false;
  // The title is bold on the column that the current sort key belongs to.
  return SortKeyOfColumn(letters_[static_cast<size_t>(column)]) == SortKey(sortMode_);
}

bool TfrmGroupWin::GridTitleGreyed(int column) const {
  if (column < 0 || column >= static_cast<int>(letters_.size()) || !list_) return false;
  const char letter = letters_[static_cast<size_t>(column)];
  if (!IsServerColumn(letter)) return false;
  const int server = servers_[static_cast<size_t>(letter - kServerColumnCode)];
  // Grey while a refresh runs and the server's bit is not yet set: with done_ binary 101, server 1
  // is grey and servers 0 and 2 are not.
  return refreshing_ && !((done_ >> server) & 1u);
}

// ---------------------------------------------------------------- idle update and status

void TfrmGroupWin::ShowBusyText(const QString& text) {
  // Kept so that IdleUpdate does not put the list's status over it while the job runs.
  busyText_ = text;
  SetPanel(5, text, text);
  // Painted at once, because a job run in place blocks the event loop until it is done.
  statusBar()->repaint();
}

void TfrmGroupWin::SetPanel(int panel, const QString& text, const QString& hint) {
  QLabel* label = panels_[panel];
  if (!label) return;
  // Widgets are touched only on a change, which keeps the repeated idle calls cheap.
  if (label->text() != text) label->setText(text);
  // A null hint stands for the text itself, whereas an empty one that is not null removes the
  // tooltip.
  const QString tip = hint.isNull() ? text : hint;
  if (hints_[panel] != tip) {
    hints_[panel] = tip;
    label->setToolTip(tip);
  }
}

QString TfrmGroupWin::PanelText(int panel) const { return panels_[panel] ? panels_[panel]->text() : QString(); }
QString TfrmGroupWin::PanelHintText(int panel) const { return hints_[panel]; }

// Brings the caption, panels and server titles up to date in small steps. Locks are only tried, so
// a busy list leaves older values standing until a later call.
void TfrmGroupWin::IdleUpdate() {
  if (closing_ || !list_) return;
  try {
    // Caption.
    QMdiSubWindow* sub = SubWindow();
    const bool minimized = sub ? sub->isMinimized() : isMinimized();
    const QString caption =
        minimized ? QString::number(list_->MarkedCount()) + " - " + Q(group_->Name)
                  : Q(group_->Name + ViewSuffix(viewMode_, group_->HideFlags));
    if (windowTitle() != caption) setWindowTitle(caption);

    const int32_t marked = list_->MarkedCount(), files = list_->MarkedFiles(), kb = list_->MarkedKB();
    const std::string markedText = MarkedPanelText(marked, files, kb);
    SetPanel(0, Q(markedText), Q(PanelHint(0, markedText, marked, files, kb, 0, 0)));

    // The selection summary, only when the article lock is free at once; a large
    // selection is summed again when it changed, or at most once a second.
    int first = -1, last = -1;
    grid_->Selection(first, last);
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // From 5002 rows on, as the difference of the ends must exceed 5000.
    const bool large = last - first > 5000;
    const bool changed = first != selectionFirst_ || last != selectionLast_;
    // Range and time are stored only after a successful read, so a call that finds the lock taken
    // is made up for at the next one.
    if ((changed || !large || now - selectionStamp_ >= 1000) && list_->ArtLock().TryBeginRead()) {
      try {
        selection_ = SummarizeSelection(model_->Rows(), first, last);
      } catch (...) {
        // Released by hand before the error goes on to the handler at the end of this method.
        list_->ArtLock().EndRead();
        throw;
      }
      list_->ArtLock().EndRead();
      selectionFirst_ = first;
      selectionLast_ = last;
      selectionStamp_ = now;
      const std::string text = SelectionPanelText(selection_.articles, selection_.rows, selection_.bytes);
      SetPanel(1, Q(text), Q(PanelHint(1, text, 0, 0, 0, 0, 0)));
    }

    const int32_t unread = list_->UnreadCount();
    if (list_->ListLock().TryBeginRead()) {  // the item count changes under the list lock
      articleCount_ = list_->Count();
      list_->ListLock().EndRead();
    }
    const int32_t total = articleCount_;
    const std::string counts = std::to_string(unread) + "/" + std::to_string(total);
    SetPanel(2, Q(counts), Q(PanelHint(2, counts, 0, 0, 0, unread, total)));
    const std::string rows = std::to_string(model_->RowCount());
    SetPanel(3, Q(rows), Q(PanelHint(3, rows, 0, 0, 0, 0, 0)));
    const std::string activity = list_->ActivityText();
    SetPanel(4, Q(activity), Q(PanelHint(4, activity, 0, 0, 0, 0, 0)));
    const QString status = busyText_.isEmpty() ? Q(list_->Status()) : busyText_;
    SetPanel(5, status, status);

    // Server titles turn from grey as their headers complete.
    const bool wasRefreshing = refreshing_;
    // ReadRefreshState overwrites both values, so the old ones are kept for the comparison.
    const uint32_t wasDone = done_;
    ReadRefreshState();
    if (wasRefreshing != refreshing_ || wasDone != done_) {
      model_->TitlesChanged();
      grid_->viewport()->update();
    }
  } catch (const std::exception& e) {
    // exchange returns the previous value, so exactly one caller gets through; an error that comes
    // back at each idle call would otherwise flood the log.
    if (!gIdleErrorLogged.exchange(true)) {
      // Enough for two full 16-digit addresses: the fixed text takes 39 characters, which makes 71
      // and the final zero.
      char ids[96];
      std::snprintf(ids, sizeof ids, "IdleHandler (Self=%08llX, FGroup=%08llX) Exception ",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)),
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(group_)));
      LogError(std::string(ids) + e.what() + "\r\n" + StackTraceText());
    }
  }
}

// ---------------------------------------------------------------- closing

void TfrmGroupWin::closeEvent(QCloseEvent* e) {
  // A second close request finds the work below already done.
  if (closing_) {
    e->accept();
    return;
  }
  if (commands_->Running()) {
    // A command's question is open: the window closes once the command is done.
    e->ignore();
    // Tried again every 100 ms until the command is finished, since it still uses this window and
    // its list.
    QTimer::singleShot(100, this, [this] {
      if (QMdiSubWindow* sub = SubWindow())
        sub->close();
      else
        close();
    });
    return;
  }
  // Asked only in the last window of the list and only with unread articles; other windows close
  // without a question.
  if (list_ && list_->WindowCount() == 1 && list_->UnreadCount() > 0) {
    const TAnswer answer = Ui().dialogs->ConfirmYesNoCancel("Do you wish to mark all articles in \"" + group_->Name +
                                                            "\" as read?");
    if (answer == TAnswer::Cancel) {
      e->ignore();
      return;
    }
    list_->SetMarkAllRead(answer == TAnswer::Yes);
  }
  // Set before the teardown, so that notifications, painting and the end of a job find a closing
  // window and leave the list alone.
  closing_ = true;
  grid_->viewport()->update();
  SaveClosingState();
  StopJob();
  // The rows point to articles of the list, which Detach may free, so they go first.
  model_->SetRows({});
  Detach();
  e->accept();
}

void TfrmGroupWin::SaveClosingState() {
  group_->Sort = SortLetter(sortMode_);
  QMdiSubWindow* sub = SubWindow();
  QWidget* w = sub ? static_cast<QWidget*>(sub) : this;
  // The geometry of a minimized window is not worth keeping; the place stored earlier stays. The
  // sort letter has been saved by then.
  if (w->isMinimized()) return;
  const QRect r = w->geometry();
  group_->Left = r.left();
  group_->Top = r.top();
  // Left plus width, not QRect::right(), which is one less; ApplyStoredPlace subtracts the same
  // way.
  group_->Right = r.left() + r.width();
  group_->Bottom = r.top() + r.height();
}

void TfrmGroupWin::Detach() {
  if (!list_) return;
  TArtList* list = list_;
  // Cleared before the list is told, so anything that calls back meanwhile sees a detached window,
  // and a second Detach returns at once.
  list_ = nullptr;
  // The keys contain article addresses, which mean nothing without the list.
  shots_.clear();
  if (host_) host_->RemoveWindowButton(this);
  list->RemoveWindow(this);  // may free the list (and write its cache)
}

}  // namespace skerry
