#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "artlist/ArtListFixture.h"
#include "filecheck/PartCheck.h"

namespace skerry {

// Runs a part check on the calling thread with the run-by-run completion on or off.
class TPartCheckTestAccess {
 public:
  static void Run(TArtList* list, bool completeByRuns) {
    TPartCheck check(list, false);
    check.FCompleteByRuns = completeByRuns;
    check.Run();
  }
};

}  // namespace skerry

namespace skerry::test {

void ArtListTest::PartCheck() {
  TPartCheck::Start(list, false);
  ASSERT_TRUE(home.mainQueue.RunUntil([this] { return list->ThreadCount() == 0 && list->Ready(); }, 60000));
}

namespace {

using PartCheckTest = ArtListTest;

constexpr uint32_t kSecondary = afSecondaryPart;

TEST_F(PartCheckTest, CompleteFileIsChainedSizedAndFolded) {
  TArticle* p1 = Part("<1@x>", 1, 3, 1000);
  TArticle* p3 = Part("<3@x>", 3, 3, 700);
  TArticle* p2 = Part("<2@x>", 2, 3, 1000);
  p2->FFlags |= afRead;
  p1->FFlags |= afRead;
  PartCheck();
  EXPECT_EQ(p1->NextPart(), p2);
  EXPECT_EQ(p2->NextPart(), p3);
  for (TArticle* p : {p1, p2, p3}) {
    EXPECT_TRUE(p->FFlags & afAllParts);
    EXPECT_FALSE(p->FFlags & afPartsMissing);
    EXPECT_EQ(p->FFileSize, 2700);
    EXPECT_FALSE(p->FFlags & afRead) << "one unread part makes the file unread";
  }
  EXPECT_TRUE(p1->FFlags & kSecondary);
  EXPECT_TRUE(p2->FFlags & kSecondary);
  EXPECT_FALSE(p3->FFlags & kSecondary);
}

// "Part check done" comes back once no part check runs, also after a stopped one:
// the group window would otherwise refuse to mark threads for good.
TEST_F(PartCheckTest, StoppedCheckEndsWithThePartCheckDone) {
  Part("<1@x>", 1, 2, 1000);
  Part("<2@x>", 2, 2, 1000);
  {
    TWriteLock hold(list->ArtLock());  // the check waits at its first article
    TPartCheck::Start(list, false);
    EXPECT_FALSE(list->Ready());
    list->TerminateThreads();
  }
  ASSERT_TRUE(home.mainQueue.RunUntil([this] { return list->ThreadCount() == 0; }, 60000));
  EXPECT_TRUE(list->Ready());

  // A check stopped by a newer one: done once both have ended.
  {
    TWriteLock hold(list->ArtLock());
    TPartCheck::Start(list, false);
    list->TerminateThreads();
    TPartCheck::Start(list, false);
  }
  ASSERT_TRUE(home.mainQueue.RunUntil([this] { return list->ThreadCount() == 0; }, 60000));
  EXPECT_TRUE(list->Ready());
}

TEST_F(PartCheckTest, StatedSizeOfTheLastPartWins) {
  Part("<1@x>", 1, 2, 1000);
  TArticle* p2 = Part("<2@x>", 2, 2, 900);
  p2->FFlags |= afExactSize;
  p2->FFileSize = 1950;
  PartCheck();
  EXPECT_EQ(p2->PrevPart()->FFileSize, 1950);
}

TEST_F(PartCheckTest, GapIsChainedAndMarkedIncomplete) {
  TArticle* p1 = Part("<1@x>", 1, 3, 1000);
  TArticle* p3 = Part("<3@x>", 3, 3, 600);
  p1->FFlags |= afMarked;
  p3->FFlags |= afMarked;
  PartCheck();
  EXPECT_EQ(p1->FNext, p3);
  EXPECT_EQ(p3->PrevPart(), p1);
  for (TArticle* p : {p1, p3}) {
    EXPECT_TRUE(p->FFlags & afPartsMissing);
    EXPECT_FALSE(p->FFlags & afMarked);
    EXPECT_EQ(p->FFileSize, 2 * 1000 + 600);
  }
  EXPECT_TRUE(p1->FFlags & kSecondary);
  EXPECT_FALSE(p3->FFlags & kSecondary);
}

TEST_F(PartCheckTest, ClosestCopyOfTheNextPartIsChained) {
  TArticle* p1 = Part("<1@x>", 1, 2, 1100);
  TArticle* big = Part("<2a@x>", 2, 2, 5000);
  TArticle* close = Part("<2b@x>", 2, 2, 1000);
  PartCheck();
  EXPECT_EQ(p1->NextPart(), close);
  EXPECT_EQ(big->PrevPart(), nullptr);
}

// After a cache load (flag 8 cleared) a marked middle part keeps its chain: its
// unmarked neighbours point back at it, and a second copy of part 1 does not
// take the parts after it.
TEST_F(PartCheckTest, MarkedPartKeepsItsChainOnTheNextCheck) {
  TArticle* a = Part("<1a@x>", 1, 4, 1000);
  TArticle* b = Part("<1b@x>", 1, 4, 3000);
  TArticle* p2 = Part("<2@x>", 2, 4, 1000);
  TArticle* p3 = Part("<3@x>", 3, 4, 1000);
  TArticle* p4 = Part("<4@x>", 4, 4, 1000);
  PartCheck();
  // Either copy of part 1 may come first in the sort and take part 2.
  TArticle* p1 = p2->PrevPart() ? p2->PrevPart() : p2->FPrev;
  ASSERT_TRUE(p1 == a || p1 == b);
  ASSERT_EQ(p1->NextPart(), p2);
  TArticle* copy = p1 == a ? b : a;
  {
    TWriteLock l(list->ArtLock());
    p2->FFlags |= afMarked;
    for (TArticle* p : {p1, copy, p2, p3, p4}) p->FFlags &= ~afAllParts;
  }
  PartCheck();
  EXPECT_EQ(p1->NextPart(), p2);
  EXPECT_EQ(p2->PrevPart(), p1);
  EXPECT_EQ(p3->PrevPart(), p2);
  EXPECT_EQ(p4->PrevPart(), p3);
  for (TArticle* p : {p1, p2, p3, p4}) EXPECT_TRUE(p->FFlags & afAllParts) << p->FMessageID.view();
  EXPECT_TRUE(p2->FFlags & afMarked);
  EXPECT_EQ(copy->NextPart(), nullptr);
  EXPECT_TRUE(copy->FFlags & afPartsMissing);
}

TEST_F(PartCheckTest, DescriptionPartGetsNoCompletenessFlags) {
  TArticle* p0 = Part("<0@x>", 0, 2, 100);
  Part("<1@x>", 1, 2, 1000);
  Part("<2@x>", 2, 2, 1000);
  PartCheck();
  EXPECT_FALSE(p0->FFlags & (afAllParts | afPartsMissing));
}

// C is parts 1 and 3 of 3: pass 1 runs only with two multi-part articles, and
// marks C incomplete; C's visible row (part 3) is then the set's last row.
TEST_F(PartCheckTest, VisibleHeadOfASetIsItsLastCompleteMember) {
  auto single = [&](const std::string& id, uint16_t no, const std::string& name) {
    TArticle* a = Part(id, 1, 1, 500, "set [\x01] \x03", "poster");
    a->FFlags = afAllParts | afTokenized;
    a->FFileNo = no;
    a->FFileCount = 3;
    a->FFileName = name;
    return a;
  };
  TArticle* a = single("<a@x>", 1, "a.jpg");
  TArticle* b = single("<b@x>", 2, "b.jpg");
  TArticle* c1 = nullptr;
  TArticle* c = nullptr;
  for (uint16_t part : {1, 3}) {
    TArticle* p = Part("<c" + std::to_string(part) + "@x>", part, 3, 500, "set [\x01] \x03", "poster");
    p->FFileNo = 3;
    p->FFileCount = 3;
    p->FFileName = "c.jpg";
    (part == 1 ? c1 : c) = p;
  }
  PartCheck();
  EXPECT_TRUE(c->FFlags & afPartsMissing);
  EXPECT_EQ(c->PrevPart(), c1);
  EXPECT_TRUE(c1->FFlags & afSecondaryPart);
  EXPECT_EQ(c1->FPrev, b) << "the set link lives on the first part of C";
  EXPECT_TRUE(a->FFlags & afSetMember);
  EXPECT_FALSE(b->FFlags & afSetMember);
  EXPECT_TRUE(c->FFlags & afSetMember);
  EXPECT_EQ(b->PrevSetMember(), a);
}

// The sorts of the part check give the order of the plain quicksort, element for
// element, ties included: many copies with equal keys, equal strings in separate
// blocks, empty strings, prefixes and bytes above 0x7F.
TEST(PartCheckSort, RankedSortsMatchThePlainQuicksort) {
  std::mt19937 rng(11);
  const std::vector<std::string> froms = {"", "a", "ab", "abc", "b", "\xC3\xA9t\xC3\xA9", "poster <p@x>", "Poster <p@x>"};
  const std::vector<std::string> names = {"", "f.rar", "f.r00", "F.rar", "f.rar.par2", "\xFF"};
  const std::vector<std::string> subjects = {"", "set \x03 (\x04)", "set \x03 (\x04) yEnc", "Set \x03", "\x80"};
  auto pick = [&](const std::vector<std::string>& v) -> const std::string& { return v[rng() % v.size()]; };
  for (size_t count : {0u, 1u, 2u, 3u, 17u, 200u, 20000u}) {
    std::vector<std::unique_ptr<TArticle>> owned;
    // Strings are either shared with an earlier article or copied into a block of their own.
    std::vector<TSharedString> shared;
    auto str = [&](const std::string& v) {
      if (rng() % 2 == 0) return TSharedString(v);
      for (const TSharedString& s : shared)
        if (s == v) return s;
      shared.emplace_back(v);
      return shared.back();
    };
    for (size_t i = 0; i < count; ++i) {
      auto a = std::make_unique<TArticle>();
      a->FMessageID = "<" + std::to_string(i) + "@x>";
      a->FFrom = str(pick(froms));
      a->FFileName = str(pick(names));
      a->FSubject = str(pick(subjects));
      a->FFileNo = static_cast<uint16_t>(rng() % 3);
      a->FFileCount = static_cast<uint16_t>(rng() % 2 == 0 ? 3 : 0xFFFF);
      a->FPart = static_cast<uint16_t>(rng() % 4);
      a->FParts = static_cast<uint16_t>(rng() % 2 == 0 ? 3 : 0x8001);
      owned.push_back(std::move(a));
    }
    std::vector<TArticle*> items;
    for (auto& a : owned) items.push_back(a.get());
    for (int order = 0; order < 2; ++order) {
      std::shuffle(items.begin(), items.end(), rng);
      std::vector<TArticle*> plain = items, ranked = items, grouped = items;
      std::vector<uint32_t> groups;
      if (order == 0) {
        SortArticles(plain.data(), plain.size(), PartChainOrder);
        SortByPartChainOrder(ranked.data(), ranked.size());
        SortByPartChainOrder(grouped.data(), grouped.size(), groups);
      } else {
        SortArticles(plain.data(), plain.size(), FileSetOrder);
        SortByFileSetOrder(ranked.data(), ranked.size());
        SortByFileSetOrder(grouped.data(), grouped.size(), groups);
      }
      ASSERT_EQ(plain, ranked) << "order " << order << ", " << count << " articles";
      ASSERT_EQ(plain, grouped) << "order " << order << ", " << count << " articles";
      // Neighbours share a group number exactly when they are of one part group (one file set).
      for (size_t i = 1; i < grouped.size(); ++i) {
        const TArticle* a = grouped[i - 1];
        const TArticle* b = grouped[i];
        const bool same = order == 0 ? SamePartGroupValues(a, b)
                                     : a->FFrom == b->FFrom && a->FSubject == b->FSubject && a->FFileCount == b->FFileCount;
        ASSERT_EQ(groups[i - 1] == groups[i], same) << "order " << order << ", position " << i;
      }
    }
  }
}

// A group with complete and incomplete files, reposts of parts in several copies,
// part 0 descriptions, read parts, stated sizes, equal strings in separate blocks,
// and file sets of single and multi-part files.
void AddMixedGroup(TArtList* list, int count) {
  std::mt19937 rng(23);
  int id = 0;
  TWriteLock l(list->ListLock());
  int number = 0;
  auto add = [&](TArticle* a) {
    a->SetServerNumber(0, ++number);
    list->AppendItem(a);
  };
  const TSharedString shared[] = {TSharedString("a poster <p@x>"), TSharedString("b poster <q@x>")};
  for (int set = 0; id < count; ++set) {
    const std::string subject = "set " + std::to_string(set % 400) + " [\x01] \x03 (\x04)";
    const uint16_t files = static_cast<uint16_t>(1 + rng() % 6);
    const int poster = static_cast<int>(rng() % 3);
    for (uint16_t f = 1; f <= files; ++f) {
      const uint16_t parts = static_cast<uint16_t>(1 + rng() % 9);
      const bool stated = rng() % 4 == 0;
      for (uint16_t p = (rng() % 8 == 0 ? 0 : 1); p <= parts; ++p) {
        const int copies = rng() % 6 == 0 ? 2 + static_cast<int>(rng() % 2) : (rng() % 12 == 0 ? 0 : 1);
        for (int c = 0; c < copies; ++c) {
          auto* a = new TArticle;
          a->FMessageID = "<" + std::to_string(++id) + "@mix>";
          // Either the one shared block or a block of its own with the same bytes.
          a->FFrom = poster < 2 ? (rng() % 2 ? shared[poster] : TSharedString(shared[poster].view()))
                                : TSharedString("poster" + std::to_string(set % 30));
          a->FSubject = subject;
          a->FFileName = "f" + std::to_string(f) + (f % 3 ? ".rar" : ".r00");
          a->FFileNo = f;
          a->FFileCount = files;
          a->FPart = p;
          a->FParts = parts;
          a->FPartSize = static_cast<int32_t>(100000 + rng() % 3000);
          a->FFlags = afTokenized | (parts >= 2 ? afMultiPart : afAllParts);
          if (rng() % 3 == 0) a->FFlags |= afRead;
          if (stated && p == parts) {
            a->FFlags |= afExactSize;
            a->FFileSize = 123456 + set;
          }
          add(a);
        }
      }
    }
  }
  list->SortItems();
}

struct TResult {
  std::string prev, next;
  uint32_t flags;
  int32_t fileSize;
  bool operator==(const TResult&) const = default;
};

std::map<std::string, TResult> Results(TArtList* list) {
  TReadLock rl(list->ListLock());
  TReadLock al(list->ArtLock());
  std::map<std::string, TResult> out;
  auto id = [](const TArticle* a) { return a ? a->FMessageID.str() : std::string(); };
  for (int32_t i = 0; i < list->Count(); ++i) {
    const TArticle* a = list->Item(i);
    out[id(a)] = {id(a->FPrev), id(a->FNext), a->FFlags, a->FFileSize};
  }
  return out;
}

// Parts are completed run by run right after chaining when no part is marked, and in
// a second pass over the whole array when one is: both give the same links, flags and sizes.
TEST_F(PartCheckTest, CompletingRunByRunGivesTheResultOfTwoPasses) {
  AddMixedGroup(list, 30000);
  TPartCheckTestAccess::Run(list, true);
  const auto byRuns = Results(list);
  Close();
  Open();
  AddMixedGroup(list, 30000);
  TPartCheckTestAccess::Run(list, false);
  auto twoPasses = Results(list);
  ASSERT_EQ(byRuns.size(), twoPasses.size());
  size_t differ = 0;
  int complete = 0, incomplete = 0;
  for (auto& [id, r] : twoPasses) {
    auto it = byRuns.find(id);
    ASSERT_NE(it, byRuns.end()) << id;
    if (!(it->second == r)) ++differ;
    complete += (r.flags & afMultiPart) && (r.flags & afAllParts);
    incomplete += (r.flags & afPartsMissing) != 0;
  }
  EXPECT_EQ(differ, 0u);
  EXPECT_GT(complete, 1000);
  EXPECT_GT(incomplete, 1000);
}

// A generated group: complete and incomplete files, reposts, part 0
// descriptions, file sets, articles on two servers; the links and flags must
// agree with each other, and marked parts keep their links across a second run.
TEST_F(PartCheckTest, InvariantsOnAGeneratedGroup) {
  std::mt19937 rng(7);
  int id = 0;
  {
  TWriteLock l(list->ListLock());
  for (int set = 0; id < 100000; ++set) {
    const std::string from = "poster" + std::to_string(set % 50);
    const std::string subject = "set " + std::to_string(set) + " [\x01] \x03 (\x04)";
    const uint16_t files = static_cast<uint16_t>(1 + rng() % 5);
    for (uint16_t f = 1; f <= files; ++f) {
      const uint16_t parts = static_cast<uint16_t>(1 + rng() % 12);
      for (uint16_t p = (rng() % 10 == 0 ? 0 : 1); p <= parts; ++p) {
        const int copies = rng() % 20 == 0 ? 2 : (rng() % 15 == 0 ? 0 : 1);
        for (int c = 0; c < copies; ++c) {
          auto* a = new TArticle;
          a->FMessageID = "<" + std::to_string(++id) + "@gen>";
          a->FFrom = from;
          a->FSubject = subject;
          a->FFileName = "f" + std::to_string(f) + ".rar";
          a->FFileNo = f;
          a->FFileCount = files;
          a->FPart = p;
          a->FParts = parts;
          a->FPartSize = static_cast<int32_t>(100000 + rng() % 3000);
          a->FFlags = afTokenized | (parts >= 2 ? afMultiPart : afAllParts);
          a->SetServerNumber(0, id);
          if (rng() % 3 == 0) a->SetServerNumber(1, id);
          list->AppendItem(a);
        }
      }
    }
  }
  list->SortItems();
  }

  auto check = [&] {
    TReadLock rl(list->ListLock());
    for (int32_t i = 0; i < list->Count(); ++i) {
      TArticle* a = list->Item(i);
      if (!a->IsMultiPart()) continue;
      if (TArticle* n = a->NextPart()) {
        ASSERT_GT(n->FPart, a->FPart);
        ASSERT_TRUE(SamePartGroupValues(a, n));
        // Part 1 has no previous part: its FPrev holds the set link.
        if (n->FPart >= 2) {
          ASSERT_EQ(n->PrevPart(), a) << a->FMessageID.view();
        }
      }
      if (a->FPart == 0) continue;
      const TArticle* first = a;
      while (first->PrevPart()) first = first->PrevPart();
      const TArticle* last = a;
      while (last->NextPart()) last = last->NextPart();
      bool contiguous = first->FPart == 1 && last->FPart == last->FParts;
      for (const TArticle* p = first; p->NextPart(); p = p->NextPart())
        contiguous = contiguous && p->NextPart()->FPart == p->FPart + 1;
      ASSERT_EQ((a->FFlags & afAllParts) != 0, contiguous) << a->FMessageID.view();
      ASSERT_EQ((a->FFlags & afPartsMissing) != 0, !contiguous) << a->FMessageID.view();
      ASSERT_EQ((a->FFlags & kSecondary) != 0, a != last) << a->FMessageID.view();
      ASSERT_FALSE((a->FFlags & afPartsMissing) && (a->FFlags & afMarked));
    }
    for (int32_t i = 0; i < list->Count(); ++i) {
      TArticle* a = list->Item(i);
      if (a->FFlags & kSecondary) continue;
      if (a->FFlags & afSetMember) {
        ASSERT_GT(a->FFileCount, 0);
      }
    }
  };
  PartCheck();
  check();
  // As after loading a cache: links are checked again; marked parts of complete files keep theirs.
  std::map<TArticle*, std::pair<TArticle*, TArticle*>> marked;
  {
    TReadLock rl(list->ListLock());
    TWriteLock wl(list->ArtLock());
    for (int32_t i = 0; i < list->Count(); i += 97) {
      TArticle* a = list->Item(i);
      if (!a->IsMultiPart() || !(a->FFlags & afAllParts) || a->FPart == 0) continue;
      a->FFlags |= afMarked;
      marked[a] = {a->FPrev, a->FNext};
    }
    for (int32_t i = 0; i < list->Count(); ++i)
      if (list->Item(i)->IsMultiPart()) list->Item(i)->FFlags &= ~afAllParts;
  }
  PartCheck();
  check();
  for (auto& [a, links] : marked) {
    EXPECT_EQ(a->FNext, links.second) << a->FMessageID.view();
    // The FPrev of a first part is its set link, which pass 2 sets anew.
    if (a->FPart >= 2) {
      EXPECT_EQ(a->FPrev, links.first) << a->FMessageID.view();
    }
    EXPECT_TRUE(a->FFlags & afAllParts) << a->FMessageID.view() << " stays complete";
  }
}

}  // namespace
}  // namespace skerry::test
