/*
 * Exercises an article list from outside: lookup by Message-ID, cached counters, row selection,
 * window notifications and the check chain, then the functions that write match and download
 * results into single articles. Articles come from the fixture's Part, which appends and sorts
 * under the write lock; the tests then set flags, sizes and FPrev/FNext links directly on the
 * returned pointers. Counters do not follow such direct changes by themselves, so the dirty call
 * comes before the read. Work started on other threads is waited for by running the main queue
 * until the thread count is zero.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "articles/Results.h"
#include "artlist/ArtListFixture.h"

namespace skerry::test {
namespace {

// Keeps what is posted to it so a test can count notifications. Post and Count share the mutex;
// reading posts directly is only right while no other thread can post.
struct TRecordingWindow : IWindowTarget {
  void Post(uint32_t message, intptr_t w, intptr_t l) override {
    std::lock_guard<std::mutex> g(m);
    posts.push_back({message, w, l});
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(m);
    return posts.size();
  }
  struct TPost {
    uint32_t message;
    intptr_t w, l;
  };
  std::mutex m;
  std::vector<TPost> posts;
};

using ArtListBasics = ArtListTest;

TEST_F(ArtListBasics, FindByMessageIdOnEmptyAndSortedPrefix) {
  int32_t index = -1;
  EXPECT_FALSE(list->FindByMessageId("<a@x>", index));
  EXPECT_EQ(index, 0);
  Part("<b@x>", 1, 1, 10);
  Part("<d@x>", 1, 1, 10);
  Part("<f@x>", 1, 1, 10);
  // Taken only after the last Part call, because Part takes the write lock on this same thread.
  TReadLock l(list->ListLock());
  const struct {
    const char* id;
    bool found;
    int32_t index;
  } cases[] = {{"<a@x>", false, 0}, {"<b@x>", true, 0}, {"<c@x>", false, 1},
               {"<d@x>", true, 1},  {"<f@x>", true, 2}, {"<g@x>", false, 3}};
  // A miss still sets index, to the place where the ID would be inserted: "<c@x>" sorts between b
  // at 0 and d at 1 and gives 1, and "<g@x>" after the last gives 3.
  for (const auto& c : cases) {
    EXPECT_EQ(list->FindByMessageId(c.id, index), c.found) << c.id;
    EXPECT_EQ(index, c.index) << c.id;
  }
}

TEST_F(ArtListBasics, CountersAndMarks) {
  TArticle* p1 = Part("<1@x>", 1, 2, 4096);
  TArticle* p2 = Part("<2@x>", 2, 2, 4096);
  p1->FNext = p2;
  p2->FPrev = p1;
  TArticle* s = Part("<s@x>", 1, 1, 0);
  s->FFileSize = 10240;
  for (TArticle* a : {p1, p2, s}) a->FFlags |= afMarked;
  list->SetCountsDirty();
  EXPECT_EQ(list->MarkedCount(), 3);
  EXPECT_EQ(list->MarkedFiles(), 2) << "part 1 is counted with its marked part 2";
  // The sums fit bytes / 1024 + 1 for each article: 4096 gives 5 for each part, and 10240 gives
  // 11. The single article has a part size of 0, so its file size is what counts.
  EXPECT_EQ(list->MarkedKB(), 5 + 5 + 11);
  list->SetUnreadDirty();
  EXPECT_EQ(list->UnreadCount(), 3);
  list->MarkAllRead();
  EXPECT_EQ(list->UnreadCount(), 0);
  list->MarkAllUnread();
  EXPECT_EQ(list->UnreadCount(), 3);
  list->ClearMarks();
  EXPECT_EQ(list->MarkedCount(), 0);
  EXPECT_FALSE(s->FFlags & afMarked);
}

// If MarkedCount waited for the lock this test would hang, since the writer lets go only after
// release is set, and that happens after the call has returned.
TEST_F(ArtListBasics, CountersDoNotWaitForTheListLock) {
  Part("<1@x>", 1, 1, 10)->FFlags |= afMarked;
  list->SetCountsDirty();
  std::thread writer;
  std::atomic<bool> holding{false}, release{false};
  writer = std::thread([&] {
    TWriteLock l(list->ListLock());
    // Set only once the write lock is held, so the count below is certain to be asked for while
    // the lock is taken.
    holding = true;
    while (!release) std::this_thread::yield();
  });
  while (!holding) std::this_thread::yield();
  EXPECT_EQ(list->MarkedCount(), 0) << "old value while the lock is taken";
  release = true;
  writer.join();
  // The dirty mark outlives the failed attempt: with the lock free after the join, the next read
  // counts again.
  EXPECT_EQ(list->MarkedCount(), 1);
}

TEST_F(ArtListBasics, SelectionViewsAndText) {
  TArticle* a = Part("<1@x>", 1, 1, 10, "Holiday pictures", "Ann");
  TArticle* b = Part("<2@x>", 1, 1, 10, "Music", "Bob");
  b->FFlags |= afMarked;
  std::vector<TArticle*> rows;
  int32_t count = 0;
  // The search text ignores case and is looked for in the subject as well as the author: "holiday"
  // finds "Holiday pictures", "bob" finds the poster Bob.
  list->SelectArticles(rows, kViewAll, "holiday", count, {});
  ASSERT_EQ(count, 1);
  EXPECT_EQ(rows[0], a);
  list->SelectArticles(rows, kViewAll, "bob", count, {});
  ASSERT_EQ(count, 1);
  EXPECT_EQ(rows[0], b);
  TArtFilter hideMarked;
  hideMarked.Hide = afMarked;
  list->SelectArticles(rows, kViewMarked, {}, count, hideMarked);
  ASSERT_EQ(count, 1) << "the marked view shows marked articles whatever the filter hides";
  EXPECT_EQ(rows[0], b);
}

TEST_F(ArtListBasics, NotificationsAndLastWindowFreesTheList) {
  TRecordingWindow w1, w2;
  list->AddWindow(&w1);
  list->AddWindow(&w2);
  list->NotifyChanged(false, false);
  list->NotifyChanged(false, false);  // one pending notification at a time
  EXPECT_EQ(w1.Count(), 1u);
  // Goes to every window but the one passed, and is not held back by the notification still
  // pending, so w2 gets its second post.
  list->NotifyOthers(&w1);
  EXPECT_EQ(w1.Count(), 1u);
  EXPECT_EQ(w2.Count(), 2u);
  Part("<1@x>", 1, 1, 10);
  EXPECT_EQ(w1.posts[0].message, WM_LIST_CHANGED);
  // Both windows are locals that end before the fixture does, so they must leave the list here;
  // the fixture's own window is the one that remains.
  list->RemoveWindow(&w1);
  list->RemoveWindow(&w2);
  EXPECT_EQ(list->WindowCount(), 1);
  Close();  // the last window frees the list
}

TEST_F(ArtListBasics, NoAutomaticChecksAfterHeadersStopsTheChain) {
  // A file check would find the article's file in the decode directory.
  group.Flags = group.Flags.load() | (1u << kGfFileCheck) | (1u << kGfNoAutoFileCheck);
  group.DecodeDir = home.Dir();
  home.Write("file.rar", std::string(50, 'x'));
  TArticle* a = Part("<1@x>", 1, 1, 10);
  TRecordingWindow w;
  list->AddWindow(&w);
  // True stands for checks that follow a header fetch, where kGfNoAutoFileCheck ends the chain
  // after the part check; false below runs the file check in spite of that flag.
  list->StartChecks(true);
  ASSERT_TRUE(home.mainQueue.RunUntil([this] { return list->ThreadCount() == 0; }, 30000));
  EXPECT_EQ(a->ExistState(), 0) << "the part check alone";
  list->StartChecks(false);
  ASSERT_TRUE(home.mainQueue.RunUntil([this] { return list->ThreadCount() == 0; }, 30000));
  EXPECT_EQ(a->ExistState(), 6) << "the whole chain";
  list->RemoveWindow(&w);
}

// ---------------------------------------------------------------- result operations

TEST_F(ArtListBasics, ExistenceStatesReplaceOnlyUpwardsOrCloser) {
  TArticle* a = Part("<1@x>", 1, 1, 10);
  a->FFileSize = 5000;
  a->FFileName = "pic.jpg";
  // The distance from the article's 5000 bytes decides between matches of equal state: 5600 is 600
  // away, 5200 is 200 away and replaces it, 5900 is 900 away and does not.
  ApplyExistMatch(a, "", "/d1/", 100, 5600, "pic.jpg");
  ASSERT_EQ(a->ExistState(), 4);
  EXPECT_EQ(a->Exist()->Size, 5600);
  ApplyExistMatch(a, "", "/d2/", 100, 5200, "pic.jpg");  // closer
  EXPECT_EQ(a->Exist()->Dir, "/d2/");
  ApplyExistMatch(a, "", "/d3/", 100, 5900, "pic.jpg");  // farther
  EXPECT_EQ(a->Exist()->Dir, "/d2/");
  a->FFlags |= afExactSize;
  ApplyExistMatch(a, "", "/d4/", 100, 5000, "other.jpg");  // same size only: lower state
  EXPECT_EQ(a->ExistState(), 4);
  EXPECT_EQ(a->Exist()->Dir, "/d2/");
}

TEST_F(ArtListBasics, WantMatchMarksFromTheFirstPartAfterTheDownloadedOne) {
  std::vector<TArticle*> p;
  for (uint16_t i = 1; i <= 5; ++i) p.push_back(Part("<" + std::to_string(i) + "@x>", i, 5, 1000));
  for (int i = 0; i < 5; ++i) {
    p[i]->FFlags |= afAllParts;
    p[i]->FFileSize = 5000;
    if (i) p[i]->FPrev = p[i - 1];
    if (i < 4) p[i]->FNext = p[i + 1];
  }
  p[1]->FFlags |= afDownloaded;
  // Handed the last part, the function has to follow the FPrev links back. It stops at p[1], which
  // is downloaded, so indexes 2 to 4 are marked and given priority 1 while 0 and 1 stay unmarked.
  EXPECT_TRUE(ApplyWantMatch(p[4], "", "", true, 5000));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ((p[i]->FFlags & afMarked) != 0, i >= 2) << i;
    if (i >= 2) {
      EXPECT_EQ(p[i]->FPriority, 1);
    }
  }
  // A CSV subdirectory is not applied once a later part is marked; a path in it cannot climb out.
  ApplyCsvSubdir(p[0], "\\x", 5000);
  EXPECT_TRUE(p[0]->SubDir().empty());
  TArticle* single = Part("<s@x>", 1, 1, 10);
  single->FFileSize = 100;
  // The empty, ".." and "." pieces are dropped and the rest joined with forward slashes and a
  // closing one, which leaves "a/b/".
  ApplyCsvSubdir(single, "\\..\\a\\.\\b", 100);
  EXPECT_EQ(single->SubDir().view(), "a/b/");
}

// The number and the extension must both agree, while the text before the number may differ:
// "pic07.jpg" matches "photo07.jpg", but neither "pic17.jpg" nor "pic07.gif".
TEST_F(ArtListBasics, NumberedNames) {
  TArticle* a = Part("<1@x>", 1, 1, 10);
  const struct {
    const char* mine;
    const char* found;
    bool match;
  } cases[] = {{"pic07.jpg", "photo07.jpg", true}, {"pic07.jpg", "pic17.jpg", false},
               {"pic07.jpg", "pic07.gif", false},  {"pic7.jpg", "pic8.jpg", false},
               {"p7.jpg", "x7.jpeg", false}};
  for (const auto& c : cases) {
    a->FFileName = c.mine;
    EXPECT_EQ(NumberedNameMatch(a, c.found), c.match) << c.mine << " " << c.found;
  }
}

TEST_F(ArtListBasics, DownloadOfTheLastPartSetsExactSizesBackwards) {
  TArticle* p1 = Part("<1@x>", 1, 2, 1000);
  TArticle* p2 = Part("<2@x>", 2, 2, 1000);
  for (TArticle* p : {p1, p2}) p->FFlags |= afAllParts | afApproxSize;
  p1->FNext = p2;
  p2->FPrev = p1;
  // The whole file has 1990 bytes and the last part 990. The total is carried back over FPrev to
  // part 1, where it replaces the approximate size; the part size of p2 changes from 1000 to 990.
  RecordDownload(p2, "/dl/", "file.rar", false, 1990, 990);
  for (TArticle* p : {p1, p2}) {
    EXPECT_EQ(p->FFileSize, 1990);
    EXPECT_TRUE(p->FFlags & afExactSize);
    EXPECT_FALSE(p->FFlags & afApproxSize);
    EXPECT_EQ(p->ExistState(), 6);
  }
  EXPECT_EQ(p2->FPartSize, 990);
}

}  // namespace
}  // namespace skerry::test
