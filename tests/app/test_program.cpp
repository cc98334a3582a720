/*
 * Runs the real program as a child process with a temporary home directory and no display, ends it
 * with SIGTERM, and checks the exit status and the files it leaves behind. RunAndTerminate does
 * the starting, waiting and ending; each test prepares the home directory before it and reads the
 * settings, cache or error log after it. The files are read only once the process has ended, so
 * they show its final state.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/IniFile.h"
#include "support/TestFiles.h"

using namespace skerry;

namespace {

// Starts the program with SKERRY_HOME=home and SIGTERM blocked (it stays
// pending until the program has its handler), sends SIGTERM after delayMs (or,
// with `until`, once it holds, waiting 60 s at most) and returns the exit status,
// or -1 when it did not end in time.
int RunAndTerminate(const std::string& home, std::vector<std::string> args, int delayMs,
                    const std::function<bool()>& until = nullptr) {
  // The signal mask is inherited through fork and exec, so it has to be set before the fork.
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("SKERRY_HOME", home.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // execv wants a null-terminated array of pointers; these point into prog and args, which stay
    // unchanged until the call.
    std::vector<char*> argv;
    std::string prog = SKERRY_PROGRAM;
    argv.push_back(prog.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(prog.c_str(), argv.data());
    ::_exit(127);
  }
  // Only the child is to keep SIGTERM blocked, so the test process gets its old mask back.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  // 600 rounds of 100 ms make the 60 s. When the condition never holds the signal is sent all the
  // same, and the caller's checks show the failure.
  for (int i = 0; until && !until() && i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(pid, SIGTERM);
  // Polls without blocking, again for 60 s, so a program that hangs is killed and collected
  // instead of stalling the whole test run.
  for (int i = 0; i < 600; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace

// An empty home directory must be enough to start: the program ends with status 0, writes its
// default flags and logs no error.
TEST(Program, StartsAndClosesOnRequestLeavingTheSettings) {
  std::string home = test::MakeTempDir();
  int status = RunAndTerminate(home, {}, 300);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  TSKRIniFile ini(home + "SKR.ini");
  EXPECT_EQ(ini.ReadString("SKR", "Flags", "missing"), "00");
  EXPECT_TRUE(test::ReadFileText(home + "errlog.log").empty()) << test::ReadFileText(home + "errlog.log");
  test::RemoveTree(home);
}

TEST(Program, KeepsItsFlagsAndRunsWithLockTracing) {
  std::string home = test::MakeTempDir();
  // A value other than the default "00", so the check below shows that the flags were read and
  // written back.
  test::WriteFileText(home + "SKR.ini", "[SKR]\nFlags=03\n");
  int status = RunAndTerminate(home, {"-TDBG", "/debug"}, 300);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  TSKRIniFile ini(home + "SKR.ini");
  EXPECT_EQ(ini.ReadString("SKR", "Flags", "missing"), "03");
  test::RemoveTree(home);
}

// `skerry FILE.nzb` (as the desktop entry starts it for an NZB file): the file's
// postings go to their subscribed group, marked for download.
TEST(Program, ImportsTheNzbFileNamedOnItsCommandLine) {
  std::string home = test::MakeTempDir();
  // The section of the group makes it a subscribed one, to which the postings can go.
  test::WriteFileText(home + "SKR.ini", "[N\\alt.test]\nColumns=ISNBP\n");
  test::WriteFileText(home + "in.nzb",
                      "<?xml version=\"1.0\"?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">"
                      "<file poster=\"p\" date=\"1717236000\" subject=\"cmdline.bin (1/1)\"><groups>"
                      "<group>alt.test</group></groups><segments><segment bytes=\"5000\" number=\"1\">"
                      "cmdline.1@x</segment></segments></file></nzb>\n");
  const std::string cache = home + "alt.test.skr";
  // Waits for the article to appear in the cache file, since a fixed delay could end the program
  // before the import is done. The NZB file gives the message ID without angle brackets, the cache
  // holds it with them.
  const int status = RunAndTerminate(home, {home + "in.nzb", "-debug"}, 300, [&] {
    return test::ReadFileText(cache).find("<cmdline.1@x>") != std::string::npos;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(test::ReadFileText(cache).find("<cmdline.1@x>"), std::string::npos) << "the article is in the cache";
  EXPECT_EQ(test::ReadFileText(home + "errlog.log").find("Exception"), std::string::npos)
      << test::ReadFileText(home + "errlog.log");
  test::RemoveTree(home);
}
