// The whole background pipeline of one group, from new headers fetched over a
// real connection to the fake server: part check, file check (decode
// directory, extra directory, CSV list, removable drive database, want
// list), kill/want check and the sample plug-in.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "articles/ArtList.h"
#include "filters/Killer.h"
#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "nntp/Hooks.h"
#include "pipeline/DriveDbWriter.h"
#include "pipeline/PipelineServers.h"
#include "platform/Files.h"
#include "plugins/Plugin.h"
#include "support/FakeNntp.h"
#include "support/TempProgramDir.h"
#include "support/TestFiles.h"

namespace skerry {
namespace {

struct TPosted {
  const char* subject;
  const char* from;
  int lines;
};

// Numbers 1.. on the server, in this order.
const TPosted kPosts[] = {
    {"Holiday pictures - \"holiday.rar\" yEnc (1/3)", "poster@example.org", 3000},
    {"Holiday pictures - \"holiday.rar\" yEnc (2/3)", "poster@example.org", 3000},
    {"Holiday pictures - \"holiday.rar\" yEnc (3/3)", "poster@example.org", 3000},
    {"pic01.jpg", "poster@example.org", 100},       // in the decode directory
    {"pic02.jpg", "poster@example.org", 100},       // in the extra directory
    {"pic03.jpg", "poster@example.org", 100},       // in a CSV list
    {"pic04.jpg", "poster@example.org", 100},       // in the removable drive database
    {"setup.exe", "poster@example.org", 100},       // killed by file name
    {"BUY NOW cheap", "poster@example.org", 100},   // killed by subject
    {"hello there", "spammer@spam.example", 100},   // killed by sender
    {"summer.zip", "poster@example.org", 100},      // wanted by file name
    {"letter", "friend@home.example", 100},         // wanted by sender
    {"getme hot stuff", "poster@example.org", 100}, // the plug-in marks it
    {"seen it already", "poster@example.org", 100}, // the plug-in marks it read
};
constexpr int kPostCount = static_cast<int>(std::size(kPosts));

// The fake server's answers to GROUP and XHDR over kPosts.
std::string Answer(const std::string& command) {
  if (command.rfind("group alt.bin", 0) == 0)
    return "211 " + std::to_string(kPostCount) + " 1 " + std::to_string(kPostCount) + " alt.bin\r\n";
  if (command.rfind("xhdr ", 0) != 0) return "";
  std::istringstream in(command.substr(5));
  std::string header, range;
  in >> header >> range;
  const int from = std::atoi(range.c_str()), to = std::atoi(range.c_str() + range.find('-') + 1);
  std::string out = "221 " + header + " follows\r\n";
  for (int n = std::max(from, 1); n <= std::min(to, kPostCount); ++n) {
    const TPosted& p = kPosts[n - 1];
    std::string v;
    if (header == "Message-ID") v = "<" + std::to_string(n) + "@pipe.example>";
    if (header == "Subject") v = p.subject;
    if (header == "From") v = p.from;
    if (header == "Lines") v = std::to_string(p.lines);
    if (header == "Date") v = "Mon, 01 Jan 2024 10:00:00 GMT";
    out += std::to_string(n) + " " + v + "\r\n";
  }
  return out + ".\r\n";
}

// A group window: it records every notification and, like the real window,
// builds its rows when it handles one (which lets the next one through).
class TRecordingWindow : public IWindowTarget {
 public:
  struct TSeen {
    uint32_t message;
    intptr_t w, l;
    int rows, killed, pluginMarks;
  };
  void Post(uint32_t message, intptr_t w, intptr_t l) override {
    Ui().main->Queue([this, message, w, l] { Handle(message, w, l); });
  }
  std::vector<TSeen> seen;  // main thread
  TArtList* list = nullptr;

 private:
  void Handle(uint32_t message, intptr_t w, intptr_t l) {
    if (!list) return;
    std::vector<TArticle*> rows;
    int32_t count = 0;
    list->SelectArticles(rows, kViewAll, {}, count, TArtFilter{});
    int killed = 0, marks = 0;
    TReadLock art(list->ArtLock());
    for (const TArticle* a : rows) {
      killed += (a->FFlags & afKilled) != 0;
      marks += a->FSubjMarks != 0;
    }
    seen.push_back({message, w, l, count, killed, marks});
  }
};

class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() {
    ::setenv("XDG_CONFIG_HOME", home.Dir().c_str(), 1);
    ::setenv("SKERRY_SAMPLE_PLUGIN_LOG", home.Path("plugin.log").c_str(), 1);
    gNntpSecondMs = 50;
    gKiller = new TKiller();
    gPlugList = new TPlugList();
    dispatched = 0;
    gArtListLinks.Dispatch = [] { ++dispatched; };
  }
  ~PipelineTest() override {
    test::FreeTestServers();
    delete list;  // only when a test failed before the list freed itself
    delete gPlugList;
    gPlugList = nullptr;
    delete gKiller;
    gKiller = nullptr;
    gArtListLinks.Dispatch = nullptr;
    gNntpSecondMs = 1000;
    ::unsetenv("SKERRY_SAMPLE_PLUGIN_LOG");
    ::unsetenv("XDG_CONFIG_HOME");
  }
  std::vector<std::string> PluginCalls() {
    std::vector<std::string> lines;
    std::istringstream in(test::ReadFileText(home.Path("plugin.log")));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Runs skr on the test's program directory; stdout, and "rc=<code>" when it is not 0.
  std::string RunSkr(const std::string& args) {
    const std::string cmd = "SKERRY_HOME='" + home.Dir() + "' '" SKR_PROGRAM "' " + args + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "rc=" + std::to_string(WEXITSTATUS(status));
    return out;
  }
  TArticle* Find(const std::string& subjectStart) {
    for (int32_t i = 0; i < list->Count(); ++i)
      if (list->Item(i)->GetSubject().rfind(subjectStart, 0) == 0) return list->Item(i);
    return nullptr;
  }

  test::TTempProgramDir home;
  test::TFakeNntp fake;
  TGroup group;
  TRecordingWindow window;
  TArtList* list = nullptr;
  static inline std::atomic<int> dispatched{0};
};

TEST_F(PipelineTest, NewHeadersRunEveryStage) {
  // The places the file check looks in.
  MakeDirectories(home.Path("dl"));
  MakeDirectories(home.Path("extra"));
  test::WriteFileText(home.Path("dl/pic01.jpg"), std::string(4410, 'a'));
  test::WriteFileText(home.Path("extra/PIC02.JPG"), std::string(4410, 'b'));
  home.Write("have.csv", "pic03.jpg,4410,0,\\pics\\,\n");
  home.Write("want.csv", "holiday.rar,1132866,0,\n");  // three parts of 3000 yEnc lines
  test::TDriveDbWriter db;
  db.Volume(7, "Holiday CD");
  db.Directory("/media/cd/");
  db.File("other.jpg", 10);
  db.File("pic04.jpg", 4410);
  home.Write("RemDrvDB.skr", db.Bytes());
  group.Name = "alt.bin";
  group.DecodeDir = home.Path("dl/");
  group.ExtraDirs = {home.Path("extra")};
  group.FCCSV = {home.Path("have.csv")};
  group.WCSV = {home.Path("want.csv")};
  group.Plugins = {SAMPLE_PLUGIN};
  // The From and Date columns, so that senders are fetched.
  group.Flags = 1u << kGfFileCheck | 1u << kGfRemovableDB | 1u << kGfAutoDownload | 1u << kGfFromColumn |
                1u << kGfDateColumn;
  // The filter.
  gKiller->Add("KillFile.ini", "FileName", "*.exe");
  gKiller->Add("KillFile.ini", "Subject", "*buy now*");
  gKiller->Add("KillFile.ini", "From", "*@spam.example");
  gKiller->Add("WantFile.ini", "FileName", "summer.zip");
  gKiller->Add("WantFile.ini", "From", "friend@*");

  fake.SetHandler([](const std::string& command, int) { return Answer(command); });
  test::StartTestServer(fake.Port());
  ASSERT_TRUE(home.mainQueue.RunUntil(test::TestServerReady, 30000));

  list = new TArtList(&group, &window);
  window.list = list;
  // In place of the dispatcher: the ready connection is offered to the list.
  list->StartRefresh();
  const auto finished = [this] {
    const auto calls = PluginCalls();
    return !calls.empty() && calls.back() == "Close alt.bin" && list->ThreadCount() == 0;
  };
  ASSERT_TRUE(home.mainQueue.RunUntil(finished, 60000));
  home.mainQueue.ProcessPending();

  {
    TReadLock l(list->ListLock());
    TReadLock a(list->ArtLock());
    ASSERT_EQ(list->Count(), kPostCount);
    // Part check: the three parts are one complete file.
    TArticle* p1 = Find("Holiday pictures - \"holiday.rar\" yEnc (1/3)");
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p1->NextPart(), nullptr);
    TArticle* p3 = p1->NextPart()->NextPart();
    ASSERT_NE(p3, nullptr);
    EXPECT_EQ(p3->FPart, 3);
    EXPECT_EQ(p3->FFileSize, 3 * SizeFromYencLines(3000));
    // The want list matched the file (its last part) and marked every part for download.
    EXPECT_EQ(p3->FFlags & (afWanted | afByFileCheck), afWanted | afByFileCheck);
    for (const TArticle* p = p1; p; p = p->NextPart()) {
      EXPECT_TRUE(p->FFlags & afAllParts);
      EXPECT_TRUE(p->FFlags & afMarked) << p->FPart;
      EXPECT_EQ(p->FPriority, 1);
    }
    // File check: each place found its file.
    EXPECT_EQ(Find("pic01.jpg")->ExistState(), 6);
    EXPECT_EQ(Find("pic02.jpg")->ExistState(), 6);
    EXPECT_EQ(Find("pic02.jpg")->Exist()->Dir, home.Path("extra/"));
    EXPECT_EQ(Find("pic03.jpg")->ExistState(), 5);
    EXPECT_EQ(Find("pic03.jpg")->Exist()->Volume, home.Path("have.csv"));
    EXPECT_EQ(Find("pic04.jpg")->ExistState(), 5);
    EXPECT_EQ(Find("pic04.jpg")->Exist()->Volume, "Holiday CD");
    EXPECT_EQ(Find("pic04.jpg")->Exist()->Dir, "/media/cd/");
    // Kill/want check by file name, subject and sender.
    for (const char* s : {"setup.exe", "BUY NOW cheap", "hello there"})
      EXPECT_EQ(Find(s)->FFlags & (afKilled | afWanted), afKilled) << s;
    for (const char* s : {"summer.zip", "letter"}) EXPECT_EQ(Find(s)->FFlags & (afKilled | afWanted), afWanted) << s;
    for (const char* s : {"pic01.jpg", "pic02.jpg", "getme hot stuff"})
      EXPECT_EQ(Find(s)->FFlags & (afKilled | afWanted), 0u) << s;
    // The plug-in's changes.
    EXPECT_TRUE(Find("getme hot stuff")->FFlags & afMarked);
    EXPECT_EQ(Find("getme hot stuff")->FSubjMarks, 1);
    EXPECT_TRUE(Find("seen it already")->FFlags & afRead);
  }
  EXPECT_EQ(dispatched.load(), 1) << "the want list's marks start the dispatcher";
  const auto calls = PluginCalls();
  ASSERT_EQ(calls.size(), 3u + kPostCount);  // StartUp, Open, every article, Close
  EXPECT_EQ(calls[1], "Open alt.bin " + calls[0].substr(8) + " " + home.Path("dl/"));
  for (int i = 0; i < kPostCount; ++i) EXPECT_EQ(calls[2 + static_cast<size_t>(i)].rfind("Item ", 0), 0u);

  // Notifications: the new headers first (forced, to the top), then those of
  // the stages, the last one after the plug-in's changes.
  const auto& seen = window.seen;
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].message, WM_LIST_CHANGED);
  EXPECT_EQ(seen[0].w, 1);
  EXPECT_EQ(seen[0].l, 1);
  EXPECT_EQ(seen[0].killed, 0);
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].message, WM_LIST_CHANGED) << i;
    EXPECT_EQ(seen[i].w, 0) << i;
    EXPECT_GE(seen[i].killed, seen[i - 1].killed) << i;
    EXPECT_EQ(seen[i].rows, kPostCount) << i;
  }
  EXPECT_EQ(seen[seen.size() - 2].killed, 3);  // the kill/want check's
  EXPECT_EQ(seen[seen.size() - 2].pluginMarks, 0);
  EXPECT_EQ(seen.back().pluginMarks, 1);  // the plug-in run's
  EXPECT_TRUE(list->Status().empty());

  list->RemoveWindow(&window);  // the last window: frees the list and writes the cache
  list = nullptr;
  test::FreeTestServers();  // saves the server into the settings
  EXPECT_TRUE(FileExists(home.Path("alt.bin.skr")));

  // skr check runs the same chain over the cache the program left.
  group.Save();
  gKiller->Save();
  gTIni->UpdateFile();
  const std::string out = RunSkr("check alt.bin");
  EXPECT_EQ(out.rfind("{\"group\": \"alt.bin\", \"articles\": 14, \"killed\": 3, \"wanted\": 3, \"marked\": 4, "
                      "\"exist\": {\"1\": 0, \"2\": 0, \"3\": 0, \"4\": 0, \"5\": 2, \"6\": 2}, \"seconds\": ",
                      0),
            0u)
      << out;
  EXPECT_EQ(out.find("rc="), std::string::npos) << out;
  const auto again = PluginCalls();
  ASSERT_GE(again.size(), calls.size() + 3 + kPostCount);
  EXPECT_EQ(again[again.size() - 2], "Close alt.bin");  // then the plug-in list of skr shuts it down
  EXPECT_NE(RunSkr("check no.such.group").find("rc=1"), std::string::npos);
}

}  // namespace
}  // namespace skerry

namespace skerry {
namespace {

// A second check started while the first chain runs stops it: the stopped
// stage does not go on, and only the new chain reaches its end.
TEST_F(PipelineTest, NewCheckStopsTheRunningChain) {
  group.Name = "alt.stop";
  group.Plugins = {SAMPLE_PLUGIN};
  group.Flags = 0;
  gKiller->Add("KillFile.ini", "Subject", "*7*");
  list = new TArtList(&group, &window);
  window.list = list;
  int sevens = 0;
  {
    TWriteLock l(list->ListLock());
    for (int i = 0; i < 3000; ++i) {
      auto* a = new TArticle;
      a->FMessageID = "<" + std::to_string(i) + "@stop.example>";
      a->FSubject = "article " + std::to_string(i);
      a->FFlags = afAllParts;
      sevens += a->FSubject.str().find('7') != std::string::npos;
      list->AppendItem(a);
    }
    list->SortItems();
  }
  list->StartChecks(false);
  list->StartChecks(false);
  ASSERT_TRUE(home.mainQueue.RunUntil([this] { return list->ThreadCount() == 0; }, 60000));
  const auto calls = PluginCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Open alt.stop " + calls[0].substr(8) + " " + group.DecodeDirectory()),
            1);
  EXPECT_EQ(calls.back(), "Close alt.stop");
  int killed = 0;
  {
    TReadLock l(list->ListLock());
    TReadLock a(list->ArtLock());
    for (int32_t i = 0; i < list->Count(); ++i) killed += (list->Item(i)->FFlags & afKilled) != 0;
  }
  EXPECT_EQ(killed, sevens);
  list->RemoveWindow(&window);
  list = nullptr;
}

}  // namespace
}  // namespace skerry
