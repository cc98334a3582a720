#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>

#include "foundation/UiBridge.h"

namespace skerry {

class TfrmMain;
class TfrmProgress;
class TfrmSplash;

// The Qt implementations of the core's user-interface interfaces. Every call
// may come from any thread; work is moved to the main thread where needed.
class TQtUi : public QObject, public IDialogs, public IProgress, public IMainThread, public IShell {
  Q_OBJECT
 public:
  explicit TQtUi(TfrmSplash* splash);
  ~TQtUi() override;
  TUi Bridge() { return TUi{this, this, this, this}; }
  void SetMainWindow(TfrmMain* main) { main_ = main; }
  // While quiet (the program ends on a signal), questions get their safe
  // answer without being shown (No, Cancel) and messages go to the error log.
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  // Once the event loop has ended (the program is shutting down and joins its
  // threads) a worker thread can no longer wait for the main thread: its
  // questions and messages are then answered as while quiet, and windows it
  // asks for are not shown.
  void SetLoopEnded(bool ended) { loopEnded_ = ended; }
  // The progress window, created on first use.
  TfrmProgress* Progress();

  bool ConfirmYesNo(std::string_view text) override;
  TAnswer ConfirmYesNoCancel(std::string_view text) override;
  bool WarnOkCancel(std::string_view text) override;
  void Warning(std::string_view text) override;
  void Information(std::string_view text) override;
  void Error(std::string_view text) override;
  TAnswer ErrorAbortIgnore(std::string_view text) override;

  void SetText(std::string_view text) override;
  void SetMaximum(int32_t max) override;
  void SetPosition(int32_t pos) override;
  void Show() override;
  void Close() override;

  void Queue(std::function<void()> fn) override;
  void RunAndWait(std::function<void()> fn) override;
  bool IsMainThread() const override;
  size_t ProcessPending() override;

  void SetSplashStatus(std::string_view text) override;
  void ShowArticleText(std::string_view caption, std::string_view fileName, std::string_view directory,
                       std::string_view text) override;
  void ShowImage(std::string_view path) override;
  bool ViewerShows(std::string_view path) override;
  void ShowArticleImage(TArtList* list, TArticle* article, std::string_view path) override;
  bool ShowImageError(std::string_view message) override;
  bool OpenDocument(std::string_view path, std::string_view workingDir) override;
  void Beep() override;

 private:
  template <typename R>
  R OnMain(const std::function<R()>& fn);
  // Runs fn at once on the main thread, else queues it there.
  void OnMainOrQueue(std::function<void()> fn);
  QWidget* Parent() const;
  // Quiet, or a worker thread after the event loop ended.
  bool Silent() const { return quiet_ || (loopEnded_ && !IsMainThread()); }

  QPointer<TfrmSplash> splash_;
  QPointer<TfrmMain> main_;
  QPointer<TfrmProgress> progress_;
  std::atomic<bool> quiet_{false};
  std::atomic<bool> loopEnded_{false};
};

}  // namespace skerry
