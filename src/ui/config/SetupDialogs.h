#pragma once

// The dialogs the configuration pages open. Each is a function, so that tests
// answer them; the defaults are the desktop's dialogs.

#include <QFont>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace skerry {

class TMainHost;

struct TSetupDialogs {
  // An input box; nothing when cancelled.
  std::function<std::optional<QString>(const QString& caption, const QString& prompt)> inputText;
  // A directory chooser; "" when cancelled.
  std::function<QString(const QString& title, const QString& start)> chooseDirectory;
  // A font dialog (screen fonts, no effects); nothing when cancelled.
  std::function<std::optional<QFont>(const QFont& start)> chooseFont;
  // Opens the removable drive database editor on a database file of the
  // program directory; unset while the program has no editor ("Edit Database"
  // then stays disabled).
  std::function<void(const QString& databaseName)> driveDbEditor;

  // The desktop's dialogs, parented to `parent`.
  static TSetupDialogs Desktop(QWidget* parent);
};

// What the pages need of their window.
struct TSetupContext {
  TMainHost* host = nullptr;
  TSetupDialogs* dialogs = nullptr;
};

}  // namespace skerry
