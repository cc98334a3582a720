// A new user's first minutes, through the widgets of the program's own frame:
// from an empty program directory, add the demo server, connect, find the group
// list, subscribe and open a group window whose grid fills with the demo's
// articles. The server is the project's skerry-newsd serving the demo spool.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLineEdit>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "groups/Group.h"
#include "articles/ArtList.h"
#include "articles/ArtListList.h"
#include "groups/GroupList.h"
#include "nntp/Server.h"
#include "SetupFixture.h"
#include "ui/config/NewsgroupsPage.h"
#include "ui/group/GroupGrid.h"
#include "ui/group/GroupWin.h"
#include "ui/main/MainWindow.h"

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

// The texts of a grid column, row by row, as a screen reader reads them.
std::vector<QString> ColumnTexts(TfrmGroupWin* w, char letter) {
  const std::string letters = w->DisplayedLetters();
  const size_t column = letters.find(letter);
  std::vector<QString> texts;
  if (column == std::string::npos) return texts;
  const QAbstractItemModel* m = w->Grid()->model();
  for (int r = 0; r < w->RowCount(); ++r) texts.push_back(m->data(m->index(r, static_cast<int>(column))).toString());
  return texts;
}

TEST_F(SetupTest, FromAnEmptyDirectoryToAnOpenDemoGroup) {
  TDemoServer demo(home.Dir());
  ASSERT_NE(demo.Port(), 0);
  Start();
  ASSERT_EQ(gServerList->Count(), 0);
  ASSERT_EQ(gGroupList->Count(), 0);
  // The program's own frame at its first-start size, with its own windows.
  TfrmMain::SetConfigWindowFactory([](TMainHost* h) -> QWidget* { return new TfrmSetupWin(h); });
  TfrmMain::SetGroupWindowFactory([](TMainHost* h, TGroup* g) -> QWidget* { return new TfrmGroupWin(h, g); });
  auto frame = std::make_unique<TfrmMain>(nullptr);
  frame->show();
  ASSERT_TRUE(PumpUntil([&] { return frame->ConfigWindow() && frame->ConfigWindow()->isVisible(); }));
  win = qobject_cast<TfrmSetupWin*>(frame->ConfigWindow());
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(frame->size(), QSize(640, 480));
  auto idle = [&](auto cond, int ms) {
    return PumpUntil(
        [&] {
          frame->ApplicationIdle();
          return cond();
        },
        ms);
  };

  // Server setup makes the first server; the user names it and gives the demo's address.
  ClickTab(Find<QTabWidget>("pgcControl"), TfrmSetupWin::kPageServer);
  ASSERT_EQ(gServerList->Count(), 1);
  auto* name = Find<QLineEdit>("edtName");
  ASSERT_EQ(QApplication::focusWidget(), name);
  QTest::keyClicks(name, "Skerry demo");
  QTest::keyClick(name, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), Find<QLineEdit>("edtHost")) << "Tab goes on to the host";
  QTest::keyClicks(Find<QLineEdit>("edtHost"), "127.0.0.1");
  QTest::keyClick(Find<QLineEdit>("edtHost"), Qt::Key_Tab);
  auto* port = Find<QLineEdit>("edtPort");
  ASSERT_EQ(QApplication::focusWidget(), port);
  port->selectAll();
  QTest::keyClicks(port, QString::number(demo.Port()));
  QTest::keyClick(port, Qt::Key_Tab);
  TServer* s = gServerList->Items(0);
  EXPECT_EQ(s->Name(), "Skerry demo");
  EXPECT_EQ(gTIni->ReadInteger("S\\Skerry demo", "Port", 0), demo.Port());

  // Connect: the first login fetches the newsgroup list.
  ASSERT_EQ(ButtonText("btnDo"), "Connect");
  Click("btnDo");
  ASSERT_TRUE(idle([&] { return s->State() == kSrvConnected && gGroupList->Count() >= 2; }, 20000));
  EXPECT_TRUE(IconIs(ServersRoot()->child(0), kPicServerConnected));

  // The group list, searched, and the pictures group subscribed.
  Select(GroupsRoot());
  auto* page = win->findChild<TNewsgroupsPage*>();
  ASSERT_TRUE(idle([&] { return page->Model()->Listed() >= 2; }, 5000));
  EXPECT_EQ(page->Model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
            QString("Group name (total %1 groups)").arg(page->Model()->Listed()));
  auto* find = Find<QLineEdit>("edtFind");
  Press(find);
  QTest::keyClicks(find, "pictures");
  ASSERT_TRUE(idle([&] { return page->Model()->Listed() == 1; }, 3000));
  EXPECT_EQ(page->Model()->data(page->Model()->index(0, 0), Qt::DisplayRole).toString(), "alt.binaries.skerry.pictures");
  QTableView* groups = page->Grid();
  QTest::mouseClick(groups->viewport(), Qt::LeftButton, {}, groups->visualRect(groups->model()->index(0, 0)).center());
  ASSERT_EQ(ButtonText("btnEdit"), "Subscribe");
  Click("btnEdit");
  ASSERT_EQ(GroupsRoot()->childCount(), 1);

  // Open it from its node: a group window in the frame, whose grid fills with the demo's pictures.
  Select(GroupsRoot()->child(0));
  ASSERT_EQ(ButtonText("btnDo"), "Open");
  Click("btnDo");
  ASSERT_EQ(frame->GroupWindows().size(), 1);
  auto* w = static_cast<TfrmGroupWin*>(frame->GroupWindows()[0]);
  EXPECT_EQ(w->Group()->Name, "alt.binaries.skerry.pictures");
  EXPECT_EQ(w->window(), frame.get());
  ASSERT_TRUE(idle(
      [&] {
        return w->List() && w->List()->Ready() && w->List()->ThreadCount() == 0 && !w->Busy() && w->RowCount() == 7;
      },
      20000))
      << w->RowCount() << " rows";
  // Seven pictures: a multi-part thread shows on one row (the new group's default), so a
  // yEnc picture of three parts and a base64 one of two take a row each.
  const std::vector<QString> names = ColumnTexts(w, 'N');
  const std::vector<QString> subjects = ColumnTexts(w, 'S');
  const std::vector<QString> sizes = ColumnTexts(w, 'B');
  const std::vector<QString> parts = ColumnTexts(w, 'P');
  ASSERT_EQ(names.size(), 7u);
  ASSERT_EQ(sizes.size(), 7u);
  ASSERT_EQ(parts.size(), 7u);
  for (const char* file : {"sunset.jpg", "mandelbrot.png", "gradient.png", "holiday1.jpg", "holiday2.jpg",
                           "holiday3.jpg", "lighthouse.jpg"})
    EXPECT_EQ(std::count(names.begin(), names.end(), file), 1) << file;
  const auto row = [&](const char* file) { return std::find(names.begin(), names.end(), file) - names.begin(); };
  const auto sunset = static_cast<size_t>(row("sunset.jpg"));
  ASSERT_LT(sunset, subjects.size());
  EXPECT_TRUE(subjects[sunset].startsWith("Skerry demo - \"sunset.jpg\" (1/1) ")) << subjects[sunset].toStdString();
  EXPECT_TRUE(subjects[sunset].endsWith(" " + sizes[sunset] + " bytes")) << "the size the subject gives";
  EXPECT_EQ(parts[static_cast<size_t>(row("mandelbrot.png"))], "3/3");
  EXPECT_EQ(parts[static_cast<size_t>(row("lighthouse.jpg"))], "2/2");
  EXPECT_EQ(parts[sunset], "");
  // The server column: every article is on the one server.
  const std::vector<QString> servers = ColumnTexts(w, static_cast<char>(96));
  EXPECT_EQ(std::count(servers.begin(), servers.end(), "available"), 7);

  home.dialogs.defaultAnswer = TAnswer::No;  // closing the group window: do not mark the articles read
  win = nullptr;
  frame.reset();
  PumpUntil([] { return gArtListList->Count() == 0; }, 20000);
  TfrmMain::SetConfigWindowFactory(nullptr);
  TfrmMain::SetGroupWindowFactory(nullptr);
}

}  // namespace
}  // namespace skerry::test
