#pragma once

// The one way the windows reach the kill and want criteria dialog: a window
// fills a request with the file names, subject and sender of what the user
// selected and asks the dialog to run in kill or want mode. The dialog's own
// window installs itself here; while none is installed the windows offer no
// kill or want command.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace skerry {

struct TKillRequest {
  bool want = false;                   // want mode ("WantFile.ini"), else kill mode
  std::vector<std::string> fileNames;  // as the caller prepared them (escaped or not)
  std::string subject, sender;
};

// Runs the dialog modally; true when it changed the kill or want lists.
using TKillDialogRunner = std::function<bool(QWidget* parent, const TKillRequest& request)>;
void SetKillDialogRunner(TKillDialogRunner runner);
bool KillDialogAvailable();
// False (nothing shown) while no dialog is installed.
bool RunKillDialog(QWidget* parent, const TKillRequest& request);

// A text as a pattern that matches itself: lower case, with a backslash
// before every "#", "*" and "?" (the pattern matcher's wildcards).
std::string EscapePattern(std::string_view text);

}  // namespace skerry
