#pragma once

// The "Configuration" page: the sub-pages "General" (index-file patterns,
// executable file types, the global switches) and "Key Shortcuts".

#include <QWidget>

#include "ui/config/SetupDialogs.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace skerry {

class TRegMatcher;

class TOptionsPage : public QWidget {
  Q_OBJECT
 public:
  TOptionsPage(const TSetupContext& context, QWidget* parent = nullptr);

  // Loads the global switches (whenever the page is shown) and the pattern lists.
  void LoadGlobals();
  void LoadGeneral();
  void LoadShortcuts();
  int HelpContext() const;

  QTabWidget* pgcOptions;

 private:
  QWidget* BuildGeneral();
  QWidget* BuildShortcuts();
  void AddPattern(TRegMatcher* matcher, bool index);
  void DeletePattern(TRegMatcher* matcher, QListWidget* list);
  static void FillPatterns(QListWidget* list, const TRegMatcher* matcher);
  void UpdateDeleteButtons();
  bool ShortcutKey(QLineEdit* edit, int qtKey, unsigned modifiers);

  TSetupContext context_;
  QListWidget *lsxIdxMasks, *lsxExeMasks;
  QPushButton *btnDelIdxMask, *btnDelExeMask;
  QCheckBox *chxStrictMultiPartSize, *chxNoConfirmations;
  QLineEdit* keyEdits_[10] = {};
};

}  // namespace skerry
