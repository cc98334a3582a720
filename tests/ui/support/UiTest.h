#pragma once

// Shared helpers of the GUI tests: one application object per test program and
// an event pump with a deadline.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QThread>
#include <QSet>
#include <QStringList>
#include <QWidget>

namespace skerry::test {

inline QApplication* App() {
  static int argc = 1;
  static char name[] = "skerry_ui_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// Runs the event loop until `cond` holds or `ms` milliseconds have passed; returns cond().
template <class Cond>
bool PumpUntil(Cond cond, int ms = 5000) {
  QDeadlineTimer deadline(ms);
  while (!cond() && !deadline.hasExpired()) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return cond();
}

// Writes a picture of `w` as <dir>/<name>.png, where <dir> is SKERRY_SCREENSHOT_DIR
// (set by the test registration to build/screenshots); at a device pixel ratio
// above 1 (QT_SCALE_FACTOR=2) the file is <name>@2x.png. Returns the path written,
// empty when no directory is configured or the write failed.
// The controls of a window that the keyboard reaches but a screen reader
// cannot name: a visible widget taking the focus by Tab that has no caption of
// its own, no accessible name and no label naming it as its buddy. Returned as
// "<class> <objectName>".
inline QStringList UnnamedControls(QWidget* window) {
  QSet<const QWidget*> buddies;
  for (const QLabel* l : window->findChildren<QLabel*>())
    if (l->buddy() && !l->text().isEmpty()) buddies.insert(l->buddy());
  QStringList unnamed;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window) || !(w->focusPolicy() & Qt::TabFocus)) continue;
    if (!w->accessibleName().isEmpty() || buddies.contains(w)) continue;
    // A line edit or a spin box inside another control is named by that control.
    if (w->parentWidget() && (qobject_cast<QComboBox*>(w->parentWidget()) || qobject_cast<QAbstractSpinBox*>(w->parentWidget())))
      continue;
    bool named = true;
    if (auto* b = qobject_cast<QAbstractButton*>(w))
      named = !b->text().isEmpty();
    else if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractItemView*>(w) || qobject_cast<QComboBox*>(w) ||
             qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QAbstractSlider*>(w) ||
             qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w))
      named = false;
    if (!named) unnamed << QString::fromLatin1(w->metaObject()->className()) + " " + w->objectName();
  }
  return unnamed;
}

inline QString SavePicture(const QPixmap& pixmap, const QString& name);
// Every window that is pictured is also checked for controls without a name.
inline QString SaveScreenshot(QWidget* w, const QString& name) {
  const QStringList unnamed = UnnamedControls(w->window());
  EXPECT_TRUE(unnamed.isEmpty()) << name.toStdString() << ": controls without a name a screen reader can announce: "
                                 << unnamed.join(", ").toStdString();
  if (qEnvironmentVariable("SKERRY_SCREENSHOT_DIR").isEmpty()) return {};
  QApplication::processEvents();
  return SavePicture(w->grab(), name);
}

// Writes a picture made by the test (several windows drawn into one) the same way.
inline QString SavePicture(const QPixmap& pixmap, const QString& name) {
  const QString dir = qEnvironmentVariable("SKERRY_SCREENSHOT_DIR");
  if (dir.isEmpty()) return {};
  QDir().mkpath(dir);
  const QString suffix = pixmap.devicePixelRatio() > 1.0 ? QStringLiteral("@2x") : QString();
  const QString path = dir + "/" + name + suffix + ".png";
  return pixmap.save(path, "PNG") ? path : QString();
}

}  // namespace skerry::test
