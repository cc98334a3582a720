#pragma once

// The response handler of a connection: a thread that gives each received
// piece of an answer to the provider's ProcessResponse while the connection
// goes on reading, and that shows downloaded articles through the main thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace skerry {

class TArticle;
class TConnection;
class TThreadSafeObject;

// Display modes.
inline constexpr uint8_t kDmArticleWindow = 1;
inline constexpr uint8_t kDmImageViewer = 2;
inline constexpr uint8_t kDmExecute = 3;
inline constexpr uint8_t kDmDecodingError = 4;

class TRHandler {
 public:
  explicit TRHandler(TConnection* connection);  // starts at once and waits for work
  ~TRHandler();                                 // waits for the thread to end
  TRHandler(const TRHandler&) = delete;
  TRHandler& operator=(const TRHandler&) = delete;

  // Called by the connection while the handler is idle: the next piece
  // (malloc'ed, owned from now on); the data passed on starts at dataOffset.
  void Give(TThreadSafeObject* provider, char* data, size_t length, size_t dataOffset, std::string response,
            std::string param, uint8_t pieceFlag, size_t capacity = 0);
  // The provider of the piece given and not yet done with (none when idle). Any thread.
  const TThreadSafeObject* BusyWith() const { return busyWith_.load(); }
  // Asks the thread to end once it wakes up.
  void Stop() { stop_.store(true); }

  // For providers inside ProcessResponse: run Display on the main thread and wait for it.
  void ShowArticle(TArticle* article, uint8_t mode);
  void ShowDecodingError(TArticle* article, const std::string& text);

  TConnection* Connection() const { return connection_; }
  // The provider of the piece being processed (the one that asked for a display).
  TThreadSafeObject* Provider() const { return provider_; }
  // The text of the piece as the provider got it (after its status line), as the
  // provider left it; "" when there is none.
  const char* Text() const;
  TArticle* Article() const { return FArticle; }
  uint8_t DisplayMode() const { return FDisplayMode; }
  const std::string& ErrorText() const { return FErrorText; }
  char* Data() const { return FData; }
  const std::string& Response() const { return FResponse; }
  const std::string& Param() const { return FParam; }

 private:
  void Execute();
  void Process();  // the piece given: to the provider, then the buffer back to the connection
  void Display();
  void LogException(const std::string& message);

  TThreadSafeObject* provider_ = nullptr;
  TConnection* connection_;
  char* FData = nullptr;
  size_t length_ = 0, dataOffset_ = 0, capacity_ = 0;
  std::string FResponse;
  std::string FParam;
  uint8_t pieceFlag_ = 0;
  TArticle* FArticle = nullptr;
  uint8_t FDisplayMode = 0;
  std::string FErrorText;
  std::atomic<bool> stop_{false};
  std::atomic<const TThreadSafeObject*> busyWith_{nullptr};
  std::thread thread_;
};

// Shows what a handler asks for (article window, image viewer, execute, decoding
// error), on the main thread; set by the registry of open article lists
// (DisplayArticle). Unset: nothing is shown.
extern void (*gArticleDisplayHook)(TRHandler* handler);

}  // namespace skerry
