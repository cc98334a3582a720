// What skr sync reports: the articles the group's list holds after the refresh
// (not those that expired during it), and a failure when a server failed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "nntp/SkrProgram.h"
#include "support/FakeNntp.h"
#include "support/FreePort.h"
#include "support/TestFiles.h"

namespace skerry::test {
namespace {

const char* kGroup = "alt.binaries.sync";

// Answers GROUP and XHDR for the articles low..high of one group.
std::string GroupServer(const std::string& command, int low, int high) {
  if (command.rfind("group ", 0) == 0)
    return "211 " + std::to_string(high - low + 1) + " " + std::to_string(low) + " " + std::to_string(high) + " " +
           kGroup + "\r\n";
  if (command.rfind("xhdr ", 0) != 0) return "";
  const size_t sp = command.find(' ', 5);
  const std::string header = command.substr(5, sp - 5), range = command.substr(sp + 1);
  const size_t dash = range.find('-');
  const int from = std::atoi(range.c_str());
  const int to = dash == std::string::npos ? from : std::atoi(range.c_str() + dash + 1);
  std::string answer = "221 " + header + " follows\r\n";
  for (int n = std::max(from, low); n <= std::min(to, high); ++n) {
    const std::string k = std::to_string(n);
    std::string value;
    if (header == "Message-ID") value = "<sync" + k + "@test.invalid>";
    if (header == "Lines" || header == ":lines") value = "120";
    if (header == "Subject") value = "sync test - file" + k + ".bin (1/1)";
    if (header == "From") value = "poster@test.invalid";
    if (header == "Date") value = "Mon, 3 Jun 2024 10:00:00 +0000";
    answer += k + " " + value + "\r\n";
  }
  return answer + ".\r\n";
}

class SkrSync : public ::testing::Test {
 protected:
  void SetUp() override { home = MakeTempDir("skerry-skr-sync-"); }
  void TearDown() override { RemoveTree(home); }
  TSkrRun Skr(const std::vector<std::string>& args) {
    return RunSkr(args, {"SKERRY_HOME=" + home, "XDG_CONFIG_HOME=" + home + "config"}, 120);
  }
  std::string home;
};

TEST_F(SkrSync, ReportsWhatTheListHoldsAndFailsWhenAServerFailed) {
  std::atomic<int> low{1};
  TFakeNntp good, refusing;
  good.SetHandler([&](const std::string& command, int) { return GroupServer(command, low.load(), 6); });
  refusing.SetGreeting("502 no permission\r\n");
  WriteFileText(home + "list.txt", std::string(kGroup) + " 6 1 y\r\n");
  // Two host names: the newsgroup list tells servers apart by their host.
  const struct {
    const char *name, *host;
    uint16_t port;
  } servers[] = {{"Good", "127.0.0.1", good.Port()}, {"Refusing", "localhost", refusing.Port()}};
  for (const auto& [name, host, port] : servers) {
    ASSERT_EQ(Skr({"server", "add", name, "--host", host, "--port", std::to_string(port)}).exitCode, 0);
    ASSERT_EQ(Skr({"mergelist", name, home + "list.txt"}).exitCode, 0);
  }
  ASSERT_EQ(Skr({"subscribe", kGroup}).exitCode, 0);

  TSkrRun sync = Skr({"sync"});
  EXPECT_EQ(sync.exitCode, 1) << sync.Text();
  EXPECT_NE(sync.out.find("\"articles\": 6, \"new\": 6, \"servers\": 1, \"failed\": [\"Refusing\"]"),
            std::string::npos)
      << sync.Text();
  EXPECT_NE(sync.err.find("server \"Refusing\" failed"), std::string::npos) << sync.Text();

  // Four articles expire on the server: the list still has them, marked expired, until it is saved.
  ASSERT_EQ(Skr({"server", "remove", "Refusing"}).exitCode, 0);
  low = 5;
  sync = Skr({"sync"});
  EXPECT_EQ(sync.exitCode, 0) << sync.Text();
  EXPECT_NE(sync.out.find("\"articles\": 2, \"new\": 0, \"servers\": 1, \"failed\": []"), std::string::npos)
      << sync.Text();
  const TSkrRun dump = Skr({"cache", "dump", kGroup});
  EXPECT_NE(dump.out.find("\"records\": 2,"), std::string::npos) << "the report agrees with the cache: " << dump.out;
}

// A server that cannot be reached (nothing listens on its port) is waited for no
// longer than its first failed connect: the refresh of the other server ends the
// sync, and the unreachable one is reported as failed.
// The same for one that hangs up on every connection right after its greeting: the
// program waits and connects again; a sync gives it up after the first.
TEST_F(SkrSync, AnUnreachableServerDoesNotHoldTheSyncUntilItsTimeOut) {
  TFakeNntp good, hangingUp;
  good.SetHandler([&](const std::string& command, int) { return GroupServer(command, 1, 3); });
  hangingUp.SetHandler([](const std::string&, int) { return kFakeClose; });
  WriteFileText(home + "list.txt", std::string(kGroup) + " 3 1 y\r\n");
  const struct {
    const char *name, *host;
    uint16_t port;
  } servers[] = {{"Good", "127.0.0.1", good.Port()},
                 {"Dead", "127.0.0.2", FreeFixedPort()},
                 {"HangingUp", "localhost", hangingUp.Port()}};
  for (const auto& [name, host, port] : servers) {
    ASSERT_EQ(Skr({"server", "add", name, "--host", host, "--port", std::to_string(port)}).exitCode, 0);
    ASSERT_EQ(Skr({"mergelist", name, home + "list.txt"}).exitCode, 0);
  }
  ASSERT_EQ(Skr({"subscribe", kGroup}).exitCode, 0);
  // Less than the ten seconds a connection that ended early makes its server wait.
  const TSkrRun sync = Skr({"sync", "--timeout", "8"});
  EXPECT_EQ(sync.exitCode, 1) << sync.Text();
  EXPECT_EQ(sync.err.find("did not end within the time-out"), std::string::npos) << sync.Text();
  EXPECT_NE(sync.out.find("\"articles\": 3, \"new\": 3, \"servers\": 1, \"failed\": [\"Dead\", \"HangingUp\"]"),
            std::string::npos)
      << sync.Text();
}

// A server that hangs up at "capabilities" is read by its next connection, which does
// not ask (after the ten seconds a connection that ended early makes it wait): while
// the other server's refresh is over, the sync waits for it, as for any server that
// got as far as the login.
TEST_F(SkrSync, AServerThatHangsUpAtALoginExtensionIsWaitedFor) {
  TFakeNntp good, old;
  // The other server's refresh ends only once the first has hung up and connected again: a
  // refresh whose other servers are all done ends at the first hang-up, and this test is
  // about a sync that still has something to wait for.
  good.SetHandler([&](const std::string& command, int) {
    if (command.rfind("group ", 0) == 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (old.Connections() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return GroupServer(command, 1, 2);
  });
  old.SetHandler([&](const std::string& command, int) {
    return command == "capabilities" ? kFakeClose : GroupServer(command, 1, 2);
  });
  WriteFileText(home + "list.txt", std::string(kGroup) + " 2 1 y\r\n");
  const struct {
    const char *name, *host;
    uint16_t port;
  } servers[] = {{"Good", "127.0.0.1", good.Port()}, {"Old", "localhost", old.Port()}};
  for (const auto& [name, host, port] : servers) {
    ASSERT_EQ(Skr({"server", "add", name, "--host", host, "--port", std::to_string(port)}).exitCode, 0);
    ASSERT_EQ(Skr({"mergelist", name, home + "list.txt"}).exitCode, 0);
  }
  ASSERT_EQ(Skr({"subscribe", kGroup}).exitCode, 0);
  const TSkrRun sync = Skr({"sync"});
  EXPECT_EQ(sync.exitCode, 0) << sync.Text();
  EXPECT_NE(sync.out.find("\"articles\": 2, \"new\": 2, \"servers\": 2, \"failed\": []"), std::string::npos)
      << sync.Text();
}

// Marked articles whose only server has gone away (nothing listens any more): the
// download gives the server up after its first refused connect and fails.
TEST_F(SkrSync, DownloadsFromAnUnreachableServerFailWithoutWaitingOutTheTimeOut) {
  {
    TFakeNntp gone;
    gone.SetHandler([&](const std::string& command, int) { return GroupServer(command, 1, 2); });
    WriteFileText(home + "list.txt", std::string(kGroup) + " 2 1 y\r\n");
    ASSERT_EQ(Skr({"server", "add", "Gone", "--host", "127.0.0.1", "--port", std::to_string(gone.Port())}).exitCode, 0);
    ASSERT_EQ(Skr({"mergelist", "Gone", home + "list.txt"}).exitCode, 0);
    ASSERT_EQ(Skr({"subscribe", kGroup}).exitCode, 0);
    ASSERT_EQ(Skr({"sync"}).exitCode, 0);
    ASSERT_EQ(Skr({"mark", kGroup, "--all"}).exitCode, 0);
  }
  const TSkrRun get = Skr({"get", "--quiet", "--timeout", "60"});
  EXPECT_EQ(get.exitCode, 1) << get.Text();
  EXPECT_EQ(get.err.find("did not end within the time-out"), std::string::npos) << get.Text();
  EXPECT_NE(get.err.find("server \"Gone\" cannot be reached"), std::string::npos) << get.Text();
  EXPECT_NE(get.out.find("\"downloaded\": 0,"), std::string::npos) << get.Text();
  EXPECT_NE(get.out.find("\"errors\": 2"), std::string::npos) << get.Text();
}

}  // namespace
}  // namespace skerry::test
