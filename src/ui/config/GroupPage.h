#pragma once

// The "Group setup" page: the settings of one subscribed group or of the
// DEFAULT group, on the sub-pages "Settings", "Decoding", "Appearance",
// "File Checking", "CSV" and "Plugins". Check boxes and radio buttons carry
// the group flag bit they stand for as their "tag" (-1: none); a change made
// on the DEFAULT group spreads to every group that uses default settings.

#include <QWidget>
#include <string>
#include <vector>

#include "groups/Group.h"

#include "ui/config/SetupDialogs.h"

class QAbstractButton;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace skerry {

class TColorGrid;
class TExamplePanel;

class TGroupPage : public QWidget {
  Q_OBJECT
 public:
  TGroupPage(const TSetupContext& context, QWidget* parent = nullptr);

  // Shows the group's settings; none disables the page.
  void SetGroup(TGroup* group);
  TGroup* Group() const { return group_; }
  // Loads the shown group's settings into every sub-page.
  void Load();
  int HelpContext() const;

  QTabWidget* pgcGroup;

 private:
  QWidget* BuildSettings();
  QWidget* BuildDecoding();
  QWidget* BuildAppearance();
  QWidget* BuildFileCheck();
  QWidget* BuildCsv();
  QWidget* BuildPlugins();
  QPushButton* Button(QWidget* parent, const char* name, const QString& caption);

  // The rules shared by the sub-pages.
  void LoadFlags();
  void SetControlsEnabled(bool on);
  void Changed();  // after every change: spreads the DEFAULT group's settings
  void GroupCheckClicked(QCheckBox* box);
  void GroupRadioClicked(QRadioButton* radio);
  void DefaultSettingsClicked();

  // Decoding
  void DirectoryFinished();
  void BrowseClicked();
  void ShowDecodeDirectory();
  // Appearance
  void AppearanceShown();
  void ColorSlotChosen();
  void ColorGridChanged();
  void StyleClicked();
  void FontClicked();
  void FillColorList();
  void UpdateExample();
  // File checking
  void CheckExistenceClicked(QCheckBox* box);
  void UpdateFileCheckControls(bool tellMissingDatabase);
  void AddDirClicked();
  void RemoveDirClicked();
  void SizeDiffEdited();
  // CSV
  void CsvAddClicked(int list);
  void CsvRemoveClicked(int list);
  TGroupSetting<std::vector<std::string>>& CsvList(int list);
  // Plug-ins
  void AddPluginClicked();
  void RemovePluginClicked();
  void SetupPluginClicked();
  void UpdatePluginButtons();
  static void FillList(QListWidget* list, const std::vector<std::string>& items);
  static std::vector<std::string> ListItems(const QListWidget* list);

  TSetupContext context_;
  TGroup* group_ = nullptr;
  bool loading_ = false;
  bool colorsUpdating_ = false;  // the appearance controls are being filled
  bool editorUsable_ = false;    // "Edit Database" was last found usable

  QLabel* pnlGroupName;
  QCheckBox* chxDefaultSettings;
  QLineEdit* edtDirectory;
  QRadioButton* rdbAppendDirAbbr;
  QListWidget* lsxColors;
  TColorGrid* ColorGrid1;
  TExamplePanel* pnlExample;
  QCheckBox *chxBold, *chxItalic;
  QLabel* lblFontName;
  QCheckBox *chxCheckExistence, *chxSubDir, *chxCheckDB, *chxFCNameOnly, *chxFCSizeOnly;
  QListWidget* lsxExtraDirs;
  QPushButton *btnAdd, *btnRemove, *btnDBEditor;
  QLineEdit *edtRemDBName, *edtSizeDiff;
  QListWidget* csvLists_[3];
  QPushButton* csvAdd_[3];
  QPushButton* csvRemove_[3];
  QListWidget* lsxPlugins;
  QPushButton *btnAddPlug, *btnDelPlug, *btnSetupPlug;
};

}  // namespace skerry
