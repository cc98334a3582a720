/*
 * Checks the text of stack traces and the handler of last resort, which logs an exception and asks
 * the user how to go on. Inside a catch block the trace shows where the exception was thrown;
 * elsewhere it shows the stack saved by RecordCurrentStack. The handler tests script the dialog
 * answer first, then throw, and compare the outcome with the log entries and dialog texts. The
 * trace tests need debug information in the build.
 */
#include <gtest/gtest.h>

#include <regex>

#include "foundation/ErrorLog.h"
#include "foundation/ExHandler.h"
#include "foundation/Exceptions.h"
#include "foundation/StackTrace.h"
#include "support/TempProgramDir.h"

using namespace skerry;
using test::ProgramDirTest;

namespace {
// It must not be inlined: the tests look for this function's own frame and name in the trace.
[[gnu::noinline]] void ThrowFromHere() { throw ESkrError("boom"); }
}  // namespace

TEST(StackTrace, NamesTheThrowSite) {
  std::string text;
  try {
    ThrowFromHere();
  } catch (const ESkrError&) {
    // Taken inside the handler, while the exception is current; the trace then begins at the throw
    // and not at this line.
    text = StackTraceText();
  }
  ASSERT_TRUE(LineInfoAvailable()) << "the tests are built with debug information";
  EXPECT_EQ(text.find("(NO RTLI AVAILABLE!)"), std::string::npos);
  // rfind with position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("Stack trace (raw):\r\nPhysical Logical  Unit                (######) Routine\r\n", 0), 0u)
      << text;
  // The first frame is the function that threw, with its unit and line.
  std::regex frame(R"(\r\n[0-9a-f]{8,} [0-9a-f]{8,} +test_stacktrace\.cpp \( *\d+\) [^.\r\n]+\.[^\r\n]*ThrowFromHere)");
  EXPECT_TRUE(std::regex_search(text, frame)) << text;
}

TEST(StackTrace, OutsideAHandlerUsesTheRecordedStack) {
  RecordCurrentStack();
  std::string text = StackTraceText();
  EXPECT_NE(text.find("OutsideAHandlerUsesTheRecordedStack"), std::string::npos) << text;
}

TEST(StackTrace, LocationRecordFormat) {
  // One byte past the entry imitates a return address, which also points behind the start of its
  // function.
  std::string rec = LocationRecord("BeginRead called from", reinterpret_cast<char*>(&ThrowFromHere) + 1);
  std::regex form(R"(BeginRead called from\r\n[0-9a-f]{8,} [0-9a-f]{8,} +test_stacktrace\.cpp \( *\d+\) .+\..*ThrowFromHere.*)");
  EXPECT_TRUE(std::regex_match(rec, form)) << rec;
}

TEST_F(ProgramDirTest, UnhandledExceptionIsLoggedAndOffersAbortOrIgnore) {
  home.dialogs.Script({TAnswer::Ignore});
  TZExHandler::TOutcome outcome;
  try {
    ThrowFromHere();
  } catch (const std::exception& e) {
    outcome = TZExHandler::Handle(e);
  }
  EXPECT_EQ(outcome, TZExHandler::TOutcome::Ignore);
  auto entries = home.ErrorLogEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].find("): An unhandled exception  \"boom\" was caught!\r\nStack trace (raw):\r\n"),
            std::string::npos)
      << entries[0];
  EXPECT_NE(entries[0].find("ThrowFromHere"), std::string::npos);
  ASSERT_EQ(home.dialogs.Texts().size(), 1u);
  EXPECT_EQ(home.dialogs.Texts()[0], TZExHandler::BoxText("boom"));
  EXPECT_EQ(TZExHandler::BoxText("boom").rfind("An unhandled exception  \"boom\" was caught!\r\nPlease e-mail the "
                                                "contents of file " + home.Dir() + "errlog.log to ", 0),
            0u);
  EXPECT_EQ(TZExHandler::BoxText("boom").back(), '!');

  // Static storage lets the lambda below set the flag without a capture.
  static bool aborted = false;
  TZExHandler::SetAbortAction([] { aborted = true; });
  home.dialogs.Script({TAnswer::Abort});
  try {
    throw std::runtime_error("std error");
  } catch (const std::exception& e) {
    outcome = TZExHandler::Handle(e);
  }
  // The action is process-wide; clearing it keeps later tests from running this one.
  TZExHandler::SetAbortAction(nullptr);
  EXPECT_EQ(outcome, TZExHandler::TOutcome::Abort);
  EXPECT_TRUE(aborted);

  // Any other answer shows the exception in a plain error box.
  home.dialogs.Script({TAnswer::Cancel});
  try {
    throw std::runtime_error("third");
  } catch (const std::exception& e) {
    outcome = TZExHandler::Handle(e);
  }
  EXPECT_EQ(outcome, TZExHandler::TOutcome::Other);
  // The box for this answer comes after the question, so its text is the last one recorded, and it
  // holds just the exception's message.
  EXPECT_EQ(home.dialogs.Texts().back(), "third");
}

TEST_F(ProgramDirTest, JpegErrorGoesToTheImageViewerWhenThereIsOne) {
  // The headless shell has no image viewer, so the message is handled as any other.
  try {
    throw ESkrError("JPEG error #53");
  } catch (const std::exception& e) {
    home.dialogs.Script({TAnswer::Ignore});
    EXPECT_EQ(TZExHandler::Handle(e), TZExHandler::TOutcome::Ignore);
  }
  // Returning true tells the handler that the message has been shown. It then returns Handled and
  // neither logs nor asks, which is why no answer is scripted for this part.
  struct ViewerShell : THeadlessShell {
    bool ShowImageError(std::string_view m) override {
      got = m;
      return true;
    }
    std::string got;
  } viewer;
  // Only the shell is replaced in a copy of the current interface. The saved one has to be set
  // again before viewer goes out of scope, or the global would keep a pointer to a dead object.
  TUi saved = Ui();
  TUi ui = saved;
  ui.shell = &viewer;
  SetUi(ui);
  // Counted after the first part, so the comparison at the end covers the viewer's path alone.
  size_t logged = home.ErrorLogEntries().size();
  try {
    throw ESkrError("JPEG error #53");
  } catch (const std::exception& e) {
    EXPECT_EQ(TZExHandler::Handle(e), TZExHandler::TOutcome::Handled);
  }
  SetUi(saved);
  EXPECT_EQ(viewer.got, "JPEG error #53");
  EXPECT_EQ(home.ErrorLogEntries().size(), logged);
}
