// The configuration window through its widgets: servers, connections, the
// newsgroup list, the group settings and the option pages.

#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QAbstractItemView>
#include <QTableView>
#include <set>

#include "articles/ArtList.h"
#include "articles/ArtListList.h"
#include "filters/PatternLists.h"
#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "groups/Group.h"
#include "groups/GroupList.h"
#include "nntp/Connection.h"
#include "nntp/Server.h"
#include "platform/Files.h"
#include "SetupFixture.h"
#include "support/FakeNntp.h"
#include "ui/common/Palette.h"
#include "ui/config/ColorWidgets.h"
#include "ui/config/ConfigWidgets.h"
#include "ui/config/NewsgroupsPage.h"

namespace skerry::test {
namespace {

// Replaces the text of an edit field as typing does, then leaves the field.
void Type(QLineEdit* e, const QString& text, bool leave = true) {
  // Selecting the whole text makes the first key typed replace it instead of adding to it.
  e->setFocus();
  e->selectAll();
  // An empty string would send no key at all and leave the old text standing, so Backspace deletes
  // the selection instead.
  if (text.isEmpty())
    QTest::keyClick(e, Qt::Key_Backspace);
  else
    QTest::keyClicks(e, text);
  // The signal is emitted by hand, so the focus stays in the field. With `leave` false a test can
  // look at what typing alone has changed, before the handler for leaving the field corrects or
  // refuses the text.
  if (leave) emit e->editingFinished();
}

// Scripts the replies a server needs for a login and a newsgroup list. The list names three
// groups, a number that the connection test waits for on the Newsgroups page, so the two must
// change together.
void AnswerLikeAServer(TFakeNntp& fake) {
  fake.On("mode reader", "200 ok\r\n");
  fake.On("help", "100 help\r\nnewgroups yyyymmdd hhmmss [GMT]\r\n.\r\n");
  fake.On("date", "111 20240102030405\r\n");
  fake.On("list", "215 list follows\r\nalt.binaries.one 10 1 y\r\nalt.binaries.two 10 1 y\r\ncomp.misc 3 1 y\r\n.\r\n");
}

// Builds the settings section of one server. It has to be written to SKR.ini before Start() or
// Open(), which load the servers. The flags are stored as a decimal number, and sections can be
// joined to set up several servers in order.
std::string ServerSection(const std::string& name, uint16_t port, int flags = kSfAlways,
                          const std::string& host = "127.0.0.1") {
  return "[S\\" + name + "]\r\nHost=" + host + "\r\nPort=" + std::to_string(port) + "\r\nIntFlags=" +
         std::to_string(flags) + "\r\n";
}

// Walks through a first start: the window opens on the configuration page with the servers root
// selected, and going to the server page with an empty list creates a server, selects its node and
// puts the focus in the name field. The buttons and the help target must follow each of these
// steps.
TEST_F(SetupTest, FirstStartWithoutServersCreatesOneOnServerSetup) {
  Open();
  auto* pages = Find<QTabWidget>("pgcControl");
  EXPECT_EQ(pages->currentIndex(), TfrmSetupWin::kPageConfiguration);
  EXPECT_EQ(Tree()->currentItem(), ServersRoot());
  EXPECT_EQ(ButtonText("btnDo"), "Pause");
  EXPECT_EQ(ButtonText("btnEdit"), "New server");
  EXPECT_EQ(host->toolbarUpdates.size() > 0, true) << "activation tells the main window";

  // No server exists yet, so the page click itself has to create one; otherwise the page would
  // have nothing to edit.
  ClickTab(pages, TfrmSetupWin::kPageServer);
  ASSERT_EQ(gServerList->Count(), 1);
  EXPECT_EQ(gServerList->Items(0)->Name(), "Unnamed");
  EXPECT_EQ(QApplication::focusWidget(), Find<QLineEdit>("edtName"));
  ASSERT_EQ(ServersRoot()->childCount(), 1);
  EXPECT_EQ(Tree()->currentItem(), ServersRoot()->child(0));
  EXPECT_EQ(ButtonText("btnEdit"), "Remove");
  EXPECT_EQ(ButtonText("btnDo"), "Connect");
  EXPECT_FALSE(Find<QAbstractButton>("btnDo")->isEnabled()) << "no host yet";
  // The idle update works out the button states again, and it must reach the same answer as the
  // page change did: without a host, Connect stays disabled.
  win->IdleUpdate();
  EXPECT_FALSE(Find<QAbstractButton>("btnDo")->isEnabled()) << "nothing to connect or stop";
  Click("btnHelp");
  ASSERT_FALSE(helpUrls.empty());
  EXPECT_EQ(helpUrls.back().fragment(), "ctx2");
  EXPECT_EQ(HelpContextOf(Find<QLineEdit>("edtName")), kHelpServerConfig) << "F1 in a field of the page";

  // "New server" on the servers root gives a second server a name of its own.
  Select(ServersRoot());
  // Names must differ because a server's settings live in a section named after it, "S\" plus the
  // name. Two servers called "Unnamed" would share one section.
  Click("btnEdit");
  ASSERT_EQ(gServerList->Count(), 2);
  EXPECT_EQ(gServerList->Items(1)->Name(), "Unnamed 2");
  EXPECT_EQ(win->CurrentServer(), gServerList->Items(1));
}

// Edits each server page in turn and compares three places: the server object, the field as shown
// after leaving it, and the settings. Text that cannot be used must fall back to a usable value in
// both the object and the field, and each switch may touch only its own flag bits.
TEST_F(SetupTest, ServerFieldsFallBackAndSetTheirBits) {
  Open();
  Select(ServersRoot());
  Click("btnEdit");
  TServer* s = gServerList->Items(0);
  // Typed without leaving the field: the new name must reach the server, the tree node and the
  // page title while the user is still typing.
  Type(Find<QLineEdit>("edtName"), "My news", false);
  EXPECT_EQ(s->Name(), "My news");
  EXPECT_EQ(ServersRoot()->child(0)->text(0), "My news");
  EXPECT_EQ(Find<QLabel>("pnlServerName")->text(), "My news");
  // Leaving the field empty restores the last accepted name, here "My news", in the field as well.
  Type(Find<QLineEdit>("edtName"), "");
  EXPECT_EQ(s->Name(), "My news") << "an empty name is refused";
  EXPECT_EQ(Find<QLineEdit>("edtName")->text(), "My news");
  Type(Find<QLineEdit>("edtHost"), "127.0.0.1");
  // A valid port counts as soon as it is typed. Text that is no number is replaced by 119 when the
  // field is left, as the next step shows.
  Type(Find<QLineEdit>("edtPort"), "8119", false);
  EXPECT_EQ(s->Port(), 8119);
  Type(Find<QLineEdit>("edtPort"), "abc");
  EXPECT_EQ(s->Port(), 119);
  EXPECT_EQ(Find<QLineEdit>("edtPort")->text(), "119");
  EXPECT_EQ(gTIni->ReadString("S\\My news", "Host", ""), "127.0.0.1");

  auto* tabs = Find<QTabWidget>("pgcServer");
  ClickTab(tabs, 2);
  Type(Find<QLineEdit>("edtRetryPeriod"), "x");
  EXPECT_EQ(s->RetryPeriod(), 1);
  // The retry period can be edited only while automatic retry is ticked, so the same field is
  // checked before and after the press.
  EXPECT_FALSE(Find<QLineEdit>("edtRetryPeriod")->isEnabled());
  Press(Find<QCheckBox>("chxAutoRetry"));
  EXPECT_TRUE(Find<QLineEdit>("edtRetryPeriod")->isEnabled());
  // Text that is no number gives the default header count of 250000.
  Type(Find<QLineEdit>("edtHdrCnt"), "lots");
  EXPECT_EQ(s->HdrCnt(), 250000);
  Press(Find<QCheckBox>("chxUseMessageID"));
  Press(Find<QRadioButton>("rdbHigh"));
  // Compared as a whole word, not bit by bit: this also proves that kSfAlways, set when the server
  // was created, survived and that no other bit slipped in.
  EXPECT_EQ(s->IntFlags(), kSfAlways | kSfAutoRetry | kSfByMessageID | kSfPrefHigh);
  // Compression is on unless switched off.
  EXPECT_TRUE(Find<QCheckBox>("chxCompressHeaders")->isChecked());
  // The flag stores the opposite of the box: unticking sets kSfNoCompress and ticking clears it. A
  // server with no such bit stored therefore compresses.
  Press(Find<QCheckBox>("chxCompressHeaders"));
  EXPECT_TRUE(s->HasFlag(kSfNoCompress));
  Press(Find<QCheckBox>("chxCompressHeaders"));
  EXPECT_FALSE(s->HasFlag(kSfNoCompress));
  // Low and high preference exclude each other. Masking both bits shows that choosing low also
  // cleared the high bit set earlier.
  Press(Find<QRadioButton>("rdbLow"));
  EXPECT_EQ(s->IntFlags() & (kSfPrefLow | kSfPrefHigh), kSfPrefLow);

  ClickTab(tabs, 1);
  // The same exclusion holds for the two connection modes: kSfWhenOnline replaces kSfAlways and
  // does not join it.
  Press(Find<QRadioButton>("rbtOnline"));
  EXPECT_EQ(s->IntFlags() & (kSfAlways | kSfWhenOnline), kSfWhenOnline);
  EXPECT_FALSE(Find<QListWidget>("clbDUN")->isVisible());
  auto* count = Find<QSpinBox>("edtMaxConn");
  EXPECT_EQ(count->maximum(), 50);
  count->setFocus();
  count->selectAll();
  QTest::keyClicks(count, "12");
  // Return commits the typed number in the spin box, so the server has it without the focus
  // leaving.
  QTest::keyClick(count, Qt::Key_Return);
  EXPECT_EQ(s->MaxConn(), 12);
  EXPECT_EQ(gTIni->ReadInteger("S\\My news", "MaxConn", 0), 12);
  EXPECT_EQ(gTIni->ReadInteger("S\\My news", "IntFlags", 0), s->IntFlags());

  ClickTab(tabs, 0);
  // The login fields are locked until the server is marked as needing a login; the tick on
  // chxNeedAuth opens them.
  EXPECT_FALSE(Find<QLineEdit>("edtUser")->isEnabled());
  Press(Find<QCheckBox>("chxNeedAuth"));
  EXPECT_TRUE(Find<QLineEdit>("edtPass")->isEnabled());
  EXPECT_EQ(Find<QLineEdit>("edtPass")->echoMode(), QLineEdit::Password);
  Type(Find<QLineEdit>("edtUser"), "me");
  Type(Find<QLineEdit>("edtPass"), "pa55word");
  EXPECT_EQ(s->Pass(), "pa55word");
  // Searches the raw settings text, so the password may not appear under any key. The server
  // object still gives the plain text, while the stored value starts with "enc1:"; rfind with
  // position 0 is a starts-with check.
  EXPECT_EQ(home.Read("SKR.ini").find("pa55word"), std::string::npos) << "stored protected";
  EXPECT_EQ(gTIni->ReadString("S\\My news", "Pass", "").rfind("enc1:", 0), 0u);
}

// Covers the two TLS settings on the server pages: the switch, which moves the port between the
// two usual defaults, and the certificate fingerprint, which is accepted only when well formed and
// is then kept in one normalised spelling.
TEST_F(SetupTest, TlsSwitchAndCertificatePin) {
  home.Write("SKR.ini", ServerSection("Secure", 119));
  Open();
  TServer* s = gServerList->Items(0);
  Press(Find<QCheckBox>("chxUseTls"));
  EXPECT_TRUE(s->HasFlag(kSfUseTls));
  // Port 119 was the default for plain connections, so switching TLS on changes it to 563, the
  // default for NNTP over TLS, and switching it off brings 119 back.
  EXPECT_EQ(Find<QLineEdit>("edtPort")->text(), "563");
  Press(Find<QCheckBox>("chxUseTls"));
  EXPECT_EQ(Find<QLineEdit>("edtPort")->text(), "119");

  auto* pin = Find<QLineEdit>("edtCertSHA256");
  auto* error = Find<QLabel>("lblCertError");
  // A malformed fingerprint must leave no trace in the server or the settings; the label explains
  // the refusal. A half-stored pin would match no certificate.
  Type(pin, "12:34:zz");
  EXPECT_EQ(s->CertSHA256(), "");
  EXPECT_TRUE(error->isVisible());
  EXPECT_TRUE(error->text().startsWith("The certificate fingerprint must be a SHA-256 fingerprint"));
  EXPECT_FALSE(gTIni->ValueExists("S\\Secure", "CertSHA256"));
  // Builds 32 lower-case pairs with 31 colons between them, 95 characters in all. They are
  // accepted and normalised to 64 upper-case digits without colons.
  QString colons;
  for (int i = 0; i < 32; ++i) colons += QString(i ? ":" : "") + "ab";
  Type(pin, colons);
  EXPECT_FALSE(error->isVisible());
  std::string normalised;
  for (int i = 0; i < 32; ++i) normalised += "AB";
  EXPECT_EQ(s->CertSHA256(), normalised);
  // The field itself is rewritten to the normalised form, so what the user sees is what is
  // compared and stored.
  EXPECT_EQ(pin->text().toStdString(), s->CertSHA256());
  EXPECT_EQ(gTIni->ReadString("S\\Secure", "CertSHA256", ""), s->CertSHA256());
}

// Follows one server through its life in the window: Connect, the status page with its tab per
// connection, the newsgroup list that arrives after the login, then Disconnect. Connecting takes
// time, so those steps wait with Idle; the tree picture, the button caption and the status texts
// must agree with the server's state at each stage.
TEST_F(SetupTest, ConnectingAndDisconnectingFollowTheServerState) {
  TFakeNntp fake;
  AnswerLikeAServer(fake);
  home.Write("SKR.ini", ServerSection("Fake", fake.Port()));
  Open();
  TServer* s = gServerList->Items(0);
  QTreeWidgetItem* node = ServersRoot()->child(0);
  EXPECT_EQ(Tree()->currentItem(), node) << "the first server is selected at the start";
  EXPECT_TRUE(IconIs(node, kPicServerAvailable));
  EXPECT_EQ(ButtonText("btnDo"), "Connect");

  Click("btnDo");
  ASSERT_TRUE(Idle([&] { return s->State() == kSrvConnected; }));
  EXPECT_TRUE(IconIs(node, kPicServerConnected));
  EXPECT_EQ(ButtonText("btnDo"), "Disconnect");

  // The status page follows the live connection.
  ClickTab(Find<QTabWidget>("pgcServer"), 3);
  auto* tabs = Find<QTabBar>("tbcServer");
  // The first tab belongs to the server as a whole and one more is added for each live connection,
  // so a single connection makes two tabs.
  ASSERT_TRUE(Idle([&] { return tabs->count() == 2; }));
  EXPECT_EQ(tabs->tabText(1), "Connection A");
  tabs->setCurrentIndex(1);
  ASSERT_TRUE(Idle([&] { return Find<QLabel>("lblStatus")->text() == "Ready"; }));
  // The same labels serve both kinds of tab: a connection shows the newsgroup row, and the lines
  // title reads "Bytes received". The server's tab, checked further down, hides that row.
  EXPECT_TRUE(Find<QLabel>("lblNewsgroupTitle")->isVisible());
  EXPECT_EQ(Find<QLabel>("lblLinesTitle")->text(), "Bytes received");
  EXPECT_TRUE(Find<QLabel>("lblBytesReceived")->text().endsWith(" bytes"));
  auto* log = Find<QListWidget>("drgStatus");
  EXPECT_FALSE(log->findItems("Connecting to 127.0.0.1...", Qt::MatchExactly).isEmpty());
  // Copying puts each selected log entry on a line of its own ending in CR LF. The entry may be
  // the first or a later one, so both positions are accepted, but in either case it must be a
  // whole line.
  log->selectAll();
  QTest::keySequence(log, QKeySequence::Copy);
  const QString copied = QGuiApplication::clipboard()->text();
  EXPECT_TRUE(copied.startsWith("Connecting to 127.0.0.1...\r\n") || copied.contains("\r\nConnecting to 127.0.0.1...\r\n"))
      << copied.toStdString();
  EXPECT_TRUE(copied.endsWith("\r\n"));
  tabs->setCurrentIndex(0);
  // The status texts are refreshed by the idle update, so it is called before they are read for
  // the newly chosen tab.
  win->IdleUpdate();
  EXPECT_EQ(Find<QLabel>("lblStatus")->text(), "Connected");
  EXPECT_FALSE(Find<QLabel>("lblNewsgroupTitle")->isVisible());
  EXPECT_FALSE(log->findItems("Connection A connected", Qt::MatchStartsWith).isEmpty());

  // The newsgroup list the server sent is on the Newsgroups page.
  Select(GroupsRoot());
  // Three is the number of groups in the reply set up by AnswerLikeAServer.
  ASSERT_TRUE(Idle([&] { return win->findChild<TNewsgroupsPage*>()->Model()->Listed() == 3; }));
  Select(node);

  Click("btnDo");
  // The state changes within the click, so it is checked without waiting. The connection itself
  // ends later, and its tab goes away only then, hence the Idle on the next line.
  EXPECT_EQ(s->State(), kSrvDisconnected);
  ASSERT_TRUE(Idle([&] { return tabs->count() == 1; }));
  EXPECT_EQ(ButtonText("btnDo"), "Connect");
  EXPECT_TRUE(IconIs(node, kPicServerAvailable));
  EXPECT_EQ(Find<QLabel>("lblStatus")->text(), "Disconnected (by user)");
}

// Connects two servers, then uses the button on the servers root, which acts on all servers at
// once and switches between Pause and Resume.
TEST_F(SetupTest, PauseAndResumeEveryServer) {
  TFakeNntp a, b;
  AnswerLikeAServer(a);
  AnswerLikeAServer(b);
  home.Write("SKR.ini", ServerSection("A", a.Port()) + ServerSection("B", b.Port()));
  Open();
  for (int i = 0; i < 2; ++i) gServerList->Items(i)->StartConnection();
  ASSERT_TRUE(Idle([&] { return gServerList->Items(0)->State() == kSrvConnected && gServerList->Items(1)->State() == kSrvConnected; }));
  Select(ServersRoot());
  EXPECT_EQ(ButtonText("btnDo"), "Pause");
  Click("btnDo");
  EXPECT_TRUE(win->Paused());
  EXPECT_EQ(ButtonText("btnDo"), "Resume");
  // There is no wait between the click and these checks: Pause must already have put both servers
  // in the disconnected state and removed their connections.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(gServerList->Items(i)->State(), kSrvDisconnected);
    EXPECT_EQ(gServerList->Items(i)->ConnectionCount(), 0);
  }
  Click("btnDo");
  EXPECT_FALSE(win->Paused());
  EXPECT_EQ(ButtonText("btnDo"), "Pause");
  // Resume lifts the disconnected state but opens no connection by the time the click returns: the
  // servers go to kSrvNotConnected, from where they may connect again.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(gServerList->Items(i)->State(), kSrvNotConnected);
}

// Takes a group from the list to an open request and back: subscribe from the full list and from a
// search, look at the subscribed list, keep or drop the selection as new groups arrive, open the
// group from its node, and unsubscribe. Two servers carry different groups, so the columns per
// server can be told apart.
TEST_F(SetupTest, SubscribingFromASearchedListAndOpening) {
  home.Write("SKR.ini", ServerSection("One", 119) + ServerSection("Two", 119));
  Start();
  // The first argument is the server's index. Only alt.binaries.b is merged for both servers, and
  // it must still count as one row, which makes three rows in all.
  gGroupList->Merge(0, "alt.binaries.a 1 1 y\r\nalt.binaries.b 1 1 y\r\ncomp.x 1 1 y\r\n");
  gGroupList->Merge(1, "alt.binaries.b 1 1 y\r\n");
  Open();
  Select(GroupsRoot());
  auto* page = win->findChild<TNewsgroupsPage*>();
  QTableView* grid = page->Grid();
  ASSERT_TRUE(Idle([&] { return page->Model()->Listed() == 3; }));
  EXPECT_EQ(page->Model()->columnCount(), 3) << "a column per server";
  {
    // Every server's column shows whole: the grid has no horizontal scroll bar.
    QHeaderView* h = grid->horizontalHeader();
    // Adds up the column widths and compares them with the visible width; a sum above it would
    // bring up the scroll bar.
    int sum = 0;
    for (int c = 0; c < page->Model()->columnCount(); ++c) sum += h->sectionSize(c);
    EXPECT_LE(sum, grid->viewport()->width()) << h->sectionSize(0) << "+" << h->sectionSize(1) << "+"
                                               << h->sectionSize(2) << " in " << grid->viewport()->width();
  }
  EXPECT_EQ(page->Model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Group name (total 3 groups)");
  EXPECT_EQ(page->Model()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Two");
  // Row 0 is alt.binaries.a, which server "Two" does not carry, so its cell has no picture. Row 1
  // is alt.binaries.b, which both carry.
  EXPECT_FALSE(page->Model()->data(page->Model()->index(0, 2), Qt::DecorationRole).isValid());
  EXPECT_TRUE(page->Model()->data(page->Model()->index(1, 2), Qt::DecorationRole).isValid());
  EXPECT_FALSE(Find<QAbstractButton>("btnEdit")->isEnabled()) << "nothing selected";

  // Subscribe one, then a search selection that holds it again: only the others are added.
  grid->selectRow(0);
  EXPECT_EQ(ButtonText("btnEdit"), "Subscribe");
  Click("btnEdit");
  EXPECT_EQ(GroupsRoot()->childCount(), 1);
  EXPECT_EQ(page->SelectedGroups(), std::vector<std::string>{"alt.binaries.a"}) << "the subscribed row stays chosen";
  EXPECT_TRUE(Find<QAbstractButton>("btnDo")->isEnabled());
  auto* find = Find<QLineEdit>("edtFind");
  find->setFocus();
  EXPECT_TRUE(Find<QRadioButton>("rbtFind")->isChecked()) << "entering the search box chooses the search";
  QTest::keyClicks(find, "binaries");
  // This must come directly after the typing. Handling events in between could let the search
  // timer fire and shorten the list to two rows already.
  EXPECT_EQ(page->Model()->Listed(), 3) << "the list follows the text only when the timer fires";
  ASSERT_TRUE(Idle([&] { return page->Model()->Listed() == 2; }, 3000));
  grid->selectAll();
  Click("btnEdit");
  ASSERT_EQ(GroupsRoot()->childCount(), 2);
  EXPECT_EQ(gSubList->Count(), 2);
  EXPECT_NE(gSubList->Find("alt.binaries.b"), nullptr);
  EXPECT_EQ(gSubList->Find("comp.x"), nullptr);

  // The subscribed list is switched at once, without the timer, so no wait is needed.
  Press(Find<QRadioButton>("rbtSubs"));
  EXPECT_EQ(page->Model()->Listed(), 2);
  EXPECT_EQ(grid->model()->data(grid->model()->index(1, 0)).toString(), "alt.binaries.b");

  // A server's list arriving keeps a chosen row only where it still shows the same group.
  Press(Find<QRadioButton>("rbtAll"));
  // Row 1 is alt.binaries.b at first. The new alt.binaries.0 sorts to the front and pushes it to
  // row 2, so row 1 now shows alt.binaries.a. Keeping the row number selected would make Subscribe
  // act on a group the user did not choose, so the selection is dropped.
  grid->selectRow(1);
  gGroupList->Merge(0, "alt.binaries.0 1 1 y\r\n");
  ASSERT_TRUE(Idle([&] { return page->Model()->Listed() == 4; }));
  EXPECT_FALSE(page->HasListedSelection()) << "row 1 shows another group now";
  // Here comp.y sorts to the end, after comp.x. Row 2 is still alt.binaries.b, and its selection
  // stays.
  grid->selectRow(2);
  gGroupList->Merge(0, "comp.y 1 1 y\r\n");
  ASSERT_TRUE(Idle([&] { return page->Model()->Listed() == 5; }));
  EXPECT_EQ(page->SelectedGroups(), std::vector<std::string>{"alt.binaries.b"});

  // Open from the group's node.
  Select(GroupsRoot()->child(1));
  EXPECT_EQ(ButtonText("btnDo"), "Open");
  EXPECT_EQ(ButtonText("btnEdit"), "UnSubscribe");
  // The window does not open the group itself but asks its host, whose test version records each
  // request.
  Click("btnDo");
  ASSERT_EQ(host->opened.size(), 1u);
  EXPECT_EQ(host->opened[0]->Name, "alt.binaries.b");
  EXPECT_EQ(win->CurrentGroup(), host->opened[0]);

  // Unsubscribing removes the cache file.
  home.Write("alt.binaries.b.skr", "cache");
  // The cache is named after the group, with the extension .skr in the program directory;
  // unsubscribing must delete exactly that name.
  Click("btnEdit");
  EXPECT_EQ(gSubList->Find("alt.binaries.b"), nullptr);
  EXPECT_EQ(GroupsRoot()->childCount(), 1);
  EXPECT_FALSE(FileExists(home.Path("alt.binaries.b.skr")));
}

// Uses one group that follows the defaults and one with settings of its own. Changes made to the
// DEFAULT group must reach the follower at once and leave the other alone, until that one is told
// to take the defaults too.
TEST_F(SetupTest, DefaultSettingsSpreadToGroupsThatUseThem) {
  Start();
  // The flag on the default group decides whether a new subscription follows the defaults. It is
  // set for the first group and cleared before the second, so the order of these calls makes the
  // two kinds.
  gSubList->Default()->SetFlag(kGfUseDefaults);
  TGroup* follower = gSubList->Subscribe("alt.follows");
  gSubList->Default()->ClearFlag(kGfUseDefaults);
  TGroup* own = gSubList->Subscribe("alt.own");
  ASSERT_TRUE(follower->HasFlag(kGfUseDefaults));
  ASSERT_FALSE(own->HasFlag(kGfUseDefaults));
  Open();
  Select(GroupsRoot());
  ClickTab(Find<QTabWidget>("pgcControl"), TfrmSetupWin::kPageGroup);
  // With the groups root selected, the group page edits the DEFAULT entry and not a subscribed
  // group.
  ASSERT_EQ(win->CurrentGroup(), gSubList->Default());
  EXPECT_EQ(Find<QLabel>("pnlGroupName")->text(), "DEFAULT");
  EXPECT_EQ(Find<QCheckBox>("chxDefaultSettings")->text(), "Use default settings for new subscribed groups");
  EXPECT_EQ(Find<QRadioButton>("rdbAppendDirAbbr")->text(), "group abbr. to dir");

  Press(Find<QCheckBox>("chxShowFrom"));
  EXPECT_TRUE(gSubList->Default()->HasFlag(kGfFromColumn));
  EXPECT_TRUE(follower->HasFlag(kGfFromColumn));
  EXPECT_FALSE(own->HasFlag(kGfFromColumn));
  ClickTab(Find<QTabWidget>("pgcGroup"), 1);
  Press(Find<QRadioButton>("rdbTASkip"));
  // The directory is cleaned when the field is left: the doubled slash collapses and a closing
  // slash is added. The follower must receive the cleaned form.
  Type(Find<QLineEdit>("edtDirectory"), "/downloads//news");
  EXPECT_EQ(gSubList->Default()->DecodeDir, "/downloads/news/");
  EXPECT_EQ(follower->DecodeDir, "/downloads/news/");
  EXPECT_TRUE(follower->HasFlag(kGfTextSkip));
  EXPECT_NE(own->DecodeDir, "/downloads/news/");
  // "Show in a new window" clears both text-article bits.
  Press(Find<QRadioButton>("rdbTAPopup"));
  EXPECT_FALSE(follower->HasFlag(kGfTextSkip));
  EXPECT_FALSE(follower->HasFlag(kGfTextSaveTxt));

  // A group that uses the defaults shows them greyed; its own settings come back when it stops.
  Select(GroupsRoot()->child(0));
  ClickTab(Find<QTabWidget>("pgcGroup"), 0);
  ASSERT_EQ(win->CurrentGroup(), follower);
  // For a real group the caption shows its own abbreviation: alt.follows gives "AF".
  EXPECT_EQ(Find<QRadioButton>("rdbAppendDirAbbr")->text(), "AF to dir");
  // This box stays usable while the other settings are greyed; without it the group could not stop
  // using the defaults.
  EXPECT_TRUE(Find<QCheckBox>("chxDefaultSettings")->isEnabled());
  EXPECT_FALSE(Find<QCheckBox>("chxShowFrom")->isEnabled());
  EXPECT_FALSE(Find<QLineEdit>("edtDirectory")->isEnabled());
  Press(Find<QCheckBox>("chxDefaultSettings"));
  EXPECT_FALSE(follower->HasFlag(kGfUseDefaults));
  EXPECT_TRUE(Find<QCheckBox>("chxShowFrom")->isEnabled());
  EXPECT_TRUE(Find<QLineEdit>("edtDirectory")->isEnabled());
  // Taking the defaults again copies them (its own bit 0 aside).
  own->DecodeDir = "/elsewhere/";
  // The second node is alt.own. Its different directory, set just above, shows that ticking the
  // box really overwrites the group's values.
  Select(GroupsRoot()->child(1));
  Press(Find<QCheckBox>("chxDefaultSettings"));
  EXPECT_EQ(own->DecodeDir, "/downloads/news/");
  EXPECT_TRUE(own->HasFlag(kGfFromColumn));
}

// How many pixels of a widget's contents are drawn exactly in a colour.
int PixelsOf(QWidget* w, const QColor& colour) {
  // RGB32 has no alpha, so plain colours compare exactly. Blended pixels at the edges of letters
  // do not count, which makes the number good for comparing two pictures of the same widget, not
  // for measuring text.
  const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += img.pixelColor(x, y) == colour;
  return n;
}

// Checks the colour page by what the example panel really paints, not just by the stored values:
// choose an entry, set its colours with the two mouse buttons, then change its style. Stored byte,
// settings text and pixels must agree.
TEST_F(SetupTest, ColourSlotsChangeTheRenderedExample) {
  Open();
  Select(GroupsRoot());
  ClickTab(Find<QTabWidget>("pgcControl"), TfrmSetupWin::kPageGroup);
  ClickTab(Find<QTabWidget>("pgcGroup"), 2);
  auto* entries = Find<QListWidget>("lsxColors");
  auto* example = Find<TExamplePanel>("pnlExample");
  // These are the fixed entries; plugins add further ones behind them, as the plugin test shows.
  EXPECT_EQ(entries->count(), 14);
  EXPECT_FALSE(Find<QCheckBox>("chxBold")->isEnabled()) << "the selected-row entry has no style";
  // The point two pixels inside the contents corner lies clear of the frame and the text, so it
  // shows the background colour.
  EXPECT_EQ(PixelOf(example, example->contentsRect().topLeft() + QPoint(2, 2)), VgaColor(3)) << "olive: selected";
  entries->setCurrentRow(3);
  EXPECT_TRUE(Find<QCheckBox>("chxBold")->isEnabled());
  EXPECT_TRUE(Find<QCheckBox>("chxBold")->isChecked()) << "entry 3 is bold by default";
  EXPECT_EQ(PixelOf(example, example->contentsRect().topLeft() + QPoint(2, 2)), VgaColor(12)) << "blue: marked";

  // White text on navy: the slot byte, and the sample as the grid paints it.
  auto* grid = Find<TColorGrid>("ColorGrid1");
  // The left button sets the text colour and the right one the background. Cells 15 and 4 give the
  // slot byte 0x4F: background in the high four bits, text in the low four.
  Press(grid, Qt::LeftButton, grid->CellCenter(15));
  Press(grid, Qt::RightButton, grid->CellCenter(4));
  TGroup* d = gSubList->Default();
  EXPECT_EQ(d->Color(3), 0x4F);
  // The setting holds two hex digits per entry, so entry 3 starts at offset 3 * 2 = 6.
  EXPECT_EQ(gTIni->ReadString("Newsgroups", "Colors", "").substr(6, 2), "4F");
  EXPECT_EQ(PixelOf(example, example->contentsRect().topLeft() + QPoint(2, 2)), QColor(0, 0, 0x80));
  // Kept as the measure for bold text; after bold is switched off, fewer white pixels must remain.
  const int boldInk = PixelsOf(example, Qt::white);
  EXPECT_GT(boldInk, 0) << "the text is drawn in the slot's text colour";
  EXPECT_EQ(PixelsOf(example, VgaColor(12)), 0) << "nothing of the old blue is left";
  EXPECT_EQ(example->accessibleDescription(), "white on navy, bold");

  // The style boxes change the painting too: regular text has less ink, italic other ink.
  Press(Find<QCheckBox>("chxBold"));
  EXPECT_FALSE(d->IsBold(3));
  const QImage regular = example->grab().toImage();
  EXPECT_LT(PixelsOf(example, Qt::white), boldInk);
  Press(Find<QCheckBox>("chxItalic"));
  EXPECT_TRUE(d->IsItalic(3));
  EXPECT_NE(example->grab().toImage(), regular);
  EXPECT_EQ(PixelOf(example, example->contentsRect().topLeft() + QPoint(2, 2)), QColor(0, 0, 0x80));

  // The selected row's entry is drawn regular whatever the stored style says.
  entries->setCurrentRow(0);
  const QImage selected = example->grab().toImage();
  d->SetFontStyle(0, true, true);
  // Choosing another entry and coming back makes the panel draw entry 0 again with its new stored
  // style. Setting row 0 while it is current would be no change, and the old picture would be
  // compared with itself.
  entries->setCurrentRow(1);
  entries->setCurrentRow(0);
  EXPECT_EQ(example->grab().toImage(), selected);
}

// A TLS connection fails on a certificate nobody vouches for, the status page shows that
// certificate, and accepting it pins its fingerprint so that the next attempt connects. Subject
// and issuer are both CN=localhost.
TEST_F(SetupTest, TrustingTheCertificateOfAFailedHandshake) {
  ::unsetenv("SSL_CERT_FILE");
  const TTestCert cert = MakeTestCertificate(home.Dir());
  TFakeNntp fake(&cert);
  AnswerLikeAServer(fake);
  // The host is "localhost" because the certificate carries that name, while the other tests use
  // the numeric address.
  home.Write("SKR.ini", ServerSection("Tls", fake.Port(), kSfAlways | kSfUseTls, "localhost"));
  Open();
  TServer* s = gServerList->Items(0);
  Click("btnDo");
  // Waits for the error state and also for the last connection to go. The certificate's details
  // must outlast the connection that received them, since the page reads them afterwards.
  ASSERT_TRUE(Idle([&] { return s->State() == kSrvError && s->ConnectionCount() == 0; }));
  ClickTab(Find<QTabWidget>("pgcServer"), 3);
  win->IdleUpdate();
  auto* box = Find<QGroupBox>("grpCertificate");
  ASSERT_TRUE(box->isVisible());
  // The label breaks the fingerprint up with colons and line ends for reading; without them it
  // must equal the certificate's own hash.
  EXPECT_EQ(Find<QLabel>("lblCertFingerprint")->text().remove(':').remove('\n').toStdString(), cert.sha256);
  EXPECT_EQ(Find<QLabel>("lblCertSubject")->text(), "CN=localhost");
  EXPECT_EQ(Find<QLabel>("lblCertIssuer")->text(), "CN=localhost");
  EXPECT_EQ(ButtonText("btnDo"), "Connect");

  // One click has to update the server, the field and the settings together and hide the box.
  // Connecting again then succeeds on the pin alone, as the certificate is still the same.
  Click("btnTrustCert");
  EXPECT_EQ(s->CertSHA256(), cert.sha256);
  EXPECT_EQ(Find<QLineEdit>("edtCertSHA256")->text().toStdString(), cert.sha256);
  EXPECT_EQ(gTIni->ReadString("S\\Tls", "CertSHA256", ""), cert.sha256);
  EXPECT_FALSE(box->isVisible());
  Click("btnDo");
  ASSERT_TRUE(Idle([&] { return s->State() == kSrvConnected; }));
}

// Removal goes through three outcomes: the user says No, an open article list blocks it with a
// beep, and Yes removes the server. The last needs the article list to be gone completely, so the
// order of the clean-up in the middle matters.
TEST_F(SetupTest, RemovingAServerAsksAndOnlyBeepsWhileAListIsOpen) {
  home.Write("SKR.ini", ServerSection("First", 119) + ServerSection("Second", 119));
  Open();
  home.dialogs.Script({TAnswer::No});
  Click("btnEdit");
  EXPECT_EQ(gServerList->Count(), 2);
  EXPECT_EQ(home.dialogs.Texts().back(), "Are you sure you want to remove newsserver \"First\"?");

  // An open article list is what blocks removal. Its window here just ignores the messages posted
  // to it, and is declared before the list because the list keeps posting to it until
  // RemoveWindow.
  TGroup* g = gSubList->Subscribe("alt.open");
  struct : IWindowTarget {
    void Post(uint32_t, intptr_t, intptr_t) override {}
  } window;
  TArtList* list = gArtListList->Open(g, &window);
  ASSERT_NE(list, nullptr);
  // Calls the handler directly, so the rule is tested in the handler itself and does not lean on
  // the button being greyed.
  win->EditClick();
  EXPECT_EQ(gServerList->Count(), 2);
  EXPECT_EQ(home.shell.Events().back(), "beep");
  // The list's threads must end before its window is taken away, and the list leaves gArtListList
  // only some time later. Without the second wait the next removal would still be refused.
  PumpUntil([&] { return list->ThreadCount() == 0; });
  list->RemoveWindow(&window);
  PumpUntil([&] { return gArtListList->Count() == 0; });

  home.dialogs.Script({TAnswer::Yes});
  win->EditClick();
  ASSERT_EQ(gServerList->Count(), 1);
  EXPECT_EQ(gServerList->Items(0)->Name(), "Second");
  // The remaining server moves up, so its Index must change from 1 to 0; group data is merged by
  // that number.
  EXPECT_EQ(gServerList->Items(0)->Index, 0);
  EXPECT_FALSE(gTIni->SectionExists("S\\First"));
  EXPECT_EQ(ServersRoot()->childCount(), 1);
}

// FitGroupNodeText shortens a tree node to a pixel width. The start and end of the name matter
// most, because groups of one hierarchy differ at the end; the counts of an open group are kept
// whole, while the longer description of a closed group is given up first.
TEST(SetupNodes, AGroupNodeTooNarrowKeepsTheNamesEndsAndTheCounts) {
  // The font and its metrics need an application object, and this test has no fixture that would
  // create it.
  App();
  const QFontMetrics fm(QApplication::font());
  const QString name = "alt.binaries.skerry.pictures";
  // The width is measured from a shorter text in the current font, so the test holds for any font:
  // the full name with its counts cannot fit in it.
  const int width = fm.horizontalAdvance("alt.binaries (10/10)");
  EXPECT_EQ(FitGroupNodeText(fm, 1000, name, " (10/10)"), name + " (10/10)") << "fits: unchanged";
  const QString open = FitGroupNodeText(fm, width, name, " (10/10)");
  EXPECT_TRUE(open.endsWith("s (10/10)")) << open.toStdString();
  EXPECT_TRUE(open.startsWith("al")) << open.toStdString();
  EXPECT_LE(fm.horizontalAdvance(open), width);
  const QString description = "    1/0/10  [24.12.26 13:21:07]";
  const QString closed = FitGroupNodeText(fm, width, name, description);
  EXPECT_TRUE(closed.endsWith("res")) << "a closed group's long description gives way to its name: "
                                       << closed.toStdString();
  // There is room for the whole name and ten characters of description. Only "    1/0" is expected
  // for certain, since the cut mark may take the place of the last characters.
  const QString room = FitGroupNodeText(fm, fm.horizontalAdvance(name + "    1/0/10"), name, description);
  EXPECT_TRUE(room.startsWith(name + "    1/0")) << "a whole name keeps what fits of the description: "
                                                 << room.toStdString();
}

// Both names begin with "alt.binaries.skerry.", so cutting them at the end would make the two
// nodes look alike. Opens both groups in a narrow window and checks that the texts still differ
// and that the tool tip gives the whole text.
TEST_F(SetupTest, TwoOpenGroupsOfOneHierarchyStayApartInANarrowTree) {
  Open();
  TGroup* a = gSubList->Subscribe("alt.binaries.skerry.pictures");
  TGroup* b = gSubList->Subscribe("alt.binaries.skerry.demo");
  struct : IWindowTarget {
    void Post(uint32_t, intptr_t, intptr_t) override {}
  } window;
  TArtList* la = gArtListList->Open(a, &window);
  TArtList* lb = gArtListList->Open(b, &window);
  ASSERT_TRUE(la && lb);
  // The new size is stored when the window closes and is used by the next Open(), so the tree is
  // laid out narrow from the start.
  sub->resize(640, 400);  // the tree of a first start's frame
  win->close();
  Open();
  ASSERT_EQ(GroupsRoot()->childCount(), 2);
  win->IdleRefresh();
  for (int i = 0; i < 2; ++i) {
    const QTreeWidgetItem* node = GroupsRoot()->child(i);
    const QString text = node->text(0), tip = node->toolTip(0);
    // The order of the two nodes is left open: the tool tip tells which group a node is, and the
    // ending expected below is chosen from it.
    ASSERT_TRUE(tip == "alt.binaries.skerry.demo (0/0)" || tip == "alt.binaries.skerry.pictures (0/0)")
        << "the tool tip is the whole text: " << tip.toStdString();
    EXPECT_NE(text, tip) << "the test wants a tree too narrow for the names";
    EXPECT_TRUE(text.startsWith("alt.")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(tip.endsWith("demo (0/0)") ? "demo (0/0)" : "tures (0/0)")) << text.toStdString();
  }
  EXPECT_NE(GroupsRoot()->child(0)->text(0), GroupsRoot()->child(1)->text(0));
  // First the threads end, then the window is detached from both lists, then the lists disappear.
  // The window object on the stack must outlive all three steps.
  PumpUntil([&] { return la->ThreadCount() == 0 && lb->ThreadCount() == 0; });
  la->RemoveWindow(&window);
  lb->RemoveWindow(&window);
  PumpUntil([&] { return gArtListList->Count() == 0; });
}

// Runs through the general options: adding and deleting file patterns, which must take effect in
// the live matchers at once, a global switch that is stored immediately, and the shortcut fields,
// which take a pressed key as their value.
TEST_F(SetupTest, GeneralPatternsSwitchesAndShortcutKeys) {
  Open();
  // Answers for the four input prompts, used in order. Each button is clicked twice: first with a
  // pattern it must refuse, then with a good one.
  inputAnswers = {"noasterisk.jpg", "*cover.jpg", ".iso", "*.iso"};
  Click("btnAddIdxMask");
  EXPECT_EQ(home.dialogs.Texts().back(), "Invalid pattern! Pattern must contain an asterisk (*)!");
  Click("btnAddIdxMask");
  EXPECT_TRUE(gIdxMatcher->Match("mycover.jpg"));
  // Executable patterns follow a stricter form: ".iso" is refused because it lacks the "*" before
  // the extension.
  Click("btnAddExeMask");
  EXPECT_EQ(home.dialogs.Texts().back(), "Invalid pattern! Pattern should be of the format \"*.ext\"!");
  Click("btnAddExeMask");
  EXPECT_TRUE(gExeMatcher->Match("disk.iso"));
  EXPECT_EQ(inputs[0], "Give a new index file pattern");
  EXPECT_EQ(inputs[2], "Give a new allowed executable extension");
  auto* exe = Find<QListWidget>("lsxExeMasks");
  EXPECT_FALSE(Find<QAbstractButton>("btnDelExeMask")->isEnabled());
  // Delete is disabled until an entry is chosen. The entry is found by its text, so the test does
  // not depend on its place among the default patterns.
  exe->setCurrentItem(exe->findItems("*.iso", Qt::MatchExactly).value(0));
  Click("btnDelExeMask");
  EXPECT_FALSE(gExeMatcher->Match("disk.iso"));
  // Deleting one pattern must leave the defaults, such as *.jpg, in the settings.
  EXPECT_NE(gTIni->ReadString("SKR", "ExePatterns", "").find("*.jpg"), std::string::npos);

  Press(Find<QCheckBox>("chxNoConfirmations"));
  EXPECT_EQ(gGlobalFlags, kGfNoConfirmations);
  uint8_t stored = 0;
  // The global flags are stored as one binary byte, so they are read back with a length of 1.
  gTIni->ReadBinary("SKR", "Flags", 1, &stored);
  EXPECT_EQ(stored, kGfNoConfirmations);

  ClickTab(Find<QTabWidget>("pgcOptions"), 1);
  auto* del = Find<QLineEdit>("edtDelete");
  EXPECT_EQ(del->text(), "Delete");
  del->setFocus();
  // The field takes the key itself and shows its name; no character is typed. F12 has code 123 and
  // must work in the shortcut table at once.
  QTest::keyClick(del, Qt::Key_F12);
  EXPECT_EQ(del->text(), "F12");
  EXPECT_EQ(gShortCuts->ActionOf(123), kScDelete);
  QTest::keyClick(del, Qt::Key_Shift);
  EXPECT_EQ(gShortCuts->Key(kScDelete), 123) << "Shift alone is not a key";
  Click("btnHelp");
  EXPECT_EQ(helpUrls.back().fragment(), "ctx5");
  EXPECT_EQ(HelpContextOf(Find<QLineEdit>("edtDelete")), kHelpKeyShortcuts);
}

// Goes through the three list pages of the DEFAULT group. On each, adding and removing must change
// the group at once and keep the buttons in step: a switched-off file check locks what depends on
// it, and a full plugin list locks its Add button.
TEST_F(SetupTest, FileCheckCsvAndPluginLists) {
  Open();
  Select(GroupsRoot());
  ClickTab(Find<QTabWidget>("pgcControl"), TfrmSetupWin::kPageGroup);
  TGroup* d = gSubList->Default();
  ClickTab(Find<QTabWidget>("pgcGroup"), 3);
  ASSERT_TRUE(Find<QCheckBox>("chxCheckExistence")->isChecked()) << "on by default";
  EXPECT_FALSE(Find<QAbstractButton>("btnRemove")->isEnabled());
  EXPECT_FALSE(Find<QAbstractButton>("btnDBEditor")->isEnabled()) << "the database is not used";
  // With the existence check off, the directory list and the database have no use, so their
  // controls are locked until it is ticked again.
  Press(Find<QCheckBox>("chxCheckExistence"));
  EXPECT_FALSE(d->HasFlag(kGfFileCheck));
  EXPECT_FALSE(Find<QAbstractButton>("btnAdd")->isEnabled());
  EXPECT_FALSE(Find<QCheckBox>("chxCheckDB")->isEnabled());
  Press(Find<QCheckBox>("chxCheckExistence"));
  directoryAnswer = "/media/archive";
  Click("btnAdd");
  // The chosen directory is stored with a closing slash, though the dialog gave it without one.
  EXPECT_EQ(d->ExtraDirs, std::vector<std::string>{"/media/archive/"});
  Press(Find<QCheckBox>("chxFCNameOnly"));
  ASSERT_TRUE(Find<QLineEdit>("edtSizeDiff")->isEnabled());
  // The permitted difference is held between 0 and 100: 150 becomes 100, and -5 becomes 0.
  Type(Find<QLineEdit>("edtSizeDiff"), "150");
  EXPECT_EQ(d->SizeDiff, 100);
  Type(Find<QLineEdit>("edtSizeDiff"), "-5");
  EXPECT_EQ(d->SizeDiff, 0);

  ClickTab(Find<QTabWidget>("pgcGroup"), 4);
  home.dialogs.Script({TAnswer::Yes, TAnswer::No});
  directoryAnswer = "/lists";
  Click("btnWCSVAdd");
  host->fileAnswers.push_back({"/lists/one.csv"});
  Click("btnWCSVAdd");
  EXPECT_EQ(d->WCSV, (std::vector<std::string>{"/lists/*.csv", "/lists/one.csv"}));
  EXPECT_EQ(home.dialogs.Texts().back(), "Do you wish to add all *.csv files in a certain directory?");

  ClickTab(Find<QTabWidget>("pgcGroup"), 5);
  // Nine files against a limit of eight: the first eight are taken, and the message counts the one
  // left over.
  QStringList nine;
  for (int i = 1; i <= 9; ++i) nine << QString("/plugins/p%1.so").arg(i);
  host->fileAnswers.push_back(nine);
  Click("btnAddPlug");
  EXPECT_EQ(d->Plugins.Get().size(), 8u);
  EXPECT_EQ(home.dialogs.Texts().back(), "A group can have at most 8 plugins; 1 file was not added.");
  EXPECT_EQ(host->fileDialogs.back(), "Add plugins|SKR Plugins (*.so)|" + QString::fromStdString(gProgramDir) + "|multiple");
  EXPECT_FALSE(Find<QAbstractButton>("btnAddPlug")->isEnabled());
  // The 14 fixed colour entries are followed by one per plugin: 14 + 8 = 22, with the first plugin
  // at index 14.
  EXPECT_EQ(Find<QListWidget>("lsxColors")->count(), 22);
  EXPECT_EQ(Find<QListWidget>("lsxColors")->item(14)->text(), "p1.so");
  auto* plugins = Find<QListWidget>("lsxPlugins");
  plugins->setCurrentRow(0);
  EXPECT_TRUE(Find<QAbstractButton>("btnSetupPlug")->isEnabled());
  Click("btnDelPlug");
  // Seven plugins leave room again, so Add is enabled, and the colour entries move up: index 14
  // now belongs to p2.so.
  EXPECT_EQ(d->Plugins.Get().size(), 7u);
  EXPECT_TRUE(Find<QAbstractButton>("btnAddPlug")->isEnabled());
  EXPECT_EQ(Find<QListWidget>("lsxColors")->item(14)->text(), "p2.so");
}

// Ticking the database box for a name that does not exist yet only informs the user and leaves the
// editor button enabled, since that button is the way to create it. The hook takes the place of
// the editor and records the name it is given.
TEST_F(SetupTest, EditDatabaseOpensTheEditorOnTheGroupsDatabase) {
  Open();
  Select(GroupsRoot());
  ClickTab(Find<QTabWidget>("pgcControl"), TfrmSetupWin::kPageGroup);
  ClickTab(Find<QTabWidget>("pgcGroup"), 3);
  QStringList opened;
  win->dialogs.driveDbEditor = [&opened](const QString& name) { opened << name; };
  // The name must be set before the box is ticked, because the tick is what looks for the
  // database.
  gSubList->Default()->RemDBName = "Discs.skr";
  Press(Find<QCheckBox>("chxCheckDB"));
  EXPECT_EQ(home.dialogs.Texts().back(),
            "The specified Removable Drive Database does not yet exist. Create a database by clicking on the "
            "\"Edit Database\" button.");
  ASSERT_TRUE(Find<QAbstractButton>("btnDBEditor")->isEnabled());
  Click("btnDBEditor");
  EXPECT_EQ(opened, QStringList{"Discs.skr"});
}

// The controls a keyboard user must reach on a page: what is shown and usable.
std::vector<QWidget*> PageControls(QWidget* page) {
  // Collects by widget type, so new controls are found without being listed here. A control of a
  // type not tested below, with a base class of its own, would go unnoticed.
  std::vector<QWidget*> out;
  for (QWidget* w : page->findChildren<QWidget*>()) {
    const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                         qobject_cast<QAbstractItemView*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                         qobject_cast<TColorGrid*>(w);
    // Visibility is asked relative to the window: controls on a sub-page that is not in front are
    // left out.
    if (!control || !w->isVisibleTo(page->window()) || !w->isEnabled()) continue;
    // Parts of another control: a spin box's own edit, a grid's header and corner button.
    bool part = false;
    // Looks at the parents up to the page, since an inner part may sit several levels deep, such
    // as in a view's viewport.
    for (QWidget* up = w->parentWidget(); up && up != page; up = up->parentWidget())
      part = part || qobject_cast<QAbstractSpinBox*>(up) || qobject_cast<QAbstractItemView*>(up);
    if (part) continue;
    out.push_back(w);
  }
  return out;
}

// For each page, tabs from the tree until the focus is back there and collects the stops. Then
// compares them with the controls PageControls finds. A control outside the tab order or a stop
// without a name fails with the page and object named.
TEST_F(SetupTest, EveryControlOfEveryPageIsReachedByTabAndNamed) {
  // The flags open the login fields and the retry period, and the subscribed group below does not
  // use the defaults. Greyed controls are skipped, so without this much of the pages would go
  // unchecked.
  home.Write("SKR.ini", ServerSection("Keys", 119, kSfAlways | kSfNeedsAuth | kSfAutoRetry));
  Start();
  gSubList->Subscribe("alt.keys")->ClearFlag(kGfUseDefaults);
  Open();
  auto* pages = Find<QTabWidget>("pgcControl");
  struct TPage {
    int node;             // 0 servers root, 1 the server, 2 groups root, 3 the group
    const char* tabs;     // the sub-pages, none for the newsgroup list
    int index;
  } table[] = {{0, "pgcOptions", 0}, {0, "pgcOptions", 1}, {1, "pgcServer", 0}, {1, "pgcServer", 1},
               {1, "pgcServer", 2},  {1, "pgcServer", 3},  {2, nullptr, 0},     {3, "pgcGroup", 0},
               {3, "pgcGroup", 1},   {3, "pgcGroup", 2},   {3, "pgcGroup", 3},  {3, "pgcGroup", 4},
               {3, "pgcGroup", 5}};
  for (const TPage& p : table) {
    QTreeWidgetItem* nodes[] = {ServersRoot(), ServersRoot()->child(0), GroupsRoot(), GroupsRoot()->child(0)};
    Select(nodes[p.node]);
    // Read after Select, because choosing a node is what brings up its page.
    QWidget* page = pages->currentWidget();
    if (p.tabs) {
      auto* tabs = Find<QTabWidget>(p.tabs);
      ClickTab(tabs, p.index);
      page = TabPage(tabs, p.index);
    }
    const std::string where = page->objectName().toStdString();
    // Tab from the tree round to the tree again.
    std::set<QWidget*> reached;
    Tree()->setFocus();
    // The limit of 100 ends the loop if the focus gets trapped; the controls beyond the trap are
    // then reported below.
    for (int i = 0; i < 100; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* f = QApplication::focusWidget();
      ASSERT_NE(f, nullptr) << where;
      if (f == Tree()) break;
      // A set of stops is enough: the order is not tested, and a widget visited twice does no
      // harm.
      reached.insert(f);
      // A button is announced by its caption, a tab bar by its tabs, anything else by its name.
      auto* button = qobject_cast<QAbstractButton*>(f);
      auto* bar = qobject_cast<QTabBar*>(f);
      EXPECT_FALSE((button ? button->text() : bar ? bar->tabText(bar->currentIndex()) : f->accessibleName()).isEmpty())
          << where << ": " << f->metaObject()->className() << " " << f->objectName().toStdString() << " has no name";
    }
    for (QWidget* w : PageControls(page)) {
      // Radio buttons with the same parent are taken as one set, so two independent sets on one
      // page need separate parents for this check to tell them apart.
      bool ok = reached.count(w) > 0;
      // Of a set of radio buttons the chosen one is the stop (the arrows move between them).
      if (!ok && qobject_cast<QRadioButton*>(w))
        for (QWidget* r : reached) ok = ok || (qobject_cast<QRadioButton*>(r) && r->parentWidget() == w->parentWidget());
      EXPECT_TRUE(ok) << where << ": " << w->objectName().toStdString() << " is not reached by Tab";
    }
    // The help button lies outside the page, so PageControls does not find it and it is checked on
    // its own.
    EXPECT_TRUE(reached.count(Find<QWidget>("btnHelp"))) << where;
  }
}

// Stores left, top, right and bottom: 820 - 20 and 630 - 30 give a window of 800 x 600. Closing it
// maximised must keep these normal edges and only turn the sign of Bottom, so the next start can
// open it maximised and still knows its normal size.
TEST_F(SetupTest, PlaceIsStoredAndMaximisedIsANegativeBottom) {
  home.Write("SKR.ini", "[SetupWin]\r\nLeft=20\r\nTop=30\r\nRight=820\r\nBottom=630\r\n");
  Open();
  EXPECT_EQ(sub->geometry(), QRect(20, 30, 800, 600));
  sub->showMaximized();
  CloseWindow();
  EXPECT_EQ(host->configClosed, 1);
  EXPECT_EQ(gTIni->ReadInteger("SetupWin", "Bottom", 0), -630);
  EXPECT_EQ(gTIni->ReadInteger("SetupWin", "Right", 0), 820);
  Open();
  EXPECT_TRUE(sub->isMaximized());
}

// A window of 700 x 500 was stored at 3000, 2000, far outside the test frame. It must be moved so
// that the user can reach it.
TEST_F(SetupTest, APlaceStoredBeyondTheFrameOpensInsideIt) {
  // Stored in a larger frame: the window's buttons would lie out of reach.
  home.Write("SKR.ini", "[SetupWin]\r\nLeft=3000\r\nTop=2000\r\nRight=3700\r\nBottom=2500\r\n");
  Open();
  const QRect room = sub->mdiArea()->viewport()->rect();
  // Either the window lies wholly inside the area, or, if it is too large for it, it starts at the
  // top left corner, where its title bar can be reached.
  EXPECT_TRUE(room.contains(sub->geometry()) || sub->geometry().topLeft() == QPoint(0, 0))
      << sub->geometry().x() << "," << sub->geometry().y();
  EXPECT_LT(sub->geometry().left(), room.width());
  EXPECT_LT(sub->geometry().top(), room.height());
}

}  // namespace
}  // namespace skerry::test

namespace skerry::test {
namespace {

// The program's own frame: it opens the configuration window when first shown,
// refreshes it on idle moments and toggles it with "Show Config".
TEST_F(SetupTest, TheProgramsFrameHostsTheWindow) {
  TFakeNntp fake;
  AnswerLikeAServer(fake);
  home.Write("SKR.ini", ServerSection("Fake", fake.Port()));
  Start();
  // The factory must be set before the frame is shown, because the frame uses it to create its
  // configuration window.
  TfrmMain::SetConfigWindowFactory([](TMainHost* host) -> QWidget* { return new TfrmSetupWin(host); });
  {
    // The frame lives in a block of its own, so it and its windows are gone before the factory is
    // taken away at the end.
    TfrmMain frame(nullptr);
    frame.show();
    // The window is created some time after show() and becomes visible later still, so the test
    // waits for the pointer first and for visibility separately.
    ASSERT_TRUE(PumpUntil([&] { return frame.ConfigWindow() != nullptr; }));
    auto* setup = qobject_cast<TfrmSetupWin*>(frame.ConfigWindow());
    ASSERT_NE(setup, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return setup->isVisible(); }));
    EXPECT_EQ(setup->window(), &frame);
    QTreeWidget* tree = setup->findChild<QTreeWidget*>("trvServers");
    QTreeWidgetItem* node = tree->topLevelItem(0)->child(0);
    // Equal cache keys mean the very same picture, so no pixels need comparing.
    EXPECT_EQ(node->icon(0).cacheKey(), frame.Picture(kPicServerAvailable).cacheKey());
    // The frame's idle handler keeps the tree up to date.
    gServerList->Items(0)->StartConnection();
    ASSERT_TRUE(PumpUntil([&] { return gServerList->Items(0)->State() == kSrvConnected; }));
    // Called by hand once the server is connected, so the picture is checked after at least one
    // refresh in the new state.
    frame.ApplicationIdle();
    EXPECT_EQ(node->icon(0).cacheKey(), frame.Picture(kPicServerConnected).cacheKey());
    EXPECT_NE(gShortCuts, nullptr) << "the frame made the shortcut table";
    frame.close();
  }
  // The factory is static and would otherwise stay set for the tests that follow.
  TfrmMain::SetConfigWindowFactory(nullptr);
}

}  // namespace
}  // namespace skerry::test
