// Costs of the newsgroup list: merging a server's full "list" answer of
// 100,000 groups, a later answer of a second server, a small "newgroups"
// answer, and writing and reading "grplist.skr".

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "foundation/Startup.h"
#include "groups/GroupList.h"
#include "nntp/Server.h"

using namespace skerry;

namespace {

// Times TGroupList on generated data: Names makes group names, Answer turns them into the text of
// a server's answer, and the benchmarks merge, save and load lists built from it. Each benchmark
// calls Setup first, so that the ini entries and gServerList exist before its first list. The
// seeds are fixed, which gives each run of the program the same groups.
constexpr int kGroups = 100000;

// A temporary program directory with three servers.
void Setup() {
  static bool done = [] {
    char templ[] = "/tmp/skerry-bench-XXXXXX";
    ModuleInitAt(::mkdtemp(templ));
    // Skips the two characters "S\" of the section name, so "S\a" gets the host "a.news.example".
    for (const char* s : {"S\\a", "S\\b", "S\\c"}) gTIni->WriteString(s, "Host", std::string(s + 2) + ".news.example");
    gServerList = new TServerList();
    return true;
  }();
  (void)done;
}

// Group names like those of a large provider, in random order.
std::vector<std::string> Names(int count, unsigned seed) {
  static const char* kHier[] = {"alt.binaries.", "alt.", "comp.", "de.rec.", "rec.arts.", "sci.", "uk.local."};
  std::mt19937 rng(seed);
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    names.push_back(std::string(kHier[rng() % 7]) + "topic" + std::to_string(rng() % 100000) + ".sub" +
                    std::to_string(i));
  // The running number at the end keeps the names distinct even when the random parts repeat.
  return names;
}

std::string Answer(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& n : names) text += n + " 0001234567 0001200000 y\r\n";
  return text;
}

const std::vector<std::string>& FirstNames() {
  static const auto names = Names(kGroups, 1);
  return names;
}

// The second server carries 80 % of the first one's groups and 20 % of its own.
const std::string& SecondAnswer() {
  static const std::string text = [] {
    // Takes the first 80,000 names; the 20,000 added next bring the answer to kGroups again. Their
    // ".b" ending keeps them from matching a name of the first server, whose names end in a
    // number.
    std::vector<std::string> names(FirstNames().begin(), FirstNames().begin() + kGroups * 8 / 10);
    for (auto& n : Names(kGroups / 5, 2)) names.push_back(n + ".b");
    // Mixes known and new groups, which would otherwise come as two separate blocks.
    std::shuffle(names.begin(), names.end(), std::mt19937(3));
    return Answer(names);
  }();
  return text;
}

std::unique_ptr<TGroupList> FilledList() {
  auto list = std::make_unique<TGroupList>();
  list->Merge(0, Answer(FirstNames()));
  return list;
}

void BM_MergeFirstList(benchmark::State& state) {
  Setup();
  const std::string text = Answer(FirstNames());
  for (auto _ : state) {
    // A fresh list for each pass, so each merge starts from empty; destroying it is part of the
    // measured time.
    TGroupList list;
    list.Merge(0, text);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(state.iterations() * kGroups);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MergeFirstList)->Unit(benchmark::kMillisecond);

void BM_MergeSecondServerList(benchmark::State& state) {
  Setup();
  const std::string& text = SecondAnswer();
  for (auto _ : state) {
    state.PauseTiming();
    auto list = FilledList();
    state.ResumeTiming();
    list->Merge(1, text);
    benchmark::DoNotOptimize(list->Count());
    state.PauseTiming();
    // Destroyed while the clock is stopped, so that only the merge into a filled list is timed.
    list.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kGroups);
}
BENCHMARK(BM_MergeSecondServerList)->Unit(benchmark::kMillisecond);

void BM_MergeNewgroups(benchmark::State& state) {
  Setup();
  auto list = FilledList();
  int round = 0;
  for (auto _ : state) {
    std::string text;
    // The round number makes all ten names new in each pass: new.group.0.0 to new.group.0.9, then
    // new.group.1.0 and so on. The list therefore grows by ten groups a pass.
    for (int i = 0; i < 10; ++i) text += "new.group." + std::to_string(round) + "." + std::to_string(i) + " 1 1 y\r\n";
    ++round;
    list->Merge(2, text);
  }
}
BENCHMARK(BM_MergeNewgroups)->Unit(benchmark::kMicrosecond);

void BM_SaveGroupList(benchmark::State& state) {
  Setup();
  auto list = FilledList();
  for (auto _ : state) {
    list->ClearServer(0, FirstNames()[0]);  // changed, so that it is written
    list->Save();
  }
  state.SetItemsProcessed(state.iterations() * kGroups);
}
BENCHMARK(BM_SaveGroupList)->Unit(benchmark::kMillisecond);

void BM_LoadGroupList(benchmark::State& state) {
  Setup();
  {
    // Writes the file that the loop reads; the block frees this list before timing starts.
    auto list = FilledList();
    list->Save();
  }
  for (auto _ : state) {
    TGroupList list;
    list.Load();
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(state.iterations() * kGroups);
}
BENCHMARK(BM_LoadGroupList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
