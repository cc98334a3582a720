#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/IniFile.h"
#include "support/TestFiles.h"

using namespace skerry;

namespace {

// Starts the program with SKERRY_HOME=home and SIGTERM blocked (it stays
// pending until the program has its handler), sends SIGTERM after delayMs and
// returns the exit status, or -1 when it did not end in time.
int RunAndTerminate(const std::string& home, std::vector<std::string> args, int delayMs) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("SKERRY_HOME", home.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<char*> argv;
    std::string prog = SKERRY_PROGRAM;
    argv.push_back(prog.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(prog.c_str(), argv.data());
    ::_exit(127);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  ::kill(pid, SIGTERM);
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
  test::WriteFileText(home + "SKR.ini", "[SKR]\nFlags=03\n");
  int status = RunAndTerminate(home, {"-TDBG", "/debug"}, 300);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  TSKRIniFile ini(home + "SKR.ini");
  EXPECT_EQ(ini.ReadString("SKR", "Flags", "missing"), "03");
  test::RemoveTree(home);
}
