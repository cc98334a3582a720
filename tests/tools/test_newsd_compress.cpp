// skr against skerry-newsd with and without COMPRESS DEFLATE: the same headers
// (from the server's own line counts) and the same downloaded files.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "Demo.h"
#include "nntp/Server.h"
#include "nntp/SkrProgram.h"
#include "support/TestFiles.h"

#ifndef SKERRY_NEWSD_PROGRAM
#error "SKERRY_NEWSD_PROGRAM must name the skerry-newsd program"
#endif

namespace skerry::test {
namespace {

const char* kGroup = "alt.binaries.skerry.pictures";

// Fetches one group twice from the same server, plain and compressed, and compares both runs with
// the demo postings and with each other.
TEST(NewsdCompression, HeadersAndBodiesAreTheSameWithAndWithoutCompression) {
  const std::string root = MakeTempDir("skerry-newsd-compress-");
  int rc = 0;
  RunShell(std::string("'") + SKERRY_NEWSD_PROGRAM + "' --make-demo '" + root + "demo' >/dev/null", rc);
  ASSERT_EQ(rc, 0);
  // Port 0 lets the system pick a free port, which the server writes to the port file. The shell
  // puts the server in the background and saves its process id for the kill below.
  RunShell(std::string("'") + SKERRY_NEWSD_PROGRAM + "' --spool '" + root + "demo/server1' --port 0 --port-file '" +
               root + "port' --verbose >'" + root + "newsd.log' 2>&1 & echo $! >'" + root + "pid'",
           rc);
  ASSERT_EQ(rc, 0);
  // Waits up to 30 seconds, 1500 times 20 ms, for a port number above 0.
  for (int i = 0; i < 1500 && std::atoi(ReadFileText(root + "port").c_str()) <= 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto port = static_cast<uint16_t>(std::atoi(ReadFileText(root + "port").c_str()));
  ASSERT_GT(port, 0) << ReadFileText(root + "newsd.log");

  const TSkrGroupRun plain = SyncAndGet(root + "plain", port, kGroup, kSfAlways | kSfNoCompress);
  // A directory of its own keeps this run from finding anything the plain one fetched.
  const TSkrGroupRun packed = SyncAndGet(root + "packed", port, kGroup, kSfAlways);
  // The server is ended before the first ASSERT on the results, which could leave the test early.
  RunShell("kill $(cat '" + root + "pid')", rc);
  ASSERT_EQ(plain.failure, "");
  ASSERT_EQ(packed.failure, "");
  EXPECT_EQ(plain.connect.find("COMPRESS DEFLATE"), std::string::npos) << plain.connect;
  EXPECT_NE(packed.connect.find("]: 206 "), std::string::npos) << packed.connect;
  // The server lists its line count in its overview format: the sizes come from ":lines".
  EXPECT_NE(ReadFileText(root + "newsd.log").find("xhdr :lines "), std::string::npos);

  size_t articles = 0;
  for (const auto& p : newsd::DemoPostings())
    if (p.group == kGroup) {
      articles += p.Parts();
      // The count comes first because at() throws for a name that is missing.
      EXPECT_TRUE(plain.files.count(p.name) && plain.files.at(p.name) == p.data) << p.name;
      EXPECT_TRUE(packed.files.count(p.name) && packed.files.at(p.name) == p.data) << p.name;
    }
  // One record is expected for each article, so a posting adds as many as it has parts.
  EXPECT_EQ(plain.records.size(), articles);
  EXPECT_EQ(packed.records, plain.records);
  for (const std::string& r : plain.records) EXPECT_EQ(r.find("\"partsize\": 0,"), std::string::npos) << r;
  RemoveTree(root);
}

}  // namespace
}  // namespace skerry::test
