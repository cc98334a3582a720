/*
 * Carries user-interface calls from any thread to Qt's main thread. OnMain blocks for an answer,
 * RunAndWait blocks without one, and Queue posts the work and returns; the last two run it inside
 * Guarded. Blocking calls from a worker depend on a running event loop, so loopEnded_ is checked
 * before them. Windows are held through QPointer, which turns null when Qt destroys them, so each
 * use has to allow for a missing window.
 */
#include "ui/QtUi.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QThread>
#include <QUrl>
#include <stdexcept>

#include "foundation/ErrorLog.h"
#include "foundation/ExHandler.h"
#include "ui/dialogs/ArticleWin.h"
#include "ui/dialogs/ProgressWin.h"
#include "ui/dialogs/SplashWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/viewer/ImageDecode.h"
#include "ui/viewer/JPEGWin.h"

namespace skerry {

namespace {
// The length is passed because a string_view need not end with a NUL.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Runs a closure and hands an escaping exception to the last-resort handler,
// so nothing unwinds through Qt's event dispatch.
void Guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    TZExHandler::Handle(e);
  } catch (...) {
    TZExHandler::Handle(std::runtime_error("unknown exception"));
  }
}
}  // namespace

TQtUi::TQtUi(TfrmSplash* splash) : splash_(splash) {}
// The progress window may have the main window as parent and be gone already; the QPointer is then
// null and the delete does nothing.
TQtUi::~TQtUi() { delete progress_.data(); }

bool TQtUi::IsMainThread() const { return QThread::currentThread() == qApp->thread(); }

// On the main thread fn must run directly, as a blocking queued call to the own thread would
// deadlock. From a worker, capturing by reference is sound because the caller waits until fn has
// finished. After the loop has ended the result is a value-initialised R, such as false.
template <typename R>
R TQtUi::OnMain(const std::function<R()>& fn) {
  if (IsMainThread()) return fn();
  R result{};
  if (loopEnded_) return result;  // nobody would run it
  QMetaObject::invokeMethod(this, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
  return result;
}

// Null before the main window is set or after it is destroyed; dialogs then open without a parent.
QWidget* TQtUi::Parent() const { return main_ ? static_cast<QWidget*>(main_.data()) : nullptr; }

bool TQtUi::ConfirmYesNo(std::string_view text) {
  if (Silent()) return false;
  QString t = Q(text);
  return OnMain<bool>([&] {
    return QMessageBox::question(Parent(), "Confirm", t, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  });
}

TAnswer TQtUi::ConfirmYesNoCancel(std::string_view text) {
  // Silence answers No here, not Cancel, so callers must not take No as proof that the user was
  // asked.
  if (Silent()) return TAnswer::No;
  QString t = Q(text);
  return OnMain<TAnswer>([&] {
    auto b = QMessageBox::question(Parent(), "Confirm", t, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    return b == QMessageBox::Yes ? TAnswer::Yes : b == QMessageBox::No ? TAnswer::No : TAnswer::Cancel;
  });
}

bool TQtUi::WarnOkCancel(std::string_view text) {
  if (Silent()) return false;
  QString t = Q(text);
  return OnMain<bool>([&] {
    return QMessageBox::warning(Parent(), "Warning", t, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
  });
}

void TQtUi::Warning(std::string_view text) {
  if (Silent()) return LogError(std::string(text));
  QString t = Q(text);
  // OnMain needs a result type it can default-construct, which void is not, so a dummy bool is
  // returned. A worker waits here until the user closes the box.
  OnMain<bool>([&] {
    QMessageBox::warning(Parent(), "Warning", t, QMessageBox::Ok);
    return true;
  });
}

void TQtUi::Information(std::string_view text) {
  if (Silent()) return LogError(std::string(text));
  QString t = Q(text);
  OnMain<bool>([&] {
    QMessageBox::information(Parent(), "Information", t);
    return true;
  });
}

void TQtUi::Error(std::string_view text) {
  if (Silent()) return LogError(std::string(text));
  QString t = Q(text);
  OnMain<bool>([&] {
    QMessageBox::critical(Parent(), "Error", t);
    return true;
  });
}

TAnswer TQtUi::ErrorAbortIgnore(std::string_view text) {
  // Checked before OnMain, which would skip the box as well but would lose the text and return a
  // default answer instead of Ignore.
  if (loopEnded_ && !IsMainThread()) {
    LogError(std::string(text));
    return TAnswer::Ignore;
  }
  QString t = Q(text);
  return OnMain<TAnswer>([&] {
    auto b = QMessageBox::critical(Parent(), "Error", t, QMessageBox::Abort | QMessageBox::Ignore);
    return b == QMessageBox::Abort ? TAnswer::Abort : b == QMessageBox::Ignore ? TAnswer::Ignore : TAnswer::Cancel;
  });
}

TfrmProgress* TQtUi::Progress() {
  // Creates a widget, so this must run on the main thread. A window destroyed along with its
  // parent is made anew on the next call.
  if (!progress_) progress_ = new TfrmProgress(Parent());
  return progress_;
}

void TQtUi::OnMainOrQueue(std::function<void()> fn) {
  if (IsMainThread())
    Guarded(fn);
  else
    Queue(std::move(fn));
}

// The loading and saving code drives the progress window from the main
// thread while the event loop does not run: each call paints at once.
void TQtUi::SetText(std::string_view text) {
  // A queued closure can run after the caller's buffer is gone, so it captures this QString and
  // not the view.
  QString t = Q(text);
  OnMainOrQueue([this, t] { Progress()->SetProgressText(t); });
  SetSplashStatus(text);
}

void TQtUi::SetMaximum(int32_t max) {
  OnMainOrQueue([this, max] { Progress()->SetProgressMax(max); });
}

void TQtUi::SetPosition(int32_t pos) {
  OnMainOrQueue([this, pos] { Progress()->SetProgressPosition(pos); });
}

void TQtUi::Show() {
  OnMainOrQueue([this] { Progress()->ShowNow(); });
}

void TQtUi::Close() {
  OnMainOrQueue([this] {
    // Tests the pointer instead of calling Progress(), so closing does not create a window. Hiding
    // keeps it for the next Show.
    if (progress_) progress_->hide();
  });
}

void TQtUi::Queue(std::function<void()> fn) {
  // Queued even when called on the main thread, so fn has not run yet when this returns.
  QMetaObject::invokeMethod(this, [fn = std::move(fn)] { Guarded(fn); }, Qt::QueuedConnection);
}

// An exception in fn goes to the last-resort handler, so the caller returns normally and cannot
// tell that fn failed.
void TQtUi::RunAndWait(std::function<void()> fn) {
  if (IsMainThread()) {
    Guarded(fn);
    return;
  }
  if (loopEnded_) return;  // nobody would run it
  QMetaObject::invokeMethod(this, [&fn] { Guarded(fn); }, Qt::BlockingQueuedConnection);
}

size_t TQtUi::ProcessPending() {
  // Handles events for at most about 50 ms. Event handlers run inside this call, so callers must
  // be ready for state to change under them. Qt reports no count, hence the fixed 0.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return 0;
}

void TQtUi::SetSplashStatus(std::string_view text) {
  QString t = Q(text);
  if (IsMainThread()) {
    if (splash_) splash_->SetStatus(t);
    return;
  }
  Queue([this, t] {
    // Tested again when the closure runs, since the splash window may have closed in the meantime.
    if (splash_) splash_->SetStatus(t);
  });
}

void TQtUi::ShowArticleText(std::string_view caption, std::string_view fileName, std::string_view directory,
                            std::string_view text) {
  QString c = Q(caption), f = Q(fileName), d = Q(directory), t = Q(text);
  RunAndWait([this, c, f, d, t] {
    auto* view = new TfrmArticleWin(main_.data());
    view->setWindowTitle(c);
    view->SetText(t);
    view->SetDefaultFileName(f);
    view->SetDefaultDirectory(d);
    // Without a main window to hold it, the view opens as a window of its own.
    if (main_)
      main_->CreateChild(view);
    else
      view->show();
  });
}

void TQtUi::ShowImage(std::string_view path) {
  QString p = Q(path);
  RunAndWait([this, p] { TfrmJPEGWin::Create(main_.data())->ViewFile(p); });
}

// Runs on the calling thread with no hop to the main one, so ViewerShowsName must be callable from
// there.
bool TQtUi::ViewerShows(std::string_view path) { return ViewerShowsName(path); }

void TQtUi::ShowArticleImage(TArtList* list, TArticle* article, std::string_view) {
  RunAndWait([this, list, article] { TfrmJPEGWin::Create(main_.data())->ViewArticle(list, article); });
}

bool TQtUi::ShowImageError(std::string_view message) {
  QString m = Q(message);
  return OnMain<bool>([&] {
    TfrmJPEGWin* viewer = TfrmJPEGWin::Current();
    // False tells the caller that no viewer was open and the message was not shown.
    if (!viewer) return false;
    viewer->ShowError(m);
    return true;
  });
}

bool TQtUi::OpenDocument(std::string_view path, std::string_view) {
  QString p = Q(path);
  // True means only that the request was passed on, not that a program opened the file.
  // fromLocalFile keeps a '#' in a file name as part of the path.
  return OnMain<bool>([&] { return QDesktopServices::openUrl(QUrl::fromLocalFile(p)); });
}

void TQtUi::Beep() {
  Queue([] { QApplication::beep(); });
}

}  // namespace skerry
