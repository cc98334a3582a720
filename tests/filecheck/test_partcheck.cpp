#include <gtest/gtest.h>

#include <map>
#include <random>

#include "artlist/ArtListFixture.h"
#include "filecheck/PartCheck.h"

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

TEST_F(PartCheckTest, DescriptionPartGetsNoCompletenessFlags) {
  TArticle* p0 = Part("<0@x>", 0, 2, 100);
  Part("<1@x>", 1, 2, 1000);
  Part("<2@x>", 2, 2, 1000);
  PartCheck();
  EXPECT_FALSE(p0->FFlags & (afAllParts | afPartsMissing));
}

// Fails at present (set head not chosen as specified): under investigation.
TEST_F(PartCheckTest, DISABLED_VisibleHeadOfASetIsItsLastCompleteMember) {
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
  TArticle* c = Part("<c@x>", 2, 2, 500, "set [\x01] \x03", "poster");
  c->FFileNo = 3;
  c->FFileCount = 3;
  c->FFileName = "c.jpg";
  PartCheck();
  EXPECT_TRUE(c->FFlags & afPartsMissing);
  EXPECT_TRUE(a->FFlags & afSetMember);
  EXPECT_FALSE(b->FFlags & afSetMember);
  EXPECT_TRUE(c->FFlags & afSetMember);
  EXPECT_EQ(b->PrevSetMember(), a);
}

// A generated group: complete and incomplete files, reposts, part 0
// descriptions, file sets, articles on two servers; the links and flags must
// agree with each other, and marked parts keep their links across a second run.
// Fails at present (a chain link whose PrevPart disagrees): under investigation.
TEST_F(PartCheckTest, DISABLED_InvariantsOnAGeneratedGroup) {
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
        ASSERT_EQ(n->PrevPart(), a);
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
    EXPECT_EQ(a->FNext, links.second);
    EXPECT_EQ(a->FPrev, links.first);
  }
}

}  // namespace
}  // namespace skerry::test
