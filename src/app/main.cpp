// The GUI program: module initialisation, the entry sequence with its splash
// window, the message loop and the teardown.

#include <QApplication>
#include <QStringList>
#include <QUrl>
#include <exception>
#include <string>

#include "foundation/ErrorLog.h"
#include "foundation/ExHandler.h"
#include "foundation/StackTrace.h"
#include "foundation/Startup.h"
#include "ui/Application.h"
#include "ui/main/MainWindow.h"
#include "ui/QtUi.h"
#include "ui/dialogs/SplashWindow.h"

#include "ui/config/SetupWin.h"
#include "ui/dialogs/KillWin.h"
#include "ui/group/GroupWin.h"

using namespace skerry;

namespace {
TfrmMain* gMainWindow = nullptr;
TQtUi* gQtUi = nullptr;

void InstallChildFactories() {
  TfrmMain::SetConfigWindowFactory([](TMainHost* host) -> QWidget* { return new TfrmSetupWin(host); });
  TfrmMain::SetGroupWindowFactory([](TMainHost* host, TGroup* group) -> QWidget* { return new TfrmGroupWin(host, group); });
}

// The files named on the command line (`skerry FILE.nzb`, as the desktop passes them):
// every argument but the program, its switches and other options ("-..."); file URLs
// become paths.
QStringList FileArguments() {
  QStringList files;
  const QStringList args = QCoreApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    const std::string a = args[i].toStdString();
    if (IsSwitch(a, "debug") || IsSwitch(a, "tdbg") || a.rfind('-', 0) == 0) continue;
    const QUrl url(args[i]);
    files << (url.isLocalFile() ? url.toLocalFile() : args[i]);
  }
  return files;
}

void CloseQuietly() {
  if (gQtUi) gQtUi->SetQuiet(true);
  if (gMainWindow) gMainWindow->CloseWithoutQuestions();
}
}  // namespace

int main(int argc, char** argv) {
  ModuleInit();
  int rc = 0;
  const TUi headless = Ui();
  {
    TSkerryApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    TZExHandler::SetAbortAction(CloseQuietly);
    try {
      EvaluateSwitches(argc, argv);
      auto* splash = new TfrmSplash;
      splash->show();
      splash->repaint();
      QApplication::processEvents();

      TQtUi ui(splash);
      gQtUi = &ui;
      SetUi(ui.Bridge());
      try {
        CreateGlobalObjects();
        InstallChildFactories();
        CreateKillDialogs();
        {
          TfrmMain mainWindow(splash);
          gMainWindow = &mainWindow;
          ui.SetMainWindow(&mainWindow);
          InstallTerminationHandler(&mainWindow, CloseQuietly);
          QObject::connect(&mainWindow, &TfrmMain::closed, &app, &QApplication::quit, Qt::QueuedConnection);
          // NZB files given on the command line are imported once the frame is on screen.
          const QStringList files = FileArguments();
          if (!files.isEmpty())
            QObject::connect(&mainWindow, &TfrmMain::firstShown, &mainWindow,
                             [&mainWindow, files] { mainWindow.ImportNzbFiles(files); }, Qt::QueuedConnection);
          mainWindow.show();
          app.exec();
          // Threads still running are stopped below: none may wait for this thread now.
          ui.SetLoopEnded(true);
          gMainWindow = nullptr;
          ui.SetMainWindow(nullptr);
        }
        FreeKillDialogs();
        FreeGlobalObjects();
      } catch (...) {
        FreeKillDialogs();
        SetUi(headless);
        gQtUi = nullptr;
        throw;
      }
      SetUi(headless);
      gQtUi = nullptr;
    } catch (const std::exception& e) {
      gQtUi = nullptr;
      LogError(std::string(e.what()) + "\r\n" + StackTraceText());
      rc = 1;
    }
    TZExHandler::SetAbortAction(nullptr);
  }
  ModuleFinal();
  return rc;
}
