#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace skerry {

// The last resort for exceptions that escape a handler of the user interface.
class TZExHandler {
 public:
  enum class TOutcome { Handled, Abort, Ignore, Other };

  // Hands "JPEG error" messages to the image viewer; otherwise logs the
  // exception with its stack trace and asks Abort or Ignore. Call it inside
  // the catch block so that the throw-site stack is at hand.
  static TOutcome Handle(const std::exception& e);

  // "An unhandled exception  \"<message>\" was caught!"
  static std::string CaughtText(std::string_view message);
  // The text of the error box for that message.
  static std::string BoxText(std::string_view message);

  // Called when the user chose Abort; the GUI installs the normal shutdown here.
  static void SetAbortAction(void (*action)());

 private:
  static void (*sAbort)();
};

}  // namespace skerry
