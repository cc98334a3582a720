#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>
#include <functional>
#include <string>
#include <string_view>

namespace skerry {

class TArtList;
class TArticle;

// The core reaches the user interface only through these interfaces. The GUI
// implements them with Qt; the command-line tool and the tests have their own.

enum class TAnswer { Yes, No, Cancel, Ok, Abort, Ignore };

class IDialogs {
 public:
  virtual ~IDialogs() = default;
  virtual bool ConfirmYesNo(std::string_view text) = 0;           // true: Yes
  virtual TAnswer ConfirmYesNoCancel(std::string_view text) = 0;  // Yes, No or Cancel
  virtual bool WarnOkCancel(std::string_view text) = 0;           // true: OK
  // A warning with the OK button only.
  virtual void Warning(std::string_view text) { WarnOkCancel(text); }
  virtual void Information(std::string_view text) = 0;
  virtual void Error(std::string_view text) = 0;
  // The error box of an unhandled exception: Abort, Ignore, or anything else.
  virtual TAnswer ErrorAbortIgnore(std::string_view text) = 0;
};

class IProgress {
 public:
  virtual ~IProgress() = default;
  virtual void SetText(std::string_view text) = 0;
  virtual void SetMaximum(int32_t max) = 0;
  virtual void SetPosition(int32_t pos) = 0;
  virtual void Show() = 0;
  virtual void Close() = 0;
};

// Private window messages, numbered as on the original platform.
inline constexpr uint32_t WM_APP = 0x8000;
inline constexpr uint32_t WM_LIST_CHANGED = WM_APP + 1000;
inline constexpr uint32_t WM_ARTICLE_CHANGED = WM_APP + 1001;

// A window that receives posted notifications; Post may be called from any thread
// and returns at once (the window handles the message later on the main thread).
class IWindowTarget {
 public:
  virtual ~IWindowTarget() = default;
  virtual void Post(uint32_t message, intptr_t wParam, intptr_t lParam) = 0;
};

// Running work on the main thread.
class IMainThread {
 public:
  virtual ~IMainThread() = default;
  // Runs fn later on the main thread; returns at once.
  virtual void Queue(std::function<void()> fn) = 0;
  // Runs fn on the main thread and returns when it has finished (directly when
  // called on the main thread).
  virtual void RunAndWait(std::function<void()> fn) = 0;
  virtual bool IsMainThread() const = 0;
  // On the main thread: runs the work queued so far (for waits that must keep
  // the main thread's bookkeeping going). Returns the number of items run.
  virtual size_t ProcessPending() = 0;
};

// Windows and shell operations the core asks for.
class IShell {
 public:
  virtual ~IShell() = default;
  virtual void SetSplashStatus(std::string_view text) = 0;
  // An article window with caption, the article's file name and directory, and its text.
  virtual void ShowArticleText(std::string_view caption, std::string_view fileName, std::string_view directory,
                               std::string_view text) = 0;
  virtual void ShowImage(std::string_view path) = 0;
  // Whether the image viewer shows a file of this name; the plain form knows JPEG only.
  virtual bool ViewerShows(std::string_view path);
  // The image viewer on a downloaded article's file (deleting or killing it from
  // there then updates the article); the plain form shows the file alone.
  virtual void ShowArticleImage(TArtList* list, TArticle* article, std::string_view path) {
    (void)list;
    (void)article;
    ShowImage(path);
  }
  // Gives a "JPEG error" message to the image viewer; false when there is none.
  virtual bool ShowImageError(std::string_view message) = 0;
  // Opens a file with the desktop's default application; false on failure.
  virtual bool OpenDocument(std::string_view path, std::string_view workingDir) = 0;
  virtual void Beep() = 0;
};

struct TUi {
  IDialogs* dialogs;
  IProgress* progress;
  IMainThread* main;
  IShell* shell;
};

// The implementations in use. Until something else is installed these are the
// headless ones below, with the thread that first asks as the main thread.
TUi& Ui();
void SetUi(const TUi& ui);

// Headless implementations: dialogs answer from a script (or a default) and
// record every text; progress and shell record what they are asked to show.
class THeadlessDialogs : public IDialogs {
 public:
  bool ConfirmYesNo(std::string_view text) override;
  TAnswer ConfirmYesNoCancel(std::string_view text) override;
  bool WarnOkCancel(std::string_view text) override;
  void Information(std::string_view text) override;
  void Error(std::string_view text) override;
  TAnswer ErrorAbortIgnore(std::string_view text) override;

  // Answers given in order; when none is left, defaultAnswer is given.
  void Script(std::initializer_list<TAnswer> answers);
  TAnswer defaultAnswer = TAnswer::Yes;
  std::vector<std::string> Texts() const;
  void Clear();
  // Where shown texts are echoed as they come (e.g. stderr for the command-line tool); may be empty.
  std::function<void(std::string_view kind, std::string_view text)> echo;

 private:
  TAnswer Next(std::string_view kind, std::string_view text);
  mutable std::mutex mutex_;
  std::deque<TAnswer> script_;
  std::vector<std::string> texts_;
};

class THeadlessProgress : public IProgress {
 public:
  void SetText(std::string_view text) override;
  void SetMaximum(int32_t max) override;
  void SetPosition(int32_t pos) override;
  void Show() override;
  void Close() override;
  std::string Text() const;
  bool Visible() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
  int32_t max_ = 0, pos_ = 0;
  bool visible_ = false;
};

class THeadlessShell : public IShell {
 public:
  void SetSplashStatus(std::string_view text) override;
  void ShowArticleText(std::string_view caption, std::string_view fileName, std::string_view directory,
                       std::string_view text) override;
  void ShowImage(std::string_view path) override;
  bool ShowImageError(std::string_view message) override;
  bool OpenDocument(std::string_view path, std::string_view workingDir) override;
  void Beep() override;
  // Everything asked for, one line each ("splash: ...", "article: caption", "image: path", "open: path", "beep").
  std::vector<std::string> Events() const;
  bool openSucceeds = true;

 private:
  void Add(std::string e);
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace skerry
