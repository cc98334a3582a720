// The skr commands over the newsgroup list and the subscriptions, run as a program.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/TestFiles.h"

namespace {

// Each Skr call starts the program anew, so what one command leaves for the next has to pass
// through the files under home.
class SkrGroupsTest : public ::testing::Test {
 protected:
  void SetUp() override { home = skerry::test::MakeTempDir(); }
  void TearDown() override { skerry::test::RemoveTree(home); }

  // Runs skr with SKERRY_HOME = home; returns stdout, sets rc.
  std::string Skr(const std::string& args, int& rc) {
    // Standard error is dropped, which lets the tests compare the whole of standard output
    // exactly.
    return skerry::test::RunShell("SKERRY_HOME='" + home + "' '" SKR_PROGRAM "' " + args + " 2>/dev/null", rc);
  }
  // For commands that must succeed. A wrong exit code is reported with its arguments, but the test
  // goes on.
  std::string Skr(const std::string& args) {
    int rc;
    std::string out = Skr(args, rc);
    EXPECT_EQ(rc, 0) << args;
    return out;
  }
  std::string home;
};

TEST_F(SkrGroupsTest, ListMergeSubscribeUnsubscribe) {
  skerry::test::WriteFileText(home + "SKR.ini", "[S\\main]\nHost=news.example\n[S\\second]\nHost=other.example\n");
  skerry::test::WriteFileText(home + "list.txt", "b.two 2 1 y\r\na.one 1 1 m\r\n");
  // a.one is in both files, so its single entry must end up with both servers. The name with the
  // control byte is the rejected one and must not show up in the listing below.
  skerry::test::WriteFileText(home + "list2.txt", "a.one 1 1 y\r\nc.three 5 1 y\r\nbad\x01 1 1 y\r\n");
  EXPECT_EQ(Skr("mergelist main " + home + "list.txt"), "{\"server\": \"main\", \"groups\": 2, \"rejected\": 0}\n");
  EXPECT_EQ(Skr("mergelist second " + home + "list2.txt"), "{\"server\": \"second\", \"groups\": 3, \"rejected\": 1}\n");
  EXPECT_EQ(Skr("groups"),
            "{\"name\": \"a.one\", \"servers\": [\"main\", \"second\"], \"new\": true}\n"
            "{\"name\": \"b.two\", \"servers\": [\"main\"], \"new\": true}\n"
            "{\"name\": \"c.three\", \"servers\": [\"second\"], \"new\": true}\n");
  // Of the three names only a.one has no "t", so it alone drops out.
  EXPECT_EQ(Skr("groups --search t"),
            "{\"name\": \"b.two\", \"servers\": [\"main\"], \"new\": true}\n"
            "{\"name\": \"c.three\", \"servers\": [\"second\"], \"new\": true}\n");
  // All three groups are still new here, so the filtered and the full listing must be equally
  // long.
  EXPECT_EQ(Skr("groups --new").size(), Skr("groups").size()) << "listing new groups leaves them new";

  const std::string sub = Skr("subscribe alt.binaries.mp3");
  // The abbreviation ABM has the initials of the three parts of the name.
  EXPECT_NE(sub.find("\"name\": \"alt.binaries.mp3\", \"abbrev\": \"ABM\""), std::string::npos) << sub;
  Skr("subscribe c.three");
  // alt.binaries.mp3 is subscribed too, but neither merged file has it, so this listing shows
  // c.three alone.
  EXPECT_EQ(Skr("groups --subscribed"), "{\"name\": \"c.three\", \"servers\": [\"second\"], \"new\": true}\n");
  EXPECT_NE(Skr("subscriptions").find("c.three"), std::string::npos);
  EXPECT_EQ(Skr("unsubscribe c.three"), "c.three\n");
  int rc;
  // The group is already gone, so this needs the overload that hands back the exit code instead of
  // expecting 0.
  Skr("unsubscribe c.three", rc);
  EXPECT_EQ(rc, 1);
  Skr("subscribe 'bad name'", rc);
  EXPECT_EQ(rc, 1);
  Skr("mergelist nosuch " + home + "list.txt", rc);
  EXPECT_EQ(rc, 1);
  // The settings file must agree with the commands: the section of the kept subscription is there,
  // that of the removed one is not.
  const std::string ini = skerry::test::ReadFileText(home + "SKR.ini");
  EXPECT_NE(ini.find("[N\\alt.binaries.mp3]"), std::string::npos);
  EXPECT_EQ(ini.find("[N\\c.three]"), std::string::npos);
}

}  // namespace
