/*
 * Starts one news server for a whole suite, lets each test check that it is up, and stops it after
 * the last test. The directory, the two ports and the start result are static, because the suite
 * set-up runs before there is any test object.
 */
#pragma once

// A private INN instance for a test suite: innd (no login) and nnrpd (with a
// login), started by tests/support/inn-instance.sh. Without INN or root the
// tests are skipped.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "NntpFixture.h"
#include "support/FreePort.h"

#ifndef SKERRY_TEST_SUPPORT_DIR
#error "SKERRY_TEST_SUPPORT_DIR must name tests/support"
#endif

namespace skerry::test {

inline const char* kInnUser = "testuser";
inline const char* kInnPassword = "inn-Test-pw-42";
inline const char* kInnBin = "/usr/lib/news/bin";

// Takes gLogMutex itself, so the caller must not hold it already.
inline std::string AllLogs() {
  std::string all;
  std::lock_guard<std::mutex> l(gLogMutex);
  for (const auto& line : gLogLines) all += line + "\n";
  return all;
}

class InnTest : public NntpTest {
 protected:
  static bool InnInstalled() {
    return ::geteuid() == 0 && ::access((std::string(kInnBin) + "/innd").c_str(), X_OK) == 0;
  }
  static void SetUpTestSuite() {
    if (!InnInstalled()) return;
    // The process id keeps test programs that run at the same time in separate directories.
    dir_ = "/tmp/skerry-inn-" + std::to_string(::getpid());
    port_ = FreeFixedPort();
    // The two daemons listen side by side, so the second port is drawn again until it differs from
    // the first.
    authPort_ = FreeFixedPort();
    while (authPort_ == port_) authPort_ = FreeFixedPort();
    const std::string cmd = std::string(SKERRY_TEST_SUPPORT_DIR) + "/inn-instance.sh start " + dir_ + " " +
                            std::to_string(port_) + " " + std::to_string(authPort_) + " " + kInnUser + " " +
                            kInnPassword;
    started_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    // dir_ is set before the start is tried, so a failed start is also followed by a stop. It
    // stays empty when the suite set-up returned early.
    if (!dir_.empty())
      (void)std::system((std::string(SKERRY_TEST_SUPPORT_DIR) + "/inn-instance.sh stop " + dir_).c_str());
    dir_.clear();
    started_ = false;
  }
  void SetUp() override {
    if (!InnInstalled()) GTEST_SKIP() << "INN is not installed here (tests/support/deps-inn.sh installs it)";
    // With INN present, a failed start is a test failure and not a skip.
    ASSERT_TRUE(started_) << "the INN instance did not start";
  }
  // Creates a newsgroup on the running instance.
  static bool NewGroup(const std::string& name) {
    // INNCONF points ctlinnd at the configuration of this instance instead of the system's own.
    const std::string cmd = "INNCONF=" + dir_ + "/etc/inn.conf " + kInnBin + "/ctlinnd -s newgroup " + name + " y news";
    return std::system(cmd.c_str()) == 0;
  }
  static inline std::string dir_;
  static inline uint16_t port_ = 0, authPort_ = 0;
  static inline bool started_ = false;
};

}  // namespace skerry::test
