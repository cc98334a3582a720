#include "articles/RowSort.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// Words of a subject's key: rank + 1 of P1, V1, rank + 1 of P2, ..., rank + 1 of the end,
// then zeros. The first kHead words travel with the key through the sort, the others wait
// in a side array (two subjects seldom agree on the first eight).
constexpr int kWords = 10;
constexpr int kHead = 8;
constexpr int kMaxCodes = (kWords - 1) / 2;

struct TRowKey {
  uint64_t primary;     // the order's first key (0 for the subject order)
  uint32_t w[kHead];
  uint32_t index;       // of the article in the input (side arrays)
  uint16_t mix;         // bit j: the prefix of level j may meet another one at its code
  uint8_t flags;
  uint8_t spare;
};
static_assert(sizeof(TRowKey) == 48, "a small key moves fast");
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
  // Rendered subjects, made the first time they are compared: renderedAt[index] is the
  // place in `rendered` + 1, 0 for none yet.
  std::vector<uint32_t>* renderedAt;
  std::deque<std::string>* rendered;  // stays in place as it grows

  // Two prefixes of one level (ranks) that differ exactly at the code of one of them.
  bool MeetAtCode(uint32_t x, uint32_t y) const {
    auto at = [this](uint32_t a, uint32_t b) {
      const TPoolInfo& p = info[a];
      return p.mixed && static_cast<int32_t>(b) >= p.lo && static_cast<int32_t>(b) < p.hi &&
             static_cast<int32_t>(b) != p.end;
    };
    return at(x, y) || at(y, x);
  }

  const std::string& Rendered(uint32_t index) const {
    uint32_t& at = (*renderedAt)[index];
    if (at == 0) {
      rendered->emplace_back();
      articles[index]->RenderSubject(rendered->back());
      at = static_cast<uint32_t>(rendered->size());
    }
    return (*rendered)[at - 1];
  }

  int Words(uint32_t a, uint32_t b, int w, uint16_t mix, uint32_t xi, uint32_t yi) const {
    if (!(w & 1) && a != 0 && b != 0 && ((mix >> (w >> 1)) & 1) && MeetAtCode(a - 1, b - 1)) {
      const int c = Rendered(xi).compare(Rendered(yi));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return a < b ? -1 : 1;
  }

  int operator()(const TRowKey& x, const TRowKey& y) const {
    if (x.primary != y.primary) return x.primary < y.primary ? -1 : 1;
    if ((x.flags | y.flags) & kKeyFallback) return SubjectOrder(articles[x.index], articles[y.index]);
    const uint16_t mix = x.mix | y.mix;
    for (int w = 0; w < kHead; ++w)
      if (x.w[w] != y.w[w]) return Words(x.w[w], y.w[w], w, mix, x.index, y.index);
    const TTail& tx = tails[x.index];
    const TTail& ty = tails[y.index];
    for (int w = kHead; w < kWords; ++w)
      if (tx[w - kHead] != ty[w - kHead]) return Words(tx[w - kHead], ty[w - kHead], w, mix, x.index, y.index);
    return (x.flags & kKeyReply) - (y.flags & kKeyReply);
  }
};

uint64_t Biased64(int64_t v) { return static_cast<uint64_t>(v) ^ (uint64_t{1} << 63); }
uint32_t Biased32(int32_t v) { return static_cast<uint32_t>(v) ^ 0x80000000u; }

}  // namespace

void SortRows(TArticle** items, size_t count, TRowOrder order, bool descending, bool useFileSizes) {
  if (count < 2) return;
  // One visit of each article: slots of its strings, the subject's prefixes when it is the
  // first with that subject, the numbers of the key. Ranks come in afterwards.
  TStringRanks subjects, names, authors;
  TPrefixes prefixes;
  prefixes.subjects.emplace_back();  // slot 0, the empty subject: a key of zeros, first of all
  const bool byName = order == TRowOrder::FileName || order == TRowOrder::Author;
  const bool byAuthor = order == TRowOrder::Author;
  std::vector<TRowKey> keys(count);
  std::vector<TTail> tails(count);
  std::vector<uint32_t> nameSlot(count), authorSlot(byAuthor ? count : 0);
  std::vector<uint32_t> subjectSlot(count);
  for (size_t i = 0; i < count; ++i) {
    if (i + 8 < count) PrefetchArticle(items[i + 8]);
    const TArticle* a = items[i];
    TRowKey& k = keys[i];
    k.index = static_cast<uint32_t>(i);
    k.mix = 0;
    k.flags = 0;
    k.spare = 0;
    const uint32_t subject = subjects.Slot(a->FSubject);
    if (subject == prefixes.subjects.size()) prefixes.AddSubject(subjects.String(subject));
    subjectSlot[i] = subject;
    nameSlot[i] = names.Slot(a->FFileName);
    if (byAuthor) authorSlot[i] = authors.Slot(a->FFrom);
    switch (order) {
      case TRowOrder::Subject:
      case TRowOrder::FileName:
      case TRowOrder::Author: k.primary = 0; break;
      case TRowOrder::Size: k.primary = Biased64(a->SortSize(useFileSizes)); break;
      case TRowOrder::Date: k.primary = Biased32(a->FDate); break;
      case TRowOrder::SetSize: k.primary = Biased64(a->SetTotalSize()); break;
    }
    uint32_t w[kWords] = {};
    const TSubjectInfo& si = prefixes.subjects[subject];
    const bool tokenized = (a->FFlags & afTokenized) != 0;
    if (subject != 0 && !(tokenized ? si.tokenOk : si.plainOk)) {
      k.flags = kKeyFallback;
    } else if (subject != 0) {
      if (tokenized && si.reply) k.flags |= kKeyReply;
      for (int j = 0; j < si.levels; ++j) {
        const uint32_t at = si.first + static_cast<uint32_t>(j);
        w[2 * j] = prefixes.level[at];  // the prefix id until the ranks are known
        switch (prefixes.code[at]) {
          case 0: break;
          case kCodeSetNumber:
          case kCodeSetOf: w[2 * j + 1] = Pair(a->FFileCount, a->FFileNo); break;
          case kCodeFileName: break;  // the name's rank, below
          case kCodePart: w[2 * j + 1] = Pair(a->FParts, a->FPart); break;
          default: w[2 * j + 1] = Biased32(a->FFileSize); break;
        }
      }
    }
    std::memcpy(k.w, w, sizeof k.w);
    std::memcpy(tails[i].data(), w + kHead, sizeof(TTail));
  }
  names.RankBy(TextOrder);
  if (byAuthor) authors.RankBy(TextOrder);
  prefixes.Finish();

  bool anyMixed = false;
  for (size_t i = 0; i < count; ++i) {
    TRowKey& k = keys[i];
    const uint64_t name = names.RankOf(nameSlot[i]);
    if (byName) k.primary = byAuthor ? authors.RankOf(authorSlot[i]) << 32 | name : name;
    if (subjectSlot[i] == 0 || (k.flags & kKeyFallback)) continue;
    const TSubjectInfo& si = prefixes.subjects[subjectSlot[i]];
    TTail& tail = tails[i];
    for (int j = 0; j < si.levels; ++j) {
      const uint32_t at = si.first + static_cast<uint32_t>(j);
      const uint32_t rank = prefixes.RankOf(prefixes.level[at]);
      uint32_t& r = 2 * j < kHead ? k.w[2 * j] : tail[static_cast<size_t>(2 * j - kHead)];
      r = rank + 1;
      if (prefixes.info[rank].mixed) k.mix = static_cast<uint16_t>(k.mix | 1u << j);
      if (prefixes.code[at] == kCodeFileName) {
        uint32_t& v = 2 * j + 1 < kHead ? k.w[2 * j + 1] : tail[static_cast<size_t>(2 * j + 1 - kHead)];
        v = static_cast<uint32_t>(name);
      }
    }
    anyMixed = anyMixed || k.mix != 0;
  }
  std::vector<uint32_t>().swap(nameSlot);
  std::vector<uint32_t>().swap(authorSlot);
  std::vector<uint32_t>().swap(subjectSlot);

  const std::vector<TArticle*> articles(items, items + count);
  std::vector<uint32_t> renderedAt(anyMixed ? count : 0, 0);
  std::deque<std::string> rendered;
  TKeyOrder cmp{prefixes.info.data(), tails.data(), articles.data(), &renderedAt, &rendered};
  SortRange(keys.data(), 0, static_cast<ptrdiff_t>(count) - 1, cmp, descending);
  for (size_t i = 0; i < count; ++i) items[i] = articles[keys[i].index];
}

}  // namespace skerry
