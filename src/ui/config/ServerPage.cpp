/*
 * Shows one server's settings on four sub-pages and writes each change straight back into that
 * server. The constructor builds the sub-pages, SetServer stores a pointer to the server, and Load
 * copies its values into the controls while loading_ holds back the handlers that would otherwise
 * write them back. Text fields work in two steps: name, host, port, user and password are stored
 * while the user types, and the end of editing leads to CommitServer. UpdateStatus is separate
 * from Load and can run again and again: it reads the connection slots or the server's totals and
 * rebuilds the log only when it has to. server_ may be null, so the handlers test it before they
 * touch the server.
 */
#include "ui/config/ServerPage.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "nntp/Connection.h"
#include "nntp/DialUp.h"
#include "nntp/Server.h"
#include "nntp/ServerEdit.h"
#include "ui/config/ConfigWidgets.h"
#include "ui/config/SetupLogic.h"

namespace skerry {

// The four tabs have to exist before SetServer(nullptr) runs at the end, because Load reaches into
// controls of several of them. The order of the AddScrolledTab calls also counts: ShowConfigTab
// relies on index 0 and HelpContext on all four positions.
TServerPage::TServerPage(QWidget* parent) : QWidget(parent) {
  setObjectName("tbsServer");
  SetHelpContext(this, kHelpServerSetup);
  auto* v = new QVBoxLayout(this);
  SetPageMargins(v, this);
  pnlServerName = HeaderLabel(this, "pnlServerName");
  v->addWidget(pnlServerName);
  pgcServer = new QTabWidget(this);
  pgcServer->setObjectName("pgcServer");
  pgcServer->setAccessibleName("Server pages");
  AddScrolledTab(pgcServer, BuildConfigTab(), "Configuration");
  AddScrolledTab(pgcServer, BuildConnectionsTab(), "Connections");
  AddScrolledTab(pgcServer, BuildAdvancedTab(), "Advanced");
  AddScrolledTab(pgcServer, BuildStatusTab(), "Status");
  v->addWidget(pgcServer, 1);
  connect(pgcServer, &QTabWidget::currentChanged, this, [this] { UpdateStatus(); });
  SetServer(nullptr);
}

// Two kinds of signal drive the text fields. textEdited comes only from the user's typing and not
// from setText, so Load can fill the fields without storing anything. editingFinished comes on
// Return or when the field loses focus, and its slots do the closing work such as CommitServer.
QWidget* TServerPage::BuildConfigTab() {
  auto* page = new QWidget;
  page->setObjectName("tbsServerConfig");
  SetHelpContext(page, kHelpServerConfig);
  auto* v = new QVBoxLayout(page);
  auto* form = new QFormLayout;
  edtName = NamedEdit(page, "edtName");
  lblNameError = ErrorLabel(page, "lblNameError");
  edtHost = NamedEdit(page, "edtHost");
  lblHostError = ErrorLabel(page, "lblHostError");
  edtPort = NamedEdit(page, "edtPort");
  edtPort->setText("119");
  edtPort->setMaximumWidth(edtPort->fontMetrics().horizontalAdvance("0000000000"));
  auto* portRow = new QHBoxLayout;
  portRow->addWidget(edtPort);
  portRow->addWidget(new QLabel("(Default = 119 = NNTP)", page));
  portRow->addStretch(1);
  chxUseTls = NamedCheck(page, "chxUseTls", "Use SSL/TLS (NNTPS)", 9);
  edtCertSHA256 = NamedEdit(page, "edtCertSHA256");
  edtCertSHA256->setPlaceholderText("none: the system's certificate authorities decide");
  lblCertError = ErrorLabel(page, "lblCertError");
  form->addRow(Buddy(page, "&Name", edtName), edtName);
  form->addRow(QString(), lblNameError);
  form->addRow(Buddy(page, "&Host", edtHost), edtHost);
  form->addRow(QString(), lblHostError);
  form->addRow(Buddy(page, "&Port", edtPort), portRow);
  form->addRow(QString(), chxUseTls);
  form->addRow(Buddy(page, "Pinned &certificate (SHA-256)", edtCertSHA256), edtCertSHA256);
  form->addRow(QString(), lblCertError);
  v->addLayout(form);

  auto* auth = new QGroupBox("Authentication", page);
  auth->setObjectName("grpAuthentication");
  auto* af = new QFormLayout(auth);
  chxNeedAuth = NamedCheck(auth, "chxNeedAuth", "Server needs &authentication", 0);
  edtUser = NamedEdit(auth, "edtUser");
  edtPass = NamedEdit(auth, "edtPass");
  edtPass->setEchoMode(QLineEdit::Password);
  lblCredentialsError = ErrorLabel(auth, "lblCredentialsError");
  af->addRow(chxNeedAuth);
  af->addRow(Buddy(auth, "&Username", edtUser), edtUser);
  af->addRow(Buddy(auth, "Pass&word", edtPass), edtPass);
  af->addRow(QString(), lblCredentialsError);
  v->addWidget(auth);
  v->addStretch(1);

  connect(edtName, &QLineEdit::textEdited, this, &TServerPage::NameEdited);
  connect(edtName, &QLineEdit::editingFinished, this, &TServerPage::NameFinished);
  // The host is stored on each keystroke and the result shown at once. why starts empty for each
  // edit, so the message of an earlier edit is replaced as soon as the text is accepted.
  connect(edtHost, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (!server_) return;
    std::string why;
    SetServerHost(*server_, t.toStdString(), why);
    ShowError(lblHostError, why);
    emit availabilityChanged();
  });
  // The port has no error label. What the server made of the text becomes visible when
  // PortFinished writes the stored number back into the field.
  connect(edtPort, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (!server_) return;
    SetServerPortText(*server_, t.toStdString());
    emit availabilityChanged();
  });
  connect(edtUser, &QLineEdit::textEdited, this, [this](const QString& t) {
    std::string why;
    if (server_) SetServerUser(*server_, t.toStdString(), why);
    ShowError(lblCredentialsError, why);
  });
  connect(edtPass, &QLineEdit::textEdited, this, [this](const QString& t) {
    std::string why;
    if (server_) SetServerPassword(*server_, t.toStdString(), why);
    ShowError(lblCredentialsError, why);
  });
  connect(edtHost, &QLineEdit::editingFinished, this, &TServerPage::FieldFinished);
  connect(edtPort, &QLineEdit::editingFinished, this, &TServerPage::PortFinished);
  connect(edtUser, &QLineEdit::editingFinished, this, &TServerPage::FieldFinished);
  connect(edtPass, &QLineEdit::editingFinished, this, &TServerPage::FieldFinished);
  // The fingerprint has no textEdited handler, since a half-typed one cannot be judged. It is
  // checked and stored as a whole in CertFinished.
  connect(edtCertSHA256, &QLineEdit::editingFinished, this, &TServerPage::CertFinished);
  // clicked is raised by the user and not by setChecked, so the ticks that Load sets do not come
  // back as changes.
  connect(chxNeedAuth, &QCheckBox::clicked, this, &TServerPage::NeedAuthClicked);
  connect(chxUseTls, &QCheckBox::clicked, this, &TServerPage::TlsClicked);
  return page;
}

QWidget* TServerPage::BuildConnectionsTab() {
  auto* page = new QWidget;
  page->setObjectName("tbsConnections");
  SetHelpContext(page, kHelpConnections);
  auto* v = new QVBoxLayout(page);
  auto* row = new QHBoxLayout;
  edtMaxConn = new QSpinBox(page);
  edtMaxConn->setObjectName("edtMaxConn");
  edtMaxConn->setRange(kMinConnections, kMaxConnections);
  // Without keyboard tracking the spin box reports a typed number only once it is complete. Typing
  // 12 therefore does not store 1 first.
  edtMaxConn->setKeyboardTracking(false);
  row->addWidget(Buddy(page, "&Max number of simultaneous connections", edtMaxConn));
  row->addWidget(edtMaxConn);
  row->addStretch(1);
  v->addLayout(row);
  lblConnError = ErrorLabel(page, "lblConnError");
  v->addWidget(lblConnError);
  v->addWidget(new QLabel("This newsserver is available for connections:", page));
  rbtAlways = NamedRadio(page, "rbtAlways", "Always (using a LAN Internet connection)", 1);
  rbtOnline = NamedRadio(page, "rbtOnline", "When online (using a Dial-Up connection)", 2);
  rbtISP = NamedRadio(page, "rbtISP", "When connected to the selected connection(s):", -1);
  auto* group = new QButtonGroup(page);
  for (QRadioButton* r : {rbtAlways, rbtOnline, rbtISP}) {
    group->addButton(r);
    v->addWidget(r);
    connect(r, &QRadioButton::clicked, this, &TServerPage::AvailabilityClicked);
  }
  clbDUN = new QListWidget(page);
  clbDUN->setObjectName("clbDUN");
  clbDUN->setAccessibleName("Dial-up connections");
  v->addWidget(clbDUN, 1);
  connect(clbDUN, &QListWidget::itemChanged, this, &TServerPage::DunChanged);
  // valueChanged is also raised by setValue, unlike textEdited on the line edits, so the test of
  // loading_ is essential. Load clamps a larger stored count to the range of the box, and without
  // the test that clamped value would overwrite the stored one as soon as the server is shown.
  connect(edtMaxConn, &QSpinBox::valueChanged, this, [this](int n) {
    if (loading_ || !server_) return;
    std::string why;
    SetServerConnections(*server_, n, why);
    ShowError(lblConnError, why);
  });
  // The machine's dial-up entries; without any the list is unusable and "Always" is the choice.
  std::vector<std::string> entries;
  if (DialUpEntries(entries)) {
    for (const auto& e : entries) {
      // Filling the list raises itemChanged, which is already connected to DunChanged. That is
      // harmless here because the constructor is still running and server_ is null, so DunChanged
      // returns at once.
      auto* item = new QListWidgetItem(QString::fromStdString(e), clbDUN);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Unchecked);
    }
  } else {
    clbDUN->setEnabled(false);
    rbtAlways->setChecked(true);
  }
  return page;
}

QWidget* TServerPage::BuildAdvancedTab() {
  auto* page = new QWidget;
  page->setObjectName("pgcAdvanced");
  SetHelpContext(page, kHelpAdvanced);
  auto* v = new QVBoxLayout(page);
  auto* pref = new QGroupBox("Preference", page);
  pref->setObjectName("grpPreference");
  auto* ph = new QHBoxLayout(pref);
  rdbLow = NamedRadio(pref, "rdbLow", "&Low", -1);
  rdbNormal = NamedRadio(pref, "rdbNormal", "N&ormal", 0);
  rdbHigh = NamedRadio(pref, "rdbHigh", "&High", 1);
  for (QRadioButton* r : {rdbLow, rdbNormal, rdbHigh}) {
    ph->addWidget(r);
    connect(r, &QRadioButton::clicked, this, &TServerPage::PreferenceClicked);
  }
  ph->addStretch(1);
  v->addWidget(pref);
  auto* retry = new QHBoxLayout;
  // This box sits in a row of its own with the period field, so it is missing from the loop that
  // adds the other boxes to the layout, but it is part of the loop that connects FlagClicked.
  chxAutoRetry = NamedCheck(page, "chxAutoRetry", "Auto-&retry connection every", 3);
  edtRetryPeriod = NamedEdit(page, "edtRetryPeriod");
  edtRetryPeriod->setText("1");
  edtRetryPeriod->setAccessibleName("Retry period in seconds");
  edtRetryPeriod->setMaximumWidth(edtRetryPeriod->fontMetrics().horizontalAdvance("000000000"));
  retry->addWidget(chxAutoRetry);
  retry->addWidget(edtRetryPeriod);
  retry->addWidget(new QLabel("seconds if busy", page));
  retry->addStretch(1);
  v->addLayout(retry);
  chxUseMessageID = NamedCheck(page, "chxUseMessageID", "Download articles by MessageID (instead of article#)", 6);
  chxSkipExpCheck = NamedCheck(page, "chxSkipExpCheck", "Skip cached headers availability check", 7);
  chxMinimizeHeaderData = NamedCheck(page, "chxMinimizeHeaderData", "Minimize amount of header download data", 8);
  // Checked while the bit is clear: the bit switches compression off.
  chxCompressHeaders = NamedCheck(page, "chxCompressHeaders", "Compress headers (when the server offers it)", 10);
  for (QCheckBox* c : {chxUseMessageID, chxSkipExpCheck, chxMinimizeHeaderData, chxCompressHeaders}) v->addWidget(c);
  // chxCompressHeaders is left out of this loop on purpose. FlagClicked stores the tick as it is,
  // while this box needs the opposite value in the flag and so gets its own handler below.
  for (QCheckBox* c : {chxAutoRetry, chxUseMessageID, chxSkipExpCheck, chxMinimizeHeaderData})
    connect(c, &QCheckBox::clicked, this, [this, c] { FlagClicked(c); });
  connect(chxCompressHeaders, &QCheckBox::clicked, this, [this] {
    if (server_ && !loading_) server_->SetFlag(kSfNoCompress, !chxCompressHeaders->isChecked());
  });
  auto* hdr = new QHBoxLayout;
  edtHdrCnt = NamedEdit(page, "edtHdrCnt");
  edtHdrCnt->setText("250000");
  edtHdrCnt->setMaximumWidth(edtHdrCnt->fontMetrics().horizontalAdvance("0000000000000"));
  hdr->addWidget(Buddy(page, "Max number of headers to &store", edtHdrCnt));
  hdr->addWidget(edtHdrCnt);
  hdr->addStretch(1);
  v->addLayout(hdr);
  v->addStretch(1);
  // There is no error label for the period: the text is turned into a number, stored, and read
  // back, so the field ends up showing what the server really holds. The header count below works
  // the same way.
  connect(edtRetryPeriod, &QLineEdit::editingFinished, this, [this] {
    if (!server_ || loading_) return;
    server_->SetRetryPeriod(RetryPeriodFromText(edtRetryPeriod->text().toStdString()));
    edtRetryPeriod->setText(QString::number(server_->RetryPeriod()));
  });
  connect(edtHdrCnt, &QLineEdit::editingFinished, this, [this] {
    if (!server_ || loading_) return;
    server_->SetHdrCnt(HdrCntFromText(edtHdrCnt->text().toStdString()));
    edtHdrCnt->setText(QString::number(server_->HdrCnt()));
  });
  return page;
}

QWidget* TServerPage::BuildStatusTab() {
  auto* page = new QWidget;
  page->setObjectName("tbsStatus");
  SetHelpContext(page, kHelpStatus);
  auto* v = new QVBoxLayout(page);
  tbcServer = new QTabBar(page);
  tbcServer->setObjectName("tbcServer");
  tbcServer->setAccessibleName("Connections");
  tbcServer->addTab("General");
  tbcServer->setExpanding(false);
  tbcServer->setUsesScrollButtons(true);
  v->addWidget(tbcServer);
  auto* grid = new QGridLayout;
  // title makes a fixed caption and value makes a label that starts empty, is filled later and can
  // be selected with the mouse for copying.
  auto title = [page](const char* name, const char* text) {
    auto* l = new QLabel(text, page);
    l->setObjectName(name);
    return l;
  };
  auto value = [page](const char* name) {
    auto* l = new QLabel(page);
    l->setObjectName(name);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
  };
  lblStatus = value("lblStatus");
  lblNewsgroup = value("lblNewsgroup");
  lblLines = value("lblLines");
  lblBytesReceived = value("lblBytesReceived");
  lblRecSpeed = value("lblRecSpeed");
  // These two captions are kept in members because UpdateStatus hides them with their values on
  // the "General" tab. The caption for lines also changes its text with the connection's progress.
  lblNewsgroupTitle = title("lblNewsgroupTitle", "Newsgroup:");
  lblLinesTitle = title("lblLinesTitle", "Lines Received:");
  grid->addWidget(title("lblStatusTitle", "Status:"), 0, 0);
  grid->addWidget(lblStatus, 0, 1);
  grid->addWidget(lblNewsgroupTitle, 1, 0);
  grid->addWidget(lblNewsgroup, 1, 1);
  grid->addWidget(lblLinesTitle, 2, 0);
  grid->addWidget(lblLines, 2, 1);
  grid->addWidget(title("lblBytesTitle", "Total Received:"), 3, 0);
  grid->addWidget(lblBytesReceived, 3, 1);
  grid->addWidget(title("lblSpeedTitle", "Receive Speed:"), 4, 0);
  grid->addWidget(lblRecSpeed, 4, 1);
  grid->setColumnStretch(1, 1);
  v->addLayout(grid);

  grpCertificate = new QGroupBox("The server's certificate could not be verified", page);
  grpCertificate->setObjectName("grpCertificate");
  auto* cf = new QFormLayout(grpCertificate);
  lblCertFingerprint = value("lblCertFingerprint");
  lblCertFingerprint->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  lblCertSubject = value("lblCertSubject");
  lblCertSubject->setWordWrap(true);
  lblCertIssuer = value("lblCertIssuer");
  lblCertIssuer->setWordWrap(true);
  cf->addRow("Fingerprint (SHA-256):", lblCertFingerprint);
  cf->addRow("Subject:", lblCertSubject);
  cf->addRow("Issuer:", lblCertIssuer);
  btnTrustCert = new QPushButton("&Trust this certificate", grpCertificate);
  btnTrustCert->setObjectName("btnTrustCert");
  cf->addRow(btnTrustCert);
  grpCertificate->hide();
  v->addWidget(grpCertificate);
  connect(btnTrustCert, &QPushButton::clicked, this, &TServerPage::TrustClicked);

  drgStatus = new QListWidget(page);
  drgStatus->setObjectName("drgStatus");
  drgStatus->setAccessibleName("Log");
  drgStatus->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Lets the view measure one row and use that height for the rest, which keeps a long log quick
  // to lay out.
  drgStatus->setUniformItemSizes(true);
  drgStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  drgStatus->setTextElideMode(Qt::ElideNone);
  drgStatus->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The list's own copy key takes just the current row. The filter catches the key first and
  // copies the whole selection through CopyLogLines.
  drgStatus->installEventFilter(new TKeyFilter(drgStatus, [this](QKeyEvent* e) {
    if (!e->matches(QKeySequence::Copy)) return false;
    CopyLogLines();
    return true;
  }));
  v->addWidget(drgStatus, 1);
  // Another tab means another log, so the flag is cleared before UpdateStatus runs. The list is
  // then rebuilt and scrolled to its end even if both logs happen to have the same text.
  connect(tbcServer, &QTabBar::currentChanged, this, [this] {
    logShown_ = false;
    UpdateStatus();
  });
  return page;
}

// The page keeps the bare pointer and does not own the server. Whoever destroys a server shown
// here has to call SetServer with another one or null first, since the handlers and UpdateStatus
// go on using the pointer. Clearing logShown_ makes the log list refill even when the old and the
// new server have equal logs.
void TServerPage::SetServer(TServer* server) {
  server_ = server;
  logShown_ = false;
  shownCert_.clear();
  Load();
}

// loading_ is set for the whole copy because the spin box and the dial-up list report changes made
// by code just as they report those of the user. Without it, the first setCheckState below would
// run DunChanged, which would replace the server's stored entries with the half-filled ticks on
// the screen.
void TServerPage::Load() {
  loading_ = true;
  pgcServer->setEnabled(server_ != nullptr);
  // Messages belong to the text typed for the server shown before, so they go before the new
  // values appear, also when there is no server.
  for (QLabel* l : {lblNameError, lblHostError, lblCertError, lblCredentialsError, lblConnError}) ShowError(l, {});
  if (!server_) {
    pnlServerName->clear();
    loading_ = false;
    return;
  }
  TServer& s = *server_;
  const QString name = QString::fromStdString(s.Name());
  pnlServerName->setText(name);
  edtName->setText(name);
  edtHost->setText(QString::fromStdString(s.Host()));
  edtPort->setText(QString::number(s.Port()));
  edtUser->setText(QString::fromStdString(s.User()));
  edtPass->setText(QString::fromStdString(s.Pass()));
  edtCertSHA256->setText(QString::fromStdString(s.CertSHA256()));
  edtRetryPeriod->setText(QString::number(s.RetryPeriod()));
  edtHdrCnt->setText(QString::number(s.HdrCnt()));
  // A larger count of an older settings file shows as the largest choice and stays stored as it is.
  edtMaxConn->setValue(std::clamp<int>(s.MaxConn(), kMinConnections, kMaxConnections));
  // The flags are read once, and the choices below are all derived from this one value. Where two
  // bits exclude each other, the first one tested wins: low before high preference, "Always"
  // before "When online".
  const uint16_t f = s.IntFlags();
  chxNeedAuth->setChecked(f & kSfNeedsAuth);
  edtUser->setEnabled(f & kSfNeedsAuth);
  edtPass->setEnabled(f & kSfNeedsAuth);
  chxUseTls->setChecked(f & kSfUseTls);
  chxAutoRetry->setChecked(f & kSfAutoRetry);
  edtRetryPeriod->setEnabled(f & kSfAutoRetry);
  chxUseMessageID->setChecked(f & kSfByMessageID);
  chxSkipExpCheck->setChecked(f & kSfSkipCacheCheck);
  chxMinimizeHeaderData->setChecked(f & kSfMinimizeHeaders);
  chxCompressHeaders->setChecked(!(f & kSfNoCompress));
  ((f & kSfPrefLow) ? rdbLow : (f & kSfPrefHigh) ? rdbHigh : rdbNormal)->setChecked(true);
  // Decides whether the list can be used once it is shown: on a machine without dial-up entries it
  // appears under the third choice but stays disabled.
  const bool hasEntries = clbDUN->count() > 0;
  // The third choice has no bit of its own. It is in force when neither of the two bits is set,
  // and only then are the stored entries compared with the list.
  if (f & (kSfAlways | kSfWhenOnline)) {
    ((f & kSfAlways) ? rbtAlways : rbtOnline)->setChecked(true);
    clbDUN->setVisible(false);
  } else {
    rbtISP->setChecked(true);
    clbDUN->setVisible(true);
    clbDUN->setEnabled(hasEntries);
    const auto& items = s.DUNItems();
    for (int i = 0; i < clbDUN->count(); ++i) {
      QListWidgetItem* it = clbDUN->item(i);
      // Entries are matched by their exact text, so a stored entry that this machine does not have
      // leaves no trace in the list.
      const bool on = std::find(items.begin(), items.end(), it->text().toStdString()) != items.end();
      it->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
  }
  loading_ = false;
  UpdateStatus();
}

void TServerPage::ShowConfigTab() { pgcServer->setCurrentIndex(0); }

void TServerPage::FocusName() {
  edtName->setFocus(Qt::OtherFocusReason);
  edtName->selectAll();
}

// The table follows the order in which the constructor adds the tabs, so a tab that is added or
// moved needs the same change here. An index outside 0 to 3, such as -1 for no tab, gives the
// context of the whole page.
int TServerPage::HelpContext() const {
  static const int contexts[] = {kHelpServerConfig, kHelpConnections, kHelpAdvanced, kHelpStatus};
  const int i = pgcServer->currentIndex();
  return i >= 0 && i < 4 ? contexts[i] : kHelpServerSetup;
}

// Runs on each keystroke. An accepted name goes to the header and through nameChanged to the
// listeners at once. A refused one leaves the server with the last accepted name, and the field
// keeps the typed text with the reason until NameFinished restores it.
void TServerPage::NameEdited(const QString& text) {
  if (!server_) return;
  std::string why;
  if (SetServerName(*server_, text.toStdString(), why)) {
    pnlServerName->setText(text);
    emit nameChanged(server_);
  }
  ShowError(lblNameError, why);
}

void TServerPage::NameFinished() {
  if (!server_) return;
  // A name that was refused is not kept in the field either.
  edtName->setText(QString::fromStdString(server_->Name()));
  ShowError(lblNameError, {});
  CommitServer(*server_);
}

// Shared by host, user and password. Their textEdited handlers have already passed the text to the
// server, so only the commit is left to do.
void TServerPage::FieldFinished() {
  if (server_ && !loading_) CommitServer(*server_);
}

void TServerPage::PortFinished() {
  if (!server_ || loading_) return;
  edtPort->setText(QString::number(server_->Port()));
  CommitServer(*server_);
}

// On success the field is filled again from the server, so it shows the fingerprint in the form in
// which it is stored. On failure the typed text stays for correction, nothing is committed, and
// the reason appears below it.
void TServerPage::CertFinished() {
  if (!server_ || loading_) return;
  std::string why;
  if (SetServerCertPin(*server_, edtCertSHA256->text().toStdString(), why)) {
    edtCertSHA256->setText(QString::fromStdString(server_->CertSHA256()));
    CommitServer(*server_);
    emit availabilityChanged();
  }
  UpdateCertError(why);
}

// An empty message has to stay empty, because that is how the label is cleared. The second
// sentence is added only to a real reason.
void TServerPage::UpdateCertError(const std::string& message) {
  ShowError(lblCertError, message.empty() ? message : message + " The fingerprint was not stored.");
}

void TServerPage::FlagClicked(QCheckBox* box) {
  if (!server_ || loading_) return;
  // The tag property holds the number of the flag's bit, not its mask: a tag of 3 gives 1u << 3 =
  // 8. A new box for this handler therefore needs its bit number as the tag.
  server_->SetFlag(static_cast<uint16_t>(1u << box->property("tag").toInt()), box->isChecked());
  // Done after each of these boxes, whichever was clicked. It reads the flag back from the server,
  // so for the other boxes it changes nothing.
  edtRetryPeriod->setEnabled(server_->HasFlag(kSfAutoRetry));
}

// Only the flag and the state of the two fields change. This method leaves the stored user name
// and password alone, so they are still there when the box is ticked again.
void TServerPage::NeedAuthClicked() {
  if (!server_ || loading_) return;
  server_->SetFlag(kSfNeedsAuth, chxNeedAuth->isChecked());
  edtUser->setEnabled(chxNeedAuth->isChecked());
  edtPass->setEnabled(chxNeedAuth->isChecked());
}

void TServerPage::TlsClicked() {
  if (!server_ || loading_) return;
  SetServerTls(*server_, chxUseTls->isChecked());
  // The port is read back so that the field agrees with whatever SetServerTls has left in the
  // server.
  edtPort->setText(QString::number(server_->Port()));
}

void TServerPage::PreferenceClicked() {
  if (!server_ || loading_) return;
  // Both bits are cleared before one is set, so low and high are never stored together. "Normal"
  // is the state with neither bit, which is why rdbNormal is not asked.
  uint16_t f = server_->IntFlags() & ~(kSfPrefLow | kSfPrefHigh);
  if (rdbLow->isChecked()) f |= kSfPrefLow;
  if (rdbHigh->isChecked()) f |= kSfPrefHigh;
  server_->SetIntFlags(f);
}

void TServerPage::AvailabilityClicked() {
  if (!server_ || loading_) return;
  // The same scheme as for the preference: clear both bits, then set at most one. With rbtISP
  // checked both stay clear, which Load reads as the third choice.
  uint16_t f = server_->IntFlags() & ~(kSfAlways | kSfWhenOnline);
  if (rbtAlways->isChecked()) f |= kSfAlways;
  if (rbtOnline->isChecked()) f |= kSfWhenOnline;
  server_->SetIntFlags(f);
  // The new flags must be stored before this call, as Load sets the radio buttons from them and
  // would otherwise jump back to the old choice. Load is used here because it shows the list and
  // also ticks the stored entries.
  if (rbtISP->isChecked())
    Load();
  else
    clbDUN->setVisible(false);
  emit availabilityChanged();
}

// A change of one tick rebuilds the server's whole list from the ticks, in the order of the rows.
// There is no need to find out which row has changed.
void TServerPage::DunChanged() {
  if (!server_ || loading_) return;
  server_->ClearDUNItems();
  for (int i = 0; i < clbDUN->count(); ++i)
    if (clbDUN->item(i)->checkState() == Qt::Checked) server_->AddDUNItem(clbDUN->item(i)->text().toStdString());
  emit availabilityChanged();
}

// Gives each slot that works for this server a tab after "General", in slot order. With letters A
// and C the tabs are "General", "Connection A" and "Connection C". Existing tabs are renamed
// rather than recreated, and surplus ones are taken from the end. The pointer in a slot is only
// compared here, not followed.
void TServerPage::UpdateStatusTabs() {
  std::vector<char> letters;
  for (int i = 0; i < kConnSlots; ++i)
    if (gConnStatus[i].Server.load(std::memory_order_relaxed) == server_) letters.push_back(gConnStatus[i].Letter.load());
  if (letters == tabLetters_) return;
  const int selected = tbcServer->currentIndex();
  // Changing tabs would raise currentChanged and so call UpdateStatus from within itself, at a
  // time when tabLetters_ does not match the tabs yet.
  const QSignalBlocker block(tbcServer);
  for (size_t i = 0; i < letters.size(); ++i) {
    const QString caption = QStringLiteral("Connection ") + QChar(letters[i]);
    const int tab = static_cast<int>(i) + 1;
    if (tab < tbcServer->count()) {
      if (tbcServer->tabText(tab) != caption) tbcServer->setTabText(tab, caption);
    } else {
      tbcServer->addTab(caption);
    }
  }
  while (tbcServer->count() > static_cast<int>(letters.size()) + 1) tbcServer->removeTab(tbcServer->count() - 1);
  // Keeps the selected position where possible. If tab 2 was selected and only one connection is
  // left, there are two tabs and min(2, 1) selects tab 1. The index then differs from the old one,
  // and the log is marked for a rebuild because the blocked signal cannot do it.
  tbcServer->setCurrentIndex(std::min(selected, tbcServer->count() - 1));
  if (tbcServer->currentIndex() != selected) logShown_ = false;
  tabLetters_ = std::move(letters);
}

void TServerPage::UpdateStatus() {
  if (!server_) return;
  // Has to come first: the lookup below uses the tab index to read tabLetters_, and this call
  // brings the two into line.
  UpdateStatusTabs();
  const int tab = tbcServer->currentIndex();
  std::string log;
  if (tab >= 1) {
    // Tab 0 is "General", so tab 1 belongs to the first letter. The slot is looked up again by
    // server and letter because tabLetters_ does not store slot numbers.
    const char letter = tabLetters_[static_cast<size_t>(tab - 1)];
    int slot = -1;
    for (int i = 0; i < kConnSlots && slot < 0; ++i)
      if (gConnStatus[i].Server.load(std::memory_order_relaxed) == server_ && gConnStatus[i].Letter.load() == letter)
        slot = i;
    // A slot can change between the scan for the tabs and this one. The display then stays as it
    // is, and a later call sees the new set of letters.
    if (slot < 0) return;
    const TConnStatus& rec = gConnStatus[slot];
    SetLabel(lblNewsgroup, rec.GroupName());
    SetLabel(lblLines, ProgressText(slot));
    SetLabel(lblLinesTitle, ProgressLabel(slot));
    for (QLabel* l : {lblNewsgroupTitle, lblNewsgroup, lblLinesTitle, lblLines}) l->setVisible(true);
    SetLabel(lblStatus, StateText(slot));
    // Read once so that the total and the speed are worked out from the same number while the
    // connection may still be counting.
    const uint64_t bytes = rec.BytesReceived.load();
    SetLabel(lblBytesReceived, ByteText(bytes));
    SetLabel(lblRecSpeed, SpeedText(KBPerSecond(bytes, rec.ActiveTime.load())));
    log = rec.LogText();
  } else {
    SetLabel(lblNewsgroup, {});
    SetLabel(lblLines, {});
    // Their rows go with their titles.
    for (QLabel* l : {lblNewsgroupTitle, lblNewsgroup, lblLinesTitle, lblLines}) l->setVisible(false);
    SetLabel(lblStatus, ServerStateText(server_->State()));
    SetLabel(lblBytesReceived, ByteText(server_->BytesReceived()));
    SetLabel(lblRecSpeed, SpeedText(server_->KBPerSec()));
    log = server_->LogText();
  }
  // Rebuilding drops the selection and scrolls to the end, so an unchanged log is left alone and
  // the user can read and select in peace. logShown_ covers the case that the text is equal but
  // the list was filled for another tab or server.
  if (!logShown_ || log != shownLog_) {
    drgStatus->setUpdatesEnabled(false);
    drgStatus->clear();
    QStringList lines = QString::fromStdString(log).split(QStringLiteral("\r\n"));
    // A log that ends with a line break gives an empty last part: "a\r\nb\r\n" splits into "a",
    // "b" and "", and the last is dropped. A wholly empty log gives a single empty part, which is
    // kept as one blank row.
    if (lines.size() > 1 && lines.back().isEmpty()) lines.removeLast();
    drgStatus->addItems(lines);
    drgStatus->setUpdatesEnabled(true);
    drgStatus->scrollToBottom();
    shownLog_ = std::move(log);
    logShown_ = true;
  }
  const TCertDetails cert = server_->RejectedCertificate();
  if (cert.sha256 != shownCert_) {
    shownCert_ = cert.sha256;
    grpCertificate->setVisible(!cert.sha256.empty());
    // Byte pairs with colons, 8 bytes a line (so that the box fits a narrow page).
    QString fp;
    // Two characters make one byte, so i moves in steps of 2 and a new line starts at each
    // multiple of 16. The first pair gets no separator: "a1b2c3" becomes "a1:b2:c3". A SHA-256
    // value in hex has 64 characters and fills four lines.
    for (size_t i = 0; i < cert.sha256.size(); i += 2) {
      if (i) fp += i % 16 == 0 ? QStringLiteral(":\n") : QStringLiteral(":");
      fp += QString::fromStdString(cert.sha256.substr(i, 2));
    }
    lblCertFingerprint->setText(fp);
    lblCertSubject->setText(QString::fromStdString(cert.subject));
    lblCertIssuer->setText(QString::fromStdString(cert.issuer));
  }
}

void TServerPage::CopyLogLines() {
  QList<int> rows;
  for (const QModelIndex& i : drgStatus->selectionModel()->selectedRows()) rows.append(i.row());
  // The selection lists its rows in the order in which they were selected, not from top to bottom.
  // Sorting restores the order of the log.
  std::sort(rows.begin(), rows.end());
  QString text;
  for (int r : rows) text += drgStatus->item(r)->text() + QStringLiteral("\r\n");
  QGuiApplication::clipboard()->setText(text);
}

void TServerPage::TrustClicked() {
  if (!server_) return;
  // On success the fingerprint becomes the pinned one, so the field on the "Configuration" tab is
  // filled from the server, and a message about an earlier bad entry there is cleared.
  if (TrustRejectedCertificate(*server_)) {
    edtCertSHA256->setText(QString::fromStdString(server_->CertSHA256()));
    UpdateCertError({});
    emit availabilityChanged();
  }
  // Runs after success and failure alike, so that the display follows the state the server is in
  // now.
  UpdateStatus();
}

}  // namespace skerry
