#pragma once

// Showing a downloaded article: what a connection's response handler asks for
// after decoding (TRHandler::ShowArticle, ShowDecodingError), done on the main
// thread through the user interface's shell.

namespace skerry {

class TRHandler;

// Main thread, while the handler waits. By the handler's display mode:
// - article window, decoding error: an article text window with the server's
//   name and the article's text, or the decoding error and the header summary;
// - image viewer: the image viewer on the decoded file when it shows files of
//   that type, otherwise as execute;
// - execute: the desktop's "open" on the decoded file when the executable file
//   types allow it (working directory: the program directory); a beep when the
//   desktop cannot open it. A file of another type is left alone.
// The registry of open article lists installs it as the handlers' display hook.
void DisplayArticle(TRHandler* handler);

}  // namespace skerry
