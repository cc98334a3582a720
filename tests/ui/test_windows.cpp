/*
 * Tests the hand-over from the splash to the main window and how TQtUi answers calls made on
 * worker threads. Each test first makes the application object and a temporary program directory,
 * then plays the main thread itself. In the threaded tests a worker reports through an atomic
 * flag, and the test decides whether events are processed meanwhile: with them, queued work runs
 * here; without them, the worker must still get its answers.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QMdiArea>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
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
  // processEvents does not deliver deferred deletions at this level, so they are sent by hand; a
  // splash released by deleteLater would otherwise still be alive for `watch`.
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
  // Events are pumped before the join because RunAndWait needs this thread to run the work;
  // joining first would block both.
  PumpUntil([&] { return done.load(); });
  worker.join();
  EXPECT_TRUE(ranOnMain);
}

TEST(Windows, AfterTheEventLoopEndedAWorkerIsAnsweredWithoutWaiting) {
  App();
  test::TTempProgramDir home;
  TQtUi ui(nullptr);
  ui.SetLoopEnded(true);  // the program is stopping its threads; nothing runs the main thread's queue
  std::atomic<bool> done{false};
  bool yes = true, shown = false;
  TAnswer answer = TAnswer::Yes, error = TAnswer::Abort;
  std::thread worker([&] {
    yes = ui.ConfirmYesNo("Continue?");
    answer = ui.ConfirmYesNoCancel("Keep it?");
    error = ui.ErrorAbortIgnore("Exception in a worker");
    ui.Error("a message for the log");
    ui.RunAndWait([&] { shown = true; });
    done = true;
  });
  // This thread does not process events: a worker waiting for it would never return.
  for (int i = 0; i < 5000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Read before the pumping below, which can let a blocked worker finish and set done after all.
  const bool returned = done.load();
  PumpUntil([&] { return done.load(); });  // release a worker that did wait, so that it can be joined
  worker.join();
  // Asserted after the join, since a failure returns from the test and destroying a joinable
  // std::thread terminates the program.
  ASSERT_TRUE(returned) << "a worker waited for a main thread that no longer runs its event loop";
  EXPECT_FALSE(yes);
  EXPECT_EQ(answer, TAnswer::No);
  EXPECT_EQ(error, TAnswer::Ignore);
  EXPECT_FALSE(shown);
}
