#pragma once

// The configuration window in a frame of its own: a small host with an MDI
// area (standing in for the main window), every global object of the program
// on a fresh program directory, questions answered from the test's script and
// work of other threads run on the Qt event loop.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QRadioButton>
#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <deque>
#include <vector>

#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "foundation/Startup.h"
#include "nntp/Hooks.h"
#include "support/TempProgramDir.h"
#include "ui/main/MainWindow.h"
#include "ui/QtUi.h"
#include "ui/common/Help.h"
#include "ui/common/MainHost.h"
#include "ui/common/Pictures.h"
#include "ui/common/ShortCuts.h"
#include "ui/config/SetupWin.h"
#include "ui/support/UiTest.h"

namespace skerry::test {

class TTestHost : public QMainWindow, public TMainHost {
 public:
  TTestHost() {
    mdi = new QMdiArea(this);
    setCentralWidget(mdi);
    resize(1100, 760);
  }
  void UpdateToolbar(QWidget* w) override { toolbarUpdates.push_back(w); }
  void AddWindowButton(IGroupWindow*) override {}
  void RemoveWindowButton(IGroupWindow*) override {}
  QMdiSubWindow* CreateChild(QWidget* child) override {
    QMdiSubWindow* sub = mdi->addSubWindow(child);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->show();
    return sub;
  }
  void OpenGroupWindow(TGroup* group) override { opened.push_back(group); }
  void ShowStatusMessage(const QString&) override {}
  // The program's own pictures, as the main window hands them out; each one is a
  // distinct icon, so that a test can tell by its cache key which one a node shows.
  QIcon Picture(int index) const override { return SharedPicture(index); }
  QStringList OpenFileNames(const QString& title, const QString& filter, const QString& directory,
                            const QString&, bool multiple) override {
    fileDialogs.push_back(title + "|" + filter + "|" + directory + (multiple ? "|multiple" : ""));
    if (fileAnswers.empty()) return {};
    QStringList a = fileAnswers.front();
    fileAnswers.pop_front();
    return a;
  }
  QString SaveFileName(const QString&, const QString&) override { return {}; }
  void ConfigWindowClosed() override { ++configClosed; }

  QMdiArea* mdi;
  std::vector<QWidget*> toolbarUpdates;
  std::vector<TGroup*> opened;
  std::deque<QStringList> fileAnswers;
  std::vector<QString> fileDialogs;
  int configClosed = 0;
};

class SetupTest : public ::testing::Test {
 protected:
  SetupTest() {
    App();
    ::setenv("XDG_CONFIG_HOME", home.Dir().c_str(), 1);
    SetUi(TUi{&home.dialogs, &home.progress, &qtUi, &home.shell});
    SetUrlOpener([this](const QUrl& url) {
      helpUrls.push_back(url);
      return true;
    });
    gNntpSecondMs = 100;
  }
  ~SetupTest() override {
    CloseWindow();
    host.reset();
    if (started_) {
      FreeShortCuts();
      FreeGlobalObjects();
    }
    gNntpSecondMs = 1000;
    SetUrlOpener(nullptr);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  // The program's objects from the settings written so far.
  void Start() {
    delete gTIni;  // the settings the test has written
    gTIni = new TSKRIniFile(home.Path("SKR.ini"));
    CreateGlobalObjects();
    CreateShortCuts();
    started_ = true;
  }
  TfrmSetupWin* Open() {
    if (!started_) Start();
    win = new TfrmSetupWin(host.get());
    win->dialogs.inputText = [this](const QString& caption, const QString&) -> std::optional<QString> {
      inputs.push_back(caption);
      if (inputAnswers.empty()) return std::nullopt;
      QString a = inputAnswers.front();
      inputAnswers.pop_front();
      return a;
    };
    win->dialogs.chooseDirectory = [this](const QString& title, const QString&) {
      inputs.push_back(title);
      return directoryAnswer;
    };
    win->dialogs.chooseFont = [this](const QFont&) -> std::optional<QFont> { return fontAnswer; };
    sub = host->CreateChild(win);
    host->show();
    QApplication::setActiveWindow(host.get());
    PumpUntil([&] { return win->isVisible(); });
    return win;
  }
  void CloseWindow() {
    if (sub) sub->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sub = nullptr;
    win = nullptr;
  }
  template <class T>
  T* Find(const char* name) const {
    T* w = win->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // Runs the event loop with the main window's idle refresh until cond holds.
  template <class Cond>
  bool Idle(Cond cond, int ms = 10000) {
    return PumpUntil(
        [&] {
          if (win) win->IdleUpdate();
          return cond();
        },
        ms);
  }
  // A mouse click on a control as laid out on the screen (pending layouts are done first).
  static void Press(QWidget* w, Qt::MouseButton button = Qt::LeftButton, QPoint at = {}) {
    QApplication::processEvents();
    ASSERT_TRUE(w->isVisible()) << w->objectName().toStdString();
    // A check box or radio button takes clicks on its indicator and caption only, at its left.
    const bool indicator = qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
    const QPoint point = !at.isNull() ? at : indicator ? QPoint(w->height() / 2, w->height() / 2) : w->rect().center();
    QTest::mouseClick(w, button, {}, point);
  }
  void Click(const char* button) { Press(Find<QAbstractButton>(button)); }
  void ClickTab(QTabWidget* tabs, int index) {
    QTabBar* bar = tabs->tabBar();
    Press(bar, Qt::LeftButton, bar->tabRect(index).center());
    QApplication::processEvents();
  }
  QTreeWidget* Tree() const { return win->findChild<QTreeWidget*>("trvServers"); }
  QTreeWidgetItem* ServersRoot() const { return Tree()->topLevelItem(0); }
  QTreeWidgetItem* GroupsRoot() const { return Tree()->topLevelItem(1); }
  void Select(QTreeWidgetItem* item) {
    Tree()->scrollToItem(item);
    QApplication::processEvents();
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, Tree()->visualItemRect(item).center());
    QApplication::processEvents();
  }
  QString ButtonText(const char* name) const { return win->findChild<QAbstractButton*>(name)->text(); }
  bool IconIs(QTreeWidgetItem* item, int picture) const {
    return item->icon(0).cacheKey() == SharedPicture(picture).cacheKey();
  }
  // The colour at a point of a widget as drawn.
  static QColor PixelOf(QWidget* w, QPoint p) {
    const QImage img = w->grab().toImage();
    const qreal dpr = img.devicePixelRatio();
    return img.pixelColor(static_cast<int>(p.x() * dpr), static_cast<int>(p.y() * dpr));
  }

  struct TAppFirst {
    TAppFirst() { App(); }
  } appFirst_;  // the application object exists before any widget or object below
  TTempProgramDir home;
  TQtUi qtUi{nullptr};
  std::unique_ptr<TTestHost> host = std::make_unique<TTestHost>();
  TfrmSetupWin* win = nullptr;
  QPointer<QMdiSubWindow> sub;
  std::deque<QString> inputAnswers;
  std::vector<QString> inputs;
  QString directoryAnswer;
  std::optional<QFont> fontAnswer;
  std::vector<QUrl> helpUrls;  // what the help would have opened

 private:
  bool started_ = false;
};

}  // namespace skerry::test
