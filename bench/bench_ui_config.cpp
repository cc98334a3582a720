// Costs of the configuration window (offscreen): the newsgroup page's first
// fill and one search keystroke over 100,000 groups of 3 servers, each with
// the paint of the visible rows, and the idle refresh of the window showing
// a server with 50 connections when nothing changed.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <QApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <random>
#include <string>

#include "articles/ArtListList.h"
#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "foundation/Startup.h"
#include "groups/Group.h"
#include "groups/GroupList.h"
#include "nntp/Connection.h"
#include "nntp/Server.h"
#include "ui/common/MainHost.h"
#include "ui/common/ShortCuts.h"
#include "ui/config/NewsgroupsPage.h"
#include "ui/config/SetupWin.h"

using namespace skerry;

namespace {

constexpr int kGroups = 100000;

// Stands in for the main window: most calls do nothing, and the file dialogs return empty results
// at once, so nothing waits for a user. Only child windows and icons get real objects, because the
// measured painting needs them.
class TBenchHost : public TMainHost {
 public:
  void UpdateToolbar(QWidget*) override {}
  void AddWindowButton(IGroupWindow*) override {}
  void RemoveWindowButton(IGroupWindow*) override {}
  QMdiSubWindow* CreateChild(QWidget* child) override {
    QMdiSubWindow* sub = area.addSubWindow(child);
    sub->resize(1000, 700);
    sub->show();
    return sub;
  }
  void OpenGroupWindow(TGroup*) override {}
  void ShowStatusMessage(const QString&) override {}
  // Each picture number gives the same plain green icon, built anew on every call, so no image
  // files are needed.
  QIcon Picture(int) const override {
    QPixmap p(16, 16);
    p.fill(Qt::green);
    return QIcon(p);
  }
  QStringList OpenFileNames(const QString&, const QString&, const QString&, const QString&, bool) override { return {}; }
  QString SaveFileName(const QString&, const QString&) override { return {}; }
  void ConfigWindowClosed() override {}
  QMdiArea area;
};

// The program's objects on a temporary directory with three servers and 100,000 groups.
QApplication* MakeApp() {
  // QApplication keeps referring to argc and argv for its whole life, so they are static and not
  // locals of this function.
  static int argc = 1;
  static char name[] = "bench_ui_config";
  static char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return new QApplication(argc, argv);
}

// Member initialisers run in declaration order before the constructor body. The application
// therefore exists before the host, whose QMdiArea is a widget, and both exist when the body
// builds the window. Keep app as the first member.
struct TWorld {
  TWorld() {
    char templ[] = "/tmp/skerry-bench-ui-XXXXXX";
    const std::string dir = ::mkdtemp(templ);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    ModuleInitAt(dir);
    // s + 2 skips the "S\" prefix, so section "S\a" gets the host "a.news.example". The sections
    // are written before the global objects are created, and no other step here sets up servers.
    for (const char* s : {"S\\a", "S\\b", "S\\c"}) gTIni->WriteString(s, "Host", std::string(s + 2) + ".news.example");
    CreateGlobalObjects();
    CreateShortCuts();
    std::mt19937 rng(1);
    static const char* kHier[] = {"alt.binaries.", "alt.", "comp.", "de.rec.", "rec.arts.", "sci.", "uk.local."};
    std::string lists[3];
    for (int i = 0; i < kGroups; ++i) {
      // One line in the form of an NNTP group list: name, high and low article number, posting
      // status. The loop index after ".sub" keeps the names unique even when hierarchy and topic
      // number repeat.
      const std::string n = std::string(kHier[rng() % 7]) + "topic" + std::to_string(rng() % 100000) + ".sub" +
                            std::to_string(i) + " 1 1 y\r\n";
      // The first server carries every group and each of the other two about a third of them, so
      // the merge meets groups known to one, two or three servers.
      for (int s = 0; s < 3; ++s)
        if (s == 0 || rng() % 3 == 0) lists[s] += n;
    }
    for (int s = 0; s < 3; ++s) gGroupList->Merge(s, lists[s]);
    // Created only after the merge, so the window starts with the complete group list.
    window = new TfrmSetupWin(&host);
    host.area.resize(1200, 800);
    host.area.show();
    host.CreateChild(window);
    QApplication::processEvents();
  }
  QApplication* app = MakeApp();  // before any widget
  TBenchHost host;
  TfrmSetupWin* window;
};

TWorld& World() {
  // Built on first use, which is ahead of the timed loops, and never deleted, so no widget or
  // application object is destroyed during static destruction at exit.
  static TWorld* w = new TWorld;
  return *w;
}

// The "Newsgroups" page, shown.
TNewsgroupsPage* Page() {
  TfrmSetupWin* w = World().window;
  QTreeWidget* tree = w->findChild<QTreeWidget*>("trvServers");
  // Another benchmark may have left a server selected in the tree, so the entry is selected again
  // when needed. Processing events then lets the page change take effect before the caller
  // measures.
  if (tree->currentItem() != tree->topLevelItem(1)) {
    tree->setCurrentItem(tree->topLevelItem(1));
    QApplication::processEvents();
  }
  return w->findChild<TNewsgroupsPage*>();
}

// The grid's visible rows painted, as the first show paints them.
void Paint(TNewsgroupsPage* page) {
  QTableView* grid = page->Grid();
  // Rendering into a pixmap paints at once, whereas update() would only queue a paint event. Using
  // the cache key keeps the result observable to the optimiser.
  QPixmap pixmap(grid->viewport()->size());
  grid->viewport()->render(&pixmap);
  benchmark::DoNotOptimize(pixmap.cacheKey());
}

void BM_NewsgroupsFirstFill(benchmark::State& state) {
  TNewsgroupsPage* page = Page();
  for (auto _ : state) {
    // A view built from scratch, as when the page is first shown.
    gGroupList->SetGroupView(kGvSubscribed);
    gGroupList->SetGroupView(kGvAll);
    page->RefreshGrid();
    Paint(page);
  }
  state.counters["groups"] = page->Model()->Listed();
  // Reports 1 if the page was really shown, as a check that the measured page was not a hidden
  // one.
  state.counters["visible"] = page->isVisible();
}
BENCHMARK(BM_NewsgroupsFirstFill)->Unit(benchmark::kMillisecond);

void BM_NewsgroupsSearchKeystroke(benchmark::State& state) {
  TNewsgroupsPage* page = Page();
  // The view is switched once, outside the loop, so that a pass costs only the new text, the
  // refresh and the paint.
  gGroupList->SetGroupView(kGvSearch);
  const std::string texts[2] = {"topic12", "topic123"};
  int i = 0;
  for (auto _ : state) {
    // One more or one less character, as the search timer hands it over.
    gGroupList->SetSearchText(texts[i ^= 1]);
    page->RefreshGrid();
    Paint(page);
  }
  state.counters["listed"] = page->Model()->Listed();
  // The view is global state, so the full list is put back for whatever runs next.
  gGroupList->SetGroupView(kGvAll);
}
BENCHMARK(BM_NewsgroupsSearchKeystroke)->Unit(benchmark::kMillisecond);

void BM_SetupIdle50Connections(benchmark::State& state) {
  TfrmSetupWin* w = World().window;
  TServer* s = gServerList->Items(0);
  // Fifty connection records of the server, as running connections leave them.
  for (int i = 0; i < 50; ++i) {
    // The records are filled directly, without any connection running. The letters are 'A' + i, so
    // they differ for all 50 records and end at 'r' (65 + 49 = 114).
    TConnStatus& rec = gConnStatus[i];
    rec.Server = s;
    rec.Letter = static_cast<char>('A' + i);
    rec.State = kCsHeaders;
    rec.CountDone = 1200;
    rec.TotalExpected = 5000;
    rec.BytesReceived = 123456789;
    rec.ActiveTime = 4000;
    rec.SetGroupName("alt.binaries.test");
    for (int l = 0; l < 40; ++l) rec.AppendLog("xhdr subject 1000-2000 line " + std::to_string(l));
  }
  QTreeWidget* tree = w->findChild<QTreeWidget*>("trvServers");
  // Order matters from here on: the server is selected, its tab page opened and one idle update
  // run before tab 25 is chosen, because QTabBar ignores an index that does not exist yet. The
  // second update settles the window on that connection before timing starts.
  tree->setCurrentItem(tree->topLevelItem(0)->child(0));
  w->findChild<QTabWidget*>("pgcServer")->setCurrentIndex(3);
  w->IdleUpdate();
  w->findChild<QTabBar*>("tbcServer")->setCurrentIndex(25);
  w->IdleUpdate();
  QApplication::processEvents();
  for (auto _ : state) w->IdleUpdate();
  state.counters["tabs"] = w->findChild<QTabBar*>("tbcServer")->count();
  // The records are global and hold a pointer to the server, so they are cleared again once the
  // measurement is over.
  for (int i = 0; i < 50; ++i) gConnStatus[i].Wipe();
}
BENCHMARK(BM_SetupIdle50Connections)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
