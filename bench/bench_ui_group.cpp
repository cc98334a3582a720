// The group window over a group of 1,000,000 articles of the generated corpus, offscreen:
// opening it (select, sort by subject, first paint) against the plain quicksort, every
// other sort key and reversing, painting a screen of rows, article notifications off
// screen, the idle update, the window's memory per row, and the longest stall of the main
// thread while a header refresh merges 1,000,000 articles into the list it shows.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "HeaderAnswers.h"
#include "ResidentBytes.h"
#include "UiBench.h"
#include "SubjectCorpus.h"
#include "articles/ArtList.h"
#include "articles/ArtListLinks.h"
#include "articles/ArtListList.h"
#include "articles/SubjectParser.h"
#include "groups/Group.h"
#include "nntp/Connection.h"
#include "nntp/Hooks.h"
#include "nntp/Server.h"
#include "support/FakeNntp.h"
#include "support/TempProgramDir.h"
#include "ui/support/ProgramObjects.h"
#include "ui/common/MainHost.h"
#include "ui/group/GroupWin.h"

using namespace skerry;

namespace {

constexpr int kArticles = 1000000;
using bench::Ms;
using bench::TClock;
using bench::THost;
using bench::TNoWindow;

// Bytes the allocator has handed out and not got back (every arena and mapped block).
size_t HeapBytes() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

struct TEnvironment : bench::TEnvironment {
  TEnvironment(uint16_t port = 119, const std::string& host = "news.example.invalid")
      : bench::TEnvironment(kArticles, port, host) {}
};

// Writes the group's cache with the corpus, as header retrieval leaves the articles.
void WriteCorpusCache(TGroup* group) {
  const auto corpus = corpus::MakeSubjectCorpus(kArticles, 2);
  auto* list = new TArtList(group, nullptr);
  list->SetHostForTest(0, gServerList->Items(0)->Host());
  const int32_t date = (2024 - 1980) << 25 | 1 << 21 | 1 << 16;
  bench::AppendCorpus(*list, corpus, [date](int32_t n) { return date + (n % 20000) * 4; });
  delete list;  // writes the cache
}

void BM_GroupWindow1M(benchmark::State& state) {
  TEnvironment env;
  TGroup* group = env.Subscribe("alt.binaries.bench");
  WriteCorpusCache(group);
  THost host;
  host.show();
  // The list opened (loaded and checked) before the window, so that the window's own
  // memory shows.
  TNoWindow holder;
  TArtList* list = gArtListList->Open(group, &holder);
  env.Pump([&] { return list->Ready() && list->ThreadCount() == 0; });
  malloc_trim(0);
  const size_t before = bench::ResidentBytes();
  const size_t heapBefore = HeapBytes();
  auto* w = new TfrmGroupWin(&host, group);
  host.CreateChild(w);
  env.Pump([&] { return w->RowsApplied() > 0 && !w->Busy(); });
  w->Grid()->viewport()->repaint();
  malloc_trim(0);
  const double perRow = (static_cast<double>(bench::ResidentBytes()) - static_cast<double>(before)) / w->RowCount();
  state.counters["rows"] = w->RowCount();
  state.counters["window_resident_bytes_per_row_B"] = perRow;
  state.counters["window_heap_bytes_per_row_B"] =
      (static_cast<double>(HeapBytes()) - static_cast<double>(heapBefore)) / w->RowCount();

  for (auto _ : state) {
    // Before: the plain quicksort of the window's rows by the subject order.
    {
      std::vector<TArticle*> rows = w->Rows();
      TReadLock art(list->ArtLock());
      const auto t0 = TClock::now();
      SortArticles(rows.data(), rows.size(), SubjectOrder);
      state.counters["quicksort_subject_ms"] = Ms(t0);
    }
    // Its parts: the selection and the sort alone.
    {
      std::vector<TArticle*> rows;
      int32_t count = 0;
      const auto t0 = TClock::now();
      list->SelectArticles(rows, 0, {}, count, TArtFilter{group->ShowFlags, group->HideFlags, 0, 0});
      state.counters["select_ms"] = Ms(t0);
      TReadLock art(list->ArtLock());
      const auto t1 = TClock::now();
      SortRows(rows.data(), rows.size(), TRowOrder::Subject, false);
      state.counters["rowsort_subject_ms"] = Ms(t1);
    }
    // Opening: the rows selected and sorted by subject, and the first paint.
    {
      const int applied = w->RowsApplied();
      const auto t0 = TClock::now();
      w->RefreshRows();
      env.Pump([&] { return w->RowsApplied() > applied && !w->Busy(); });
      w->Grid()->viewport()->repaint();
      state.counters["open_ms"] = Ms(t0);
    }
    // Every other key, then each key reversed.
    auto timedSort = [&](int key) {
      const int applied = w->RowsApplied();
      const auto t0 = TClock::now();
      w->SortCommand(key);
      env.Pump([&] { return w->RowsApplied() > applied && !w->Busy(); });
      w->Grid()->viewport()->repaint();
      return Ms(t0);
    };
    const char* const names[5] = {"subject", "filename", "size", "sender", "date"};
    for (int key = 1; key < 5; ++key) state.counters[std::string("sort_") + names[key] + "_ms"] = timedSort(key);
    for (int key = 0; key < 5; ++key) {
      if (SortKey(w->SortMode()) != key || SortDescending(w->SortMode())) timedSort(key);  // ascending first
      state.counters[std::string("sort_") + names[key] + "_reversed_ms"] = timedSort(key);
    }
    // One screen of rows painted.
    {
      w->Grid()->SetTopRow(kArticles / 2);
      w->Grid()->viewport()->repaint();
      const int rounds = 20;
      const auto t0 = TClock::now();
      for (int i = 0; i < rounds; ++i) w->Grid()->viewport()->repaint();
      state.counters["paint_screen_ms"] = Ms(t0) / rounds;
      state.counters["screen_rows"] = w->Grid()->VisibleRows();
    }
    // Notifications of articles off screen.
    {
      env.Pump([] { return true; }, 10);
      const int paints = w->Grid()->PaintCount();
      const int count = 10000;
      const auto t0 = TClock::now();
      for (int i = 0; i < count; ++i) list->NotifyArticle(w->Rows()[static_cast<size_t>(i) * 37 % 400000]);
      for (int round = 0; round < 5; ++round) QApplication::processEvents();
      state.counters["article_changed_offscreen_us"] = Ms(t0) * 1000 / count;
      state.counters["article_changed_offscreen_paints"] = w->Grid()->PaintCount() - paints;
    }
    // The idle update.
    {
      w->Grid()->SelectRow(kArticles / 2 + 3);
      w->IdleUpdate();
      const int rounds = 2000;
      const auto t0 = TClock::now();
      for (int i = 0; i < rounds; ++i) w->IdleUpdate();
      state.counters["idle_update_ms"] = Ms(t0) / rounds;
    }
  }
  qobject_cast<QMdiSubWindow*>(w->parentWidget())->close();
  list->RemoveWindow(&holder);
}
BENCHMARK(BM_GroupWindow1M)->Unit(benchmark::kMillisecond)->Iterations(1);

// The window shows a group while its header refresh merges 1,000,000 articles (answers
// handed to the list by a thread, as a connection does), then the part check runs and the
// window rebuilds its rows; a 10 ms timer on the main thread, which scrolls and paints the
// grid on each tick, measures the longest gap between its ticks.
void BM_StallDuringRefresh1M(benchmark::State& state) {
  test::TFakeNntp fake;
  fake.On("group", test::kFakeSilence);
  fake.On("xhdr", test::kFakeSilence);
  TEnvironment env(fake.Port(), "127.0.0.1");
  const auto corpus = corpus::MakeSubjectCorpus(kArticles);
  const auto answers = bench::RecordAnswers(corpus, 256 * 1024);
  TGroup* group = env.Subscribe("alt.binaries.stall");

  THost host;
  host.show();
  auto* w = new TfrmGroupWin(&host, group);
  host.CreateChild(w);
  env.Pump([&] { return w->List() && w->List()->Ready() && w->List()->ThreadCount() == 0; });
  TArtList* list = w->List();
  // The connection whose answers are fed: it sends the requests, the fake server stays
  // silent. Its seconds last longer here, so that the silence does not end it meanwhile.
  const uint32_t second = gNntpSecondMs.load();
  gNntpSecondMs = 5000;
  TServer* server = gServerList->Items(0);
  server->SetIntFlags(kSfAlways);
  server->StartConnection();
  env.Pump([&] {
    auto cs = server->Connections();
    return !cs.empty() && cs.front()->State() == kCsReady;
  });
  TConnection* connection = server->Connections().front();

  for (auto _ : state) {
    std::atomic<bool> fed{false};
    double longest = 0, sum = 0;
    int ticks = 0, over = 0;
    auto last = TClock::now();
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      const auto now = TClock::now();
      const double gap = std::chrono::duration<double, std::milli>(now - last).count();
      last = now;
      longest = std::max(longest, gap);
      sum += gap;
      ++ticks;
      over += gap > 100;
      env.home.mainQueue.ProcessPending();
      // The user scrolls: a new screen of rows each tick.
      QScrollBar* bar = w->Grid()->verticalScrollBar();
      bar->setValue(bar->value() + 7 > bar->maximum() ? 0 : bar->value() + 7);
      w->IdleUpdate();
    });
    const int paints = w->Grid()->PaintCount();
    const auto t0 = TClock::now();
    std::thread feeder([&] {
      const std::string status =
          "211 " + std::to_string(kArticles) + " 1 " + std::to_string(kArticles) + " alt.binaries.stall";
      list->ProcessResponse(nullptr, connection, kPieceWhole, "group alt.binaries.stall", nullptr, 0, status);
      for (const auto& a : answers) {
        for (size_t i = 0; i < a.pieces.size(); ++i) {
          std::string piece = a.pieces[i];
          list->ProcessResponse(nullptr, connection, i + 1 == a.pieces.size() ? kPieceLast : kPieceMore, a.command,
                                piece.data(), piece.size(), "221 fields follow");
        }
      }
      fed = true;
    });
    last = TClock::now();
    timer.start();
    const int applied = w->RowsApplied();
    // Merged, checked (part check, kill check) and shown.
    env.Pump([&] {
      return fed.load() && list->Ready() && list->ThreadCount() == 0 && w->RowsApplied() > applied && !w->Busy() &&
             w->RowCount() > kArticles / 2;
    }, 600000);
    timer.stop();
    feeder.join();
    state.counters["refresh_s"] = Ms(t0) / 1000;
    state.counters["longest_stall_ms"] = longest;
    state.counters["mean_tick_ms"] = ticks ? sum / ticks : 0;
    state.counters["stalls_over_100ms"] = over;
    state.counters["rows"] = w->RowCount();
    state.counters["paints"] = w->Grid()->PaintCount() - paints;
  }
  qobject_cast<QMdiSubWindow*>(w->parentWidget())->close();
  server->Disconnect();
  env.Pump([&] { return server->ConnectionCount() == 0; }, 60000);
  gNntpSecondMs = second;
}
BENCHMARK(BM_StallDuringRefresh1M)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return bench::RunWindowBenchmarks(argc, argv); }
