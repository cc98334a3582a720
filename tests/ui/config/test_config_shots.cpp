// Pictures of every page of the configuration window with representative
// content, written to build/screenshots/ (plain and at scale 2): in the
// program's own frame at its first-start size, as a new user sees them, and a
// few of a larger window.

#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QListWidget>
#include <QTabBar>
#include <QTableView>

#include "foundation/Globals.h"
#include "groups/Group.h"
#include "groups/GroupList.h"
#include "nntp/Server.h"
#include "SetupFixture.h"
#include "support/FakeNntp.h"
#include "ui/config/ConfigWidgets.h"
#include "ui/config/NewsgroupsPage.h"
#include "ui/main/MainWindow.h"

namespace skerry::test {
namespace {

TEST_F(SetupTest, ScreenshotsOfEveryPage) {
  const TTestCert cert = MakeTestCertificate(home.Dir(), "news.example.invalid");
  TFakeNntp fake, tls(&cert);
  for (TFakeNntp* f : {&fake, &tls}) {
    f->On("mode reader", "200 ok\r\n");
    f->On("help", "100 help\r\n.\r\n");
    f->On("date", "111 20240102030405\r\n");
  }
  std::string list = "215 list follows\r\n";
  for (const char* h : {"alt.binaries", "alt.binaries.pictures", "alt.binaries.sounds.mp3", "comp.os.linux",
                        "de.alt.binaries", "rec.photo", "news.software.readers"})
    for (int i = 0; i < 40; ++i) list += std::string(h) + "." + std::to_string(i) + " 10 1 y\r\n";
  fake.On("list", list + ".\r\n");
  home.Write("SKR.ini", "[S\\Home provider]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(fake.Port()) +
                            "\r\nMaxConn=2\r\nIntFlags=2\r\n[S\\Secure news]\r\nHost=localhost\r\nPort=" +
                            std::to_string(tls.Port()) + "\r\nIntFlags=514\r\n");
  Start();
  gSubList->Subscribe("alt.binaries.pictures.3")->ClearFlag(kGfUseDefaults);
  gSubList->Subscribe("comp.os.linux.7");
  gGroupList->Merge(1, "alt.binaries.pictures.3 1 1 y\r\nrec.photo.1 1 1 y\r\n");
  TfrmMain::SetConfigWindowFactory([](TMainHost* h) -> QWidget* { return new TfrmSetupWin(h); });
  auto frame = std::make_unique<TfrmMain>(nullptr);
  // The first-start size of a screen large enough for it (the test screen at scale 2 is
  // smaller, and the frame would shrink onto it).
  frame->resize(640, 480);
  frame->show();
  ASSERT_TRUE(PumpUntil([&] { return frame->ConfigWindow() && frame->ConfigWindow()->isVisible(); }));
  win = qobject_cast<TfrmSetupWin*>(frame->ConfigWindow());
  ASSERT_NE(win, nullptr);
  QWidget* shown = frame.get();  // what the pictures show: the frame, later the larger window alone
  auto shot = [&](const char* name) {
    QApplication::processEvents();
    frame->ApplicationIdle();
    QApplication::processEvents();
    if (shown == frame.get()) {
      // At the first-start size the window fits the frame's area, and every page is as wide
      // as its controls (a page taller than the room scrolls up and down only).
      QMdiArea* area = frame->MdiArea();
      auto* child = qobject_cast<QMdiSubWindow*>(win->parentWidget());
      EXPECT_TRUE(area->viewport()->rect().contains(child->geometry())) << name;
      EXPECT_FALSE(area->horizontalScrollBar()->isVisible() || area->verticalScrollBar()->isVisible()) << name;
      for (auto* scroll : win->findChildren<TPageScroll*>())
        EXPECT_FALSE(scroll->isVisible() && scroll->horizontalScrollBar()->isVisible()) << name;
    }
    EXPECT_FALSE(SaveScreenshot(shown, name).isEmpty() && !qEnvironmentVariable("SKERRY_SCREENSHOT_DIR").isEmpty()) << name;
  };
  auto* pages = Find<QTabWidget>("pgcControl");
  Select(ServersRoot());
  shot("config-general");
  ClickTab(Find<QTabWidget>("pgcOptions"), 1);
  shot("config-shortcuts");

  TServer* home1 = gServerList->Items(0);
  TServer* secure = gServerList->Items(1);
  home1->StartConnection();
  home1->StartConnection();
  secure->StartConnection();
  ASSERT_TRUE(Idle([&] { return home1->ConnectionCount() == 2 && secure->State() == kSrvError; }));
  ASSERT_TRUE(Idle([&] { return secure->ConnectionCount() == 0; }));
  Select(ServersRoot()->child(0));
  auto* serverTabs = Find<QTabWidget>("pgcServer");
  shot("config-server");
  ClickTab(serverTabs, 1);
  shot("config-server-connections");
  ClickTab(serverTabs, 2);
  shot("config-server-advanced");
  ClickTab(serverTabs, 3);
  Find<QTabBar>("tbcServer")->setCurrentIndex(1);
  shot("config-server-status");
  Select(ServersRoot()->child(1));
  shot("config-server-status-certificate");

  Select(GroupsRoot());
  ASSERT_TRUE(Idle([&] { return win->findChild<TNewsgroupsPage*>()->Model()->Listed() > 200; }));
  win->findChild<TNewsgroupsPage*>()->Grid()->selectRow(2);
  shot("config-newsgroups");
  Find<QLineEdit>("edtFind")->setFocus();
  QTest::keyClicks(Find<QLineEdit>("edtFind"), "pictures");
  ASSERT_TRUE(Idle([&] { return win->findChild<TNewsgroupsPage*>()->Model()->Listed() == 40; }, 3000));
  shot("config-newsgroups-search");

  Select(GroupsRoot()->child(0));
  auto* groupTabs = Find<QTabWidget>("pgcGroup");
  shot("config-group-settings");
  const char* names[] = {"", "config-group-decoding", "config-group-appearance", "config-group-filecheck",
                         "config-group-csv", "config-group-plugins"};
  for (int i = 1; i < 6; ++i) {
    ClickTab(groupTabs, i);
    if (i == 2) Find<QListWidget>("lsxColors")->setCurrentRow(3);
    shot(names[i]);
  }

  // A larger window: the tree and the pages share the room.
  auto* child = qobject_cast<QMdiSubWindow*>(win->parentWidget());
  ASSERT_NE(child, nullptr);
  const double line = win->fontMetrics().height() / 13.0;
  frame->resize(static_cast<int>(1000 * line), static_cast<int>(720 * line));
  child->resize(static_cast<int>(880 * line), static_cast<int>(560 * line));
  shown = child;
  ClickTab(groupTabs, 2);
  shot("config-large-group-appearance");
  Select(GroupsRoot());
  shot("config-large-newsgroups");
  Select(ServersRoot()->child(0));
  ClickTab(serverTabs, 0);
  shot("config-large-server");
  (void)pages;
  win = nullptr;
  frame.reset();
  TfrmMain::SetConfigWindowFactory(nullptr);
}

}  // namespace
}  // namespace skerry::test
