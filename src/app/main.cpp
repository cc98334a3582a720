// The GUI program: module initialisation, the entry sequence with its splash
// window, the message loop and the teardown.

#include <QApplication>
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
#include "ui/group/GroupWin.h"

using namespace skerry;

namespace {
TfrmMain* gMainWindow = nullptr;
TQtUi* gQtUi = nullptr;

void InstallChildFactories() {
  TfrmMain::SetConfigWindowFactory([](TMainHost* host) -> QWidget* { return new TfrmSetupWin(host); });
  TfrmMain::SetGroupWindowFactory([](TMainHost* host, TGroup* group) -> QWidget* { return new TfrmGroupWin(host, group); });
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
        {
          TfrmMain mainWindow(splash);
          gMainWindow = &mainWindow;
          ui.SetMainWindow(&mainWindow);
          InstallTerminationHandler(&mainWindow, CloseQuietly);
          QObject::connect(&mainWindow, &TfrmMain::closed, &app, &QApplication::quit, Qt::QueuedConnection);
          mainWindow.show();
          app.exec();
          gMainWindow = nullptr;
          ui.SetMainWindow(nullptr);
        }
        FreeGlobalObjects();
      } catch (...) {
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
