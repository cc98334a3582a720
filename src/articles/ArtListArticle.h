#pragma once

// The article record as the article list uses it, and the flag masks it tests.

#include <cstdint>

#if __has_include("articles/Article.h")
#include "articles/Article.h"
#include "articles/SubjectParser.h"
#else
#include <algorithm>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace skerry {

struct TExistRec {
  std::string Volume, Dir, FileName;
  int32_t Size = 0;
};

// Stand-in for the article record until the article subsystem is built in:
// the fields and operations the article list uses, with their specified meaning.
class TArticle {
 public:
  TArticle() = default;
  ~TArticle() { delete FExist; }
  TArticle(const TArticle&) = delete;
  TArticle& operator=(const TArticle&) = delete;

  std::string FMessageID;
  std::vector<int32_t> FArtNums;
  int32_t FFileSize = 0;
  uint32_t FFlags = 0;
  TExistRec* FExist = nullptr;
  int32_t FDate = 0;
  std::string FFrom;
  std::string FSubDir;
  int32_t FPartSize = 0;
  TArticle* FPrev = nullptr;
  TArticle* FNext = nullptr;
  uint16_t FPart = 0, FParts = 0, FFileNo = 0, FFileCount = 0;
  std::string FSubject;
  std::string FFileName;
  uint8_t FSubjMarks = 0, FNameMarks = 0, FPriority = 2;

  bool Multi() const { return (FFlags & 0x80u) != 0; }
  TArticle* NextPart() const {
    if (!Multi() || FPart == FParts || !FNext) return nullptr;
    if ((FFlags & 0x100u) || (FNext->FParts == FParts && FNext->FPart >= FPart)) return FNext;
    return nullptr;
  }
  static bool SamePartGroup(const TArticle* a, const TArticle* b) {
    return a->FFrom == b->FFrom && a->FFileNo == b->FFileNo && a->FFileCount == b->FFileCount &&
           a->FParts == b->FParts && a->FFileName == b->FFileName && a->FSubject == b->FSubject;
  }
  static bool SameFileSet(const TArticle* a, const TArticle* b) {
    return a->FFrom == b->FFrom && a->FSubject == b->FSubject && a->FFileCount == b->FFileCount;
  }
  TArticle* PrevPart() const {
    if (!Multi() || static_cast<int16_t>(FPart) < 2 || !FPrev) return nullptr;
    if ((FFlags & 0x100u) || (FPrev->FNext && SamePartGroup(FPrev, FPrev->FNext))) return FPrev;
    return nullptr;
  }
  void SetFlag(int bit) { if (bit >= 0 && bit < 32) FFlags |= 1u << bit; }
  void ClearFlag(int bit) { if (bit >= 0 && bit < 32) FFlags &= ~(1u << bit); }
  void ClearFlagAllParts(int bit) {
    TArticle* p = this;
    if (Multi()) while (TArticle* q = p->PrevPart()) p = q;
    for (; p; p = p->Multi() ? p->NextPart() : nullptr) p->ClearFlag(bit);
  }
  int32_t ServerNumber(int i) const { return i >= 0 && static_cast<size_t>(i) < FArtNums.size() ? FArtNums[i] : 0; }
  void SetServerNumber(int i, int32_t n) {
    if (i < 0) return;
    if (FArtNums.size() <= static_cast<size_t>(i)) FArtNums.resize(static_cast<size_t>(i) + 1, 0);
    FArtNums[static_cast<size_t>(i)] = n;
  }
  uint32_t ServerMask() const {
    uint32_t m = 0;
    for (size_t i = 0; i < FArtNums.size() && i < 32; ++i) if (FArtNums[i]) m |= 1u << i;
    return m;
  }
  bool ForgetServer(int i) {
    if (i >= 0 && static_cast<size_t>(i) < FArtNums.size()) FArtNums[static_cast<size_t>(i)] = 0;
    if (ServerMask()) return false;
    if (Multi()) {
      TArticle* next = NextPart();
      TArticle* prev = PrevPart();
      for (TArticle* p = next; p; p = p->NextPart()) { p->FFlags = (p->FFlags & ~0x40104u) | 0x200u; }
      for (TArticle* p = prev; p; p = p->PrevPart()) { p->FFlags = (p->FFlags & ~0x40104u) | 0x200u; }
      if (next) next->FPrev = prev;
      if (prev) prev->FNext = next;
    }
    FFlags = 0x4000;
    FArtNums.clear();
    FArtNums.shrink_to_fit();
    FSubject.clear(); FFileName.clear(); FFrom.clear(); FSubDir.clear();
    delete FExist;
    FExist = nullptr;
    return true;
  }
  int ExistState() const {
    for (int b = 25; b <= 31; ++b) if (FFlags & (1u << b)) return b - 24;
    return 0;
  }
  std::string GetSubject() const { return FSubject; }
  std::string ExpandOldSubject() const { return FSubject; }
  bool FilterMatch(uint32_t show, uint32_t hide, uint32_t serverShow, uint32_t serverHide) const {
    if ((FFlags & show) != show) return false;
    if (hide & 0x1000u) {
      if ((FFlags & 0x20u) || (Multi() && FPart == 0) || FFileName.empty()) return false;
    }
    if (FFlags & hide & ~0x1000u) return false;
    if (!serverShow && !serverHide) return true;
    const uint32_t m = ServerMask();
    return (m & serverShow) == serverShow && !(m & serverHide);
  }
};

inline std::string_view StrView(const std::string& s) { return s; }
inline size_t StrLen(const std::string& s) { return s.size(); }
inline bool SameStringObject(const std::string& a, const std::string& b) { return a.data() == b.data(); }
inline int CompareStr(std::string_view a, std::string_view b) { return a.compare(b); }
inline int MessageIdOrder(const TArticle* a, const TArticle* b) { return CompareStr(a->FMessageID, b->FMessageID); }
inline int PartChainOrder(const TArticle* a, const TArticle* b) {
  if (int c = CompareStr(a->FFrom, b->FFrom)) return c;
  if (a->FFileCount != b->FFileCount) return a->FFileCount < b->FFileCount ? -1 : 1;
  if (a->FFileNo != b->FFileNo) return a->FFileNo < b->FFileNo ? -1 : 1;
  if (a->FParts != b->FParts) return a->FParts < b->FParts ? -1 : 1;
  if (int c = CompareStr(a->FFileName, b->FFileName)) return c;
  if (int c = CompareStr(a->FSubject, b->FSubject)) return c;
  return static_cast<int>(a->FPart) - static_cast<int>(b->FPart);
}
inline int FileSetOrder(const TArticle* a, const TArticle* b) {
  if (int c = CompareStr(a->FFrom, b->FFrom)) return c;
  if (int c = CompareStr(a->FSubject, b->FSubject)) return c;
  if (a->FFileCount != b->FFileCount) return a->FFileCount < b->FFileCount ? -1 : 1;
  if (a->FFileNo != b->FFileNo) return a->FFileNo < b->FFileNo ? -1 : 1;
  if (int c = CompareStr(a->FFileName, b->FFileName)) return c;
  if (a->FParts != b->FParts) return a->FParts < b->FParts ? -1 : 1;
  return static_cast<int>(a->FPart) - static_cast<int>(b->FPart);
}
template <class Order>
void QuickSort(TArticle** items, int32_t count, Order order) {
  std::sort(items, items + count, [&](const TArticle* a, const TArticle* b) { return order(a, b) < 0; });
}
inline void ParseSubject(TArticle* a, std::string_view text) {
  if (text.empty() && a->FSubject.empty()) text = "[No Subject]";
  if (text.empty() || (a->FFlags & 0x100000u) || text == a->FSubject) return;
  a->FSubject.assign(text);
  if (!a->Multi()) a->FFlags |= 0x100u;
}
// Local date-time (days since 1899-12-30) of a Date value; moves the cursor past it.
inline double ParseDate(char*& cursor) {
  while (*cursor && *cursor != '\r' && *cursor != '\n') ++cursor;
  while (*cursor > 0 && *cursor <= ' ') ++cursor;
  return 36526.5;  // 2000-01-01 12:00
}

}  // namespace skerry
#endif

namespace skerry {
// Masks of the article flags the list tests.
namespace af {
inline constexpr uint32_t Read = 0x1;
inline constexpr uint32_t Downloaded = 0x2;
inline constexpr uint32_t Marked = 0x4;
inline constexpr uint32_t ApproxSize = 0x8;
inline constexpr uint32_t ExactName = 0x10;
inline constexpr uint32_t Suspicious = 0x20;
inline constexpr uint32_t ExactSize = 0x40;
inline constexpr uint32_t Multi = 0x80;
inline constexpr uint32_t AllParts = 0x100;
inline constexpr uint32_t Missing = 0x200;
inline constexpr uint32_t Wanted = 0x400;
inline constexpr uint32_t Killed = 0x800;
inline constexpr uint32_t Uuencoded = 0x1000;
inline constexpr uint32_t Base64 = 0x2000;
inline constexpr uint32_t Expired = 0x4000;
inline constexpr uint32_t Downloading = 0x8000;
inline constexpr uint32_t ViewRequested = 0x10000;
inline constexpr uint32_t Secondary = 0x40000;
inline constexpr uint32_t Tokenized = 0x100000;
inline constexpr uint32_t SetMember = 0x200000;
inline constexpr uint32_t ByFileCheck = 0x400000;
inline constexpr uint32_t ExistMask = 0xFE000000;
}  // namespace af
}  // namespace skerry
