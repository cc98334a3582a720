/*
 * Holds the user-interface objects in use and supplies the headless set that stands in until
 * others are installed. Callers reach the interfaces through the pointers returned by Ui(), and
 * SetUi overwrites those pointers in place. The headless classes put no window on screen: dialogs
 * take answers from a queue, while progress and shell keep what they were told for later
 * inspection. Each has its own mutex, so worker threads may report while another thread reads a
 * copy.
 */
#include "foundation/UiBridge.h"

#include "foundation/MainQueue.h"

namespace skerry {

namespace {
TUi& Current() {
  static THeadlessDialogs dialogs;
  static THeadlessProgress progress;
  static TMainQueue mainQueue;
  static THeadlessShell shell;
  static TUi ui{&dialogs, &progress, &mainQueue, &shell};
  return ui;
}
}  // namespace

TUi& Ui() { return Current(); }
// Copies the pointers only, so the objects must outlive their use. The assignment is not locked;
// install before other threads call Ui().
void SetUi(const TUi& ui) { Current() = ui; }

TAnswer THeadlessDialogs::Next(std::string_view kind, std::string_view text) {
  std::function<void(std::string_view, std::string_view)> out;
  TAnswer a;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.emplace_back(text);
    if (!script_.empty()) {
      a = script_.front();
      script_.pop_front();
    } else {
      a = defaultAnswer;
    }
    out = echo;
  }
  // Called after the mutex is released, so echo may itself call Texts() or Script() without
  // deadlocking.
  if (out) out(kind, text);
  return a;
}

bool THeadlessDialogs::ConfirmYesNo(std::string_view text) { return Next("confirm", text) == TAnswer::Yes; }
TAnswer THeadlessDialogs::ConfirmYesNoCancel(std::string_view text) {
  TAnswer a = Next("confirm", text);
  // A scripted answer the box does not offer, such as Ok, counts as Cancel.
  return a == TAnswer::Yes || a == TAnswer::No ? a : TAnswer::Cancel;
}
bool THeadlessDialogs::WarnOkCancel(std::string_view text) {
  TAnswer a = Next("warning", text);
  // Yes is accepted too, so the initial defaultAnswer confirms warnings.
  return a == TAnswer::Ok || a == TAnswer::Yes;
}
// The answer is discarded but still taken from the script, so a script needs an entry for each
// information and error box as well.
void THeadlessDialogs::Information(std::string_view text) { Next("information", text); }
void THeadlessDialogs::Error(std::string_view text) { Next("error", text); }
TAnswer THeadlessDialogs::ErrorAbortIgnore(std::string_view text) { return Next("error", text); }

void THeadlessDialogs::Script(std::initializer_list<TAnswer> answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.insert(script_.end(), answers.begin(), answers.end());
}
std::vector<std::string> THeadlessDialogs::Texts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return texts_;
}
// Leaves defaultAnswer and echo as they are.
void THeadlessDialogs::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  texts_.clear();
  script_.clear();
}

void THeadlessProgress::SetText(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  text_ = text;
}
void THeadlessProgress::SetMaximum(int32_t max) {
  std::lock_guard<std::mutex> lock(mutex_);
  max_ = max;
}
void THeadlessProgress::SetPosition(int32_t pos) {
  std::lock_guard<std::mutex> lock(mutex_);
  pos_ = pos;
}
void THeadlessProgress::Show() {
  std::lock_guard<std::mutex> lock(mutex_);
  visible_ = true;
}
void THeadlessProgress::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  visible_ = false;
}
std::string THeadlessProgress::Text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}
bool THeadlessProgress::Visible() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return visible_;
}

bool IShell::ViewerShows(std::string_view path) {
  const size_t dot = path.rfind('.');
  // A slash after the last dot means the dot belongs to a directory: "a.b/photo" has no extension
  // and gives false.
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return false;
  std::string ext(path.substr(dot));
  // Lowers ASCII letters only, independent of locale: "IMG.JPG" yields ".jpg" and matches.
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext == ".jpg" || ext == ".jpeg";
}

void THeadlessShell::Add(std::string e) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(e));
}
void THeadlessShell::SetSplashStatus(std::string_view text) { Add("splash: " + std::string(text)); }
void THeadlessShell::ShowArticleText(std::string_view caption, std::string_view, std::string_view, std::string_view) {
  Add("article: " + std::string(caption));
}
void THeadlessShell::ShowImage(std::string_view path) { Add("image: " + std::string(path)); }
// Reports that no viewer took the message, and records no event.
bool THeadlessShell::ShowImageError(std::string_view) { return false; }
bool THeadlessShell::OpenDocument(std::string_view path, std::string_view) {
  // Recorded even when openSucceeds makes the call report failure.
  Add("open: " + std::string(path));
  return openSucceeds;
}
void THeadlessShell::Beep() { Add("beep"); }
std::vector<std::string> THeadlessShell::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

}  // namespace skerry
