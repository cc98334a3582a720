#pragma once

// Shared helpers of the GUI tests: one application object per test program and
// an event pump with a deadline.

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPixmap>
#include <QThread>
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
inline QString SavePicture(const QPixmap& pixmap, const QString& name);
inline QString SaveScreenshot(QWidget* w, const QString& name) {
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
