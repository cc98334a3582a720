// Pattern matching and file-name finding over a generated corpus of subjects.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "filters/ExtList.h"
#include "filters/Matcher.h"

using namespace skerry;

namespace {

constexpr size_t kSubjects = 120000;
constexpr size_t kPatterns = 2000;

class TWords {
 public:
  explicit TWords(std::mt19937& rng) : rng_(rng) {}
  // Subject words have one to three syllables; kill words three or four, so
  // that they rarely occur by chance.
  std::string Word(int minSyl = 1, int maxSyl = 3) {
    static const char* const syl[] = {"ka", "ro", "mi", "sun", "tor", "el", "va", "den", "li", "mo", "rex", "sha",
                                      "bi", "qu", "nor", "ti", "zen", "la", "ar", "po", "gen", "fi", "ux", "de"};
    std::string w;
    for (int n = minSyl + static_cast<int>(rng_() % static_cast<unsigned>(maxSyl - minSyl + 1)); n > 0; --n)
      w += syl[rng_() % std::size(syl)];
    if (rng_() % 4 == 0) w[0] = static_cast<char>(w[0] - 32);
    return w;
  }
  unsigned Num(unsigned max) { return 1 + static_cast<unsigned>(rng_() % max); }
  std::string Ext() {
    static const char* const ext[] = {"rar", "jpg", "mp3", "zip", "avi", "nfo", "par2", "r01", "mkv", "gif", "jpeg"};
    return ext[rng_() % std::size(ext)];
  }

 private:
  std::mt19937& rng_;
};

std::string KillWord(TWords& w) { return w.Word(3, 4); }

// Words that posters use and kill lists name: one subject in about twenty
// carries one of them.
const std::vector<std::string>& SpamWords() {
  static const std::vector<std::string> words = [] {
    std::mt19937 rng(99);
    TWords w(rng);
    std::vector<std::string> out;
    for (int i = 0; i < 100; ++i) out.push_back(KillWord(w));
    return out;
  }();
  return words;
}

std::string Fmt(const char* f, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, f, args...);
  return buf;
}

// Subjects as posters write them: file sets, multi-part files, yEnc quoted
// names, mp3 albums, sizes, and some plain discussion.
const std::vector<std::string>& Corpus() {
  static const std::vector<std::string> corpus = [] {
    std::mt19937 rng(20240501);
    TWords w(rng);
    std::vector<std::string> out;
    out.reserve(kSubjects);
    while (out.size() < kSubjects) {
      std::string base = w.Word() + (rng() % 2 ? "_" + w.Word() : "." + w.Word());
      if (rng() % 20 == 0) base += "-" + SpamWords()[rng() % SpamWords().size()];
      const unsigned files = w.Num(40), parts = w.Num(80);
      const unsigned n = 1 + static_cast<unsigned>(rng() % files);
      switch (rng() % 8) {
        case 0:
          for (unsigned p = 1; p <= std::min(parts, 4u); ++p)
            out.push_back(Fmt("%s %s [%02u/%02u] - \"%s.part%02u.rar\" yEnc (%u/%u)", w.Word().c_str(),
                              w.Word().c_str(), n, files, base.c_str(), n, p, parts));
          break;
        case 1:
          out.push_back(Fmt("%s - file %u of %u - %s.r%02u (1/%u)", w.Word().c_str(), n, files, base.c_str(), n, parts));
          break;
        case 2:
          out.push_back(Fmt("%02u - %s %s - %s %s.mp3 (1/%u) %u.%u MB", n, w.Word().c_str(), w.Word().c_str(),
                            w.Word().c_str(), w.Word().c_str(), w.Num(9), w.Num(9), w.Num(9)));
          break;
        case 3:
          out.push_back(Fmt("My %s - pic%02u.jpg (1/1) %u bytes", w.Word().c_str(), n, 100000 + w.Num(900000)));
          break;
        case 4:
          out.push_back(Fmt("[%s] %s.S%02uE%02u.720p.%s-%s (%u/%u) %u KB", w.Word().c_str(), base.c_str(), w.Num(9),
                            w.Num(24), w.Word().c_str(), w.Ext().c_str(), w.Num(parts), parts, w.Num(50000)));
          break;
        case 5:
          out.push_back(Fmt("Re: %s %s about %s?", w.Word().c_str(), w.Word().c_str(), w.Word().c_str()));
          break;
        case 6:
          out.push_back(Fmt("%s.%s", base.c_str(), w.Ext().c_str()));
          break;
        default:
          out.push_back(Fmt("(%s) \"%s %s.%s\" %u of %u yEnc", w.Word().c_str(), w.Word().c_str(), base.c_str(),
                            w.Ext().c_str(), n, files));
          break;
      }
    }
    out.resize(kSubjects);
    return out;
  }();
  return corpus;
}

// Kill patterns of the kinds users collect: words anywhere, names with
// extensions, digit runs and classes, single wildcards.
std::vector<std::string> KillPatterns() {
  std::mt19937 rng(777);
  TWords w(rng);
  std::vector<std::string> out;
  for (const auto& spam : SpamWords()) out.push_back("*" + spam + "*");
  while (out.size() < kPatterns) {
    switch (rng() % 10) {
      case 0: case 1: case 2: case 3: out.push_back("*" + KillWord(w) + "*"); break;
      case 4: out.push_back("*" + w.Word() + " " + KillWord(w) + "*"); break;
      case 5: out.push_back(KillWord(w) + "*." + w.Ext()); break;
      case 6: out.push_back("*" + KillWord(w) + "##.jpg"); break;
      case 7: out.push_back("*" + KillWord(w) + ".s<0-2>#e##*"); break;
      case 8: out.push_back("*[" + KillWord(w) + "]*"); break;
      default: out.push_back("*" + w.Word() + "?" + KillWord(w) + "*"); break;
    }
  }
  return out;
}

const TMatcher& Killer() {
  static const TMatcher* m = [] {
    auto* k = new TMatcher;
    k->AddList(KillPatterns());
    k->Match("");  // build the lookup index before timing
    return k;
  }();
  return *m;
}

void BM_Match2000Patterns(benchmark::State& state) {
  const auto& corpus = Corpus();
  const TMatcher& m = Killer();
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    hits += m.Match(corpus[i]);
    if (++i == corpus.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["hit_percent"] = 100.0 * static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Match2000Patterns);

void BM_MatchDirect2000Patterns(benchmark::State& state) {
  const auto& corpus = Corpus();
  const TMatcher& m = Killer();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.MatchDirect(corpus[i]));
    if (++i == corpus.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MatchDirect2000Patterns);

void BM_FindFileName(benchmark::State& state) {
  const auto& corpus = Corpus();
  ExtList();
  size_t i = 0, found = 0;
  for (auto _ : state) {
    size_t pos = kNoPos;
    std::string_view name;
    found += FindFileName(corpus[i], pos, name) > 0;
    if (++i == corpus.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["found_percent"] = 100.0 * static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FindFileName);

}  // namespace

BENCHMARK_MAIN();
