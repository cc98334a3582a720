// Pictures of every page of the configuration window with representative
// content, written to build/screenshots/ (plain and at scale 2).

#include <QLineEdit>
#include <QListWidget>
#include <QTabBar>
#include <QTableView>

#include "foundation/Globals.h"
#include "groups/Group.h"
#include "groups/GroupList.h"
#include "nntp/Server.h"
#include "SetupFixture.h"
#include "support/FakeNntp.h"
#include "ui/config/NewsgroupsPage.h"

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
  Open();
  sub->resize(static_cast<int>(820 * win->fontMetrics().height() / 13.0), static_cast<int>(520 * win->fontMetrics().height() / 13.0));
  auto shot = [&](const char* name) {
    QApplication::processEvents();
    win->IdleUpdate();
    EXPECT_FALSE(SaveScreenshot(sub, name).isEmpty() && !qEnvironmentVariable("SKERRY_SCREENSHOT_DIR").isEmpty()) << name;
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
  (void)pages;
}

}  // namespace
}  // namespace skerry::test
