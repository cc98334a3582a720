#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "articles/SharedString.h"
#include "foundation/Globals.h"  // kMaxServers

struct SkerryArticleRecord;

namespace skerry {

// Bits of TArticle::FFlags. The quoted names are those of the article
// properties box (ArticleFlagName).
inline constexpr uint32_t afRead = 0x1;              // "Marked as read"
inline constexpr uint32_t afDownloaded = 0x2;        // "Downloaded"
inline constexpr uint32_t afMarked = 0x4;            // "Marked for download"
inline constexpr uint32_t afApproxSize = 0x8;        // "Approximate size"
inline constexpr uint32_t afExactName = 0x10;        // "Exact name"
inline constexpr uint32_t afSuspiciousSize = 0x20;   // "Suspicious size"
inline constexpr uint32_t afExactSize = 0x40;        // "Exact size"
inline constexpr uint32_t afMultiPart = 0x80;        // "Multi-part article"
inline constexpr uint32_t afAllParts = 0x100;        // single part, or every part linked without gaps
inline constexpr uint32_t afPartsMissing = 0x200;    // the part check found the file incomplete
inline constexpr uint32_t afWanted = 0x400;          // "Wanted"
inline constexpr uint32_t afKilled = 0x800;          // "Killed"
inline constexpr uint32_t afUuencoded = 0x1000;      // decoder saw uuencoded data
inline constexpr uint32_t afBase64 = 0x2000;         // decoder saw base64 data
inline constexpr uint32_t afExpired = 0x4000;        // "Expired": on no server any more
inline constexpr uint32_t afDownloading = 0x8000;    // "Downloading": a command is outstanding
inline constexpr uint32_t afViewRequested = 0x10000; // the user marked exactly this row
inline constexpr uint32_t afGapAdjacent = 0x20000;   // next to a part a server lacks
inline constexpr uint32_t afSecondaryPart = 0x40000; // a part other than the last of its file
inline constexpr uint32_t afYenc = 0x80000;          // decoder saw yEnc data
inline constexpr uint32_t afTokenized = 0x100000;    // FSubject holds codes 1..6
inline constexpr uint32_t afSetMember = 0x200000;    // followed by another member of its set
inline constexpr uint32_t afByFileCheck = 0x400000;  // "Killed"/"Wanted" came from a file check list
inline constexpr uint32_t afExistMask = 0xFE000000;  // existence state, bits 25..31
inline constexpr int kExistFirstBit = 25;
// The bits the article cache keeps.
inline constexpr uint32_t afCacheMask = 0x01FF7FFF;

// The text of a flag bit in the properties box, nullptr for internal bits.
const char* ArticleFlagName(int bit);
// "Same size exists in DB" ... "Same name and size exists" for states 1..6, else "".
const char* ExistStateName(int state);

// Codes of the tokenized subject.
inline constexpr uint8_t kCodeSetNumber = 1;  // FFileNo/FFileCount as n/m
inline constexpr uint8_t kCodeSetOf = 2;      // FFileNo/FFileCount as "n of m"
inline constexpr uint8_t kCodeFileName = 3;   // FFileName
inline constexpr uint8_t kCodePart = 4;       // FPart/FParts
inline constexpr uint8_t kCodeBytes = 5;      // FFileSize in bytes
inline constexpr uint8_t kCodeKB = 6;         // FFileSize in KB
inline bool IsSubjectCode(uint8_t c) { return c >= 1 && c <= 6; }


// The size tolerance of the subject parser and the download and file checks:
// b - 100 <= a <= b + 2000.
inline bool SizeFits(int64_t a, int64_t b) { return b - 100 <= a && a <= b + 2000; }

// The size of an article's data estimated from its line count (the Lines
// header) for uuencoded data: posters split at round line counts of 45-byte lines.
inline int64_t SizeFromLines(int64_t lines) {
  if (lines > 1000 && lines % 1000 <= 9) return lines / 1000 * 45000;
  return lines <= 40 ? lines * 25 : lines * 45 - 90;
}

// The same for yEnc data: lines of 128 characters ("line=128", what posting tools
// write), which carry about 126 bytes each once the escapes of compressed data
// (1 byte in 64) are undone, after the "=ybegin", "=ypart" and "=yend" lines.
inline int64_t SizeFromYencLines(int64_t lines) { return lines <= 3 ? lines * 25 : (lines - 3) * 126; }

// SizeFits for an estimate from yEnc lines: how many bytes a line carries depends on
// how many of them need an escape, so the estimate of a large part is a few per cent
// off either way; a 32nd of the size is allowed besides the fixed margins.
inline bool YencSizeFits(int64_t a, int64_t b) {
  const int64_t slack = b / 32;
  return b - 100 - slack <= a && a <= b + 2000 + slack;
}

// Whether a subject names its post yEnc-encoded: the word "yEnc" (any case, not
// part of a longer word or number), as posting tools write it, e.g.
// "name.rar" yEnc (1/15).
bool SaysYenc(std::string_view subject);

// Where an existing copy of an article's file was found.
struct TExistRec {
  std::string Volume;    // database volume or CSV list; empty for a local directory
  std::string Dir;       // with trailing delimiter
  std::string FileName;
  int32_t Size = 0;
};

// An article's number on each server, in one word. Count() is the length of
// the array as set so far (the highest index set plus one); cells never set
// read as 0. While at most one cell is non-zero (the usual case of one
// server), the word itself holds the length, that cell's index and its
// number; otherwise it points to a heap block (count, numbers...). No block
// and a zero word while the article is on no server.
class TServerNumbers {
 public:
  TServerNumbers() = default;
  ~TServerNumbers() { Free(); }
  TServerNumbers(const TServerNumbers&) = delete;
  TServerNumbers& operator=(const TServerNumbers&) = delete;

  int32_t Get(int i) const {
    if (IsInline()) return i == InlineIndex() && i < InlineCount() ? InlineNumber() : 0;
    if (word_ == 0 || static_cast<unsigned>(i) >= static_cast<unsigned>(Block()[0])) return 0;
    return Block()[i + 1];
  }
  // Ignores indices outside 0..30.
  void Set(int i, int32_t n);
  int Count() const {
    if (word_ == 0) return 0;
    return IsInline() ? InlineCount() : Block()[0];
  }
  uint32_t Mask() const;
  void Free();
  // Bytes of the heap block (0 while the numbers fit in the word).
  size_t BlockBytes() const { return IsBlock() ? (static_cast<size_t>(Count()) + 1) * sizeof(int32_t) : 0; }

 private:
  // Inline form: bit 0 set, bits 1..5 the count, bits 6..10 the index of the
  // one cell that may be non-zero, bits 32..63 its number.
  static constexpr uint64_t kInline = 1;
  bool IsInline() const { return (word_ & kInline) != 0; }
  bool IsBlock() const { return word_ != 0 && !IsInline(); }
  int32_t* Block() const { return reinterpret_cast<int32_t*>(static_cast<uintptr_t>(word_)); }
  int InlineCount() const { return static_cast<int>((word_ >> 1) & 31); }
  int InlineIndex() const { return static_cast<int>((word_ >> 6) & 31); }
  int32_t InlineNumber() const { return static_cast<int32_t>(static_cast<uint32_t>(word_ >> 32)); }
  static uint64_t MakeInline(int count, int index, int32_t n) {
    return kInline | static_cast<uint64_t>(count) << 1 | static_cast<uint64_t>(index) << 6 |
           static_cast<uint64_t>(static_cast<uint32_t>(n)) << 32;
  }
  // Moves to the block form with room for count cells.
  void ToBlock(int count);

  uint64_t word_ = 0;
};
static_assert(sizeof(TServerNumbers) == 8);

// One article of a newsgroup as known from its headers. Owned by one article
// list; every read and write happens under that list's article lock (shared
// for the queries, orders and rendering, exclusive for changes).
//
// Rarely set data (the existence record and the download subdirectory) lives
// in a side block allocated on first use, which keeps the record at 96 bytes.
class TArticle {
 public:
  TArticle() = default;
  ~TArticle();
  TArticle(const TArticle&) = delete;
  TArticle& operator=(const TArticle&) = delete;

  // Records of `new TArticle` come from the small-block pool (no allocator
  // header, no rounding up to 112 bytes).
  static void* operator new(size_t n);
  static void operator delete(void* p, size_t n) noexcept;

  TSharedString FMessageID;   // with the angle brackets
  TServerNumbers FArtNums;    // number on server i, 0 = not there
  int32_t FFileSize = 0;      // bytes of the whole file, 0 = unknown
  uint32_t FFlags = 0;
  int32_t FDate = 0;          // packed DOS date-time, local time; 0 = unknown
  int32_t FPartSize = 0;      // decoded bytes of this article alone
 private:
  struct TExtra {
    std::unique_ptr<TExistRec> exist;
    TSharedString subDir;
  };
  TExtra* extra_ = nullptr;

 public:
  TSharedString FFrom;
  TArticle* FPrev = nullptr;  // previous part; for part 0/1 or single parts: previous set member
  TArticle* FNext = nullptr;  // next part of the same file
  uint16_t FPart = 0;
  uint16_t FParts = 0;
  uint16_t FFileNo = 0;
  uint16_t FFileCount = 0;
  TSharedString FSubject;     // tokenized when afTokenized is set
  TSharedString FFileName;
  uint8_t FSubjMarks = 0;     // plug-in highlight bits
  uint8_t FNameMarks = 0;
  uint8_t FPriority = 2;      // 1..5, 2 = normal
  // The Lines value the part size was last estimated from (0 = none); kept only
  // while the list is open, so that a subject that arrives after the Lines answer
  // and names the post yEnc can turn the estimate into one for yEnc lines.
  int32_t FLines = 0;

  // The existence record (nullptr when none), created on demand, freed.
  const TExistRec* Exist() const { return extra_ ? extra_->exist.get() : nullptr; }
  TExistRec& MakeExist();
  void FreeExist();
  // The download subdirectory below the group's decode directory; empty for
  // the decode directory itself, else ending with a path delimiter.
  const TSharedString& SubDir() const;
  void SetSubDir(TSharedString dir);

  bool IsMultiPart() const { return (FFlags & afMultiPart) != 0; }
  bool HasFlags(uint32_t mask) const { return (FFlags & mask) == mask; }

  // Navigation; nullptr when there is none.
  TArticle* NextPart() const;
  TArticle* PrevPart() const;
  TArticle* PrevSetMember() const;

  // Aggregates over the part chain (this one and its previous parts) and the set.
  int CountParts(uint32_t mask) const;
  int CountPartsOnServer(int server, uint32_t mask) const;
  int CountSetOnServer(int server) const;
  int SetMemberCount() const;
  int64_t SetTotalSize() const;
  uint32_t SetFlags() const;
  // Byte offset of this part's data in the partial file; kUnknownOffset when unknown.
  static constexpr int64_t kUnknownOffset = 0x7FFFFFFF;
  int64_t ExpectedOffset(int64_t partialSize) const;
  void UnmarkFollowingParts();

  // Bits 0..31; other numbers are ignored.
  void SetFlag(int bit);
  void ClearFlag(int bit);
  void SetFlagAllParts(int bit);
  void ClearFlagAllParts(int bit);

  bool FilterMatch(uint32_t show, uint32_t hide, uint32_t serverShow, uint32_t serverHide) const;

  int32_t ServerNumber(int i) const { return FArtNums.Get(i); }
  void SetServerNumber(int i, int32_t n) { FArtNums.Set(i, n); }
  uint32_t ServerMask() const { return FArtNums.Mask(); }
  // The article left server i; true when it is now on no server (and expired).
  bool ForgetServer(int i);

  int ExistState() const;
  void ClearExistence();
  std::string ExistVolume() const;
  std::string ExistPath(std::string_view decodeDir) const;
  int32_t ExistSize() const;

  std::string_view DisplayName() const;
  int32_t EncodedSize() const;
  int64_t SortSize(bool useFileSizes) const;
  // The data is yEnc-encoded: the decoder saw it so, or the subject says so.
  bool IsYenc() const { return (FFlags & afYenc) != 0 || SaysYenc(FSubject.view()); }

  std::string GetSubject() const;
  // GetSubject into out (replacing its contents), reusing its memory.
  void RenderSubject(std::string& out) const;
  std::string GetSubjectPattern() const;
  std::string GetHeaderText() const;
  std::string ExpandOldSubject();
  std::string SetNamePattern() const;

  // Fills the plug-in record. The record points into the article, into
  // decodeDir and into texts; valid while none of them changes.
  struct TPluginTexts {
    std::string subject;
  };
  void FillPluginRecord(const std::string& decodeDir, SkerryArticleRecord& rec, TPluginTexts& texts) const;

  void SwapSetAndPart();

 private:
  void DropExtraIfEmpty();
  const TArticle* FirstPart() const;
};

// Orders: negative, zero or positive.
int SubjectOrder(const TArticle* a, const TArticle* b);
int RenderedOrder(const TArticle* a, const TArticle* b);
int FileNameOrder(const TArticle* a, const TArticle* b);
int AuthorOrder(const TArticle* a, const TArticle* b);
int SizeOrder(const TArticle* a, const TArticle* b, bool useFileSizes);
int SetSizeOrder(const TArticle* a, const TArticle* b);
int DateOrder(const TArticle* a, const TArticle* b);
int MessageIdOrder(const TArticle* a, const TArticle* b);
int PartChainOrder(const TArticle* a, const TArticle* b);
int FileSetOrder(const TArticle* a, const TArticle* b);
// TextOrder: byte-wise with ASCII letters folded to upper case.
int TextOrder(std::string_view a, std::string_view b);

// Equality tests of the part check. They make equal strings of the two
// articles share one block, so they need the exclusive article lock.
bool SamePartGroup(TArticle* a, TArticle* b);
bool SameFileSet(TArticle* a, TArticle* b);
// The same test as SamePartGroup without touching the strings (for readers).
bool SamePartGroupValues(const TArticle* a, const TArticle* b);

// In-place quicksort of article pointers: the middle element as pivot, i up
// while before the pivot, j down while after it, swap and step while i <= j.
// Not stable. The descending variant reverses both comparisons. The smaller
// part is sorted by recursion and the larger one by the loop, which keeps the
// stack shallow without changing the result.
//
// The steps depend on nothing but the signs the order returns, so sorting any
// elements with an order that gives the same signs as another order on their
// articles moves every element exactly as that order moves the articles.
//
// One step partitions [lo, hi] around its middle element into [lo, j] and [i, hi]; the two
// parts are then sorted on their own, so they may be sorted in any order (or at once).
template <typename T, typename TOrder>
void PartitionRange(T* items, ptrdiff_t lo, ptrdiff_t hi, TOrder& order, bool descending, ptrdiff_t& i,
                    ptrdiff_t& j) {
  i = lo;
  j = hi;
  const T pivot = items[lo + (hi - lo) / 2];
  do {
    if (descending) {
      while (order(items[i], pivot) > 0) ++i;
      while (order(items[j], pivot) < 0) --j;
    } else {
      while (order(items[i], pivot) < 0) ++i;
      while (order(items[j], pivot) > 0) --j;
    }
    if (i <= j) {
      T t = items[i];
      items[i] = items[j];
      items[j] = t;
      ++i;
      --j;
    }
  } while (i <= j);
}

template <typename T, typename TOrder>
void SortRange(T* items, ptrdiff_t lo, ptrdiff_t hi, TOrder& order, bool descending) {
  while (lo < hi) {
    ptrdiff_t i, j;
    PartitionRange(items, lo, hi, order, descending, i, j);
    if (j - lo < hi - i) {
      SortRange(items, lo, j, order, descending);
      lo = i;
    } else {
      SortRange(items, i, hi, order, descending);
      hi = j;
    }
  }
}

template <typename TOrder>
void SortArticles(TArticle** items, ptrdiff_t lo, ptrdiff_t hi, TOrder order, bool descending = false) {
  auto cmp = [&order](const TArticle* a, const TArticle* b) { return order(a, b); };
  SortRange(items, lo, hi, cmp, descending);
}

template <typename TOrder>
void SortArticles(TArticle** items, size_t count, TOrder order, bool descending = false) {
  if (count > 1) SortArticles(items, 0, static_cast<ptrdiff_t>(count) - 1, order, descending);
}

// Asks the processor to fetch the record of a into the cache (both ends: a record may
// straddle two cache lines), for passes that visit articles out of memory order.
inline void PrefetchArticle(const TArticle* a) {
  __builtin_prefetch(a);
  __builtin_prefetch(reinterpret_cast<const char*>(a) + sizeof(TArticle) - 1);
}

// The same result as SortArticles(items, count, PartChainOrder) and
// SortArticles(items, count, FileSetOrder), element for element, but fast on
// large arrays: the strings are ranked once and the sort compares numbers.
void SortByPartChainOrder(TArticle** items, size_t count);
void SortByFileSetOrder(TArticle** items, size_t count);
// The same, and in `groups` per sorted position a number that the neighbours share exactly
// when they are of one part group (SamePartGroupValues) or one file set (From, subject and
// file count equal, as SameFileSet tests), without a look at their strings.
void SortByPartChainOrder(TArticle** items, size_t count, std::vector<uint32_t>& groups);
void SortByFileSetOrder(TArticle** items, size_t count, std::vector<uint32_t>& groups);

}  // namespace skerry
