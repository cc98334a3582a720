#pragma once

#include <QApplication>

namespace skerry {

// The application object: exceptions that escape an event handler reach the
// program's last-resort handler instead of ending the program.
class TSkerryApplication : public QApplication {
  Q_OBJECT
 public:
  TSkerryApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Makes SIGTERM and SIGINT call `onSignal` on the main thread.
void InstallTerminationHandler(QObject* context, std::function<void()> onSignal);

}  // namespace skerry
