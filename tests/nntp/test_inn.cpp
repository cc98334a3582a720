// Against Debian's INN on loopback: innd (no login) and nnrpd (with login).
// The instance is started by tests/support/inn-instance.sh; without INN or root the tests are skipped.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "nntp/NntpDate.h"
#include "NntpFixture.h"
#include "support/TestFiles.h"

#ifndef SKERRY_TEST_SUPPORT_DIR
#error "SKERRY_TEST_SUPPORT_DIR must name tests/support"
#endif

namespace skerry::test {
namespace {

// A free port below the ephemeral range, so that no other socket of a parallel
// test is given it between this check and innd's bind.
uint16_t FreePort() {
  // Seeded with the process id so that test processes running side by side try different ports.
  // Being static, it carries on with the sequence at the next call.
  static unsigned seed = static_cast<unsigned>(::getpid());
  for (;;) {
    seed = seed * 1103515245u + 12345u;
    // The shift drops the low bits, which repeat after a few steps in this kind of generator. The
    // result lies between 20000 and 29999.
    const uint16_t port = static_cast<uint16_t>(20000 + (seed >> 8) % 10000);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return port;
  }
}

// Used as the message of failed assertions. The lock is held for the whole copy because connection
// threads may still be logging.
std::string AllLogs() {
  std::string all;
  std::lock_guard<std::mutex> l(gLogMutex);
  for (const auto& line : gLogLines) all += line + "\n";
  return all;
}

const char* kUser = "testuser";
const char* kPassword = "inn-Test-pw-42";

// One INN instance serves all tests of the suite: it starts before the first and stops after the
// last, so groups and server state carry over from test to test.
class InnTest : public NntpTest {
 protected:
  static void SetUpTestSuite() {
    // Returning here leaves the directory name empty, so there is nothing to stop later. SetUp
    // repeats the check to skip each test.
    if (::geteuid() != 0 || ::access("/usr/lib/news/bin/innd", X_OK) != 0) return;
    dir_ = "/tmp/skerry-inn-" + std::to_string(::getpid());
    port_ = FreePort();
    authPort_ = FreePort();
    while (authPort_ == port_) authPort_ = FreePort();
    const std::string cmd = std::string(SKERRY_TEST_SUPPORT_DIR) + "/inn-instance.sh start " + dir_ + " " +
                            std::to_string(port_) + " " + std::to_string(authPort_) + " " + kUser + " " + kPassword;
    started_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    // The name is set before the start script runs, so an instance that failed halfway through its
    // start is stopped as well.
    if (!dir_.empty())
      (void)std::system((std::string(SKERRY_TEST_SUPPORT_DIR) + "/inn-instance.sh stop " + dir_).c_str());
  }
  void SetUp() override {
    if (::geteuid() != 0 || ::access("/usr/lib/news/bin/innd", X_OK) != 0)
      GTEST_SKIP() << "INN is not installed here (tests/support/deps-inn.sh installs it)";
    ASSERT_TRUE(started_) << "the INN instance did not start";
  }
  // Static, since each test gets a fixture object of its own while the instance outlives them all.
  static inline std::string dir_;
  static inline uint16_t port_ = 0, authPort_ = 0;
  static inline bool started_ = false;
};

TEST_F(InnTest, FullListOnTheFirstRunNewgroupsOnTheNextAndTheServerDate) {
  gGroupListProvider = &groups;
  TServer* s = AddServer(port_);
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s)) << AllLogs();
  // The list may come in several pieces, so the wait is for the final flag and not for a count.
  ASSERT_TRUE(RunUntil([&] { return groups.Count() > 0 && groups.Pieces().back().flag != kPieceMore; }));
  std::string all;
  for (const auto& p : groups.Pieces()) all += p.data + "\r\n";
  EXPECT_EQ(groups.Pieces()[0].command, "list");
  EXPECT_NE(all.find("alt.binaries.test "), std::string::npos);
  // Copied now because the server object is deleted below, before the date is handed to the next
  // one.
  const TDateTime listDate = s->LastListDate();
  EXPECT_NEAR(listDate, NowDateTime(), 1.0);  // INN's clock (UTC) on this machine
  gServerList->DeleteServer(s);

  // The next run of the program knows the date of the last list.
  TRecordingProvider& next = NewProvider();
  gGroupListProvider = &next;
  TServer* again = AddServer(port_);
  // Has to be set before the connection starts: the date is what turns the question from "list"
  // into "newgroups".
  again->SetLastListDate(listDate);
  again->StartConnection();
  ASSERT_TRUE(WaitReady(again)) << AllLogs();
  ASSERT_TRUE(RunUntil([&] { return next.Count() == 1; }));
  EXPECT_EQ(next.Pieces()[0].command.rfind("newgroups ", 0), 0u);
  EXPECT_EQ(next.Pieces()[0].status.substr(0, 3), "231");
}

TEST_F(InnTest, LoginWithAndWithoutTheRightPassword) {
  TServer* s = AddServer(authPort_, kSfAlways | kSfNeedsAuth);
  s->SetUser(kUser);
  s->SetPass(kPassword);
  s->StartConnection();
  ASSERT_TRUE(WaitReady(s)) << AllLogs();
  gServerList->DeleteServer(s);

  TServer* w = AddServer(authPort_, kSfAlways | kSfNeedsAuth);
  w->SetUser(kUser);
  w->SetPass("not-the-password");
  w->StartConnection();
  // With a wrong password the connection must end without becoming ready, and the server's 481
  // answer must be in the log.
  ASSERT_TRUE(WaitClosed(w)) << AllLogs();
  EXPECT_TRUE(LogHas("News0: 481 "));
  // The first server logged in with the right password, so this covers a login that really sent
  // it.
  for (const auto& line : Logs()) EXPECT_EQ(line.find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace skerry::test
