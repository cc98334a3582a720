#include "articles/RowSort.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "articles/SharedSort.h"

#include "articles/Article.h"
#include "articles/StringRanks.h"

namespace skerry {

// How SubjectOrder compares two articles, in the terms of the key below. Both subjects
// are walked byte by byte (without a leading "Re: "); where both hold the same code, the
// values behind it decide (a file name ignoring case, a part or set pair, a size); where
// the bytes first differ, a plain byte against a plain byte or the end of a subject
// decides by the bytes, and a code against anything else decides by the rendered
// subjects. So a subject cut after each of its codes gives prefixes P1, V1, P2, V2, ...,
// and its end: prefixes ranked by their bytes (the end marked by a zero byte below every
// other) and the values of the codes compare like the walk, until two prefixes differ
// exactly at a code of one of them. Which prefixes can meet like that is known from the
// ranked prefixes (each one's neighbours sharing all of it but its code), and only such
// pairs are settled by the rank of the rendered subject.

namespace {

// The words of a key: the order's first key (two words, high half first; none for the
// subject order), then the subject's: rank + 1 of P1, V1, rank + 1 of P2, ..., rank + 1 of
// the end, then zeros. The first kHead words travel with the key through the sort, the
// others wait in a side array (two keys seldom agree on the first eight words).
constexpr int kMaxCodes = 4;
constexpr int kWords = 2 + 2 * kMaxCodes + 1 + 1;
constexpr int kHead = 8;

struct TRowKey {
  uint32_t w[kHead];
  uint32_t index;  // of the article in the input (side arrays)
  uint16_t mix;    // bit j: the subject's prefix of level j may meet another one at its code
  uint8_t flags;
  uint8_t spare;
};
static_assert(sizeof(TRowKey) == 40, "a small key moves fast");
using TTail = std::array<uint32_t, kWords - kHead>;

constexpr uint8_t kKeyFallback = 1;  // the subject is compared with SubjectOrder itself
constexpr uint8_t kKeyReply = 2;     // the tokenized subject began with "Re: "

bool IsReplyPrefix(std::string_view s) {
  return s.size() >= 4 && s[0] == 'R' && (s[1] == 'e' || s[1] == 'E') && s[2] == ':' && s[3] == ' ';
}

uint32_t Pair(uint16_t hi, uint16_t lo) { return static_cast<uint32_t>(hi) << 16 | lo; }

// One distinct subject string.
struct TSubjectInfo {
  bool plainOk = false;   // usable as a subject that is not tokenized
  bool tokenOk = false;   // usable as a tokenized subject
  bool reply = false;     // tokenized, it begins with "Re: "
  uint8_t levels = 0;     // codes + 1
  uint32_t first = 0;     // its levels in TPrefixes::level/code
};

struct TPoolInfo {
  int32_t lo = 0, hi = 0;  // the prefixes sharing all of this one but its code: [lo, hi)
  int32_t end = -1;        // among them the one that ends there
  bool mixed = false;      // some other prefix parts from this one at its code
};

class TPrefixes {
 public:
  std::vector<TSubjectInfo> subjects;  // by subject slot
  std::vector<uint32_t> level;         // prefix id of each level
  std::vector<uint8_t> code;           // code that ends the level, 0 for the end
  std::vector<TPoolInfo> info;         // by rank

  void AddSubject(std::string_view s) {
    TSubjectInfo si;
    const bool reply = IsReplyPrefix(s);
    const std::string_view x = reply ? s.substr(4) : s;
    int codes = 0;
    bool nul = false;
    for (char c : s) {
      if (IsSubjectCode(static_cast<uint8_t>(c))) ++codes;
      if (c == 0) nul = true;
    }
    si.plainOk = !nul && codes == 0 && !reply;
    int keptCodes = 0;
    for (char c : x)
      if (IsSubjectCode(static_cast<uint8_t>(c))) ++keptCodes;
    si.tokenOk = !nul && keptCodes <= kMaxCodes;
    si.reply = reply;
    if (si.plainOk || si.tokenOk) {
      si.first = static_cast<uint32_t>(level.size());
      for (size_t i = 0; i < x.size(); ++i) {
        const auto c = static_cast<uint8_t>(x[i]);
        if (!IsSubjectCode(c)) continue;
        level.push_back(Id(std::string(x.substr(0, i + 1))));
        code.push_back(c);
      }
      std::string end(x);
      end.push_back('\0');
      level.push_back(Id(std::move(end)));
      code.push_back(0);
      si.levels = static_cast<uint8_t>(keptCodes + 1);
    }
    subjects.push_back(si);
  }

  // Ranks the prefixes and finds which ones can meet at a code.
  void Finish() {
    const size_t n = pool_.size();
    std::vector<uint32_t> byRank(n);
    for (uint32_t i = 0; i < n; ++i) byRank[i] = i;
    std::sort(byRank.begin(), byRank.end(), [this](uint32_t a, uint32_t b) { return pool_[a] < pool_[b]; });
    rankOf_.assign(n, 0);
    std::vector<const std::string*> sorted(n);
    for (uint32_t r = 0; r < n; ++r) {
      rankOf_[byRank[r]] = r;
      sorted[r] = &pool_[byRank[r]];
    }
    // The ranks of the prefixes that begin with s: [first, last).
    auto range = [&](std::string_view s) {
      auto lo = std::lower_bound(sorted.begin(), sorted.end(), s,
                                 [](const std::string* p, std::string_view v) { return std::string_view(*p) < v; });
      auto hi = std::partition_point(lo, sorted.end(),
                                     [s](const std::string* p) { return std::string_view(*p).starts_with(s); });
      return std::pair<int32_t, int32_t>(static_cast<int32_t>(lo - sorted.begin()),
                                         static_cast<int32_t>(hi - sorted.begin()));
    };
    info.assign(n, TPoolInfo{});
    for (uint32_t r = 0; r < n; ++r) {
      const std::string& p = *sorted[r];
      if (p.empty() || p.back() == '\0') continue;  // ends the subject: parts from nothing at a code
      TPoolInfo& pi = info[r];
      const std::string_view stem(p.data(), p.size() - 1);
      const auto [lo, hi] = range(stem);
      const auto [plo, phi] = range(p);
      pi.lo = lo;
      pi.hi = hi;
      int32_t others = (hi - lo) - (phi - plo);
      for (int32_t k = lo; k < std::min(hi, lo + 2); ++k) {
        const std::string& q = *sorted[static_cast<size_t>(k)];
        if (q.size() == stem.size() + 1 && q.back() == '\0') {
          pi.end = k;
          --others;
        } else if (q.size() == stem.size()) {
          --others;  // the stem itself, a prefix of an earlier level
        }
      }
      pi.mixed = others > 0;
    }
  }
  // The rank of a prefix id (after Finish).
  uint32_t RankOf(uint32_t id) const { return rankOf_[id]; }

 private:
  uint32_t Id(std::string s) {
    auto [it, added] = ids_.try_emplace(std::move(s), static_cast<uint32_t>(pool_.size()));
    if (added) pool_.push_back(it->first);
    return it->second;
  }
  std::unordered_map<std::string, uint32_t> ids_;
  std::vector<std::string> pool_;
  std::vector<uint32_t> rankOf_;
};

struct TKeyOrder {
  const TPoolInfo* info;
  const TTail* tails;
  TArticle* const* articles;
  int first;  // the word where the subject's words begin
  // Rendered subjects, made the first time they are compared (each sorting thread has
  // its own order and so its own).
  std::unordered_map<uint32_t, std::string> rendered;

  // Two prefixes of one level (ranks) that differ exactly at the code of one of them.
  bool MeetAtCode(uint32_t x, uint32_t y) const {
    auto at = [this](uint32_t a, uint32_t b) {
      const TPoolInfo& p = info[a];
      return p.mixed && static_cast<int32_t>(b) >= p.lo && static_cast<int32_t>(b) < p.hi &&
             static_cast<int32_t>(b) != p.end;
    };
    return at(x, y) || at(y, x);
  }

  const std::string& Rendered(uint32_t index) {
    auto [it, added] = rendered.try_emplace(index);
    if (added) articles[index]->RenderSubject(it->second);
    return it->second;
  }

  // Two different words of the subject's part.
  int Words(uint32_t a, uint32_t b, int w, uint16_t mix, uint32_t xi, uint32_t yi) {
    if (!(w & 1) && a != 0 && b != 0 && ((mix >> (w >> 1)) & 1) && MeetAtCode(a - 1, b - 1)) {
      const int c = Rendered(xi).compare(Rendered(yi));  // references stay valid in the map
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return a < b ? -1 : 1;
  }

  int operator()(const TRowKey& x, const TRowKey& y) {
    for (int w = 0; w < first; ++w)
      if (x.w[w] != y.w[w]) return x.w[w] < y.w[w] ? -1 : 1;
    if ((x.flags | y.flags) & kKeyFallback) return SubjectOrder(articles[x.index], articles[y.index]);
    const uint16_t mix = x.mix | y.mix;
    for (int w = first; w < kHead; ++w)
      if (x.w[w] != y.w[w]) return Words(x.w[w], y.w[w], w - first, mix, x.index, y.index);
    const TTail& tx = tails[x.index];
    const TTail& ty = tails[y.index];
    for (int w = kHead; w < kWords; ++w)
      if (tx[w - kHead] != ty[w - kHead])
        return Words(tx[w - kHead], ty[w - kHead], w - first, mix, x.index, y.index);
    return (x.flags & kKeyReply) - (y.flags & kKeyReply);
  }
};

// A large array for the length of one sort, in pages of its own: given back to the system
// when the sort ends, instead of staying with the allocator as the high-water mark of
// every sort of a large list.
template <typename T>
class TScratch {
 public:
  explicit TScratch(size_t n) : bytes_(std::max<size_t>(n, 1) * sizeof(T)) {
    void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
  }
  ~TScratch() { ::munmap(data_, bytes_); }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  T* get() const { return data_; }
  T& operator[](size_t i) const { return data_[i]; }

 private:
  size_t bytes_;
  T* data_;
};

uint64_t Biased64(int64_t v) { return static_cast<uint64_t>(v) ^ (uint64_t{1} << 63); }
uint32_t Biased32(int32_t v) { return static_cast<uint32_t>(v) ^ 0x80000000u; }

// Work split over a few threads for large arrays (the result does not depend on it).
int Workers(size_t count, int asked) {
  if (asked > 0) return std::min(asked, 16);
  if (count < 100000) return 1;
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

template <typename TFn>
void ForChunks(size_t count, int workers, TFn fn) {
  if (workers <= 1) {
    fn(0, size_t{0}, count);
    return;
  }
  std::vector<std::thread> threads;
  const size_t step = (count + static_cast<size_t>(workers) - 1) / static_cast<size_t>(workers);
  for (int c = 0; c < workers; ++c) {
    const size_t b = std::min(count, static_cast<size_t>(c) * step), e = std::min(count, b + step);
    threads.emplace_back([=, &fn] { fn(c, b, e); });
  }
  for (auto& t : threads) t.join();
}

// The quicksort of SortRange, its independent parts shared among the workers (the same result).
void SortKeys(TRowKey* keys, ptrdiff_t n, const TKeyOrder& prototype, bool descending, int workers) {
  SortRangeShared(keys, n, prototype, descending, workers);
}

}  // namespace

void SortRows(TArticle** items, size_t count, TRowOrder order, bool descending, bool useFileSizes, int workers) {
  if (count < 2) return;
  workers = Workers(count, workers);
  const bool byName = order == TRowOrder::FileName || order == TRowOrder::Author;
  const bool byAuthor = order == TRowOrder::Author;
  // The workers fill them (and so share the first touch of the pages).
  TScratch<TRowKey> keys(count);
  TScratch<TTail> tails(count);

  // 1. One visit of each article, in chunks: slots of its strings (in the chunk's own
  // tables), the order's first key and the numbers behind the subject's codes, kept in the
  // key's words until the subjects are known: 0 subject slot, 1 name slot, 2 author slot,
  // 3 set pair, 4 part pair, 5 file size, 6 and 7 the first key; tokenized in `spare`.
  const bool hasPrimary = order != TRowOrder::Subject;
  const int first = hasPrimary ? 2 : 0;
  struct TChunk {
    TStringRanks subjects, names, authors;
    std::vector<uint32_t> subjectSlot, nameSlot, authorSlot;  // chunk slot -> global slot
  };
  std::vector<TChunk> chunks(static_cast<size_t>(workers));
  ForChunks(count, workers, [&](int c, size_t b, size_t e) {
    TChunk& chunk = chunks[static_cast<size_t>(c)];
    for (size_t i = b; i < e; ++i) {
      if (i + 8 < e) PrefetchArticle(items[i + 8]);
      const TArticle* a = items[i];
      TRowKey& k = keys[i];
      k.index = static_cast<uint32_t>(i);
      k.mix = 0;
      k.flags = 0;
      k.spare = (a->FFlags & afTokenized) != 0;
      uint64_t primary = 0;
      switch (order) {
        case TRowOrder::Size: primary = Biased64(a->SortSize(useFileSizes)); break;
        case TRowOrder::Date: primary = Biased32(a->FDate); break;
        case TRowOrder::SetSize: primary = Biased64(a->SetTotalSize()); break;
        default: break;
      }
      k.w[6] = static_cast<uint32_t>(primary >> 32);
      k.w[7] = static_cast<uint32_t>(primary);
      k.w[0] = chunk.subjects.Slot(a->FSubject);
      k.w[1] = chunk.names.Slot(a->FFileName);
      k.w[2] = byAuthor ? chunk.authors.Slot(a->FFrom) : 0;
      k.w[3] = Pair(a->FFileCount, a->FFileNo);
      k.w[4] = Pair(a->FParts, a->FPart);
      k.w[5] = Biased32(a->FFileSize);
    }
  });

  // 2. The chunks' strings in one table each; the subjects cut into prefixes, the names
  // and authors ranked.
  TStringRanks subjects, names, authors;
  TPrefixes prefixes;
  prefixes.subjects.emplace_back();  // slot 0, the empty subject: a key of zeros, first of all
  for (TChunk& chunk : chunks) {
    auto merge = [](TStringRanks& local, TStringRanks& global, std::vector<uint32_t>& map) {
      map.resize(local.Count());
      for (uint32_t s = 0; s < local.Count(); ++s) map[s] = global.SlotOfBytes(local.String(s));
    };
    merge(chunk.subjects, subjects, chunk.subjectSlot);
    merge(chunk.names, names, chunk.nameSlot);
    if (byAuthor) merge(chunk.authors, authors, chunk.authorSlot);
  }
  for (uint32_t s = 1; s < subjects.Count(); ++s) prefixes.AddSubject(subjects.String(s));
  names.RankIgnoringCase();
  if (byAuthor) authors.RankIgnoringCase();
  prefixes.Finish();

  // 3. The keys themselves.
  std::atomic<bool> anyMixed{false};
  ForChunks(count, workers, [&](int c, size_t b, size_t e) {
    const TChunk& chunk = chunks[static_cast<size_t>(c)];
    bool mixed = false;
    for (size_t i = b; i < e; ++i) {
      TRowKey& k = keys[i];
      const uint32_t subject = chunk.subjectSlot[k.w[0]];
      const uint64_t name = names.RankOf(chunk.nameSlot[k.w[1]]);
      uint64_t primary = static_cast<uint64_t>(k.w[6]) << 32 | k.w[7];
      if (byName) primary = byAuthor ? authors.RankOf(chunk.authorSlot[k.w[2]]) << 32 | name : name;
      const uint32_t setPair = k.w[3], partPair = k.w[4], size = k.w[5];
      const bool tokenized = k.spare != 0;
      k.spare = 0;
      uint32_t words[kWords] = {};
      words[0] = static_cast<uint32_t>(primary >> 32);
      words[1] = static_cast<uint32_t>(primary);
      uint32_t* w = words + first;
      const TSubjectInfo& si = prefixes.subjects[subject];
      if (subject != 0 && !(tokenized ? si.tokenOk : si.plainOk)) {
        k.flags = kKeyFallback;
      } else if (subject != 0) {
        if (tokenized && si.reply) k.flags |= kKeyReply;
        for (int j = 0; j < si.levels; ++j) {
          const uint32_t at = si.first + static_cast<uint32_t>(j);
          const uint32_t rank = prefixes.RankOf(prefixes.level[at]);
          w[2 * j] = rank + 1;
          if (prefixes.info[rank].mixed) k.mix = static_cast<uint16_t>(k.mix | 1u << j);
          switch (prefixes.code[at]) {
            case 0: break;
            case kCodeSetNumber:
            case kCodeSetOf: w[2 * j + 1] = setPair; break;
            case kCodeFileName: w[2 * j + 1] = static_cast<uint32_t>(name); break;
            case kCodePart: w[2 * j + 1] = partPair; break;
            default: w[2 * j + 1] = size; break;
          }
        }
      }
      mixed = mixed || k.mix != 0;
      std::memcpy(k.w, words, sizeof k.w);
      std::memcpy(tails[i].data(), words + kHead, sizeof(TTail));
    }
    if (mixed) anyMixed = true;
  });
  chunks.clear();

  // 4. The quicksort on the keys.
  TScratch<TArticle*> articles(count);
  std::memcpy(articles.get(), items, count * sizeof(TArticle*));
  TKeyOrder prototype{prefixes.info.data(), tails.get(), articles.get(), first, {}};
  SortKeys(keys.get(), static_cast<ptrdiff_t>(count), prototype, descending, workers);
  for (size_t i = 0; i < count; ++i) items[i] = articles[keys[i].index];
}

}  // namespace skerry
