// Subject parsing, rendering, memory per article and sorting on the generated corpus.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <unordered_set>
#include <vector>

#include "SubjectCorpus.h"
#include "articles/Article.h"
#include "articles/SmallPool.h"
#include "articles/SubjectParser.h"

using namespace skerry;

namespace {

const std::vector<corpus::TCorpusArticle>& Corpus() {
  static const auto c = corpus::MakeSubjectCorpus(100000);
  return c;
}

using TArticles = std::vector<std::unique_ptr<TArticle>>;

// Articles as header retrieval leaves them: Message-ID, number on one server,
// author as received (one string each), size estimate, parsed subject.
TArticles Build(const std::vector<corpus::TCorpusArticle>& items) {
  TArticles list;
  list.reserve(items.size());
  int32_t number = 1;
  for (const auto& c : items) {
    auto a = std::make_unique<TArticle>();
    a->FMessageID = c.messageId;
    a->SetServerNumber(0, number++);
    a->FFrom = c.from;
    a->FFileSize = c.estimate;
    a->FPartSize = c.estimate;
    ParseSubject(*a, c.subject);
    list.push_back(std::move(a));
  }
  return list;
}

void BM_ParseSubject(benchmark::State& state) {
  const auto& corpus = Corpus();
  size_t i = 0;
  for (auto _ : state) {
    TArticle a;
    a.FFileSize = corpus[i].estimate;
    ParseSubject(a, corpus[i].subject);
    benchmark::DoNotOptimize(a.FFlags);
    if (++i == corpus.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseSubject);

void BM_GetSubject(benchmark::State& state) {
  TArticles list = Build(Corpus());
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(list[i]->GetSubject());
    if (++i == list.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetSubject);

// Memory of the corpus after the part check's equality tests shared the
// strings of neighbouring parts and set members (shared blocks counted once).
// bytes_per_article: the record plus the bytes it asked for; heap_per_article:
// the same in allocator blocks (the pool's size classes, or malloc chunks).
void BM_ArticleMemory(benchmark::State& state) {
  for (auto _ : state) {
    TArticles list = Build(Corpus());
    std::vector<TArticle*> items;
    for (auto& a : list) items.push_back(a.get());
    SortArticles(items.data(), items.size(), PartChainOrder);
    for (size_t k = 1; k < items.size(); ++k) SamePartGroup(items[k - 1], items[k]);
    SortArticles(items.data(), items.size(), FileSetOrder);
    for (size_t k = 1; k < items.size(); ++k) SameFileSet(items[k - 1], items[k]);

    std::unordered_set<const void*> seen;
    size_t asked = 0, heap = 0;
    auto count = [&](const TSharedString& s) {
      if (s.empty() || !seen.insert(s.Identity()).second) return;
      asked += s.BlockBytes();
      heap += s.HeapBytes();
    };
    for (const TArticle* a : items) {
      asked += sizeof(TArticle) + a->FArtNums.BlockBytes();
      heap += smallpool::BlockBytes(sizeof(TArticle)) + (a->FArtNums.BlockBytes() ? 32 : 0);
      count(a->FMessageID);
      count(a->FFrom);
      count(a->FSubject);
      count(a->FFileName);
    }
    state.counters["bytes_per_article_B"] = static_cast<double>(asked) / static_cast<double>(items.size());
    state.counters["heap_per_article_B"] = static_cast<double>(heap) / static_cast<double>(items.size());
    state.counters["sizeof_TArticle_B"] = sizeof(TArticle);
  }
}
BENCHMARK(BM_ArticleMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SortSubjectOrder1M(benchmark::State& state) {
  static const TArticles list = Build(corpus::MakeSubjectCorpus(1000000, 2));
  std::vector<TArticle*> shuffled;
  for (auto& a : list) shuffled.push_back(a.get());
  std::mt19937_64 rng(5);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<TArticle*> items = shuffled;
    state.ResumeTiming();
    SortArticles(items.data(), items.size(), SubjectOrder);
    benchmark::DoNotOptimize(items.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}
BENCHMARK(BM_SortSubjectOrder1M)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
