/*
 * Produces article headers together with the result expected from parsing each one. A posting is
 * chosen by weighted chance, and its generator writes a subject in two forms at once, the posted
 * text and the text it should render to. Sets that can have several parts go through one shared
 * routine that adds the part counter and appends an article per part, while pictures and text
 * postings append their own. All draws for the postings come from a single random stream, so
 * adding, removing or reordering a draw changes everything generated after it. The finished list
 * is shuffled with a second stream.
 */
#include "SubjectCorpus.h"

#include <cstdio>
#include <utility>

namespace skerry::corpus {

namespace {

// splitmix64: small, fast and the same on every platform.
class TRandom {
 public:
  explicit TRandom(uint64_t seed) : s_(seed) {}
  // The state only moves by a fixed step, with unsigned wraparound; the mixing works on a copy and
  // never feeds back. Any seed works, zero included.
  uint64_t Next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in lo..hi.
  int Range(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1)); }
  // Range is inclusive at both ends, so 30 is true for the draws 1 to 30 out of 100; 0 would never
  // hold and 100 always would.
  bool Chance(int percent) { return Range(1, 100) <= percent; }
  // The list length comes from the array type, so entries can be added to a table without touching
  // a count. Doing so still changes the corpus of a given seed, because the remainder picks other
  // entries.
  template <size_t N>
  const char* Pick(const char* const (&list)[N]) {
    return list[Next() % N];
  }

 private:
  uint64_t s_;
};

// A word listed twice, as "Retro" is, comes up twice as often.
const char* const kWords[] = {
    "Holiday", "Summer", "Beach",  "Mountains", "Collection", "Classic", "Vintage", "Sunset",  "Garden",
    "River",   "City",   "Night",  "Winter",    "Autumn",     "Family",  "Trip",    "Photos",  "Album",
    "Series",  "Part",   "Live",   "Concert",   "Session",    "Demo",    "Remaster", "Edition", "Complete",
    "Best",    "Greatest", "Hits", "Retro",     "Archive",    "Backup",  "Project", "Docs",    "Manual",
    "Sounds",  "Wild",   "Ocean",  "Forest",    "Island",     "Festival", "Party",  "Wedding", "Travel",
    "Europe",  "Asia",   "Africa", "Road",      "Movie",      "Short",   "Clips",   "Nature",  "Birds",
    "Trains",  "Cars",   "Space",  "Stars",     "Galaxy",     "Retro",   "Jazz",    "Blues",   "Rock"};
const char* const kFirst[] = {"John", "Mary", "Peter", "Anna", "Klaus", "Ingrid", "Marco", "Sofia", "Yuki",
                              "Chen", "Olga", "Pedro", "Fatima", "Lars", "Emma", "Noah", "Liam", "Mia",
                              "Ravi", "Aiko", "Tom", "Jan", "Eva", "Ole", "Zoe", "Max", "Ida", "Ben"};
const char* const kLast[] = {"Smith", "Miller", "Jansen", "Rossi", "Tanaka", "Kowalski", "Nguyen", "Larsen",
                             "Garcia", "Schmidt", "Dubois", "Ivanov", "Silva", "Brown", "Berg", "Moreau"};
const char* const kDomains[] = {"example.com", "example.net", "news.invalid", "poster.invalid", "mail.example.org",
                                "anon.invalid", "host.example"};
const char* const kHosts[] = {"powerpost2000AA.local", "news.example.com", "reader.example.net", "ngPost.com",
                              "camelsystem-powerpost.local", "JBinUp.local", "nyuu.invalid"};
const char* const kArtists[] = {"Some Band", "The Examples", "DJ Sample", "Quartet Nova", "Mira Lee",
                                "Northern Lights", "Brass Unit", "Echo Park", "Lo Fi Kids", "Trio Bravo"};
const char* const kTitles[] = {"Opening",      "Blue Morning", "Night Drive", "Rain Song",  "Home Again",
                               "Last Train",   "Red Sky",      "Paper Moon",  "Slow Dance", "Closing Time",
                               "Summer Breeze", "Lost Key",    "Cold Coffee", "Run Away",   "Bright Lights"};
// Several lines carry digits, brackets or counters that resemble part numbers and sizes without
// being a usable numbering. The run of three spaces in one of them exercises the collapsing in
// Noise.
const char* const kNoise[] = {"anyone have the rest?",  "REQ: missing parts please", "thanks for the posts",
                              "this is a test",         "(5/0) broken numbering",   "repost (7/5) wrong count",
                              "v1.2.3 release notes",   "Re: 700MB file?",          "100% done - no more",
                              "where is part two?",     "[info] server changes",    "please repost in   one piece",
                              "what about the 1970s",   "off topic: weather",       "list of groups, thanks"};
// The repeated entries are weights: three of the six are ".jpg", so about half of the picture sets
// use it.
const char* const kPictureExt[] = {".jpg", ".jpg", ".jpg", ".jpeg", ".gif", ".png"};
const char* const kBitRates[] = {"128", "160", "192", "256", "320"};

// The width is a minimum filled with zeros: Num(7, 3) gives "007", Num(1234, 3) stays "1234", and
// the default 0 adds no padding.
std::string Num(int v, int width = 0) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*d", width, v);
  return buf;
}
// Digits needed for a total, used to pad the numbers counted against it: Width(40) is 2, so file 3
// renders as "03".
int Width(int v) { return static_cast<int>(Num(v).size()); }

// A subject fragment with the text as posted and as it renders after parsing.
struct TText {
  // Both strings must grow in step. Text that is the same in both goes through +=, and Add is for
  // the places where posted and rendered differ.
  std::string posted, rendered;
  TText& operator+=(const std::string& s) {
    posted += s;
    rendered += s;
    return *this;
  }
  void Add(const std::string& posted_, const std::string& rendered_) {
    posted += posted_;
    rendered += rendered_;
  }
};

class TGenerator {
 public:
  // Keeps a reference to the caller's vector, which must outlive the generator.
  TGenerator(uint64_t seed, std::vector<TCorpusArticle>& out) : r_(seed), out_(out) {}

  void Posting() {
    // The limits are cumulative, giving 30, 20, 20, 15, 7 and 8 percent. These are shares of
    // postings, not of articles: a text posting adds one article, a yEnc set up to 40 * 60 = 2400.
    int kind = r_.Range(1, 100);
    if (kind <= 30)
      YencSet();
    else if (kind <= 50)
      ClassicSet();
    else if (kind <= 70)
      PictureSet();
    else if (kind <= 85)
      Mp3Set();
    else if (kind <= 92)
      OfSet();
    else
      Noise();
  }

 private:
  std::string Words(int lo, int hi) {
    std::string s;
    // The word count is drawn once, in the loop's initializer; the year that may follow is extra
    // to it.
    for (int i = r_.Range(lo, hi); i > 0; --i) {
      if (!s.empty()) s += ' ';
      s += r_.Pick(kWords);
    }
    if (r_.Chance(15)) s += " " + Num(r_.Range(1990, 2024));
    return s;
  }
  std::string Poster() {
    int style = r_.Range(1, 3);
    // All three picks are made whatever the style, although the third style leaves the first name
    // unused.
    std::string first = r_.Pick(kFirst), last = r_.Pick(kLast), dom = r_.Pick(kDomains);
    if (style == 1) return first + " " + last + " <" + first + "." + last + "@" + dom + ">";
    if (style == 2) return first + Num(r_.Range(1, 99)) + "@" + dom + " (" + first + ")";
    return "\"" + last + "\" <" + last + Num(r_.Range(1, 9)) + "@" + dom + ">";
  }
  std::string MessageId(int part) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08llx%04llx", static_cast<unsigned long long>(r_.Next() & 0xFFFFFFFFull),
                  static_cast<unsigned long long>(r_.Next() & 0xFFFF));
    return "<" + std::string(buf) + "." + Num(part) + "@" + r_.Pick(kHosts) + ">";
  }
  std::string Base() {
    std::string b = r_.Pick(kWords);
    b += r_.Chance(50) ? "_" : ".";
    b += r_.Pick(kWords);
    if (r_.Chance(40)) b += "_" + Num(r_.Range(1, 99), 2);
    return b;
  }
  // Names of the files of an archive posting: volumes, par2 files, nfo, sfv.
  std::string ArchiveName(const std::string& base, int i, int files) {
    // The order of these tests matters. The last file is taken first, then the one before it, so
    // the par2 test below can only match file files - 2. With 10 files, 10 is the nfo, 9 the sfv,
    // 8 is "vol08+09.par2" and 1 to 7 are volumes. Small sets lack some or all of these extras.
    if (i == files && files > 3) return base + ".nfo";
    if (i == files - 1 && files > 4) return base + ".sfv";
    if (i > files - 3 && files > 6) return base + ".vol" + Num(i, 2) + "+" + Num(i + 1, 2) + ".par2";
    // Taken from the length of the base name rather than drawn, so all volumes of one set follow
    // the same naming style.
    int style = static_cast<int>(base.size() % 3);
    if (style == 0) return base + ".part" + Num(i, Width(files)) + ".rar";
    // The first volume is ".rar" and numbering then starts at zero: file 2 is ".r00", file 3
    // ".r01".
    if (style == 1) return i == 1 ? base + ".rar" : base + ".r" + Num(i - 2, 2);
    return base + "." + Num(i, 3);
  }
  // Parts of one file, with the article size estimate of a part.
  void Parts(const TText& head, const TText& tail, int parts, bool padded, int partSize, TCorpusArticle proto) {
    // Every part starts from fresh copies of proto and head, which is why the strings of t can be
    // moved out below. The caller fills the fields common to the file; only those that differ by
    // part are set here.
    for (int p = 1; p <= parts; ++p) {
      TCorpusArticle a = proto;
      TText t = head;
      // The rendered number is padded in either case; padded decides only the posted one. Part 3
      // of 50 is posted as "3/50" or "03/50" and renders as "03/50".
      std::string rendered = Num(p, Width(parts)) + "/" + Num(parts);
      t.Add(padded ? rendered : Num(p) + "/" + Num(parts), rendered);
      t.Add(tail.posted, tail.rendered);
      a.subject = std::move(t.posted);
      a.rendered = std::move(t.rendered);
      a.part = static_cast<uint16_t>(p);
      a.parts = static_cast<uint16_t>(parts);
      a.messageId = MessageId(p);
      // Varies around the nominal size. Callers pass at least 200000, so the estimate stays
      // positive.
      a.estimate = partSize + r_.Range(-2000, 2000);
      out_.push_back(std::move(a));
    }
  }

  // "desc [01/20] - "name.part01.rar" yEnc (1/50)" with optional bytes size.
  void YencSet() {
    // Drawn once per set, so its files share poster, description and base name.
    std::string from = Poster(), desc = Words(1, 4), base = Base();
    int files = r_.Range(1, 40);
    bool withSize = r_.Chance(30);
    for (int f = 1; f <= files; ++f) {
      std::string name = ArchiveName(base, f, files);
      int parts = r_.Range(2, 60);
      int partSize = r_.Range(250000, 480000);
      // All parts but the last are full and the last holds 1000 to partSize bytes: 3 parts of
      // 300000 give 601000 to 900000. The largest possible total, 60 * 480000, fits in an int.
      int size = partSize * (parts - 1) + r_.Range(1000, partSize);
      TText head;
      head += desc + " [";
      head.Add(Num(f), Num(f, Width(files)));
      head += "/" + Num(files) + "] - \"" + name + "\" yEnc (";
      TText tail;
      tail += ")";
      if (withSize) tail += " " + Num(size) + " bytes";
      TCorpusArticle proto;
      proto.from = from;
      proto.fileNo = static_cast<uint16_t>(f);
      proto.fileCount = static_cast<uint16_t>(files);
      proto.fileName = name;
      proto.checkName = true;
      proto.fileSize = size;
      // fileSize is filled in either way, but it can only be expected from the parser when the
      // subject states it.
      proto.checkSize = withSize;
      Parts(head, tail, parts, false, partSize, proto);
    }
  }

  // "desc - [03/15] - name.rar (01/40)", zero-padded; some doubled spaces.
  void ClassicSet() {
    std::string from = Poster(), desc = Words(2, 5), base = Base();
    int files = r_.Range(1, 25);
    for (int f = 1; f <= files; ++f) {
      std::string name = ArchiveName(base, f, files);
      int parts = r_.Range(2, 99);
      int partSize = r_.Range(200000, 600000);
      TText head;
      TCorpusArticle proto;
      // Drawn per file, so files of one set may differ in spacing, while the rendered text always
      // has single spaces.
      head.Add(desc + (r_.Chance(20) ? "  -  " : " - "), desc + " - ");
      // A lone file gets no file counter, and its fileNo and fileCount stay 0.
      if (files > 1) {
        head += "[" + Num(f, Width(files)) + "/" + Num(files) + "] - ";
        proto.fileNo = static_cast<uint16_t>(f);
        proto.fileCount = static_cast<uint16_t>(files);
      }
      head += name + " (";
      TText tail;
      tail += ")";
      proto.from = from;
      proto.fileName = name;
      proto.checkName = true;
      Parts(head, tail, parts, true, partSize, proto);
    }
  }

  // Single-part pictures: "desc [02/14] - pic02.jpg (1/1) 1234567 bytes", or sizes in KB.
  void PictureSet() {
    std::string from = Poster(), desc = Words(1, 3);
    std::string stem = std::string(r_.Pick(kWords)) + (r_.Chance(50) ? "_" : "");
    const char* ext = r_.Pick(kPictureExt);
    int files = r_.Range(2, 60);
    int sizeStyle = r_.Range(1, 4);
    for (int f = 1; f <= files; ++f) {
      TCorpusArticle a;
      a.from = from;
      std::string name = stem + Num(f, 3) + ext;
      TText t;
      t += desc + " [";
      t.Add(Num(f), Num(f, Width(files)));
      t += "/" + Num(files) + "] - " + name + " (1/1)";
      int size = r_.Range(40000, 4000000);
      if (sizeStyle == 1) {
        t += " " + Num(size) + " bytes";
      } else if (sizeStyle == 2) {
        // Rounded down to what the subject can express, so that fileSize matches it exactly:
        // 1234567 becomes 1205 KB, or 1233920 bytes.
        size = (size / 1024) * 1024;
        t += " " + Num(size / 1024) + (r_.Chance(50) ? "K" : " KB");
      } else if (sizeStyle == 3) {
        static const int kFrac[] = {25, 50, 75};
        int frac = kFrac[r_.Range(0, 2)];
        // The fractions are quarters of a KB and convert without remainder: 25 adds 256 bytes, 50
        // adds 512, 75 adds 768. The sum stays below the next KB, so size / 1024 below still gives
        // the whole part.
        size = (size / 1024) * 1024 + frac * 1024 / 100;
        t += " " + Num(size / 1024) + "." + Num(frac) + " KB";
      }
      a.subject = std::move(t.posted);
      a.rendered = std::move(t.rendered);
      a.part = a.parts = 1;
      a.fileNo = static_cast<uint16_t>(f);
      a.fileCount = static_cast<uint16_t>(files);
      a.fileName = name;
      a.checkName = true;
      a.fileSize = size;
      a.checkSize = sizeStyle != 4;
      // Every picture is part 1 of 1, so the file number goes into the id instead.
      a.messageId = MessageId(f);
      // Without a size in the subject the estimate equals the size exactly; otherwise it is
      // slightly off, by -90 to 1900 bytes.
      a.estimate = sizeStyle == 4 ? size : size + r_.Range(-90, 1900);
      out_.push_back(std::move(a));
    }
  }

  // "[03/12] - "03 - Some Band - Title.mp3" (1/9) 192K" or "Some Band - Title.mp3 (1/9)".
  void Mp3Set() {
    std::string from = Poster(), artist = r_.Pick(kArtists);
    int tracks = r_.Range(1, 18);
    bool numbered = r_.Chance(70);
    std::string rate = r_.Pick(kBitRates);
    for (int tr = 1; tr <= tracks; ++tr) {
      std::string name = Num(tr, 2) + " - " + artist + " - " + r_.Pick(kTitles) + ".mp3";
      int parts = r_.Range(2, 12);
      TText head;
      TCorpusArticle proto;
      if (numbered) {
        head += "[";
        head.Add(Num(tr), Num(tr, Width(tracks)));
        head += "/" + Num(tracks) + "] - \"" + name + "\" (";
        proto.fileNo = static_cast<uint16_t>(tr);
        proto.fileCount = static_cast<uint16_t>(tracks);
      } else {
        // Unnumbered sets have no file counter, so fileNo and fileCount stay 0 even though the
        // file name begins with the track number.
        head += artist + " - \"" + name + "\" (";
      }
      TText tail;
      tail += ") " + rate + "K";
      // The megabyte figure is drawn independently of the part sizes, and checkSize stays false,
      // so neither it nor the bit rate is an expected file size.
      if (r_.Chance(30)) tail += " - " + Num(r_.Range(2, 9)) + ".50 MB";
      proto.from = from;
      proto.fileName = name;
      proto.checkName = true;
      Parts(head, tail, parts, r_.Chance(50), r_.Range(200000, 400000), proto);
    }
  }

  // "desc - 3 of 12 - name.zip (1/4)".
  void OfSet() {
    std::string from = Poster(), desc = Words(1, 3), base = Base();
    int files = r_.Range(2, 30);
    for (int f = 1; f <= files; ++f) {
      std::string name = base + Num(f, 2) + ".zip";
      int parts = r_.Range(1, 8);
      TText head;
      head += desc + " - ";
      // The posted form varies in letter case and has no padding; the rendered one is always lower
      // case and padded, so "3 OF 12" renders as "03 of 12".
      head.Add(Num(f) + (r_.Chance(50) ? " of " : " OF ") + Num(files), Num(f, Width(files)) + " of " + Num(files));
      head += " - " + name + " (";
      TCorpusArticle proto;
      proto.from = from;
      proto.fileNo = static_cast<uint16_t>(f);
      proto.fileCount = static_cast<uint16_t>(files);
      proto.fileName = name;
      proto.checkName = true;
      TText tail;
      tail += ")";
      Parts(head, tail, parts, true, r_.Range(200000, 500000), proto);
    }
  }

  // Text postings: requests, replies, broken numbering, doubled spaces.
  void Noise() {
    // The part and file fields keep their zeros and both check flags stay false, also for lines
    // with counters such as "(7/5)".
    TCorpusArticle a;
    a.from = Poster();
    std::string text = r_.Pick(kNoise);
    if (r_.Chance(40)) text = "Re: " + text;
    if (r_.Chance(20)) text = Words(1, 3) + "  " + text;
    a.subject = text;
    std::string collapsed;
    for (size_t i = 0; i < text.size(); ++i) {
      // Skips a space that follows one already kept, so a run of any length shrinks to a single
      // space.
      if (text[i] == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
      collapsed += text[i];
    }
    a.rendered = collapsed;
    a.messageId = MessageId(0);
    a.estimate = r_.Range(500, 3000);
    out_.push_back(std::move(a));
  }

  // The one stream behind all draws of the postings; the set methods depend on the order in which
  // they use it.
  TRandom r_;
  std::vector<TCorpusArticle>& out_;
};

}  // namespace

std::vector<TCorpusArticle> MakeSubjectCorpus(size_t count, uint64_t seed) {
  std::vector<TCorpusArticle> out;
  // The last posting starts below count and adds at most 25 * 99 = 2475 articles, from a classic
  // set, so the reserve covers the overshoot and the vector need not grow while it is filled.
  out.reserve(count + 4096);
  TGenerator g(seed, out);
  while (out.size() < count) g.Posting();
  // Headers of many posters arrive interleaved: shuffle (Fisher-Yates).
  TRandom r(seed ^ 0x5EED);
  // Position i - 1 is swapped with one of 0 to i - 1, itself included, and is then final. Stopping
  // at 1 also leaves an empty corpus alone.
  for (size_t i = out.size(); i > 1; --i) std::swap(out[i - 1], out[r.Next() % i]);
  return out;
}

}  // namespace skerry::corpus
