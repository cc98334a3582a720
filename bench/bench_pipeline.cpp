// The background stages over a large list: the kill/want check of 1,000,000
// articles against 2,000 patterns per list, and the file check of 1,000,000
// articles against a 1,000,000-line CSV list and a tree of 100,000 files,
// reporting through the article module's real result operations.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "articles/Article.h"
#include "filecheck/FileCheck.h"
#include "filecheck/FileCheckHost.h"
#include "filters/KillCheck.h"
#include "filters/Killer.h"
#include "foundation/Globals.h"
#include "foundation/Synchronizer.h"

using namespace skerry;

namespace {

// Both the CSV writer and the file tree index into the article list, so this must cover their
// highest indexes: 999,999 for the longer CSV and 699,993 for the tree.
constexpr size_t kArticles = 1000000;
constexpr int kPatterns = 2000;

// Draws one syllable per step from the caller's generator. The generators here have fixed seeds,
// so every run gets the same words as long as the calls keep their order.
std::string Word(std::mt19937& rng, int syllables) {
  static const char* const syl[] = {"ka", "ro", "mi", "sun", "tor", "el", "va", "den", "li", "mo", "rex", "sha",
                                    "bi", "qu", "nor", "ti", "zen", "la", "ar", "po", "gen", "fi", "ux", "de"};
  std::string w;
  for (int i = 0; i < syllables; ++i) w += syl[rng() % std::size(syl)];
  return w;
}

class TBenchList : public TCheckHost {
 public:
  void SetStatus(std::string) override {}
  TSynchronizer& ArtLock() override { return lock; }
  // Ignores the first two arguments and drops an article if it has even one of the hide bits set.
  // The returned pointers do not own anything: the articles stay in the list, which must outlive
  // the work on them.
  std::vector<TArticle*> SelectWork(int, uint32_t, uint32_t hide) override {
    std::vector<TArticle*> out;
    out.reserve(articles.size());
    for (auto& a : articles)
      if (!(a->FFlags & hide)) out.push_back(a.get());
    return out;
  }
  void NotifyChanged(bool, bool) override {}
  void SetCountsDirty() override {}
  std::vector<std::unique_ptr<TArticle>> articles;
  TSynchronizer lock;
};

// Articles with one file name each: name<i>.<ext>, sizes 1000 + i.
TBenchList& Articles() {
  static TBenchList list;
  // The initialiser of a function-local static runs once, so a million articles are built on the
  // first call only. The benchmarks share that one list, and nothing here resets it between them:
  // article state left by one is still there for the next.
  static const bool filled = [] {
    TBenchList& l = list;
    std::mt19937 rng(7);
    static const char* const ext[] = {"rar", "jpg", "mp3", "zip", "avi", "nfo"};
    l.articles.reserve(kArticles);
    for (size_t i = 0; i < kArticles; ++i) {
      auto a = std::make_unique<TArticle>();
      // The index makes each name unique, because the syllables contain no digits. For i = 7 the
      // extension is ext[7 % 6], so a name looks like "karo7.jpg".
      const std::string name = Word(rng, 2) + std::to_string(i) + "." + ext[i % std::size(ext)];
      a->FFileName = name;
      // The counter cycles through 40 values: i = 39 gives [40/40] and i = 40 starts again at
      // [1/40]. The quoted part repeats the article's own file name.
      a->FSubject = "[" + std::to_string(i % 40 + 1) + "/40] - " + Word(rng, 3) + " \"" + name + "\" yEnc";
      a->FFrom = Word(rng, 2) + "@" + Word(rng, 2) + ".example";
      a->FFileSize = static_cast<int32_t>(1000 + i);
      a->FFlags = afAllParts | afExactSize;
      l.articles.push_back(std::move(a));
    }
    return true;
  }();
  static_cast<void>(filled);
  return list;
}

std::string TempHome() {
  static const std::string dir = [] {
    // mkdtemp replaces the six X characters in place, so it needs the string's writable buffer,
    // and d holds the real name afterwards.
    std::string d = (std::filesystem::temp_directory_path() / "skerry-bench-pipeline-XXXXXX").string();
    if (!::mkdtemp(d.data())) std::abort();
    // The trailing slash is part of the result because callers append file names directly to it.
    return d + "/";
  }();
  return dir;
}

void BM_KillWantCheck(benchmark::State& state) {
  gProgramDir = TempHome();
  TKiller killer;
  std::mt19937 rng(11);
  // Each round adds three patterns to each of the two files, so 2,000 rounds make 6,000 Add calls
  // per file. The generated names use six extensions and .exe is not among them, while .jpg is.
  for (int i = 0; i < kPatterns; ++i) {
    killer.Add("KillFile.ini", "Subject", "*" + Word(rng, 4) + "*");
    killer.Add("KillFile.ini", "FileName", Word(rng, 3) + "*.exe");
    killer.Add("KillFile.ini", "From", Word(rng, 3) + "@*");
    killer.Add("WantFile.ini", "Subject", "*" + Word(rng, 4) + "*");
    killer.Add("WantFile.ini", "FileName", Word(rng, 2) + "#*.jpg");
    killer.Add("WantFile.ini", "From", Word(rng, 3) + "@*");
  }
  TBenchList& list = Articles();
  std::atomic<bool> stop{false};
  for (auto _ : state) RunKillCheck(list, killer, stop);
  size_t killed = 0, wanted = 0;
  // The comma joins two sums in one pass. Each comparison adds 0 or 1, and an article with both
  // flags counts in both totals.
  for (auto& a : list.articles) killed += (a->FFlags & afKilled) != 0, wanted += (a->FFlags & afWanted) != 0;
  state.counters["killed"] = static_cast<double>(killed);
  state.counters["wanted"] = static_cast<double>(wanted);
  state.counters["articles"] = static_cast<double>(kArticles);
}
// One iteration, because the articles are not reset between passes: a second pass would start from
// the flags left by the first.
BENCHMARK(BM_KillWantCheck)->Unit(benchmark::kMillisecond)->Iterations(1);

// On Linux ru_maxrss is the peak resident size in kilobytes. It never falls during the process, so
// a difference of two readings shows only growth beyond the earlier peak and is 0 if the work
// stayed below it.
long MaxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The line number is also the article index, so lines must not exceed the number of articles. With
// 100,000 lines, the indexes 0, 3, 6 up to 99,999 name articles, which makes 33,334 of them.
void WriteCsv(const std::string& path, size_t lines) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  for (size_t i = 0; i < lines; ++i) {
    // Every third line names an article; the others are unrelated files.
    if (i % 3 == 0)
      std::fprintf(f, "%s,%d,1A2B3C4D,\\pics\\,\r\n", Articles().articles[i]->FFileName.c_str(),
                   Articles().articles[i]->FFileSize);
    else
      std::fprintf(f, "other%zu.bin,%zu,0,\\misc\\,\r\n", i, i);
  }
  std::fclose(f);
}

void BM_FileCheck(benchmark::State& state) {
  const std::string home = TempHome();
  gProgramDir = home;
  const size_t csvLines = static_cast<size_t>(state.range(0));
  // The line count is part of the name, so each argument gets its own file, such as
  // list100000.csv.
  const std::string csv = home + "list" + std::to_string(csvLines) + ".csv";
  WriteCsv(csv, csvLines);
  const std::string tree = home + "tree/";
  // The tree is built for the first argument and reused for the next, since both runs share the
  // temporary directory.
  if (!std::filesystem::exists(tree)) {
    for (int d = 0; d < 100; ++d) {
      const std::string dir = tree + "d" + std::to_string(d) + "/";
      std::filesystem::create_directories(dir);
      for (int i = 0; i < 1000; ++i) {
        // Steps of 7 spread the 100,000 files over the article list: d = 2, i = 5 gives 2005 * 7 =
        // 14,035. The last index is 99,999 * 7 = 699,993. Where the index is also a multiple of 3
        // and within the CSV's length, the article is in both places.
        const size_t k = static_cast<size_t>(d * 1000 + i) * 7;
        std::FILE* f = std::fopen((dir + Articles().articles[k]->FFileName.str()).c_str(), "wb");
        std::fputc('x', f);
        std::fclose(f);
      }
    }
  }
  TCheckPlaces places;
  places.decodeDir = tree;
  places.flags = 1u << 9;
  places.fccsv = {csv};
  TBenchList& list = Articles();
  std::atomic<bool> stop{false};
  // Read after the articles, the CSV file and the tree exist, so that building them is not counted
  // as growth of the check.
  const long rssBefore = MaxRssKb();
  for (auto _ : state) {
    // A fresh run object for each iteration, so its construction and destruction are part of the
    // measured time.
    TFileCheckRun run(list, places);
    run.Run(stop);
  }
  size_t found = 0;
  for (auto& a : list.articles) found += a->ExistState() != 0;
  state.counters["found"] = static_cast<double>(found);
  state.counters["rss_growth_kb"] = static_cast<double>(MaxRssKb() - rssBefore);
}
BENCHMARK(BM_FileCheck)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
