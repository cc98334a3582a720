/*
 * Runs the configuration window: a tree of servers and newsgroups on the left, four pages on the
 * right and a button panel below. Selecting a node shows its page, and changing the page selects a
 * fitting node; guard_ mutes the signals of changes the code makes itself, so the two do not chase
 * each other. SetButtons derives the captions and editTag_ from the selected node, and DoClick and
 * EditClick act on them. IdleUpdate polls servers and groups for changes to show. The window's
 * place is applied at the first show, tracked while it is normal, and written on closing.
 */
#include "ui/config/SetupWin.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "articles/ArtListList.h"
#include "foundation/ErrorLog.h"
#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "foundation/UiBridge.h"
#include "groups/Group.h"
#include "groups/GroupList.h"
#include "nntp/Server.h"
#include "nntp/ServerEdit.h"
#include "platform/Files.h"
#include "ui/common/Help.h"
#include "ui/common/Metrics.h"
#include "ui/common/MainHost.h"
#include "ui/common/Pictures.h"
#include "ui/config/ConfigWidgets.h"
#include "ui/config/SetupLogic.h"
#include "ui/config/GroupPage.h"
#include "ui/config/NewsgroupsPage.h"
#include "ui/config/OptionsPage.h"
#include "ui/config/ServerPage.h"
#include "ui/scanner/DBEditor.h"

namespace skerry {

namespace {

// KindOf adds -1 for "no item", which the switches over the kind leave to their default branch.
enum TNodeKind { kServersRoot = 0, kGroupsRoot = 1, kServerNode = 2, kGroupNode = 3 };
constexpr int kKindRole = Qt::UserRole;
constexpr int kObjectRole = Qt::UserRole + 1;
// Set on a group node while its article list is open, so that RefreshGroupNodes can notice the
// list closing.
constexpr int kWasOpenRole = Qt::UserRole + 2;
constexpr const char* kSection = "SetupWin";

// The bottom panel: btnEdit centred, btnDo centred left of it, btnHelp centred right of it.
class TButtonPanel : public QWidget {
 public:
  // The pointers are taken by reference: the panel creates the buttons and fills in the window's
  // own members, which are therefore usable only after this constructor has run.
  TButtonPanel(QWidget* parent, QPushButton*& doButton, QPushButton*& edit, QPushButton*& help) : QWidget(parent) {
    setObjectName("pnlBottom");
    doButton = buttons_[0] = new QPushButton("GoTo", this);
    edit = buttons_[1] = new QPushButton("New", this);
    help = buttons_[2] = new QPushButton("&Help", this);
    doButton->setObjectName("btnDo");
    edit->setObjectName("btnEdit");
    help->setObjectName("btnHelp");
    doButton->setDefault(true);
    doButton->setAutoDefault(true);
  }
  QSize sizeHint() const override {
    const QSize b = ButtonSize();
    return {b.width() * 4, b.height() + 2 * Margin()};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const QSize b = ButtonSize();
    const int y = (height() - b.height()) / 2;
    // For a width of 600 and buttons of 100, btnEdit starts at 250, btnDo at (250 - 100) / 2 = 75
    // and btnHelp at 350 + (600 - 350 - 100) / 2 = 425.
    const int editLeft = (width() - b.width()) / 2;
    buttons_[1]->setGeometry(editLeft, y, b.width(), b.height());
    buttons_[0]->setGeometry((editLeft - b.width()) / 2, y, b.width(), b.height());
    const int rightStart = editLeft + b.width();
    buttons_[2]->setGeometry(rightStart + (width() - rightStart - b.width()) / 2, y, b.width(), b.height());
  }

 private:
  int Margin() const { return fontMetrics().height() / 2; }
  // One size for all three buttons, taken from the widest and the tallest.
  QSize ButtonSize() const {
    int w = 0, h = 0;
    for (QPushButton* b : buttons_) {
      w = std::max(w, b->sizeHint().width());
      h = std::max(h, b->sizeHint().height());
    }
    // Room for the longest caption any of them takes.
    w = std::max(w, fontMetrics().horizontalAdvance("UnSubscribe") + 3 * fontMetrics().height());
    return {w, h};
  }
  QPushButton* buttons_[3];
};

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A node's text, whole in its hint too (a narrow tree cuts long names short).
void SetNodeText(QTreeWidgetItem* node, const QString& text, const QString& full = QString()) {
  // The hint is compared as well as the text, because a name cut short can look the same while the
  // full text behind it has changed.
  if (node->text(0) == text && node->toolTip(0) == (full.isEmpty() ? text : full)) return;
  node->setText(0, text);
  node->setToolTip(0, full.isEmpty() ? text : full);
  node->setData(0, Qt::AccessibleTextRole, full.isEmpty() ? text : full);
}

// Holds a flag true for the length of a scope, early returns included. It clears the flag rather
// than restoring the former value, so the callers test the flag first and do not nest.
struct TBusy {
  explicit TBusy(bool& flag) : flag_(flag) { flag_ = true; }
  ~TBusy() { flag_ = false; }
  bool& flag_;
};

}  // namespace

TSetupDialogs TSetupDialogs::Desktop(QWidget* parent) {
  // The lambdas keep the bare parent pointer, so the result must not be called after that widget
  // is gone. driveDbEditor stays unset here; the window's constructor supplies it.
  TSetupDialogs d;
  d.inputText = [parent](const QString& caption, const QString& prompt) -> std::optional<QString> {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, QString(), &ok);
    // Cancelling is told apart from accepting an empty text: the former gives nullopt, the latter
    // an empty string.
    if (!ok) return std::nullopt;
    return text;
  };
  d.chooseDirectory = [parent](const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, title, start);
  };
  d.chooseFont = [parent](const QFont& start) -> std::optional<QFont> {
    bool ok = false;
    const QFont f = QFontDialog::getFont(&ok, start, parent, "Font", QFontDialog::ScalableFonts |
                                                                         QFontDialog::NonScalableFonts |
                                                                         QFontDialog::ProportionalFonts |
                                                                         QFontDialog::MonospacedFonts);
    if (!ok) return std::nullopt;
    return f;
  };
  return d;
}

// Builds the window in an order the steps depend on: the dialogs before the context that points to
// them, the pictures before the tree that shows them, the button panel before the connections to
// its buttons, and the tree before the first selection. The host may be null; the icons are then
// empty.
TfrmSetupWin::TfrmSetupWin(TMainHost* host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName("frmSetupWin");
  SetHelpContext(this, kHelpSetupWin);
  setWindowTitle("Configuration");
  dialogs = TSetupDialogs::Desktop(this);
  dialogs.driveDbEditor = [this](const QString& databaseName) {
    TfrmDBEditor::Edit(host_, databaseName.toStdString(), this);
  };
  for (int i : {kPicServerUnavailable, kPicServerAvailable, kPicServerConnected, kPicAvailable})
    pictures_[i] = host_ ? host_->Picture(i) : QIcon();
  // The pages get the address of the dialogs member, not a copy, so a function replaced there
  // later is the one they find through it.
  const TSetupContext context{host_, &dialogs};

  trvServers = new QTreeWidget(this);
  trvServers->setObjectName("trvServers");
  trvServers->setAccessibleName("Servers and newsgroups");
  trvServers->setHeaderHidden(true);
  trvServers->setSelectionMode(QAbstractItemView::SingleSelection);
  trvServers->setEditTriggers(QAbstractItemView::NoEditTriggers);
  trvServers->setUniformRowHeights(true);
  // Leaves a double-click to itemActivated, which runs DoClick, instead of also folding the node.
  trvServers->setExpandsOnDoubleClick(false);
  // A cut name keeps its end: a group's counts, the number of a server.
  trvServers->setTextElideMode(Qt::ElideMiddle);

  pgcControl = new QTabWidget(this);
  pgcControl->setObjectName("pgcControl");
  pgcControl->setAccessibleName("Pages");
  optionsPage_ = new TOptionsPage(context);
  serverPage_ = new TServerPage;
  newsgroupsPage_ = new TNewsgroupsPage;
  groupPage_ = new TGroupPage(context);
  newsgroupsPage_->SetAvailableIcon(pictures_[kPicAvailable]);
  // The sub-pages scroll on their own (ConfigWidgets.h), under their tabs and headers.
  pgcControl->addTab(optionsPage_, "Configuration");
  pgcControl->addTab(serverPage_, "Server setup");
  pgcControl->addTab(newsgroupsPage_, "Newsgroups");
  pgcControl->addTab(groupPage_, "Group setup");

  pnlBottom = new TButtonPanel(this, btnDo, btnEdit, btnHelp);

  auto* v = new QVBoxLayout(this);
  SetPageMargins(v, this);
  auto* h = new QHBoxLayout;
  h->addWidget(trvServers);
  h->addWidget(pgcControl, 1);
  v->addLayout(h, 1);
  v->addWidget(pnlBottom);
  // The starting width must be set before UpdateMinimumSize, which subtracts the tree's width from
  // the row's. Later resizes adjust it through TreeWidthFor.
  trvServers->setFixedWidth(static_cast<int>(249 * PixelUnit(this)));
  UpdateMinimumSize();

  connect(trvServers, &QTreeWidget::currentItemChanged, this, [this] { TreeSelectionChanged(); });
  connect(trvServers, &QTreeWidget::itemActivated, this, [this] { DoClick(); });
  connect(pgcControl, &QTabWidget::currentChanged, this, [this] {
    // Page changes made by ShowPage end here; their callers load the page themselves. A tab chosen
    // by the user goes on.
    if (guard_ > 0) return;
    PageChanged();
    SetButtons();
  });
  connect(btnDo, &QPushButton::clicked, this, &TfrmSetupWin::DoClick);
  connect(btnEdit, &QPushButton::clicked, this, &TfrmSetupWin::EditClick);
  connect(btnHelp, &QPushButton::clicked, this, &TfrmSetupWin::HelpClick);
  connect(serverPage_, &TServerPage::nameChanged, this, [this](TServer* s) {
    // The server may have no node at this moment, hence the test.
    if (QTreeWidgetItem* n = NodeOf(s)) SetNodeText(n, Q(s->Name()));
    UpdateColumnsAfterServers();
  });
  connect(serverPage_, &TServerPage::availabilityChanged, this, [this] {
    UpdateServerIcons();
    SetButtons();
  });
  connect(newsgroupsPage_, &TNewsgroupsPage::selectionChanged, this, &TfrmSetupWin::SetButtons);
  connect(newsgroupsPage_, &TNewsgroupsPage::groupActivated, this, &TfrmSetupWin::OpenSelectedGroups);

  // The stored place (applied to the sub-window once there is one).
  if (gTIni && gTIni->ValueExists(kSection, "Right")) {
    place_.Left = static_cast<int32_t>(gTIni->ReadInteger(kSection, "Left", 0));
    place_.Top = static_cast<int32_t>(gTIni->ReadInteger(kSection, "Top", 0));
    place_.Right = static_cast<int32_t>(gTIni->ReadInteger(kSection, "Right", 0));
    place_.Bottom = static_cast<int32_t>(gTIni->ReadInteger(kSection, "Bottom", 0));
  }
  BuildTree();
  // First show: the "Configuration" page, the servers root expanded with its first server selected.
  ++guard_;
  pgcControl->setCurrentIndex(kPageConfiguration);
  --guard_;
  optionsPage_->LoadGlobals();
  serversRoot_->setExpanded(true);
  groupsRoot_->setExpanded(true);
  // SelectNode mutes the tree's signal, so TreeSelectionChanged is called by hand afterwards. It
  // turns to the server page when there is a server, and otherwise stays on "Configuration".
  SelectNode(serversRoot_->childCount() > 0 ? serversRoot_->child(0) : serversRoot_);
  TreeSelectionChanged();
  RefreshGroupNodes();
}

TfrmSetupWin::~TfrmSetupWin() = default;

// ---------------------------------------------------------------------------------------------
// Tree

void TfrmSetupWin::BuildTree() {
  // The nodes follow the order of gServerList and gSubList. Either list may be null, which leaves
  // its root without children.
  serversRoot_ = new QTreeWidgetItem(trvServers, QStringList("Configuration"));
  serversRoot_->setData(0, kKindRole, kServersRoot);
  if (gServerList)
    for (int i = 0; i < gServerList->Count(); ++i) AddServerNode(gServerList->Items(i));
  groupsRoot_ = new QTreeWidgetItem(trvServers, QStringList("Newsgroups"));
  groupsRoot_->setData(0, kKindRole, kGroupsRoot);
  if (gSubList)
    for (int i = 0; i < gSubList->Count(); ++i) AddGroupNode(gSubList->Items(i));
  UpdateServerIcons();
}

QTreeWidgetItem* TfrmSetupWin::AddServerNode(TServer* server) {
  auto* item = new QTreeWidgetItem(serversRoot_);
  SetNodeText(item, Q(server->Name()));
  item->setData(0, kKindRole, kServerNode);
  // The node keeps the address as a number and does not own the server. It has to be deleted
  // before or together with the server, since ServerOf turns the number back into a pointer for
  // callers to use.
  item->setData(0, kObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(server)));
  return item;
}

QTreeWidgetItem* TfrmSetupWin::AddGroupNode(TGroup* group) {
  auto* item = new QTreeWidgetItem(groupsRoot_);
  SetNodeText(item, Q(group->Name));
  item->setData(0, kKindRole, kGroupNode);
  // Same role as a server's address; the kind stored beside it tells which type it is.
  item->setData(0, kObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(group)));
  return item;
}

int TfrmSetupWin::KindOf(const QTreeWidgetItem* item) { return item ? item->data(0, kKindRole).toInt() : -1; }

TServer* TfrmSetupWin::ServerOf(const QTreeWidgetItem* item) {
  // The kind is checked before the cast, because a group's address sits in the same role and would
  // otherwise be taken for a server.
  return KindOf(item) == kServerNode ? reinterpret_cast<TServer*>(item->data(0, kObjectRole).value<quintptr>())
                                     : nullptr;
}

TGroup* TfrmSetupWin::GroupOf(const QTreeWidgetItem* item) {
  return KindOf(item) == kGroupNode ? reinterpret_cast<TGroup*>(item->data(0, kObjectRole).value<quintptr>())
                                    : nullptr;
}

QTreeWidgetItem* TfrmSetupWin::NodeOf(const TServer* server) const {
  // Compares addresses without reading the server passed in, so PageChanged can use it to ask
  // whether a remembered server still has a node.
  for (int i = 0; i < serversRoot_->childCount(); ++i)
    if (ServerOf(serversRoot_->child(i)) == server) return serversRoot_->child(i);
  return nullptr;
}

QTreeWidgetItem* TfrmSetupWin::NodeOf(const TGroup* group) const {
  for (int i = 0; i < groupsRoot_->childCount(); ++i)
    if (GroupOf(groupsRoot_->child(i)) == group) return groupsRoot_->child(i);
  return nullptr;
}

void TfrmSetupWin::SelectNode(QTreeWidgetItem* item) {
  if (!item || trvServers->currentItem() == item) return;
  // A counter rather than a flag, so that a guarded section inside another does not lift the guard
  // too early.
  ++guard_;
  trvServers->setCurrentItem(item);
  --guard_;
}

void TfrmSetupWin::TreeSelectionChanged() {
  if (guard_ > 0) return;
  QTreeWidgetItem* item = trvServers->currentItem();
  switch (KindOf(item)) {
    case kServersRoot: ShowPage(kPageConfiguration); break;
    case kGroupsRoot: ShowPage(kPageNewsgroups); break;
    case kServerNode:
      // Remembered before PageChanged runs, which reads currentServer_ to decide what the page
      // shows.
      currentServer_ = ServerOf(item);
      ShowPage(kPageServer);
      break;
    case kGroupNode:
      currentGroup_ = GroupOf(item);
      ShowPage(kPageGroup);
      break;
    default: return;
  }
  // ShowPage has muted the tab signal, so the page is filled and the buttons are set from here.
  PageChanged();
  SetButtons();
}

void TfrmSetupWin::ShowPage(int page) {
  // Turns the page without loading it; the caller follows with PageChanged or fills the page
  // directly.
  ++guard_;
  pgcControl->setCurrentIndex(page);
  --guard_;
}

void TfrmSetupWin::PageChanged() {
  // The way back from page to tree: selects the node that belongs to the current page, muted
  // through SelectNode, and loads the page's contents.
  switch (pgcControl->currentIndex()) {
    case kPageConfiguration:
      SelectNode(serversRoot_);
      optionsPage_->LoadGlobals();
      break;
    case kPageServer:
      if (gServerList && gServerList->Count() > 0) {
        // A server that was removed, or none chosen yet, gives way to the first in the tree.
        if (!currentServer_ || !NodeOf(currentServer_)) currentServer_ = ServerOf(serversRoot_->child(0));
        SelectNode(NodeOf(currentServer_));
        serverPage_->SetServer(currentServer_);
      } else {
        // Turning to the server page with no servers starts a new one. NewServer shows the page
        // under the guard, so this does not come back here.
        NewServer();
      }
      break;
    case kPageNewsgroups:
      SelectNode(groupsRoot_);
      newsgroupsPage_->RefreshGrid();
      break;
    case kPageGroup:
      if (trvServers->currentItem() == groupsRoot_ || !gSubList || gSubList->Count() == 0 || !currentGroup_ ||
          !NodeOf(currentGroup_)) {
        // Coming from the Newsgroups root, or without a remembered group that still has a node,
        // the page shows the list's default group and the tree selection stays where it is.
        currentGroup_ = gSubList ? gSubList->Default() : nullptr;
      } else {
        SelectNode(NodeOf(currentGroup_));
      }
      groupPage_->SetGroup(currentGroup_);
      break;
    default: break;
  }
}

bool TfrmSetupWin::AnyListOpen() const { return gArtListList && gArtListList->Count() > 0; }

void TfrmSetupWin::SetButtons() {
  QTreeWidgetItem* item = trvServers->currentItem();
  // Touches a button only when something differs, since IdleUpdate comes here repeatedly while the
  // Newsgroups root is selected.
  auto set = [](QPushButton* b, const QString& caption, bool enabled) {
    if (b->text() != caption) b->setText(caption);
    if (b->isEnabled() != enabled) b->setEnabled(enabled);
  };
  switch (KindOf(item)) {
    case kServersRoot:
      set(btnDo, paused_ ? "Resume" : "Pause", true);
      set(btnEdit, "New server", !AnyListOpen() && (!gServerList || gServerList->Count() < kMaxUserServers));
      // editTag_ tells EditClick what btnEdit currently offers: 0 new server, 1 remove, 2
      // subscribe, 3 unsubscribe. It has to change together with the caption.
      editTag_ = 0;
      break;
    case kGroupsRoot: {
      // The root can stay selected while the group page is shown, so "Open" also asks for the
      // Newsgroups page to be in front.
      const bool selection = newsgroupsPage_->HasListedSelection();
      set(btnEdit, "Subscribe", selection);
      set(btnDo, "Open", selection && pgcControl->currentIndex() == kPageNewsgroups);
      editTag_ = 2;
      break;
    }
    case kServerNode: {
      TServer* s = ServerOf(item);
      set(btnDo, ServerDoCaption(s->State()), ServerDoEnabled(*s));
      set(btnEdit, "Remove", !AnyListOpen());
      editTag_ = 1;
      break;
    }
    case kGroupNode: {
      TGroup* g = GroupOf(item);
      set(btnDo, "Open", true);
      set(btnEdit, "UnSubscribe", !(gArtListList && gArtListList->IsOpen(g->Name)));
      editTag_ = 3;
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------
// Commands

void TfrmSetupWin::DoClick() {
  // Disconnecting keeps the window's events running; a second command waits for it to end.
  if (busy_) return;
  // EditClick tests the same flag, so a server cannot be removed from this window while its
  // Disconnect below is still running events.
  const TBusy busy(busy_);
  QTreeWidgetItem* item = trvServers->currentItem();
  switch (KindOf(item)) {
    case kServerNode: {
      TServer* s = ServerOf(item);
      currentServer_ = s;
      ShowPage(kPageServer);
      serverPage_->SetServer(s);
      // An available server is connected; in the other states the command means stop, whether the
      // server is connecting, retrying or connected.
      if (s->IsAvailable()) {
        s->StartConnection();
      } else {
        // Override cursors stack, so each set needs its restore, or the wait cursor would remain.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        s->Disconnect();
        QApplication::restoreOverrideCursor();
      }
      UpdateServerIcons();
      break;
    }
    case kGroupNode: {
      TGroup* g = GroupOf(item);
      currentGroup_ = g;
      ShowPage(kPageGroup);
      groupPage_->SetGroup(g);
      if (host_) host_->OpenGroupWindow(g);
      break;
    }
    case kServersRoot:
      if (!gServerList) break;
      // paused_ is this window's own record of the last command; SetButtons turns it into "Resume"
      // or "Pause".
      if (paused_) {
        gServerList->Resume();
        paused_ = false;
      } else {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        gServerList->DisconnectAll();
        QApplication::restoreOverrideCursor();
        paused_ = true;
      }
      UpdateServerIcons();
      break;
    case kGroupsRoot: OpenSelectedGroups(); break;
    default: break;
  }
  SetButtons();
}

void TfrmSetupWin::EditClick() {
  if (busy_) return;
  const TBusy busy(busy_);
  // Goes by the tag of the last SetButtons rather than by the node, so the action is the one the
  // caption announced.
  switch (editTag_) {
    case 0: NewServer(); break;
    case 1: RemoveServerNode(); break;
    case 2: Subscribe(); break;
    case 3: Unsubscribe(); break;
    default: break;
  }
  SetButtons();
}

void TfrmSetupWin::HelpClick() { ShowHelp(HelpContext()); }

int TfrmSetupWin::HelpContext() const {
  // The server and group pages have tabs of their own and answer for the one in front.
  switch (pgcControl->currentIndex()) {
    case kPageConfiguration: return kHelpSetupWin;
    case kPageServer: return serverPage_->HelpContext();
    case kPageNewsgroups: return kHelpNewsgroups;
    case kPageGroup: return groupPage_->HelpContext();
    default: return kHelpSetupWin;
  }
}

void TfrmSetupWin::NewServer() {
  std::string why;
  // Repeats the conditions under which SetButtons enables "New server", because PageChanged also
  // calls this without the button.
  if (AnyListOpen() || !gServerList || gServerList->Count() >= kMaxUserServers) {
    Ui().shell->Beep();
    return;
  }
  ShowPage(kPageServer);
  TServer* s = CreateServer(why);
  if (!s) {
    Ui().shell->Beep();
    return;
  }
  currentServer_ = s;
  QTreeWidgetItem* node = AddServerNode(s);
  serversRoot_->setExpanded(true);
  // Muted, so the page is loaded once, by SetServer below, and not a second time through
  // TreeSelectionChanged.
  SelectNode(node);
  UpdateServerIcons();
  UpdateColumnsAfterServers();
  serverPage_->ShowConfigTab();
  serverPage_->SetServer(s);
  serverPage_->FocusName();
}

void TfrmSetupWin::RemoveServerNode() {
  if (AnyListOpen()) {
    Ui().shell->Beep();
    return;
  }
  // The node and server are taken before anything changes; a selected node that is not a server
  // ends the command.
  QTreeWidgetItem* item = trvServers->currentItem();
  TServer* s = ServerOf(item);
  if (!s) return;
  // With kGfNoConfirmations set the question is skipped and the removal goes ahead.
  if (!(gGlobalFlags & kGfNoConfirmations) &&
      !Ui().dialogs->ConfirmYesNo("Are you sure you want to remove newsserver \"" + s->Name() + "\"?"))
    return;
  // Both the remembered pointer and the page let go of the server before it is removed, so neither
  // can reach it afterwards.
  if (currentServer_ == s) currentServer_ = nullptr;
  serverPage_->SetServer(nullptr);
  // The node goes first, so that nothing reaches the server while its connections end.
  ++guard_;
  delete item;
  --guard_;
  std::string why;
  if (!RemoveServer(s, why)) Ui().shell->Beep();
  // The remembered pictures go by row. After removing row 0 of three, the old entries would
  // describe the wrong servers, so all are forgotten and set again.
  shownIcons_.clear();
  UpdateServerIcons();
  UpdateColumnsAfterServers();
  TreeSelectionChanged();
}

void TfrmSetupWin::UpdateColumnsAfterServers() {
  // The grid has room for a column per server. When another page is in front nothing is done, as
  // PageChanged refreshes the grid on turning to it.
  if (pgcControl->currentIndex() == kPageNewsgroups) newsgroupsPage_->RefreshGrid();
}

void TfrmSetupWin::Subscribe() {
  if (!gSubList || !gGroupList) return;
  bool any = false;
  for (const std::string& name : newsgroupsPage_->SelectedGroups()) {
    // Groups already subscribed are passed over, so they get no second node.
    if (gSubList->Find(name)) continue;
    TGroup* g = gSubList->Subscribe(name);
    if (!g) continue;
    AddGroupNode(g);
    // With several groups selected, the last one newly subscribed ends up as the current group.
    currentGroup_ = g;
    groupPage_->SetGroup(g);
    any = true;
  }
  groupsRoot_->setExpanded(true);
  if (any) {
    gGroupList->SubscriptionsChanged();
    // Marks the captions as outdated; the next IdleUpdate then fits the text of the new nodes.
    if (gArtListList) gArtListList->SetDirty();
    if (pgcControl->currentIndex() == kPageNewsgroups) newsgroupsPage_->RefreshGrid();
  }
}

void TfrmSetupWin::Unsubscribe() {
  QTreeWidgetItem* item = trvServers->currentItem();
  TGroup* g = GroupOf(item);
  // An open article list blocks this, matching the disabled button.
  if (!g || !gSubList || (gArtListList && gArtListList->IsOpen(g->Name))) return;
  // The name is built while the group still exists. A cache file that cannot be deleted is logged
  // and does not stop the unsubscribing.
  const std::string cache = GroupCacheFileName(g->Name);
  if (FileExists(cache) && std::remove(cache.c_str()) != 0)
    LogError("The cache file \"" + cache + "\" could not be deleted: " + std::strerror(errno));
  if (currentGroup_ == g) currentGroup_ = nullptr;
  groupPage_->SetGroup(nullptr);
  // If the list refuses, the node stays. Otherwise it is deleted under the guard, and no node may
  // be asked for its group in between, as this one still holds the old address.
  if (!gSubList->Unsubscribe(g)) return;
  ++guard_;
  delete item;
  --guard_;
  if (gGroupList) gGroupList->SubscriptionsChanged();
  TreeSelectionChanged();
}

void TfrmSetupWin::OpenSelectedGroups() {
  if (!gSubList || !host_) return;
  // The selected groups, subscribed first where needed; one window each, as many as the toolbar has buttons for.
  int opened = 0;
  for (const std::string& name : newsgroupsPage_->SelectedGroups()) {
    // Counts windows asked for, not names looked at: a group that could not be subscribed does not
    // use up one of the ten.
    if (opened == 10) break;
    TGroup* g = gSubList->Find(name);
    if (!g) {
      g = gSubList->Subscribe(name);
      if (!g) continue;
      AddGroupNode(g);
      if (gGroupList) gGroupList->SubscriptionsChanged();
    }
    currentGroup_ = g;
    host_->OpenGroupWindow(g);
    ++opened;
  }
  groupsRoot_->setExpanded(true);
}

// ---------------------------------------------------------------------------------------------
// Idle refresh

void TfrmSetupWin::UpdateServerIcons() {
  const int n = serversRoot_->childCount();
  // New rows start at -1, which matches no picture, so their icon is set below; rows already known
  // keep their entry. This relies on new servers being appended at the end.
  shownIcons_.resize(static_cast<size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    QTreeWidgetItem* node = serversRoot_->child(i);
    const TServer* s = ServerOf(node);
    if (!s) continue;
    const int pic = ServerPicture(s->State(), s->IsAvailable());
    // Runs on every idle pass, so a node is touched only when its picture changes.
    if (shownIcons_[static_cast<size_t>(i)] != pic) {
      shownIcons_[static_cast<size_t>(i)] = pic;
      node->setIcon(0, pictures_[pic]);
      node->setData(0, Qt::AccessibleDescriptionRole,
                    pic == kPicServerConnected ? "connected" : pic == kPicServerAvailable ? "available" : "not available");
    }
  }
}

QString FitGroupNodeText(const QFontMetrics& fm, int width, const QString& name, const QString& caption) {
  const QString full = name + caption;
  // A width of 0 or less gives the text uncut.
  if (width <= 0 || fm.horizontalAdvance(full) <= width) return full;
  // The counts of an open group are short and always shown; the long text of a
  // closed one gives way to the name. The name keeps its start and its end,
  // where groups that share a hierarchy differ.
  const bool counts = caption.startsWith(QLatin1String(" ("));
  // A closed group's name that fits keeps what fits of its description after it (the counts first).
  if (!counts && fm.horizontalAdvance(name) <= width) return fm.elidedText(full, Qt::ElideRight, width);
  // With a width of 100 and counts that take 30, the name is cut to 70 and the counts follow
  // whole.
  const int room = counts ? width - fm.horizontalAdvance(caption) : width;
  // Too narrow even for a few letters of the name: name and caption are then cut as one text.
  if (room < fm.horizontalAdvance(QStringLiteral("alt\u2026"))) return fm.elidedText(full, Qt::ElideMiddle, width);
  return fm.elidedText(name, Qt::ElideMiddle, room) + (counts ? caption : QString());
}

int TfrmSetupWin::GroupNodeTextWidth(const QTreeWidgetItem* node) const {
  // The node's indentation and the item's text margins come off the tree's width.
  const int margin = 2 * (trvServers->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, trvServers) + 1);
  // A group node has one parent, so its depth is 1; decorated roots add one more step. With an
  // indentation of 20, a viewport of 249 and a margin of 6, the text gets 249 - 40 - 6 = 203.
  int depth = 0;
  for (const QTreeWidgetItem* p = node->parent(); p; p = p->parent()) ++depth;
  const int indent = (depth + (trvServers->rootIsDecorated() ? 1 : 0)) * trvServers->indentation();
  return trvServers->viewport()->width() - indent - margin;
}

void TfrmSetupWin::RefreshGroupNodes() {
  // Kept so that IdleUpdate can tell when the tree has changed width and the texts must be fitted
  // again.
  nodeTextWidth_ = trvServers->viewport()->width();
  for (int i = 0; i < groupsRoot_->childCount(); ++i) {
    QTreeWidgetItem* node = groupsRoot_->child(i);
    TGroup* g = GroupOf(node);
    if (!g) continue;
    // The cache file was written when the group's list closed: its counts are read again.
    const bool open = gArtListList && gArtListList->IsOpen(g->Name);
    // True on the first refresh after closing only, since the role is overwritten in the next
    // line.
    if (!open && node->data(0, kWasOpenRole).toBool()) g->ResetDescription();
    node->setData(0, kWasOpenRole, open);
    const QString caption = Q(gArtListList ? gArtListList->GroupCaption(g) : g->Description());
    const QString text = Q(g->Name) + caption;
    QFont f = node->font(0);
    // A " (" anywhere in the full text, as the counts begin, makes the node bold. The font is
    // settled before measuring, because bold letters are wider and the text would be fitted
    // wrongly.
    const bool bold = text.contains(" (");
    if (f.bold() != bold) {
      f.setBold(bold);
      node->setFont(0, f);
    }
    SetNodeText(node, FitGroupNodeText(QFontMetrics(f), GroupNodeTextWidth(node), Q(g->Name), caption), text);
  }
}

void TfrmSetupWin::IdleUpdate() {
  // The status texts are polled only while the server page is in front.
  if (pgcControl->currentIndex() == kPageServer) serverPage_->UpdateStatus();
  UpdateServerIcons();
  QTreeWidgetItem* item = trvServers->currentItem();
  const int kind = KindOf(item);
  if (kind == kGroupsRoot) {
    if (gGroupList && gGroupList->ViewOutdated() && pgcControl->currentIndex() == kPageNewsgroups)
      newsgroupsPage_->RefreshGrid();
    SetButtons();
  } else if (kind == kServerNode) {
    const TServer* s = ServerOf(item);
    // Just btnDo follows the connection here; the selection has not changed, so editTag_ and
    // btnEdit are left alone.
    const QString caption = ServerDoCaption(s->State());
    if (btnDo->text() != caption) btnDo->setText(caption);
    const bool enabled = ServerDoEnabled(*s);
    if (btnDo->isEnabled() != enabled) btnDo->setEnabled(enabled);
  }
  if (gArtListList && gArtListList->Dirty()) {
    // Cleared before the refresh, so a mark set during it is kept for the next pass. The refresh
    // also covers a changed width, hence the else below.
    gArtListList->ClearDirty();
    RefreshGroupNodes();
  } else if (trvServers->viewport()->width() != nodeTextWidth_) {
    RefreshGroupNodes();  // the node texts fit the tree's new width
  }
}

// ---------------------------------------------------------------------------------------------
// Place, layout, activation, closing

QWidget* TfrmSetupWin::Frame() const {
  // Place and state belong to the MDI sub-window when there is one, otherwise to this widget
  // itself.
  if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) return sub;
  return const_cast<TfrmSetupWin*>(this);
}

void TfrmSetupWin::WatchSubWindow() {
  auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget());
  // Called on each change of parent and each show; the test keeps the filter and the connection
  // from being added twice for the same sub-window.
  if (sub == watched_) return;
  if (watched_) watched_->removeEventFilter(this);
  watched_ = sub;
  if (sub) {
    sub->installEventFilter(this);
    connect(sub, &QMdiSubWindow::aboutToActivate, this, [this] {
      if (host_) host_->UpdateToolbar(this);
      SetButtons();
    });
  }
}

void TfrmSetupWin::ApplyPlace() {
  if (placeApplied_) return;
  // Once per window: later shows keep what the user has arranged. It also lets eventFilter record
  // moves from here on; earlier ones would have overwritten the stored place before it was used.
  placeApplied_ = true;
  QWidget* frame = Frame();
  auto* sub = qobject_cast<QMdiSubWindow*>(frame);
  int clientWidth = frame->parentWidget() ? frame->parentWidget()->width() : frame->width();
  // Inside an MDI area the visible viewport counts, not the parent's width.
  if (sub && sub->mdiArea()) clientWidth = sub->mdiArea()->viewport()->width();
  const TSetupGeometry g = GeometryFromPlace(place_, clientWidth);
  if (!g.apply) {
    // A first start fills the frame, so that every page shows whole.
    if (sub && sub->mdiArea()) {
      const QSize area = sub->mdiArea()->viewport()->size();
      sub->setGeometry(0, 0, std::max(area.width(), sub->minimumSizeHint().width()),
                       std::max(area.height(), sub->minimumSizeHint().height()));
    }
    RememberPlace();
    return;
  }
  // Bottom is positive again here, and closeEvent puts the sign back if needed.
  place_ = g.place;
  QRect r(g.x, g.y, g.width, g.height);
  if (sub && sub->mdiArea() && !g.maximised) r = KeepInside(r, sub->mdiArea()->viewport()->rect());
  // The normal geometry is set before maximising, so that restoring the window returns to it.
  frame->setGeometry(r);
  if (g.maximised) {
    maximised_ = true;
    frame->showMaximized();
  }
}

void TfrmSetupWin::RememberPlace() {
  QWidget* frame = Frame();
  // A maximised or minimised frame is not recorded, so place_ keeps the last normal geometry.
  if (frame->isMaximized() || frame->isMinimized()) return;
  const QRect r = frame->geometry();
  // Right is x + width, not QRect::right(), which is one less: x 10 and width 300 give 310.
  // GeometryFromPlace subtracts to get the width back.
  place_ = TSetupPlace{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

bool TfrmSetupWin::eventFilter(QObject* watched, QEvent* e) {
  // Just looks on: the event goes to the base class and is not swallowed.
  if (watched == watched_ && (e->type() == QEvent::Move || e->type() == QEvent::Resize) && placeApplied_)
    RememberPlace();
  return QWidget::eventFilter(watched, e);
}

bool TfrmSetupWin::event(QEvent* e) {
  if (e->type() == QEvent::ParentChange) WatchSubWindow();
  if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) UpdateMinimumSize();
  // Without a sub-window this does the work of aboutToActivate; with one, the connection in
  // WatchSubWindow does, and this would repeat it.
  if (e->type() == QEvent::WindowActivate && !watched_) {
    if (host_) host_->UpdateToolbar(this);
    SetButtons();
  }
  return QWidget::event(e);
}

void TfrmSetupWin::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The least size is settled before ApplyPlace, which uses the sub-window's minimum for a first
  // start.
  UpdateMinimumSize();
  WatchSubWindow();
  ApplyPlace();
}

void TfrmSetupWin::UpdateMinimumSize() {
  QLayout* l = layout();
  QLayout* row = l && l->count() > 0 ? l->itemAt(0)->layout() : nullptr;  // the tree and the pages
  if (!row) return;
  // Brings the layout's cached sizes up to date before they are read.
  l->activate();
  // What the pages need beside the tree, and the least size with the tree at its least width:
  // every page keeps its controls' width (tall pages scroll), so the window fits a small frame.
  const int least = TreeLeastWidth(PixelUnit(this));
  const QSize all = l->totalMinimumSize();
  const QMargins m = l->contentsMargins();
  // The margins are included because TreeWidthFor is given the whole window's width. A row of 649
  // with a tree of 249 and margins of 9 each gives 418; with a least tree of 60 the window needs
  // 478.
  pageMinimum_ = row->minimumSize().width() - trvServers->width() + m.left() + m.right();
  const QSize minimum(std::max(pageMinimum_ + least, pnlBottom->minimumSizeHint().width() + m.left() + m.right()),
                      all.height());
  if (minimumSize() != minimum) setMinimumSize(minimum);
}

void TfrmSetupWin::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The result depends on the tree's present width as well as on the window's, so it is worked out
  // again at each resize.
  const int w = TreeWidthFor(width(), trvServers->width(), PixelUnit(this), pageMinimum_);
  if (w != trvServers->width()) trvServers->setFixedWidth(w);
}

void TfrmSetupWin::closeEvent(QCloseEvent* e) {
  QWidget* frame = Frame();
  // Does nothing while maximised, so place_ still holds the normal geometry and only the sign of
  // Bottom below records the state: 600 is stored as -600.
  RememberPlace();
  TSetupPlace p = place_;
  if (frame->isMaximized()) p.Bottom = -std::abs(p.Bottom);
  // A Right of 0 or less would be read back as no place at all, so it is not written.
  if (p.Right > 0 && gTIni) {
    gTIni->WriteInteger(kSection, "Left", p.Left);
    gTIni->WriteInteger(kSection, "Top", p.Top);
    gTIni->WriteInteger(kSection, "Right", p.Right);
    gTIni->WriteInteger(kSection, "Bottom", p.Bottom);
    gTIni->UpdateFile();
  }
  QWidget::closeEvent(e);
  // The host is told last, when the place has been stored and the base class has handled the
  // event.
  if (host_) host_->ConfigWindowClosed();
}

}  // namespace skerry
