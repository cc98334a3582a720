/*
 * Lets the user turn data of the selected articles into patterns of the kill or want list and edit
 * those lists, through two modal dialogs that are kept and reused. A request is copied into the
 * criteria dialog's TKillCriteria; showing the dialog preselects a choice and fills the widgets,
 * and OK reads them back and adds patterns through gKiller. The dialogs point at each other: the
 * criteria dialog can end by opening the editor, and the editor's Add button runs the criteria
 * dialog. ShowMode gives both the same list name before either runs, so they work on one list.
 */
#include "ui/dialogs/KillWin.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "filters/Killer.h"
#include "foundation/UiBridge.h"
#include "foundation/Utils.h"
#include "ui/common/Help.h"
#include "ui/common/KillDialog.h"

namespace skerry {

namespace {

// Each number is set as its dialog's help context property and also passed to ShowHelp by its Help
// button, so both ways lead to the same topic.
constexpr int kHelpCriteria = 21, kHelpEditor = 22;

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
// The UTF-8 bytes need a named array, because constData points into it until the string has copied
// them. Passing the size keeps embedded zero bytes.
std::string S(const QString& s) {
  const QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// A static inside the function is built on first use, so SetRunner works however early it is
// called.
TfrmKillWin::TRunner& Runner() {
  static TfrmKillWin::TRunner runner;
  return runner;
}

// Both are null before CreateKillDialogs and again after FreeKillDialogs; the installed runner
// tests gKillWin for that reason.
TfrmKillWin* gKillWin = nullptr;
TfrmKillEdit* gKillEdit = nullptr;

// A dialog without a parent of its own (it outlives every window) opens over the
// window that asked for it.
void PlaceOver(QDialog& d, QWidget* parent) {
  QWidget* top = parent ? parent->window() : nullptr;
  // The size must be settled before the centre is computed from rect(). With a window centred at
  // (500, 400) and a dialog of 300 by 200, rect().center() is (149, 99) and the dialog moves to
  // (351, 301).
  d.adjustSize();
  if (top && top->isVisible()) {
    d.move(top->frameGeometry().center() - d.rect().center());
  } else if (const QScreen* s = d.screen()) {
    // With no visible window to sit on, the dialog is centred in the part of its screen that
    // panels and taskbars leave free.
    d.move(s->availableGeometry().center() - d.rect().center());
  }
}

}  // namespace

void TfrmKillWin::SetRunner(TRunner runner) { Runner() = std::move(runner); }
// An empty std::function counts as false, so without a runner the dialog runs in its own exec
// loop. Either way the dialog's result code comes back.
int TfrmKillWin::Run(QDialog& dialog) { return Runner() ? Runner()(dialog) : dialog.exec(); }

// ---------------------------------------------------------------- criteria dialog

TfrmKillWin::TfrmKillWin(TfrmKillEdit* editor, QWidget* parent) : QDialog(parent), editor_(editor) {
  setObjectName("frmKillWin");
  setProperty(kHelpContextProperty, kHelpCriteria);
  setModal(true);
  const int chars = fontMetrics().averageCharWidth();

  rdbSelected = new QRadioButton("All selected filenames", this);
  rdbSelected->setObjectName("rdbSelected");
  rdbSet = new QRadioButton("Full set from", this);
  rdbSet->setObjectName("rdbSet");
  rdbFilename = new QRadioButton("Filename", this);
  rdbFilename->setObjectName("rdbFilename");
  rdbSubject = new QRadioButton("Subject", this);
  rdbSubject->setObjectName("rdbSubject");
  rdbFrom = new QRadioButton("From", this);
  rdbFrom->setObjectName("rdbFrom");
  radios_ = new QButtonGroup(this);
  int id = 0;
  for (QRadioButton* r : {rdbSelected, rdbSet, rdbFilename, rdbSubject, rdbFrom}) {
    radios_->addButton(r, ++id);
    // Switching emits toggled for the button going off as well as for the one going on.
    // RadioClicked works from the current states of the buttons, so running twice gives the same
    // outcome.
    connect(r, &QRadioButton::toggled, this, [this] { RadioClicked(); });
  }
  auto edit = [&](const char* name, const char* accessible, int width) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    e->setAccessibleName(accessible);
    e->setMinimumWidth(chars * width);
    return e;
  };
  edtFirst = edit("edtFirst", "First file name of the set", 24);
  edtLast = edit("edtLast", "Last file name of the set", 24);
  edtFilename = edit("edtFilename", "File name pattern", 52);
  edtSubject = edit("edtSubject", "Subject pattern", 52);
  edtFrom = edit("edtFrom", "Sender pattern", 52);
  Label2 = new QLabel("to", this);
  Label2->setObjectName("Label2");
  Label2->setBuddy(edtLast);
  Label1 = new QLabel("Wildcards: ?, *, #, \\", this);
  Label1->setObjectName("Label1");

  auto* grid = new QGridLayout;
  grid->addWidget(rdbSelected, 0, 0, 1, 4);
  grid->addWidget(rdbSet, 1, 0);
  grid->addWidget(edtFirst, 1, 1);
  grid->addWidget(Label2, 1, 2);
  grid->addWidget(edtLast, 1, 3);
  grid->addWidget(rdbFilename, 2, 0);
  grid->addWidget(edtFilename, 2, 1, 1, 3);
  grid->addWidget(rdbSubject, 3, 0);
  grid->addWidget(edtSubject, 3, 1, 1, 3);
  grid->addWidget(rdbFrom, 4, 0);
  grid->addWidget(edtFrom, 4, 1, 1, 3);
  grid->addWidget(Label1, 5, 0, 1, 4);

  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  btnEdit = new QPushButton("Edit KillFile ...", this);
  btnEdit->setObjectName("btnEdit");
  btnHelp = new QPushButton("Help", this);
  btnHelp->setObjectName("btnHelp");
  connect(btnOK, &QPushButton::clicked, this, [this] { OkClicked(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(Rejected); });
  connect(btnEdit, &QPushButton::clicked, this, [this] {
    // kEditResult is neither Accepted nor Rejected. It ends the Run call in ShowMode, which then
    // opens the editor on this list.
    if (editor_) editor_->SetListName(listName_);
    done(kEditResult);
  });
  connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelp(kHelpCriteria); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* b : {btnOK, btnCancel, btnEdit, btnHelp}) buttons->addWidget(b);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addSpacing(fontMetrics().height() / 2);
  layout->addLayout(buttons);
  setWindowTitle("Select the criteria to add to KILL file");
}

// Changes criteria_ alone. The widgets and the preselected choice follow in showEvent, so a
// request must be filled in before the dialog is run.
void TfrmKillWin::Fill(const TKillRequest& request) {
  criteria_.names.clear();
  criteria_.names.insert(request.fileNames.begin(), request.fileNames.end());
  criteria_.subject = request.subject;
  criteria_.from = request.sender;
}

bool TfrmKillWin::ShowKillMode() { return ShowMode(false); }
bool TfrmKillWin::ShowWantMode() { return ShowMode(true); }

bool TfrmKillWin::ShowMode(bool want) {
  setWindowTitle(want ? "Select the criteria to add to WANT file" : "Select the criteria to add to KILL file");
  listName_ = want ? TKiller::kWantImport : TKiller::kKillImport;
  btnEdit->setText(want ? "Edit WantFile ..." : "Edit KillFile ...");
  // AddClicked of the editor switches this button off, and the dialog is reused, so it has to be
  // switched on again here.
  btnEdit->setEnabled(true);
  if (editor_) {
    editor_->setWindowTitle(want ? "Edit the contents of WANT files" : "Edit the contents of KILL files");
    editor_->SetListName(listName_);
  }
  int result = Run(*this);
  // The criteria dialog is already closed at this point, which lets the editor's Add button run it
  // again from inside this call. Its last frame position still serves to place the editor.
  if (result == kEditResult && editor_) {
    editor_->adjustSize();
    editor_->move(frameGeometry().center() - editor_->rect().center());
    result = Run(*editor_);
  }
  // Accepted means OK took the criteria, or the editor closed after a change, since its done()
  // reports changes that way. An edit request without an editor leaves kEditResult and gives
  // false.
  return result == Accepted;
}

// The widgets are loaded afresh for each showing, so text typed and then cancelled does not come
// back. The focus is set as well, because a reused dialog would otherwise keep it where the last
// use left it.
void TfrmKillWin::showEvent(QShowEvent* e) {
  criteria_.Preselect();
  ToWidgets();
  QDialog::showEvent(e);
  btnOK->setFocus(Qt::OtherFocusReason);
}

void TfrmKillWin::ToWidgets() {
  const TKillCriteria& c = criteria_;
  rdbSelected->setText(Q(c.SelectedCaption()));
  rdbSelected->setEnabled(c.selectedEnabled);
  rdbFrom->setEnabled(c.fromEnabled);
  edtFirst->setText(Q(c.first));
  edtLast->setText(Q(c.last));
  edtFilename->setText(Q(c.fileName));
  edtSubject->setText(Q(c.subject));
  edtFrom->setText(Q(c.from));
  QRadioButton* on = nullptr;
  switch (c.choice) {
    case TKillCriteria::kSelected: on = rdbSelected; break;
    case TKillCriteria::kSet: on = rdbSet; break;
    case TKillCriteria::kFileName: on = rdbFilename; break;
    case TKillCriteria::kSubject: on = rdbSubject; break;
    case TKillCriteria::kFrom: on = rdbFrom; break;
    default: break;
  }
  if (on) {
    on->setChecked(true);
  } else {
    // An exclusive group does not let its checked button be unchecked, so exclusiveness is lifted
    // while all of them are cleared.
    radios_->setExclusive(false);
    for (QAbstractButton* b : radios_->buttons()) b->setChecked(false);
    radios_->setExclusive(true);
  }
  // setChecked emits nothing when the state stays the same, so the edit fields are brought into
  // line explicitly.
  RadioClicked();
}

void TfrmKillWin::FromWidgets() {
  TKillCriteria& c = criteria_;
  c.first = S(edtFirst->text());
  c.last = S(edtLast->text());
  c.fileName = S(edtFilename->text());
  c.subject = S(edtSubject->text());
  c.from = S(edtFrom->text());
  // The group is exclusive, so at most one test succeeds; with no button checked the choice is
  // kNone.
  c.choice = rdbSelected->isChecked()   ? TKillCriteria::kSelected
             : rdbSet->isChecked()      ? TKillCriteria::kSet
             : rdbFilename->isChecked() ? TKillCriteria::kFileName
             : rdbSubject->isChecked()  ? TKillCriteria::kSubject
             : rdbFrom->isChecked()     ? TKillCriteria::kFrom
                                        : TKillCriteria::kNone;
}

void TfrmKillWin::RadioClicked() {
  edtFirst->setEnabled(rdbSet->isChecked());
  edtLast->setEnabled(rdbSet->isChecked());
  edtFilename->setEnabled(rdbFilename->isChecked());
  edtSubject->setEnabled(rdbSubject->isChecked());
  edtFrom->setEnabled(rdbFrom->isChecked());
}

void TfrmKillWin::OkClicked() {
  FromWidgets();
  std::string message;
  // The criteria decide which field and pattern to add and call back for each addition. The
  // callback reports failure when there is no gKiller or when Add refuses.
  const TKillCriteria::TResult r = criteria_.Ok(
      [this](const std::string& field, const std::string& pattern) {
        return gKiller && gKiller->Add(listName_, field, pattern);
      },
      message);
  // kStay keeps the dialog open for a correction, with a message if there is one. Other results
  // close it, and just kOk counts as Accepted.
  if (r == TKillCriteria::kStay) {
    if (!message.empty()) Ui().dialogs->Information(message);
    return;
  }
  done(r == TKillCriteria::kOk ? Accepted : Rejected);
}

// ---------------------------------------------------------------- list editor

TfrmKillEdit::TfrmKillEdit(QWidget* parent) : QDialog(parent) {
  setObjectName("frmKillEdit");
  setProperty(kHelpContextProperty, kHelpEditor);
  setModal(true);
  setWindowTitle("Edit the contents of KILL files");
  const QFontMetrics fm(font());
  cbxType = new QComboBox(this);
  cbxType->setObjectName("cbxType");
  cbxType->setAccessibleName("Field");
  // Field() passes the shown text straight to gKiller as the field name, so these entries must
  // stay the exact names and not become translated labels.
  cbxType->addItems({TKillCriteria::kFileNameField, TKillCriteria::kSubjectField, TKillCriteria::kFromField});
  lblCount = new QLabel(this);
  lblCount->setObjectName("lblCount");
  ListBox1 = new QListWidget(this);
  ListBox1->setObjectName("ListBox1");
  ListBox1->setAccessibleName("Patterns");
  ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListBox1->setMinimumSize(fm.averageCharWidth() * 50, fm.height() * 16);
  auto* typeLabel = new QLabel("&Field:", this);
  typeLabel->setBuddy(cbxType);

  btnAdd = new QPushButton("Add ...", this);
  btnAdd->setObjectName("btnAdd");
  btnRemove = new QPushButton("Remove", this);
  btnRemove->setObjectName("btnRemove");
  btnImport = new QPushButton("Import", this);
  btnImport->setObjectName("btnImport");
  btnHelp = new QPushButton("Help", this);
  btnHelp->setObjectName("btnHelp");
  btnOK = new QPushButton("Close", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  // Connected after addItems on purpose: adding the first entries moves the index to 0 and emits
  // this signal, and Fill needs the label and the list box, which are created later than that.
  connect(cbxType, &QComboBox::currentIndexChanged, this, [this] { Fill(); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { AddClicked(); });
  connect(btnRemove, &QPushButton::clicked, this, [this] { RemoveClicked(); });
  connect(btnImport, &QPushButton::clicked, this, [this] { ImportClicked(); });
  connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelp(kHelpEditor); });
  connect(btnOK, &QPushButton::clicked, this, [this] { done(Accepted); });

  auto* top = new QHBoxLayout;
  top->addWidget(typeLabel);
  top->addWidget(cbxType);
  top->addWidget(lblCount, 1);
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {btnAdd, btnRemove, btnImport, btnHelp}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  auto* body = new QHBoxLayout;
  body->addWidget(ListBox1, 1);
  body->addLayout(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(body, 1);
}

std::string TfrmKillEdit::Field() const { return S(cbxType->currentText()); }

void TfrmKillEdit::showEvent(QShowEvent* e) {
  // Changes are counted per showing, because done() turns this flag into the result.
  changed_ = false;
  // The editor opens on the first field. Setting an index that is already current emits no signal,
  // hence the direct Fill in the other case.
  if (cbxType->currentIndex() != 0)
    cbxType->setCurrentIndex(0);  // fills
  else
    Fill();
  QDialog::showEvent(e);
}

// Rebuilds the list from gKiller for the current list and field, which also drops the selection.
// Without gKiller the list is empty and the label reads "0 items, 0 states."
void TfrmKillEdit::Fill() {
  std::vector<std::string> patterns;
  const uint32_t states = gKiller ? gKiller->Enumerate(listName_, Field(), patterns) : 0;
  std::sort(patterns.begin(), patterns.end(),
            [](const std::string& a, const std::string& b) { return TextCompare(a, b) < 0; });
  ListBox1->clear();
  for (const std::string& p : patterns) ListBox1->addItem(Q(p));
  lblCount->setText(QString("%1 items, %2 states.").arg(patterns.size()).arg(states));
}

void TfrmKillEdit::AddClicked() {
  if (!criteria_) return;
  // The editor is already open, so the way to it from the criteria dialog is closed until ShowMode
  // opens it again.
  criteria_->btnEdit->setEnabled(false);
  // The file names of the last request are dropped, while its subject and sender stay as
  // proposals.
  criteria_->criteria_.names.clear();
  PlaceOver(*criteria_, this);
  if (TfrmKillWin::Run(*criteria_) == Accepted) {
    changed_ = true;
    Fill();
  }
}

void TfrmKillEdit::RemoveClicked() {
  bool removed = false;
  // The item text is the key for Delete, so the list must show patterns unaltered. The list is
  // refilled after the loop, because clearing it deletes the items that the loop still points to.
  for (QListWidgetItem* item : ListBox1->selectedItems())
    if (gKiller && gKiller->Delete(listName_, Field(), S(item->text()))) removed = true;
  // The flag is raised but not lowered here, so a removal that fails does not hide an earlier
  // change.
  if (removed) changed_ = true;
  Fill();
}

void TfrmKillEdit::ImportClicked() {
  if (gKiller && gKiller->Import(listName_, Field())) {
    changed_ = true;
    Fill();
  }
}

// Qt's accept and reject both end here, so Close, Escape and the title bar's close button all
// report whether the lists changed, whatever result was passed.
void TfrmKillEdit::done(int result) {
  (void)result;
  QDialog::done(changed_ ? Accepted : Rejected);
}

// ---------------------------------------------------------------- the program's dialogs

void CreateKillDialogs() {
  if (gKillWin) return;
  // The editor comes first because the criteria dialog takes it in its constructor;
  // SetCriteriaDialog then closes the circle. Neither has a Qt parent, so FreeKillDialogs has to
  // delete both.
  gKillEdit = new TfrmKillEdit;
  gKillWin = new TfrmKillWin(gKillEdit);
  gKillEdit->SetCriteriaDialog(gKillWin);
  SetKillDialogRunner([](QWidget* parent, const TKillRequest& request) {
    if (!gKillWin) return false;
    gKillWin->Fill(request);
    PlaceOver(*gKillWin, parent);
    return request.want ? gKillWin->ShowWantMode() : gKillWin->ShowKillMode();
  });
}

void FreeKillDialogs() {
  // The runner goes first, so that no request can reach a deleted dialog. As with other widgets,
  // this must happen while the QApplication still exists.
  SetKillDialogRunner(nullptr);
  delete gKillWin;
  gKillWin = nullptr;
  delete gKillEdit;
  gKillEdit = nullptr;
}

}  // namespace skerry
