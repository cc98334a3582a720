// Pattern matching and file-name finding over generated corpora of subjects.
//
// BM_Match2000Patterns runs a kill list as users collect it against the
// project's subject corpus (SubjectCorpus.h). The *Syllables variants keep the
// older corpus, whose subject words and kill words are built from the same
// two dozen syllables: nearly every text position starts a long walk in the
// tree, so it shows the matcher's worst case.

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "filters/ExtList.h"
#include "filters/Matcher.h"
#include "SubjectCorpus.h"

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
const std::vector<std::string>& SyllableCorpus() {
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
std::vector<std::string> SyllablePatterns() {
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

// Words a kill list collects over the years: spam and junk, release and
// format tags, topics and series the user does not follow, some of them also
// words that the subjects of the corpus use.
const char* const kKillWords[] = {
    "password", "passworded", "keygen", "crack", "cracked", "serial", "warez", "patch", "loader", "trainer",
    "casino", "poker", "viagra", "cialis", "pills", "pharmacy", "loans", "mortgage", "bitcoin", "crypto",
    "dating", "singles", "webcam", "adult", "xxx", "nude", "naked", "sexy", "teen", "free", "cheap",
    "offer", "winner", "prize", "lottery", "clickhere", "unsubscribe", "promo", "discount", "deal", "sale",
    "invest", "forex", "trading", "profit", "income", "millionaire", "miracle", "weightloss", "diet", "fitness",
    "sample", "trailer", "teaser", "preview", "screener", "telesync", "camrip", "dvdscr", "hdcam", "workprint",
    "subbed", "dubbed", "hardsub", "nfofix", "proper", "repack", "internal", "limited", "unrated", "extended",
    "directors", "uncut", "retail", "multi", "french", "german", "italian", "spanish", "dutch", "swedish",
    "polish", "russian", "korean", "hindi", "tamil", "telugu", "chinese", "arabic", "turkish", "greek",
    "x264", "x265", "hevc", "xvid", "divx", "h264", "bluray", "bdrip", "brrip", "webrip", "webdl", "hdtv",
    "dvdrip", "dvd9", "dvd5", "iso", "remux", "1080p", "2160p", "480p", "uhd", "hdr", "atmos", "dts", "ac3",
    "aac", "flac", "lossless", "vinyl", "cassette", "bootleg", "mixtape", "karaoke", "ringtone", "podcast",
    "audiobook", "ebook", "epub", "mobi", "comic", "manga", "anime", "hentai", "cartoon", "sports", "football",
    "soccer", "cricket", "baseball", "hockey", "wrestling", "boxing", "racing", "formula", "golf", "tennis",
    "poetry", "religion", "politics", "election", "news", "weather", "traffic", "horoscope", "astrology", "tarot",
    "gameplay", "walkthrough", "cheats", "mods", "emulator", "roms", "nintendo", "playstation", "xbox", "sega",
    "windows", "office", "adobe", "photoshop", "antivirus", "firewall", "driver", "toolbar", "codec", "player",
    "converter", "downloader", "torrent", "magnet", "bundle", "pack", "megapack",
    "anthology", "discography", "remastered", "deluxe", "bonus", "acoustic", "unplugged",
    "remix", "remixes", "dance", "techno", "trance", "house", "dubstep", "hiphop", "rap", "country", "metal",
    "punk", "grunge", "reggae", "salsa", "opera", "gospel", "lullaby", "christmas", "halloween", "easter",
    "birthday", "wedding", "funeral", "graduation", "vacation", "cruise", "camping", "fishing", "hunting",
    "gardening", "cooking", "recipes", "baking", "knitting", "crafts", "painting", "drawing", "tattoo", "fashion",
    "makeup", "beauty", "models", "celebrity", "gossip", "reality", "talkshow", "soap", "sitcom", "drama",
    "thriller", "horror", "zombie", "vampire", "werewolf", "alien", "ufo", "ghost", "paranormal", "conspiracy"};
// Words the corpus subjects use too: a user who does not follow a topic kills
// it as a phrase, which now and then meets a subject.
const char* const kTopicWords[] = {"trains", "birds", "cars", "galaxy", "jazz", "blues", "rock", "retro",
                                   "vintage", "festival", "party", "greatest", "hits", "collection", "complete"};

const char* const kKillExts[] = {"exe", "scr", "pif", "bat", "com", "cmd", "vbs", "lnk", "wmv", "wma",
                                 "asf", "js",  "jar", "msi", "reg", "hta", "cpl", "url", "hlp", "sys"};

// Kill patterns of the kinds users write for subjects: a word anywhere, two
// words as a phrase or as parts of a file name, file types, numbered names,
// episodes, bracketed tags, a name at the start.
std::vector<std::string> RealisticPatterns() {
  std::mt19937 rng(4711);
  auto word = [&] { return std::string(kKillWords[rng() % std::size(kKillWords)]); };
  // The second word of a phrase is now and then a topic of the corpus.
  auto word2 = [&] { return rng() % 4 == 0 ? std::string(kTopicWords[rng() % std::size(kTopicWords)]) : word(); };
  auto ext = [&] { return std::string(kKillExts[rng() % std::size(kKillExts)]); };
  auto title = [](std::string w) {
    w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    return w;
  };
  std::vector<std::string> out;
  TMatcher unique;
  auto add = [&](const std::string& p) {
    if (unique.Add(p)) out.push_back(p);
  };
  for (const char* w : kKillWords) add("*" + std::string(w) + "*");
  for (const char* e : kKillExts) add("*." + std::string(e) + "*");
  for (const char* p : {"*.s<0-2>#e##*", "*cd#*", "*disc#*", "*(?/0)*", "*[##/00]*", "*www.*", "*http*", "*.com\"*",
                        "*@*", "*!!!*", "*$$$*", "*100% free*", "*(#/0)*"})
    add(p);
  while (out.size() < kPatterns) {
    std::string p;
    switch (rng() % 20) {
      case 0: case 1: case 2: case 3: case 4: p = "*" + word() + " " + word2() + "*"; break;
      case 5: case 6: p = "*" + title(word2()) + "." + title(word()) + "*"; break;
      case 7: case 8: p = "*" + word() + "_" + word2() + "*"; break;
      case 9: p = "*" + word() + "-" + word() + "*"; break;
      case 10: case 11: p = "*" + word() + "*" + word2() + "*"; break;
      case 12: p = "*" + word() + "*." + ext() + "*"; break;
      case 13: p = "*" + word() + "##*"; break;
      case 14: p = "*" + word() + ".part<0-4>#.rar*"; break;
      case 15: p = "*" + title(word()) + ".s<0-2>#e##*"; break;
      case 16: p = "*[" + word() + "]*"; break;
      case 17: p = title(word()) + " *"; break;
      case 18: p = "*" + word() + "#.jpg*"; break;
      default: p = "*(" + word() + ")*"; break;
    }
    add(p);
  }
  return out;
}

const TMatcher& MakeMatcher(const std::vector<std::string>& patterns) {
  auto* k = new TMatcher;
  k->AddList(patterns);
  k->Match("");  // build the lookup index before timing
  return *k;
}

const TMatcher& RealisticKiller() {
  static const TMatcher& m = MakeMatcher(RealisticPatterns());
  return m;
}
const TMatcher& SyllableKiller() {
  static const TMatcher& m = MakeMatcher(SyllablePatterns());
  return m;
}

const std::vector<std::string>& ProjectCorpus() {
  static const std::vector<std::string> corpus = [] {
    std::vector<std::string> out;
    // Copies, so that the texts lie in memory in the order they are matched, as
    // the headers of a group do when they are read in.
    for (const auto& a : corpus::MakeSubjectCorpus(kSubjects)) out.push_back(a.subject);
    return out;
  }();
  return corpus;
}

template <bool kDirect>
void RunMatch(benchmark::State& state, const std::vector<std::string>& corpus, const TMatcher& m) {
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    hits += kDirect ? m.MatchDirect(corpus[i]) : m.Match(corpus[i]);
    if (++i == corpus.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["hit_percent"] = 100.0 * static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void BM_Match2000Patterns(benchmark::State& state) { RunMatch<false>(state, ProjectCorpus(), RealisticKiller()); }
BENCHMARK(BM_Match2000Patterns);

void BM_MatchDirect2000Patterns(benchmark::State& state) {
  RunMatch<true>(state, ProjectCorpus(), RealisticKiller());
}
BENCHMARK(BM_MatchDirect2000Patterns);

void BM_Match2000PatternsSyllables(benchmark::State& state) {
  RunMatch<false>(state, SyllableCorpus(), SyllableKiller());
}
BENCHMARK(BM_Match2000PatternsSyllables);

void BM_MatchDirect2000PatternsSyllables(benchmark::State& state) {
  RunMatch<true>(state, SyllableCorpus(), SyllableKiller());
}
BENCHMARK(BM_MatchDirect2000PatternsSyllables);

void BM_FindFileName(benchmark::State& state) {
  const auto& corpus = SyllableCorpus();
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
