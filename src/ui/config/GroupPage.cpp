/*
 * Builds the six-tab settings page of a group and writes the user's edits straight into the TGroup
 * it was given. The constructor builds the tabs first and then connects the flag controls it finds
 * in them; after that SetGroup() stores a borrowed pointer and Load() copies the group into the
 * controls. Handlers change the group, and Changed() passes edits of the default group on to the
 * others. While loading_ or colorsUpdating_ is set, the handlers that test them ignore signals. A
 * group that follows the defaults has its controls disabled, apart from the box that ends this.
 */
#include "ui/config/GroupPage.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/Globals.h"
#include "foundation/UiBridge.h"
#include "groups/Group.h"
#include "platform/Files.h"
#include "plugins/Plugin.h"
#include "ui/common/MainHost.h"
#include "ui/common/Palette.h"
#include "ui/config/ColorWidgets.h"
#include "ui/config/ConfigWidgets.h"
#include "ui/config/SetupLogic.h"

namespace skerry {

namespace {

// Plugin entries follow the named ones in the colour list, so a plugin's slot is 14 plus its place
// in the group's list: the third plugin, index 2, has slot 16.
constexpr int kMaxGroupPlugins = 8;
constexpr int kNamedColorSlots = 14;
// The order is the slot numbering: ColorSlotChosen() uses the list row as the index into the
// group's colours, so moving a caption would make it edit another slot.
const char* const kSlotCaptions[kNamedColorSlots] = {
    "Article row, selected",
    "Article row, new article",
    "Article row, read from cache",
    "Article row, marked for download",
    "Article row, already downloaded",
    "Filename, existing name & size",
    "Filename, existing name",
    "Filename, existing size & extension",
    "Filename, found name & size in DB",
    "Filename, found name in DB",
    "Filename, found size & ext. in DB",
    "File size OK / All parts available",
    "Unknown file size",
    "Bad file size / Missing parts"};

// Marks a flag control whose clicks a handler of its own takes.
constexpr const char* kOwnHandler = "ownHandler";

// Gives -1 for a control without the property. Reading the missing value as a number would give 0,
// which the callers' >= 0 tests take for a flag.
int Tag(const QObject* o) {
  const QVariant v = o->property(kTagProperty);
  return v.isValid() ? v.toInt() : -1;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TGroupPage::TGroupPage(const TSetupContext& context, QWidget* parent) : QWidget(parent), context_(context) {
  setObjectName("tbsGroup");
  SetHelpContext(this, kHelpGroupSetup);
  auto* v = new QVBoxLayout(this);
  SetPageMargins(v, this);
  pnlGroupName = HeaderLabel(this, "pnlGroupName");
  v->addWidget(pnlGroupName);
  pgcGroup = new QTabWidget(this);
  pgcGroup->setObjectName("pgcGroup");
  pgcGroup->setAccessibleName("Group settings pages");
  AddScrolledTab(pgcGroup, BuildSettings(), "Settings");
  AddScrolledTab(pgcGroup, BuildDecoding(), "Decoding");
  AddScrolledTab(pgcGroup, BuildAppearance(), "Appearance");
  AddScrolledTab(pgcGroup, BuildFileCheck(), "File Checking");
  AddScrolledTab(pgcGroup, BuildCsv(), "CSV");
  AddScrolledTab(pgcGroup, BuildPlugins(), "Plugins");
  v->addWidget(pgcGroup, 1);
  // Connected after the tabs are in place, because adding the first tab already changes the
  // current index.
  connect(pgcGroup, &QTabWidget::currentChanged, this, [this](int i) {
    if (!group_ || loading_) return;
    // The tab holds a scroll area, so TabPage() is needed to get at the page that carries the
    // name. The colour list is rebuilt on each visit, which picks up plugins added or removed on
    // the other tab.
    if (TabPage(pgcGroup, i)->objectName() == "tbsAppearance") AppearanceShown();
    if (TabPage(pgcGroup, i)->objectName() == "tbsPlugins") UpdatePluginButtons();
  });

  // Every flag control without a handler of its own sets its bit.
  for (QCheckBox* c : pgcGroup->findChildren<QCheckBox*>())
    if (Tag(c) >= 0 && !c->property(kOwnHandler).toBool())
      connect(c, &QCheckBox::clicked, this, [this, c] { GroupCheckClicked(c); });
  // Radios without a bit are connected too: choosing "nothing" or "Bytes" has to clear the bits of
  // the other radios in the box.
  for (QRadioButton* r : pgcGroup->findChildren<QRadioButton*>())
    connect(r, &QRadioButton::clicked, this, [this, r] { GroupRadioClicked(r); });
  // Starts with the tabs disabled until a group is set.
  SetGroup(nullptr);
}

QPushButton* TGroupPage::Button(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  return b;
}

QWidget* TGroupPage::BuildSettings() {
  auto* page = new QWidget;
  page->setObjectName("tbsGroupConfig");
  SetHelpContext(page, kHelpGroupSettings);
  auto* v = new QVBoxLayout(page);
  chxDefaultSettings = NamedCheck(page, "chxDefaultSettings", "Use Default Settings", kGfUseDefaults);
  // The mark has to be set while the page is being built, before the constructor's loop looks for
  // it. Without it the click would also reach GroupCheckClicked(), which changes the flag but
  // neither applies the defaults nor reloads the page.
  chxDefaultSettings->setProperty(kOwnHandler, true);
  connect(chxDefaultSettings, &QCheckBox::clicked, this, &TGroupPage::DefaultSettingsClicked);
  v->addWidget(chxDefaultSettings);
  struct {
    const char* name;
    const char* caption;
    int bit;
  } boxes[] = {{"chxAutoConnect", "Connect-On-Demand", kGfConnectOnDemand},
               {"chxAutoMark", "Automatically mark all parts of multi-part binaries", kGfAutoMarkParts},
               {"chxShowFrom", "Show \"From\" column", kGfFromColumn},
               {"chxShowDate", "Show \"Date\" column", kGfDateColumn},
               {"chxShowPart", "Show \"Part\" column", kGfPartColumn},
               {"chxFastRefresh", "Refresh headers by server (instead of when all done)", kGfRefreshByServer},
               {"chxNoAutoFileCheck", "Disable automatic FileCheck after new headers", kGfNoAutoFileCheck}};
  // Needs no connections here: the constructor finds these boxes by their tag and sends their
  // clicks to GroupCheckClicked().
  for (const auto& b : boxes) v->addWidget(NamedCheck(page, b.name, b.caption, b.bit));
  v->addStretch(1);
  return page;
}

QWidget* TGroupPage::BuildDecoding() {
  auto* page = new QWidget;
  page->setObjectName("tbsDecoding");
  SetHelpContext(page, kHelpDecoding);
  auto* v = new QVBoxLayout(page);

  auto* dir = new QGroupBox("Decoding Directory", page);
  dir->setObjectName("grpDecodingDirectory");
  auto* dg = new QGridLayout(dir);
  edtDirectory = NamedEdit(dir, "edtDirectory");
  edtDirectory->setAccessibleName("Decoding directory");
  auto* browse = Button(dir, "btnBrowse", "B&rowse...");
  dg->addWidget(edtDirectory, 0, 0);
  dg->addWidget(browse, 0, 1);
  // The choices on a row of their own, so that the row is no wider than they are.
  auto* append = new QHBoxLayout;
  append->addWidget(new QLabel("Append", dir));
  // The radios are direct children of the group box, not of a widget in between. Qt makes radios
  // with the same parent exclusive, and LoadFlags() and GroupRadioClicked() look for them with a
  // direct-children search. The tag -1 marks the choice that stands for "no bit set".
  append->addWidget(NamedRadio(dir, "rdbAppendDirNone", "nothing", -1));
  append->addWidget(NamedRadio(dir, "rdbAppendDirName", "group name", kGfAppendName));
  rdbAppendDirAbbr = NamedRadio(dir, "rdbAppendDirAbbr", "group abbr. to dir", kGfAppendAbbrev);
  append->addWidget(rdbAppendDirAbbr);
  append->addStretch(1);
  dg->addLayout(append, 1, 0, 1, 2);
  auto* see = new QLabel("(See also File Checking / Advanced FileCheck settings)", dir);
  see->setWordWrap(true);
  dg->addWidget(see, 2, 0, 1, 2);
  dg->setColumnStretch(0, 1);
  v->addWidget(dir);
  // Fires on Enter or when the field loses the focus, so a half-typed path is not cleaned and
  // stored.
  connect(edtDirectory, &QLineEdit::editingFinished, this, &TGroupPage::DirectoryFinished);
  connect(browse, &QPushButton::clicked, this, &TGroupPage::BrowseClicked);

  auto* text = new QGroupBox("Text Article Handling", page);
  text->setObjectName("grpTextArticles");
  auto* tv = new QVBoxLayout(text);
  tv->addWidget(NamedRadio(text, "rdbTASkip", "Skip", kGfTextSkip));
  // Has no bit of its own: a group with neither the skip nor the save bit shows this choice.
  tv->addWidget(NamedRadio(text, "rdbTAPopup", "Show in a new window", -1));
  tv->addWidget(NamedRadio(text, "rdbTASave", "Save into a TXT file", kGfTextSaveTxt));
  tv->addWidget(NamedCheck(text, "chxSaveTextPart", "Save text portions of binary articles into separate TXT files",
                           kGfTextPortions));
  v->addWidget(text);

  auto* exec = new QGroupBox("Execution of downloaded files", page);
  exec->setObjectName("grpExecution");
  auto* ev = new QVBoxLayout(exec);
  ev->addWidget(NamedCheck(exec, "chxAutoExecute", "Auto-execute decoded files", kGfAutoExecute));
  ev->addWidget(NamedCheck(exec, "chxInternalJPEG", "Use internal JPG viewer", kGfInternalJpg));
  v->addWidget(exec);

  auto* log = new QGroupBox("Log each downloaded file into", page);
  log->setObjectName("grpLogging");
  auto* lh = new QHBoxLayout(log);
  lh->addWidget(NamedCheck(log, "CheckBox1", "SKR.log", kGfDecodeLog));
  lh->addWidget(NamedCheck(log, "CheckBox2", "descript.ion", kGfDescriptIon));
  lh->addWidget(NamedCheck(log, "CheckBox3", "SKR.csv (in SKR dir)", kGfSkrCsv));
  lh->addStretch(1);
  v->addWidget(log);
  v->addStretch(1);
  return page;
}

QWidget* TGroupPage::BuildAppearance() {
  auto* page = new QWidget;
  page->setObjectName("tbsAppearance");
  SetHelpContext(page, kHelpAppearance);
  // Two columns: the options and the colour entries on the left; the example, the colours and
  // the style of the chosen entry on the right, at the top, where a small window still shows them.
  auto* h = new QHBoxLayout(page);
  auto* left = new QVBoxLayout;
  left->addWidget(NamedCheck(page, "chxRowLines", "Draw lines between rows", kGfRowLines));
  left->addWidget(NamedCheck(page, "chxColLines", "Draw lines between columns", kGfColumnLines));
  auto* size = new QGroupBox("Show size as", page);
  size->setObjectName("GroupBox4");
  auto* sh = new QHBoxLayout(size);
  sh->addWidget(NamedRadio(size, "rdbBytes", "Bytes", -1));
  sh->addWidget(NamedRadio(size, "rdbKB", "KB", kGfSizeInKB));
  sh->addStretch(1);
  left->addWidget(size);
  auto* font = Button(page, "btnFont", "&Font ...");
  lblFontName = new QLabel(page);
  lblFontName->setObjectName("lblFontName");
  auto* fh = new QHBoxLayout;
  fh->addWidget(font);
  fh->addWidget(lblFontName, 1);
  left->addLayout(fh);
  lsxColors = new QListWidget(page);
  lsxColors->setObjectName("lsxColors");
  lsxColors->setAccessibleName("Colour entries");
  lsxColors->setMinimumHeight(lsxColors->fontMetrics().height() * 4);
  left->addWidget(lsxColors, 1);
  h->addLayout(left, 1);

  auto* right = new QVBoxLayout;
  pnlExample = new TExamplePanel(page);
  pnlExample->setObjectName("pnlExample");
  right->addWidget(pnlExample);
  ColorGrid1 = new TColorGrid(page);
  ColorGrid1->setObjectName("ColorGrid1");
  right->addWidget(ColorGrid1);
  auto* style = new QHBoxLayout;
  // The tag -1 keeps both boxes out of the flag handling in the constructor and in LoadFlags().
  // Bold and italic belong to a colour slot, not to the group's flags, and are stored by
  // StyleClicked().
  chxBold = NamedCheck(page, "chxBold", "&Bold", -1);
  chxItalic = NamedCheck(page, "chxItalic", "&Italic", -1);
  style->addWidget(chxBold);
  style->addWidget(chxItalic);
  style->addStretch(1);
  right->addLayout(style);
  right->addStretch(1);
  h->addLayout(right);
  connect(font, &QPushButton::clicked, this, &TGroupPage::FontClicked);
  connect(lsxColors, &QListWidget::currentRowChanged, this, &TGroupPage::ColorSlotChosen);
  connect(ColorGrid1, &TColorGrid::changed, this, &TGroupPage::ColorGridChanged);
  connect(chxBold, &QCheckBox::clicked, this, &TGroupPage::StyleClicked);
  connect(chxItalic, &QCheckBox::clicked, this, &TGroupPage::StyleClicked);
  return page;
}

QWidget* TGroupPage::BuildFileCheck() {
  auto* page = new QWidget;
  page->setObjectName("tbsFileCheck");
  SetHelpContext(page, kHelpFileCheck);
  auto* v = new QVBoxLayout(page);
  auto* top = new QHBoxLayout;
  chxCheckExistence = NamedCheck(page, "chxCheckExistence", "Check for &existing files", kGfFileCheck);
  chxSubDir = NamedCheck(page, "chxSubDir", "Include &subfolders", kGfSubfolders);
  top->addWidget(chxCheckExistence);
  top->addWidget(chxSubDir);
  top->addStretch(1);
  v->addLayout(top);

  auto* dirs = new QGroupBox("Check in additional directories", page);
  dirs->setObjectName("GroupBox2");
  auto* dg = new QGridLayout(dirs);
  lsxExtraDirs = new QListWidget(dirs);
  lsxExtraDirs->setObjectName("lsxExtraDirs");
  lsxExtraDirs->setAccessibleName("Additional directories");
  // Sorting also decides the stored order, since ListItems() reads the rows as they stand in the
  // widget.
  lsxExtraDirs->setSortingEnabled(true);
  btnAdd = Button(dirs, "btnAdd", "&Add ...");
  btnRemove = Button(dirs, "btnRemove", "&Remove");
  dg->addWidget(lsxExtraDirs, 0, 0, 3, 1);
  dg->addWidget(btnAdd, 0, 1);
  dg->addWidget(btnRemove, 1, 1);
  v->addWidget(dirs, 1);

  auto* db = new QGroupBox("Check in a Removable Disk Database", page);
  db->setObjectName("GroupBox1");
  auto* dbg = new QGridLayout(db);
  chxCheckDB = NamedCheck(db, "chxCheckDB", "Use a &database to check for files on removable disks", kGfRemovableDB);
  edtRemDBName = NamedEdit(db, "edtRemDBName");
  edtRemDBName->setAccessibleName("Database file");
  btnDBEditor = Button(db, "btnDBEditor", "Edit &Database");
  dbg->addWidget(chxCheckDB, 0, 0, 1, 2);
  dbg->addWidget(edtRemDBName, 1, 0);
  dbg->addWidget(btnDBEditor, 1, 1);
  v->addWidget(db);

  auto* adv = new QGroupBox("Advanced FileCheck settings", page);
  adv->setObjectName("GroupBox8");
  auto* av = new QVBoxLayout(adv);
  auto* nameRow = new QHBoxLayout;
  chxFCNameOnly = NamedCheck(adv, "chxFCNameOnly", "Show name-only matches  (max size difference", kGfNameOnlyMatches);
  edtSizeDiff = NamedEdit(adv, "edtSizeDiff");
  edtSizeDiff->setAccessibleName("Maximum size difference in percent");
  edtSizeDiff->setMaximumWidth(edtSizeDiff->fontMetrics().horizontalAdvance("0000000"));
  nameRow->addWidget(chxFCNameOnly);
  nameRow->addWidget(edtSizeDiff);
  nameRow->addWidget(new QLabel("%)", adv));
  nameRow->addStretch(1);
  av->addLayout(nameRow);
  av->addWidget(NamedCheck(adv, "chxFCSizeOnly", "Show size-only matches", kGfSizeOnlyMatches));
  av->addWidget(NamedCheck(adv, "chxCSVDlDir", "Use a directory in a CSV file as a download subdirectory",
                           kGfCsvSubdirectory));
  // Kept as a member because UpdateFileCheckControls() switches it together with the main check
  // box.
  chxFCSizeOnly = adv->findChild<QCheckBox*>("chxFCSizeOnly");
  v->addWidget(adv);
  v->addWidget(new QLabel("(Use the CSV page to setup file checking CSV files)", page));

  // These three decide which other controls are usable, so their handler changes the flag and then
  // refreshes the enabled states. The remaining boxes of this page go through the constructor's
  // general connection.
  for (QCheckBox* c : {chxCheckExistence, chxCheckDB, chxFCNameOnly}) {
    c->setProperty(kOwnHandler, true);
    connect(c, &QCheckBox::clicked, this, [this, c] { CheckExistenceClicked(c); });
  }
  connect(btnAdd, &QPushButton::clicked, this, &TGroupPage::AddDirClicked);
  connect(btnRemove, &QPushButton::clicked, this, &TGroupPage::RemoveDirClicked);
  // A changed selection affects the Remove button. Passing false keeps the missing-database
  // message from appearing for it.
  connect(lsxExtraDirs, &QListWidget::itemSelectionChanged, this, [this] { UpdateFileCheckControls(false); });
  // Stores the name once editing ends, not per keystroke; the loading_ test keeps a reload from
  // writing back what it has just read.
  connect(edtRemDBName, &QLineEdit::editingFinished, this, [this] {
    if (!group_ || loading_) return;
    group_->RemDBName = edtRemDBName->text().trimmed().toStdString();
    group_->Save();
    Changed();
  });
  connect(btnDBEditor, &QPushButton::clicked, this, [this] {
    if (!group_ || !context_.dialogs->driveDbEditor) return;
    // The editor shows the busy cursor itself while it reads the database.
    context_.dialogs->driveDbEditor(Q(group_->RemDBName));
  });
  // textEdited comes from the user's typing and not from setText(), so showing a value does not
  // store it again.
  connect(edtSizeDiff, &QLineEdit::textEdited, this, &TGroupPage::SizeDiffEdited);
  // Replaces what was typed with the number that was really stored, so the field and the group
  // agree once editing ends.
  connect(edtSizeDiff, &QLineEdit::editingFinished, this, [this] {
    if (group_) edtSizeDiff->setText(QString::number(group_->SizeDiff));
  });
  return page;
}

QWidget* TGroupPage::BuildCsv() {
  auto* page = new QWidget;
  page->setObjectName("tbsCSV");
  SetHelpContext(page, kHelpCsv);
  auto* v = new QVBoxLayout(page);
  static const struct {
    const char* box;
    const char* list;
    const char* add;
    const char* del;
    const char* caption;
  } lists[3] = {{"grpFCCSV", "lsxFCCSV", "btnFCCSVAdd", "btnFCCSVDel", "CSV files to use when checking for existing files"},
                {"grpWCSV", "lsxWCSV", "btnWCSVAdd", "btnWCSVDel", "CSV files to use for marking articles as Wanted"},
                {"grpKCSV", "lsxKCSV", "btnKCSVAdd", "btnKCSVDel", "CSV files to use for Killing articles"}};
  // The index t is the list number used throughout: CsvList() maps 0 to FCCSV, 1 to WCSV and 2 to
  // KCSV. The connections below capture it by value, so each button keeps its own number after the
  // loop has moved on.
  for (int t = 0; t < 3; ++t) {
    auto* box = new QGroupBox(lists[t].caption, page);
    box->setObjectName(lists[t].box);
    auto* g = new QGridLayout(box);
    int row = 0;
    // The extra check box takes row 0 of this box and pushes the rest down: here the list covers
    // rows 1 and 2, in the other two boxes rows 0 and 1.
    if (t == 1) {
      g->addWidget(NamedCheck(box, "chxWCSVAuto", "Auto-download matching files (that don't yet exist)", kGfAutoDownload),
                   row++, 0, 1, 2);
    }
    csvLists_[t] = new QListWidget(box);
    csvLists_[t]->setObjectName(lists[t].list);
    csvLists_[t]->setAccessibleName(lists[t].caption);
    csvAdd_[t] = Button(box, lists[t].add, "Add ...");
    csvRemove_[t] = Button(box, lists[t].del, "Remove");
    csvAdd_[t]->setProperty(kTagProperty, t);
    csvRemove_[t]->setProperty(kTagProperty, t);
    g->addWidget(csvLists_[t], row, 0, 2, 1);
    g->addWidget(csvAdd_[t], row, 1);
    g->addWidget(csvRemove_[t], row + 1, 1);
    v->addWidget(box, 1);
    connect(csvAdd_[t], &QPushButton::clicked, this, [this, t] { CsvAddClicked(t); });
    connect(csvRemove_[t], &QPushButton::clicked, this, [this, t] { CsvRemoveClicked(t); });
    connect(csvLists_[t], &QListWidget::itemSelectionChanged, this, [this] { UpdateFileCheckControls(false); });
  }
  return page;
}

QWidget* TGroupPage::BuildPlugins() {
  auto* page = new QWidget;
  page->setObjectName("tbsPlugins");
  SetHelpContext(page, kHelpPlugins);
  auto* g = new QGridLayout(page);
  lsxPlugins = new QListWidget(page);
  lsxPlugins->setObjectName("lsxPlugins");
  lsxPlugins->setAccessibleName("Plugins");
  btnAddPlug = Button(page, "btnAddPlug", "&Add...");
  btnDelPlug = Button(page, "btnDelPlug", "&Remove");
  btnSetupPlug = Button(page, "btnSetupPlug", "&Setup...");
  btnDelPlug->setEnabled(false);
  btnSetupPlug->setEnabled(false);
  g->addWidget(lsxPlugins, 0, 0, 4, 1);
  g->addWidget(btnAddPlug, 0, 1);
  g->addWidget(btnDelPlug, 1, 1);
  g->addWidget(btnSetupPlug, 2, 1);
  // The empty fourth row takes the spare height, which keeps the three buttons together at the top
  // beside the list.
  g->setRowStretch(3, 1);
  connect(btnAddPlug, &QPushButton::clicked, this, &TGroupPage::AddPluginClicked);
  connect(btnDelPlug, &QPushButton::clicked, this, &TGroupPage::RemovePluginClicked);
  connect(btnSetupPlug, &QPushButton::clicked, this, &TGroupPage::SetupPluginClicked);
  connect(lsxPlugins, &QListWidget::itemSelectionChanged, this, &TGroupPage::UpdatePluginButtons);
  return page;
}

// ---------------------------------------------------------------------------------------------
// Shared rules

void TGroupPage::SetGroup(TGroup* group) {
  // Null is allowed and leaves the page disabled. The group is not copied, so it has to stay alive
  // while it is set here.
  group_ = group;
  Load();
}

int TGroupPage::HelpContext() const {
  // The entries stand in the order of the AddScrolledTab() calls in the constructor; a tab added
  // or moved there needs the same change here. Index 2 gives the Appearance context, and an index
  // of -1, when no tab is current, falls back to the page's general one.
  static const int contexts[] = {kHelpGroupSettings, kHelpDecoding, kHelpAppearance,
                                 kHelpFileCheck,     kHelpCsv,      kHelpPlugins};
  const int i = pgcGroup->currentIndex();
  return i >= 0 && i < 6 ? contexts[i] : kHelpGroupSetup;
}

// Copies the group into the controls in a fixed order: everything is enabled first, then filled,
// then narrowed by the update methods, and last disabled again if the group follows the defaults.
// Enabling later would undo what UpdateFileCheckControls() and UpdatePluginButtons() have switched
// off.
void TGroupPage::Load() {
  loading_ = true;
  pgcGroup->setEnabled(group_ != nullptr);
  if (!group_) {
    pnlGroupName->clear();
    // The flag has to be cleared on this early way out as well, or the handlers would go on
    // ignoring the user after the next group is loaded by a failed path.
    loading_ = false;
    return;
  }
  TGroup& g = *group_;
  const bool isDefault = g.IsDefault();
  chxDefaultSettings->setText(isDefault ? "Use default settings for new subscribed groups" : "Use Default Settings");
  rdbAppendDirAbbr->setText(isDefault ? QStringLiteral("group abbr. to dir") : Q(g.Abbrev) + " to dir");
  // The default group itself does not count as a follower even when it carries the flag; there the
  // box speaks about newly subscribed groups.
  const bool followsDefault = !isDefault && g.HasFlag(kGfUseDefaults);
  if (!followsDefault) SetControlsEnabled(true);
  pnlGroupName->setText(Q(g.Name));
  LoadFlags();
  AppearanceShown();
  FillList(lsxExtraDirs, g.ExtraDirs);
  edtRemDBName->setText(Q(g.RemDBName));
  edtSizeDiff->setText(QString::number(g.SizeDiff));
  for (int t = 0; t < 3; ++t) FillList(csvLists_[t], CsvList(t));
  FillList(lsxPlugins, g.Plugins);
  UpdateFileCheckControls(true);
  UpdatePluginButtons();
  ShowDecodeDirectory();
  // Comes last because filling the page can enable single controls on the way. Resetting
  // editorUsable_ makes a later load without the defaults count as a fresh change to "usable", so
  // a missing database is reported then.
  if (followsDefault) {
    SetControlsEnabled(false);
    editorUsable_ = false;
  }
  loading_ = false;
}

void TGroupPage::LoadFlags() {
  const TGroup& g = *group_;
  // setChecked() does not emit clicked(), so loading does not run the flag handlers.
  for (QCheckBox* c : pgcGroup->findChildren<QCheckBox*>())
    if (Tag(c) >= 0) c->setChecked(g.HasFlag(Tag(c)));
  // Per box, the first radio whose bit is set wins, and the one without a bit is taken if none is.
  // With kGfAppendAbbrev set, the "group abbr." radio is checked; with neither append bit,
  // "nothing". Boxes without radios leave both pointers null and are passed over.
  for (QGroupBox* box : pgcGroup->findChildren<QGroupBox*>()) {
    const auto radios = box->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
    QRadioButton* chosen = nullptr;
    QRadioButton* none = nullptr;
    for (QRadioButton* r : radios) {
      if (Tag(r) < 0)
        none = r;
      else if (!chosen && g.HasFlag(Tag(r)))
        chosen = r;
    }
    if (!chosen) chosen = none;
    if (chosen) chosen->setChecked(true);
  }
}

// Walks the pages' contents rather than disabling the tab widget, so that the tabs can still be
// opened and read. Labels and group boxes are left alone, and the default-settings box stays
// usable because it is the way back out of this state.
void TGroupPage::SetControlsEnabled(bool on) {
  for (int page = 0; page < pgcGroup->count(); ++page) {
    for (QWidget* w : TabPage(pgcGroup, page)->findChildren<QWidget*>()) {
      // QAbstractButton covers check boxes, radios and push buttons; QAbstractItemView covers the
      // lists. The colour grid derives straight from QWidget and therefore needs its own test. A
      // new kind of input control has to be added here or it stays editable in a group that
      // follows the defaults.
      const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                           qobject_cast<QAbstractItemView*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                           qobject_cast<TColorGrid*>(w);
      if (control && w != chxDefaultSettings) w->setEnabled(on);
    }
  }
}

// To be called after the group has been written, since it hands the default group's present values
// on. For an ordinary group it does nothing.
void TGroupPage::Changed() {
  if (group_ && group_->IsDefault() && gSubList) gSubList->ApplyDefaultsToAll();
}

void TGroupPage::GroupCheckClicked(QCheckBox* box) {
  if (!group_ || loading_) return;
  // The box has already toggled when clicked() arrives, so isChecked() is the new state.
  if (box->isChecked())
    group_->SetFlag(Tag(box));
  else
    group_->ClearFlag(Tag(box));
  Changed();
}

void TGroupPage::GroupRadioClicked(QRadioButton* radio) {
  if (!group_ || loading_) return;
  // The choice is defined by the box around the radio; without a group box as parent there are no
  // siblings to compare with, and nothing is changed.
  auto* box = qobject_cast<QGroupBox*>(radio->parentWidget());
  if (!box) return;
  // Exactly the chosen radio's bit is set (none for the choice without a bit).
  for (QRadioButton* r : box->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
    // The radio without a bit has nothing to set. Choosing it leaves the others unchecked, so the
    // loop clears their bits; choosing "group abbr." sets kGfAppendAbbrev and clears
    // kGfAppendName.
    if (Tag(r) < 0) continue;
    if (r->isChecked())
      group_->SetFlag(Tag(r));
    else
      group_->ClearFlag(Tag(r));
  }
  // The field shows DecodeDirectory(), so it is read again once the append bits are in place.
  if (box->objectName() == "grpDecodingDirectory" && !group_->IsDefault()) ShowDecodeDirectory();
  Changed();
}

void TGroupPage::DefaultSettingsClicked() {
  if (!group_ || loading_) return;
  // On the default group the box is a plain flag: there are no defaults to copy and no controls to
  // lock, so neither ApplyDefaults() nor Load() is needed.
  if (group_->IsDefault()) {
    if (chxDefaultSettings->isChecked())
      group_->SetFlag(kGfUseDefaults);
    else
      group_->ClearFlag(kGfUseDefaults);
    return;
  }
  if (chxDefaultSettings->isChecked()) {
    // The flag is set after the defaults are applied, so it holds whatever flags that call leaves
    // behind. Unticking changes just the flag: the group keeps its present values and they become
    // editable.
    group_->ApplyDefaults();
    group_->SetFlag(kGfUseDefaults);
  } else {
    group_->ClearFlag(kGfUseDefaults);
  }
  // Shows the values the group now has and locks or unlocks the controls to match the flag.
  Load();
}

// ---------------------------------------------------------------------------------------------
// Decoding

void TGroupPage::ShowDecodeDirectory() {
  if (group_) edtDirectory->setText(Q(group_->DecodeDirectory()));
}

// The field shows the result of DecodeDirectory(), not the stored DecodeDir, so the text goes
// through CleanDecodeDir() before it is compared and stored.
void TGroupPage::DirectoryFinished() {
  if (!group_ || loading_) return;
  const std::string cleaned = CleanDecodeDir(edtDirectory->text().trimmed().toStdString(), *group_);
  // Leaving the field without a real change neither saves nor touches the other groups.
  if (cleaned != group_->DecodeDir) {
    group_->DecodeDir = cleaned;
    group_->Save();
    Changed();
  }
  // Runs even when nothing was stored, so that the field returns to the directory in force.
  ShowDecodeDirectory();
}

void TGroupPage::BrowseClicked() {
  if (!group_) return;
  QString dir = context_.dialogs->chooseDirectory("Select a directory to decode files into", edtDirectory->text());
  // An empty answer means no directory was chosen, and the group stays as it is.
  if (dir.isEmpty()) return;
  // Stored with a closing slash: "/data/pics" becomes "/data/pics/".
  if (!dir.endsWith('/')) dir += '/';
  group_->DecodeDir = dir.toStdString();
  group_->Save();
  ShowDecodeDirectory();
  Changed();
}

// ---------------------------------------------------------------------------------------------
// Appearance

void TGroupPage::AppearanceShown() {
  if (!group_) return;
  TGroup& g = *group_;
  // Has to come before FillColorList(), which reads the slot colours through ColorSlotChosen().
  g.UpdateColors();
  // A group without a complete font takes the application's. pointSize() is -1 for a font whose
  // size was set in pixels, and 8 is used then.
  if (g.FontName.empty() || g.FontSize == 0) {
    const QFont f = QApplication::font();
    g.FontName = f.family().toStdString();
    g.FontSize = f.pointSize() > 0 ? f.pointSize() : 8;
  }
  lblFontName->setText(QStringLiteral("%1, size= %2").arg(Q(g.FontName)).arg(g.FontSize));
  FillColorList();
}

void TGroupPage::FillColorList() {
  // No current row gives -1, which is raised to 0, so the first fill selects the first entry.
  const int keep = std::max(0, lsxColors->currentRow());
  // Clearing and refilling would emit currentRowChanged for rows that are about to vanish. With
  // the signals blocked, ColorSlotChosen() has to be called by hand at the end, once the list is
  // complete.
  const QSignalBlocker block(lsxColors);
  lsxColors->clear();
  for (const char* caption : kSlotCaptions) lsxColors->addItem(caption);
  if (group_) {
    const std::vector<std::string> plugins = group_->Plugins;
    for (size_t i = 0; i < plugins.size() && i < kMaxGroupPlugins; ++i)
      lsxColors->addItem(QFileInfo(Q(plugins[i])).fileName());
  }
  // The old row can lie past the end when a plugin has gone: with three plugins the last row is
  // 16, and after one is removed there are 16 entries, so min(16, 15) selects row 15.
  lsxColors->setCurrentRow(std::min(keep, lsxColors->count() - 1));
  ColorSlotChosen();
}

void TGroupPage::ColorSlotChosen() {
  if (!group_) return;
  const int slot = lsxColors->currentRow();
  // Rows and slots share their numbers; a row outside the group's colours leaves the controls as
  // they are.
  if (slot < 0 || slot >= kGroupColorCount) return;
  colorsUpdating_ = true;
  chxBold->setChecked(group_->IsBold(slot));
  chxItalic->setChecked(group_->IsItalic(slot));
  // The selected-row entry has no style of its own.
  const bool styled = slot != 0 && (group_->IsDefault() || !group_->HasFlag(kGfUseDefaults));
  chxBold->setEnabled(styled);
  chxItalic->setEnabled(styled);
  const uint8_t byte = group_->Color(slot);
  // SetIndices() does not emit changed(), so showing a slot does not store it.
  ColorGrid1->SetIndices(byte & 15, byte >> 4);
  UpdateExample();
  colorsUpdating_ = false;
}

// The font goes in first and the sample second; SetSample() also renews the spoken description, so
// this has to run after a change of colour or style.
void TGroupPage::UpdateExample() {
  const int slot = lsxColors->currentRow();
  if (!group_ || slot < 0) return;
  // The grid's font for the group, regular: the slot's style is the sample's own.
  pnlExample->setFont(GroupFont(*group_, QApplication::font()));
  pnlExample->SetSample(group_, slot);
}

void TGroupPage::ColorGridChanged() {
  const int slot = lsxColors->currentRow();
  if (!group_ || colorsUpdating_ || slot < 0) return;
  // Packs the background into the high four bits: background 4 and text 15 make 4 * 16 + 15 = 79,
  // or 0x4F. ColorSlotChosen() takes the byte apart again with & 15 and >> 4.
  group_->SetColor(slot, static_cast<uint8_t>(ColorGrid1->BackgroundIndex() * 16 + ColorGrid1->TextIndex()));
  UpdateExample();
  group_->Save();
  Changed();
}

void TGroupPage::StyleClicked() {
  const int slot = lsxColors->currentRow();
  if (!group_ || colorsUpdating_ || slot < 0) return;
  // Both boxes share this handler because the style is stored as a pair; the box that was not
  // clicked supplies its present state.
  group_->SetFontStyle(slot, chxBold->isChecked(), chxItalic->isChecked());
  UpdateExample();
  group_->Save();
  Changed();
}

void TGroupPage::FontClicked() {
  if (!group_) return;
  // The panel already has the group's font from UpdateExample(). Bold and italic are removed
  // because they come from the colour slots, and of the answer just the family and the size are
  // stored.
  QFont start = pnlExample->font();
  start.setBold(false);
  start.setItalic(false);
  const std::optional<QFont> chosen = context_.dialogs->chooseFont(start);
  if (!chosen) return;
  group_->FontName = chosen->family().toStdString();
  // A font sized in pixels reports -1 here; the group then keeps the size it had.
  if (chosen->pointSize() > 0) group_->FontSize = chosen->pointSize();
  lblFontName->setText(QStringLiteral("%1, size= %2").arg(Q(group_->FontName)).arg(group_->FontSize));
  UpdateExample();
  group_->Save();
  Changed();
}

// ---------------------------------------------------------------------------------------------
// File checking

void TGroupPage::CheckExistenceClicked(QCheckBox* box) {
  if (!group_ || loading_) return;
  if (box->isChecked())
    group_->SetFlag(Tag(box));
  else
    group_->ClearFlag(Tag(box));
  // Passing true lets the missing-database message appear, as ticking one of these boxes can be
  // what makes the editor usable.
  UpdateFileCheckControls(true);
  Changed();
}

// Derives the enabled states from the check boxes and selections, so it can be called again at any
// time after one of them changes.
void TGroupPage::UpdateFileCheckControls(bool tellMissingDatabase) {
  // A group that follows the DEFAULT group keeps every control disabled.
  if (!group_ || (!group_->IsDefault() && group_->HasFlag(kGfUseDefaults))) return;
  const bool on = chxCheckExistence->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{lsxExtraDirs, btnAdd, chxSubDir, chxCheckDB, chxFCNameOnly, chxFCSizeOnly})
    w->setEnabled(on);
  // Removing needs a selected row as well as file checking itself; the CSV lists below follow the
  // same rule.
  btnRemove->setEnabled(on && !lsxExtraDirs->selectedItems().isEmpty());
  for (int t = 0; t < 3; ++t) {
    csvLists_[t]->setEnabled(on);
    csvAdd_[t]->setEnabled(on);
    csvRemove_[t]->setEnabled(on && !csvLists_[t]->selectedItems().isEmpty());
  }
  // The database name is usable whenever the database is; its editor only once the program has one.
  const bool database = on && chxCheckDB->isChecked();
  const bool editor = database && static_cast<bool>(context_.dialogs->driveDbEditor);
  // The old state is read before it is replaced, because the message belongs to the change from
  // unusable to usable. Refreshing again while the editor stays usable says nothing, even with
  // true passed in.
  const bool wasEditor = editorUsable_;
  editorUsable_ = editor;
  btnDBEditor->setEnabled(editor);
  edtRemDBName->setEnabled(database);
  edtSizeDiff->setEnabled(on && chxFCNameOnly->isChecked());
  // The name is taken as relative to the program directory.
  if (tellMissingDatabase && editor && !wasEditor && !FileExists(gProgramDir + edtRemDBName->text().toStdString()))
    Ui().dialogs->Information(
        "The specified Removable Drive Database does not yet exist. Create a database by clicking on the "
        "\"Edit Database\" button.");
}

void TGroupPage::AddDirClicked() {
  if (!group_) return;
  QString dir = context_.dialogs->chooseDirectory("Add a directory to check for files", edtDirectory->text());
  if (dir.isEmpty()) return;
  if (!dir.endsWith('/')) dir += '/';
  lsxExtraDirs->addItem(dir);
  // Read back from the widget after the insertion, so the stored list has the widget's sorted
  // order and not the order of adding.
  group_->ExtraDirs = ListItems(lsxExtraDirs);
  group_->Save();
  UpdateFileCheckControls(false);
  Changed();
}

void TGroupPage::RemoveDirClicked() {
  if (!group_) return;
  // Deleting a QListWidgetItem also takes it out of its list. selectedItems() returns a list of
  // its own, so the deletions do not disturb the walk.
  qDeleteAll(lsxExtraDirs->selectedItems());
  group_->ExtraDirs = ListItems(lsxExtraDirs);
  group_->Save();
  UpdateFileCheckControls(false);
  Changed();
}

void TGroupPage::SizeDiffEdited() {
  if (!group_ || loading_) return;
  // Stores at each keystroke but leaves the field alone, so the cursor does not jump while typing;
  // the text is put in order when editing finishes.
  group_->SizeDiff = SizeDiffFromText(edtSizeDiff->text().toStdString());
  group_->Save();
  Changed();
}

// ---------------------------------------------------------------------------------------------
// CSV

TGroupSetting<std::vector<std::string>>& TGroupPage::CsvList(int list) {
  // Returns a reference, so assigning to the result writes into the group. There has to be a
  // group, which the callers check; a number other than 0 or 1 gives the third list.
  return list == 0 ? group_->FCCSV : list == 1 ? group_->WCSV : group_->KCSV;
}

void TGroupPage::CsvAddClicked(int list) {
  if (!group_) return;
  QString entry;
  if (Ui().dialogs->ConfirmYesNo("Do you wish to add all *.csv files in a certain directory?")) {
    QString dir = context_.dialogs->chooseDirectory("Add a directory containing *.csv files to use for file checking",
                                                    Q(gProgramDir));
    if (dir.isEmpty()) return;
    if (!dir.endsWith('/')) dir += '/';
    entry = dir + "*.csv";
  } else {
    const QStringList files = context_.host->OpenFileNames("Add a CSV file", "CSV files (*.csv *.CSV)",
                                                           Q(gProgramDir), "csv", false);
    if (files.isEmpty()) return;
    // One entry is added per click, so the first name is taken.
    entry = files.front();
  }
  csvLists_[list]->addItem(entry);
  CsvList(list) = ListItems(csvLists_[list]);
  group_->Save();
  UpdateFileCheckControls(false);
  Changed();
}

void TGroupPage::CsvRemoveClicked(int list) {
  if (!group_) return;
  qDeleteAll(csvLists_[list]->selectedItems());
  // The whole list is written back from the widget, which keeps the group and the rows in step.
  CsvList(list) = ListItems(csvLists_[list]);
  group_->Save();
  UpdateFileCheckControls(false);
  Changed();
}

// ---------------------------------------------------------------------------------------------
// Plug-ins

void TGroupPage::AddPluginClicked() {
  if (!group_) return;
  const QStringList files =
      context_.host->OpenFileNames("Add plugins", "SKR Plugins (*.so)", Q(gProgramDir), "so", true);
  // Files beyond the limit are counted, not treated as an error: with 6 plugins present and 4
  // files chosen, 2 are added and 2 are reported.
  int dropped = 0;
  for (const QString& f : files) {
    // Each plug-in of a group owns one colour entry and one highlight bit of 8.
    if (lsxPlugins->count() >= kMaxGroupPlugins) {
      ++dropped;
      continue;
    }
    lsxPlugins->addItem(f);
  }
  if (files.isEmpty()) return;
  group_->Plugins = ListItems(lsxPlugins);
  group_->Save();
  // Reads the group's Plugins, so it has to follow the assignment above; it gives the new plugins
  // their colour entries.
  FillColorList();
  UpdatePluginButtons();
  Changed();
  // Told last, when the plugins that fitted are already stored and shown.
  if (dropped > 0)
    Ui().dialogs->Information("A group can have at most 8 plugins; " + std::to_string(dropped) +
                              (dropped == 1 ? " file was" : " files were") + " not added.");
}

void TGroupPage::RemovePluginClicked() {
  if (!group_) return;
  qDeleteAll(lsxPlugins->selectedItems());
  group_->Plugins = ListItems(lsxPlugins);
  group_->Save();
  // Drops the colour entries of the removed plugins and, if the chosen row no longer exists, moves
  // the selection to the last one.
  FillColorList();
  UpdatePluginButtons();
  Changed();
}

void TGroupPage::SetupPluginClicked() {
  const auto items = lsxPlugins->selectedItems();
  if (items.isEmpty() || !gPlugList) return;
  // Sets up the first selected plugin. Without a group the name passed is empty.
  gPlugList->Setup(items.front()->text().toStdString(), group_ ? group_->Name : std::string());
}

void TGroupPage::UpdatePluginButtons() {
  const bool usable = group_ && (group_->IsDefault() || !group_->HasFlag(kGfUseDefaults));
  const bool selected = !lsxPlugins->selectedItems().isEmpty();
  // Adding stops at the limit, so the button is off with 8 plugins and comes back after one is
  // removed. The other two depend on a selection instead.
  btnAddPlug->setEnabled(usable && lsxPlugins->count() < kMaxGroupPlugins);
  btnDelPlug->setEnabled(usable && selected);
  btnSetupPlug->setEnabled(usable && selected);
}

void TGroupPage::FillList(QListWidget* list, const std::vector<std::string>& items) {
  // Without the block, clearing could emit itemSelectionChanged and run the update methods while
  // the list is half filled.
  const QSignalBlocker block(list);
  list->clear();
  for (const auto& s : items) list->addItem(Q(s));
}

// Returns the rows from top to bottom as they stand; an empty list gives an empty vector, which
// the callers store as it is.
std::vector<std::string> TGroupPage::ListItems(const QListWidget* list) {
  std::vector<std::string> items;
  for (int i = 0; i < list->count(); ++i) items.push_back(list->item(i)->text().toStdString());
  return items;
}

}  // namespace skerry
