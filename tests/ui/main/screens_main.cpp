// Screenshots of the main window (with two group windows, connections in the
// status bar) and of the small windows, into build/screenshots/.

#include <gtest/gtest.h>

#include <QMdiSubWindow>
#include <QProgressBar>
#include <QTest>

#include "nntp/Connection.h"
#include "nntp/Server.h"
#include "support/TempProgramDir.h"
#include "ui/dialogs/AboutBox.h"
#include "ui/dialogs/ArticleWin.h"
#include "ui/dialogs/ProgressWin.h"
#include "ui/dialogs/SplashWindow.h"
#include "ui/main/FakeWindows.h"
#include "ui/main/MainWindow.h"
#include "ui/support/UiTest.h"

namespace skerry::test {
namespace {

// Raw article text: header lines first, then an empty line, then the body with a small table
// aligned by spaces.
const char kArticle[] =
    "From: poster@example.invalid\n"
    "Newsgroups: alt.binaries.skerry.pictures\n"
    "Subject: Holiday pictures - readme.txt (1/1)\n"
    "\n"
    "Hello all,\n"
    "\n"
    "here is the second half of the holiday set: 120 pictures, each about 2 MB,\n"
    "posted as hol001.jpg to hol120.jpg. Missing parts will be reposted on request.\n"
    "\n"
    "  Set        Files   Size\n"
    "  ---------  -----  ------\n"
    "  Beach        40   78 MB\n"
    "  Mountains    80  160 MB\n";

TEST(Screens, MainWindowAndSmallWindows) {
  App();
  TTempProgramDir home;
  TServer server;
  server.SetName("Skerry demo 1");
  const struct {
    char letter;
    // Connection B stands at 300 of 1200 KB, a quarter of its article, and C at 1200 of 5000
    // header rows; A is idle, so both its counts are 0.
    uint8_t state;
    int32_t done, total;
  } conns[] = {{'A', kCsReady, 0, 0}, {'B', kCsArticle, 300 * 1024, 1200 * 1024}, {'C', kCsHeaders, 1200, 5000}};
  for (int i = 0; i < 3; ++i) {
    gConnStatus[i].Letter = conns[i].letter;
    gConnStatus[i].State = conns[i].state;
    gConnStatus[i].CountDone = conns[i].done;
    gConnStatus[i].TotalExpected = conns[i].total;
    gConnStatus[i].SetItemDescription("hol042.jpg");
    // The slots only borrow the local server. They are wiped at the end of the test, while it
    // still exists.
    gConnStatus[i].Server = &server;
  }

  // Set before the main window is built, because that window opens its configuration child by
  // itself. The setting is static and outlives the window, hence the reset to null after the
  // block.
  TfrmMain::SetConfigWindowFactory([](TMainHost* host) { return new TFakeConfigWin(host); });
  {
    TfrmMain main(nullptr);
    main.SetMarkedTextSource([](bool full) { return full ? std::string("12 (3) 23.4MB") : std::string("12"); });
    main.resize(1000, 640);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    // The configuration window is opened from the event loop, so it has to be awaited before the
    // group windows are added.
    PumpUntil([&] { return main.ConfigWindow() != nullptr; });
    auto* a = new TFakeGroupWin(&main, "alt.binaries.skerry.pictures");
    QMdiSubWindow* sa = main.CreateChild(a);
    sa->setGeometry(40, 30, 520, 300);
    auto* b = new TFakeGroupWin(&main, "alt.binaries.skerry.archives");
    QMdiSubWindow* sb = main.CreateChild(b);
    sb->setGeometry(300, 160, 520, 300);
    // The toolbar is made to show the second group window, then one idle pass fills the status
    // panels from gConnStatus; without it the picture would depend on when the event loop last
    // went idle.
    main.UpdateToolbar(b);
    main.ApplicationIdle();
    // The condition is never true, so this simply runs the event loop for the whole 50 ms and lets
    // pending layout and painting finish.
    PumpUntil([] { return false; }, 50);
    SaveScreenshot(&main, "main_window");

    auto* article = new TfrmArticleWin(&main);
    article->setWindowTitle("Holiday pictures - readme.txt (1/1)");
    article->SetText(kArticle);
    QMdiSubWindow* sc = main.CreateChild(article);
    sc->setGeometry(20, 20, 640, 360);
    PumpUntil([] { return false; }, 50);
    SaveScreenshot(&main, "main_window_article");
    // The same child again, but grabbed alone with its frame instead of within the main window.
    SaveScreenshot(sc, "article_window");
  }
  TfrmMain::SetConfigWindowFactory(nullptr);

  TAboutBox about;
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  SaveScreenshot(&about, "about_box");

  TfrmProgress progress;
  progress.SetProgressText("Loading articles from cache...");
  progress.SetProgressMax(1000);
  progress.SetProgressPosition(420);
  progress.ShowNow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&progress));
  SaveScreenshot(&progress, "progress_window");
  progress.hide();

  TfrmSplash splash;
  splash.show();
  splash.SetStatus("Loading newsgroups...");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
  SaveScreenshot(&splash, "splash_window");
  for (auto& s : gConnStatus) s.Wipe();
}

}  // namespace
}  // namespace skerry::test
