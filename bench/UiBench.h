#pragma once

// What the window benchmarks share: a frame for the windows, a window target that
// receives nothing, and the program's global objects on a fresh program directory with
// one server, with an event pump that runs the engine's main-thread queue too.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "articles/ArtListLinks.h"
#include "articles/ArtListList.h"
#include "SubjectCorpus.h"
#include "articles/ArtList.h"
#include "articles/Article.h"
#include "articles/SubjectParser.h"
#include "groups/Group.h"
#include "nntp/Server.h"
#include "support/TempProgramDir.h"
#include "ui/common/MainHost.h"
#include "ui/support/ProgramObjects.h"

namespace skerry::bench {

using TClock = std::chrono::steady_clock;
inline double Ms(TClock::time_point t0) {
  return std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
}

// The frame the windows live in.
class THost : public QMainWindow, public TMainHost {
 public:
  THost() {
    mdi = new QMdiArea(this);
    setCentralWidget(mdi);
    resize(1200, 800);
  }
  void UpdateToolbar(QWidget*) override {}
  void AddWindowButton(IGroupWindow*) override {}
  void RemoveWindowButton(IGroupWindow*) override {}
  QMdiSubWindow* CreateChild(QWidget* child) override {
    QMdiSubWindow* sub = mdi->addSubWindow(child);
    sub->show();
    sub->resize(1100, 700);
    return sub;
  }
  void OpenGroupWindow(TGroup*) override {}
  void ShowStatusMessage(const QString&) override {}
  QIcon Picture(int) const override { return {}; }
  QStringList OpenFileNames(const QString&, const QString&, const QString&, const QString&, bool) override {
    return {};
  }
  QString SaveFileName(const QString&, const QString&) override { return {}; }
  void ConfigWindowClosed() override {}
  QMdiArea* mdi;
};

struct TNoWindow : IWindowTarget {
  void Post(uint32_t, intptr_t, intptr_t) override {}
};

// The program's global objects on a fresh program directory, one server that carries
// every group and can hold `headers` headers.
struct TEnvironment {
  test::TTempProgramDir home;
  test::TProgramObjects objects;
  explicit TEnvironment(int32_t headers, uint16_t port = 119, const std::string& host = "news.example.invalid") {
    TServer* s = gServerList->AddServer();
    s->SetName("News");
    s->SetHost(host);
    s->SetPort(port);
    s->SetHdrCnt(headers + 1);
    gArtListLinks.ServerSet = [](const std::string&) { return 1u; };
  }
  ~TEnvironment() { Pump([] { return gArtListList->Count() == 0; }, 120000); }
  // Qt's events and the engine's main-thread queue until cond holds.
  bool Pump(const std::function<bool()>& cond, int ms = 120000) {
    const auto end = TClock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
      if (TClock::now() > end) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      home.mainQueue.ProcessPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  TGroup* Subscribe(const std::string& name) {
    TGroup* g = gSubList->Subscribe(name);
    // Never connects on its own; every part on a row of its own: a row per article.
    g->Flags = (g->Flags.load() | 1u << kGfFromColumn | 1u << kGfDateColumn) & ~(1u << kGfConnectOnDemand) &
               ~(1u << kGfFileCheck);
    g->HideFlags &= ~afSecondaryPart;
    return g;
  }
};

// Appends the corpus's articles to the list as header retrieval leaves them (numbered
// from 1 on server 0, `date` of each made from its number when given) and sorts it.
inline void AppendCorpus(TArtList& list, const std::vector<corpus::TCorpusArticle>& corpus,
                         const std::function<int32_t(int32_t)>& date = nullptr) {
  TWriteLock l(list.ListLock());
  int32_t n = 0;
  for (const auto& c : corpus) {
    auto* a = new TArticle;
    a->FMessageID = c.messageId;
    a->FFrom = c.from;
    a->FFileSize = c.estimate;
    a->FPartSize = c.estimate;
    if (date) a->FDate = date(n);
    ParseSubject(*a, c.subject);
    a->SetServerNumber(0, ++n);
    list.AppendItem(a);
  }
  list.SortItems();
}

// main() of a window benchmark program: offscreen unless a platform is named.
inline int RunWindowBenchmarks(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace skerry::bench
