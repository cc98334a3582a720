// From nothing to downloaded files with skr alone, as a user without a display
// would: two skerry-newsd servers with the demo postings (one asks for a login),
// then server add, connect, groups --search, subscribe, sync, mark and get on an
// empty program directory. sync and get run once with standard error on a
// pseudo-terminal (one live progress line) and once on a pipe (none).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Demo.h"
#include "tools/NewsdFixture.h"

namespace skerry::test {
namespace {

const char* kPictures = "alt.binaries.skerry.pictures";
const char* kDemo = "alt.binaries.skerry.demo";
const char* kLogin = "demo-Pass-42";

using SkrHeadless = NewsdTest;

size_t Articles(const std::string& group) {
  size_t n = 0;
  for (const auto& p : newsd::DemoPostings())
    if (p.group == group) n += p.Parts();
  return n;
}

TEST_F(SkrHeadless, FromNothingToDownloadedFiles) {
  MakeDemo();
  const uint16_t one = Serve(root + "demo/server1", std::string("--user demo --pass ") + kLogin);
  const uint16_t two = Serve(root + "demo/server2", "");
  ASSERT_GT(one, 0);
  ASSERT_GT(two, 0);

  Skr({"server", "add", "One", "--host", "127.0.0.1", "--port", std::to_string(one), "--user", "demo",
       "--password-stdin", "--connections", "2"},
      TSkrIo{std::string(kLogin) + "\n"});
  Skr({"server", "add", "Two", "--host", "localhost", "--port", std::to_string(two), "--connections", "2"});
  for (const char* server : {"One", "Two"}) EXPECT_NE(Skr({"connect", server}).out.find("\nReady\n"), std::string::npos);
  EXPECT_EQ(Skr({"groups", "--search", "pictures"}).out,
            std::string("{\"name\": \"") + kPictures + "\", \"servers\": [\"One\", \"Two\"], \"new\": true}\n");
  Skr({"subscribe", kPictures, kDemo});

  const TSkrIo terminal{"", true};
  TSkrRun sync = Skr({"sync"}, terminal);
  const std::string picturesLine = std::string("{\"group\": \"") + kPictures + "\", \"articles\": " +
                                   std::to_string(Articles(kPictures)) + ", \"new\": " +
                                   std::to_string(Articles(kPictures)) + ", \"servers\": 2, \"failed\": []";
  EXPECT_NE(sync.out.find(picturesLine), std::string::npos) << sync.Text();
  // The line is drawn over itself with "\r", for each group in turn, and removed at the end.
  EXPECT_NE(sync.err.find(std::string("\r") + kDemo + " (1/2): "), std::string::npos) << sync.Text();
  EXPECT_NE(sync.err.find(std::string("\r") + kPictures + " (2/2): "), std::string::npos) << sync.Text();
  EXPECT_NE(sync.err.find(" articles, "), std::string::npos) << sync.Text();
  EXPECT_NE(sync.err.find(" left"), std::string::npos) << sync.Text();
  EXPECT_EQ(sync.err.find('\n'), std::string::npos) << "nothing but the progress line: " << sync.Text();

  EXPECT_NE(Skr({"mark", kPictures, "--all"}).out.find("\"skipped\": 0"), std::string::npos);
  const TSkrRun get = Skr({"get"}, terminal);
  EXPECT_NE(get.out.find("\"errors\": 0"), std::string::npos) << get.Text();
  EXPECT_NE(get.err.find("\rget: "), std::string::npos) << get.Text();
  EXPECT_NE(get.err.find(" articles, "), std::string::npos) << get.Text();
  EXPECT_NE(get.err.find("/s, "), std::string::npos) << get.Text();
  size_t files = 0;
  for (const auto& p : newsd::DemoPostings()) {
    if (p.group != kPictures) continue;
    ++files;
    EXPECT_TRUE(ReadFileText(home + p.name) == p.data) << p.name << " differs from the posted file";
  }
  EXPECT_GE(files, 5u);

  EXPECT_EQ(Skr({"sync", "--quiet"}, terminal).err, "") << "--quiet: no progress line on a terminal either";

  // Standard error on a pipe: no progress line, nothing but what scripts expect.
  sync = Skr({"sync"});
  EXPECT_NE(sync.out.find(std::string("{\"group\": \"") + kPictures + "\", \"articles\": " +
                          std::to_string(Articles(kPictures)) + ", \"new\": 0"),
            std::string::npos)
      << sync.Text();
  EXPECT_EQ(sync.err, "");
  Skr({"mark", kDemo, "--file", "skerry-demo.zip"});
  const TSkrRun piped = Skr({"get"});
  EXPECT_NE(piped.out.find("\"errors\": 0"), std::string::npos) << piped.Text();
  EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.Text();
  for (const auto& p : newsd::DemoPostings()) {
    if (p.name == "skerry-demo.zip") {
      EXPECT_TRUE(ReadFileText(home + p.name) == p.data) << p.name;
    }
  }
}

}  // namespace
}  // namespace skerry::test
