// skr cache dump / resave, run as a program on a cache file written field by field.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "artlist/CacheWriter.h"
#include "support/TestFiles.h"

namespace skerry::test {
namespace {

// Each test runs the program as a child process with its own temporary directory as SKERRY_HOME.
// File names are appended to home with no separator, so home has to end in one.
class SkrCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { home = MakeTempDir(); }
  void TearDown() override { RemoveTree(home); }
  std::string Skr(const std::string& args, int& rc) {
    // The shell splits args into words, so callers pass a whole command line. Standard error is
    // dropped, which keeps messages out of the text the tests compare.
    return RunShell("SKERRY_HOME='" + home + "' '" SKR_PROGRAM "' " + args + " 2>/dev/null", rc);
  }
  // One server, news.example, and the group alt.test subscribed.
  void Subscribe() {
    WriteFileText(home + "SKR.ini", "[S\\main]\nHost=news.example\n");
    int rc;
    Skr("subscribe alt.test", rc);
    // A failed ASSERT leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_EQ(rc, 0);
  }
  std::string home;
};

TEST_F(SkrCacheTest, DumpLeavesTheFileAndResaveWritesVersion4) {
  ASSERT_NO_FATAL_FAILURE(Subscribe());
  int rc;
  TCacheWriter w;
  w.Header(1, 10, 3, "news.example", 3);
  w.Str("news.example");
  // Only the first of the 31 numbers is set; the dump must show it as "main": 12 and leave out the
  // zero entries.
  for (int i = 0; i < 31; ++i) w.I32(i == 0 ? 12 : 0);
  w.I32(0);
  w.I32(4000);
  w.I32(0x100 | 0x10 | 0x1);
  // 0x3A210000 is 975241216, the date expected in the dump.
  w.I32(0x3A210000);
  w.I32(3900);
  w.U16(0), w.U16(0), w.U16(0), w.U16(0);
  w.U8(4);
  // These match the lengths of the four strings that follow, in the same order.
  w.U8(6), w.U8(4), w.U8(5), w.U8(3);
  w.Str("<id@x>"), w.Str("subj"), w.Str("a.bin"), w.Str("eve");
  WriteFileText(home + "alt.test.skr", w.out);

  const std::string dump = Skr("cache dump alt.test", rc);
  ASSERT_EQ(rc, 0) << dump;
  // The value of "fetched" is copied out of the dump itself (11 is the length of its key, colon
  // and space), so any value passes while the rest of the line must match exactly.
  EXPECT_EQ(dump.substr(0, dump.find('\n')),
            "{\"version\": 3, \"records\": 1, \"marked\": -1, \"unread\": -1, \"fetched\": " +
                dump.substr(dump.find("\"fetched\": ") + 11, dump.find(',', dump.find("\"fetched\": ")) -
                                                                 dump.find("\"fetched\": ") - 11) +
                ", \"slots\": [{\"slot\": 0, \"base\": 10, \"count\": 3, \"host\": \"news.example\"}]}");
  const std::string art = dump.substr(dump.find('\n') + 1);
  for (const char* field : {"\"msgid\": \"<id@x>\"", "\"subject\": \"subj\"", "\"file\": \"a.bin\"",
                            "\"filesize\": 4000", "\"partsize\": 3900", "\"date\": 975241216", "\"priority\": 4",
                            "\"numbers\": {\"main\": 12}", "\"subdir\": \"\""})
    EXPECT_NE(art.find(field), std::string::npos) << field << " in " << art;
  EXPECT_EQ(ReadFileText(home + "alt.test.skr"), w.out) << "a dump changes nothing";

  const std::string resave = Skr("cache resave alt.test", rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(resave, "{\"group\": \"alt.test\", \"records\": 1}\n");
  const std::string again = Skr("cache dump alt.test", rc);
  // With start position 0, rfind matches only a prefix. The two counts that were -1 for version 3
  // are now 0.
  EXPECT_EQ(again.rfind("{\"version\": 4, \"records\": 1, \"marked\": 0, \"unread\": 0,", 0), 0u) << again;
  EXPECT_EQ(again.substr(again.find('\n') + 1), art);

  Skr("cache dump no.such.group", rc);
  EXPECT_NE(rc, 0);
  Skr("cache", rc);
  EXPECT_EQ(rc, 2);
}

// A resave that cannot write, or a file that cannot be read to its end: exit code 1, file unchanged.
TEST_F(SkrCacheTest, ResaveFailuresLeaveTheFileAndExitNonZero) {
  ASSERT_NO_FATAL_FAILURE(Subscribe());
  int rc;
  TCacheWriter w;
  w.Header(2, 1, 2, "news.example", 4);
  // Version 4 has these three values between header and server name; the version 3 file above goes
  // straight on to the name.
  w.I32(0), w.I32(2), w.F64(40000);
  w.Str("news.example");
  for (int k = 0; k < 2; ++k) {
    TCacheRecord r;
    r.numbers[0] = k + 1;
    r.flags = 0x100;
    r.strings[0] = "<" + std::to_string(k) + "@x>";
    w.Record(r, 4);
  }
  WriteFileText(home + "alt.test.skr", w.out);
  // A directory under the temporary name cannot be opened as a file for writing, so the resave
  // fails.
  ASSERT_EQ(::mkdir((home + "alt.test.skr.tmp").c_str(), 0700), 0);
  Skr("cache resave alt.test", rc);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(ReadFileText(home + "alt.test.skr"), w.out);
  RemoveTree(home + "alt.test.skr.tmp");

  // Three bytes short, the file ends inside its second record although the header still announces
  // two.
  const std::string cut = w.out.substr(0, w.out.size() - 3);
  WriteFileText(home + "alt.test.skr", cut);
  Skr("cache resave alt.test", rc);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(ReadFileText(home + "alt.test.skr"), cut);
}

}  // namespace
}  // namespace skerry::test
