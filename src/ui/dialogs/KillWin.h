#pragma once

// The kill and want dialogs: the criteria dialog, which turns the file names, subject
// or sender of what the user selected into patterns of the kill or want list, and the
// list editor, which shows, removes, imports and adds the patterns of one list and
// field. One of each for the whole program, created at start-up; they keep their
// contents between uses. The windows reach them through SetKillDialogRunner
// (ui/common/KillDialog.h), which CreateKillDialogs installs.

#include <QDialog>
#include <functional>
#include <string>

#include "ui/dialogs/KillCriteria.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace skerry {

struct TKillRequest;
class TfrmKillEdit;

class TfrmKillWin : public QDialog {
  Q_OBJECT
 public:
  // The result of "Edit KillFile ..." / "Edit WantFile ...": go on to the list editor.
  static constexpr int kEditResult = 4;

  TfrmKillWin(TfrmKillEdit* editor, QWidget* parent = nullptr);

  // Shows the dialog (and the list editor when asked for) in kill or want mode; true
  // when the lists changed.
  bool ShowKillMode();
  bool ShowWantMode();
  // Fills the file-name list and the subject and sender fields from a request.
  void Fill(const TKillRequest& request);

  // Runs the dialog modally (exec, unless tests answer it: they get the shown dialog).
  using TRunner = std::function<int(QDialog&)>;
  static void SetRunner(TRunner runner);
  static int Run(QDialog& dialog);

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  friend class TfrmKillEdit;
  bool ShowMode(bool want);
  void ToWidgets();
  void FromWidgets();
  void RadioClicked();
  void OkClicked();

  TfrmKillEdit* editor_;
  TKillCriteria criteria_;
  std::string listName_ = "KillFile.ini";
  QButtonGroup* radios_ = nullptr;
  QRadioButton *rdbSelected = nullptr, *rdbSet = nullptr, *rdbFilename = nullptr, *rdbSubject = nullptr,
               *rdbFrom = nullptr;
  QLineEdit *edtFirst = nullptr, *edtLast = nullptr, *edtFilename = nullptr, *edtSubject = nullptr,
            *edtFrom = nullptr;
  QLabel *Label1 = nullptr, *Label2 = nullptr;
  QPushButton *btnOK = nullptr, *btnCancel = nullptr, *btnEdit = nullptr, *btnHelp = nullptr;
};

class TfrmKillEdit : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmKillEdit(QWidget* parent = nullptr);
  void SetCriteriaDialog(TfrmKillWin* criteria) { criteria_ = criteria; }
  void SetListName(const std::string& name) { listName_ = name; }

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int result) override;

 private:
  void Fill();
  std::string Field() const;
  void AddClicked();
  void RemoveClicked();
  void ImportClicked();

  TfrmKillWin* criteria_ = nullptr;
  std::string listName_ = "KillFile.ini";
  bool changed_ = false;
  QComboBox* cbxType = nullptr;
  QLabel* lblCount = nullptr;
  QListWidget* ListBox1 = nullptr;
  QPushButton *btnAdd = nullptr, *btnRemove = nullptr, *btnImport = nullptr, *btnHelp = nullptr, *btnOK = nullptr;
};

// The program's two dialogs: created (and installed as the windows' kill dialog) at
// start-up, freed at the end.
void CreateKillDialogs();
void FreeKillDialogs();

}  // namespace skerry
