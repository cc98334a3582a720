// skr connect as a program: a program directory whose SKR.ini the program's own
// server code wrote, against the fake server (plain and TLS) and against INN.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "InnFixture.h"
#include "SkrProgram.h"
#include "groups/GroupList.h"
#include "nntp/NntpDate.h"
#include "support/TestFiles.h"

namespace skerry::test {
namespace {

// Writes the server into the program directory's SKR.ini as the configuration window does.
void StoreServer(const std::string& name, const std::string& host, uint16_t port, uint16_t flags = kSfAlways,
                 const std::string& user = "", const std::string& pass = "", const std::string& pin = "") {
  TServer* s = gServerList->AddServer();
  s->SetName(name);
  s->SetHost(host);
  s->SetIntFlags(flags);
  s->SetPort(port);
  s->SetUser(user);
  s->SetPass(pass);
  s->SetCertSHA256(pin);
  // RunDir copies SKR.ini from disk, so a server that is not saved here would be missing from
  // every later run.
  s->Save();
}

// Neither the output nor any file of the program directory holds `password` in clear.
void ExpectNoClearPassword(const TSkrRun& run, const std::string& dir, const std::string& password) {
  // `password` must not be empty, because find("") returns 0 and each of these checks would fail.
  EXPECT_EQ(run.out.find(password), std::string::npos) << run.Text();
  EXPECT_EQ(run.err.find(password), std::string::npos) << run.Text();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(ReadFileText(entry.path().string()).find(password), std::string::npos) << entry.path();
  }
}

// A program directory of its own for one run, with the SKR.ini written so far.
std::string RunDir(const TTempProgramDir& home, const std::string& name) {
  // The trailing slash stays in the returned path, since callers append file names to it directly.
  const std::string dir = home.Path(name + "/");
  std::filesystem::create_directories(dir);
  // The copy is taken at the time of the call, so all StoreServer calls of a test must come before
  // it.
  WriteFileText(dir + "SKR.ini", home.Read("SKR.ini"));
  return dir;
}

// skr connect SERVER with SKERRY_HOME = dir; the key of the protected passwords is the test's.
TSkrRun Connect(const TTempProgramDir& home, const std::string& server, const std::string& dir,
                std::vector<std::string> env = {}) {
  env.push_back("SKERRY_HOME=" + dir);
  // This is the fixture's directory and not `dir`, so runs with different program directories
  // share one configuration home.
  env.push_back("XDG_CONFIG_HOME=" + home.Dir());
  return RunSkr({"connect", "--timeout", "60", server}, env, 120);
}

using SkrConnectTest = NntpTest;

const char* kFakeUser = "reader";
const char* kFakePassword = "fake-Pass-31";
const char* kWrongPassword = "wrong-Pass-77";

// `server` must equal a name given to StoreServer, as it becomes the argument of skr connect.
// `expected` is compared as a prefix of the last line.
struct TConnectCase {
  const char* server;
  int exitCode;
  const char* expected;  // the last line of stdout (success) or stderr (failure)
  bool trustTestCa;
};

TEST_F(SkrConnectTest, ReachesReadyOrFailsWithTheReason) {
  const TTestCert cert = MakeTestCertificate(home.Dir());
  // The servers below are reached as "localhost", so this certificate has the wrong name and is
  // accepted only through its pin.
  const TTestCert otherName = MakeTestCertificate(home.Dir(), "other.invalid");
  TFakeNntp plain, tls(&cert), pinned(&otherName);
  // The group named here is the one looked for in the saved group list after a successful run.
  for (TFakeNntp* f : {&plain, &tls, &pinned}) f->On("list", "215 list follows\r\nalt.binaries.fake 2 1 y\r\n.\r\n");
  plain.SetPassword(kFakePassword);
  // A port that refuses: bound, but nobody listens.
  const int closedFd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind picks a free one and getsockname writes it back into `a`. The socket
  // stays open until all runs are collected, which keeps the port from being reused.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(closedFd, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(::getsockname(closedFd, reinterpret_cast<sockaddr*>(&a), &len), 0);

  StoreServer("Login", "127.0.0.1", plain.Port(), kSfAlways | kSfNeedsAuth, kFakeUser, kFakePassword);
  StoreServer("Wrong password", "127.0.0.1", plain.Port(), kSfAlways | kSfNeedsAuth, kFakeUser, kWrongPassword);
  StoreServer("Trusted", "localhost", tls.Port(), kSfAlways | kSfUseTls);
  // Same port and flags as "Trusted": the two differ only in the SSL_CERT_FILE entry their runs
  // get.
  StoreServer("Untrusted", "localhost", tls.Port(), kSfAlways | kSfUseTls);
  StoreServer("Pinned", "localhost", pinned.Port(), kSfAlways | kSfUseTls, "", "", otherName.sha256);
  // getsockname leaves the port in network byte order, while StoreServer takes it in host order.
  StoreServer("Refused", "127.0.0.1", ntohs(a.sin_port));

  const TConnectCase cases[] = {
      {"Login", 0, "Ready", false},
      {"Trusted", 0, "Ready", true},
      {"Pinned", 0, "Ready", false},
      {"Wrong password", 1, "skr: connection failed: 481 Authentication failed", false},
      {"Untrusted", 1,
       "skr: connection failed: TLS handshake failed: certificate verify failed (self-signed certificate)", false},
      {"Refused", 1, "skr: connection failed: Error \"WSAECONNREFUSED (Connection refused)\" ", false},
  };
  std::vector<std::string> dirs;
  std::vector<std::future<TSkrRun>> runs;
  // All runs are started before the first result is awaited, so they overlap; a directory for each
  // keeps their files apart.
  for (const auto& c : cases) {
    dirs.push_back(RunDir(home, "run-" + std::to_string(dirs.size())));
    std::vector<std::string> env{c.trustTestCa ? "SSL_CERT_FILE=" + cert.certFile : "SSL_CERT_FILE"};
    // `dir` and `env` are copied into the lambda: a later push_back may move the strings of
    // `dirs`, and `env` ends with this iteration.
    runs.push_back(
        std::async(std::launch::async, [&, dir = dirs.back(), env] { return Connect(home, c.server, dir, env); }));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TConnectCase& c = cases[i];
    SCOPED_TRACE(c.server);
    const TSkrRun run = runs[i].get();
    EXPECT_EQ(run.exitCode, c.exitCode) << run.Text();
    const std::string& text = c.exitCode == 0 ? run.out : run.err;
    // The search starts before a final line end, so that one is not taken for the start of the
    // last line. For "a\nReady\n" (8 characters) it starts at 6 and finds 1, which gives
    // "Ready\n". Without an earlier line end the whole text is the last line.
    const size_t last = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
    const std::string lastLine = text.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(lastLine.rfind(c.expected, 0), 0u) << run.Text();
    // The program's own logs are printed as they happen.
    EXPECT_NE(run.out.find(std::string(c.server) + ": Connection A started..."), std::string::npos) << run.Text();
    // Both passwords are searched for in each run, because every directory got the whole SKR.ini
    // with all the servers.
    ExpectNoClearPassword(run, dirs[i], kFakePassword);
    ExpectNoClearPassword(run, dirs[i], kWrongPassword);
    if (c.exitCode == 0) {  // a first run stores the server's newsgroups
      EXPECT_NE(ReadFileText(dirs[i] + kGroupListFileName).find("alt.binaries.fake"), std::string::npos);
    }
  }
  const std::string ini = ReadFileText(dirs[0] + "SKR.ini");
  // The search for clear text would also pass if no password had been stored at all; this shows
  // that a protected one is there.
  EXPECT_NE(ini.find("Pass=enc1:"), std::string::npos) << ini;
  ::close(closedFd);
}

using SkrConnectInnTest = InnTest;

TEST_F(SkrConnectInnTest, WithAndWithoutALoginAndAWrongPassword) {
  StoreServer("inn", "127.0.0.1", port_);
  StoreServer("inn login", "127.0.0.1", authPort_, kSfAlways | kSfNeedsAuth, kInnUser, kInnPassword);
  StoreServer("inn wrong", "127.0.0.1", authPort_, kSfAlways | kSfNeedsAuth, kInnUser, kWrongPassword);
  const char* names[] = {"inn", "inn login", "inn wrong"};
  std::vector<std::string> dirs;
  std::vector<std::future<TSkrRun>> runs;
  for (const char* name : names) {
    dirs.push_back(RunDir(home, "run-" + std::to_string(dirs.size())));
    runs.push_back(std::async(std::launch::async, [&, name, dir = dirs.back()] { return Connect(home, name, dir); }));
  }
  // A future gives its result only once, so the results are kept for the checks below.
  const TSkrRun plain = runs[0].get(), login = runs[1].get(), wrong = runs[2].get();
  EXPECT_EQ(plain.exitCode, 0) << plain.Text();
  // The line ends on both sides require "Ready" as a whole line with another line before it.
  EXPECT_NE(plain.out.find("\nReady\n"), std::string::npos) << plain.Text();
  EXPECT_EQ(login.exitCode, 0) << login.Text();
  // The command is logged with the password masked.
  EXPECT_NE(login.out.find("inn login[A]: authinfo pass ****\n"), std::string::npos) << login.Text();
  EXPECT_NE(login.out.find("inn login[A]: 281 "), std::string::npos) << login.Text();
  EXPECT_EQ(wrong.exitCode, 1) << wrong.Text();
  EXPECT_NE(wrong.out.find("inn wrong: 481 "), std::string::npos) << wrong.Text();  // the server log line
  // The prefix ends after the reply code, so the wording of the server's message is left open.
  EXPECT_EQ(wrong.err.rfind("skr: connection failed: 481 ", 0), 0u) << wrong.Text();
  for (size_t i = 0; i < dirs.size(); ++i) {
    const TSkrRun& r = i == 0 ? plain : i == 1 ? login : wrong;
    ExpectNoClearPassword(r, dirs[i], kInnPassword);
    ExpectNoClearPassword(r, dirs[i], kWrongPassword);
  }
}

// Both runs use home.Dir() itself and not a copy from RunDir, so the second one starts from what
// the first one saved.
TEST_F(SkrConnectInnTest, FirstRunFetchesTheListTheNextAsksForNewgroups) {
  const std::string added = "alt.binaries.skr";
  StoreServer("inn", "127.0.0.1", port_);
  const TSkrRun first = Connect(home, "inn", home.Dir());
  EXPECT_EQ(first.exitCode, 0) << first.Text();
  EXPECT_NE(first.out.find("inn[A]: list\n"), std::string::npos) << first.Text();
  EXPECT_NE(first.out.find("inn[A]: date\n"), std::string::npos) << first.Text();

  // What the program saved: the whole list and the server's date.
  TServer* s = gServerList->FindByName("inn");
  ASSERT_NE(s, nullptr);
  {
    TGroupList saved;
    saved.Load();
    EXPECT_EQ(saved.Count(), 4);
    EXPECT_NE(saved.ServerSet("alt.binaries.test"), 0u);
  }
  // Read before the second run, whose newgroups command must carry this date.
  const TDateTime listDate = s->LastListDate();
  EXPECT_NE(listDate, 0);

  // Created between the runs, so the first list cannot contain it.
  ASSERT_TRUE(NewGroup(added));
  const TSkrRun next = Connect(home, "inn", home.Dir());
  EXPECT_EQ(next.exitCode, 0) << next.Text();
  // No full list is requested this time, so the new group has to come from the newgroups reply.
  EXPECT_EQ(next.out.find("inn[A]: list\n"), std::string::npos) << next.Text();
  EXPECT_NE(next.out.find("inn[A]: newgroups " + NewgroupsDateText(listDate, false) + " GMT\n"), std::string::npos)
      << next.Text();
  EXPECT_NE(next.out.find("inn[A]: 231 "), std::string::npos) << next.Text();
  TGroupList saved;
  saved.Load();
  // The four saved groups plus the added one: the reply extends the stored list and does not
  // replace it.
  EXPECT_EQ(saved.Count(), 5);
  EXPECT_NE(saved.ServerSet(added), 0u);
}

}  // namespace
}  // namespace skerry::test
