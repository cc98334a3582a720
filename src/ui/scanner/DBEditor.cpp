/*
 * Runs a modal dialog that shows a drive database as a tree (the file, its volumes, their
 * directories) and changes it through TDriveDbEditor. Adding and deleting both work on the file
 * first and then rebuild the whole tree from it, so the tree holds no edits of its own. The
 * mounted volumes come from the replaceable functions in volumes_. The database name has to be set
 * before the dialog is shown, because showing it reads the file.
 */
#include "ui/scanner/DBEditor.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <exception>

#include "filecheck/DriveDb.h"
#include "foundation/Exceptions.h"
#include "foundation/ExHandler.h"
#include "foundation/Globals.h"
#include "foundation/UiBridge.h"
#include "ui/common/MainHost.h"

namespace skerry {

namespace {

constexpr int kSerialRole = Qt::UserRole;
constexpr int kLabelRole = Qt::UserRole + 1;
// Volume nodes carry this (a volume whose serial number is 0 is still one).
constexpr int kVolumeRole = Qt::UserRole + 2;

// The busy cursor for the length of a command.
struct TBusy {
  // Override cursors form a stack in Qt, so each set needs exactly one restore. The destructor
  // gives it on every way out, exceptions included, and copying is forbidden because a copy would
  // restore twice.
  TBusy() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusy() { QApplication::restoreOverrideCursor(); }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;
};

// Recurses to the full depth of the directory tree. These nodes get no kVolumeRole, which is how
// the delete command tells them from volumes.
void AddDirs(QTreeWidgetItem* parent, const std::vector<TDriveDbDir>& dirs) {
  for (const TDriveDbDir& d : dirs) {
    auto* node = new QTreeWidgetItem(parent, QStringList(QString::fromStdString(d.name)));
    AddDirs(node, d.children);
  }
}

}  // namespace

TVolumeSource TVolumeSource::Platform() { return {RemovableVolumes, VolumeInfoOf}; }

TfrmDBEditor::TfrmDBEditor(TMainHost* host, QWidget* parent)
    : QDialog(parent), host_(host), volumes_(TVolumeSource::Platform()) {
  setObjectName("frmDBEditor");
  setWindowTitle("Removable Drive Database Editor");
  trvContents = new QTreeWidget(this);
  trvContents->setObjectName("trvContents");
  trvContents->setAccessibleName("Database contents");
  trvContents->setHeaderHidden(true);
  trvContents->setColumnCount(1);
  DriveComboBox1 = new QComboBox(this);
  DriveComboBox1->setObjectName("DriveComboBox1");
  DriveComboBox1->setAccessibleName("Drive");
  DriveComboBox1->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  btnAddDriveContents = new QPushButton("Add drive contents to database", this);
  btnAddDriveContents->setObjectName("btnAddDriveContents");
  btnDeleteDrive = new QPushButton("Delete this drive from database", this);
  btnDeleteDrive->setObjectName("btnDeleteDrive");
  Button2 = new QPushButton("Close", this);
  Button2->setObjectName("Button2");
  // Push buttons in a dialog are auto-default, so Enter could press one of them; switching this
  // off on all three keeps Enter from starting a command.
  Button2->setAutoDefault(false);
  btnAddDriveContents->setAutoDefault(false);
  btnDeleteDrive->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(DriveComboBox1, 1);
  buttons->addWidget(btnAddDriveContents);
  buttons->addWidget(btnDeleteDrive);
  buttons->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(trvContents, 1);
  layout->addLayout(buttons);

  connect(btnAddDriveContents, &QPushButton::clicked, this, &TfrmDBEditor::AddDriveContents);
  connect(btnDeleteDrive, &QPushButton::clicked, this, &TfrmDBEditor::DeleteDrive);
  connect(Button2, &QPushButton::clicked, this, &QDialog::accept);
  connect(trvContents, &QTreeWidget::currentItemChanged, this, &TfrmDBEditor::SelectionChanged);
  const QFontMetrics fm(font());
  resize(fm.averageCharWidth() * 90, fm.height() * 28);
}

int TfrmDBEditor::Edit(TMainHost* host, const std::string& dbName, QWidget* parent) {
  TfrmDBEditor editor(host, parent);
  // The name must be in place before exec(), which shows the dialog and so runs showEvent and its
  // first reading of the database.
  editor.SetDatabaseName(dbName);
  return editor.exec();
}

std::string TfrmDBEditor::DatabasePath() const { return gProgramDir + dbName_; }

void TfrmDBEditor::SetVolumeSource(TVolumeSource source) {
  volumes_ = std::move(source);
  FillDrives();
}

void TfrmDBEditor::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  TBusy busy;
  FillDrives();
  FillTree();
  btnDeleteDrive->setEnabled(false);
}

void TfrmDBEditor::Status(const QString& text) {
  if (host_) host_->ShowStatusMessage(text);
}

void TfrmDBEditor::FillDrives() {
  // The choice is remembered by mount point, not by the visible text, so it survives a refill even
  // if the label in brackets has changed. If the volume is gone, the combo box keeps its own
  // default.
  const QString was = DriveComboBox1->currentData().toString();
  DriveComboBox1->clear();
  if (!volumes_.list) return;
  for (const TVolumeInfo& v : volumes_.list()) {
    const QString mount = QString::fromStdString(v.mountPoint);
    DriveComboBox1->addItem(v.label.empty() ? mount : mount + " (" + QString::fromStdString(v.label) + ")", mount);
  }
  const int at = DriveComboBox1->findData(was);
  if (at >= 0) DriveComboBox1->setCurrentIndex(at);
}

void TfrmDBEditor::FillTree() {
  trvContents->clear();
  auto* root = new QTreeWidgetItem(trvContents, QStringList(QString::fromStdString(DatabasePath())));
  // Filled by DriveDbTree and reported only at the end, so whatever could be read is already in
  // the tree when the message appears.
  std::string error;
  for (const TDriveDbVolumeTree& v : DriveDbTree(DatabasePath(), &error)) {
    auto* node = new QTreeWidgetItem(root, QStringList(QString::fromStdString(v.label)));
    node->setData(0, kSerialRole, v.serial);
    node->setData(0, kLabelRole, QString::fromStdString(v.label));
    node->setData(0, kVolumeRole, true);
    node->setToolTip(0, QString("Serial number %1").arg(v.serial, 8, 16, QChar('0')).toUpper());
    AddDirs(node, v.dirs);
  }
  if (root->childCount() > 0) root->setExpanded(true);
  // Called directly so that the delete button fits the rebuilt tree, whatever signals clear()
  // gave.
  SelectionChanged();
  if (!error.empty()) {
    try {
      // Thrown and caught on the spot to hand the handler an exception object, as for errors
      // raised elsewhere.
      throw ESkrError(error);
    } catch (const std::exception& e) {
      TZExHandler::Handle(e);
    }
  }
}

void TfrmDBEditor::SelectionChanged() {
  const QTreeWidgetItem* item = trvContents->currentItem();
  btnDeleteDrive->setEnabled(item && item->data(0, kVolumeRole).toBool());
}

void TfrmDBEditor::AddDriveContents() {
  const std::string mount = DriveComboBox1->currentData().toString().toStdString();
  TVolumeInfo v;
  // The volume is asked for afresh here, because the disk may have been changed since the drive
  // list was filled.
  if (mount.empty() || !volumes_.info || !volumes_.info(mount, v)) {
    Ui().dialogs->Information("No disk in drive!");
    return;
  }
  try {
    TDriveDbVolume replace;
    bool replacing = false;
    // Several records may share a serial number, since answering "No" adds another one. Each is
    // offered in turn until one is accepted; if none is, replacing stays false and AddVolume gets
    // a null pointer.
    for (const TDriveDbVolume& recorded : DriveDbVolumes(DatabasePath())) {
      if (recorded.serial != v.serial) continue;
      if (Ui().dialogs->ConfirmYesNo(
              "This removable volume exists in the database already. Do you wish to replace it in the database? "
              "(If you select \"No\", it will be added to the database as a new volume.)")) {
        replace = recorded;
        replacing = true;
        break;
      }
    }
    TBusy busy;  // after the question: not over a message box
    TDriveDbEditor editor(DatabasePath());
    TDriveDbAddResult result;
    const bool written = editor.AddVolume(
        v.serial, v.label, v.mountPoint, replacing ? &replace : nullptr,
        [this](const std::string& dir) { Status(QString::fromStdString("Adding " + dir + " ...")); }, &result);
    // Takes away the last "Adding ..." line. The exception path does the same, or the line would
    // stay in the main window.
    Status(QString());
    if (!written) {
      Ui().dialogs->Information("Unable to create temporary file " + editor.TempPath() + "!");
      return;
    }
    FillTree();
    if (result.skippedDirectories > 0)
      Ui().dialogs->Information(std::to_string(result.skippedDirectories) +
                                " directories were not recorded: their paths are longer than 255 characters.");
  } catch (const std::exception& e) {
    Status(QString());
    TZExHandler::Handle(e);
    // Read again after a failure too, so the tree shows what the file holds now and not what it
    // held before the attempt.
    FillTree();
  }
}

void TfrmDBEditor::DeleteDrive() {
  const QTreeWidgetItem* item = trvContents->currentItem();
  // Checked again although the button is disabled in this case, because the method is public and
  // can be called without it.
  if (!item || !item->data(0, kVolumeRole).toBool()) return;
  // Serial and label are copied out of the node and used together: the serial alone may fit more
  // than one recorded volume, and FillTree destroys the node.
  const uint32_t serial = item->data(0, kSerialRole).toUInt();
  const std::string label = item->data(0, kLabelRole).toString().toStdString();
  if (!(gGlobalFlags & kGfNoConfirmations) &&
      !Ui().dialogs->ConfirmYesNo("Are you sure you want to delete volume \"" + label + "\"?"))
    return;
  TBusy busy;
  try {
    TDriveDbEditor editor(DatabasePath());
    if (!editor.DeleteVolume(serial, label)) {
      Ui().dialogs->Information("Unable to create temporary file " + editor.TempPath() + "!");
      return;
    }
  } catch (const std::exception& e) {
    TZExHandler::Handle(e);
  }
  FillTree();
}

}  // namespace skerry
