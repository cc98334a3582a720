// The kill/want check over a list of articles.

#include <gtest/gtest.h>

#include <thread>

#include "filters/KillCheck.h"
#include "filters/Killer.h"
#include "pipeline/FakeList.h"
#include "support/TempProgramDir.h"

namespace skerry {
namespace {

// Each test fills a filter with patterns and a fake list with articles, calls RunKillCheck on the
// two, then reads the outcome from the articles' FFlags and from the status lines the list has
// logged. The fixture's three objects are fresh for each test, so patterns, articles and the stop
// flag last only within one test. Within a test they carry over from one check to the next, which
// several tests use to see a second run correct the flags of the first.
class KillCheckTest : public test::ProgramDirTest {
 protected:
  TKiller killer;
  test::TFakeList list;
  std::atomic<bool> stop{false};
};

// With bit 29 set, a matching want pattern leaves the article unwanted; with bit 28 set it is
// still wanted.
constexpr uint32_t kState5 = 1u << 29, kState4 = 1u << 28;

TEST_F(KillCheckTest, KillAndWantByNameAuthorAndSubject) {
  killer.Add("KillFile.ini", "FileName", "*.exe");
  killer.Add("KillFile.ini", "From", "spammer@*");
  killer.Add("KillFile.ini", "Subject", "*buy now*");
  killer.Add("WantFile.ini", "Subject", "*holiday*");
  killer.Add("WantFile.ini", "FileName", "pic##.jpg");
  killer.Add("WantFile.ini", "From", "friend@*");

  // Matches *.exe and *holiday*, so it gets both flags, and the kill takes afMarked away. These
  // references are read after further Add calls, so the fake list has to keep its articles in
  // place.
  TArticle& both = list.Add("holiday setup", "setup.exe", "x@y", afAllParts | afMarked);
  TArticle& byAuthor = list.Add("hello", "", "spammer@example.org");
  TArticle& bySubject = list.Add("please BUY NOW", "", "");
  TArticle& wantName = list.Add("s", "pic07.jpg", "a@b");
  TArticle& wantAuthor = list.Add("t", "", "friend@home");
  TArticle& downloaded = list.Add("holiday 2", "", "", afAllParts | afDownloaded);
  TArticle& exists = list.Add("holiday 3", "", "", afAllParts | kState5);
  TArticle& nameOnly = list.Add("holiday 4", "", "", afAllParts | kState4);
  TArticle& expired = list.Add("holiday 5", "", "", afExpired);
  // Neither this subject nor the next matches a pattern, so afByFileCheck alone decides whether
  // the old afKilled survives.
  TArticle& byList = list.Add("plain", "", "", afAllParts | afKilled | afByFileCheck);
  TArticle& stale = list.Add("plain too", "", "", afAllParts | afKilled | afWanted);

  RunKillCheck(list, killer, stop);
  EXPECT_EQ(both.FFlags & (afKilled | afWanted | afMarked), afKilled | afWanted);
  EXPECT_TRUE(byAuthor.FFlags & afKilled);
  EXPECT_TRUE(bySubject.FFlags & afKilled);
  EXPECT_EQ(wantName.FFlags & (afKilled | afWanted), afWanted);
  EXPECT_TRUE(wantAuthor.FFlags & afWanted);
  EXPECT_FALSE(downloaded.FFlags & afWanted);
  EXPECT_FALSE(exists.FFlags & afWanted);
  EXPECT_TRUE(nameOnly.FFlags & afWanted);  // only name and size block wanting
  // The subject matches *holiday*, yet the whole flag word is compared: an expired article must
  // come out untouched.
  EXPECT_EQ(expired.FFlags, afExpired);
  EXPECT_EQ(byList.FFlags & (afKilled | afWanted), afKilled);  // a file-check list's flag stays
  EXPECT_EQ(stale.FFlags & (afKilled | afWanted), 0u);          // the filter's own flags are recomputed
  EXPECT_EQ(list.Status(), (std::vector<std::string>{"Parsing KillFile and WantFile...",
                                                     "Killing articles (0% done)...", "<notify>"}));
}

TEST_F(KillCheckTest, MultiPartKilledOnAllPartsAndEmptyListsClearFlags) {
  // The pattern names part 1 only; the kill has to spread to parts 2 and 3 and unmark them too.
  killer.Add("KillFile.ini", "Subject", "bad.rar (1/3)");
  auto parts = list.AddMultiPart("bad.rar", 3);
  for (auto* p : parts) p->FFlags |= afMarked;
  RunKillCheck(list, killer, stop);
  for (auto* p : parts) EXPECT_EQ(p->FFlags & (afKilled | afMarked), afKilled) << p->FPart;

  // This leaves no pattern at all. A check that returned early on empty lists would keep the flags
  // of the previous run.
  killer.Delete("KillFile.ini", "Subject", "bad.rar (1/3)");
  RunKillCheck(list, killer, stop);
  for (auto* p : parts) EXPECT_FALSE(p->FFlags & afKilled) << p->FPart;
}

TEST_F(KillCheckTest, StatusEvery512ArticlesAndNoneWithoutArticles) {
  RunKillCheck(list, killer, stop);
  EXPECT_EQ(list.Status(), (std::vector<std::string>{"Parsing KillFile and WantFile...", ""}));
  list.status.clear();
  // Progress comes at articles 0 and 512, and 512 of 1024 gives the 50%; index 1024 is never
  // reached, so no 100% line follows.
  for (int i = 0; i < 1024; ++i) list.Add("s" + std::to_string(i));
  RunKillCheck(list, killer, stop);
  EXPECT_EQ(list.Status(), (std::vector<std::string>{"Parsing KillFile and WantFile...",
                                                     "Killing articles (0% done)...",
                                                     "Killing articles (50% done)...", "<notify>"}));
  // A stopped check still ends with the notification, which clears the status text.
  list.status.clear();
  stop = true;
  RunKillCheck(list, killer, stop);
  EXPECT_EQ(list.Status(), (std::vector<std::string>{"Parsing KillFile and WantFile...", "<notify>"}));
}

// Adding a pattern waits for a running check: the check holds the filter's lock.
TEST_F(KillCheckTest, AddWaitsForRunningCheck) {
  for (int i = 0; i < 20000; ++i) list.Add("article " + std::to_string(i), "f" + std::to_string(i) + ".jpg");
  std::thread checker([&] { RunKillCheck(list, killer, stop); });
  std::thread adder([&] {
    for (int i = 0; i < 50; ++i) killer.Add("KillFile.ini", "FileName", "f" + std::to_string(i) + ".jpg");
  });
  checker.join();
  adder.join();
  // Either thread may get the lock first, so this second check, after both joins, is the one sure
  // to see all 50 patterns.
  RunKillCheck(list, killer, stop);
  EXPECT_TRUE(list.articles[0]->FFlags & afKilled);
  // Patterns run from f0.jpg to f49.jpg, which makes article 50 the first one without a match.
  EXPECT_FALSE(list.articles[50]->FFlags & afKilled);
}

}  // namespace
}  // namespace skerry
