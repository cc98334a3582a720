#pragma once

// The program's HTML help and the desktop's URL opening. Each help context
// number of a window or page is an anchor "ctx<number>" on one of the help
// pages; context 0 is the table of contents.

#include <QString>
#include <QUrl>
#include <functional>
#include <vector>

class QWidget;

namespace skerry {

// Help contexts of the windows this folder's users share.
inline constexpr int kHelpContents = 0;
inline constexpr int kHelpMainWindow = 15;
inline constexpr int kHelpConfigWindow = 5;
inline constexpr int kHelpGroupWindow = 19;

// A window (or any widget inside it) names its help context with this dynamic
// property (an int); F1 opens the context of the focused widget or its nearest
// parent that has one.
inline constexpr char kHelpContextProperty[] = "helpContext";

// A window without a context number of its own may name its help page and
// anchor with this property (a string such as "viewer.html#viewer").
inline constexpr char kHelpTopicProperty[] = "helpTopic";

// Every help context number used by the program, in increasing order.
const std::vector<int>& HelpContexts();
// The page and anchor of a context: "group.html#ctx19"; "index.html" for 0.
// Unknown numbers give the contents page.
QString HelpTopic(int context);
// The directory holding the help pages: next to the program ("help/"), the
// installed "share/skerry/help/", or the source tree's help/ folder; empty
// when none of them has index.html.
QString HelpDirectory();
QUrl HelpUrl(int context);
// Opens the help at the context in the user's browser; false when there is
// no help to open or the desktop could not open it (the user is then told so
// and the error log gets the reason).
bool ShowHelp(int context);
// The help context of a widget: its own property or its nearest parent's; 0 when none.
int HelpContextOf(const QWidget* widget);
// The help page (and anchor) of a widget: that of the nearest of it and its
// parents with a context number or a topic; empty when none has either.
QString HelpTopicOf(const QWidget* widget);
// Opens a page of the help ("viewer.html#index"), telling the user when it cannot.
bool ShowHelpTopic(const QString& topic);

// Asks the desktop to open a URL (web page, mailto:, local file); never a
// command line. Returns false when it could not.
bool OpenUrl(const QUrl& url);
// Tests replace the opening (nullptr restores the desktop's).
void SetUrlOpener(std::function<bool(const QUrl&)> opener);

}  // namespace skerry
