#include "ui/main/MainWindow.h"

#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QShowEvent>
#include <QTimer>

#include "ui/dialogs/SplashWindow.h"

namespace skerry {

TfrmMain::TfrmMain(TfrmSplash* splash) : splash_(splash) {
  setObjectName("frmMain");
  setWindowTitle("Skerry");
  mdi_ = new QMdiArea(this);
  mdi_->setObjectName("mdiArea");
  setCentralWidget(mdi_);
  resize(1000, 700);
}

void TfrmMain::CreateChild(QWidget* child) {
  QMdiSubWindow* sub = mdi_->addSubWindow(child);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  sub->show();
}

void TfrmMain::CloseWithoutQuestions() {
  quiet_ = true;
  close();
}

void TfrmMain::closeEvent(QCloseEvent* e) {
  QMainWindow::closeEvent(e);
  if (e->isAccepted()) emit closed();
}

void TfrmMain::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (shownOnce_) return;
  shownOnce_ = true;
  // The splash goes once the frame is on screen.
  QTimer::singleShot(0, this, [this] {
    if (splash_) {
      splash_->close();
      splash_->deleteLater();
      splash_ = nullptr;
    }
    emit firstShown();
  });
}

}  // namespace skerry
