#pragma once

// One connection to a news server, run by a thread of its own: transport,
// receive buffer, login dialogue and the work interface for providers.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/SpinGuard.h"

namespace skerry {

class TServer;
class TRHandler;
class TThreadSafeObject;
class TTransport;

// Connection states.
inline constexpr uint8_t kCsNotConnected = 0;
inline constexpr uint8_t kCsConnected = 1;
inline constexpr uint8_t kCsSwitchingMode = 2;
inline constexpr uint8_t kCsAuthUser = 3;
inline constexpr uint8_t kCsAuthPass = 4;
inline constexpr uint8_t kCsHelp = 5;
inline constexpr uint8_t kCsGroupList = 6;
inline constexpr uint8_t kCsDate = 7;
inline constexpr uint8_t kCsSelectGroup = 8;
inline constexpr uint8_t kCsHeaders = 9;
inline constexpr uint8_t kCsArticle = 10;
inline constexpr uint8_t kCsReady = 11;
inline constexpr uint8_t kCsError = 12;
inline constexpr uint8_t kCsConnecting = 13;
inline constexpr uint8_t kCsUnused = 14;
inline constexpr uint8_t kCsRetrying = 15;
const char* ConnStateText(uint8_t state);

// Receive modes.
inline constexpr uint8_t kRmPlain = 0;
inline constexpr uint8_t kRmArticle = 1;
inline constexpr uint8_t kRmHeaders = 2;

// Request kinds.
inline constexpr uint8_t kReqGroup = 0;
inline constexpr uint8_t kReqArticle = 1;
inline constexpr uint8_t kReqHeaders = 2;

// The status record of one connection, read by the windows without a lock.
struct TConnStatus {
  std::atomic<uint64_t> BytesReceived{0};
  std::atomic<uint32_t> ActiveTime{0};
  std::atomic<TServer*> Server{nullptr};  // none = free record
  std::atomic<int32_t> CountDone{0};
  std::atomic<int32_t> TotalExpected{0};
  std::atomic<uint8_t> State{0};
  std::atomic<char> Letter{0};

  std::string GroupName() const;
  std::string ItemDescription() const;
  std::string LogText() const;
  void SetGroupName(const std::string& v);
  void SetItemDescription(const std::string& v);
  void AppendLog(const std::string& line);  // appends line + "\r\n", keeps at most 4096 characters
  void Wipe();

 private:
  mutable TSpinFlag guard_;
  std::string groupName_, itemDescription_, logText_;
};

inline constexpr int kConnSlots = 256;
extern TConnStatus gConnStatus[kConnSlots];

// Texts for the windows, from a status record.
std::string StatusLine(int slot);
std::string StateText(int slot);
std::string ProgressText(int slot);
std::string ProgressLabel(int slot);

// "Error \"<text of code>\" " + date and time.
std::string SocketErrorText(int code);
// The text of a socket error code alone ("WSAECONNREFUSED (Connection refused)").
std::string SocketErrorName(int code);
// errno and getaddrinfo results as socket error codes.
int SocketCodeFromErrno(int err);
int SocketCodeFromResolver(int gaiError, int err);

// Text of a time stamp as used in the logs (the locale's date and time).
std::string LogDateTime();

class TConnection {
 public:
  // Sets the fields and starts the thread at once.
  TConnection(TServer* server, int slot, char letter);
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  TServer* const Server;
  const char Letter;
  const int Slot;

  // Work interface for providers (any thread).
  void Request(TThreadSafeObject* provider, const std::string& command, uint8_t kind, int32_t expected, bool multiLine);
  void RequestArticle(TThreadSafeObject* provider, const std::string& command, const std::string& description,
                      int32_t expectedSize);
  void SetGroup(const std::string& name);
  std::string Group() const;
  bool IsReady() const { return State() == kCsReady && !Terminated(); }

  void SendLine(const std::string& command);
  void Log(const std::string& text);
  int32_t Speed() const;
  // The rate (bytes per second, as the engine reads them) of the last answer on this
  // connection that was large enough to tell: at least 64 KB, or at least 100 ms from
  // its command to its end. 0 until there is one.
  int64_t AnswerRate() const { return answerRate_.load(); }
  // Both directions of this connection are compressed (COMPRESS DEFLATE).
  bool Compressing() const;

  uint8_t State() const { return state_.load(); }
  void SetState(uint8_t s);
  std::string LastCommand() const;
  std::string StatusLineText() const;  // status line of the answer being received

  // Asks the thread to stop, and wakes it from any wait of its transport
  // (connect, readiness, retry pause); any thread.
  void Terminate();
  // Terminate on behalf of the user or the program (Disconnect, Pause, removal of
  // the server, program end), not because of anything the server did.
  void Stop();
  bool Terminated() const { return terminated_.load(); }
  bool Finished() const { return finished_.load(); }
  // After the thread has ended: true when the connection ended by itself (the server,
  // the network or a refused answer ended it) before it had done any useful work: it
  // never became "Ready", or it lived less than a minute. Its server then waits
  // before it opens the next connection (TServer::HoldOff).
  bool EndedEarly() const;

  // Forgets `provider` if it is the connection's provider, so that no later piece
  // reaches it. True while the response handler is still busy with a piece for it
  // (the caller waits and asks again). Any thread.
  bool Detach(const TThreadSafeObject* provider);

  // Hands a piece (malloc'ed, NUL-terminated, owned by the handler from now on)
  // of `length` bytes to the response handler. Connection thread only. The last
  // piece of an answer that comes while the handler is still busy waits for it
  // beside it (nothing more can arrive before the handler has taken it: the next
  // command comes from its provider), so that neither thread waits for the other.
  void HandOver(char* piece, size_t length, uint8_t pieceFlag, size_t dataOffset, size_t capacity = 0);
  // Handler thread, after a piece: gives it the piece that waits for it (true),
  // or marks it idle (false; the caller then sets the idle event).
  bool TakeWaitingPiece(TRHandler* handler);

  // The registry's side of "Ready": state 11, then the dispatcher (gConnectionReadyHook).
  void ConnectionReady();

  // Takes back a buffer (malloc'ed, `capacity` + 1 bytes) the handler is done with, for
  // the next answer or piece: receiving into pages already in use costs no page faults.
  void Recycle(char* buffer, size_t capacity);

  TThreadSafeObject* Provider() const { return provider_.load(); }
  TEvent& HandlerIdle() { return handlerIdle_; }
  TEvent& HandlerWork() { return handlerWork_; }

  // Largest article answer accepted (bytes); larger ones end the connection with a logged error.
  static std::atomic<uint32_t> sMaxArticleSize;
  // Longest single answer line accepted in the other receive modes.
  static constexpr size_t kMaxLineLength = 1u << 20;

 private:
  void Execute();
  void Run();          // the thread body; Execute guards it
  void ThreadEnded();  // main thread
  void RefuseLogin(const std::string& status);
  bool Resolve();
  int ConnectOnce();
  void ReceiveLoop();
  void ReadAvailable();
  void ProcessAnswer();
  void AfterLogin();
  enum class TLoginStep : uint8_t;
  void NextLoginStep(TLoginStep from);  // the extensions after the login, then "help" or "Ready"
  void LoginStepAnswer(uint16_t code, const std::string& status, const std::string& data);
  void SendNewsgroups();
  void EndAnswerMeasure();
  bool Oversized();  // the decompressed answer grows beyond the limit: the connection ends
  void Fail();
  void ForgetAnswer(const char* piece);
  bool Allocate(size_t size);
  bool Grow(size_t by);  // the buffer keeps its content
  void FreeBuffer();
  char* TakeSpare(size_t atLeast, size_t& capacity);
  void ConnAddTraffic(uint32_t bytes, uint32_t now);
  uint32_t SecondMs() const;

  std::atomic<TThreadSafeObject*> provider_{nullptr};
  std::unique_ptr<TTransport> socket_;
  std::unique_ptr<TRHandler> handler_;
  std::string address_;
  std::string host_;  // the server's host name, for TLS name checks
  uint16_t port_;

  // Receive buffer and command fields; see the locking note in Connection.cpp.
  mutable std::mutex fields_;
  char* buffer_ = nullptr;
  size_t writePos_ = 0;
  size_t bufferSize_ = 0;      // the part of the buffer in use for this answer
  size_t bufferCapacity_ = 0;  // what it can hold (a recycled buffer may be larger)
  std::string lastCommand_;
  std::string statusLine_;
  bool statusRead_ = false;
  size_t statusEnd_ = 0;  // offset of the first byte after the status line
  size_t textEnd_ = 0;    // end of the answer's text in a complete answer
  uint8_t pieceIndicator_ = 0;
  uint8_t receiveMode_ = kRmPlain;
  uint16_t statusCode_ = 0;
  bool multiLine_ = false;
  bool lineStart_ = true;  // the buffer begins at the start of a line (after an early piece)
  std::string helpText_;   // the help answer, for the form of the newgroups date
  uint16_t helpCode_ = 0;
  // What the answer now awaited in state 5 ("Checking supported commands...") is, in the order they are taken.
  enum class TLoginStep : uint8_t { kCapabilities, kCompress, kOverviewFmt, kHelp };
  TLoginStep loginStep_ = TLoginStep::kHelp;
  uint16_t multiLineCode_ = 0;  // when set, only this status code opens a data block
  // The answer being received: when its command was sent (microseconds) and its bytes so far.
  int64_t answerStartUs_ = 0;
  uint64_t answerBytes_ = 0;
  std::atomic<int64_t> answerRate_{0};

  // The hand-off: whether the handler has a piece, and the last piece of an
  // answer that waits for it (locks taken in the order fields_, handOff_).
  struct TWaitingPiece {
    TThreadSafeObject* provider = nullptr;
    char* data = nullptr;
    size_t length = 0, dataOffset = 0, capacity = 0;
    std::string response, param;
    uint8_t pieceFlag = 0;
  };
  std::mutex handOff_;
  bool handlerBusy_ = false;
  std::unique_ptr<TWaitingPiece> waiting_;

  std::mutex spareLock_;
  char* spare_ = nullptr;  // the largest buffer recycled and not yet used again
  size_t spareCapacity_ = 0;

  std::atomic<uint8_t> state_{kCsConnecting};
  std::atomic<int> lastError_{0};
  std::string group_;
  uint32_t lastTick_ = 0;
  std::atomic<uint32_t> idle_{0};
  TEvent handlerIdle_{false, true};
  TEvent handlerWork_{false, false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> reachedReady_{false};
  std::atomic<bool> idleClosed_{false};  // ended by the idle limit while nothing was awaited
  uint32_t startTick_ = 0;
  uint32_t lifetimeMs_ = 0;  // from the start to the end of the thread
  std::thread thread_;
};

}  // namespace skerry
