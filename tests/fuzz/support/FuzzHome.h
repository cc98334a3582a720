#pragma once

// What every harness needs around the code it drives: a program directory of
// its own, a user interface that answers without keeping anything, and small
// helpers to hand the input to readers that take files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/MainQueue.h"
#include "foundation/UiBridge.h"

namespace skerry::fuzz {

// Dialogs that answer Yes (OK) to every question and only count the messages,
// so that millions of runs keep no texts.
class TQuietDialogs : public IDialogs {
 public:
  bool ConfirmYesNo(std::string_view) override { return true; }
  TAnswer ConfirmYesNoCancel(std::string_view) override { return TAnswer::Yes; }
  bool WarnOkCancel(std::string_view) override { return true; }
  void Information(std::string_view) override { ++messages; }
  void Error(std::string_view) override { ++messages; }
  TAnswer ErrorAbortIgnore(std::string_view) override { return TAnswer::Ignore; }
  size_t messages = 0;
};

class TQuietProgress : public IProgress {
 public:
  void SetText(std::string_view) override {}
  void SetMaximum(int32_t) override {}
  void SetPosition(int32_t) override {}
  void Show() override {}
  void Close() override {}
};

class TQuietShell : public IShell {
 public:
  void SetSplashStatus(std::string_view) override {}
  void ShowArticleText(std::string_view, std::string_view, std::string_view, std::string_view) override {}
  void ShowImage(std::string_view) override {}
  bool ShowImageError(std::string_view) override { return false; }
  bool OpenDocument(std::string_view, std::string_view) override { return false; }
  void Beep() override {}
};

// A window that drops its notifications. An article list with no window and
// no worker left frees itself: the harnesses open their lists with this one and
// free them by removing it.
class TNullWindow : public IWindowTarget {
 public:
  void Post(uint32_t, intptr_t, intptr_t) override {}
};

// The program directory of the harness process: a new temporary directory (in
// /dev/shm when there is one), made on first use by the thread that becomes the
// main thread, with the settings file and the secret key in it; removed at exit.
class THome {
 public:
  static THome& Get();
  const std::string& Dir() const { return dir_; }  // ends in '/'
  std::string Path(std::string_view name) const { return dir_ + std::string(name); }

  TQuietDialogs dialogs;
  TQuietProgress progress;
  TMainQueue mainQueue;
  TQuietShell shell;

 private:
  THome();
  std::string dir_;
};

// The server list of the harnesses that read files naming servers by host
// (caches, the newsgroup list): three servers, made once, with these hosts.
inline constexpr const char* kFuzzHosts[] = {"news1.example", "news2.example", "news3.example"};
void MakeServers();

// Writes the bytes as the whole content of a file (replacing it).
void WriteFile(const std::string& path, const uint8_t* data, size_t size);
void WriteFile(const std::string& path, std::string_view data);
std::string ReadFile(const std::string& path);
// Removes a directory tree (nothing when it is missing).
void RemoveTree(const std::string& path);
// Removes the error log once it has grown past a megabyte, so that long runs
// do not fill the disk with it.
void KeepErrorLogSmall();

// The input cut at every byte `sep`; at most `maxParts` pieces (the last one
// keeps the rest).
std::vector<std::string_view> Split(const uint8_t* data, size_t size, char sep, size_t maxParts);

// For LLVMFuzzerInitialize of harnesses whose threads (connections, servers)
// allocate while an input runs: turns off libFuzzer's leak check after each
// input, which would take their memory in flight for a leak. LeakSanitizer
// still checks at exit.
void LeakChecksOnlyAtExit(int* argc, char*** argv);

// Stops the run with a message when a property the harness checks is broken
// (libFuzzer then keeps the input as a crash).
[[noreturn]] void Fail(const std::string& what);
inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

}  // namespace skerry::fuzz
