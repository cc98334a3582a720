#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QMdiArea>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <thread>

#include "support/TempProgramDir.h"
#include "ui/support/UiTest.h"
#include "ui/main/MainWindow.h"
#include "ui/QtUi.h"
#include "ui/dialogs/SplashWindow.h"

using namespace skerry;

using test::App;
using test::PumpUntil;

TEST(Windows, SplashThenBareMainFrame) {
  App();
  test::TTempProgramDir home;
  auto* splash = new TfrmSplash;
  QPointer<TfrmSplash> watch(splash);
  EXPECT_EQ(splash->Status(), "Loading, please wait...");
  splash->show();
  TQtUi ui(splash);
  ui.SetSplashStatus("Loading newsgroups...");
  EXPECT_EQ(splash->Status(), "Loading newsgroups...");

  TfrmMain main(splash);
  EXPECT_EQ(main.windowTitle(), "Skerry");
  EXPECT_NE(qobject_cast<QMdiArea*>(main.centralWidget()), nullptr);
  bool shown = false;
  QObject::connect(&main, &TfrmMain::firstShown, [&] { shown = true; });
  main.show();
  PumpUntil([&] { return shown; });
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(watch.isNull()) << "the first showing of the main window ends the splash";
  main.close();
}

TEST(Windows, WorkFromOtherThreadsRunsOnTheMainThread) {
  App();
  test::TTempProgramDir home;
  TQtUi ui(nullptr);
  std::atomic<bool> ranOnMain{false}, done{false};
  std::thread worker([&] {
    EXPECT_FALSE(ui.IsMainThread());
    ui.RunAndWait([&] { ranOnMain = ui.IsMainThread(); });
    done = true;
  });
  PumpUntil([&] { return done.load(); });
  worker.join();
  EXPECT_TRUE(ranOnMain);
}
