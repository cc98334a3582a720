#pragma once

// The removable drive database editor, the only writer of the database: adds
// the contents of a mounted removable volume as a new volume (or replaces the
// earlier record of the same volume), deletes volumes, and shows the
// database's volumes with their directories. Opened modally from the
// configuration window's "Edit Database".

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "platform/Mounts.h"

class QComboBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace skerry {

class TMainHost;

// Where the editor learns of the mounted volumes: the platform's (libblkid)
// unless a test gives its own.
struct TVolumeSource {
  std::function<std::vector<TVolumeInfo>()> list;
  // Label and serial of the volume mounted at a mount point; false: no disk.
  std::function<bool(const std::string& mountPoint, TVolumeInfo& out)> info;
  static TVolumeSource Platform();
};

class TfrmDBEditor : public QDialog {
  Q_OBJECT
 public:
  TfrmDBEditor(TMainHost* host, QWidget* parent = nullptr);

  // Opens the editor modally on the database `dbName` in gProgramDir.
  static int Edit(TMainHost* host, const std::string& dbName, QWidget* parent = nullptr);

  void SetDatabaseName(const std::string& name) { dbName_ = name; }
  std::string DatabasePath() const;
  void SetVolumeSource(TVolumeSource source);

  // The commands as the buttons run them.
  void AddDriveContents();
  void DeleteDrive();
  void FillTree();

  QTreeWidget* Tree() const { return trvContents; }
  QComboBox* Drives() const { return DriveComboBox1; }
  QPushButton* AddButton() const { return btnAddDriveContents; }
  QPushButton* DeleteButton() const { return btnDeleteDrive; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void FillDrives();
  void Status(const QString& text);
  void SelectionChanged();

  TMainHost* host_;
  std::string dbName_ = "RemDrvDB.skr";
  TVolumeSource volumes_;
  QTreeWidget* trvContents = nullptr;
  QComboBox* DriveComboBox1 = nullptr;
  QPushButton* btnAddDriveContents = nullptr;
  QPushButton* btnDeleteDrive = nullptr;
  QPushButton* Button2 = nullptr;
};

}  // namespace skerry
