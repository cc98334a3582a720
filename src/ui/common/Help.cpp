/*
 * Turns a help context number or a topic string into the URL of a local HTML page and opens it.
 * The context table maps a number to a page with an anchor, the directory search supplies the
 * folder, and the URL goes to the installed opener or, while none is set, to the desktop. Widgets
 * are resolved to a number or topic by walking up their parents.
 */
#include "ui/common/Help.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QVariant>
#include <QWidget>
#include <map>
#include <string>

#include "foundation/ErrorLog.h"
#include "foundation/UiBridge.h"

namespace skerry {

namespace {

// Context → page. Anchors are "ctx<number>" on that page.
const std::map<int, const char*>& Pages() {
  static const std::map<int, const char*> pages = {
      {2, "config.html"},   {3, "config.html"},    {4, "config.html"},    {5, "config.html"},
      {6, "config.html"},   {7, "config.html"},    {8, "config.html"},    {9, "config.html"},
      {10, "config.html"},  {11, "config.html"},   {12, "config.html"},   {13, "filecheck.html"},
      {14, "plugins.html"}, {15, "index.html"},    {16, "group.html"},    {17, "group.html"},
      {18, "group.html"},   {19, "group.html"},    {20, "group.html"},    {21, "filters.html"},
      {22, "filters.html"}, {23, "filecheck.html"}, {24, "config.html"},  {25, "config.html"},
      {26, "filecheck.html"},
  };
  return pages;
}

std::function<bool(const QUrl&)>& Opener() {
  static std::function<bool(const QUrl&)> opener;
  return opener;
}

}  // namespace

const std::vector<int>& HelpContexts() {
  static const std::vector<int> contexts = [] {
    std::vector<int> v;
    // The map iterates by ascending key, which gives the increasing order callers are promised.
    for (const auto& [context, page] : Pages()) v.push_back(context);
    return v;
  }();
  return contexts;
}

QString HelpTopic(int context) {
  auto it = Pages().find(context);
  // 0 is not in the table and so lands here, while 15 is and gives "index.html#ctx15".
  if (it == Pages().end()) return QStringLiteral("index.html");
  return QString::fromLatin1(it->second) + "#ctx" + QString::number(context);
}

QString HelpDirectory() {
  const QString exe = QCoreApplication::applicationDirPath();
  QStringList candidates = {exe + "/help", exe + "/../share/skerry/help"};
#ifdef SKERRY_HELP_SOURCE_DIR
  candidates << QStringLiteral(SKERRY_HELP_SOURCE_DIR);
#endif
  // The first candidate with an index.html wins, and the search runs again on each call.
  for (const QString& dir : candidates)
    if (QFileInfo::exists(dir + "/index.html")) return QDir::cleanPath(dir);
  return {};
}

namespace {
QUrl TopicUrl(const QString& topic) {
  const QString dir = HelpDirectory();
  if (dir.isEmpty()) return {};
  // The anchor is split off first because fromLocalFile would take "#" as part of the file name:
  // "group.html#ctx19" has it at 10, giving the path "group.html" and the fragment "ctx19".
  const qsizetype hash = topic.indexOf('#');
  QUrl url = QUrl::fromLocalFile(dir + "/" + (hash < 0 ? topic : topic.left(hash)));
  if (hash >= 0) url.setFragment(topic.mid(hash + 1));
  return url;
}
}  // namespace

QUrl HelpUrl(int context) { return TopicUrl(HelpTopic(context)); }

bool ShowHelp(int context) { return ShowHelpTopic(HelpTopic(context)); }

bool ShowHelpTopic(const QString& topic) {
  const QUrl url = TopicUrl(topic);
  // A missing help directory arrives here as an invalid URL, and the same test picks the message
  // below.
  if (url.isValid() && OpenUrl(url)) return true;
  // F1 or a Help button that does nothing looks like a dead key: say why.
  const std::string text =
      url.isValid() ? "The help could not be opened: no web browser opened " + url.toString().toStdString() + "."
                    : std::string("The help could not be opened: its pages were not found next to the program.");
  LogError(text);
  Ui().dialogs->Warning(text);
  return false;
}

int HelpContextOf(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const QVariant v = w->property(kHelpContextProperty);
    // A value of 0 or less counts as unset, so the search goes on to the parent.
    if (v.isValid() && v.toInt() > 0) return v.toInt();
  }
  return 0;
}

QString HelpTopicOf(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const QVariant v = w->property(kHelpContextProperty);
    if (v.isValid() && v.toInt() > 0) return HelpTopic(v.toInt());
    // A number beats a topic on the same widget, but a topic on a nearer widget beats a number
    // farther up.
    const QString topic = w->property(kHelpTopicProperty).toString();
    if (!topic.isEmpty()) return topic;
  }
  return {};
}

bool OpenUrl(const QUrl& url) {
  if (Opener()) return Opener()(url);
  return QDesktopServices::openUrl(url);
}

void SetUrlOpener(std::function<bool(const QUrl&)> opener) { Opener() = std::move(opener); }

}  // namespace skerry
