#pragma once

// The main window: the frame that holds every other window as a child (the
// configuration window, group windows, article text windows), with the File,
// Window and Help menus, the toolbar that acts on the active group window and
// switches between windows, the status bar with the marked summary and one
// panel per connection, and the program's idle processing.

#include <QMainWindow>
#include <QMdiArea>
#include <QPointer>
#include <array>
#include <functional>
#include <string>

#include "ui/common/MainHost.h"

class QAction;
class QActionGroup;
class QFileDialog;
class QLineEdit;
class QMenu;
class QTimer;
class QToolBar;

namespace skerry {

class TAboutBox;
class TfrmSplash;
class TStatusPanels;

class TfrmMain : public QMainWindow, public TMainHost {
  Q_OBJECT
 public:
  explicit TfrmMain(TfrmSplash* splash, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // TMainHost
  void UpdateToolbar(QWidget* window) override;
  void AddWindowButton(IGroupWindow* window) override;
  void RemoveWindowButton(IGroupWindow* window) override;
  QMdiSubWindow* CreateChild(QWidget* child) override;
  void OpenGroupWindow(TGroup* group) override;
  void ShowStatusMessage(const QString& text) override;
  QIcon Picture(int index) const override;
  QStringList OpenFileNames(const QString& title, const QString& filter, const QString& directory,
                            const QString& defaultSuffix, bool multiple) override;
  QString SaveFileName(const QString& suggestedName, const QString& directory) override;
  void ConfigWindowClosed() override;
  void FocusFilterBox() override;

  QMdiArea* MdiArea() const { return mdi_; }
  // The configuration window while it is open.
  QWidget* ConfigWindow() const { return config_; }
  // "Show Config" (F2): closes an open configuration window, else shows or creates it.
  void ToggleConfig();
  // The group windows among the children, in the frame's order.
  QList<IGroupWindow*> GroupWindows() const;
  TStatusPanels* StatusPanels() const { return panels_; }

  // The idle work: the configuration window's and every group window's
  // display refresh, the status panels and the title while in the background.
  // Runs whenever the event loop is about to wait and on the 500 ms timer.
  void ApplicationIdle();

  // File, "Import NZB...": imports the NZB files into their subscribed groups (the
  // active group window's group for files whose groups are not subscribed), opening
  // a group window for each group that has none, and tells what it did. Also for
  // the files given on the command line.
  void ImportNzbFiles(const QStringList& paths);
  // File, "Export NZB...": the selected threads of the active group window into an NZB file.
  void ExportNzb();

  // Closes the program through the normal teardown without asking anything
  // (the desktop session ends, a termination signal arrived).
  void CloseWithoutQuestions();
  bool Quiet() const { return quiet_; }

  // Creates the configuration window, and group windows for OpenGroupWindow.
  using TConfigFactory = std::function<QWidget*(TMainHost*)>;
  using TGroupFactory = std::function<QWidget*(TMainHost*, TGroup*)>;
  static void SetConfigWindowFactory(TConfigFactory factory);
  static void SetGroupWindowFactory(TGroupFactory factory);
  // Where the marked summary comes from (MarkedText of the registry by default).
  void SetMarkedTextSource(std::function<std::string(bool full)> source) { markedText_ = std::move(source); }
  // Runs the file dialogs (exec() by default); tests answer them.
  void SetFileDialogRunner(std::function<int(QFileDialog&)> runner) { dialogRunner_ = std::move(runner); }

 signals:
  void firstShown();
  // The window has accepted a close request.
  void closed();

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void BuildMenus();
  void BuildToolbar();
  void PlaceFromSettings();
  void StorePlace();
  void SubWindowActivated(QMdiSubWindow* sub);
  void MergeMenus(QWidget* child);
  void FillWindowMenu();
  IGroupWindow* ActiveGroupWindow() const;
  QMdiSubWindow* SubWindowOf(QWidget* child) const;
  void FlagButtonClicked(QAction* button, int bit);
  void ViewButtonClicked(int mode);
  void WindowButtonClicked(QAction* button);
  void ApplyFilter(bool focusChild);
  void FilterTimerTick();
  void ApplyToolbar(QWidget* window);
  void WrapToolbars();
  void UpdatePanels();
  void UpdateBackgroundTitle();
  void ShowHelpFor(QWidget* focus);
  void ShowAbout();
  QString SaveDialog(const QString& title, const QString& filter, const QString& suffix, const QString& suggestedName,
                     const QString& directory);

  QPointer<TfrmSplash> splash_;
  QMdiArea* mdi_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  QToolBar* windowBar_ = nullptr;  // CFG and the window buttons; wraps to a row of its own when narrow
  QAction* tbtNew_ = nullptr;
  QAction* tbtFile_ = nullptr;
  std::array<QAction*, 4> tbtView_{};
  QActionGroup* viewGroup_ = nullptr;
  QLineEdit* edtFilter_ = nullptr;
  QAction* tbtCFG_ = nullptr;
  QActionGroup* windowGroup_ = nullptr;
  struct TWindowButton {
    QAction* action = nullptr;
    IGroupWindow* tag = nullptr;  // none: the button is free (hidden)
    QPointer<QWidget> widget;     // the tagged window, to notice one that is gone
  };
  std::array<TWindowButton, 10> tbtG_{};
  QMenu* mniFile_ = nullptr;
  QAction* mniConfig_ = nullptr;
  QAction* mniExportNzb_ = nullptr;
  QMenu* mniWindow_ = nullptr;
  QList<QAction*> windowListActions_;
  QList<QPointer<QMenu>> merged_;
  QTimer* timer1_ = nullptr;
  TStatusPanels* panels_ = nullptr;
  QPointer<QWidget> config_;
  QPointer<TAboutBox> about_;
  std::function<std::string(bool)> markedText_;
  std::function<int(QFileDialog&)> dialogRunner_;
  bool shownOnce_ = false;
  bool quiet_ = false;
  bool inIdle_ = false;
  bool destroying_ = false;
  bool idleErrorLogged_ = false;
  int activeSlots_ = -1;
  QMetaObject::Connection idleConnection_;
};

}  // namespace skerry
