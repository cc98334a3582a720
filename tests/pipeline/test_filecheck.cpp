// The file check over a list: places, lists, sizes and the end step.

#include <gtest/gtest.h>

#include <thread>

#include "filecheck/FileCheck.h"
#include "pipeline/DriveDbWriter.h"
#include "pipeline/FakeList.h"
#include "platform/Files.h"
#include "support/TempProgramDir.h"
#include "support/TestFiles.h"

namespace skerry {
namespace {

// Records what the file check reports, in place of the article module's operations.
std::vector<std::string>* gCalls = nullptr;
void Exist(TArticle& a, std::string_view vol, std::string_view dir, int32_t tol, int32_t size, std::string_view name) {
  gCalls->push_back("exist " + a.FFileName.str() + " <- " + std::string(vol) + "|" + std::string(dir) +
                    std::string(name) + " " + std::to_string(size) + " tol=" + std::to_string(tol));
  if (size == a.FFileSize) a.FFlags |= 1u << 29;
}
bool Want(TArticle& a, std::string_view, std::string_view, bool autoMark, int32_t) {
  gCalls->push_back("want " + a.FFileName.str() + (autoMark ? " auto" : ""));
  return autoMark;
}
void Kill(TArticle& a, int32_t) { gCalls->push_back("kill " + a.FFileName.str()); }
void Subdir(TArticle& a, std::string_view d, int32_t) { gCalls->push_back("subdir " + a.FFileName.str() + " " + std::string(d)); }
bool Numbered(const TArticle&, std::string_view name) { return name.find("07") != std::string_view::npos; }

class FileCheckTest : public test::ProgramDirTest {
 protected:
  void SetUp() override {
    gCalls = &calls;
    ExistOps() = TExistOps{Exist, Want, Kill, Subdir, Numbered};
    MakeDirectories(home.Path("dl/sub"));
    MakeDirectories(home.Path("extra"));
    places.decodeDir = home.Path("dl/");
    places.extraDirs = {home.Path("extra")};
    places.flags = 1u << 9;
  }
  void TearDown() override {
    ExistOps() = TExistOps{};
    gCalls = nullptr;
  }
  std::vector<std::string> calls;
  test::TFakeList list;
  TCheckPlaces places;
  std::atomic<bool> stop{false};
};

TEST_F(FileCheckTest, PlacesAndListsReachTheArticles) {
  TArticle& pic = list.Add("pic", "pic.jpg", "", afAllParts | afExactSize | (1u << 28));
  pic.FFileSize = 10;
  auto parts = list.AddMultiPart("movie.avi", 2, 300);
  list.Add("no name", "");
  TArticle& byList = list.Add("k", "old.zip", "", afAllParts | afKilled | afByFileCheck);
  test::WriteFileText(home.Path("dl/sub/pic.jpg"), std::string(9, 'p'));
  test::WriteFileText(home.Path("extra/PIC.JPG"), std::string(10, 'p'));
  test::TDriveDbWriter w;
  w.Volume(1, "");
  w.Directory("/media/cd/");
  w.File("movie.avi", 300);
  home.Write("RemDrvDB.skr", w.Bytes());
  home.Write("have.csv", "old.zip,5,0,\\a\\,\n");
  home.Write("kill.csv", "old.zip,5,0,\n");
  home.Write("want.csv", "movie.avi,300,0,\n");
  places.flags |= 1u << 11 | 1u << 19 | 1u << 15;
  places.sizeDiff = 10;
  places.fccsv = {home.Path("have.csv")};
  places.kcsv = {home.Path("kill.csv")};
  places.wcsv = {home.Path("w*.csv")};

  EXPECT_FALSE(TFileCheckRun(list, places).Run(stop));  // the want list found nothing to mark
  EXPECT_EQ(pic.ExistState(), 5);  // earlier state cleared, then the exact copy found
  EXPECT_EQ(byList.FFlags & (afKilled | afByFileCheck), 0u);
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "exist pic.jpg <- |" + home.Path("dl/sub/") + "pic.jpg 9 tol=10",
                       "exist pic.jpg <- |" + home.Path("extra/") + "PIC.JPG 10 tol=10",
                       "exist movie.avi <- Unnamed|/media/cd/movie.avi 300 tol=10",
                       "exist old.zip <- " + home.Path("have.csv") + "|/a/old.zip 5 tol=10",
                       "kill old.zip",
                   }));
  // Only the last part took part; it reached state 5 from the database, so the want list skips it.
  EXPECT_EQ(parts[1]->ExistState(), 5);
  const auto st = list.Status();
  EXPECT_NE(std::find(st.begin(), st.end(), "Checking RemDrvDB.skr in Unnamed..."), st.end());
  EXPECT_EQ(st.back(), "");
  EXPECT_EQ(std::count(st.begin(), st.end(), "<marked>"), 0);
}

TEST_F(FileCheckTest, WantListMarksAndStartsTheDispatcher) {
  list.Add("a", "wanted.rar");
  home.Write("want.csv", "wanted.rar,300,0,\n");
  places.wcsv = {home.Path("want.csv")};
  places.flags |= 1u << 15;
  EXPECT_TRUE(TFileCheckRun(list, places).Run(stop));
  EXPECT_EQ(calls, std::vector<std::string>{"want wanted.rar auto"});
  const auto st = list.Status();
  ASSERT_GE(st.size(), 2u);
  EXPECT_EQ(st[st.size() - 2], "<marked>");
}

TEST_F(FileCheckTest, SizeOnlyMatchesNeedFlag20AndCsvSubdirsAreChecked) {
  TArticle& a = list.Add("a", "pic07.jpg", "", afAllParts | afExactSize);
  a.FFileSize = 42;
  test::WriteFileText(home.Path("dl/photo07.jpg"), std::string(42, 'x'));
  home.Write("dl/list.csv", "pic07.jpg,42,0,\\new\\,\npic07.jpg,42,0,\\..\\..\\etc\\,\n");
  home.Write("dl/SKR.csv", "pic07.jpg,42,0,\\fromskr\\,\n");
  places.extraDirs.clear();
  places.flags = 1u << 27;
  TFileCheckRun(list, places).Run(stop);
  EXPECT_EQ(calls, std::vector<std::string>{"subdir pic07.jpg /new/"});  // no size pass, no "..", not SKR.csv
  calls.clear();
  places.flags = 1u << 20;
  TFileCheckRun(list, places).Run(stop);
  EXPECT_EQ(calls, std::vector<std::string>{"exist pic07.jpg <- |" + home.Path("dl/") + "photo07.jpg 42 tol=-1"});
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
