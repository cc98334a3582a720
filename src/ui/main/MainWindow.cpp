/*
 * Runs the application's frame: an MDI area for the child windows, the menus, two toolbars, the
 * status panels and the file dialogs. Configuration and group windows come from factories
 * registered beforehand, and CreateChild wraps them in subwindows. Activating a child leads
 * through SubWindowActivated to MergeMenus and ApplyToolbar, while a click goes the other way,
 * from a toolbar action to the active group window. Panels, background title and group windows are
 * refreshed each time the event loop is about to wait, the filter by a timer. While the destructor
 * deletes the children, destroying_ makes their callbacks return early.
 */
#include "ui/main/MainWindow.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSaveFile>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <exception>

#include "articles/ArtList.h"
#include "articles/ArtListList.h"
#include "articles/Nzb.h"
#include "foundation/ErrorLog.h"
#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "groups/Group.h"
#include "nntp/Connection.h"
#include "ui/common/Help.h"
#include "ui/common/Metrics.h"
#include "ui/common/Pictures.h"
#include "ui/common/ShortCuts.h"
#include "ui/dialogs/AboutBox.h"
#include "ui/dialogs/ArticleWin.h"
#include "ui/dialogs/SplashWindow.h"
#include "ui/main/MainLogic.h"
#include "ui/main/StatusPanels.h"
#include "ui/scanner/DirScanWin.h"

namespace skerry {

namespace {

// A static inside a function exists from the first call on, so a factory can be registered at any
// time. Until then it is empty, which the callers test for.
TfrmMain::TConfigFactory& ConfigFactory() {
  static TfrmMain::TConfigFactory f;
  return f;
}
TfrmMain::TGroupFactory& GroupFactory() {
  static TfrmMain::TGroupFactory f;
  return f;
}

constexpr char kSection[] = "SKR";

// "Text Files|*.txt|All Files|*.*" (description|patterns pairs) in Qt's form;
// a filter already in Qt's form (";;" between entries) is kept.
QStringList NameFilters(const QString& filter) {
  if (!filter.contains('|')) return filter.isEmpty() ? QStringList() : filter.split(";;");
  const QStringList parts = filter.split('|');
  QStringList out;
  // Takes the parts in pairs, so "Text Files|*.txt|All Files|*.*" gives "Text Files (*.txt)" and
  // "All Files (*)". A last description without a pattern is dropped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    // Qt separates the patterns of one entry by spaces: "*.a;*.b" becomes "*.a *.b".
    patterns.replace(';', ' ');
    // "*" also matches names without a dot.
    if (patterns == "*.*") patterns = "*";
    out << parts[i] + " (" + patterns + ")";
  }
  return out;
}

}  // namespace

// The factory is kept outside the object, so it can be set before a main window exists and is used
// the next time ToggleConfig opens the window.
void TfrmMain::SetConfigWindowFactory(TConfigFactory factory) { ConfigFactory() = std::move(factory); }
void TfrmMain::SetGroupWindowFactory(TGroupFactory factory) { GroupFactory() = std::move(factory); }

TfrmMain::TfrmMain(TfrmSplash* splash, QWidget* parent) : QMainWindow(parent), splash_(splash) {
  // Paired with FreeShortCuts at the end of the destructor, after the children are gone.
  CreateShortCuts();
  setObjectName("frmMain");
  setWindowTitle("Skerry");
  setWindowIcon(SharedPicture(kPicProgram));
  setProperty(kHelpContextProperty, kHelpMainWindow);
  mdi_ = new QMdiArea(this);
  mdi_->setObjectName("mdiArea");
  mdi_->setAccessibleName("Windows");
  // Closing a child (a picture, an article text) returns to the window the user came from.
  mdi_->setActivationOrder(QMdiArea::ActivationHistoryOrder);
  // A child larger than the frame (the configuration window's least size) can be scrolled to.
  mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setCentralWidget(mdi_);
  connect(mdi_, &QMdiArea::subWindowActivated, this, &TfrmMain::SubWindowActivated);

  BuildMenus();
  BuildToolbar();
  panels_ = new TStatusPanels(this);
  statusBar()->setObjectName("stbMain");
  statusBar()->addWidget(panels_, 1);
  panels_->SetPanelText(0, "0  0KB");

  PlaceFromSettings();

  timer1_ = new QTimer(this);
  timer1_->setObjectName("Timer1");
  // Half a second: the longest a typed filter text waits after the last keystroke before
  // ApplyFilter sees it.
  timer1_->setInterval(500);
  connect(timer1_, &QTimer::timeout, this, &TfrmMain::FilterTimerTick);
  timer1_->start();

  // aboutToBlock comes when the event loop has nothing left to do, which makes it the idle signal.
  // The connection is kept so that the destructor can cut it before anything is torn down.
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    idleConnection_ = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TfrmMain::ApplicationIdle);
  // Takes back the progress title that UpdateBackgroundTitle sets while the application is
  // inactive.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive && windowTitle() != "Skerry") setWindowTitle("Skerry");
  });
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  // Makes F1 work in every window of the application, not just while the main window is the active
  // one.
  help->setContext(Qt::ApplicationShortcut);
  connect(help, &QShortcut::activated, this, [this] { ShowHelpFor(QApplication::focusWidget()); });

  // Starts with the group buttons and the filter box disabled. It touches actions of both toolbars
  // and the File menu, so it has to follow BuildMenus and BuildToolbar.
  ApplyToolbar(nullptr);
}

TfrmMain::~TfrmMain() {
  // Set before anything else goes, because deleting the children calls back into methods such as
  // RemoveWindowButton and SubWindowActivated.
  destroying_ = true;
  disconnect(idleConnection_);
  timer1_->stop();
  // The children go while this window is still whole: a group window detaches
  // from its list (and its button) as it goes.
  mdi_->disconnect(this);
  delete mdi_;
  // From here on SubWindowOf, GroupWindows and ActiveGroupWindow find nothing instead of using a
  // deleted area.
  mdi_ = nullptr;
  FreeShortCuts();
}

void TfrmMain::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("mmnMenu");
  bar->setProperty(kHelpContextProperty, kHelpMainWindow);

  mniFile_ = bar->addMenu("&File");
  mniFile_->setObjectName("mniFile");
  mniFile_->menuAction()->setStatusTip("General");
  mniConfig_ = mniFile_->addAction("Show Config");
  mniConfig_->setObjectName("mniConfig");
  // A click flips the check mark by itself; ToggleConfig then sets it to whether the window is
  // really open.
  mniConfig_->setCheckable(true);
  mniConfig_->setShortcut(QKeySequence(Qt::Key_F2));
  connect(mniConfig_, &QAction::triggered, this, [this] { ToggleConfig(); });
  QAction* dirScan = mniFile_->addAction("Directory Scanner");
  dirScan->setObjectName("mniDirScan");
  connect(dirScan, &QAction::triggered, this, [this] { TfrmDirScanWin::ShowScanner(this); });
  mniFile_->addSeparator()->setObjectName("N2");
  QAction* importNzb = mniFile_->addAction("Import NZB...");
  importNzb->setObjectName("mniImportNzb");
  importNzb->setStatusTip("Adds the postings of NZB files to their groups, marked for download");
  // A cancelled dialog returns an empty list, for which ImportNzbFiles does nothing.
  connect(importNzb, &QAction::triggered, this, [this] {
    ImportNzbFiles(OpenFileNames("Import NZB", "NZB Files|*.nzb|All Files|*.*", QString(), "nzb", true));
  });
  mniExportNzb_ = mniFile_->addAction("Export NZB...");
  mniExportNzb_->setObjectName("mniExportNzb");
  mniExportNzb_->setStatusTip("Writes the selected threads of the active group window into an NZB file");
  mniExportNzb_->setEnabled(false);  // while a group window is active
  connect(mniExportNzb_, &QAction::triggered, this, &TfrmMain::ExportNzb);
  mniFile_->addSeparator()->setObjectName("N1");
  QAction* exit = mniFile_->addAction("E&xit");
  exit->setObjectName("mniExit");
  exit->setToolTip("Exit");
  exit->setStatusTip("Exit application");
  connect(exit, &QAction::triggered, this, &QWidget::close);

  mniWindow_ = bar->addMenu("&Window");
  mniWindow_->setObjectName("mniWindow");
  mniWindow_->menuAction()->setStatusTip("Window related commands");
  QAction* cascade = mniWindow_->addAction("&Cascade");
  cascade->setObjectName("WindowCascadeItem");
  cascade->setStatusTip("Cascade");
  connect(cascade, &QAction::triggered, mdi_, &QMdiArea::cascadeSubWindows);
  QAction* tile = mniWindow_->addAction("&Tile");
  tile->setObjectName("WindowTileItem");
  tile->setStatusTip("Tile");
  connect(tile, &QAction::triggered, mdi_, &QMdiArea::tileSubWindows);
  QAction* minimize = mniWindow_->addAction("&Minimize All");
  minimize->setObjectName("WindowMinimizeItem");
  minimize->setStatusTip("Minimize All");
  connect(minimize, &QAction::triggered, this, [this] {
    // A maximised child first goes back to normal: while one is maximised the
    // frame maximises whichever child it activates next, also one being minimised.
    const QList<QMdiSubWindow*> subs = mdi_->subWindowList();
    for (QMdiSubWindow* sub : subs)
      if (sub->isMaximized()) sub->showNormal();
    for (QMdiSubWindow* sub : subs) sub->showMinimized();
  });
  // The list of windows is rebuilt at each opening of the menu, so it need not follow children
  // that open, close or change their title.
  connect(mniWindow_, &QMenu::aboutToShow, this, &TfrmMain::FillWindowMenu);

  QMenu* help = bar->addMenu("&Help");
  help->setObjectName("Help1");
  help->menuAction()->setStatusTip("Help topics");
  QAction* contents = help->addAction("Contents...");
  contents->setObjectName("mniHelp");
  connect(contents, &QAction::triggered, this, [] { ShowHelp(kHelpContents); });
  QAction* about = help->addAction("&About...");
  about->setObjectName("HelpAboutItem");
  about->setStatusTip("Shows the program's version and where to reach its makers");
  connect(about, &QAction::triggered, this, &TfrmMain::ShowAbout);
}

void TfrmMain::BuildToolbar() {
  toolBar_ = addToolBar("Toolbar");
  toolBar_->setObjectName("ToolBar");
  toolBar_->setMovable(false);
  toolBar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  const QFontMetrics fm(font());
  toolBar_->setIconSize(QSize(fm.height(), fm.height()));

  QToolBar* bar = toolBar_;
  // `bar` is captured by reference: once it points to the second toolbar, further down, the same
  // helper adds its buttons there.
  auto button = [&bar](const char* name, const QString& caption, const QString& hint, int picture) {
    QAction* a = bar->addAction(SharedPicture(picture), caption);
    a->setObjectName(name);
    a->setToolTip(hint);
    a->setStatusTip(hint);
    a->setCheckable(true);
    if (QWidget* w = bar->widgetForAction(a)) {
      w->setObjectName(QString(name) + "Button");
      w->setAccessibleName(caption.isEmpty() ? hint : caption);
    }
    return a;
  };
  tbtNew_ = button("tbtNew", "New", "Show ONLY new / unread articles", kPicNew);
  connect(tbtNew_, &QAction::triggered, this, [this] { FlagButtonClicked(tbtNew_, kNewButtonBit); });
  tbtFile_ = button("tbtFile", "Files", "Show ONLY articles with a filename", kPicFiles);
  connect(tbtFile_, &QAction::triggered, this, [this] { FlagButtonClicked(tbtFile_, kFilesButtonBit); });
  toolBar_->addSeparator()->setObjectName("tbtSeparator2");

  viewGroup_ = new QActionGroup(this);
  // At most one view button is down, and none need be, as without a group window. A click can also
  // release the pressed button, which ViewButtonClicked puts right through ApplyToolbar.
  viewGroup_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  const char* names[4] = {"tbtAll", "tbtMarked", "tbtDownloaded", "tbtWanted"};
  const char* captions[4] = {"All", "Marked", "Downloaded", "Wanted"};
  const char* hints[4] = {"Show ALL Articles", "Show Marked Articles", "Show Downloaded Articles",
                          "Show Wanted Articles"};
  // The index is the view mode passed to the group window and also the step from kPicAll, so
  // names, captions, hints and pictures must keep the same order.
  for (int i = 0; i < 4; ++i) {
    tbtView_[i] = button(names[i], captions[i], hints[i], kPicAll + i);
    viewGroup_->addAction(tbtView_[i]);
    connect(tbtView_[i], &QAction::triggered, this, [this, i] { ViewButtonClicked(i); });
  }
  toolBar_->addSeparator()->setObjectName("tbtSeparator3");

  edtFilter_ = new QLineEdit(toolBar_);
  edtFilter_->setObjectName("edtFilter");
  edtFilter_->setToolTip("Filter Articles");
  edtFilter_->setStatusTip("Filter Articles");
  edtFilter_->setAccessibleName("Filter Articles");
  edtFilter_->setClearButtonEnabled(true);
  // 121 pixels with the 8-point font the layout was made for: about twenty average characters.
  edtFilter_->setFixedWidth(fm.averageCharWidth() * 20 + fm.height());
  toolBar_->addWidget(edtFilter_);
  // Restarting the timer puts the filter off until typing pauses. textEdited is not sent for
  // setText, so ApplyToolbar filling the box does not restart it.
  connect(edtFilter_, &QLineEdit::textEdited, this, [this] { timer1_->start(); });
  // Return applies the filter and hands the focus to the group window; leaving the box applies it
  // without moving the focus.
  connect(edtFilter_, &QLineEdit::returnPressed, this, [this] { ApplyFilter(true); });
  connect(edtFilter_, &QLineEdit::editingFinished, this, [this] { ApplyFilter(false); });
  toolBar_->addSeparator()->setObjectName("tbtSeparator4");

  // The window switch buttons: a toolbar of their own beside the first, which
  // moves to a row below when the window is too narrow for both.
  windowBar_ = addToolBar("Windows");
  windowBar_->setObjectName("WindowBar");
  windowBar_->setMovable(false);
  windowBar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  windowBar_->setIconSize(toolBar_->iconSize());
  bar = windowBar_;
  windowGroup_ = new QActionGroup(this);
  windowGroup_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  tbtCFG_ = button("tbtCFG", "CFG", "Configuration", kPicConfig);
  windowGroup_->addAction(tbtCFG_);
  connect(tbtCFG_, &QAction::triggered, this, [this] { WindowButtonClicked(tbtCFG_); });
  // Ten buttons are created once and hidden; AddWindowButton and RemoveWindowButton then hand them
  // out and take them back.
  for (int i = 0; i < 10; ++i) {
    // Pads the number to two digits: "tbtG01" to "tbtG10".
    const QString name = QString("tbtG%1").arg(i + 1, 2, 10, QChar('0'));
    QAction* a = button(name.toLatin1().constData(), QString(), QString(), kPicFiles);
    a->setVisible(false);
    windowGroup_->addAction(a);
    tbtG_[i].action = a;
    connect(a, &QAction::triggered, this, [this, a] { WindowButtonClicked(a); });
  }
}

void TfrmMain::PlaceFromSettings() {
  TStoredPlace stored;
  if (gTIni) {
    // ValueExists tells an absent key from a stored 0, since 0 is a valid position while an absent
    // key calls for the default.
    auto read = [](const char* key) -> std::optional<int> {
      if (!gTIni->ValueExists(kSection, key)) return std::nullopt;
      return static_cast<int>(gTIni->ReadInteger(kSection, key, 0));
    };
    stored = {read("Left"), read("Top"), read("Width"), read("Height")};
  }
  // Used when there is no primary screen; the default window then lands at 0, 0.
  QSize screen(640, 480);
  QRect desktop;
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    // The primary screen's size serves for centring, while the area of all screens together is the
    // limit, so a window stored on a second screen can stay there.
    screen = s->geometry().size();
    desktop = s->availableVirtualGeometry();
  }
  const TPlace p = InitialPlace(stored, screen.width(), screen.height());
  QRect r(p.left, p.top, p.width, p.height);
  if (!p.maximised) r = KeepInside(r, desktop);
  // Also done for a window about to be maximised, because this rectangle is what it returns to
  // when restored.
  move(r.topLeft());
  resize(r.size());
  if (p.maximised) setWindowState(windowState() | Qt::WindowMaximized);
}

void TfrmMain::StorePlace() {
  if (!gTIni) return;
  std::optional<int> storedHeight;
  if (gTIni->ValueExists(kSection, "Height")) storedHeight = static_cast<int>(gTIni->ReadInteger(kSection, "Height", 0));
  const bool maximised = isMaximized();
  TPlace normal;
  if (maximised) {
    const QRect n = normalGeometry();
    normal = {n.x(), n.y(), n.width(), n.height()};
  } else {
    // x() and y() include the window frame while width() and height() do not, which matches what
    // move() and resize() take in PlaceFromSettings.
    normal = {x(), y(), width(), height()};
  }
  const TClosingWrite w = ClosingPlace(storedHeight, maximised, normal);
  if (!w.onlyHeight) {
    gTIni->WriteInteger(kSection, "Left", w.place.left);
    gTIni->WriteInteger(kSection, "Top", w.place.top);
    gTIni->WriteInteger(kSection, "Width", w.place.width);
  }
  // Written in both cases, since its sign records whether the window was maximised.
  gTIni->WriteInteger(kSection, "Height", w.place.height);
}

void TfrmMain::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // Show events come again, for instance when a hidden window is shown, but the start-up work
  // belongs to the first one.
  if (shownOnce_) return;
  shownOnce_ = true;
  // Once the frame is on screen: the configuration window opens and the splash goes.
  QTimer::singleShot(0, this, [this] {
    // The window may have been opened between the show event and this call; toggling it then would
    // close it.
    if (!config_ && ConfigFactory()) ToggleConfig();
    if (splash_) {
      splash_->hide();
      splash_->deleteLater();
      // Cleared at once, though the deletion comes later, so that ShowStatusMessage stops writing
      // to the splash.
      splash_ = nullptr;
    }
    emit firstShown();
  });
}

void TfrmMain::closeEvent(QCloseEvent* e) {
  // Every child closes first (group windows may ask whether to mark their
  // articles read; Cancel keeps them, and the program, open).
  for (QMdiSubWindow* sub : mdi_->subWindowList()) {
    // The first child that refuses ends the loop; children closed before it stay closed.
    if (!sub->close()) {
      e->ignore();
      return;
    }
  }
  // Runs after every child has agreed, so a cancelled exit writes nothing to the settings.
  StorePlace();
  QMainWindow::closeEvent(e);
  if (e->isAccepted()) emit closed();
}

void TfrmMain::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  // A window can be minimised and restored while the application stays active, and then
  // applicationStateChanged need not fire; this restores the title in that case.
  if (e->type() == QEvent::WindowStateChange && !isMinimized() &&
      QGuiApplication::applicationState() == Qt::ApplicationActive && windowTitle() != "Skerry")
    setWindowTitle("Skerry");
}

void TfrmMain::CloseWithoutQuestions() {
  // close() runs closeEvent before it returns, so the flag has to be set first to be seen during
  // the closing.
  quiet_ = true;
  close();
}

void TfrmMain::ToggleConfig() {
  // The item is checked exactly while the window is open (closing destroys it).
  if (config_) {
    QMdiSubWindow* sub = SubWindowOf(config_);
    // The subwindow is deleted some time after close(), so config_ is cleared here and a quick
    // second toggle opens a new window instead of finding the old one.
    if (!sub || sub->close()) config_ = nullptr;
    // A window that refused to close keeps the item checked.
    mniConfig_->setChecked(config_ != nullptr);
    return;
  }
  QWidget* w = ConfigFactory() ? ConfigFactory()(this) : nullptr;
  // No factory, or one that made nothing: the check mark set by the click is taken back.
  if (!w) {
    mniConfig_->setChecked(false);
    return;
  }
  // Set before CreateChild, because that activates the window, and ApplyToolbar recognises the
  // configuration window by comparing with config_.
  config_ = w;
  QMdiSubWindow* sub = CreateChild(w);
  // Covers a window that goes without ConfigWindowClosed being called. If another configuration
  // window is open by then, config_ is set and the check mark stays.
  connect(sub, &QObject::destroyed, this, [this] {
    if (!destroying_ && !config_) mniConfig_->setChecked(false);
  });
  mniConfig_->setChecked(true);
}

void TfrmMain::ConfigWindowClosed() {
  if (destroying_) return;
  mniConfig_->setChecked(false);
  // Cleared before ApplyToolbar, which would otherwise have a stale window to compare with.
  config_ = nullptr;
  ApplyToolbar(nullptr);
}

void TfrmMain::FocusFilterBox() {
  if (edtFilter_ && edtFilter_->isEnabled()) {
    edtFilter_->setFocus(Qt::ShortcutFocusReason);
    edtFilter_->selectAll();
  }
}

QMdiSubWindow* TfrmMain::SubWindowOf(QWidget* child) const {
  if (!child || !mdi_) return nullptr;
  for (QMdiSubWindow* sub : mdi_->subWindowList())
    if (sub->widget() == child) return sub;
  return nullptr;
}

QMdiSubWindow* TfrmMain::CreateChild(QWidget* child) {
  QMdiSubWindow* active = mdi_->currentSubWindow();
  // Hands the maximised state over: the active child goes back to normal and the new one is shown
  // maximised below.
  const bool maximised = active && active->isMaximized();
  if (maximised) active->showNormal();
  // Qt sets this attribute once a widget has been given a size explicitly. Both it and the size
  // are read before addSubWindow, which puts the child into another parent and may resize it.
  const bool sized = child->testAttribute(Qt::WA_Resized);
  const QSize size = child->size();
  QMdiSubWindow* sub = mdi_->addSubWindow(child);
  // Closing the subwindow destroys it together with the child inside, so pointers to either must
  // not be kept past a close.
  sub->setAttribute(Qt::WA_DeleteOnClose);
  if (sized) {
    // A child that chose its size keeps it; the frame adds its title bar and borders.
    QStyleOptionTitleBar option;
    option.initFrom(sub);
    const int border = sub->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, sub);
    const int title = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &option, sub);
    // The border counts left, right and bottom, with the title bar on top: 600 × 400 with border 4
    // and title 20 becomes 608 × 424.
    sub->resize(size.width() + 2 * border, size.height() + title + border);
  }
  if (child->windowIcon().isNull()) sub->setWindowIcon(windowIcon());
  if (maximised)
    sub->showMaximized();
  else
    sub->show();
  // Leads to SubWindowActivated, which brings in the child's menus and toolbar state.
  mdi_->setActiveSubWindow(sub);
  return sub;
}

void TfrmMain::OpenGroupWindow(TGroup* group) {
  if (!group || !GroupFactory()) return;
  // A factory that returns null leaves everything as it was.
  if (QWidget* w = GroupFactory()(this, group)) CreateChild(w);
}

QList<IGroupWindow*> TfrmMain::GroupWindows() const {
  QList<IGroupWindow*> out;
  if (!mdi_) return out;
  for (QMdiSubWindow* sub : mdi_->subWindowList())
    if (auto* g = dynamic_cast<IGroupWindow*>(sub->widget())) out << g;
  return out;
}

IGroupWindow* TfrmMain::ActiveGroupWindow() const {
  // currentSubWindow still names a child while another application is in front, when
  // activeSubWindow would return null; the idle work and the filter timer run then too.
  QMdiSubWindow* sub = mdi_ ? mdi_->currentSubWindow() : nullptr;
  return sub ? dynamic_cast<IGroupWindow*>(sub->widget()) : nullptr;
}

void TfrmMain::SubWindowActivated(QMdiSubWindow* sub) {
  if (destroying_) return;
  QWidget* child = sub ? sub->widget() : nullptr;
  MergeMenus(child);
  ApplyToolbar(child);
}

void TfrmMain::MergeMenus(QWidget* child) {
  // The menus belong to the child windows and may have been deleted with them, so weak pointers
  // are kept and checked here.
  for (const QPointer<QMenu>& m : merged_)
    if (m) menuBar()->removeAction(m->menuAction());
  merged_.clear();
  // Stays empty for a null child, since the casts then give null, and the bar is left with its own
  // menus.
  QList<QMenu*> menus;
  if (auto* g = dynamic_cast<IGroupWindow*>(child))
    menus = g->MergedMenus();
  else if (auto* a = qobject_cast<TfrmArticleWin*>(child))
    menus << a->ArticleMenu();
  else if (auto* m = dynamic_cast<IMenuWindow*>(child))
    menus = m->MergedMenus();
  for (QMenu* m : menus) {
    if (!m) continue;
    // Each menu goes in directly before "Window", which keeps them in the order the child gave.
    menuBar()->insertMenu(mniWindow_->menuAction(), m);
    merged_ << m;
  }
}

void TfrmMain::FillWindowMenu() {
  for (QAction* a : windowListActions_) {
    // These actions were made for the previous opening and are no longer needed once they are off
    // the menu.
    mniWindow_->removeAction(a);
    a->deleteLater();
  }
  windowListActions_.clear();
  const QList<QMdiSubWindow*> subs = mdi_->subWindowList();
  if (subs.isEmpty()) return;
  windowListActions_ << mniWindow_->addSeparator();
  int n = 0;
  for (QMdiSubWindow* sub : subs) {
    QString title = sub->windowTitle();
    // A single & would be taken as a shortcut mark; doubled, it is shown as written.
    title.replace('&', "&&");
    // The first nine windows get a digit as shortcut, as in "&1 Title"; from the tenth on the
    // title stands alone.
    QAction* a = mniWindow_->addAction(++n < 10 ? QString("&%1 %2").arg(n).arg(title) : title);
    a->setCheckable(true);
    a->setChecked(sub == mdi_->currentSubWindow());
    // The entry outlives the menu's opening, and its window may be closed by the time it is
    // triggered; the weak pointer is then null.
    QPointer<QMdiSubWindow> target(sub);
    connect(a, &QAction::triggered, this, [this, target] {
      if (!target) return;
      if (target->isMinimized()) target->showNormal();
      mdi_->setActiveSubWindow(target);
    });
    windowListActions_ << a;
  }
}

void TfrmMain::UpdateToolbar(QWidget* window) {
  if (destroying_) return;
  // "No child" from a window that loses the activation to another child
  // leaves the toolbar to the child that is now active.
  if (!window && mdi_->currentSubWindow()) window = mdi_->currentSubWindow()->widget();
  ApplyToolbar(window);
}

// Derives the whole toolbar from the given child each time instead of changing single buttons.
// setChecked does not send triggered, the signal the click handlers listen to, so nothing here
// loops back into them.
void TfrmMain::ApplyToolbar(QWidget* window) {
  TChildKind kind = TChildKind::None;
  IGroupWindow* g = nullptr;
  if (window && config_ && window == config_)
    kind = TChildKind::Config;
  else if ((g = dynamic_cast<IGroupWindow*>(window)))
    kind = TChildKind::Group;
  else if (window)
    kind = TChildKind::Other;
  TGroup* group = g ? g->Group() : nullptr;
  const TToolbarState s =
      ToolbarStateFor(kind, group ? static_cast<uint32_t>(group->HideFlags) : 0u, g ? g->ViewMode() : -1);

  tbtCFG_->setEnabled(true);
  tbtCFG_->setChecked(s.cfgDown);
  for (QAction* a : {tbtNew_, tbtFile_, tbtView_[0], tbtView_[1], tbtView_[2], tbtView_[3]})
    a->setEnabled(s.groupButtonsEnabled);
  tbtNew_->setChecked(s.newDown);
  tbtFile_->setChecked(s.filesDown);
  // viewDown is -1 without a group window, which matches no index and releases all four.
  for (int i = 0; i < 4; ++i) tbtView_[i]->setChecked(s.viewDown == i);
  for (TWindowButton& b : tbtG_) {
    b.action->setEnabled(true);
    b.action->setChecked(g && b.tag == g);
  }
  edtFilter_->setEnabled(s.groupButtonsEnabled);
  mniExportNzb_->setEnabled(g != nullptr);
  const QString filter = g ? g->FilterText() : QString();
  // setText moves the cursor to the end, so it is called just when the text differs from the
  // active window's filter; without a group window the box is emptied.
  if (edtFilter_->text() != filter) edtFilter_->setText(filter);
}

void TfrmMain::AddWindowButton(IGroupWindow* window) {
  if (destroying_ || !window) return;
  for (TWindowButton& b : tbtG_) {
    // A null tag marks a free button, and the first one is taken, so a gap left by a closed window
    // is filled before later buttons.
    if (b.tag) continue;
    TGroup* group = window->Group();
    const QString name = group ? QString::fromStdString(group->Name) : QString();
    QString abbrev = group ? QString::fromStdString(group->Abbrev) : QString();
    if (abbrev.isEmpty() && group) abbrev = QString::fromStdString(GroupAbbreviation(group->Name));
    // The tag identifies the window in ApplyToolbar and RemoveWindowButton; the widget is what
    // WindowButtonClicked looks up among the subwindows.
    b.tag = window;
    b.widget = window->Widget();
    b.action->setText(abbrev);
    b.action->setToolTip(name);
    b.action->setStatusTip(name);
    if (QWidget* w = windowBar_->widgetForAction(b.action)) w->setAccessibleName(name);
    b.action->setVisible(true);
    b.action->setEnabled(true);
    // The exclusive group releases the button that was down before.
    b.action->setChecked(true);
    // One more button widens the window toolbar, so whether both still fit in one row is checked
    // again.
    WrapToolbars();
    return;
  }
  // All ten are in use: this window has no button.
}

void TfrmMain::RemoveWindowButton(IGroupWindow* window) {
  if (destroying_) return;
  for (TWindowButton& b : tbtG_) {
    // The pointer is compared and not followed, so a window can call this while it is being
    // destroyed.
    if (b.tag != window) continue;
    b.tag = nullptr;
    b.widget = nullptr;
    b.action->setChecked(false);
    b.action->setVisible(false);
  }
  WrapToolbars();
}

void TfrmMain::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  WrapToolbars();
}

void TfrmMain::WrapToolbars() {
  // A resize can arrive before both toolbars have been created.
  if (!toolBar_ || !windowBar_) return;
  // Hints of 500 and 400 in a window 800 wide need a break. The layout is changed just when the
  // answer differs from the present state, so a resize that alters nothing moves nothing.
  const bool needBreak = toolBar_->sizeHint().width() + windowBar_->sizeHint().width() > width();
  const bool hasBreak = toolBarBreak(windowBar_);
  if (needBreak && !hasBreak)
    insertToolBarBreak(windowBar_);
  else if (!needBreak && hasBreak)
    removeToolBarBreak(windowBar_);
}

void TfrmMain::FlagButtonClicked(QAction* button, int bit) {
  IGroupWindow* g = ActiveGroupWindow();
  TGroup* group = g ? g->Group() : nullptr;
  // No group to apply the flag to, so the press is undone.
  if (!group) {
    button->setChecked(false);
    return;
  }
  // The click has already flipped the button, so isChecked is the new state. The flag must be
  // stored before the two calls below, which make the window follow it.
  if (button->isChecked())
    group->HideFlags = group->HideFlags | (1u << bit);
  else
    group->HideFlags = group->HideFlags & ~(1u << bit);
  g->SyncFilterChecks();
  g->PostListChanged();
}

void TfrmMain::ViewButtonClicked(int mode) {
  IGroupWindow* g = ActiveGroupWindow();
  if (!g) {
    tbtView_[mode]->setChecked(false);
    return;
  }
  g->SetViewMode(mode);
  // The window tells the toolbar its mode; a button pressed again stays down.
  ApplyToolbar(g->Widget());
}

void TfrmMain::WindowButtonClicked(QAction* button) {
  QWidget* target = nullptr;
  if (button == tbtCFG_) {
    // ToggleConfig would close an open window, so it is called here just when there is none; an
    // open one is activated like any other.
    if (!config_) {
      ToggleConfig();
      return;
    }
    target = config_;
  } else {
    for (TWindowButton& b : tbtG_)
      if (b.action == button) target = b.widget;
  }
  QMdiSubWindow* sub = SubWindowOf(target);
  // SubWindowOf also returns null for a null target, so a button whose window is gone ends here.
  if (!sub) {
    button->setChecked(false);
    return;
  }
  QMdiSubWindow* active = mdi_->currentSubWindow();
  if (sub->isMinimized()) {
    // While another child fills the frame, the restored one is maximised as well, so switching
    // keeps the maximised view.
    if (active && active != sub && active->isMaximized())
      sub->showMaximized();
    else
      sub->showNormal();
  }
  // The window is current already, so no activation follows to set the toolbar, and the click has
  // just released its button; it is pressed again by hand.
  if (sub == mdi_->currentSubWindow()) {
    button->setChecked(true);
    return;
  }
  mdi_->setActiveSubWindow(sub);
}

void TfrmMain::ApplyFilter(bool focusChild) {
  IGroupWindow* g = ActiveGroupWindow();
  if (!g) return;
  // This runs at every timer tick, so the list is told of a change just when the text really
  // differs.
  if (g->FilterText() != edtFilter_->text()) {
    g->SetFilterText(edtFilter_->text());
    g->PostListChanged();
  }
  if (focusChild) g->Widget()->setFocus();
}

void TfrmMain::FilterTimerTick() { ApplyFilter(false); }

void TfrmMain::ApplicationIdle() {
  // Idle work that runs an event loop of its own, such as a dialog, would bring the signal again;
  // the flag stops that nested call.
  if (inIdle_ || destroying_) return;
  inIdle_ = true;
  // An exception must not escape into Qt's event loop, which called this; it ends this pass, and
  // the next idle signal tries again.
  try {
    if (auto* c = dynamic_cast<IIdleWindow*>(config_.data())) c->IdleRefresh();
    for (IGroupWindow* g : GroupWindows()) g->IdleUpdate();
    UpdatePanels();
    UpdateBackgroundTitle();
  } catch (const std::exception& e) {
    // Once per run: the idle work runs again at once and would fill the log.
    if (!idleErrorLogged_) LogError(std::string("IdleHandler (main window) Exception ") + e.what());
    idleErrorLogged_ = true;
  }
  inIdle_ = false;
}

void TfrmMain::UpdatePanels() {
  // A message is on show and keeps the panels until it is taken away.
  if (panels_->ShowingMessage()) return;
  std::string marked;
  // A supplied markedText_ function takes precedence over the global list.
  if (markedText_)
    marked = markedText_(true);
  else
    marked = gArtListList ? gArtListList->MarkedText(true) : "0  0KB";
  panels_->SetPanelText(0, QString::fromStdString(marked));
  // Gathers the used slots without gaps: with slots 0 and 3 in use, panels 1 and 2 show them and
  // the panel count is 3.
  int active[kConnSlots];
  int n = 0;
  for (int slot = 0; slot < kConnSlots; ++slot)
    if (gConnStatus[slot].Server.load(std::memory_order_relaxed)) active[n++] = slot;
  panels_->SetPanelCount(n + 1);
  for (int i = 0; i < n; ++i) panels_->SetPanelText(i + 1, QString::fromStdString(StatusLine(active[i])));
}

void TfrmMain::UpdateBackgroundTitle() {
  // A minimised window gets the progress title even while the application is active.
  if (!isMinimized() && QGuiApplication::applicationState() == Qt::ApplicationActive) return;
  std::string marked;
  if (markedText_)
    marked = markedText_(false);
  else
    marked = gArtListList ? gArtListList->MarkedText(false) : "0";
  std::vector<TSlotProgress> progress;
  for (int slot = 0; slot < kConnSlots; ++slot) {
    const TConnStatus& r = gConnStatus[slot];
    if (!r.Server.load(std::memory_order_relaxed)) continue;
    // The three values are read one after another while a connection may be changing them, so they
    // can stem from slightly different moments; they serve for display alone.
    progress.push_back({r.State.load(), r.CountDone.load(), r.TotalExpected.load()});
  }
  const QString title = QString::fromStdString(BackgroundTitle(marked, progress));
  if (windowTitle() != title) setWindowTitle(title);
}

void TfrmMain::ShowStatusMessage(const QString& text) {
  panels_->SetMessage(text);
  // With the message gone, the panels are filled at once instead of at the next idle pass.
  if (text.isEmpty()) UpdatePanels();
  if (splash_) splash_->SetStatus(text);
}

QIcon TfrmMain::Picture(int index) const { return SharedPicture(index); }

QStringList TfrmMain::OpenFileNames(const QString& title, const QString& filter, const QString& directory,
                                    const QString& defaultSuffix, bool multiple) {
  QFileDialog d(this, title);
  d.setObjectName("OpenDialog1");
  d.setAcceptMode(QFileDialog::AcceptOpen);
  d.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  d.setNameFilters(NameFilters(filter));
  if (!defaultSuffix.isEmpty()) d.setDefaultSuffix(defaultSuffix);
  if (!directory.isEmpty()) d.setDirectory(directory);
  // A dialogRunner_, when set, takes the place of exec() and must return the same result codes.
  const int result = dialogRunner_ ? dialogRunner_(d) : d.exec();
  return result == QDialog::Accepted ? d.selectedFiles() : QStringList();
}

QString TfrmMain::SaveFileName(const QString& suggestedName, const QString& directory) {
  return SaveDialog("Save As", "Text Files|*.txt|All Files|*.*", "txt", suggestedName, directory);
}

QString TfrmMain::SaveDialog(const QString& title, const QString& filter, const QString& suffix,
                             const QString& suggestedName, const QString& directory) {
  QFileDialog d(this, title);
  d.setObjectName("SaveDialog1");
  d.setAcceptMode(QFileDialog::AcceptSave);
  d.setFileMode(QFileDialog::AnyFile);
  // Qt appends this when the user types a name without a suffix.
  d.setDefaultSuffix(suffix);
  d.setNameFilters(NameFilters(filter));
  if (!directory.isEmpty()) d.setDirectory(directory);
  d.selectFile(suggestedName);
  const int result = dialogRunner_ ? dialogRunner_(d) : d.exec();
  if (result != QDialog::Accepted || d.selectedFiles().isEmpty()) return {};
  return d.selectedFiles().first();
}

void TfrmMain::ImportNzbFiles(const QStringList& paths) {
  for (const QString& path : paths) {
    // Looked up again for each file, because a window opened for an earlier one may be the active
    // window by now.
    IGroupWindow* active = ActiveGroupWindow();
    TGroup* given = active ? active->Group() : nullptr;
    // A group without an open list gets a group window, which opens it and shows the
    // import; where none can be opened the import goes into the group's cache.
    // Such a list is held by a stand-in for a window until the import is done.
    struct TNoWindow : IWindowTarget {
      void Post(uint32_t, intptr_t, intptr_t) override {}
    };
    // Static, because a list may still refer to its window target after this method has returned.
    static TNoWindow noWindow;
    std::vector<TArtList*> unshown;
    // Passed to the import to get the list of a group: an open list first, then one opened with a
    // new window, last one made here from the cache. Null when there is no global list registry.
    const auto listFor = [&](TGroup* g) -> TArtList* {
      if (!gArtListList) return nullptr;
      if (TArtList* l = gArtListList->Find(g->Name)) return l;
      OpenGroupWindow(g);
      // Asked again because opening a window may have registered the list; a missing factory or a
      // window that was not made leaves it absent.
      if (TArtList* l = gArtListList->Find(g->Name)) return l;
      auto* l = new TArtList(g, &noWindow);
      l->LoadCache();
      unshown.push_back(l);
      return l;
    };
    TNzbImportResult result;
    std::string error;
    const bool read = ImportNzbFile(path.toStdString(), given, listFor, result, error);
    // A list without a window goes when its checks have ended (it writes its cache then).
    for (TArtList* l : unshown) l->RemoveWindow(&noWindow);
    // Three outcomes: a file that could not be read shows its error, one that was read but reached
    // no group shows its summary as an error, the rest show it as information.
    if (!read)
      Ui().dialogs->Error(error);
    else if (result.groups.empty())
      Ui().dialogs->Error(result.Summary(path.toStdString()));
    else
      Ui().dialogs->Information(result.Summary(path.toStdString()));
  }
}

void TfrmMain::ExportNzb() {
  IGroupWindow* g = ActiveGroupWindow();
  if (!g) return;
  std::vector<TArticle*> rows;
  TArtList* list = g->SelectedArticles(rows);
  if (!list || rows.empty()) {
    Ui().dialogs->Information("Select the articles to export first.");
    return;
  }
  TNzbDocument doc;
  QString suggested;
  {
    // Both locks last just for this block, the list lock taken first. What the dialogs below need
    // is collected here, so no lock is held while the user decides.
    TReadLock l(list->ListLock());
    TReadLock a(list->ArtLock());
    doc.files = NzbFilesOf(rows, list->Name());
    suggested = QString::fromStdString(std::string(rows.front()->DisplayName()));
  }
  if (doc.files.empty()) {
    Ui().dialogs->Information("The selected articles are not on any server any more.");
    return;
  }
  // Cuts the last extension: "name.part.rar" becomes "name.part". A dot in first place is kept,
  // since cutting there would leave nothing.
  if (const qsizetype dot = suggested.lastIndexOf('.'); dot > 0) suggested.truncate(dot);
  if (suggested.isEmpty()) suggested = QString::fromStdString(list->Name());
  const QString path = SaveDialog("Export NZB", "NZB Files|*.nzb|All Files|*.*", "nzb", suggested + ".nzb", QString());
  if (path.isEmpty()) return;
  // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed export
  // leaves an existing file as it was.
  QSaveFile f(path);
  const std::string text = WriteNzb(doc);
  // The order matters: commit() is reached just when the file was opened and the full length was
  // written.
  if (!f.open(QIODevice::WriteOnly) || f.write(text.data(), static_cast<qint64>(text.size())) !=
                                           static_cast<qint64>(text.size()) ||
      !f.commit())
    Ui().dialogs->Error("Unable to write file \"" + path.toStdString() + "\": " + f.errorString().toStdString());
}

void TfrmMain::ShowHelpFor(QWidget* focus) {
  // The focused widget's topic comes first, then that of the current child, and last the main
  // window's own.
  QString topic = HelpTopicOf(focus);
  if (topic.isEmpty()) {
    QMdiSubWindow* sub = mdi_->currentSubWindow();
    if (sub) topic = HelpTopicOf(sub->widget());
  }
  ShowHelpTopic(topic.isEmpty() ? HelpTopic(kHelpMainWindow) : topic);
}

void TfrmMain::ShowAbout() {
  // Made at the first use and kept for later ones; as its parent, this window deletes it.
  if (!about_) about_ = new TAboutBox(this);
  about_->exec();
}

}  // namespace skerry
