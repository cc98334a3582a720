/*
 * Keeps one replaceable dialog callback that windows run through RunKillDialog, and turns text
 * into literal patterns.
 */
#include "ui/common/KillDialog.h"

namespace skerry {

namespace {
TKillDialogRunner& Runner() {
  static TKillDialogRunner runner;
  return runner;
}
}  // namespace

void SetKillDialogRunner(TKillDialogRunner runner) { Runner() = std::move(runner); }
bool KillDialogAvailable() { return static_cast<bool>(Runner()); }

bool RunKillDialog(QWidget* parent, const TKillRequest& request) {
  // A copy: the dialog may install another runner while it runs.
  TKillDialogRunner runner = Runner();
  return runner && runner(parent, request);
}

std::string EscapePattern(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char c : text) {
    if (c == '#' || c == '*' || c == '?') out += '\\';
    // Only ASCII A to Z is lowered, so the bytes of UTF-8 text pass unchanged: "A#1" becomes
    // "a\#1".
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

}  // namespace skerry
