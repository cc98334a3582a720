// Rules of the download dispatch and the registry: scores, the choice of the
// next part, thread marking, the status-bar text and the disk-space reserve.

#include <gtest/gtest.h>

#include "articles/ArtListList.h"
#include "articles/Dispatch.h"
#include "artlist/ArtListFixture.h"
#include "artlist/TestServers.h"

namespace skerry {

// Gives the tests the server array the header retrieval would have built.
class TArtListTestAccess {
 public:
  static void SetServerArts(TArtList& l, int s, int32_t base, const std::vector<TArticle*>& arts) {
    TWriteLock w(l.ListLock());
    l.FBase[s] = base;
    l.FServerArts[s] = arts;
    l.FCountsDirty = true;
  }
};

namespace test {
namespace {

TEST(DownloadScore, Table) {
  const struct {
    uint32_t servers;
    uint8_t priority;
    uint16_t part;
    uint32_t flags, preferred, faster;
    int32_t score;
  } cases[] = {
      {0, 2, 1, 0, 0, 0, 0},                      // on no server
      {0b01, 2, 1, 0, 0b01, 0, 0},                // a preferred connected server has it
      {0b11, 1, 1, 0, 0, 0b10, 99 + 8 - 1},       // part 1, faster server has it, two servers
      {0b01, 1, 2, 0, 0, 0, 99 + 8 + 1 + 1},      // no faster server, only this one
      {0b11, 5, 3, afGapAdjacent | afWanted, 0, 0, 99 + 40 + 1 + 1 + 1},
      {0b11, 2, 0, 0, 0b100, 0b10, 99 + 16 - 1},  // single article; preferred set elsewhere
  };
  for (const auto& c : cases) {
    TArticle a;
    for (int s = 0; s < 3; ++s)
      if ((c.servers >> s) & 1u) a.SetServerNumber(s, 10 + s);
    a.FPriority = c.priority;
    a.FPart = c.part;
    a.FFlags = c.flags;
    EXPECT_EQ(TArtList::DownloadScore(&a, c.preferred, c.faster), c.score)
        << "servers " << c.servers << " priority " << int{c.priority} << " part " << c.part;
  }
}

class DispatchList : public ArtListTest {
 protected:
  DispatchList() {
    CreateServerList();
    AddTestServer("one", "one.invalid");
  }
  ~DispatchList() override {
    Close();
    FreeServerList();
  }
  // A linked five-part file on server 0, numbers 1..5, in the server's array.
  std::vector<TArticle*> File(int parts) {
    std::vector<TArticle*> p;
    for (int i = 1; i <= parts; ++i) {
      p.push_back(Part("<p" + std::to_string(i) + "@x>", static_cast<uint16_t>(i), static_cast<uint16_t>(parts), 9000));
      if (i > 1) {
        p[i - 2]->FNext = p[i - 1];
        p[i - 1]->FPrev = p[i - 2];
      }
    }
    TArtListTestAccess::SetServerArts(*list, 0, 1, p);
    list->SetReady(true);  // linked, as the part check leaves them
    return p;
  }
  TArticle* Choose() {
    TReadLock l(list->ListLock());
    TWriteLock a(list->ArtLock());
    int32_t score;
    return list->ChooseArticle(0, score, true);
  }
};

}  // namespace

namespace {

TEST_F(DispatchList, PartsOfOneFileGoOneAtATimeInPartOrder) {
  auto p = File(5);
  p[0]->FFlags |= afMarked;
  p[1]->FFlags |= afMarked;
  EXPECT_EQ(Choose(), p[0]);
  p[0]->FFlags |= afDownloading;
  EXPECT_EQ(Choose(), nullptr) << "part 2 waits while part 1 is on its way";
  // Part 1 answered and handed to the decoder: still "Downloading" until it is placed.
  p[0]->FFlags = (p[0]->FFlags & ~afMarked) | afDownloaded;
  EXPECT_EQ(Choose(), nullptr) << "part 2 waits until part 1 is decoded";
  p[0]->FFlags &= ~afDownloading;
  EXPECT_EQ(Choose(), p[1]);
}

TEST_F(DispatchList, PartsWaitUntilThePartCheckHasLinkedThem) {
  auto p = File(3);
  TArticle* single = Part("<single@x>", 0, 0, 9000);
  single->FFlags &= ~afMultiPart;
  TArtListTestAccess::SetServerArts(*list, 0, 1, {p[0], p[1], p[2], single});
  for (TArticle* a : p) a->FFlags |= afMarked;
  list->SetReady(false);  // loaded, the part check still running: the links may be missing
  p[1]->FPrev = p[2]->FPrev = nullptr;
  EXPECT_EQ(Choose(), nullptr) << "no part of a multi-part file while its neighbours are unknown";
  single->FFlags |= afMarked;
  EXPECT_EQ(Choose(), single) << "single articles need no links";
  single->FFlags &= ~afMarked;
  p[1]->FPrev = p[0];
  p[2]->FPrev = p[1];
  list->SetReady(true);
  EXPECT_EQ(Choose(), p[0]);
}

TEST_F(DispatchList, AMarkedPartTheServerLacksMakesItsNeighbourGapAdjacent) {
  auto p = File(3);
  for (TArticle* a : p) a->FFlags |= afMarked;
  // Part 2 is on another server only.
  p[1]->SetServerNumber(0, 0);
  p[1]->SetServerNumber(1, 7);
  TArtListTestAccess::SetServerArts(*list, 0, 1, {p[0], nullptr, p[2]});
  EXPECT_EQ(Choose(), p[0]);
  EXPECT_TRUE(p[0]->FFlags & afGapAdjacent) << "the part before the gap";
  EXPECT_TRUE(p[1]->FFlags & afGapAdjacent) << "the missing part, seen from the part after it";
  EXPECT_FALSE(p[2]->FFlags & afGapAdjacent);
  p[0]->FFlags = (p[0]->FFlags & ~afMarked) | afDownloaded;
  EXPECT_EQ(Choose(), nullptr) << "part 2 must come from the other server first";
}

TEST_F(DispatchList, NothingMarkedNothingChosen) {
  File(2);
  list->MarkedCount();  // counters clean, nothing marked: no walk at all
  EXPECT_EQ(Choose(), nullptr);
}

TEST_F(DispatchList, MarkThreadCases) {
  auto p = File(4);
  TArticle* single = Part("<s@x>", 1, 1, 100);
  TReadLock l(list->ListLock());
  TWriteLock a(list->ArtLock());
  EXPECT_EQ(MarkThreadCase(single, true), TThreadCase::Single);
  EXPECT_EQ(MarkThreadCase(p[2], true), TThreadCase::Whole);
  ApplyMarkThread(*list, p[2], TThreadCase::Whole, true);
  for (TArticle* x : p) EXPECT_TRUE(x->FFlags & afMarked);
  ApplyMarkThread(*list, p[1], MarkThreadCase(p[1], false), false);
  for (TArticle* x : p) EXPECT_FALSE(x->FFlags & afMarked) << "unmarking a part unmarks the thread";
  // Without its last part the thread is incomplete; without its first one it cannot be marked.
  p[2]->FNext = nullptr;
  EXPECT_EQ(MarkThreadCase(p[0], true), TThreadCase::Incomplete);
  p[1]->FPrev = nullptr;
  EXPECT_EQ(MarkThreadCase(p[2], true), TThreadCase::FirstMissing);
  EXPECT_EQ(MarkThreadCase(p[2], false), TThreadCase::Whole);
  p[3]->FPrev = nullptr;
  EXPECT_EQ(MarkThreadCase(p[3], true), TThreadCase::Lonely);
}

TEST(SafeForCommand, RefusesLineBreaksAndNul) {
  EXPECT_TRUE(SafeForCommand("<a@b>"));
  EXPECT_FALSE(SafeForCommand(""));
  EXPECT_FALSE(SafeForCommand("<a\r\nquit@b>"));
  EXPECT_FALSE(SafeForCommand(std::string_view("<a\0b>", 5)));
}

TEST(Registry, DiskReserveIsOnePercentUpTo100000KB) {
  EXPECT_EQ(TArtListList::ReserveKB(500ull << 30), 100000);
  EXPECT_EQ(TArtListList::ReserveKB(1ull << 30), 10485);
  EXPECT_EQ(TArtListList::ReserveKB(0), 0);
}

TEST_F(DispatchList, RegistryTextsAndDiskSpace) {
  TArtListList registry;
  gArtListList = &registry;
  EXPECT_EQ(registry.MarkedText(true), "0  0KB");
  EXPECT_EQ(registry.MarkedText(false), "0");
  std::string drive;
  int64_t need = 0, free = 0;
  EXPECT_FALSE(registry.CheckDiskSpace(drive, need, free));
  gArtListList = nullptr;
}

}  // namespace
}  // namespace test
}  // namespace skerry
