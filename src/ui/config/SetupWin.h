#pragma once

// The configuration window: a child window of the main window with a tree on
// its left (root "Configuration" with one node per server, root "Newsgroups"
// with one node per subscribed group), the page of the selected node on its
// right ("Configuration", "Server setup", "Newsgroups", "Group setup") and
// three buttons below that act on the selection.
//
// The main window creates it and makes it a child with TMainHost::CreateChild;
// it calls IdleRefresh on every idle moment; F1 finds the help context of the
// page shown in the pages' "helpContext" property. The
// window keeps its place in section "SetupWin" of the settings file and tells
// the host ConfigWindowClosed when it closes (it is then deleted with its
// sub-window).

#include <QFontMetrics>
#include <QIcon>
#include <QWidget>
#include <vector>

#include "ui/common/MainHost.h"
#include "ui/common/Pictures.h"
#include "ui/config/SetupDialogs.h"
#include "ui/config/SetupLogic.h"

class QMdiSubWindow;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace skerry {

class TGroup;
class TGroupPage;
class TNewsgroupsPage;
class TOptionsPage;
class TServer;
class TServerPage;

// A group node's text within `width` pixels: the name and its caption (the
// counts of an open group, or the cache description of a closed one) when
// they fit; else the name shortened in its middle, followed by the counts of
// an open group (a closed group's whole name keeps what fits of its
// description). The full text stays the node's tool tip.
QString FitGroupNodeText(const QFontMetrics& fm, int width, const QString& name, const QString& caption);

class TfrmSetupWin : public QWidget, public IIdleWindow {
  Q_OBJECT
 public:
  explicit TfrmSetupWin(TMainHost* host, QWidget* parent = nullptr);
  ~TfrmSetupWin() override;

  // The main window's idle handler: IdleUpdate.
  void IdleRefresh() override { IdleUpdate(); }

  // Page numbers of pgcControl.
  enum TPage { kPageConfiguration = 0, kPageServer = 1, kPageNewsgroups = 2, kPageGroup = 3 };

  // The idle refresh: status display, server icons, buttons, group node texts.
  void IdleUpdate();
  // Help context of the page (and sub-page) shown.
  int HelpContext() const;

  TServer* CurrentServer() const { return currentServer_; }
  TGroup* CurrentGroup() const { return currentGroup_; }
  bool Paused() const { return paused_; }
  TMainHost* Host() const { return host_; }

  // The commands of the two buttons by their tags (also a double click on a node).
  void DoClick();
  void EditClick();
  void HelpClick();

  // The dialogs the pages open; tests replace them.
  TSetupDialogs dialogs;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void BuildTree();
  QTreeWidgetItem* AddServerNode(TServer* server);
  QTreeWidgetItem* AddGroupNode(TGroup* group);
  QTreeWidgetItem* NodeOf(const TServer* server) const;
  QTreeWidgetItem* NodeOf(const TGroup* group) const;
  static int KindOf(const QTreeWidgetItem* item);
  static TServer* ServerOf(const QTreeWidgetItem* item);
  static TGroup* GroupOf(const QTreeWidgetItem* item);
  void SelectNode(QTreeWidgetItem* item);

  void TreeSelectionChanged();
  void ShowPage(int page);
  void PageChanged();
  void SetButtons();
  void RefreshGroupNodes();
  // The room for a group node's text in the tree.
  int GroupNodeTextWidth(const QTreeWidgetItem* node) const;
  void UpdateServerIcons();
  void UpdateColumnsAfterServers();

  void NewServer();
  void RemoveServerNode();
  void Subscribe();
  void Unsubscribe();
  void OpenSelectedGroups();
  bool AnyListOpen() const;

  // The least size: the tree at its least width beside the widest page.
  void UpdateMinimumSize();
  void ApplyPlace();
  void RememberPlace();
  QWidget* Frame() const;  // the sub-window when there is one, else this window
  void WatchSubWindow();

  TMainHost* host_;
  TServer* currentServer_ = nullptr;
  TGroup* currentGroup_ = nullptr;
  bool paused_ = false;
  bool busy_ = false;  // a command runs (disconnecting lets events in meanwhile)
  TSetupPlace place_;
  bool placeApplied_ = false;
  int nodeTextWidth_ = -1;  // the tree width the group node texts were fitted to
  bool maximised_ = false;
  int guard_ = 0;  // selection and page changes made by the window itself
  int editTag_ = 0;
  int pageMinimum_ = 0;  // the least width of everything beside the tree
  QMdiSubWindow* watched_ = nullptr;
  QIcon pictures_[kPicAvailable + 1];
  std::vector<int> shownIcons_;

  QTreeWidget* trvServers;
  QTreeWidgetItem* serversRoot_;
  QTreeWidgetItem* groupsRoot_;
  QTabWidget* pgcControl;
  TOptionsPage* optionsPage_;
  TServerPage* serverPage_;
  TNewsgroupsPage* newsgroupsPage_;
  TGroupPage* groupPage_;
  QWidget* pnlBottom;
  QPushButton *btnDo, *btnEdit, *btnHelp;
};

}  // namespace skerry
