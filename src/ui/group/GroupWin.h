#pragma once

// The group window: one subscribed newsgroup as a grid of its articles (one row per
// article or per multi-part file), six status panels, the "&View" and "&Articles" menus
// and the popup menu. It shows the group's article list, which it shares with other
// windows on the same group, and keeps nothing but the array of the articles it shows.

#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "articles/ArtList.h"
#include "foundation/UiBridge.h"
#include "ui/common/MainHost.h"
#include "ui/group/GridCells.h"
#include "ui/group/GroupGrid.h"
#include "ui/group/GroupWinLogic.h"

class QAction;
class QActionGroup;
class QMdiSubWindow;
class QMenu;

namespace skerry {

class TArtList;
class TGroup;
class TGroupCommands;

class TfrmGroupWin : public QMainWindow, public IGroupWindow, public IWindowTarget, public IGridOwner {
  Q_OBJECT
 public:
  TfrmGroupWin(TMainHost* host, TGroup* group, QWidget* parent = nullptr);
  ~TfrmGroupWin() override;

  // ---- IGroupWindow
  QWidget* Widget() override { return this; }
  TGroup* Group() const override { return group_; }
  int ViewMode() const override { return viewMode_; }
  void SetViewMode(int mode) override;
  QString FilterText() const override { return filterText_; }
  void SetFilterText(const QString& text) override { filterText_ = text; }
  void SyncFilterChecks() override;
  void PostListChanged() override { Post(WM_LIST_CHANGED, 0, 0); }
  void IdleUpdate() override;
  QList<QMenu*> MergedMenus() const override;
  TArtList* SelectedArticles(std::vector<TArticle*>& rows) const override;

  // ---- IWindowTarget (any thread)
  void Post(uint32_t message, intptr_t wParam, intptr_t lParam) override;

  // ---- operations of the window
  // Rebuilds, sorts and redraws the rows (in the background for a large list: the rows
  // change when the work is done).
  void RefreshRows();
  // Sorts the rows by the current sort mode and redraws them.
  void SortRows(bool keepPosition);
  // A sort command: key 0 subject, 1 file name, 2 size, 3 sender, 4 date.
  void SortCommand(int key);

  // ---- state, for the main window and tests
  TArtList* List() const { return list_; }
  TGridView* Grid() const { return grid_; }
  int SortMode() const { return sortMode_; }
  const std::string& ColumnLetters() const { return letters_; }
  // The column letters in display order (after moves).
  std::string DisplayedLetters() const;
  const std::vector<TArticle*>& Rows() const { return model_->Rows(); }
  int RowCount() const { return model_->RowCount(); }
  // Rows being built or sorted in the background.
  bool Busy() const { return job_ != nullptr; }
  // How often the window has taken new or newly sorted rows.
  int RowsApplied() const { return rowsApplied_; }
  QString PanelText(int panel) const;
  QString PanelHintText(int panel) const;
  QLabel* Panel(int panel) const { return panels_[panel]; }
  bool Closing() const { return closing_; }
  // Menus and their items by object name (mniViewAll, mniSortSize, mniShowFlags...).
  QAction* Item(const QString& name) const;
  QMenu* PopupMenu() const { return popup_; }
  // The commands on the selected rows (popup menu, keys, double click).
  TGroupCommands* Commands() const { return commands_; }
  TMainHost* Host() const { return host_; }

  // Lists of more articles than this are rebuilt and sorted on a thread of their own.
  static void SetBackgroundRows(int32_t articles);
  static int32_t BackgroundRows();

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

  // ---- IGridOwner
  void PaintGridCell(QPainter& painter, const QRect& cell, int row, int column, bool selected) override;
  QString GridCellText(int row, int column) override;
  QString GridCellHint(int row, int column) override;
  QString GridTitle(int column) const override;
  bool GridTitleBold(int column) const override;
  bool GridTitleGreyed(int column) const override;
  bool BeginGridPaint() override;
  void EndGridPaint() override;

 private:
  friend class TGroupCommands;
  struct TRowJob;
  void BuildMenus();
  void BuildFlagMenu(QMenu* menu, bool show);
  void BuildServerMenus();
  void SetUpColumns();
  void FitSubjectColumn();
  void ApplyStoredPlace();
  void OnListChanged(bool newHeaders, bool toTop);
  void OnArticleChanged(const TArticle* article);
  void OnHeaderClicked(int section);
  void OnFlagItem(QAction* item, bool show);
  void OnServerItem(QAction* item, bool show);
  void CopyMasksToDefault();
  void UpdateToolbarIfActive();
  bool IsActiveChild() const;
  QMdiSubWindow* SubWindow() const;
  TCellContext CellContext() const;
  // Starts a job (sorting only, or selecting and sorting) now or after the running one.
  void StartJob(bool select, bool keepPosition);
  void FinishJob();
  void ApplyRows(std::vector<TArticle*> rows, bool select, bool keepPosition);
  void StopJob();
  void Detach();
  void ShowBusyText(const QString& text);
  void UpdatePanels();
  void SetPanel(int panel, const QString& text, const QString& hint);
  void RepaintSoon();
  // The list's refresh state as the cells and titles show it (read when the list lock is free).
  void ReadRefreshState();
  void SaveClosingState();

  TMainHost* host_;
  TGroup* group_;
  TArtList* list_ = nullptr;
  TGridModel* model_;
  TGridView* grid_;
  QLabel* panels_[6] = {};
  QString hints_[6];
  QMenu* viewMenu_ = nullptr;
  QMenu* articlesMenu_ = nullptr;
  QMenu* popup_ = nullptr;
  TGroupCommands* commands_ = nullptr;
  QMenu* showFlags_ = nullptr;
  QMenu* hideFlags_ = nullptr;
  QMenu* showServers_ = nullptr;
  QMenu* hideServers_ = nullptr;
  QAction* singleRow_ = nullptr;
  QAction* hideNoFile_ = nullptr;
  QAction* viewItems_[4] = {};
  QAction* sortItems_[5] = {};

  std::string letters_;        // one letter per grid column (logical order)
  std::vector<int> servers_;   // server index of each server column
  std::vector<std::string> serverNames_;
  int viewMode_ = 0;
  int sortMode_ = 0;
  bool closing_ = false;
  bool resetPosition_ = false;
  bool placed_ = false;
  QString filterText_;
  QFont gridFont_;
  QIcon available_;

  // Painting: whether the current paint holds the article lock, and what the cells on
  // screen showed when it was last held (painted while a writer keeps the lock).
  bool paintLocked_ = false;
  struct TCellShot {
    QString text;
    int slot = 0;
    int server = 0;
  };
  QHash<quint64, TCellShot> shots_;
  bool repaintQueued_ = false;
  bool refreshing_ = false;
  uint32_t done_ = 0;

  // Rows built or sorted off the main thread.
  std::unique_ptr<TRowJob> job_;
  int pending_ = 0;  // 0 none, 1 a sort, 2 a rebuild asked for while the job runs
  bool pendingKeep_ = false;
  QString busyText_;
  int rowsApplied_ = 0;

  // The idle update's article count and selection summary.
  int32_t articleCount_ = 0;
  TSelectionSummary selection_;
  int selectionFirst_ = -2, selectionLast_ = -2;
  int64_t selectionStamp_ = 0;
};

}  // namespace skerry
