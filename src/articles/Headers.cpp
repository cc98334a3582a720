// Header retrieval: GROUP and XHDR answers, the merge across servers by
// Message-ID, header batches and the end of a server's retrieval.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "articles/ArtList.h"
#include "articles/Results.h"
#include "foundation/ErrorLog.h"
#include "foundation/Globals.h"
#include "nntp/Connection.h"
#include "articles/ArtListServers.h"
#include "articles/WorkCrew.h"

namespace skerry {

namespace {

enum THeaderKind { kHdrMessageId, kHdrSubject, kHdrLines, kHdrFrom, kHdrDate, kHdrUnknown };

constexpr int64_t kUnknown = std::numeric_limits<int64_t>::max();
constexpr int64_t kNumberLimit = std::numeric_limits<int32_t>::max();

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number at p (optional sign); false when there are no digits. A value
// beyond 31 bits is absurd (false), or with `wide` is kept as a 64-bit value, any
// number of digits reading as a value beyond 31 bits.
bool ReadNumber(const char*& p, const char* end, int64_t& v, bool wide = false) {
  bool neg = false;
  if (p < end && (*p == '-' || *p == '+')) neg = *p++ == '-';
  if (p >= end || !IsDigit(*p)) return false;
  v = 0;
  while (p < end && IsDigit(*p)) {
    if (v > kNumberLimit) {
      if (!wide) return false;
      ++p;
      continue;
    }
    v = v * 10 + (*p++ - '0');
  }
  if (v > kNumberLimit && !wide) return false;
  if (neg) v = -v;
  return true;
}

void SkipSpaces(const char*& p, const char* end) {
  while (p < end && *p == ' ') ++p;
}

// One data line of an XHDR answer: number, spaces, value (trailing characters below '!' cut).
struct TLine {
  int64_t number;
  char* value;
  size_t length;
};

// Walks the lines of a piece; lines whose number cannot be read are skipped.
class TLineReader {
 public:
  TLineReader(char* data, size_t length) : p_(data), end_(data + length) {}
  bool Next(TLine& line) {
    while (p_ < end_) {
      char* start = p_;
      char* eol = static_cast<char*>(std::memchr(p_, '\n', static_cast<size_t>(end_ - p_)));
      char* lineEnd = eol ? eol : end_;
      p_ = eol ? eol + 1 : end_;
      const char* q = start;
      int64_t n;
      if (!ReadNumber(q, lineEnd, n) || n < 0) continue;
      SkipSpaces(q, lineEnd);
      char* v = start + (q - start);
      char* e = lineEnd;
      while (e > v && static_cast<unsigned char>(e[-1]) < '!') --e;
      line = {n, v, static_cast<size_t>(e - v)};
      return true;
    }
    return false;
  }

 private:
  char* p_;
  char* end_;
};

int HeaderKind(const std::string& command) {
  static const char* const names[] = {"Message-ID", "Subject", "Lines", "From", "Date"};
  if (command.find(" :lines ", 1) != std::string::npos) return kHdrLines;  // the server's own line count
  for (int k = 0; k < 5; ++k)
    if (command.find(names[k], 1) != std::string::npos) return k;
  return kHdrUnknown;
}

// The range of an "xhdr <Header> <from>-<to>" command.
bool CommandRange(const std::string& command, int64_t& from, int64_t& to) {
  const size_t sp = command.rfind(' ');
  if (sp == std::string::npos) return false;
  const char* p = command.c_str() + sp + 1;
  const char* end = command.c_str() + command.size();
  if (!ReadNumber(p, end, from) || p >= end || *p != '-') return false;
  ++p;
  return ReadNumber(p, end, to) && p == end;
}

// A Lines value: everything up to the next digit is skipped; 0 counts as 1. A value
// without digits ("(none)", empty) or beyond 31 bits is unknown: -1.
int32_t LinesValue(const char* v, size_t length) {
  const char* p = v;
  const char* end = v + length;
  while (p < end && !IsDigit(*p)) ++p;
  int64_t n = 0;
  if (!ReadNumber(p, end, n)) return -1;
  return n == 0 ? 1 : static_cast<int32_t>(n);
}

// The highest article number the per-server arrays take: base + length stays a
// 32-bit number.
constexpr int64_t kHighestNumber = kNumberLimit - 1;

// The NextBatch steps and the header kind each asks for.
constexpr int kStepKind[6] = {kHdrMessageId, kHdrLines, kHdrSubject, kHdrSubject, kHdrFrom, kHdrDate};

uint32_t ServerBit(int s) { return 1u << s; }

// How many entries ahead of the line being read an answer asks for the article.
constexpr int64_t kAheadInAnswer = 8;

}  // namespace

// ---------------------------------------------------------------- helpers

// A subject line of an answer for an article without a subject, parsed with the others of its piece.
struct TPendingSubject {
  TArticle* article;
  std::string_view text;
  int64_t index;  // the entry in the server's array
};

// A Date line of an answer for an article without a date, parsed with the others of its piece.
struct TPendingDate {
  TArticle* article;
  char* value;
  char* end;
  int64_t index;  // the entry in the server's array
};

// Work on a list's items during an answer (a friend of the list).
class THeaderAnswer {
 public:
  // Parses the pending dates into the articles (article lock exclusive), long runs on the
  // list's crew; the messages of values that cannot be read are logged in line order.
  static void ParseDates(TArtList& list, std::vector<TPendingDate>& pending);
  // `newSorted`, when given: the items appended since the last sort with their keys, sorted
  // by key and Message-ID (as FindAll took the Message-IDs of the piece).
  static void SortNewItems(TArtList& list, bool lastPiece,
                           std::vector<std::pair<TIdKey, TArticle*>>* newSorted = nullptr);
  // Parses the pending subjects (article lock exclusive), long runs on the list's crew,
  // and shares them in their order.
  static void ParseSubjects(TArtList& list, int s, std::vector<TPendingSubject>& pending);

 private:
  static void MergeRuns(TArtList& list, size_t from, size_t middle, size_t end);
};

// Merges the sorted ranges FItems[from, middle) and FItems[middle, end) (with their keys
// when the keys are in use) into one sorted range, stably: of equal Message-IDs the items
// of the first range stay in front.
//
// The merge runs from the back: each item of the second range, from the largest, finds its
// place among the first range's items not moved yet, galloping back from the place of the
// previous one, and the items above that place move up as one block. Only pointers move.
void THeaderAnswer::MergeRuns(TArtList& list, size_t from, size_t middle, size_t end) {
  if (middle <= from || end <= middle) return;
  TArticle** items = list.FItems.data();
  const bool keyed = list.SortKeysValid() && list.FSortKeys.size() >= end;
  TIdKey* keys = keyed ? list.FSortKeys.data() : nullptr;
  const size_t added = end - middle;
  const std::vector<TArticle*> fresh(items + middle, items + end);
  std::vector<TIdKey> freshKeys;
  if (keyed) freshKeys.assign(keys + middle, keys + end);
  // Three-way order of the item at i against the j-th item of the second range.
  auto compare = [&](size_t i, size_t j) {
    if (keyed) {
      const int c = CompareIdKeys(keys[i], freshKeys[j]);
      if (c != 0) return c;
    }
    return CompareStr(StrView(items[i]->FMessageID), StrView(fresh[j]->FMessageID));
  };
  size_t rest = middle;  // items[from, rest) are the first range's items not moved yet
  size_t write = end;
  for (size_t j = added; j > 0; --j) {
    // The first item of [from, rest) that orders after fresh[j - 1] (rest when none does).
    size_t lo = from, hi = rest;
    for (size_t step = 1; step <= rest - from; step <<= 1) {
      const size_t i = rest - step;
      if (compare(i, j - 1) <= 0) {
        lo = i + 1;
        break;
      }
      hi = i;
    }
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (compare(mid, j - 1) <= 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    const size_t move = rest - lo;
    write -= move;
    if (move > 0) {
      std::memmove(items + write, items + lo, move * sizeof(TArticle*));
      if (keyed) std::memmove(keys + write, keys + lo, move * sizeof(TIdKey));
    }
    rest = lo;
    --write;
    items[write] = fresh[j - 1];
    if (keyed) keys[write] = freshKeys[j - 1];
    if (rest == from) {
      // Every item of the first range is in place: the rest of the second range goes in front.
      std::copy(fresh.begin(), fresh.begin() + static_cast<ptrdiff_t>(j - 1), items + from);
      if (keyed) std::copy(freshKeys.begin(), freshKeys.begin() + static_cast<ptrdiff_t>(j - 1), keys + from);
      break;
    }
  }
}

// SortItems for an answer piece: the items appended since the last sort are sorted and
// merged into the run of the current answers, and the run into the sorted part after the
// last piece of an answer or once it has grown past an eighth of the sorted part. The
// result is the order of sorting the sorted part, then the new items of each piece, and
// merging them stably: of equal Message-IDs the older items come first.
void THeaderAnswer::SortNewItems(TArtList& list, bool lastPiece, std::vector<std::pair<TIdKey, TArticle*>>* newSorted) {
  const bool run = list.RunValid();
  if (list.FSorted <= 0 || (list.FSorted >= list.FCount && !run)) {
    list.SortItems();
    return;
  }
  const size_t sorted = static_cast<size_t>(list.FSorted);
  const size_t runEnd = static_cast<size_t>(list.SortedEnd());
  const size_t count = static_cast<size_t>(list.FCount);
  list.SetStatus("Sorting articles...");
  {
    TWriteLock art(list.FArtLock);
    TArticle** items = list.FItems.data();
    // The new items are sorted by their keys when no two of them share a Message-ID (every
    // sort then gives the one order); with equal ones QuickSort orders them as SortItems does.
    const size_t added = count - runEnd;
    auto order = [](const std::pair<TIdKey, TArticle*>& a, const std::pair<TIdKey, TArticle*>& b) {
      const int c = CompareIdKeys(a.first, b.first);
      return c != 0 ? c : CompareStr(StrView(a.second->FMessageID), StrView(b.second->FMessageID));
    };
    std::vector<std::pair<TIdKey, TArticle*>> fresh;
    if (newSorted && newSorted->size() == added) {
      fresh = std::move(*newSorted);  // in this order already
    } else {
      fresh.resize(added);
      for (size_t i = 0; i < added; ++i)
        fresh[i] = {MakeIdKey(StrView(items[runEnd + i]->FMessageID)), items[runEnd + i]};
      std::sort(fresh.begin(), fresh.end(), [&](const auto& a, const auto& b) { return order(a, b) < 0; });
    }
    bool equal = false;
    for (size_t i = 1; i < added && !equal; ++i) equal = order(fresh[i - 1], fresh[i]) == 0;
    if (equal) {
      QuickSort(items + runEnd, static_cast<int32_t>(added), MessageIdOrder);
      for (size_t i = 0; i < added; ++i) fresh[i] = {MakeIdKey(StrView(items[runEnd + i]->FMessageID)), items[runEnd + i]};
    } else {
      for (size_t i = 0; i < added; ++i) items[runEnd + i] = fresh[i].second;
    }
    // The keys (when in use) and the run take in the new items; MergeRuns keeps both in step.
    if (list.SortKeysValid()) {
      list.FSortKeys.resize(count);
      for (size_t i = 0; i < added; ++i) list.FSortKeys[runEnd + i] = fresh[i].first;
    } else {
      list.DropSortKeys();
    }
    list.FRunStart = list.FSorted;
    list.FRunEnd = list.FCount;
    MergeRuns(list, sorted, runEnd, count);
    if (lastPiece || (count - sorted) * 8 > sorted) {
      MergeRuns(list, 0, sorted, count);
      list.FSorted = list.FCount;
      list.ClearRun();
    }
  }
  list.SetStatus("");
}

namespace {

// Below this many lines the threads of a list's crew would cost more than they save.
constexpr size_t kCrewFrom = 1024;

// The list's crew for n lines of a piece, started on first use; none for a short piece.
TWorkCrew* CrewFor(std::unique_ptr<TWorkCrew>& crew, size_t n) {
  if (n < kCrewFrom) return nullptr;
  if (!crew) {
    const int helpers = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u)) - 1;
    if (helpers > 0) crew = std::make_unique<TWorkCrew>(helpers);
  }
  return crew.get();
}

}  // namespace

void THeaderAnswer::ParseDates(TArtList& list, std::vector<TPendingDate>& pending) {
  const size_t n = pending.size();
  if (n == 0) return;
  TWorkCrew* crew = CrewFor(list.FParseCrew, n);
  const size_t parts = crew ? static_cast<size_t>(crew->Helpers() + 1) * 4 : 1;
  if (crew) LocalOffset();  // read once here, before the threads ask for it
  std::vector<std::vector<std::string>> messages(parts);
  auto parse = [&](int part) {
    const size_t from = n * static_cast<size_t>(part) / parts, to = n * (static_cast<size_t>(part) + 1) / parts;
    for (size_t i = from; i < to; ++i) {
      char* cursor = pending[i].value;
      const TDateTime dt = ParseDate(cursor, pending[i].end, &messages[static_cast<size_t>(part)]);
      const int32_t dos = DosOrZero(dt == 0 ? NowLocal() : dt);
      pending[i].article->FDate = dos != 0 ? dos : DosToday();
    }
  };
  if (crew)
    crew->Run(static_cast<int>(parts), parse);
  else
    parse(0);
  for (const auto& part : messages)
    for (const std::string& m : part) LogError(m);
  pending.clear();
}

void THeaderAnswer::ParseSubjects(TArtList& list, int s, std::vector<TPendingSubject>& pending) {
  const size_t n = pending.size();
  if (n == 0) return;
  TWorkCrew* crew = CrewFor(list.FParseCrew, n);
  // Each part is a run of lines with its own text buffer; a few parts per thread even out their speeds.
  const size_t parts = crew ? static_cast<size_t>(crew->Helpers() + 1) * 4 : 1;
  std::vector<std::string>& bytes = list.FParseBytes;
  bytes.resize(parts);
  for (std::string& b : bytes) b.clear();
  struct TParsed {
    TParsedSubject subject;
    size_t hashes[2];  // of the file name (the one found, else the article's) and of the subject
  };
  std::vector<TParsed> parsed(n);
  // Each article on its own: the line's sizes and subject; the hashes of the strings to share.
  auto parse = [&](int part) {
    const size_t from = n * static_cast<size_t>(part) / parts, to = n * (static_cast<size_t>(part) + 1) / parts;
    for (size_t i = from; i < to; ++i) {
      TArticle& a = *pending[i].article;
      const std::string_view text = pending[i].text;
      // A subject after the Lines answer may tell that the lines were yEnc lines.
      if (a.FLines > 0 && SaysYenc(text)) list.YencSubjectAfterLines(&a);
      TParsed& p = parsed[i];
      ParseSubjectText(a, text, bytes[part], p.subject);
    }
    // The texts are complete now (appending may have moved them).
    const std::string_view all = bytes[part];
    for (size_t i = from; i < to; ++i) {
      TParsed& p = parsed[i];
      p.hashes[0] = TStringShare::Hash(p.subject.parsed && p.subject.newName
                                           ? all.substr(p.subject.nameAt, p.subject.nameLength)
                                           : pending[i].article->FFileName.view());
      p.hashes[1] = TStringShare::Hash(all.substr(p.subject.subjectAt, p.subject.subjectLength));
    }
  };
  if (crew)
    crew->Run(static_cast<int>(parts), parse);
  else
    parse(0);
  // In the order of the lines, as one line after the other would have them: the string
  // share and the neighbours' subjects.
  constexpr size_t kAhead = 8;
  for (size_t part = 0; part < parts; ++part) {
    const size_t from = n * part / parts, to = n * (part + 1) / parts;
    for (size_t i = from; i < to; ++i) {
      if (i + kAhead < n) {
        list.FStrings.Prefetch(parsed[i + kAhead].hashes[1]);
        list.FStrings.Prefetch(parsed[i + kAhead].hashes[0]);
      }
      TArticle* a = pending[i].article;
      const TParsed& p = parsed[i];
      // A subject the list holds already needs no search among the neighbours.
      if (FinishParsedSubject(*a, p.subject, bytes[part], &list.FStrings, p.hashes)) continue;
      if (p.subject.parsed)
        list.ShareSubject(a, s, static_cast<int32_t>(pending[i].index), p.hashes[1], p.hashes[0]);
      else
        list.ShareSubject(a, s, static_cast<int32_t>(pending[i].index));
    }
  }
  pending.clear();
}

uint32_t TArtList::CarriedBy() const {
  return gArtListLinks.ServerSet ? gArtListLinks.ServerSet(FName) : kAllServers;
}

void TArtList::HandOver(TConnection* connection) {
  if (gArtListLinks.ConnectionReady)
    gArtListLinks.ConnectionReady(connection);
  else
    connection->ConnectionReady();
}

void TArtList::SendXhdr(TConnection* connection, const char* header, int64_t from, int64_t to) {
  const std::string command = std::string("xhdr ") + header + " " + std::to_string(from) + "-" + std::to_string(to);
  connection->Request(this, command, kReqHeaders, static_cast<int32_t>(to - from + 1), true);
}

// Entry `index` of server s is not on the server: an article made by a Lines header
// (no Message-ID, only in this array) is freed, any other forgets the server.
void TArtList::RemoveEntry(int s, int64_t index) {
  auto& arts = FServerArts[s];
  TArticle* a = arts[static_cast<size_t>(index)];
  if (!a) return;
  if (StrLen(a->FMessageID) == 0) {
    arts[static_cast<size_t>(index)] = nullptr;
    delete a;
  } else {
    ForgetSlot(a, s, static_cast<int32_t>(index));
  }
  FCountsDirty = true;
}

void TArtList::ForgetEntries(int s, int64_t from, int64_t to) {
  const int64_t size = static_cast<int64_t>(FServerArts[s].size());
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, size - 1);
  for (int64_t k = from; k <= to; ++k) RemoveEntry(s, k);
}

// Puts `article` into entry `index` of server s with its number. An article holds at
// most one entry per server: an entry it held under another number is cleared.
void TArtList::Attach(int s, int64_t index, TArticle* article) {
  if (s < 0 || s >= kArtListServers) return;
  auto& arts = FServerArts[s];
  const int32_t old = article->ServerNumber(s);
  const int32_t number = static_cast<int32_t>(FBase[s] + index);
  if (old > 0 && old != number) {
    const int64_t k = static_cast<int64_t>(old) - FBase[s];
    if (k >= 0 && k < static_cast<int64_t>(arts.size()) && arts[static_cast<size_t>(k)] == article)
      arts[static_cast<size_t>(k)] = nullptr;
  }
  arts[static_cast<size_t>(index)] = article;
  article->SetServerNumber(s, number);
  article->FFlags &= ~afExpired;
  BatchHintsStale();
}

// ---------------------------------------------------------------- size rules

namespace {

// The part size a Lines value gives, for uuencoded or for yEnc lines.
int32_t LinesEstimate(int32_t lines, bool yenc) {
  return static_cast<int32_t>(std::min<int64_t>(yenc ? SizeFromYencLines(lines) : SizeFromLines(lines), kNumberLimit));
}

// The line count an estimate for uuencoded lines was made from, 0 when `size` is none
// (of a round count of lines, the lowest of the ten that give it).
int32_t UuLinesOf(int32_t size) {
  if (size <= 0) return 0;
  if (size <= 1000) return size % 25 == 0 ? size / 25 : 0;
  if (size % 45000 == 0) return std::max(size / 45000 * 1000, 1001);
  return (size + 90) % 45 == 0 ? (size + 90) / 45 : 0;
}

// Whether the Lines values of the article are taken for yEnc lines: the decoder or the
// subject says the post is yEnc, or its part size is the estimate for yEnc lines of its
// line count (an article that lost its subject when it expired everywhere).
bool SizedAsYenc(const TArticle* a) {
  return a->IsYenc() || (a->FLines > 3 && a->FPartSize == LinesEstimate(a->FLines, true));
}

// The last steps of the size rule: the part size, and for a single part the file size
// and the suspicion, from the estimate sz of `lines` lines.
void TakeLinesSize(TArticle* a, int32_t sz, int32_t lines, bool yenc) {
  if (a->IsMultiPart()) {
    if (!((a->FFlags & afDownloaded) && a->FPartSize != 0)) {
      a->FPartSize = sz;
      a->FLines = lines;
    }
    return;
  }
  a->FPartSize = sz;
  a->FLines = lines;
  if (a->FFileSize <= 0) {
    if (sz <= 2000)
      a->FFlags = (a->FFlags | afSuspiciousSize) & ~(afExactSize | afApproxSize);
    else
      a->FFileSize = sz;
  }
  const bool fits = yenc ? YencSizeFits(sz, a->FFileSize) : SizeFits(sz, a->FFileSize);
  if (a->FFileSize > 0 && !fits && StrView(a->FFileName).find(".csv") == std::string::npos)
    a->FFlags = (a->FFlags | afSuspiciousSize) & ~(afExactSize | afApproxSize);
}

// The sizes that `lines` lines gave the article as uuencoded lines (before its encoding
// was known) are taken again as yEnc lines. Nothing when its part size is not that
// estimate (it came from elsewhere, or the article is downloaded).
void RetakeAsYenc(TArticle* a, int32_t lines) {
  const int32_t uu = LinesEstimate(lines, false);
  if (lines <= 3 || a->FPartSize != uu || (a->FFlags & afDownloaded)) return;
  if (!a->IsMultiPart() && a->FFileSize == uu) a->FFileSize = 0;
  a->FFlags &= ~afSuspiciousSize;
  TakeLinesSize(a, LinesEstimate(lines, true), lines, true);
}

}  // namespace

void TArtList::ApplyLines(TArticle* article, int s, int32_t lines) {
  TArticle* a = article;
  if (lines == 0) return;
  const bool yenc = SizedAsYenc(a);
  if (yenc && a->FPartSize > 0) {
    // The size held may still be an estimate for uuencoded lines: of the line count it was
    // taken from, or (read from a cache) of a count close to this one.
    int32_t old = a->FLines;
    if (old == 0) {
      old = UuLinesOf(a->FPartSize);
      if (std::abs(static_cast<int64_t>(old) - lines) > lines / 16) old = 0;
    }
    if (old > 0) RetakeAsYenc(a, old);
  }
  const int32_t sz = LinesEstimate(lines, yenc);
  if (sz == a->FPartSize) {
    a->FLines = lines;
    return;
  }
  if (a->FPartSize > 0) {
    const uint32_t have = static_cast<uint32_t>(a->FPartSize), got = static_cast<uint32_t>(sz);
    if (got < have) {
      if (have - got > 1000 && have / 16 < have - got) {
        if (gDebug)
          LogError("Debug: Expired article \"" + a->GetSubject() + "\" from server number " + std::to_string(s) +
                   " due to size difference (" + std::to_string(sz) + " vs " + std::to_string(a->FPartSize) +
                   " bytes).");
        ForgetOnServer(a, s);
      }
      return;
    }
    if (got - have > 1000 && got / 16 < got - have) {
      if (gDebug)
        LogError("Debug: Expired article \"" + a->GetSubject() + "\" from all other servers except number " +
                 std::to_string(s) + " due to size difference (" + std::to_string(sz) + " vs " +
                 std::to_string(a->FPartSize) + " bytes).");
      const int n = static_cast<int>(std::min<size_t>(a->FArtNums.Count(), kArtListServers));
      for (int i = 0; i < n; ++i)
        if (i != s) ForgetOnServer(a, i);
    }
    a->FFlags &= ~afSuspiciousSize;
  }
  TakeLinesSize(a, sz, lines, yenc);
}

void TArtList::YencSubjectAfterLines(TArticle* a) {
  if (a->FLines > 0 && StrLen(a->FSubject) == 0 && !(a->FFlags & afYenc)) RetakeAsYenc(a, a->FLines);
}

bool TArtList::MergeSizes(TArticle* article, TArticle* other, int s) {
  const int32_t a = other->FPartSize, b = article->FPartSize;
  if (a == b || a == 0) return false;
  if (b == 0) {
    article->FPartSize = a;
    article->FFileSize = other->FFileSize;
    article->FLines = other->FLines;
    return false;
  }
  const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  if (a > b) {
    if (ua - ub > 1000 && ua / 16 < ua - ub) {
      if (gDebug)
        LogError("Debug: Expired article \"" + article->GetSubject() + "\" from all other servers except number " +
                 std::to_string(s) + " due to size difference (" + std::to_string(a) + " vs " + std::to_string(b) +
                 " bytes).");
      const int n = static_cast<int>(std::min<size_t>(article->FArtNums.Count(), kArtListServers));
      for (int i = 0; i < n; ++i)
        if (i != s) ForgetOnServer(article, i);
    }
    article->FFlags &= ~afSuspiciousSize;
    article->FPartSize = a;
    article->FFileSize = other->FFileSize;
    article->FLines = other->FLines;
    return false;
  }
  if (ub - ua > 1000 && ub / 16 < ub - ua) {
    if (gDebug)
      LogError("Debug: Expired article \"" + article->GetSubject() + "\" from server number " + std::to_string(s) +
               " due to size difference (" + std::to_string(a) + " vs " + std::to_string(b) + " bytes).");
    ForgetOnServer(article, s);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- refresh

void TArtList::StartRefresh() {
  {
    TWriteLock list(sync_);
    FRefreshing = false;
    FLinesDone = 0;
    FDone = 0;
    FGroupRefused = 0;
    std::fill(std::begin(FRefusedHeaders), std::end(FRefusedHeaders), 0);
    std::fill(std::begin(FRereads), std::end(FRereads), 0);
  }
  const uint32_t carried = CarriedBy();
  if (GroupHas(FGroup, kGfConnectOnDemand)) {
    bool usable = false;
    for (int i = 0; i < artsrv::Count() && i < kArtListServers; ++i)
      if ((carried >> i) & 1u && artsrv::Usable(i)) usable = true;
    if (usable) {
      TWriteLock list(sync_);
      FRefreshing = true;
    }
    if (gArtListLinks.Dispatch) gArtListLinks.Dispatch();
    return;
  }
  const std::vector<TConnection*> ready = artsrv::ReadyConnections(carried);
  for (TConnection* c : ready) {
    {
      TWriteLock list(sync_);
      FRefreshing = true;
    }
    OfferHeaders(c);
  }
}

bool TArtList::OfferHeaders(TConnection* connection) {
  const int s = artsrv::Index(connection);
  if (s < 0 || s >= kArtListServers || !CarriesGroup(s)) return false;
  {
    TReadLock list(sync_);
    if (FFetching & ServerBit(s)) return false;
    if (FDone & ServerBit(s)) return false;
    if (GroupRefusedBy(s)) return false;
  }
  connection->Request(this, "group " + FName, kReqGroup, 0, false);
  return true;
}

// ---------------------------------------------------------------- answers

void TArtList::ProcessResponse(TRHandler* handler, TConnection* connection, uint8_t piece,
                               const std::string& command, char* data, size_t length, const std::string& status) {
  TConnection* const server = connection;
  const int s = artsrv::Index(server);
  if (s < 0 || s >= kArtListServers) return;
  SetStatus("Handling a response from \"" + artsrv::Name(server) + "\"");
  int code = 500;
  if (status.size() >= 3 && IsDigit(status[0]) && IsDigit(status[1]) && IsDigit(status[2]))
    code = (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
  if (command.rfind("group", 0) == 0) {
    HandleGroupAnswer(connection, code, status);
    return;
  }
  if (command.rfind("article", 0) == 0 || command.rfind("body", 0) == 0) {
    // The decoder may clear header values (a size, a subject): while an article answer
    // is handled NextBatch scans the arrays in full, and its remembered ranges end with it.
    struct TArticleAnswer {
      TArtList& list;
      explicit TArticleAnswer(TArtList& l) : list(l) { ++list.FArticleAnswers; }
      ~TArticleAnswer() {
        list.BatchHintsStale();
        --list.FArticleAnswers;
      }
    } answer(*this);
    HandleArticleAnswer(handler, connection, command, data, length, status, code);
    return;
  }
  if (command.rfind("xhdr", 0) != 0) return;
  int64_t from, to;
  if (!CommandRange(command, from, to)) {
    // Not a command of this list: drop the answer and close the connection.
    if (piece != kPieceMore) {
      connection->Log("Malformed header command \"" + command + "\"!");
      connection->Terminate();
    }
    return;
  }
  {
    TReadLock list(sync_);
    from = std::max<int64_t>(from, FBase[s]);
    to = std::min<int64_t>(to, static_cast<int64_t>(FBase[s]) + static_cast<int64_t>(FServerArts[s].size()) - 1);
  }
  const int kind = HeaderKind(command);
  if (code / 100 != 2 && kind == kHdrLines && command.find(" :lines ") != std::string::npos) {
    // A server that does not give ":lines" after all: its Lines values come from the
    // next source for the rest of the run (each source is tried once).
    if (piece == kPieceMore) return;
    connection->Log("Header request \"" + command + "\" refused: " + status);
    FLastBatch[s].clear();
    const std::string next = artsrv::LinesGaveNothing(server, ":lines");
    if (!next.empty() && to >= from) {
      SetStatus("Waiting for Lines headers from \"" + artsrv::Name(server) + "\"...");
      SendXhdr(connection, next.c_str(), from, to);
      return;
    }
    SetStatus("");
    NextBatch(connection);
    return;
  }
  if (code / 100 != 2) {
    // A refusal says nothing about the articles of the range: nothing is removed. The
    // server is not asked for this header again in this refresh (it would refuse again);
    // the other headers go on.
    if (piece == kPieceMore) return;
    bool first;
    {
      TWriteLock list(sync_);
      first = !(FRefusedHeaders[s] & (1u << kind));
      FRefusedHeaders[s] |= static_cast<uint8_t>(1u << kind);
    }
    if (first) connection->Log("Header request \"" + command + "\" refused: " + status);
    SetStatus("");
    FLastBatch[s].clear();
    NextBatch(connection);
    return;
  }
  if (kind == kHdrMessageId)
    HandleMessageIds(connection, s, piece, from, to, data, length);
  else
    HandleHeaders(connection, s, kind, piece, from, to, data, length, command);
}

void TArtList::HandleGroupAnswer(TConnection* connection, int code, const std::string& status) {
  TConnection* const server = connection;
  const int s = artsrv::Index(server);
  if (code == 480) {
    connection->SetGroup("");
    connection->Terminate();
    artsrv::SetError(server);
    return;
  }
  if (code != 211) {
    // 411 (no such group) and every other refusal: asking again would only be refused
    // again, so the server is done with this group for this refresh. One 411 changes
    // nothing stored: the server may carry the group again tomorrow (or answered
    // 411 by mistake), and its articles stay.
    connection->SetGroup("");
    GroupRefused(connection, s, status);
    return;
  }
  const char* p = status.c_str() + 3;
  const char* end = status.c_str() + status.size();
  int64_t count, low, high;
  SkipSpaces(p, end);
  bool ok = ReadNumber(p, end, count, true);
  SkipSpaces(p, end);
  ok = ok && ReadNumber(p, end, low, true);
  SkipSpaces(p, end);
  ok = ok && ReadNumber(p, end, high, true);
  if (!ok) {
    connection->SetGroup("");
    GroupRefused(connection, s, "malformed answer \"" + status + "\"");
    return;
  }
  const int64_t hdrCnt = std::max<int64_t>(artsrv::HdrCnt(server), 1);
  if (count >= hdrCnt) count = hdrCnt - 1;
  if (count < 0) count = 0;
  if (low < 0 || low > high || high - low >= hdrCnt) low = high - count;
  if (low < 1) low = 1;
  if (high < low - 1) high = low - 1;
  if (high > kHighestNumber) {
    // Numbers the per-server array cannot hold: nothing is read from this server.
    connection->SetGroup("");
    GroupRefused(connection, s, "article numbers out of range in \"" + status + "\"");
    return;
  }
  // The group asked for is selected (the name in the answer is only informative, and
  // a server may leave it out or write it in another case).
  connection->SetGroup(FName);

  int64_t last = 0;
  bool extend = false, busy = false;
  int64_t first = 0;
  {
    TWriteLock list(sync_);
    FHost[s] = artsrv::Host(server);
    busy = (FFetching & ServerBit(s)) != 0;
    if (!busy) FMismatch[s] = false;  // a new retrieval of the server starts
    if (!busy) {
      // The array changes size or base here: the article lock guards its entries.
      TWriteLock art(FArtLock);
      BatchHintsStale();
      if (!(FDone & ServerBit(s))) FFetching |= ServerBit(s);
      auto& arts = FServerArts[s];
      if (arts.empty()) {
        FBase[s] = static_cast<int32_t>(low);
        last = low - 1;
      } else {
        const int64_t highest = static_cast<int64_t>(FBase[s]) + static_cast<int64_t>(arts.size()) - 1;
        last = highest < low ? low - 1 : highest;
        SetStatus("Removing expired articles (expired on \"" + artsrv::Name(server) + "\")...");
        if (low > highest || FBase[s] > high) {
          ForgetEntries(s, 0, static_cast<int64_t>(arts.size()) - 1);
          arts.clear();
          FBase[s] = static_cast<int32_t>(low);
          last = low - 1;
        } else if (FBase[s] < low) {
          const int64_t drop = low - FBase[s];
          ForgetEntries(s, 0, drop - 1);
          arts.erase(arts.begin(), arts.begin() + drop);
          FBase[s] = static_cast<int32_t>(low);
        }
      }
      SetStatus("");
      if (high > last) {
        const int64_t need = high - FBase[s] + 1;
        if (need > static_cast<int64_t>(arts.size())) {
          FLinesDone &= ~ServerBit(s);
          arts.resize(static_cast<size_t>(need), nullptr);
        }
        first = std::max<int64_t>(last, FBase[s]);
        extend = true;
      }
    }
  }
  // Another connection fetches this server's headers. (The connection is handed
  // back outside the list lock: the dispatcher takes the registry lock first.)
  if (busy) {
    HandOver(connection);
    return;
  }
  if (extend) {
    SetStatus("Waiting for Message-ID headers from \"" + artsrv::Name(server) + "\"...");
    FLastBatch[s].clear();
    SendXhdr(connection, "Message-ID", first, high);
    return;
  }
  bool done;
  {
    TReadLock list(sync_);
    done = (FDone & ServerBit(s)) != 0;
  }
  if (done)
    HandOver(connection);
  else
    NextBatch(connection);
}

void TArtList::HandleMessageIds(TConnection* connection, int s, uint8_t piece, int64_t from, int64_t to, char* data,
                                size_t length) {
  TConnection* const server = connection;
  const bool lastPiece = piece != kPieceMore;
  bool mismatch, reread = false;
  bool linesDone, done;
  {
    TWriteLock list(sync_);
    auto& arts = FServerArts[s];
    const int64_t base = FBase[s];
    const int64_t size = static_cast<int64_t>(arts.size());
    int64_t next = piece == kPieceWhole ? from : kUnknown;
    TLineReader reader(data, length);
    TLine line;
    std::vector<std::pair<TIdKey, TArticle*>> freshSorted;  // the items this piece appends, sorted
    if (!FMismatch[s] && length > 0) {
      FUnreadDirty = true;
      if (FCount == 0) {
        SetStatus("Generating article list...");
        SetCapacity(static_cast<int32_t>(std::max<int64_t>(0x20000, std::min<int64_t>(to - base + 0x2000, kNumberLimit))));
        next = kUnknown;
        TWriteLock art(FArtLock);
        BatchHintsStale();  // new articles: candidates for every header
        while (reader.Next(line)) {
          const int64_t k = line.number - base;
          if (k < 0 || k >= size) continue;
          if (line.length > 0 && line.value[0] == '<') {
            TArticle*& e = arts[static_cast<size_t>(k)];
            if (!e) e = new TArticle;
            if (StrLen(e->FMessageID) != 0) continue;  // the same number twice
            e->FMessageID = std::string_view(line.value, line.length);
            e->SetServerNumber(s, static_cast<int32_t>(line.number));
            AppendItem(e);
          } else {
            RemoveEntry(s, k);
          }
        }
      } else {
        SetStatus("Combining articles from \"" + artsrv::Name(server) + "\"...");
        // A long answer looks up many Message-IDs: searching by keys pays for making them.
        if (!SortKeysValid() && FSorted > 0 && (to - from + 1) * 8 >= FSorted) BuildSortKeys();
        // With the keys, every Message-ID of the piece is looked up first, in one pass in
        // Message-ID order. The items searched do not change while the piece is read (new
        // ones are appended behind them), so the answers are the ones a lookup per line gives.
        std::vector<TArticle*> foundAll;
        // The keys and lines of the Message-IDs in the order of the search, and the item each
        // line appended: the new items in sorted order, for SortNewItems.
        std::vector<std::pair<TIdKey, uint32_t>> sortedIds;
        std::vector<TArticle*> appended;
        const bool batch = SortKeysValid();
        if (batch) {
          std::vector<std::string_view> ids;
          TLineReader first(data, length);
          while (first.Next(line))
            if (line.length > 0 && line.value[0] == '<') ids.emplace_back(line.value, line.length);
          FindAll(ids, foundAll, &sortedIds);
          appended.assign(ids.size(), nullptr);
        }
        size_t idLine = 0;  // Message-ID lines read so far
        TWriteLock art(FArtLock);
        while (reader.Next(line)) {
          if (line.length > 0 && line.value[0] == '<') ++idLine;
          const int64_t k = line.number - base;
          if (k < 0 || k >= size) {
            next = kUnknown;
            continue;
          }
          if (next != kUnknown) ForgetEntries(s, next - base, k - 1);
          next = line.number + 1;
          const std::string_view value(line.value, line.length);
          if (value.empty() || value[0] != '<') {
            RemoveEntry(s, k);
            continue;
          }
          TArticle* e = arts[static_cast<size_t>(k)];
          if (e && StrLen(e->FMessageID) != 0) {
            if (CompareStr(StrView(e->FMessageID), value) != 0) {
              LogError("Warning! Article MessageID mismatch on server " + artsrv::Name(server) + ", article# " +
                       std::to_string(line.number) + "! Old MessageID is " + std::string(StrView(e->FMessageID)) +
                       ", now received " + std::string(value) + "! Expiring all articles!");
              ForgetEntries(s, 0, size - 1);
              // The held range means nothing any more: the next GROUP reads the server from scratch.
              arts.clear();
              BatchHintsStale();
              FLinesDone &= ~ServerBit(s);
              FDone &= ~ServerBit(s);
              FMismatch[s] = true;
              break;
            }
            continue;
          }
          int32_t index;
          TArticle* found = batch                           ? foundAll[idLine - 1]
                            : FindByMessageId(value, index) ? FItems[static_cast<size_t>(index)]
                                                            : nullptr;
          if (found) DropStatedSize(found);  // an imported article meets its first server
          if (e) {
            if (found) {
              // The entry knows only its Lines value: taken as the found article takes its own.
              if (SizedAsYenc(found)) RetakeAsYenc(e, e->FLines);
              const bool tooSmall = MergeSizes(found, e, s);
              arts[static_cast<size_t>(k)] = nullptr;
              delete e;
              if (!tooSmall) Attach(s, k, found);
            } else if (!(FDone & ServerBit(s))) {
              e->FMessageID = value;
              AppendItem(e);
              if (batch) appended[idLine - 1] = e;
            }
            continue;
          }
          if (!found) {
            if (FDone & ServerBit(s)) continue;
            found = new TArticle;
            found->FMessageID = value;
            AppendItem(found);
            if (batch) appended[idLine - 1] = found;
          }
          Attach(s, k, found);
        }
        if (batch && !FMismatch[s]) {
          for (const auto& [key, at] : sortedIds)
            if (TArticle* a = appended[at]) freshSorted.emplace_back(key, a);
        }
      }
    }
    if (lastPiece && !FMismatch[s] && next != kUnknown) {
      TWriteLock art(FArtLock);
      ForgetEntries(s, next - base, to - base);
    }
    THeaderAnswer::SortNewItems(*this, lastPiece, &freshSorted);
    if (lastPiece) DropSortKeys();
    mismatch = FMismatch[s];
    if (lastPiece) FMismatch[s] = false;
    // A renumbered server is read again from scratch at once (a new GROUP), so that the
    // articles known from it are found again under their new numbers in this refresh.
    // Once per refresh: a server that renumbers on every reading is not read for ever.
    if (lastPiece && mismatch && FRereads[s] == 0 && !FFreeing.load()) {
      ++FRereads[s];
      FFetching &= ~ServerBit(s);
      reread = true;
    }
    linesDone = (FLinesDone & ServerBit(s)) != 0 || (FRefusedHeaders[s] & (1u << kHdrLines)) != 0;
    done = (FDone & ServerBit(s)) != 0;
  }
  if (!lastPiece) {
    SetStatus("");
    return;
  }
  if (reread) {
    SetStatus("");
    FLastBatch[s].clear();
    connection->Request(this, "group " + FName, kReqGroup, 0, false);
    return;
  }
  if (mismatch || linesDone) {
    NextBatch(connection);
    return;
  }
  const std::string lines = artsrv::LinesHeader(server);
  if (lines.empty()) {
    // The server gives no Lines values: no availability check.
    NextBatch(connection);
    return;
  }
  SetStatus("Waiting for Lines headers from \"" + artsrv::Name(server) + "\"...");
  if (done || artsrv::SkipsCacheCheck(server)) {
    if (to >= from) {
      SendXhdr(connection, lines.c_str(), from, to);
      return;
    }
    NextBatch(connection);
  } else if (artsrv::MinimizesHeaders(server)) {
    NextBatch(connection);
  } else {
    int64_t base, size;
    {
      TReadLock list(sync_);
      base = FBase[s];
      size = static_cast<int64_t>(FServerArts[s].size());
    }
    if (size > 0)
      SendXhdr(connection, lines.c_str(), base, base + size - 1);
    else
      NextBatch(connection);
  }
}

void TArtList::HandleHeaders(TConnection* connection, int s, int kind, uint8_t piece, int64_t from, int64_t to,
                             char* data, size_t length, const std::string& command) {
  static const char* const statusTexts[] = {"", "Parsing article subjects...", "Checking article sizes...",
                                            "Handling article authors...", "Handling article dates...",
                                            "Unknown headers!"};
  const bool lastPiece = piece != kPieceMore;
  bool linesShown = false;
  if (kind == kHdrLines) {
    TWriteLock list(sync_);
    FLinesDone |= ServerBit(s);
    linesShown = (FLinesShown & ServerBit(s)) != 0;
  }
  int64_t knownLines = 0;
  SetStatus(statusTexts[kind]);
  {
    TReadLock list(sync_);
    auto& arts = FServerArts[s];
    const int64_t base = FBase[s];
    const int64_t size = static_cast<int64_t>(arts.size());
    TWriteLock art(FArtLock);
    if (length > 0) {
      int64_t next = piece == kPieceWhole ? from : kUnknown;
      std::vector<TPendingSubject> pending;
      std::vector<TPendingDate> dates;
      TLineReader reader(data, length);
      TLine line;
      while (reader.Next(line)) {
        const int64_t k = line.number - base;
        if (k < 0 || k >= size) {
          next = kUnknown;
          continue;
        }
        if (next != kUnknown) ForgetEntries(s, next - base, k - 1);
        next = line.number + 1;
        // The lines come in number order: the articles a few lines on are fetched early.
        if (k + kAheadInAnswer < size)
          if (const TArticle* ahead = arts[static_cast<size_t>(k + kAheadInAnswer)]) PrefetchArticle(ahead);
        TArticle* a = arts[static_cast<size_t>(k)];
        switch (kind) {
          case kHdrLines: {
            if (!a) {
              a = new TArticle;
              a->SetServerNumber(s, static_cast<int32_t>(line.number));
              arts[static_cast<size_t>(k)] = a;
              BatchHintsStale();
            }
            // An unknown count ("(none)") leaves the size as it is.
            if (const int32_t lines = LinesValue(line.value, line.length); lines >= 0) {
              ApplyLines(a, s, lines);
              ++knownLines;
            }
            if (StrLen(a->FMessageID) == 0 && arts[static_cast<size_t>(k)] != a) delete a;  // expired by size
            break;
          }
          case kHdrSubject:
            // The subjects are parsed together after the lines are read; a number that does
            // not come after the one before (the same article again) waits for those before it.
            if (!pending.empty() && k <= pending.back().index) THeaderAnswer::ParseSubjects(*this, s, pending);
            if (a && StrLen(a->FSubject) == 0) pending.push_back({a, std::string_view(line.value, line.length), k});
            break;
          case kHdrFrom:
            if (a && StrLen(a->FFrom) == 0) {
              SetAuthor(a, s, static_cast<int32_t>(k), std::string_view(line.value, line.length));
            }
            break;
          case kHdrDate:
            // As the subjects: parsed together after the lines are read, the same article
            // again after those before it.
            if (!dates.empty() && k <= dates.back().index) THeaderAnswer::ParseDates(*this, dates);
            if (a && a->FDate == 0) dates.push_back({a, line.value, line.value + line.length, k});
            break;
          default:
            break;
        }
      }
      THeaderAnswer::ParseSubjects(*this, s, pending);
      THeaderAnswer::ParseDates(*this, dates);
      if (lastPiece) {
        // The threads and their room go with the answer: a list keeps no more than its articles.
        FParseCrew.reset();
        std::vector<std::string>().swap(FParseBytes);
      }
      if (lastPiece && next != kUnknown) ForgetEntries(s, next - base, to - base);
    } else if (piece == kPieceWhole && (kind != kHdrLines || linesShown)) {
      // Without any line the whole range is gone from the server; for Lines only where
      // the server has shown that it gives them for this group (many servers keep no
      // Lines headers and answer nothing).
      ForgetEntries(s, from - base, to - base);
    }
  }
  if (kind == kHdrLines) {
    const int64_t known = (FLinesValues[s] += knownLines);
    if (lastPiece) {
      FLinesValues[s] = 0;
      {
        TWriteLock list(sync_);
        if (known > 0) FLinesShown |= ServerBit(s);
      }
      if (known == 0 && !linesShown && to >= from) {
        // Not one Lines value for a range of articles: the server does not keep that
        // header. The same range is asked for from the next source, if there is one.
        const std::string asked = command.find(" :lines ") != std::string::npos ? ":lines" : "Lines";
        const std::string next = artsrv::LinesGaveNothing(connection, asked);
        FLastBatch[s].clear();
        if (!next.empty()) {
          SetStatus("Waiting for Lines headers from \"" + artsrv::Name(connection) + "\"...");
          SendXhdr(connection, next.c_str(), from, to);
          return;
        }
      }
    }
  }
  if (lastPiece)
    NextBatch(connection);
  else
    SetStatus("");
}

// ---------------------------------------------------------------- batches

void TArtList::NextBatch(TConnection* connection) {
  TConnection* const server = connection;
  const int s = artsrv::Index(server);
  std::string command;
  int64_t lo = 0, last = 0;
  const char* header = nullptr;
  bool done;
  {
    TReadLock list(sync_);
    done = (FDone & ServerBit(s)) != 0;
  }
  if (done) {
    SetStatus("");
    HandOver(connection);
    return;
  }
  const std::string linesHeader = artsrv::LinesHeader(server);  // `header` may point into it
  {
    TReadLock list(sync_);
    TReadLock art(FArtLock);
    const auto& arts = FServerArts[s];
    const int64_t size = static_cast<int64_t>(arts.size());
    const int64_t budget = BatchBudget(connection->Speed(), connection->AnswerRate());
    // Ranges without candidates remembered from the last scan of this array; they only
    // shrink the scans for the first and the last candidate, the batch itself is walked as before.
    TBatchHint hint;
    const bool remember = FArticleAnswers.load() == 0;
    {
      std::lock_guard<std::mutex> g(FBatchHintLock);
      hint = FBatchHint[s];
    }
    const uint64_t epoch = FBatchEpoch.load();
    if (!remember || hint.epoch != epoch || hint.base != FBase[s] || hint.size != arts.size()) {
      hint.epoch = epoch;
      hint.base = FBase[s];
      hint.size = arts.size();
      for (int i = 0; i < 6; ++i) {
        hint.low[i] = 0;
        hint.high[i] = size - 1;
      }
    }
    const bool minimize = artsrv::MinimizesHeaders(server);
    auto subjectCost = [](const TArticle* a) -> int64_t {
      if (StrLen(a->FSubject) == 0) return 88;
      int64_t c = static_cast<int64_t>(StrLen(a->FSubject)) + 8;
      if (a->FFlags & afTokenized) c += static_cast<int64_t>(StrLen(a->FFileName)) + 30;
      return c;
    };
    const uint8_t refused = FRefusedHeaders[s];
    for (int step = 0; step < 6 && !header; ++step) {
      if (refused & (1u << kStepKind[step])) continue;
      bool (*candidate)(const TArticle*) = nullptr;
      int64_t (*cost)(const TArticle*) = nullptr;
      const char* name = nullptr;
      switch (step) {
        case 0:
          candidate = [](const TArticle* a) { return StrLen(a->FMessageID) == 0; };
          cost = [](const TArticle* a) { return static_cast<int64_t>(StrLen(a->FMessageID)) + 8; };
          name = "Message-ID";
          break;
        case 1:
          if (linesHeader.empty()) continue;  // the server gives no Lines values
          candidate = [](const TArticle* a) { return a->FPartSize == 0; };
          cost = [](const TArticle*) -> int64_t { return 18; };
          name = linesHeader.c_str();
          break;
        case 2:
          candidate = [](const TArticle* a) {
            const uint32_t m = a->ServerMask();
            return StrLen(a->FSubject) == 0 && m != 0 && (m & (m - 1)) == 0;
          };
          cost = subjectCost;
          name = "Subject";
          break;
        case 3:
          candidate = [](const TArticle* a) { return StrLen(a->FSubject) == 0; };
          cost = subjectCost;
          name = "Subject";
          break;
        case 4:
          if (!GroupHas(FGroup, kGfFromColumn)) continue;
          candidate = [](const TArticle* a) { return StrLen(a->FFrom) == 0; };
          cost = [](const TArticle* a) { return static_cast<int64_t>(StrLen(a->FFrom)) + 8; };
          name = "From";
          break;
        case 5:
          if (!GroupHas(FGroup, kGfDateColumn)) continue;
          candidate = [](const TArticle* a) { return a->FDate == 0; };
          cost = [](const TArticle*) -> int64_t { return 40; };
          name = "Date";
          break;
      }
      int64_t first = -1, hi = -1;
      for (int64_t k = hint.low[step]; k < size; ++k) {
        if (k + kAheadInAnswer < size)
          if (const TArticle* ahead = arts[static_cast<size_t>(k + kAheadInAnswer)]) __builtin_prefetch(ahead);
        if (arts[static_cast<size_t>(k)] && candidate(arts[static_cast<size_t>(k)])) {
          first = k;
          break;
        }
      }
      if (first < 0) {
        hint.low[step] = size;
        hint.high[step] = -1;
        continue;
      }
      for (int64_t k = std::min(hint.high[step], size - 1); k >= first; --k)
        if (arts[static_cast<size_t>(k)] && candidate(arts[static_cast<size_t>(k)])) {
          hi = k;
          break;
        }
      hint.low[step] = first;
      hint.high[step] = hi;
      int64_t spent = 0, end = first;
      for (int64_t k = first; k <= hi; ++k) {
        if (k + kAheadInAnswer <= hi)
          if (const TArticle* ahead = arts[static_cast<size_t>(k + kAheadInAnswer)]) __builtin_prefetch(ahead);
        const TArticle* a = arts[static_cast<size_t>(k)];
        if (!a) continue;
        if (candidate(a)) {
          end = k;
        } else if (minimize) {
          break;
        }
        spent += cost(a);
        if (spent > budget) break;
      }
      const std::string c = std::string("xhdr ") + name + " " + std::to_string(FBase[s] + first) + "-" +
                            std::to_string(FBase[s] + end);
      // The same batch again right after its answer: the server does not give these values.
      if (c == FLastBatch[s]) continue;
      header = name;
      lo = FBase[s] + first;
      last = FBase[s] + end;
      command = c;
    }
    if (remember) {
      std::lock_guard<std::mutex> g(FBatchHintLock);
      FBatchHint[s] = hint;
    }
  }
  if (!header) {
    SetStatus("");
    FLastBatch[s].clear();
    ServerFinished(s, false);
    HandOver(connection);
    return;
  }
  FLastBatch[s] = command;
  SetStatus(std::string("Waiting for ") + header + " headers from \"" + artsrv::Name(server) + "\"...");
  SendXhdr(connection, header, lo, last);
}

void TArtList::GroupRefused(TConnection* connection, int s, const std::string& why) {
  bool first;
  {
    TWriteLock list(sync_);
    first = !GroupRefusedBy(s);
    FGroupRefused |= ServerBit(s);
  }
  if (first) artsrv::Log(connection, "Group \"" + FName + "\" not read from this server: " + why);
  SetStatus("");
  FLastBatch[s].clear();
  ServerFinished(s, false);
  HandOver(connection);
}

void TArtList::ServerFinished(int s, bool aborted) {
  if (s < 0 || s >= kArtListServers) return;
  bool wasDone;
  {
    TWriteLock list(sync_);
    if (aborted && !FRefreshing) return;
    wasDone = (FDone & ServerBit(s)) != 0;
    if (!aborted) {
      if (FDone == 0) FFetchedAt = NowLocal();
      FDone |= ServerBit(s);
    }
    FFetching &= ~ServerBit(s);
  }
  if (!CarriesGroup(s) || FFreeing.load()) return;
  if (wasDone) {
    NotifyChanged(true, true);
    return;
  }
  bool other = false;
  {
    TReadLock list(sync_);
    const uint32_t carried = CarriedBy();
    for (int i = 0; i < artsrv::Count() && i < kArtListServers; ++i)
      if (i != s && (carried >> i) & 1u && !(FDone & ServerBit(i)) && artsrv::Usable(i)) other = true;
  }
  if (other && !GroupHas(FGroup, kGfRefreshByServer)) return;
  {
    TWriteLock list(sync_);
    if (!other) SetCapacity(FCount);
    FRefreshing = false;
    TWriteLock art(FArtLock);
    FStrings.Sweep();
  }
  NotifyChanged(true, true);
  if (gArtListLinks.SetCountersDirty) gArtListLinks.SetCountersDirty();
  StartChecks(true);
}

}  // namespace skerry
