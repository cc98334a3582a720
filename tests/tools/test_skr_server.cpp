// skr server add|set|remove|list run as a program from an empty program
// directory, against the fake news server.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nntp/SkrProgram.h"
#include "support/FakeNntp.h"
#include "support/TestFiles.h"

namespace skerry::test {
namespace {

// Runs the program's server subcommands as separate processes and judges them by exit code,
// output, SKR.ini and the commands a fake news server received. Runs share state only through the
// files under the test's own temporary directory, so each step builds on what the earlier ones
// stored. The first test takes one server through adding, connecting, changing, refusals and
// removal, then searches the collected output and the files for its passwords. The second holds a
// sync inside its GROUP command on another thread while it tries to add and remove servers.
const char* kPassword = "Sesame-0pen!";
const char* kOtherPassword = "2nd-pa55word";

class SkrServer : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeTempDir("skerry-skr-server-");
    // Both the program directory and the configuration directory lie below root, so
    // ExpectNowhere's walk covers them and TearDown removes them together.
    home = root + "home/";
    std::filesystem::create_directories(home);
  }
  void TearDown() override { RemoveTree(root); }
  TSkrRun Skr(const std::vector<std::string>& args, const std::string& input = "") {
    TSkrRun run = RunSkr(args, {"SKERRY_HOME=" + home, "XDG_CONFIG_HOME=" + root + "config"}, TSkrIo{input, false});
    // Collected from both streams of each call, including refused ones, because ExpectNowhere can
    // only search text that was kept here.
    outputs += run.out + run.err;
    return run;
  }
  std::string Ini() const { return ReadFileText(home + "SKR.ini"); }
  // No output and no file anywhere under the test's directories holds the text.
  void ExpectNowhere(const std::string& secret) {
    // Finds the secret only as plain text, and only in files that exist at the time of the call;
    // what earlier runs printed is still covered by outputs.
    EXPECT_EQ(outputs.find(secret), std::string::npos) << outputs;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) {
        EXPECT_EQ(ReadFileText(e.path().string()).find(secret), std::string::npos) << e.path();
      }
    }
  }
  std::string root, home, outputs;
};

TEST_F(SkrServer, AddConnectChangeAndRemoveWithPasswordsFromStandardInput) {
  TFakeNntp first, second;
  for (TFakeNntp* f : {&first, &second}) {
    // The 381 reply asks for a password, which makes the program send the authinfo pass command
    // checked below.
    f->On("authinfo user", "381 password required\r\n");
    f->On("list", "215 list follows\r\nalt.binaries.fake 2 1 y\r\n.\r\n");
  }
  first.SetPassword(kPassword);
  second.SetPassword(kOtherPassword);

  // The password is piped with a line end here and without one in the later change; both are
  // accepted, while a line break inside the text is refused further down.
  TSkrRun r = Skr({"server", "add", "Fake", "--host", "127.0.0.1", "--port", std::to_string(first.Port()), "--user",
                   "reader", "--password-stdin"},
                  std::string(kPassword) + "\n");
  ASSERT_EQ(r.exitCode, 0) << r.Text();
  EXPECT_EQ(r.out, "{\"name\": \"Fake\", \"host\": \"127.0.0.1\", \"port\": " + std::to_string(first.Port()) +
                       ", \"tls\": false, \"certSha256\": \"\", \"auth\": true, \"user\": \"reader\", "
                       "\"passwordStored\": true, \"connections\": 1, \"compress\": true}\n");
  EXPECT_NE(Ini().find("Pass=enc1:"), std::string::npos) << Ini();

  r = Skr({"connect", "Fake"});
  EXPECT_EQ(r.exitCode, 0) << r.Text();
  // The printed dialogue must show the password masked, while the fake server must have received
  // the real one.
  EXPECT_NE(r.out.find("authinfo pass ****"), std::string::npos) << r.Text();
  EXPECT_TRUE(first.HasCommand(std::string("authinfo pass ") + kPassword)) << "the stored password is the one typed";

  // Another port and password, more connections and a new name, in one call.
  r = Skr({"server", "set", "fake", "--port", std::to_string(second.Port()), "--password-stdin", "--connections", "3",
           "--name", "Renamed"},
          kOtherPassword);
  ASSERT_EQ(r.exitCode, 0) << r.Text();
  EXPECT_NE(r.out.find("\"name\": \"Renamed\""), std::string::npos) << r.Text();
  EXPECT_NE(r.out.find("\"connections\": 3"), std::string::npos) << r.Text();
  // The call addressed the server as "fake", so names match regardless of case. A rename must not
  // leave the old section behind, or the server would exist under both names.
  EXPECT_EQ(Ini().find("[S\\Fake]"), std::string::npos) << Ini();
  r = Skr({"connect", "Renamed"});
  EXPECT_EQ(r.exitCode, 0) << r.Text();
  EXPECT_TRUE(second.HasCommand(std::string("authinfo pass ") + kOtherPassword));
  // A set without options prints the server as it is, which equals the whole list only because a
  // single server exists.
  EXPECT_EQ(Skr({"server", "list"}).out, Skr({"server", "set", "Renamed"}).out);

  // Refused values change nothing; a taken name is a failure, a malformed value a usage error.
  const std::string before = Ini();
  const struct {
    std::vector<std::string> args;
    std::string input;
    int exitCode;
    const char* message;
  } refused[] = {
      {{"server", "set", "Renamed", "--connections", "51"}, "", 2, "between 1 and 50"},
      {{"server", "set", "Renamed", "--connections", "0", "--port", "1"}, "", 2, "between 1 and 50"},
      {{"server", "set", "Renamed", "--cert-sha256", "12:34"}, "", 2, "SHA-256 fingerprint"},
      {{"server", "set", "Renamed", "--host", "bad host"}, "", 2, "cannot contain blanks"},
      {{"server", "set", "Renamed", "--password-stdin"}, "two\nlines\n", 2, "cannot contain line breaks"},
      {{"server", "set", "Renamed", "--password-stdin"}, "", 2, "no password on standard input"},
      {{"server", "set", "Renamed", "--tls", "--no-tls"}, "", 2, "contradict"},
      {{"server", "set", "Renamed", "--compress", "--no-compress"}, "", 2, "contradict"},
      {{"server", "set", "Renamed", "--name", " lead"}, "", 2, "cannot begin or end with a blank"},
      {{"server", "add", "renamed", "--host", "h.example"}, "", 1, "Another server is already named \"Renamed\""},
      {{"server", "add", "New", "--host", "h.example", "--connections", "99"}, "", 2, "between 1 and 50"},
      {{"server", "add", "New", "--host", "h.example", "--password-stdin"}, "pw", 2, "needs a user name"},
      {{"server", "add", "New]", "--host", "h.example"}, "", 2, "cannot contain \"]\""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    r = Skr(c.args, c.input);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.Text();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.Text();
    EXPECT_EQ(r.out, "");
    // Comparing the whole file catches half-applied calls: with --connections 0 --port 1 the port
    // is acceptable, yet it must not be stored either.
    EXPECT_EQ(Ini(), before);
  }

  // A port that is not one falls back to the default; switching TLS on moves the default.
  r = Skr({"server", "set", "Renamed", "--port", "none"});
  EXPECT_NE(r.out.find("\"port\": 119"), std::string::npos) << r.Text();
  r = Skr({"server", "set", "Renamed", "--tls"});
  EXPECT_NE(r.out.find("\"port\": 563, \"tls\": true"), std::string::npos) << r.Text();
  // Compression is on unless switched off, and the switch is the server's IntFlags bit.
  EXPECT_NE(r.out.find("\"compress\": true"), std::string::npos) << r.Text();
  r = Skr({"server", "set", "Renamed", "--no-compress"});
  EXPECT_NE(r.out.find("\"compress\": false"), std::string::npos) << r.Text();
  EXPECT_NE(Ini().find("IntFlags=1539"), std::string::npos) << Ini();
  r = Skr({"server", "set", "Renamed", "--compress"});
  EXPECT_NE(r.out.find("\"compress\": true"), std::string::npos) << r.Text();

  r = Skr({"server", "remove", "renamed"});
  EXPECT_EQ(r.exitCode, 0) << r.Text();
  // The name was given in lower case, but the output is the name as stored.
  EXPECT_EQ(r.out, "Renamed\n");
  // The prefix matches the section of any server, so none may be left.
  EXPECT_EQ(Ini().find("[S\\"), std::string::npos) << Ini();
  r = Skr({"server", "list"});
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no servers"), std::string::npos);

  // Searched last, when outputs holds every run of this test.
  ExpectNowhere(kPassword);
  ExpectNowhere(kOtherPassword);
}

TEST_F(SkrServer, NotAddedOrRemovedWhileAnotherSkrHasAGroupOpen) {
  // The refresh of a running sync waits in its GROUP command until the test lets it go on.
  std::mutex m;
  // Declared before the fake server and the future, so the mutex, condition and flag outlive the
  // handler that uses them, even when an assertion leaves the test early.
  std::condition_variable cv;
  bool release = false;
  TFakeNntp fake;
  fake.On("list", "215 list follows\r\nalt.binaries.fake 0 1 y\r\n.\r\n");
  fake.SetHandler([&](const std::string& command, int) -> std::string {
    if (command.rfind("group ", 0) != 0) return "";
    std::unique_lock<std::mutex> l(m);
    // The limit of 60 seconds lets the handler go on by itself if the test fails before it sets
    // release.
    cv.wait_for(l, std::chrono::seconds(60), [&] { return release; });
    // Zero articles, first 1, last 0: an empty group, so the released sync has no headers to
    // fetch.
    return "211 0 1 0 alt.binaries.fake\r\n";
  });
  ASSERT_EQ(Skr({"server", "add", "Fake", "--host", "127.0.0.1", "--port", std::to_string(fake.Port())}).exitCode, 0);
  ASSERT_EQ(Skr({"subscribe", "alt.binaries.fake"}).exitCode, 0);

  // Calls RunSkr directly because Skr appends to outputs, which the main thread also does
  // meanwhile, without a lock.
  auto sync = std::async(std::launch::async, [&] {
    return RunSkr({"sync", "--timeout", "60"}, {"SKERRY_HOME=" + home, "XDG_CONFIG_HOME=" + root + "config"}, 90);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The refusals mean something only once the sync has reached its GROUP command; tried earlier,
  // the same calls could find no group open.
  while (!fake.HasCommand("group ") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fake.HasCommand("group "));

  const std::string before = Ini();
  for (const auto& args : std::vector<std::vector<std::string>>{{"server", "add", "Other", "--host", "h.example"},
                                                               {"server", "remove", "Fake"}}) {
    const TSkrRun r = Skr(args);
    EXPECT_EQ(r.exitCode, 1) << r.Text();
    EXPECT_NE(r.err.find("Servers cannot be added or removed while a group is open."), std::string::npos)
        << r.Text();
  }
  EXPECT_EQ(Ini(), before);
  {
    // Set under the mutex so that the change cannot fall between the handler's check of release
    // and its going to sleep, which would lose the wake-up.
    std::lock_guard<std::mutex> l(m);
    release = true;
  }
  cv.notify_all();
  // Waits for the sync process to end, so its group is no longer open when the next call runs.
  const TSkrRun synced = sync.get();
  EXPECT_EQ(synced.exitCode, 0) << synced.Text();
  // The same call that was refused above now succeeds, which ties the refusal to the open group
  // and not to the arguments.
  const TSkrRun added = Skr({"server", "add", "Other", "--host", "h.example"});
  EXPECT_EQ(added.exitCode, 0) << added.Text();
}

}  // namespace
}  // namespace skerry::test
