/*
 * Pins down the error log: the exact text of an entry, that entries from parallel threads stay
 * whole, and that an unwritable log loses its entry without an exception. Each test writes through
 * LogError and reads the result back through the fixture's home object.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "foundation/ErrorLog.h"
#include "foundation/Globals.h"
#include "foundation/Utils.h"
#include "support/TempProgramDir.h"

using namespace skerry;
using test::ProgramDirTest;

TEST_F(ProgramDirTest, EntryFormat) {
  LogError("first line\r\nsecond line");
  LogError("next");
  std::string log = home.ErrorLog();
  // date and time, " (", version, "): ", the text as it is, one line break.
  std::regex form("[^\\r\\n(]+ \\(" + std::regex_replace(VersionText(), std::regex(R"([.()])"), R"(\$&)") +
                  "\\): first line\\r\\nsecond line\\r\\n[^\\r\\n(]+ \\(Version [0-9.]+\\): next\\r\\n");
  EXPECT_TRUE(std::regex_match(log, form)) << log;
  EXPECT_TRUE(FormatLogEntry("x").ends_with("(" + VersionText() + "): x"));
}

TEST_F(ProgramDirTest, ConcurrentEntriesNeverInterleave) {
  constexpr int kThreads = 8, kEach = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i)
        LogError("thread " + std::to_string(t) + " entry " + std::to_string(i) + "\r\n" + std::string(300, 'a' + t));
    });
  for (auto& th : threads) th.join();
  auto entries = home.ErrorLogEntries();
  ASSERT_EQ(entries.size(), size_t(kThreads * kEach));
  // next[t] is the entry number expected from thread t. Threads may alternate freely between
  // entries, but each thread's own numbers have to count up from 0 without a gap.
  std::vector<int> next(kThreads, 0);
  std::regex form(R"(.*\): thread (\d) entry (\d+)\r\n([a-h]{300}))");
  for (const auto& e : entries) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(e, m, form)) << e;
    int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++) << "entries of one thread stay in order";
    EXPECT_EQ(m[3].str(), std::string(300, 'a' + t));
  }
}

TEST_F(ProgramDirTest, UnwritableLogIsSilentlyLost) {
  std::string saved = gProgramDir;
  // No directory exists at this path, so the log cannot be opened there. The global is
  // process-wide and has to be put back.
  gProgramDir = home.Dir() + "missing/dir/";
  EXPECT_NO_THROW(LogError("lost"));
  gProgramDir = saved;
  EXPECT_TRUE(home.ErrorLog().empty());
}
