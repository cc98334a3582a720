/*
 * Implements the article record: its memory, its links to other parts and files, its texts, and
 * the comparing and sorting of articles. A subject may be stored with code bytes standing for the
 * file name, numbers and sizes kept in the record's fields, so articles that differ only there can
 * carry equal subjects. FPrev and FNext join neighbours; the navigation methods decide whether a
 * link stays within a part group or set, and the counts, totals and flag changes are built on
 * them. The grouping sorts bring related articles side by side by comparing ranked strings and
 * packed numbers.
 */
#include "articles/Article.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include "articles/DateTime.h"
#include "articles/SharedSort.h"
#include "articles/StringRanks.h"
#include "articles/SmallPool.h"
#include "foundation/Utils.h"
#include "plugins/sdk/skerry_plugin.h"

namespace skerry {

static_assert(sizeof(TArticle) <= 96, "the article record must stay small");

// ---- names -----------------------------------------------------------------

const char* ArticleFlagName(int bit) {
  static const char* const kNames[16] = {
      "Marked as read", "Downloaded", "Marked for download", "Approximate size", "Exact name", "Suspicious size",
      "Exact size",     "Multi-part article", nullptr, nullptr, "Wanted", "Killed", nullptr, nullptr, "Expired",
      "Downloading"};
  // Bits without a name give null, as do bits out of range, so the caller has to test the result
  // before using it as text.
  return bit >= 0 && bit < 16 ? kNames[bit] : nullptr;
}

const char* ExistStateName(int state) {
  static const char* const kNames[6] = {"Same size exists in DB",          "Same size exists",
                                        "Same name exists in DB",          "Same name exists",
                                        "Same name and size exists in DB", "Same name and size exists"};
  // States count from 1 as ExistState returns them, hence the shift by one; 0, no copy known,
  // gives an empty text.
  return state >= 1 && state <= 6 ? kNames[state - 1] : "";
}

// ---- encoding ------------------------------------------------------------------

bool SaysYenc(std::string_view s) {
  // Looks for "yenc" in any letter case as a word of its own: a letter or digit directly before or
  // after it rules the match out. "(yEnc)" counts, "yencoded" does not. OR with 0x20 turns capital
  // letters into small ones.
  auto alnum = [](unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); };
  const size_t n = s.size();
  // Written as at + 4 <= n because n - 4 would wrap around for a text shorter than four
  // characters.
  for (size_t at = 0; at + 4 <= n; ++at) {
    if ((s[at] | 0x20) != 'y' || (s[at + 1] | 0x20) != 'e' || (s[at + 2] | 0x20) != 'n' || (s[at + 3] | 0x20) != 'c')
      continue;
    if (at > 0 && alnum(static_cast<unsigned char>(s[at - 1]))) continue;
    if (at + 4 < n && alnum(static_cast<unsigned char>(s[at + 4]))) continue;
    return true;
  }
  return false;
}

// ---- server numbers ----------------------------------------------------------

void TServerNumbers::ToBlock(int count) {
  // The block holds the count first and then one cell per server. It comes from malloc because Set
  // grows it with realloc and Free releases it with free.
  void* mem = std::malloc((static_cast<size_t>(count) + 1) * sizeof(int32_t));
  if (!mem) throw std::bad_alloc();
  int32_t* block = static_cast<int32_t*>(mem);
  block[0] = count;
  // Get still reads the old inline form here, so word_ may be replaced only after all the cells
  // are copied.
  for (int k = 0; k < count; ++k) block[k + 1] = Get(k);
  word_ = reinterpret_cast<uintptr_t>(block);
}

// The word itself holds the numbers as long as at most one cell is non-zero; a second one moves
// them to a block. From empty, Set(3, 500) stays inline with a count of 4, then Set(1, 700) makes
// the block 4, 0, 700, 0, 500. An index out of range is ignored.
void TServerNumbers::Set(int i, int32_t n) {
  if (i < 0 || i >= kMaxServers) return;
  int count = Count();
  if (!IsBlock()) {
    if (i >= count && n == 0) return;  // a missing cell already reads as 0
    const int newCount = i >= count ? i + 1 : count;
    if (word_ == 0 || InlineIndex() == i || InlineNumber() == 0 || n == 0) {
      // Writing 0 to a cell other than the one held inline must not lose the held number, so the
      // word is then rebuilt from its own index and number.
      if (n != 0 || word_ == 0 || InlineIndex() == i)
        word_ = MakeInline(newCount, i, n);
      else
        word_ = MakeInline(newCount, InlineIndex(), InlineNumber());
      return;
    }
    ToBlock(newCount);  // a second non-zero cell
    Block()[i + 1] = n;
    return;
  }
  if (i >= count) {
    if (n == 0) return;
    // If realloc fails the old block is still valid and word_ still points to it, so the numbers
    // survive the exception.
    void* mem = std::realloc(Block(), (static_cast<size_t>(i) + 2) * sizeof(int32_t));
    if (!mem) throw std::bad_alloc();
    int32_t* block = static_cast<int32_t*>(mem);
    // realloc leaves the added cells undefined; those between the old end and i have to read as 0.
    for (int k = count; k <= i; ++k) block[k + 1] = 0;
    block[0] = i + 1;
    word_ = reinterpret_cast<uintptr_t>(block);
  }
  Block()[i + 1] = n;
}

// Bit i is set when the article has a non-zero number on server i. Cells that exist but hold 0 do
// not count, so the mask can be 0 while Count() is not.
uint32_t TServerNumbers::Mask() const {
  if (IsInline()) return InlineNumber() != 0 ? 1u << InlineIndex() : 0;
  uint32_t m = 0;
  for (int i = 0; i < Count(); ++i)
    if (Block()[i + 1] != 0) m |= 1u << i;
  return m;
}

void TServerNumbers::Free() {
  if (IsBlock()) std::free(Block());
  // A zero word is the empty inline form, so the object can be filled again and a second Free does
  // nothing.
  word_ = 0;
}

// ---- record memory -------------------------------------------------------------

void* TArticle::operator new(size_t n) {
  return n <= smallpool::kMaxBlock ? smallpool::Allocate(n) : ::operator new(n);
}

// The size picks the allocator, by the same limit as in operator new. Both tests have to change
// together, or memory would go back to the wrong allocator.
void TArticle::operator delete(void* p, size_t n) noexcept {
  if (n <= smallpool::kMaxBlock)
    smallpool::Free(p, n);
  else
    ::operator delete(p);
}

// ---- side block ---------------------------------------------------------------

TArticle::~TArticle() { delete extra_; }

// The side block and the record in it are created on first use, so articles without a known copy
// or a subdirectory do not pay for them. An existing record is returned unchanged.
TExistRec& TArticle::MakeExist() {
  if (!extra_) extra_ = new TExtra;
  if (!extra_->exist) extra_->exist = std::make_unique<TExistRec>();
  return *extra_->exist;
}

void TArticle::FreeExist() {
  if (!extra_) return;
  extra_->exist.reset();
  DropExtraIfEmpty();
}

// Without a side block this returns a shared empty string. Otherwise the reference points into the
// side block and ends with it, for example when SetSubDir empties the last field.
const TSharedString& TArticle::SubDir() const {
  static const TSharedString kEmpty;
  return extra_ ? extra_->subDir : kEmpty;
}

void TArticle::SetSubDir(TSharedString dir) {
  // Clearing a directory that was never set must not allocate a side block.
  if (dir.empty() && !extra_) return;
  if (!extra_) extra_ = new TExtra;
  extra_->subDir = std::move(dir);
  DropExtraIfEmpty();
}

// Keeps the rule that a side block exists only while it holds an existence record or a
// subdirectory. Whatever empties one of the two has to call this afterwards.
void TArticle::DropExtraIfEmpty() {
  if (extra_ && !extra_->exist && extra_->subDir.empty()) {
    delete extra_;
    extra_ = nullptr;
  }
}

// ---- navigation ---------------------------------------------------------------

TArticle* TArticle::NextPart() const {
  // The last part has no next one. With afAllParts set the link is taken as it is; otherwise FNext
  // must have the same part count and a part number not below this one. From 2/5, a neighbour 3/5
  // is accepted and 1/7 is not.
  if (!IsMultiPart() || FPart == FParts || !FNext) return nullptr;
  if ((FFlags & afAllParts) || (FNext->FParts == FParts && FNext->FPart >= FPart)) return FNext;
  return nullptr;
}

TArticle* TArticle::PrevPart() const {
  // The part number is read as signed, so values from 32768 up are treated like 0 and 1 and have
  // no previous part. Without afAllParts, the article before must link forward to one of its own
  // part group.
  if (!IsMultiPart() || static_cast<int16_t>(FPart) < 2 || !FPrev) return nullptr;
  if ((FFlags & afAllParts) || (FPrev->FNext && SamePartGroupValues(FPrev, FPrev->FNext))) return FPrev;
  return nullptr;
}

// Steps to the previous file of the set by passing over the lower parts of this one. From 3/3 it
// skips 2/3 and 1/3 and stops at the 3/3 of the file before, whose key is no longer below the
// starting key. Single articles and part 0 simply step to FPrev.
TArticle* TArticle::PrevSetMember() const {
  if (!IsMultiPart() || FPart == 0) return FPrev;
  uint32_t key = static_cast<uint32_t>(FParts) << 16 | FPart;
  TArticle* a = FPrev;
  while (a && a->FParts == FParts && (static_cast<uint32_t>(a->FParts) << 16 | a->FPart) < key) a = a->FPrev;
  return a;
}

const TArticle* TArticle::FirstPart() const {
  // Gives the earliest part that can be reached, which is not part 1 when the beginning is
  // missing; ExpectedOffset checks for that.
  const TArticle* a = this;
  while (const TArticle* p = a->PrevPart()) a = p;
  return a;
}

// ---- aggregates ------------------------------------------------------------------

int TArticle::CountParts(uint32_t mask) const {
  // The walk goes backwards only, so the count covers this part and those before it; start from
  // the last part to count the whole file. Requiring afMultiPart makes a single article count as
  // 0.
  mask |= afMultiPart;
  int n = 0;
  for (const TArticle* a = this; a; a = a->PrevPart())
    if (a->HasFlags(mask)) ++n;
  return n;
}

int TArticle::CountPartsOnServer(int server, uint32_t mask) const {
  int n = 0;
  for (const TArticle* a = this; a; a = a->PrevPart())
    if (a->HasFlags(mask) && a->ServerNumber(server) != 0) ++n;
  return n;
}

// PrevSetMember visits one part per file, so this counts files rather than articles, and looks
// only at the server number of the part it lands on.
int TArticle::CountSetOnServer(int server) const {
  int n = 0;
  for (const TArticle* a = this; a; a = a->PrevSetMember())
    if (a->ServerNumber(server) != 0) ++n;
  return n;
}

int TArticle::SetMemberCount() const {
  int n = 0;
  for (const TArticle* a = this; a; a = a->PrevSetMember()) ++n;
  return n;
}

int64_t TArticle::SetTotalSize() const {
  // Each file adds its size once, through the one part visited. The sum is 64-bit because 32-bit
  // file sizes soon exceed 32 bits together.
  int64_t sum = 0;
  for (const TArticle* a = this; a; a = a->PrevSetMember()) sum += a->FFileSize;
  return sum;
}

// Combines the flags of this file and the earlier ones of its set. afMarked and afWanted are on if
// one member has them; the bits in the first constant stay on only if all members have them. The
// second constant is its complement and lets the remaining bits keep this article's values. The
// two part flags describe a single file and are removed.
uint32_t TArticle::SetFlags() const {
  uint32_t r = FFlags;
  for (const TArticle* m = this; m; m = m->PrevSetMember()) {
    r |= m->FFlags & (afMarked | afWanted);
    r &= (m->FFlags & 0x60000853u) | 0x9FFFF7ACu;
  }
  return r & ~(afAllParts | afPartsMissing);
}

// Finds where this part's data starts in the decoded file. When part 1 is reachable, the sizes of
// the lower parts in the chain are added up.
int64_t TArticle::ExpectedOffset(int64_t partialSize) const {
  if (!IsMultiPart() || static_cast<int16_t>(FPart) <= 1) return 0;
  const TArticle* first = FirstPart();
  if (first->FPart == 1) {
    int64_t sum = 0;
    for (const TArticle* a = first; a && a != this; a = a->NextPart())
      if (a->FPart < FPart) sum += a->FPartSize;
    return sum;
  }
  // Without part 1, the earlier parts are assumed to be as large as this one, and the estimate
  // only confirms the size of the partial file. Part 5 of 250000 bytes gives 1000000; a partial
  // file of 1002000 differs by 2000, less than 1002000 / 256 = 3914, so 1002000 is returned. Below
  // 256 bytes the tolerance is 0 and the offset stays unknown.
  int64_t guess = (static_cast<int64_t>(FPart) - 1) * FPartSize;
  int64_t diff = guess > partialSize ? guess - partialSize : partialSize - guess;
  return diff < partialSize / 256 ? partialSize : kUnknownOffset;
}

void TArticle::UnmarkFollowingParts() {
  // Starts after this part, whose own mark is left alone.
  for (TArticle* a = NextPart(); a; a = a->NextPart()) a->FFlags &= ~afMarked;
}

// ---- flags ----------------------------------------------------------------------

void TArticle::SetFlag(int bit) {
  // Shifting a 32-bit value by 32 or more is undefined, so other bit numbers are ignored.
  if (bit >= 0 && bit < 32) FFlags |= 1u << bit;
}

void TArticle::ClearFlag(int bit) {
  if (bit >= 0 && bit < 32) FFlags &= ~(1u << bit);
}

void TArticle::SetFlagAllParts(int bit) {
  // The article's own flag is set first, which is all a single article needs; the walk below then
  // covers the parts from the earliest reachable one.
  SetFlag(bit);
  if (!IsMultiPart()) return;
  for (TArticle* a = const_cast<TArticle*>(FirstPart()); a; a = a->NextPart()) a->SetFlag(bit);
}

void TArticle::ClearFlagAllParts(int bit) {
  bool multi = IsMultiPart();
  ClearFlag(bit);
  if (!multi) return;
  for (TArticle* a = const_cast<TArticle*>(FirstPart()); a; a = a->NextPart()) a->ClearFlag(bit);
}

// An article passes when it has all the flags in show and none of those in hide, and the same
// holds for the server masks. On servers 0 and 2 its mask is 5, so serverShow 1 with serverHide 2
// lets it through.
bool TArticle::FilterMatch(uint32_t show, uint32_t hide, uint32_t serverShow, uint32_t serverHide) const {
  if ((FFlags & show) != show) return false;
  constexpr uint32_t kNoName = 1u << 12;
  // In hide, bit 12 is not compared with the article's flags. It asks to leave out articles
  // without a dependable file name, and is therefore masked out of the flag test that follows.
  if ((hide & kNoName) &&
      ((FFlags & afSuspiciousSize) || (IsMultiPart() && FPart == 0) || FFileName.empty()))
    return false;
  if (FFlags & hide & ~kNoName) return false;
  if (serverShow == 0 && serverHide == 0) return true;
  uint32_t mask = ServerMask();
  return (mask & serverShow) == serverShow && (mask & serverHide) == 0;
}

// Drops the article's number on server i. Returns false while another server still has the
// article, and true once none has and the record has been emptied.
bool TArticle::ForgetServer(int i) {
  FArtNums.Set(i, 0);
  if (ServerMask() != 0) return false;
  if (IsMultiPart()) {
    // Both neighbours are fetched before any flags change, because NextPart and PrevPart decide by
    // afAllParts, which is cleared below.
    TArticle* next = NextPart();
    TArticle* prev = PrevPart();
    auto lose = [](TArticle* a) {
      a->FFlags &= ~(afMarked | afAllParts | afSecondaryPart);
      a->FFlags |= afPartsMissing;
    };
    // Each step is taken before the part's flags change, so the whole chain is reached.
    for (TArticle* a = next; a;) {
      TArticle* n = a->NextPart();
      lose(a);
      a = n;
    }
    for (TArticle* a = prev; a;) {
      TArticle* p = a->PrevPart();
      lose(a);
      a = p;
    }
    // The two neighbours are joined to each other, so that walks along the chain no longer reach
    // this record.
    if (next) next->FPrev = prev;
    if (prev) prev->FNext = next;
  }
  // afExpired replaces all the other flags. The strings cleared here release their text, while the
  // message ID, date and part numbers stay.
  FFlags = afExpired;
  FArtNums.Free();
  FSubject.clear();
  FFileName.clear();
  FFrom.clear();
  delete extra_;
  extra_ = nullptr;
  return true;
}

// ---- existence ------------------------------------------------------------------

int TArticle::ExistState() const {
  // The lowest existence bit that is set gives the state, counted from 1: the bit at
  // kExistFirstBit is state 1. The test for 0 is needed because __builtin_ctz is undefined for 0.
  uint32_t bits = FFlags & afExistMask;
  return bits ? __builtin_ctz(bits) - kExistFirstBit + 1 : 0;
}

void TArticle::ClearExistence() {
  // Flags and record go together, since a record left behind would still supply the path and size
  // of the old copy.
  FFlags &= ~afExistMask;
  FreeExist();
}

std::string TArticle::ExistVolume() const { return Exist() ? Exist()->Volume : std::string(); }

std::string TArticle::ExistPath(std::string_view decodeDir) const {
  // Directory and name are joined as they stand, so the directory has to end with its separator;
  // this holds for decodeDir too.
  if (const TExistRec* e = Exist()) return e->Dir + e->FileName;
  std::string p(decodeDir);
  p += FFileName.view();
  return p;
}

int32_t TArticle::ExistSize() const {
  const TExistRec* e = Exist();
  // A recorded size of 0 counts as not known, and the article's own file size is used instead.
  return e && e->Size != 0 ? e->Size : FFileSize;
}

// ---- names and sizes --------------------------------------------------------------

std::string_view TArticle::DisplayName() const {
  // Until the article is downloaded, the name is held back when the size is suspicious or the part
  // number is 0. FileNameOrder still compares the stored name.
  if (!(FFlags & afDownloaded) && ((FFlags & afSuspiciousSize) || (IsMultiPart() && FPart == 0))) return {};
  return FFileName.view();
}

// Estimates the size before decoding as the part size plus 17/45 of it and 500 bytes: 45000 gives
// 45000 + 17000 + 500 = 62500. The sum is done in 64 bits and capped, so that a large part cannot
// turn negative.
int32_t TArticle::EncodedSize() const {
  int64_t v = static_cast<int64_t>(FPartSize) + static_cast<int64_t>(FPartSize) * 17 / 45 + 500;
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// Where the file size cannot be relied on, the encoded estimate is the sort value. For multi-part
// articles the caller chooses between the size of the file and that of the part.
int64_t TArticle::SortSize(bool useFileSizes) const {
  if ((FFlags & afSuspiciousSize) || (IsMultiPart() && FPart == 0)) return EncodedSize();
  if (IsMultiPart()) return useFileSizes ? FFileSize : FPartSize;
  return FFileSize;
}

// ---- text forms --------------------------------------------------------------------

namespace {

// Zero has one digit, so a width of 0 still pads to one place.
int DigitCount(uint32_t v) {
  int d = 1;
  while (v >= 10) {
    v /= 10;
    ++d;
  }
  return d;
}

void AppendUInt(std::string& out, uint64_t v) {
  // Digits are written from the end of the buffer forwards; 24 places are enough for the 20 digits
  // of the largest 64-bit value. The loop body runs at least once, so 0 gives "0".
  char buf[24];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  out.append(p, static_cast<size_t>(buf + sizeof buf - p));
}

void AppendInt(std::string& out, int64_t v) {
  if (v < 0) {
    out += '-';
    // Negated as unsigned, because the lowest int64_t has no positive counterpart.
    AppendUInt(out, static_cast<uint64_t>(0) - static_cast<uint64_t>(v));
  } else {
    AppendUInt(out, static_cast<uint64_t>(v));
  }
}

// v with exactly as many digits as `width` has: zero-padded, or its last digits.
void AppendPadded(std::string& out, uint32_t v, uint32_t width) {
  // Value 7 with width 120 gives "007", and 1234 with width 99 gives "34".
  int d = DigitCount(width);
  char buf[16];
  for (int k = d - 1; k >= 0; --k) {
    buf[k] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, static_cast<size_t>(d));
}

void AppendKB(std::string& out, int32_t size) {
  int64_t s = size;
  AppendInt(out, s / 1024);
  int64_t rest = s % 1024;
  if (rest != 0) {
    // Two decimals, cut off rather than rounded, and none at all for whole kilobytes: 1536 gives
    // "1.50", 2047 gives "1.99" and 2048 gives "2".
    int64_t frac = (rest < 0 ? -rest : rest) * 100 / 1024;
    out += '.';
    out += static_cast<char>('0' + frac / 10);
    out += static_cast<char>('0' + frac % 10);
  }
}

}  // namespace

std::string TArticle::GetSubject() const {
  std::string out;
  RenderSubject(out);
  return out;
}

void TArticle::RenderSubject(std::string& out) const {
  out.clear();
  // A subject without tokens is copied byte for byte, since its bytes are then plain text and must
  // not be read as codes.
  if (!(FFlags & afTokenized) || FSubject.empty()) {
    out += FSubject.view();
    return;
  }
  out.reserve(FSubject.size() + FFileName.size() + 100);
  for (size_t i = 0; i < FSubject.size(); ++i) {
    uint8_t c = FSubject[i];
    // Each code byte is replaced by the current value of its field. With FFileNo 3 and FFileCount
    // 12, kCodeSetNumber becomes "03/12" and kCodeSetOf "03 of 12"; part 7 of 120 becomes
    // "007/120".
    switch (c) {
      case kCodeSetNumber:
      case kCodeSetOf:
        AppendPadded(out, FFileNo, FFileCount);
        out += c == kCodeSetNumber ? "/" : " of ";
        AppendUInt(out, FFileCount);
        break;
      case kCodeFileName: out += FFileName.view(); break;
      case kCodePart:
        AppendPadded(out, FPart, FParts);
        out += '/';
        AppendUInt(out, FParts);
        break;
      case kCodeBytes: AppendInt(out, FFileSize); break;
      case kCodeKB: AppendKB(out, FFileSize); break;
      default: out += static_cast<char>(c);
    }
  }
}

// Renders the subject with wildcards for whatever differs between the files of a set, keeping the
// file count: file 3 of 12 becomes "##/12". A subject without tokens comes back unchanged.
std::string TArticle::GetSubjectPattern() const {
  if (!(FFlags & afTokenized) || FSubject.empty()) return FSubject.str();
  std::string out;
  out.reserve(FSubject.size() + 100);
  for (size_t i = 0; i < FSubject.size(); ++i) {
    uint8_t c = FSubject[i];
    switch (c) {
      case kCodeSetNumber:
      case kCodeSetOf:
        out.append(static_cast<size_t>(DigitCount(FFileCount)), '#');
        out += c == kCodeSetNumber ? "/" : " of ";
        AppendUInt(out, FFileCount);
        break;
      case kCodeFileName: out += "*.*"; break;
      case kCodePart: out += "#/#"; break;
      case kCodeBytes: out += "####"; break;
      case kCodeKB: out += "***"; break;
      default: out += static_cast<char>(c);
    }
  }
  return out;
}

std::string TArticle::GetHeaderText() const {
  std::string t = "From: ";
  t += FFrom.view();
  t += "\r\nSubject: ";
  t += GetSubject();
  t += "\r\nMessage-ID: ";
  t += FMessageID.view();
  t += "\r\n";
  // A date of 0 means none is known, so the header line is left out. The Bytes value is the
  // estimate of EncodedSize, and the empty line at the end closes the header.
  if (FDate != 0) {
    t += "Date: ";
    t += DosShortDateText(FDate);
    t += "\r\n";
  }
  t += "Bytes: ";
  AppendInt(t, EncodedSize());
  t += "\r\n\r\n";
  return t;
}

// Expands an older form of tokens, the bytes 1 to 7, in which each number has its own code and no
// padding. It clears afTokenized but leaves FSubject as it is, so the caller has to store the
// returned text; otherwise the codes would be taken for plain text.
std::string TArticle::ExpandOldSubject() {
  if (!(FFlags & afTokenized)) return FSubject.str();
  std::string out;
  out.reserve(FSubject.size() + FFileName.size() + 100);
  for (size_t i = 0; i < FSubject.size(); ++i) {
    uint8_t c = FSubject[i];
    switch (c) {
      case 1: AppendUInt(out, FFileNo); break;
      case 2: AppendUInt(out, FFileCount); break;
      case 3: out += FFileName.view(); break;
      case 4: AppendUInt(out, FPart); break;
      case 5: AppendUInt(out, FParts); break;
      case 6: AppendInt(out, FFileSize); break;
      case 7:
        if (FFileSize % 1024 == 0) {
          AppendInt(out, FFileSize / 1024);
        } else {
          char buf[32];
          // This form rounds where AppendKB cuts off: 2047 bytes give "2.00" here and "1.99"
          // there.
          int n = std::snprintf(buf, sizeof buf, "%.2f", FFileSize / 1024.0);
          out.append(buf, static_cast<size_t>(n));
        }
        break;
      default: out += static_cast<char>(c);
    }
  }
  FFlags &= ~afTokenized;
  return out;
}

// Starts from this article's name and loosens it against each file of the set: "disk01.rar" and
// "disk12.rar" give "disk##.rar". One empty name makes the result "*.*" at once, as nothing can
// then be said about the set.
std::string TArticle::SetNamePattern() const {
  std::string p = FFileName.str();
  size_t e = p.rfind('.');
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (const TArticle* m = this; m; m = m->PrevSetMember()) {
    std::string_view name = m->FFileName.view();
    if (name.empty()) {
      p = "*.*";
      break;
    }
    size_t me = name.rfind('.');
    if (e != std::string::npos &&
        (me == std::string_view::npos || TextCompare(name.substr(me), std::string_view(p).substr(e)) != 0)) {
      // Once two extensions differ, or a name has none, the pattern ends in ".*". Setting e to
      // npos keeps later names from comparing extensions again.
      p.erase(e);
      p += ".*";
      e = std::string::npos;
    }
    size_t i = 0, k = 0;
    while (i < p.size() && k < name.size()) {
      if (p[i] == name[k]) {
        ++i;
        ++k;
      } else if ((isDigit(p[i]) || p[i] == '#') && isDigit(name[k])) {
        // A place already turned into '#' goes on matching digits of later names; other differing
        // characters become '?' below.
        p[i] = '#';
        ++i;
        ++k;
      } else if (k == me || i == e) {
        // One base name ended earlier: the rest becomes "*" and the extension.
        std::string ext = e != std::string::npos ? p.substr(e) : std::string();
        bool mEnded = k == me;
        while (i > 0 && p[i - 1] == '?') --i;
        // Question marks just before the cut are dropped first, as the '*' covers them. "ab.rar"
        // followed by "abc.rar" gives "ab*.rar".
        p.erase(i);
        p += '*';
        // If the pattern's extension was already replaced, ext is empty and ".*" has to be added
        // again: "abc.*" with the name "ab.rar" becomes "ab*.*".
        p += mEnded && e == std::string::npos ? std::string(".*") : ext;
        e = p.rfind('.');
        break;
      } else if (p[i] == '*') {
        // Whatever follows a '*' matches this name too, so the rest needs no comparison.
        break;
      } else {
        p[i] = '?';
        ++i;
        ++k;
      }
    }
  }
  return p;
}

// The record receives plain pointers into texts, the article's strings, its existence record and
// decodeDir. All of these must outlive the use of the record and stay unchanged meanwhile.
void TArticle::FillPluginRecord(const std::string& decodeDir, SkerryArticleRecord& rec, TPluginTexts& texts) const {
  texts.subject = GetSubject();
  rec = SkerryArticleRecord{};
  rec.Subject = texts.subject.c_str();
  rec.FileName = FFileName.c_str();
  rec.Date = FDate != 0 ? DosToDateTime(FDate) : 0.0;
  rec.Author = FFrom.c_str();
  rec.ArticleSize = EncodedSize();
  rec.FileSize = FFileSize;
  int state = ExistState();
  // The volume is empty for a copy in a directory; only "no copy at all" leaves it null.
  if (const TExistRec* e = Exist()) {
    rec.ExistVolume = e->Volume.c_str();
    rec.ExistDir = e->Dir.c_str();
    rec.ExistName = e->FileName.c_str();
    rec.ExistSize = e->Size;
  } else if (state != 0) {
    // A state without a record of its own stands for a copy in the decode directory under the
    // article's own name and size, as in ExistPath.
    rec.ExistVolume = "";
    rec.ExistDir = decodeDir.c_str();
    rec.ExistName = FFileName.c_str();
    rec.ExistSize = FFileSize;
  }
  rec.Part = FPart;
  rec.Parts = FParts;
  rec.Flags = FFlags;
  rec.ExistState = static_cast<uint8_t>(state);
}

// Exchanges the file number in the set with the part number, for subjects where the two were read
// the wrong way round. File 3/12 with part 1/5 becomes part 3/12 of file 1/5. Articles marked for
// download are left alone.
void TArticle::SwapSetAndPart() {
  if (FFlags & afMarked) return;
  if (!FSubject.empty()) {
    std::string s = FSubject.str();
    // Both positions are found before either is written, or the code just put in would be found as
    // the other one. A set number in the "of" form becomes a part code as well, so its wording is
    // not kept.
    size_t setPos = s.find(static_cast<char>(kCodeSetNumber));
    if (setPos == std::string::npos) setPos = s.find(static_cast<char>(kCodeSetOf));
    size_t partPos = s.find(static_cast<char>(kCodePart));
    if (setPos != std::string::npos) s[setPos] = static_cast<char>(kCodePart);
    if (partPos != std::string::npos) s[partPos] = static_cast<char>(kCodeSetNumber);
    FSubject = TSharedString(s);
  }
  std::swap(FPart, FFileNo);
  std::swap(FParts, FFileCount);
  // Missing numbers become 1, so that an article without a set number ends up as one part of one
  // file.
  if (FFileNo == 0) FFileNo = 1;
  if (FFileCount == 0) FFileCount = 1;
  if (FParts == 0) {
    if (FPart == 0) FPart = 1;
    FParts = 1;
  }
  if (FParts == 1) {
    FFlags &= ~afMultiPart;
    // With a single part, the file is exactly as large as that part.
    FFileSize = FPartSize;
  } else {
    FFlags |= afMultiPart;
  }
  if (IsMultiPart()) {
    // The links are cut below, so a multi-part article cannot count as complete; a single one is
    // complete by itself.
    FFlags = (FFlags & ~afAllParts) | afPartsMissing;
  } else {
    FFlags = (FFlags & ~afPartsMissing) | afAllParts;
  }
  // The old links followed the old numbers. The neighbours' pointers to this article are cleared
  // too, so that neither side still leads into the other's chain.
  if (FNext) {
    FNext->FPrev = nullptr;
    FNext = nullptr;
  }
  if (FPrev) {
    FPrev->FNext = nullptr;
    FPrev = nullptr;
  }
}

// ---- orders ---------------------------------------------------------------------------

namespace {

template <typename T>
int Cmp(T a, T b) {
  // Compares instead of subtracting, which could overflow or wrap for wide or unsigned types.
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Packs two numbers so that one comparison decides by hi first and by lo only when those are
// equal.
uint32_t Pair(uint16_t hi, uint16_t lo) { return static_cast<uint32_t>(hi) << 16 | lo; }

}  // namespace

// Compares without regard to letter case; when one text is the beginning of the other, the shorter
// comes first.
int TextOrder(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int d = UpCase(static_cast<uint8_t>(a[i])) - UpCase(static_cast<uint8_t>(b[i]));
    if (d != 0) return d;
  }
  return Cmp(a.size(), b.size());
}

int RenderedOrder(const TArticle* a, const TArticle* b) {
  // Sorting calls this often: render into buffers kept per thread.
  thread_local std::string ra, rb;
  a->RenderSubject(ra);
  b->RenderSubject(rb);
  return CompareStr(ra, rb);
}

int SubjectOrder(const TArticle* a, const TArticle* b) {
  // Two subjects without tokens can be compared byte by byte. If just one has tokens the loop
  // below handles the pair, and renders both when a code meets something else.
  if ((!(a->FFlags & afTokenized) && !(b->FFlags & afTokenized)) || a->FSubject.empty() || b->FSubject.empty())
    return CompareStr(a->FSubject, b->FSubject);
  const uint8_t* pa = reinterpret_cast<const uint8_t*>(a->FSubject.data());
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(b->FSubject.data());
  const uint8_t* ea = pa + a->FSubject.size();
  const uint8_t* eb = pb + b->FSubject.size();
  int t = 0;
  auto isRe = [](const uint8_t* p, const uint8_t* e) {
    return e - p >= 4 && (p[0] == 'R') && (p[1] == 'e' || p[1] == 'E') && p[2] == ':' && p[3] == ' ';
  };
  // A leading "Re: " is skipped and kept in t only as a tie-break: a reply sorts next to the same
  // subject without it, directly after.
  if (isRe(pa, ea)) {
    pa += 4;
    ++t;
  }
  if (isRe(pb, eb)) {
    pb += 4;
    --t;
  }
  for (;; ++pa, ++pb) {
    if (pa == ea) return pb == eb ? t : -static_cast<int>(*pb);
    if (pb == eb) return *pa;
    uint8_t ca = *pa, cb = *pb;
    if (IsSubjectCode(ca)) {
      // A code against plain text or another code has no meaning byte by byte, so the full texts
      // are compared instead.
      if (cb != ca) return RenderedOrder(a, b);
      int r = 0;
      switch (ca) {
        case kCodeFileName: r = TextOrder(a->FFileName, b->FFileName); break;
        // The total is compared before the number, here and for the set codes below. Equal values
        // let the loop go on with the text after the code.
        case kCodePart: r = Cmp(Pair(a->FParts, a->FPart), Pair(b->FParts, b->FPart)); break;
        case kCodeBytes:
        case kCodeKB: r = Cmp(a->FFileSize, b->FFileSize); break;
        default: r = Cmp(Pair(a->FFileCount, a->FFileNo), Pair(b->FFileCount, b->FFileNo)); break;
      }
      if (r != 0) return r;
    } else if (IsSubjectCode(cb)) {
      return RenderedOrder(a, b);
    } else if (ca != cb) {
      return static_cast<int>(ca) - static_cast<int>(cb);
    }
  }
}

int FileNameOrder(const TArticle* a, const TArticle* b) {
  int r = TextOrder(a->FFileName, b->FFileName);
  return r != 0 ? r : SubjectOrder(a, b);
}

// Equal authors are ordered by file name and then by subject, through FileNameOrder.
int AuthorOrder(const TArticle* a, const TArticle* b) {
  int r = TextOrder(a->FFrom, b->FFrom);
  return r != 0 ? r : FileNameOrder(a, b);
}

int SizeOrder(const TArticle* a, const TArticle* b, bool useFileSizes) {
  int r = Cmp(a->SortSize(useFileSizes), b->SortSize(useFileSizes));
  return r != 0 ? r : SubjectOrder(a, b);
}

int SetSizeOrder(const TArticle* a, const TArticle* b) {
  // Both totals are added up anew for each comparison, by walking back through each article's set.
  int r = Cmp(a->SetTotalSize(), b->SetTotalSize());
  return r != 0 ? r : SubjectOrder(a, b);
}

int DateOrder(const TArticle* a, const TArticle* b) {
  int r = Cmp(a->FDate, b->FDate);
  return r != 0 ? r : SubjectOrder(a, b);
}

int MessageIdOrder(const TArticle* a, const TArticle* b) { return CompareStr(a->FMessageID, b->FMessageID); }

namespace {

// CompareStr of two article strings; one shared block needs no look at the bytes.
int CompareShared(const TSharedString& a, const TSharedString& b) {
  return a.Identity() == b.Identity() ? 0 : CompareStr(a, b);
}

}  // namespace

// Brings the parts of one file together in ascending order, with FPart compared last. PartChainKey
// packs the same fields in the same order, so a change here has to be made there as well.
int PartChainOrder(const TArticle* a, const TArticle* b) {
  int r = CompareShared(a->FFrom, b->FFrom);
  if (r == 0) r = Cmp(Pair(a->FFileCount, a->FFileNo), Pair(b->FFileCount, b->FFileNo));
  if (r == 0) r = Cmp(a->FParts, b->FParts);
  if (r == 0) r = CompareShared(a->FFileName, b->FFileName);
  if (r == 0) r = CompareShared(a->FSubject, b->FSubject);
  if (r == 0) r = Cmp(a->FPart, b->FPart);
  return r;
}

// Puts the subject directly after the author, so that the files of one set lie together, ordered
// by number, name and part. FileSetKey has to follow the same order.
int FileSetOrder(const TArticle* a, const TArticle* b) {
  int r = CompareShared(a->FFrom, b->FFrom);
  if (r == 0) r = CompareShared(a->FSubject, b->FSubject);
  if (r == 0) r = Cmp(Pair(a->FFileCount, a->FFileNo), Pair(b->FFileCount, b->FFileNo));
  if (r == 0) r = CompareShared(a->FFileName, b->FFileName);
  if (r == 0) r = Cmp(Pair(a->FParts, a->FPart), Pair(b->FParts, b->FPart));
  return r;
}

// ---- sorting by ranked keys ----------------------------------------------------------
//
// PartChainOrder and FileSetOrder compare three strings of each article byte by byte, and a
// sort of many articles repeats that for the same few strings over and over, each time
// fetching the two articles and their string blocks from memory. Ranking every distinct
// string once (equal bytes, equal rank; the ranks ordered as CompareStr orders the strings)
// turns each order into a comparison of three 64-bit words kept next to the article pointer.
// The words compare with the same sign as the order on the articles, so SortRange moves the
// keys exactly as SortArticles moves the articles.

namespace {

struct TSortKey {
  // Compared as one number from k1 down to k3, so the field that matters most sits in the high
  // bits of k1.
  uint64_t k1, k2, k3;
  TArticle* article;
};

// The numbers of the orders, (FFileCount, FFileNo, FParts, FPart) from the high half down.
struct TNumbers {
  // File 3 of 12, part 2 of 5 is 0x000C000300050002: FileSet() gives 0x000C0003, Parts() 5, Part()
  // 2 and PartPair() 0x00050002.
  uint64_t all;
  uint32_t FileSet() const { return static_cast<uint32_t>(all >> 32); }
  uint64_t Parts() const { return all >> 16 & 0xFFFF; }
  uint64_t Part() const { return all & 0xFFFF; }
  uint32_t PartPair() const { return static_cast<uint32_t>(all); }
};

// Sorts by the keys that make(from, subject, name, numbers, article) builds from the three
// string ranks and the numbers; the pointers end in the order SortArticles would give.
// `group`, when given, numbers the runs of sorted keys that `same` holds equal (from 0).
template <typename TMake, typename TSame = bool (*)(const TSortKey&, const TSortKey&)>
void SortByRanks(TArticle** items, size_t count, TMake make, std::vector<uint32_t>* groups = nullptr,
                 TSame same = nullptr) {
  // Filled before the early return, so that the caller gets one group number per article even for
  // a single one.
  if (groups) groups->assign(count, 0);
  if (count < 2) return;
  const int workers = SortWorkers(count);
  // Runs [from, to) of the array on the workers (one run without them).
  auto inRuns = [&](auto step) {
    if (workers <= 1) {
      step(size_t{0}, count);
      return;
    }
    std::vector<std::thread> threads;
    const size_t n = static_cast<size_t>(workers);
    // Each run ends where the next begins, so no article is missed or done twice: 10 articles on 4
    // workers give 0-2, 2-5, 5-7 and 7-10. The calling thread takes the first run itself.
    for (size_t r = 1; r < n; ++r) threads.emplace_back(step, count * r / n, count * (r + 1) / n);
    step(size_t{0}, count / n);
    for (auto& t : threads) t.join();
  };
  // One visit of each article: the blocks of its three strings and its numbers.
  struct TGathered {
    const void* strings[3];  // From, FSubject, FFileName
    uint64_t numbers;
  };
  std::vector<TGathered> gathered(count);
  inRuns([&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      // Asks for the article eight places ahead, so that its memory may have arrived by the time
      // the loop gets there.
      if (i + 8 < to) PrefetchArticle(items[i + 8]);
      const TArticle* a = items[i];
      gathered[i] = {{a->FFrom.Identity(), a->FSubject.Identity(), a->FFileName.Identity()},
                     static_cast<uint64_t>(Pair(a->FFileCount, a->FFileNo)) << 32 | Pair(a->FParts, a->FPart)};
    }
  });
  // The three strings are ranked on their own, on threads of their own for large arrays.
  TStringRanks ranks[3];
  std::vector<uint32_t> slots[3];
  // All strings of a field get their slots before Rank() runs, because a rank depends on the whole
  // collection. Each field uses its own ranks and slots, so the three threads do not write to the
  // same data.
  auto rank = [&](int field) {
    std::vector<uint32_t>& out = slots[field];
    out.resize(count);
    for (size_t i = 0; i < count; ++i) out[i] = ranks[field].SlotOf(gathered[i].strings[field]);
    ranks[field].Rank();
  };
  if (workers > 1) {
    std::thread subjects(rank, 1), names(rank, 2);
    rank(0);
    // Both threads must have finished before the keys are built, which read the ranks of all three
    // fields.
    subjects.join();
    names.join();
  } else {
    for (int field = 0; field < 3; ++field) rank(field);
  }
  std::vector<TSortKey> keys(count);
  inRuns([&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      keys[i] = make(ranks[0].RankOf(slots[0][i]), ranks[1].RankOf(slots[1][i]), ranks[2].RankOf(slots[2][i]),
                     TNumbers{gathered[i].numbers}, items[i]);
  });
  auto order = [](const TSortKey& a, const TSortKey& b) {
    if (a.k1 != b.k1) return a.k1 < b.k1 ? -1 : 1;
    if (a.k2 != b.k2) return a.k2 < b.k2 ? -1 : 1;
    if (a.k3 != b.k3) return a.k3 < b.k3 ? -1 : 1;
    return 0;
  };
  SortRangeShared(keys.data(), static_cast<ptrdiff_t>(count), order, false, workers);
  // Only the keys were moved by the sort; this puts the article pointers into the same order.
  for (size_t i = 0; i < count; ++i) items[i] = keys[i].article;
  if (groups) {
    uint32_t group = 0;
    // The number rises wherever a key differs from the one before: runs of two and three equal
    // keys give 0, 0, 1, 1, 1. This relies on the sort having put the members of a group side by
    // side.
    for (size_t i = 1; i < count; ++i) (*groups)[i] = same(keys[i - 1], keys[i]) ? group : ++group;
  }
}

}  // namespace

namespace {

// From; (FFileCount, FFileNo); FParts; FFileName; FSubject; FPart.
TSortKey PartChainKey(uint64_t from, uint64_t subject, uint64_t name, TNumbers n, TArticle* a) {
  // Each rank has to fit its share of a word: 32 bits for the author and name, 48 for the subject.
  // FParts 5 with name rank 9 makes k2 0x500000009, and subject rank 3 with part 2 makes k3
  // 0x30002.
  return TSortKey{from << 32 | n.FileSet(), n.Parts() << 32 | name, subject << 16 | n.Part(), a};
}
// One part group: all but the part number.
bool SamePartGroupKey(const TSortKey& a, const TSortKey& b) {
  // The shift drops the part number, the only field in which members of one group may differ.
  return a.k1 == b.k1 && a.k2 == b.k2 && a.k3 >> 16 == b.k3 >> 16;
}

// From; FSubject; (FFileCount, FFileNo); FFileName; (FParts, FPart).
TSortKey FileSetKey(uint64_t from, uint64_t subject, uint64_t name, TNumbers n, TArticle* a) {
  // The file count lands in the top 16 bits of k2, where SameFileSetKey picks it out without the
  // file number and name.
  return TSortKey{from << 32 | subject, static_cast<uint64_t>(n.FileSet()) << 32 | name, n.PartPair(), a};
}
// One file set: From, the subject and the file count.
bool SameFileSetKey(const TSortKey& a, const TSortKey& b) { return a.k1 == b.k1 && a.k2 >> 48 == b.k2 >> 48; }

}  // namespace

void SortByPartChainOrder(TArticle** items, size_t count) { SortByRanks(items, count, PartChainKey); }

void SortByFileSetOrder(TArticle** items, size_t count) { SortByRanks(items, count, FileSetKey); }

// groups[i] belongs to the article at items[i] after sorting, not to its place before.
void SortByPartChainOrder(TArticle** items, size_t count, std::vector<uint32_t>& groups) {
  SortByRanks(items, count, PartChainKey, &groups, SamePartGroupKey);
}

void SortByFileSetOrder(TArticle** items, size_t count, std::vector<uint32_t>& groups) {
  SortByRanks(items, count, FileSetKey, &groups, SameFileSetKey);
}

bool SamePartGroupValues(const TArticle* a, const TArticle* b) {
  // The numbers are compared first, so strings are looked at only when those already agree.
  return a->FFileNo == b->FFileNo && a->FFileCount == b->FFileCount && a->FParts == b->FParts &&
         a->FFrom == b->FFrom && a->FFileName == b->FFileName && a->FSubject == b->FSubject;
}

bool SamePartGroup(TArticle* a, TArticle* b) {
  return a->FFileNo == b->FFileNo && a->FFileCount == b->FFileCount && a->FParts == b->FParts &&
         ShareEqual(a->FFrom, b->FFrom) && ShareEqual(a->FFileName, b->FFileName) &&
         ShareEqual(a->FSubject, b->FSubject);
}

bool SameFileSet(TArticle* a, TArticle* b) {
  // File numbers and names may differ within a set. Files 1 and 2 of 12 match here when their
  // subjects hold codes in place of those values.
  return ShareEqual(a->FFrom, b->FFrom) && ShareEqual(a->FSubject, b->FSubject) && a->FFileCount == b->FFileCount;
}

}  // namespace skerry
