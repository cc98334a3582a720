// The login dialogue and the once-per-run newsgroup list retrieval.

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>

#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "nntp/NntpDate.h"
#include "NntpFixture.h"

namespace skerry::test {
namespace {

using SessionTest = NntpTest;


// Runs real connections against a scripted NNTP server inside the test and checks the commands it
// receives, the log lines and the server states. A test first sets the fake's answers, adds a
// server on its port and calls StartConnection, then waits with WaitReady, WaitClosed or RunUntil,
// because the dialogue runs on connection threads. Answers, providers and hooks must be in place
// before the connection starts. The hooks play the dispatcher, and a recording provider collects
// the answers to requests. The first login of a server also fetches the newsgroup list and the
// server's date, which later connections skip.
TEST_F(SessionTest, FirstLoginFetchesListAndDateLaterConnectionsDoNot) {
  gGroupListProvider = &groups;
  TFakeNntp fake;
  TServer* s = AddServer(fake.Port());
  // Three connections must be allowed, or the two started later could not run beside the first.
  s->SetMaxConn(3);
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s));
  // The fake knows no "capabilities" (500): the server is taken to offer no extension.
  EXPECT_EQ(fake.Commands(), (std::vector<std::string>{"mode reader", "capabilities", "help", "list", "date"}));
  ASSERT_TRUE(RunUntil([&] { return groups.Count() == 1; }));
  EXPECT_EQ(groups.Pieces()[0].data, "alt.test 0000000010 0000000001 y");
  EXPECT_EQ(groups.Pieces()[0].command, "list");
  // The stored date is the fake's answer to "date", not the local clock.
  EXPECT_DOUBLE_EQ(s->LastListDate(), EncodeDateTime({2024, 1, 2, 3, 4, 5}));
  EXPECT_EQ(s->State(), kSrvConnected);
  EXPECT_TRUE(LogHas("News0[A]: Connected "));
  EXPECT_TRUE(LogHas("News0: Connection A connected "));
  EXPECT_EQ(StatusLine(First(s)->Slot), "News0: Ready");

  s->StartConnection();
  s->StartConnection();
  // Both later logins must be complete before commands are counted: the first login sent five, and
  // each of these adds one.
  ASSERT_TRUE(RunUntil([&] {
    auto cs = s->Connections();
    return cs.size() == 3 && std::all_of(cs.begin(), cs.end(), [](TConnection* c) { return c->IsReady(); });
  }));
  EXPECT_EQ(fake.Commands().size(), 7u);  // two more "mode reader", nothing else
  EXPECT_EQ(groups.Count(), 1u);
  s->Disconnect();
  EXPECT_TRUE(LogHas("News0: Connection C closed "));
}

// Pairs an answer to "help" with the "newgroups" command it must lead to.
struct TNewgroupsCase {
  const char* help;
  const char* command;
};

TEST_F(SessionTest, NewgroupsDateFormFollowsTheHelpText) {
  const char* oldTz = std::getenv("TZ");
  // The text is copied because the setenv call below may invalidate the pointer that getenv
  // returned.
  const std::string savedTz = oldTz ? oldTz : "";
  // A zone without daylight saving, so the distance to UTC is five hours on every day of the year.
  setenv("TZ", "EST5", 1);
  tzset();
  // Restores the zone in its destructor, so that it also happens when a failed ASSERT leaves the
  // test early. The had member tells an unset TZ from an empty one, since both leave savedTz
  // empty.
  struct TRestoreTz {
    bool had;
    std::string tz;
    ~TRestoreTz() {
      if (had)
        setenv("TZ", tz.c_str(), 1);
      else
        unsetenv("TZ");
      tzset();
    }
  } restoreTz{oldTz != nullptr, savedTz};
  gGroupListProvider = &groups;
  // The long date form is chosen when the help line for newgroups itself shows YYYYMMDD, in either
  // case. The third entry has that text on the xhdr line, where it must not count. Without a
  // usable hint the two-digit year is sent. GMT is added in every case, whether or not the help
  // text mentions it.
  const TNewgroupsCase cases[] = {
      {"100 help\r\n  NEWGROUPS YYYYMMDD HHMMSS [GMT]\r\n.\r\n", "newgroups 20011221 140533 GMT"},
      {"100 help\r\n  newgroups yyyymmdd hhmmss\r\n  list\r\n.\r\n", "newgroups 20011221 140533 GMT"},
      {"100 help\r\n  newgroups yymmdd hhmmss\r\n  xhdr YYYYMMDD\r\n.\r\n", "newgroups 011221 140533 GMT"},
      {"100 help\r\n  list\r\n.\r\n", "newgroups 011221 140533 GMT"},
      {"500 what?\r\n", "newgroups 011221 140533 GMT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.help);
    TFakeNntp fake;
    fake.On("help", c.help);
    // Refusing "date" forces the fallback to the local clock that is checked below.
    fake.On("date", "500 no date here\r\n");
    TServer* s = AddServer(fake.Port());
    // A known last date makes the login ask for new groups since then instead of the full list.
    s->SetLastListDate(EncodeDateTime({2001, 12, 21, 14, 5, 33}));
    s->StartConnection();
    ASSERT_TRUE(WaitReady(s));
    const auto cmds = fake.Commands();
    ASSERT_EQ(cmds.size(), 5u);
    // Index 3 follows "mode reader", "capabilities" and "help"; the fifth command is "date".
    EXPECT_EQ(cmds[3], c.command);
    // A date answer other than 111 stores the clock now, in UTC like a server's
    // "date" answer (the test runs five hours west of UTC to tell them apart).
    EXPECT_NEAR(s->LastListDate(), NowUtcDateTime(), 1.0 / 24 / 60);
    // The server goes before the fake it is connected to, which is destroyed at the end of each
    // pass.
    gServerList->DeleteServer(s);
  }
}

TEST_F(SessionTest, WithoutANewsgroupListTheListStepIsSkipped) {
  TFakeNntp fake;
  TServer* s = AddServer(fake.Port());
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s));
  // With no provider to receive a list, "date" is left out as well, and the last list date stays
  // 0.
  EXPECT_EQ(fake.Commands(), (std::vector<std::string>{"mode reader", "capabilities", "help"}));
  EXPECT_EQ(s->LastListDate(), 0);
}

TEST_F(SessionTest, ModeReaderRefusalsThatStillWork) {
  // None of these ends the login: an unknown command, a demand for authentication and a server
  // without posting all still lead to a ready connection. The 502 below closes it.
  for (const char* answer : {"500 what?\r\n", "480 authentication required\r\n", "201 no posting\r\n"}) {
    SCOPED_TRACE(answer);
    TFakeNntp fake;
    fake.On("mode reader", answer);
    TServer* s = AddServer(fake.Port());
    s->StartConnection();
    ASSERT_TRUE(WaitReady(s));
    gServerList->DeleteServer(s);
  }
  TFakeNntp fake;
  fake.On("mode reader", "502 go away\r\n");
  TServer* s = AddServer(fake.Port());
  s->StartConnection();
  ASSERT_TRUE(WaitClosed(s));
  EXPECT_TRUE(LogHas("News0: 502 go away"));
}

TEST_F(SessionTest, LoginWithAuthinfoNeverShowsThePassword) {
  const std::string password = "Pa55-w0rd-xyz";
  TFakeNntp fake;
  fake.SetPassword(password);
  TServer* s = AddServer(fake.Port(), kSfAlways | kSfNeedsAuth);
  s->SetUser("alice");
  s->SetPass(password);
  s->Save();
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s));
  // The login comes directly after "mode reader", ahead of "capabilities".
  EXPECT_EQ(fake.Commands()[1], "authinfo user alice");
  EXPECT_TRUE(LogHas("News0[A]: authinfo pass ****"));
  // Every log line is searched, not just the masked one, because the password could also slip into
  // another message.
  for (const auto& line : Logs()) EXPECT_EQ(line.find(password), std::string::npos);
  gTIni->UpdateFile();
  EXPECT_EQ(home.Read("SKR.ini").find(password), std::string::npos);
  gServerList->DeleteServer(s);

}

// A refused login would be refused again: the server stays in "Error!" with its own
// words in its log, and nothing connects again however eagerly it is asked, until a
// setting changes (or the user connects by hand).
TEST_F(SessionTest, RefusedLoginsStopTheServerUntilItsSettingsChange) {
  // The refusals cover each step of the login: the opening command, the user name and the
  // password. A 482 must stop the server at either authinfo step.
  const struct {
    const char* command;
    const char* answer;
  } cases[] = {
      {"mode reader", "502 access denied\r\n"},
      {"authinfo user", "482 authentication commands issued out of sequence\r\n"},
      {"authinfo user", "483 encryption required\r\n"},
      {"authinfo pass", "481 Authentication failed\r\n"},
      {"authinfo pass", "482 too many connections for your account\r\n"},
  };
  // The dispatcher's part: whenever a connection has ended, connect again if allowed.
  gConnectionEndedHook = [](TConnection*, TThreadSafeObject*) {
    // This reconnects as eagerly as CanConnect allows, so the single connection counted below
    // proves that the error state blocks it.
    for (TServer* s : gServerList->Servers())
      if (s->CanConnect()) s->StartConnection();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " -> " + c.answer);
    TFakeNntp fake;
    const std::string command = c.command, answer = c.answer;
    // Only lines beginning with the command under test get the refusal, so the login can proceed
    // that far.
    fake.SetHandler([&](const std::string& line, int) { return line.rfind(command, 0) == 0 ? answer : ""; });
    TServer* s = AddServer(fake.Port(), kSfAlways | kSfNeedsAuth);
    s->SetUser("alice");
    s->SetPass("secret");
    s->StartConnection();
    ASSERT_TRUE(WaitClosed(s));
    // The condition is never true, so this waits the full 600 ms and gives an unwanted
    // reconnection time to show up.
    RunUntil([] { return false; }, 600);  // twelve connection seconds
    EXPECT_EQ(fake.Connections(), 1);
    EXPECT_EQ(s->State(), kSrvError);
    std::string line = c.answer;
    // The answer is logged without its line end, so the last two characters are cut off before
    // comparing.
    EXPECT_TRUE(LogHas("News0: " + line.substr(0, line.size() - 2)));
    s->SetPass("other");
    EXPECT_EQ(s->State(), kSrvNotConnected);
    EXPECT_TRUE(s->CanConnect());
    gServerList->DeleteServer(s);
  }
}

// RFC 4643: 281 to the user name is a login without a password.
TEST_F(SessionTest, UserAcceptedWithoutPassword) {
  TFakeNntp fake;
  fake.On("authinfo user", "281 welcome\r\n");
  TServer* s = AddServer(fake.Port(), kSfAlways | kSfNeedsAuth);
  s->SetUser("alice");
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s));
  // A password must not be sent once the user name alone has been accepted.
  EXPECT_FALSE(fake.HasCommand("authinfo pass"));
  EXPECT_EQ(s->State(), kSrvConnected);
}

// Whatever is thrown on the connection thread (here by the dispatcher it runs) ends
// that connection with a logged error, not the program.
TEST_F(SessionTest, AnExceptionOnTheConnectionThreadEndsOnlyTheConnection) {
  // The ready hook is called on the connection thread, so the exception arises outside the main
  // thread's reach and must be caught there.
  gConnectionReadyHook = [](TConnection*) { throw std::runtime_error("dispatcher broke"); };
  TFakeNntp fake;
  TServer* s = AddServer(fake.Port());
  s->StartConnection();
  ASSERT_TRUE(WaitClosed(s));
  // The text appears in the connection's log, in the server's log and in the error log.
  EXPECT_TRUE(LogHas("News0[A]: Exception dispatcher broke!"));
  EXPECT_TRUE(LogHas("News0: Exception dispatcher broke!"));
  EXPECT_NE(home.ErrorLog().find("Exception dispatcher broke!"), std::string::npos);
}

// The main thread renames servers, changes their settings, adds and removes servers
// while connection threads log in, log and walk the server list (as a dispatcher
// does); under the thread sanitizer this shows any unguarded access.
TEST_F(SessionTest, ServersChangeOnTheMainThreadWhileConnectionsReadThem) {
  TFakeNntp fake;
  fake.On("group", "211 1 1 1 alt.x\r\n");
  TRecordingProvider& provider = NewProvider();
  // The hook below has no capture, so it reaches the provider through this static pointer.
  static TRecordingProvider* sProvider;
  sProvider = &provider;
  // Every ready connection reads the servers and asks again, on its own threads.
  gConnectionReadyHook = [](TConnection* c) {
    for (TServer* s : gServerList->Servers()) {
      (void)s->Name();
      (void)s->Host();
      (void)gServerList->FasterServers(s);
      (void)s->CanConnect();
    }
    // A connection that is being ended must not get another request.
    if (!c->Terminated()) c->Request(sProvider, "group alt.x", kReqGroup, 0, false);
  };
  // ConnectionReady calls the ready hook again, which sends the next "group" command. Each answer
  // thus leads to a new request, and the threads stay busy while the main thread changes the
  // servers.
  provider.onPiece = [](TRHandler*, TConnection* c, const TPiece&) { c->ConnectionReady(); };
  TServer* a = AddServer(fake.Port(), kSfAlways | kSfNeedsAuth);
  a->SetUser("alice");
  a->SetPass("secret");
  a->SetMaxConn(2);
  a->StartConnection();
  a->StartConnection();
  // The loop of requests must be running before the changes start, or they would meet idle
  // threads.
  ASSERT_TRUE(RunUntil([&] { return fake.HasCommand("group"); }));
  for (int i = 0; i < 20; ++i) {
    a->SetName("Renamed" + std::to_string(i));
    a->SetUser("user" + std::to_string(i));
    a->SetRetryPeriod(static_cast<uint16_t>(1 + i));
    TServer* b = AddServer(fake.Port());
    b->StartConnection();
    // Ten milliseconds let the new connection begin its login, so that the server is deleted in
    // the middle of activity.
    RunUntil([] { return false; }, 10);
    gServerList->DeleteServer(b);
    // An index of -1 marks a server that is no longer in the list.
    EXPECT_EQ(b->Index, -1);
  }
  EXPECT_EQ(gServerList->Count(), 1);
  EXPECT_EQ(a->Index, 0);
  // The requests renew themselves without end, so the connections are stopped explicitly.
  a->Disconnect();
}

// An IPv6 literal may be written in brackets, as in a URL.
TEST_F(SessionTest, BracketedIpv6HostConnects) {
  TFakeNntp fake(nullptr, true);
  TServer* s = AddServer(fake.Port(), kSfAlways, "[::1]");
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s));
  // The brackets are removed before connecting, and a literal address needs no host name lookup.
  EXPECT_TRUE(LogHas("Connecting to ::1..."));
  EXPECT_FALSE(LogHas("Looking up host name"));
}

TEST_F(SessionTest, BusyServerWithoutAutoRetryFailsAndKeepsOneConnection) {
  TFakeNntp fake;
  fake.SetGreeting("400 too many users\r\n");
  TServer* s = AddServer(fake.Port());
  s->SetMaxConn(4);
  s->StartConnection();
  ASSERT_TRUE(WaitClosed(s));
  // A 400 greeting is taken as too many connections, so the limit drops from 4 to 1.
  EXPECT_EQ(s->MaxConn(), 1);
  EXPECT_FALSE(gTIni->ValueExists("S\\News0", "MaxConn"));  // 1 is saved as the default
  EXPECT_EQ(s->State(), kSrvError);
  EXPECT_TRUE(LogHas("News0: 400 too many users"));
  EXPECT_EQ(fake.Connections(), 1);
}

TEST_F(SessionTest, BusyServerWithAutoRetryReconnectsAfterTheRetryPeriod) {
  // One connection second lasts 10 ms here, so the retry period of 3 takes about 30 ms.
  gNntpSecondMs = 10;
  TFakeNntp fake;
  // Each connection gets the next greeting: two are turned away and the third is welcomed, which
  // makes three connections with two waits between them.
  fake.SetGreetings({"400 busy\r\n", "400 still busy\r\n", "200 welcome\r\n"});
  TServer* s = AddServer(fake.Port(), kSfAlways | kSfAutoRetry);
  s->SetRetryPeriod(3);
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s));
  EXPECT_EQ(fake.Connections(), 3);
  EXPECT_EQ(LogCount("News0[A]: Retrying after 3 seconds..."), 2);
  EXPECT_EQ(s->State(), kSrvConnected);
}

TEST_F(SessionTest, OtherGreetingRefusals) {
  TFakeNntp fake;
  fake.SetGreeting("502 you are not welcome\r\n");
  TServer* s = AddServer(fake.Port());
  s->StartConnection();
  ASSERT_TRUE(WaitClosed(s));
  EXPECT_EQ(s->State(), kSrvError);
  EXPECT_TRUE(LogHas("News0: 502 you are not welcome"));
}

TEST_F(SessionTest, CommandsNeverCarryLineBreaks) {
  TFakeNntp fake;
  TServer* s = AddServer(fake.Port());
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s));
  TRecordingProvider& list = NewProvider();
  // The whole command is refused, not cut at the line break: not even the "group" part is sent,
  // and the connection ends.
  First(s)->Request(&list, "group alt.x\r\nquit", kReqGroup, 0, false);
  ASSERT_TRUE(WaitClosed(s));
  EXPECT_TRUE(LogHas("Command refused"));
  EXPECT_FALSE(fake.HasCommand("quit"));
  EXPECT_FALSE(fake.HasCommand("group"));
}

TEST_F(SessionTest, ProviderCanChainRequestsFromTheHandler) {
  TFakeNntp fake;
  fake.On("group alt.a", "211 3 1 3 alt.a\r\n");
  fake.On("xhdr", "221 follows\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n");
  TServer* s = AddServer(fake.Port());
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s));
  TRecordingProvider& list = NewProvider();
  // The next request is made from inside the handler, while the connection still belongs to this
  // provider. ConnectionReady is called after the last answer; calling it earlier would release
  // the connection between the two commands.
  list.onPiece = [&](TRHandler*, TConnection* c, const TPiece& p) {
    if (p.command.rfind("group", 0) == 0)
      c->Request(&list, "xhdr subject 1-3", kReqHeaders, 3, true);
    else
      c->ConnectionReady();
  };
  TConnection* c = First(s);
  c->SetGroup("alt.a");
  c->Request(&list, "group alt.a", kReqGroup, 0, false);
  ASSERT_TRUE(RunUntil([&] { return list.Count() == 2 && c->IsReady(); }));
  // The data holds the lines without the status line, the closing dot and the final line break.
  EXPECT_EQ(list.Pieces()[1].data, "1 a\r\n2 b\r\n3 c");
  EXPECT_EQ(c->Group(), "alt.a");
  EXPECT_EQ(gConnStatus[c->Slot].GroupName(), "alt.a");
}

}  // namespace
}  // namespace skerry::test
