#pragma once

// The directory scanner: a child window of the main window that checks the
// files of a local directory against the places the article file check uses
// (decode directory, extra directories, removable drive database, CSV lists)
// and against the kill and want file-name patterns, shows them in a grid with
// the match found for each, and opens, deletes, kills or wants them. At most
// one exists. The scan runs on a worker thread (the same TFileList code as
// "skr scan"); the window stays usable and the scan can be stopped.

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filecheck/FileList.h"
#include "ui/common/MainHost.h"

class QActionGroup;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTableView;
class QTimer;

namespace skerry {

class TDirScanDelegate;
class TDirScanModel;
class TGroup;

class TfrmDirScanWin : public QWidget, public IMenuWindow {
  Q_OBJECT
 public:
  explicit TfrmDirScanWin(TMainHost* host, QWidget* parent = nullptr);
  ~TfrmDirScanWin() override;

  // "Directory Scanner" of the main window: brings the open scanner up, or
  // creates one as a child of the host's frame (a window of its own without a host).
  static TfrmDirScanWin* ShowScanner(TMainHost* host);
  // The open scanner; none when closed.
  static TfrmDirScanWin* Instance();

  // IMenuWindow: "&View".
  QList<QMenu*> MergedMenus() const override;

  // Commands, as the buttons, menus and keys run them.
  void Scan();       // "Scan!" (starts a scan, or stops the running one)
  void StopScan();   // asks a running scan to stop and waits for it
  bool Scanning() const { return worker_.joinable() && !finished_; }
  void SetViewMode(int mode);
  void SetSortOrder(int order);
  void ExecuteSelected(bool match);
  void DeleteSelected();
  void KillOrWant(bool want);
  void Properties();
  void RefreshView(bool resortOnly = false);

  // For the tests and the screenshots.
  QTableView* Grid() const { return drgGrid; }
  TDirScanModel* Model() const { return model_; }
  QLineEdit* DirEdit() const { return edtDir; }
  QComboBox* GroupBox() const { return cbxGroup; }
  QCheckBox* ShowNameBox() const { return chxShowName; }
  QCheckBox* SubDirBox() const { return chxSubDir; }
  QRadioButton* SizeRadio(int i) const;  // 0 never, 1 if contents match, 2 always
  QPushButton* ScanButton() const { return btnScan; }
  QString StatusText(int panel) const;
  QMenu* PopupMenu() const { return pmnMenu; }
  // Prepares the popup's items as a right click does (Algorithm of the popup).
  void PreparePopup();
  int ViewMode() const { return viewMode_; }
  const TFileList& List() const { return *list_; }
  // Selects rows first..last (view indexes).
  void SelectRows(int first, int last);
  std::vector<TFileItem*> SelectedItems() const;
  // Called on the worker thread between loading the file list and checking
  // it (tests hold a scan there).
  void SetWorkerPause(std::function<void()> pause) { workerPause_ = std::move(pause); }

 signals:
  // A scan has ended and its result is shown.
  void scanFinished();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void BuildControls();
  void BuildMenus();
  void FillGroups();
  void LayoutColumns();
  void ScanDone();
  void PollStatus();
  void SetStatus(int panel, const QString& text);
  bool OnCdRom(const std::string& path);
  // Selected rows in order, up to the last item of the view.
  std::vector<int> SelectedRows() const;
  void GridKey(QKeyEvent* e, bool& handled);
  void ShowPopupAt(const QPoint& global);
  void ItemDeleted(TFileItem* item, bool ownFile, uint64_t generation);
  TGroup* DefaultGroup() const;

  TMainHost* host_;
  std::unique_ptr<TFileList> list_;
  int viewMode_ = 0;
  int sortOrder_ = 0;
  uint8_t options_ = 0;      // of the last scan
  std::string longestDir_;
  QPoint pressedCell_{-1, -1};  // row, column under the last mouse press
  std::string cdDrive_;      // the CD-ROM test's one-entry cache
  bool cdIsCdRom_ = false;
  uint64_t generation_ = 0;  // counts the lists shown; a viewer's news about an older list is dropped

  // The scan on its worker thread.
  std::thread worker_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{true};
  std::mutex statusLock_;
  std::string workerStatus_;  // under statusLock_
  bool statusDirty_ = false;  // under statusLock_
  std::unique_ptr<TFileList> scanned_;  // the finished list, handed over by ScanDone
  std::string scannedLongest_;
  bool scanStopped_ = false;
  QTimer* statusTimer_ = nullptr;
  std::function<void()> workerPause_;
  uint64_t scanNumber_ = 0;  // of the latest scan started; a finished scan's message names its own

  QLabel* Label1 = nullptr;
  QLineEdit* edtDir = nullptr;
  QPushButton* btnBrowse = nullptr;
  QLabel* Label2 = nullptr;
  QComboBox* cbxGroup = nullptr;
  QCheckBox* chxShowName = nullptr;
  QCheckBox* chxSubDir = nullptr;
  QLabel* Label3 = nullptr;
  QRadioButton* rdbNever = nullptr;
  QRadioButton* rdbContent = nullptr;
  QRadioButton* rdbAlways = nullptr;
  QPushButton* btnScan = nullptr;
  QPushButton* btnHelp = nullptr;
  QTableView* drgGrid = nullptr;
  TDirScanModel* model_ = nullptr;
  TDirScanDelegate* delegate_ = nullptr;
  QLabel* stbPanel0 = nullptr;
  QLabel* stbPanel1 = nullptr;
  QMenu* mmnView = nullptr;
  QActionGroup* viewGroup_ = nullptr;
  QActionGroup* sortGroup_ = nullptr;
  QMenu* pmnMenu = nullptr;
  QAction* mniExecute = nullptr;
  QAction* mniExecMatch = nullptr;
  QAction* mniDelete = nullptr;
  QAction* mniKill = nullptr;
  QAction* mniWant = nullptr;
  QAction* mniProperties = nullptr;
};

}  // namespace skerry
