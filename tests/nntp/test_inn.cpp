// Against Debian's INN on loopback: the newsgroup list across a restart of the
// program, "date", and the login dialogue with nnrpd.

#include <algorithm>

#include "InnFixture.h"
#include "foundation/Globals.h"
#include "foundation/Startup.h"
#include "groups/GroupList.h"
#include "nntp/NntpDate.h"
#include "support/TestFiles.h"

namespace skerry::test {
namespace {

std::string LogLineAfter(const std::string& prefix) {
  std::lock_guard<std::mutex> l(gLogMutex);
  for (const auto& line : gLogLines)
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return "";
}

bool HasLogLine(const std::string& line) {
  std::lock_guard<std::mutex> l(gLogMutex);
  return std::find(gLogLines.begin(), gLogLines.end(), line) != gLogLines.end();
}

void ClearLogs() {
  std::lock_guard<std::mutex> l(gLogMutex);
  gLogLines.clear();
}

class InnSessionTest : public InnTest {
 protected:
  struct TDates {
    TDateTime before = -1, after = -1;
  };
  // One run of the program against the server "inn": the global objects are
  // created from the program directory, the server's first connection logs in
  // and fetches the list, and everything is saved and freed as at program end.
  // `expect` names a group the list must hold before the run ends.
  TDates RunProgramOnce(const std::string& expect) {
    TDates d;
    CreateGlobalObjects();
    TServer* s = gServerList->FindByName("inn");
    EXPECT_NE(s, nullptr);
    if (s) {
      d.before = s->LastListDate();
      s->StartConnection();
      EXPECT_TRUE(WaitReady(s)) << AllLogs();
      EXPECT_TRUE(RunUntil([&] { return gGroupList->ServerSet(expect) != 0; })) << AllLogs();
      d.after = s->LastListDate();
    }
    FreeGlobalObjects();
    return d;
  }
};

TEST_F(InnSessionTest, NewsgroupListSurvivesARestartAndTheNextRunAsksForNewgroups) {
  // The server as the configuration window stores it; the program's own objects replace the fixture's list.
  TServer* w = AddServer(port_);
  w->SetName("inn");
  w->Save();
  delete gServerList;
  gServerList = nullptr;

  const TDates firstRun = RunProgramOnce("alt.binaries.test");
  const TDateTime first = firstRun.after;
  EXPECT_EQ(firstRun.before, 0);
  EXPECT_TRUE(HasLogLine("inn[A]: list")) << AllLogs();
  // The last list date is the server's clock from its "date" answer.
  const std::string dateAnswer = LogLineAfter("inn[A]: 111 ");
  ASSERT_EQ(dateAnswer.size(), 14u) << AllLogs();
  const auto num = [&](size_t pos, size_t len) { return std::stoi(dateAnswer.substr(pos, len)); };
  EXPECT_EQ(first, EncodeDateTime({num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2)}));

  // The complete list is in the file with the date.
  {
    gServerList = new TServerList();
    TGroupList saved;
    saved.Load();
    EXPECT_EQ(gServerList->FindByName("inn")->LastListDate(), first);
    std::vector<std::string> names;
    for (int i = 0; i < saved.ViewCount(); ++i) names.push_back(saved.ViewName(i));
    EXPECT_EQ(names, (std::vector<std::string>{"alt.binaries.test", "control", "control.cancel", "junk"}));
    delete gServerList;
    gServerList = nullptr;
  }

  ASSERT_TRUE(NewGroup("alt.binaries.newer"));
  ClearLogs();
  const TDates next = RunProgramOnce("alt.binaries.newer");
  EXPECT_EQ(next.before, first);
  EXPECT_FALSE(HasLogLine("inn[A]: list")) << AllLogs();
  // INN's help does not ask for a four-digit year.
  EXPECT_TRUE(HasLogLine("inn[A]: newgroups " + NewgroupsDateText(first, false) + " GMT")) << AllLogs();
  EXPECT_FALSE(LogLineAfter("inn[A]: 231 ").empty()) << AllLogs();
  EXPECT_TRUE(HasLogLine("inn[A]: date")) << AllLogs();
  EXPECT_GE(next.after, first);
}

TEST_F(InnSessionTest, LoginWithAndWithoutTheRightPassword) {
  TServer* s = AddServer(authPort_, kSfAlways | kSfNeedsAuth);
  s->SetUser(kInnUser);
  s->SetPass(kInnPassword);
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s)) << AllLogs();
  EXPECT_TRUE(HasLogLine("News0[A]: authinfo pass ****"));
  gServerList->DeleteServer(s);

  TServer* w = AddServer(authPort_, kSfAlways | kSfNeedsAuth);
  w->SetUser(kInnUser);
  w->SetPass("not-the-password");
  w->StartConnection();
  ASSERT_TRUE(WaitClosed(w)) << AllLogs();
  // The server's own words are in the server's log.
  EXPECT_NE(w->LogText().find("481 "), std::string::npos) << w->LogText();
  EXPECT_TRUE(LogHas("News0: 481 "));
  for (const auto& line : Logs()) {
    EXPECT_EQ(line.find(kInnPassword), std::string::npos);
    EXPECT_EQ(line.find("not-the-password"), std::string::npos);
  }
}

}  // namespace
}  // namespace skerry::test
