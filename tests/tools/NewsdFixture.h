#pragma once

// Tests that run skr against skerry-newsd servers started as processes: a fresh
// program directory (root/home/), the servers on free ports (ended with the test),
// and skr run with that program directory.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "nntp/SkrProgram.h"
#include "support/TestFiles.h"

#ifndef SKERRY_NEWSD_PROGRAM
#error "SKERRY_NEWSD_PROGRAM must name the skerry-newsd program"
#endif

namespace skerry::test {

inline int Shell(const std::string& command) {
  const int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class NewsdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeTempDir("skerry-skr-newsd-");
    home = root + "home/";
    ASSERT_EQ(Shell("mkdir -p '" + home + "'"), 0);
  }
  void TearDown() override {
    for (const auto& pid : pids) Shell("kill " + pid + " 2>/dev/null");
    RemoveTree(root);
  }

  // Writes the demo spools into root/demo/ (server1, server2).
  void MakeDemo() {
    ASSERT_EQ(Shell(std::string("'") + SKERRY_NEWSD_PROGRAM + "' --make-demo '" + root + "demo' >/dev/null"), 0);
  }

  // Serves a spool; returns its port.
  uint16_t Serve(const std::string& spool, const std::string& extra = "") {
    const std::string n = std::to_string(pids.size());
    const std::string portFile = root + "port" + n, pidFile = root + "pid" + n;
    EXPECT_EQ(Shell(std::string("'") + SKERRY_NEWSD_PROGRAM + "' --spool '" + spool + "' --port 0 --port-file '" +
                    portFile + "' " + extra + " >'" + root + "newsd" + n + ".log' 2>&1 & echo $! >'" + pidFile + "'"),
              0);
    for (int i = 0; i < 1500 && std::atoi(ReadFileText(portFile).c_str()) <= 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pids.push_back(ReadFileText(pidFile).substr(0, ReadFileText(pidFile).find('\n')));
    return static_cast<uint16_t>(std::atoi(ReadFileText(portFile).c_str()));
  }

  // skr on the test's program directory; its exit status is expected to be `expected`.
  TSkrRun Skr(const std::vector<std::string>& args, const TSkrIo& io = {}, int expected = 0) {
    TSkrRun run = RunSkr(args, {"SKERRY_HOME=" + home, "XDG_CONFIG_HOME=" + root + "config"}, io, 180);
    EXPECT_EQ(run.exitCode, expected) << run.Text() << ReadFileText(home + "errlog.log");
    return run;
  }

  std::string root, home;
  std::vector<std::string> pids;
};

}  // namespace skerry::test
