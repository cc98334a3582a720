#pragma once

#include <QMainWindow>
#include <QMdiArea>

namespace skerry {

class TfrmSplash;

// The main window: a multiple-document frame holding the group windows.
class TfrmMain : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfrmMain(TfrmSplash* splash);
  QMdiArea* MdiArea() const { return mdi_; }
  // Adds a child window to the frame and shows it.
  void CreateChild(QWidget* child);
  // Closes the program through the normal teardown without asking anything
  // (the desktop session ends, a termination signal arrived).
  void CloseWithoutQuestions();
  bool Quiet() const { return quiet_; }

 signals:
  void firstShown();
  // The window has accepted a close request.
  void closed();

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  QMdiArea* mdi_;
  TfrmSplash* splash_;
  bool shownOnce_ = false;
  bool quiet_ = false;
};

}  // namespace skerry
