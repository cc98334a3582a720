#pragma once

// Group window tests: a fresh program directory with servers, the subscription list and
// the registry of open article lists; a small main window (an MDI area) standing in for
// the program's frame; caches written by the engine from articles made here.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "articles/ArtList.h"
#include "articles/ArtListLinks.h"
#include "articles/ArtListList.h"
#include "articles/SubjectParser.h"
#include "groups/Group.h"
#include "nntp/Server.h"
#include "support/TempProgramDir.h"
#include "ui/common/MainHost.h"
#include "ui/group/GroupWin.h"
#include "ui/main/MainWindow.h"
#include "ui/support/ProgramObjects.h"
#include "ui/support/UiTest.h"

// Readable texts in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join("|").toStdString() << ']'; }

namespace skerry::test {

// The frame: an MDI area; records what the group windows ask of it.
class TGroupTestHost : public QMainWindow, public TMainHost {
 public:
  TGroupTestHost() {
    mdi = new QMdiArea(this);
    setCentralWidget(mdi);
    const int line = QFontMetrics(font()).height();
    resize(line * 80, line * 40);
  }
  void UpdateToolbar(QWidget* w) override {
    auto* g = dynamic_cast<TfrmGroupWin*>(w);
    calls.push_back("toolbar " + (g ? g->Group()->Name : std::string(w ? "other" : "none")));
  }
  void AddWindowButton(IGroupWindow* w) override { calls.push_back("add " + w->Group()->Name); }
  void RemoveWindowButton(IGroupWindow* w) override { calls.push_back("remove " + w->Group()->Name); }
  QMdiSubWindow* CreateChild(QWidget* child) override {
    QMdiSubWindow* sub = mdi->addSubWindow(child);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->show();
    return sub;
  }
  void OpenGroupWindow(TGroup* group) override { CreateChild(new TfrmGroupWin(this, group)); }
  void ShowStatusMessage(const QString&) override {}
  QIcon Picture(int) const override {
    QPixmap p(16, 16);
    p.fill(QColor(0, 128, 128));  // teal: the availability icon
    return QIcon(p);
  }
  QStringList OpenFileNames(const QString&, const QString&, const QString&, const QString&, bool) override {
    return {};
  }
  QString SaveFileName(const QString&, const QString&) override { return {}; }
  void ConfigWindowClosed() override {}

  QMdiArea* mdi;
  std::vector<std::string> calls;
};

// One article as the cache stores it.
struct TTestArticle {
  std::string subject;
  std::string from = "poster <p@example.invalid>";
  int32_t size = 50000;        // Lines estimate (part size)
  uint32_t flags = 0;          // set on top of what the parser finds
  int32_t date = 0;            // packed DOS date-time
  std::vector<int> servers{0};  // carried by these servers (number = position + 1)
};

class GroupWinTest : public ::testing::Test {
 protected:
  GroupWinTest() {
    for (const char* name : {"Alpha", "Beta"}) {
      TServer* s = gServerList->AddServer();
      s->SetName(name);
      s->SetHost(std::string(name) + ".example.invalid");
      s->SetIntFlags(0);  // never connects: these tests feed the lists themselves
    }
    gArtListLinks.ServerSet = [](const std::string&) { return 3u; };  // both servers carry every group
    group = gSubList->Subscribe("alt.binaries.test");
    // No servers connect here: a group that connects on demand would stay "refreshing".
    group->Flags = group->Flags.load() & ~(1u << kGfConnectOnDemand);
  }
  ~GroupWinTest() override { CloseAll(); }

  // Runs Qt's events and the engine's main-thread queue until cond holds.
  bool Pump(const std::function<bool()>& cond, int ms = 20000) {
    return PumpUntil(
        [&] {
          home.mainQueue.ProcessPending();
          return cond();
        },
        ms);
  }
  void PumpFor(int ms) {
    Pump([] { return false; }, ms);
  }

  // Writes the group's cache from the articles (through an article list of the engine).
  void WriteCache(const std::vector<TTestArticle>& articles, TGroup* g = nullptr) {
    g = g ? g : group;
    auto* list = new TArtList(g, nullptr);
    for (int s = 0; s < gServerList->Count(); ++s) list->SetHostForTest(s, gServerList->Items(s)->Host());
    {
      TWriteLock l(list->ListLock());
      int n = 0;
      for (const TTestArticle& t : articles) {
        auto* a = new TArticle;
        a->FMessageID = "<" + std::to_string(++n) + "@test.invalid>";
        a->FFrom = t.from;
        a->FFileSize = t.size;
        a->FPartSize = t.size;
        a->FDate = t.date;
        ParseSubject(*a, t.subject);
        a->FFlags |= t.flags;
        for (int s : t.servers) a->SetServerNumber(s, n);
        list->AppendItem(a);
      }
      list->SortItems();
    }
    delete list;  // writes the cache
  }

  // Opens a window on the group in the frame and waits for its first rows.
  TfrmGroupWin* OpenWindow(TGroup* g = nullptr) {
    g = g ? g : group;
    auto* w = new TfrmGroupWin(&host, g);
    QMdiSubWindow* sub = host.CreateChild(w);
    if (g->Right <= 0) {
      // Room for every column and a screen of rows.
      const int line = QFontMetrics(w->font()).height();
      sub->resize(line * 70, line * 30);
    }
    windows.push_back(w);
    WaitRows(w, 0);
    return w;
  }
  // Waits until the window has taken new rows more than `rebuilds` times and is idle.
  bool WaitRows(TfrmGroupWin* w, int rebuilds) {
    return Pump([&] {
      return w->List() && w->List()->Ready() && w->List()->ThreadCount() == 0 && !w->Busy() &&
             w->RowsApplied() > rebuilds;
    });
  }
  // Processes what is posted to the window and waits until its rows are built again if a
  // rebuild was asked for.
  void Settle(TfrmGroupWin* w) {
    // What an event posts (a repaint after a notification) is handled in the next rounds.
    for (int round = 0; round < 4; ++round) {
      QApplication::processEvents();
      home.mainQueue.ProcessPending();
    }
    Pump([&] { return !w->Busy() && (!w->List() || w->List()->ThreadCount() == 0); }, 20000);
    QApplication::processEvents();
  }
  void CloseAll() {
    home.dialogs.defaultAnswer = TAnswer::No;  // no question keeps a window open
    for (auto& w : windows)
      if (w) {
        if (QMdiSubWindow* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget()))
          sub->close();
        else
          w->close();
      }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The lists free themselves once their workers are gone.
    Pump([] { return !gArtListList || gArtListList->Count() == 0; }, 20000);
    windows.clear();
  }
  // The articles the window shows, by their Message-ID number.
  static std::vector<int> RowIds(TfrmGroupWin* w) {
    std::vector<int> ids;
    TReadLock l(w->List()->ArtLock());
    for (TArticle* a : w->Rows()) ids.push_back(std::stoi(std::string(a->FMessageID.view().substr(1))));
    return ids;
  }
  static int SelectedRows(TfrmGroupWin* w) {
    int first, last;
    return w->Grid()->Selection(first, last) ? last - first + 1 : 0;
  }
  TArticle* Find(TfrmGroupWin* w, int id) {
    TArtList* list = w->List();
    int32_t i;
    TReadLock l(list->ListLock());
    return list->FindByMessageId("<" + std::to_string(id) + "@test.invalid>", i) ? list->Item(i) : nullptr;
  }

  struct TAppFirst {
    TAppFirst() { App(); }
  } appFirst_;  // the application exists before any widget
  TTempProgramDir home;
  TProgramObjects objects;
  TGroupTestHost host;
  TGroup* group = nullptr;
  std::vector<QPointer<TfrmGroupWin>> windows;
};

// Group windows in the program's own frame.
class GroupInMainTest : public GroupWinTest {
 protected:
  GroupInMainTest() {
    TfrmMain::SetGroupWindowFactory([](TMainHost* h, TGroup* g) -> QWidget* { return new TfrmGroupWin(h, g); });
    main = std::make_unique<TfrmMain>(nullptr);
    main->SetMarkedTextSource([](bool full) { return gArtListList ? gArtListList->MarkedText(full) : std::string(); });
    const int line = QFontMetrics(main->font()).height();
    main->resize(line * 80, line * 45);
    main->show();
  }
  ~GroupInMainTest() override {
    home.dialogs.defaultAnswer = TAnswer::No;
    main.reset();  // closes the group windows
    Pump([] { return gArtListList->Count() == 0; });
    TfrmMain::SetGroupWindowFactory(nullptr);
  }
  TfrmGroupWin* Open(TGroup* g) {
    main->OpenGroupWindow(g);
    TfrmGroupWin* w = nullptr;
    for (IGroupWindow* i : main->GroupWindows())
      if (i->Group() == g) w = static_cast<TfrmGroupWin*>(i);
    if (w) WaitRows(w, 0);
    return w;
  }
  QAction* Action(const char* name) { return main->findChild<QAction*>(name); }
  bool InMenuBar(const QString& title) {
    for (QAction* a : main->menuBar()->actions())
      if (a->text() == title) return true;
    return false;
  }
  std::unique_ptr<TfrmMain> main;
};

}  // namespace skerry::test
