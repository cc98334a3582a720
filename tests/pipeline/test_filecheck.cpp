// The file check over a list: places, lists, sizes and the end step.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "articles/ArtListLinks.h"
#include "articles/Article.h"
#include "filecheck/FileCheck.h"
#include "pipeline/DriveDbWriter.h"
#include "pipeline/FakeList.h"
#include "platform/Files.h"
#include "support/TempProgramDir.h"
#include "support/TestFiles.h"

namespace skerry {
namespace {

class FileCheckTest : public test::ProgramDirTest {
 protected:
  void SetUp() override {
    MakeDirectories(home.Path("dl/sub"));
    MakeDirectories(home.Path("extra"));
    places.decodeDir = home.Path("dl/");
    places.extraDirs = {home.Path("extra")};
    places.flags = 1u << 9;
  }
  void TearDown() override { gArtListLinks.Dispatch = nullptr; }
  static std::string Where(const TArticle& a) {
    const TExistRec* e = a.Exist();
    return e ? e->Volume + "|" + e->Dir + e->FileName + " " + std::to_string(e->Size) : std::string("none");
  }
  test::TFakeList list;
  TCheckPlaces places;
  std::atomic<bool> stop{false};
};

TEST_F(FileCheckTest, PlacesAndListsReachTheArticles) {
  TArticle& pic = list.Add("pic", "pic.jpg", "", afAllParts | afExactSize | (1u << 28));
  pic.FFileSize = 10;
  auto parts = list.AddMultiPart("movie.avi", 2, 300);
  list.Add("no name", "");
  TArticle& listed = list.Add("k", "old.zip", "", afAllParts | afKilled | afByFileCheck);
  TArticle& junk = list.Add("j", "junk.exe");
  test::WriteFileText(home.Path("dl/sub/pic.jpg"), std::string(9, 'p'));
  test::WriteFileText(home.Path("extra/PIC.JPG"), std::string(10, 'p'));
  test::TDriveDbWriter w;
  w.Volume(1, "");
  w.Directory("/media/cd/");
  w.File("movie.avi", 300);
  home.Write("RemDrvDB.skr", w.Bytes());
  home.Write("have.csv", "old.zip,5,0,\\a\\,\n");
  home.Write("kill.csv", "old.zip,5,0,\njunk.exe,20,0,\n");
  home.Write("want.csv", "movie.avi,300,0,\n");
  places.flags |= 1u << 11 | 1u << 19 | 1u << 15;
  places.sizeDiff = 10;
  places.fccsv = {home.Path("have.csv")};
  places.kcsv = {home.Path("kill.csv")};
  places.wcsv = {home.Path("w*.csv")};
  int dispatched = 0;
  static int* counter;
  counter = &dispatched;
  gArtListLinks.Dispatch = [] { ++*counter; };

  EXPECT_FALSE(TFileCheckRun(list, places).Run(stop));  // the want list found nothing to mark
  // The stale state was cleared; the same-name copy 10 % smaller in a
  // subdirectory gave way to the exact copy in the extra directory.
  EXPECT_EQ(pic.ExistState(), 6);
  EXPECT_EQ(Where(pic), "|" + home.Path("extra/") + "pic.jpg 10");
  // Only the last part took part: the database copy confirmed its size (state 5,
  // "in DB"), so the want list passes it over.
  EXPECT_EQ(parts[0]->ExistState(), 0);
  EXPECT_EQ(parts[1]->ExistState(), 5);
  EXPECT_EQ(Where(*parts[1]), "Unnamed|/media/cd/movie.avi 300");
  EXPECT_FALSE(parts[1]->FFlags & (afWanted | afMarked));
  // The flags of an earlier list are cleared; a name and size known from a
  // CSV list is not killed, an unknown file is.
  EXPECT_EQ(listed.ExistState(), 5);
  EXPECT_EQ(Where(listed), home.Path("have.csv") + "|/a/old.zip 5");
  EXPECT_EQ(listed.FFlags & (afKilled | afByFileCheck), 0u);
  EXPECT_EQ(junk.FFlags & (afKilled | afByFileCheck), afKilled | afByFileCheck);
  const auto st = list.Status();
  EXPECT_NE(std::find(st.begin(), st.end(), "Checking RemDrvDB.skr in Unnamed..."), st.end());
  EXPECT_NE(std::find(st.begin(), st.end(), "Checking for files in " + home.Path("dl/sub/") + " ..."), st.end());
  EXPECT_EQ(st.back(), "");
  EXPECT_EQ(std::count(st.begin(), st.end(), "<recount>"), 0);
  EXPECT_EQ(dispatched, 0);
}

// A symbolic link back up the tree: each directory is scanned once, and the check ends.
TEST_F(FileCheckTest, SymbolicLinkLoopsAreScannedOnce) {
  TArticle& pic = list.Add("pic", "pic.jpg", "", afAllParts | afExactSize);
  pic.FFileSize = 9;
  test::WriteFileText(home.Path("dl/sub/pic.jpg"), std::string(9, 'p'));
  ASSERT_EQ(::symlink(home.Path("dl").c_str(), home.Path("dl/sub/up").c_str()), 0);
  places.extraDirs.clear();
  TFileCheckRun(list, places).Run(stop);
  EXPECT_EQ(pic.ExistState(), 6);
  const auto st = list.Status();
  EXPECT_EQ(std::count_if(st.begin(), st.end(), [](const std::string& t) { return t.rfind("Checking for files in ", 0) == 0; }),
            2)
      << "dl/ and dl/sub/ once each";
}

TEST_F(FileCheckTest, WantListMarksAndStartsTheDispatcher) {
  TArticle& single = list.Add("a", "wanted.rar");
  single.FFileSize = 320;
  TArticle& downloaded = list.Add("b", "got.rar", "", afAllParts | afDownloaded);
  auto parts = list.AddMultiPart("big.rar", 5, 9000);
  parts[1]->FFlags |= afDownloaded;
  home.Write("want.csv", "wanted.rar,300,0,\ngot.rar,0,0,\nbig.rar,9000,0,\nwanted.rar,9999,0,\n");
  places.wcsv = {home.Path("want.csv")};
  places.flags |= 1u << 15;
  int dispatched = 0;
  static int* counter;
  counter = &dispatched;
  gArtListLinks.Dispatch = [] { ++*counter; };

  EXPECT_TRUE(TFileCheckRun(list, places).Run(stop));
  EXPECT_EQ(single.FFlags & (afWanted | afMarked | afByFileCheck), afWanted | afMarked | afByFileCheck);
  EXPECT_EQ(single.FPriority, 1);
  EXPECT_EQ(downloaded.FFlags & (afWanted | afMarked), afWanted);  // wanted, never marked again
  // Parts after the downloaded part 2 are marked, each with priority 1.
  for (int p = 0; p < 5; ++p) {
    EXPECT_EQ((parts[static_cast<size_t>(p)]->FFlags & afMarked) != 0, p >= 2) << p;
    EXPECT_EQ(parts[static_cast<size_t>(p)]->FPriority, p >= 2 ? 1 : 2) << p;
  }
  EXPECT_EQ(dispatched, 1);
  const auto st = list.Status();
  ASSERT_GE(st.size(), 2u);
  EXPECT_EQ(st[st.size() - 2], "<recount>");
  EXPECT_EQ(st.back(), "");
}

TEST_F(FileCheckTest, SizeOnlyMatchesNeedFlag20AndCsvSubdirsStayInside) {
  TArticle& a = list.Add("a", "pic07.jpg", "", afAllParts | afExactSize);
  a.FFileSize = 42;
  TArticle& b = list.Add("b", "b.jpg");
  test::WriteFileText(home.Path("dl/photo07.jpg"), std::string(42, 'x'));
  home.Write("dl/list.csv", "pic07.jpg,42,0,\\..\\..\\etc\\,\npic07.jpg,42,0,\\new\\,\n");
  home.Write("dl/SKR.csv", "b.jpg,0,0,\\fromskr\\,\n");
  places.extraDirs.clear();
  places.flags = 1u << 27;
  TFileCheckRun(list, places).Run(stop);
  EXPECT_EQ(a.ExistState(), 0);  // no size pass without flag 20
  EXPECT_EQ(a.SubDir().str(), "etc/");  // ".." steps never lead out of the download directory
  EXPECT_EQ(b.SubDir().str(), "");      // SKR.csv names no subdirectories
  places.flags = 1u << 20;
  TFileCheckRun(list, places).Run(stop);
  EXPECT_EQ(a.ExistState(), 2);  // same size, numbered like the article's name
  EXPECT_EQ(Where(a), "|" + home.Path("dl/") + "photo07.jpg 42");
}

TEST_F(FileCheckTest, DamagedDatabaseIsLoggedAndTheCheckEnds) {
  list.Add("a", "x.jpg");
  test::TDriveDbWriter w;
  w.Volume(1, "CD");
  w.Directory("/m/");
  w.File("x.jpg", 3);
  const std::string bytes = w.Bytes();
  home.Write("RemDrvDB.skr", bytes.substr(0, bytes.size() - 3));
  places.flags |= 1u << 11;
  TFileCheckRun(list, places).Run(stop);
  const auto st = list.Status();
  EXPECT_EQ(st[st.size() - 2], "Exception I/O error Unexpected End Of File in FileCheck!");
  ASSERT_EQ(home.ErrorLogEntries().size(), 1u);
  EXPECT_NE(home.ErrorLogEntries()[0].find("Exception I/O error Unexpected End Of File in FileCheck!\r\n"),
            std::string::npos);
}

// A second check waits for the first: one file check at a time in the program.
TEST_F(FileCheckTest, OneCheckAtATime) {
  std::unique_lock<std::mutex> held(FileCheckLock());
  std::atomic<bool> done{false};
  list.Add("a", "a.jpg");
  std::thread t([&] {
    TFileCheckRun(list, places).Run(stop);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  held.unlock();
  t.join();
  EXPECT_TRUE(done.load());
}

}  // namespace
}  // namespace skerry
