// A new user's first minutes, through the widgets: from an empty program
// directory, add the demo server, connect, find the group list, subscribe and
// open a group. The server is the project's skerry-newsd serving the demo spool.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLineEdit>
#include <QTableView>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "groups/Group.h"
#include "groups/GroupList.h"
#include "nntp/Server.h"
#include "SetupFixture.h"
#include "ui/config/NewsgroupsPage.h"

extern char** environ;

namespace skerry::test {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// skerry-newsd on the demo spool of server 1, on a free loopback port; stopped at the end.
class TDemoServer {
 public:
  explicit TDemoServer(const std::string& dir) {
    const std::string spool = dir + "demo-spool";
    portFile_ = dir + "newsd.port";
    EXPECT_EQ(Run({SKERRY_NEWSD_PROGRAM, "--make-demo", spool}, true), 0);
    pid_ = Run({SKERRY_NEWSD_PROGRAM, "--spool", spool + "/server1", "--port", "0", "--port-file", portFile_}, false);
    for (int i = 0; i < 200 && Port() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~TDemoServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  uint16_t Port() const { return static_cast<uint16_t>(std::atoi(ReadText(portFile_).c_str())); }

 private:
  // Starts the program; waits for it and gives its exit code when `wait`, else gives its process id.
  static int Run(std::vector<std::string> args, bool wait) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    if (!wait) return pid;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string portFile_;
  pid_t pid_ = -1;
};

TEST_F(SetupTest, FromAnEmptyDirectoryToAnOpenDemoGroup) {
  TDemoServer demo(home.Dir());
  ASSERT_NE(demo.Port(), 0);
  Open();
  ASSERT_EQ(gServerList->Count(), 0);

  // Server setup makes the first server; the user names it and gives the demo's address.
  ClickTab(Find<QTabWidget>("pgcControl"), TfrmSetupWin::kPageServer);
  ASSERT_EQ(gServerList->Count(), 1);
  auto* name = Find<QLineEdit>("edtName");
  ASSERT_EQ(QApplication::focusWidget(), name);
  QTest::keyClicks(name, "Skerry demo");
  QTest::keyClick(name, Qt::Key_Tab);
  QTest::keyClicks(Find<QLineEdit>("edtHost"), "127.0.0.1");
  auto* port = Find<QLineEdit>("edtPort");
  port->setFocus();
  port->selectAll();
  QTest::keyClicks(port, QString::number(demo.Port()));
  QTest::keyClick(port, Qt::Key_Tab);
  TServer* s = gServerList->Items(0);
  EXPECT_EQ(s->Name(), "Skerry demo");
  EXPECT_EQ(gTIni->ReadInteger("S\\Skerry demo", "Port", 0), demo.Port());

  // Connect: the first login fetches the newsgroup list.
  ASSERT_EQ(ButtonText("btnDo"), "Connect");
  Click("btnDo");
  ASSERT_TRUE(Idle([&] { return s->State() == kSrvConnected && gGroupList->Count() >= 2; }, 20000));
  EXPECT_TRUE(IconIs(ServersRoot()->child(0), kPicServerConnected));

  // The group list, searched, and the pictures group subscribed.
  Select(GroupsRoot());
  auto* page = win->findChild<TNewsgroupsPage*>();
  ASSERT_TRUE(Idle([&] { return page->Model()->Listed() >= 2; }));
  auto* find = Find<QLineEdit>("edtFind");
  find->setFocus();
  QTest::keyClicks(find, "pictures");
  ASSERT_TRUE(Idle([&] { return page->Model()->Listed() == 1; }, 3000));
  EXPECT_EQ(page->Model()->data(page->Model()->index(0, 0), Qt::DisplayRole).toString(), "alt.binaries.skerry.pictures");
  QTableView* grid = page->Grid();
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, 0)).center());
  Click("btnEdit");
  ASSERT_EQ(GroupsRoot()->childCount(), 1);

  // Open it from its node.
  Select(GroupsRoot()->child(0));
  Click("btnDo");
  ASSERT_EQ(host->opened.size(), 1u);
  EXPECT_EQ(host->opened[0]->Name, "alt.binaries.skerry.pictures");
}

}  // namespace
}  // namespace skerry::test
