#pragma once

// Shared helpers of the GUI tests: one application object per test program and
// an event pump with a deadline.

#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>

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

}  // namespace skerry::test
