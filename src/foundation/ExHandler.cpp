/*
 * Turns an escaped exception into a log entry and a choice for the user. Handle offers JPEG
 * messages to the image viewer first; otherwise it logs before it shows the box, so the entry is
 * attempted whatever the user answers.
 */
#include "foundation/ExHandler.h"

#include "BuildConfig.h"
#include "foundation/ErrorLog.h"
#include "foundation/Globals.h"
#include "foundation/StackTrace.h"
#include "foundation/UiBridge.h"

namespace skerry {

void (*TZExHandler::sAbort)() = nullptr;

void TZExHandler::SetAbortAction(void (*action)()) { sAbort = action; }

std::string TZExHandler::CaughtText(std::string_view message) {
  return "An unhandled exception  \"" + std::string(message) + "\" was caught!";
}

std::string TZExHandler::BoxText(std::string_view message) {
  return CaughtText(message) + "\r\nPlease e-mail the contents of file " + gProgramDir + "errlog.log to " +
         SKERRY_SUPPORT_ADDRESS + "!";
}

TZExHandler::TOutcome TZExHandler::Handle(const std::exception& e) {
  std::string_view message = e.what();
  // A JPEG message that the viewer declines falls through to the normal logging.
  if (message.find("JPEG error") != std::string_view::npos && Ui().shell->ShowImageError(message))
    return TOutcome::Handled;
  LogError(CaughtText(message) + "\r\n" + StackTraceText());
  TAnswer a = Ui().dialogs->ErrorAbortIgnore(BoxText(message));
  if (a == TAnswer::Abort) {
    // Without an installed action, Abort is only reported to the caller.
    if (sAbort) sAbort();
    return TOutcome::Abort;
  }
  if (a == TAnswer::Ignore) return TOutcome::Ignore;
  Ui().dialogs->Error(message);
  return TOutcome::Other;
}

}  // namespace skerry
