// The main window's idle update (status panels, title) with 100 active
// connections, offscreen: once with nothing changing, once with every
// connection's progress moving between two idle moments.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "articles/ArtListList.h"
#include "foundation/Startup.h"
#include "nntp/Connection.h"
#include "nntp/Server.h"
#include "ui/main/MainWindow.h"

using namespace skerry;

namespace {

constexpr int kConnections = 100;

// Builds servers, then records pointing at them, then the window. Teardown goes the other way: the
// window, the records and the article lists go in the destructor body, and the servers last, as
// members, so no record is left with a dangling server pointer.
struct TIdleFixture {
  TIdleFixture() {
    gArtListList = new TArtListList();
    for (int s = 0; s < 4; ++s) {
      servers.push_back(std::make_unique<TServer>());
      servers.back()->SetName("News server " + std::to_string(s + 1));
    }
    for (int i = 0; i < kConnections; ++i) {
      TConnStatus& r = gConnStatus[i];
      // The letters run from 'A' to 'Y' and then repeat: record 25 is 'A' again.
      r.Letter = static_cast<char>('A' + i % 25);
      // The three states alternate by i % 3, giving 34 ready connections, 33 fetching headers and
      // 33 fetching articles.
      r.State = i % 3 == 0 ? kCsReady : i % 3 == 1 ? kCsHeaders : kCsArticle;
      r.CountDone = 1000 + i;
      r.TotalExpected = 500000;
      r.SetItemDescription("holiday" + std::to_string(i) + ".jpg");
      r.Server = servers[i % servers.size()].get();
    }
    main = std::make_unique<TfrmMain>(nullptr);
    main->resize(1200, 700);
    main->show();
    QApplication::processEvents();
    // The first update has to fill everything in, so it is done here, outside the measured loop.
    main->ApplicationIdle();
    QApplication::processEvents();
  }
  ~TIdleFixture() {
    main.reset();
    for (auto& r : gConnStatus) r.Wipe();
    delete gArtListList;
    gArtListList = nullptr;
  }
  std::vector<std::unique_ptr<TServer>> servers;
  std::unique_ptr<TfrmMain> main;
};

void BM_MainIdle100Connections(benchmark::State& state) {
  TIdleFixture f;
  for (auto _ : state) f.main->ApplicationIdle();
  state.counters["connections"] = kConnections;
}
BENCHMARK(BM_MainIdle100Connections)->Unit(benchmark::kMillisecond);

void BM_MainIdle100ConnectionsProgressing(benchmark::State& state) {
  TIdleFixture f;
  int32_t step = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++step;
    // Moves every record on by 2,048 per pass while the clock is stopped. Record 0 goes from 1,000
    // to 3,048 in the first pass.
    for (int i = 0; i < kConnections; ++i) gConnStatus[i].CountDone = 1000 + i + step * 2048;
    state.ResumeTiming();
    f.main->ApplicationIdle();
  }
  state.counters["connections"] = kConnections;
}
BENCHMARK(BM_MainIdle100ConnectionsProgressing)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must come before the QApplication, which picks its platform when constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // A program directory of its own: the servers write their settings there.
  QTemporaryDir home;
  ModuleInitAt(home.path().toStdString());
  int rc = 0;
  {
    // The inner block destroys the application before ModuleFinal runs.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  ModuleFinal();
  return rc;
}
