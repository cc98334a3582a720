/*
 * Brings two things into Qt's event loop that it cannot take directly: exceptions leaving an event
 * handler, and Unix signals. For signals, the handler only writes a byte to a pipe; a notifier in
 * the loop reads it and runs the callback as ordinary code.
 */
#include "ui/Application.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#include <functional>
#include <stdexcept>

#include "foundation/ExHandler.h"
#include "ui/common/Pictures.h"

namespace skerry {

TSkerryApplication::TSkerryApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("Skerry");
  setApplicationDisplayName("Skerry");
  setDesktopFileName("skerry");
  setWindowIcon(SharedPicture(kPicProgram));
}

bool TSkerryApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    TZExHandler::Handle(e);
  } catch (...) {
    TZExHandler::Handle(std::runtime_error("unknown exception"));
  }
  // After an exception the event counts as not handled.
  return false;
}

namespace {
int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
  char c = 1;
  // A full pipe makes this fail without blocking, which loses nothing: unread bytes already wake
  // the notifier.
  ssize_t r = ::write(gSignalPipe[1], &c, 1);
  (void)r;
}
}  // namespace

void InstallTerminationHandler(QObject* context, std::function<void()> onSignal) {
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [onSignal = std::move(onSignal)] {
    char buf[16];
    // Empties the pipe, so several pending signals give one callback. The loop ends because the
    // read end is non-blocking.
    while (::read(gSignalPipe[0], buf, sizeof buf) > 0) {
    }
    onSignal();
  });
  struct sigaction sa {};
  // Installed last, so the handler finds the pipe open.
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  // A parent may have started us with the signals blocked; from now on they are handled.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace skerry
