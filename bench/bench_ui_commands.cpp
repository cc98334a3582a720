// The group window's commands on a group of 1,000,000 articles of the generated corpus,
// offscreen, with a second window open on the same list: Mark, Unmark, Mark read and
// Priority on a selection of 100,000 rows, and Mark all read and Clear on the whole list.
// Each time runs from the command to the second window having taken its notification
// (its rebuild then runs on its own thread; the longest is given apart) and the first
// window's grid repainted.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <string>

#include "SubjectCorpus.h"
#include "UiBench.h"
#include "articles/ArtList.h"
#include "filecheck/PartCheck.h"
#include "foundation/Globals.h"
#include "ui/group/GroupCommands.h"
#include "ui/group/GroupWin.h"

using namespace skerry;
using bench::Ms;
using bench::TClock;

namespace {

constexpr int kArticles = 1000000;
constexpr int kSelected = 100000;

// The corpus as header retrieval leaves it, in a list the registry holds open.
TArtList* OpenCorpus(bench::TEnvironment& env, TGroup* group, IWindowTarget* holder) {
  TArtList* list = gArtListList->Open(group, holder);
  bench::AppendCorpus(*list, corpus::MakeSubjectCorpus(kArticles, 3));
  list->SetUnreadDirty();
  list->SetCountsDirty();
  TPartCheck::Start(list, false);
  env.Pump([&] { return list->Ready() && list->ThreadCount() == 0; });
  // Nothing to keep: the benchmark's directory goes away.
  list->SetSkipCacheSave();
  return list;
}

void BM_GroupCommands1M(benchmark::State& state) {
  bench::TEnvironment env(kArticles);
  TGroup* group = env.Subscribe("alt.binaries.commands");
  group->Flags = group->Flags.load() | 1u << kGfAutoMarkParts;  // threads marked without a question
  const uint8_t globalFlags = gGlobalFlags;
  gGlobalFlags |= kGfNoConfirmations;
  bench::THost host;
  host.show();
  bench::TNoWindow holder;
  TArtList* list = OpenCorpus(env, group, &holder);
  auto* w = new TfrmGroupWin(&host, group);
  auto* other = new TfrmGroupWin(&host, group);
  host.CreateChild(w);
  host.CreateChild(other);
  auto idle = [&] {
    return w->RowsApplied() > 0 && other->RowsApplied() > 0 && !w->Busy() && !other->Busy() &&
           list->ThreadCount() == 0;
  };
  env.Pump(idle);
  TGroupCommands* commands = w->Commands();
  const int first = kArticles / 3;
  double otherRebuild = 0;

  // The command, the notification taken by the other window, the grid repainted.
  auto timed = [&](const std::function<void()>& command, bool notifies = true) {
    w->Grid()->SelectRange(first, first + kSelected - 1);
    env.Pump(idle);
    const int applied = other->RowsApplied();
    const auto t0 = TClock::now();
    command();
    QCoreApplication::sendPostedEvents(other, static_cast<int>(WM_LIST_CHANGED));
    w->Grid()->viewport()->repaint();
    const double ms = Ms(t0);
    // The other window's rows follow on its own thread.
    const auto t1 = TClock::now();
    if (notifies) {
      env.Pump([&] { return other->RowsApplied() > applied && idle(); });
      otherRebuild = std::max(otherRebuild, Ms(t1));
    }
    env.Pump(idle);
    return ms;
  };

  for (auto _ : state) {
    state.counters["mark_100k_ms"] = timed([&] { commands->Mark(); });
    state.counters["marked"] = list->MarkedCount();
    // A priority shows in this window alone (the other window is not told).
    state.counters["priority_100k_ms"] = timed([&] { commands->Priority(3); }, false);
    state.counters["unmark_100k_ms"] = timed([&] { commands->Unmark(); });
    state.counters["mark_read_100k_ms"] = timed([&] { commands->MarkRead(true); });
    state.counters["mark_unread_100k_ms"] = timed([&] { commands->MarkRead(false); });
    commands->Mark();
    env.Pump(idle);
    state.counters["mark_all_read_1m_ms"] = timed([&] { commands->MarkAll(true); });
    state.counters["clear_1m_ms"] = timed([&] { commands->Clear(); });
    state.counters["other_window_rebuild_ms"] = otherRebuild;
  }
  gGlobalFlags = globalFlags;
  env.home.dialogs.defaultAnswer = TAnswer::No;
  for (TfrmGroupWin* win : {w, other}) qobject_cast<QMdiSubWindow*>(win->parentWidget())->close();
  list->RemoveWindow(&holder);
}
BENCHMARK(BM_GroupCommands1M)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return bench::RunWindowBenchmarks(argc, argv); }
