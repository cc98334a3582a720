/*
 * Runs the sessions with a news server, one thread per connection: it resolves the host, connects,
 * logs in and then carries the answers to the objects that asked for them. Execute guards Run,
 * which loops over connection attempts. ReceiveLoop waits for data, ReadAvailable finds the end of
 * an answer, and ProcessAnswer takes the next step according to the state. Answers with a provider
 * leave through HandOver to a handler thread, together with the ownership of their buffer.
 * gConnStatus mirrors state and progress for display, and ThreadEnded finally joins the thread and
 * deletes the connection.
 */
#include "nntp/Connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include "foundation/ErrorLog.h"
#include "foundation/StackTrace.h"
#include "foundation/Synchronizer.h"
#include "foundation/UiBridge.h"
#include "foundation/Utils.h"
#include "nntp/Hooks.h"
#include "nntp/NntpDate.h"
#include "nntp/RHandler.h"
#include "nntp/Server.h"
#include "nntp/Transport.h"
#include "platform/Thread.h"

// Locking: the receive buffer and the command fields are written by SendLine and
// Request in whatever thread issues a command, and used by the connection thread
// while it receives. By the protocol they are never used by two threads at once
// (a command is issued only after the previous answer was handed over), and
// fields_ makes that hand-over visible between the threads: writers hold it while
// they change the fields, the connection thread while it receives into the
// buffer. The connection thread releases it before it waits for the handler.

namespace skerry {

// Receives the newsgroup lists fetched at login. While it is null, the login ends in "Ready"
// without asking for one.
TThreadSafeObject* gGroupListProvider = nullptr;
void (*gConnectionReadyHook)(TConnection*) = nullptr;
void (*gConnectionEndedHook)(TConnection*, TThreadSafeObject*) = nullptr;
void (*gDispatchHook)() = nullptr;
void (*gServerRemovedHook)(int) = nullptr;
void (*gNntpLogEcho)(const char*, char, const char*) = nullptr;
// The length in milliseconds of one "second" in the waits and time-outs of this code; smaller
// values make all of them run faster.
std::atomic<uint32_t> gNntpSecondMs{1000};
std::atomic<bool> gNntpMeasureAnswers{true};

TConnStatus gConnStatus[kConnSlots];

// 256 << 20 is 268435456 bytes. It limits the buffer of an article and the inflated size of any
// compressed answer.
std::atomic<uint32_t> TConnection::sMaxArticleSize{256u << 20};

// The buffer for multi-line answers other than articles. It need not hold a whole answer, since
// full buffers are handed over in pieces.
static constexpr size_t kHeaderBufferSize = 262144;
static constexpr size_t kGrowStep = 16384;
static constexpr uint32_t kConnectTimeoutSeconds = 21;
// An answer tells the rate of its connection once it is this large or this long.
static constexpr uint64_t kRateAnswerBytes = 64 * 1024;
static constexpr int64_t kRateAnswerUs = 100 * 1000;

// The steady clock does not jump when the system time is set, so measured rates stay meaningful.
static int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---------------------------------------------------------------------------------------------
// Status records and texts

std::string TConnStatus::GroupName() const {
  // Returned as a copy made under the guard, because the connection may replace the text while
  // another thread displays it.
  TSpinGuard g(guard_);
  return groupName_;
}
std::string TConnStatus::ItemDescription() const {
  TSpinGuard g(guard_);
  return itemDescription_;
}
std::string TConnStatus::LogText() const {
  TSpinGuard g(guard_);
  return logText_;
}
void TConnStatus::SetGroupName(const std::string& v) {
  TSpinGuard g(guard_);
  groupName_ = v;
}
void TConnStatus::SetItemDescription(const std::string& v) {
  TSpinGuard g(guard_);
  itemDescription_ = v;
}
void TConnStatus::AppendLog(const std::string& line) {
  TSpinGuard g(guard_);
  logText_ += line;
  logText_ += "\r\n";
  // Drops the oldest line once the text exceeds 4096 bytes. A line end was just appended, so find
  // always succeeds and the addition cannot overflow.
  if (logText_.size() > 4096) logText_.erase(0, logText_.find("\r\n") + 2);
}
void TConnStatus::Wipe() {
  BytesReceived = 0;
  ActiveTime = 0;
  CountDone = 0;
  TotalExpected = 0;
  State = 0;
  Letter = 0;
  {
    TSpinGuard g(guard_);
    groupName_.clear();
    itemDescription_.clear();
    logText_.clear();
  }
  Server = nullptr;
}

const char* ConnStateText(uint8_t state) {
  // Indexed directly by the state number, so the order of the texts must follow the kCs constants.
  static const char* const texts[] = {"Not connected",
                                      "Connected",
                                      "Switching mode...",
                                      "Authorizing...",
                                      "Authorizing...",
                                      "Checking supported commands...",
                                      "Receiving (new) newsgroups...",
                                      "Checking server date...",
                                      "Selecting newsgroup...",
                                      "Receiving headers...",
                                      "Receiving article ",
                                      "Ready",
                                      "Error!",
                                      "Connecting...",
                                      "Not connected",
                                      "Retrying..."};
  return state < 16 ? texts[state] : "";
}

static std::string Rows(const TConnStatus& r) {
  return std::to_string(r.CountDone.load()) + " of " + std::to_string(r.TotalExpected.load()) + " rows...";
}

std::string StatusLine(int slot) {
  const TConnStatus& r = gConnStatus[slot];
  // Read once, so that the test and the text agree even if the connection thread changes the state
  // meanwhile.
  const uint8_t st = r.State;
  std::string text;
  if (st == kCsHeaders)
    text = Rows(r);
  else if (st == kCsArticle)
    text = std::to_string(r.CountDone.load() / 1024) + "K of " + std::to_string(r.TotalExpected.load() / 1024) +
           "K (" + r.ItemDescription() + ")...";
  else
    text = ConnStateText(st);
  TServer* s = r.Server;
  const std::string name = s ? s->Name() : std::string();
  const char letter = r.Letter;
  // The letter 'A' is left out: a server "news" shows "news: Ready" for it and "news[B]: Ready"
  // for letter 'B'.
  if (letter == 'A') return name + ": " + text;
  return name + "[" + std::string(1, letter) + "]: " + text;
}

std::string StateText(int slot) {
  const TConnStatus& r = gConnStatus[slot];
  const uint8_t st = r.State;
  if (st == kCsArticle) return std::string(ConnStateText(st)) + " " + r.ItemDescription();
  return ConnStateText(st);
}

std::string ProgressText(int slot) {
  const TConnStatus& r = gConnStatus[slot];
  const uint8_t st = r.State;
  if (st == kCsHeaders) return Rows(r);
  if (st == kCsArticle)
    return std::to_string(r.CountDone.load()) + " of " + std::to_string(r.TotalExpected.load()) + " bytes ...";
  return {};
}

std::string ProgressLabel(int slot) {
  return gConnStatus[slot].State == kCsHeaders ? "Lines received:" : "Bytes received";
}

// Error codes are kept in Winsock numbering throughout; SocketCodeFromErrno and
// SocketCodeFromResolver translate into it, and the connection code compares against these
// numbers.
std::string SocketErrorName(int code) {
  switch (code) {
    case 10004: return "WSAEINTR (Interrupted function call)";
    case 10013: return "WSAEACCES (Permission denied)";
    case 10014: return "WSAEFAULT (Bad address)";
    case 10022: return "WSAEINVAL (Invalid argument)";
    case 10024: return "WSAEMFILE (Too many open files)";
    case 10035: return "WSAEWOULDBLOCK (Resource temporarily unavailable)";
    case 10036: return "WSAEINPROGRESS (Operation now in progress)";
    case 10037: return "WSAEALREADY (Operation already in progress)";
    case 10038: return "WSAENOTSOCK (Socket operation on non-socket)";
    case 10039: return "WSAEDESTADDRREQ (Destination address required)";
    case 10040: return "WSAEMSGSIZE (Message too long)";
    case 10041: return "WSAEPROTOTYPE (Protocol wrong type for socket)";
    case 10042: return "WSAENOPROTOOPT (Bad protocol option)";
    case 10043: return "WSAEPROTONOSUPPORT (Protocol not supported)";
    case 10044: return "WSAESOCKTNOSUPPORT (Socket type not supported)";
    case 10045: return "WSAEOPNOTSUPP (Operation not supported)";
    case 10046: return "WSAEPFNOSUPPORT (Protocol family not supported)";
    case 10047: return "WSAEAFNOSUPPORT (Address family not supported by protocol family)";
    case 10048: return "WSAEADDRINUSE (Address already in use)";
    case 10049: return "WSAEADDRNOTAVAIL (Cannot assign requested address)";
    case 10050: return "WSAENETDOWN (Network is down)";
    case 10051: return "WSAENETUNREACH (Network is unreachable)";
    case 10052: return "WSAENETRESET (Network dropped connection on reset)";
    case 10053: return "WSAECONNABORTED (Software caused connection abort)";
    case 10054: return "WSAECONNRESET (Connection reset by peer)";
    case 10055: return "WSAENOBUFS (No buffer space available)";
    case 10056: return "WSAEISCONN (Socket is already connected)";
    case 10057: return "WSAENOTCONN (Socket is not connected)";
    case 10058: return "WSAESHUTDOWN (Cannot send after socket shutdown)";
    case 10060: return "WSAETIMEDOUT (Connection timed out)";
    case 10061: return "WSAECONNREFUSED (Connection refused)";
    case 10064: return "WSAEHOSTDOWN (Host is down)";
    case 10065: return "WSAEHOSTUNREACH (No route to host)";
    case 10067: return "WSAEPROCLIM (Too many processes)";
    case 10091: return "WSASYSNOTREADY (Network subsystem is unavailable)";
    case 10092: return "WSAVERNOTSUPPORTED (WINSOCK.DLL version out of range)";
    case 10093: return "WSANOTINITIALISED (Successful WSAStartup not yet performed)";
    case 10094: return "WSAEDISCON (Graceful shutdown in progress)";
    case 11001: return "WSAHOST_NOT_FOUND (Host not found)";
    case 11002: return "WSATRY_AGAIN (Non-authoritative host not found)";
    case 11003: return "WSANO_RECOVERY (This is a non-recoverable error)";
    case 11004: return "WSANO_DATA (Valid name, but no data record of requested type)";
    default: return "Unknown error (" + std::to_string(code) + ")";
  }
}

std::string LogDateTime() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // The reentrant form, because several connection threads may build log texts at the same time.
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string SocketErrorText(int code) { return "Error \"" + SocketErrorName(code) + "\" " + LogDateTime(); }

int SocketCodeFromErrno(int err) {
  switch (err) {
    case EINTR: return 10004;
    case EACCES: case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: case ENFILE: return 10024;
    // On Linux this also covers EAGAIN, which has the same value; a label of its own would not
    // compile there.
    case EWOULDBLOCK: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: case EBADF: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: case EPIPE: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS: case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    // Moves unknown values out of the Winsock range, so errno 5 becomes 20005 and cannot be
    // mistaken for a named error.
    default: return 20000 + err;  // shown as "Unknown error (...)"
  }
}

int SocketCodeFromResolver(int gaiError, int err) {
  switch (gaiError) {
    case EAI_NONAME: return 11001;
    case EAI_AGAIN: return 11002;
#ifdef EAI_NODATA
    // Tested by the preprocessor because not every C library defines this code.
    case EAI_NODATA: return 11004;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return 11004;
#endif
    case EAI_MEMORY: return 10055;
    case EAI_FAMILY: return 10047;
    case EAI_SOCKTYPE: return 10044;
    case EAI_SERVICE: return 10022;
    // Only this case uses err, so the caller must read errno right after the failed lookup.
    case EAI_SYSTEM: return SocketCodeFromErrno(err);
    default: return 11003;
  }
}

// ---------------------------------------------------------------------------------------------
// TConnection

// A numeric IPv4 or IPv6 address (no lookup needed).
static bool IsNumericAddress(const std::string& a) {
  in_addr v4;
  in6_addr v6;
  // inet_pton accepts only complete addresses; a short form such as "127.1" fails here and goes
  // through the lookup.
  return inet_pton(AF_INET, a.c_str(), &v4) == 1 || inet_pton(AF_INET6, a.c_str(), &v6) == 1;
}

static std::string HostWithoutBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

TConnection::TConnection(TServer* server, int slot, char letter)
    : Server(server), Letter(letter), Slot(slot), socket_(new TTransport) {
  const std::string ip = server->IP();
  // An IPv6 literal may be written as in a URL, "[::1]".
  host_ = HostWithoutBrackets(server->Host());
  // An address already known to the server saves the lookup. host_ keeps the name as well, because
  // StartTls is given that and not the address.
  address_ = ip.empty() ? host_ : ip;
  port_ = server->Port();
  startTick_ = GetTickCount32();
  // Started last, since Execute reads the members set above as soon as it runs.
  thread_ = std::thread([this] { Execute(); });
}

TConnection::~TConnection() {
  if (thread_.joinable()) thread_.join();
  // A piece that was never taken still owns its data, and the structure does not free it by
  // itself.
  if (waiting_) std::free(waiting_->data);
  FreeBuffer();
  // Comes after FreeBuffer, which may have just turned the receive buffer into the spare one.
  std::free(spare_);
}

// Buffers beyond this size go back to the system at once.
static constexpr size_t kSpareLimit = size_t{32} << 20;

// Takes ownership of the buffer. One spare is kept, the larger of the two: with a spare of 16K, a
// returned 256K buffer replaces it and the 16K one is freed, while a returned 8K buffer is freed
// itself.
void TConnection::Recycle(char* buffer, size_t capacity) {
  if (buffer == nullptr) return;
  if (capacity > 0 && capacity <= kSpareLimit) {
    std::lock_guard<std::mutex> g(spareLock_);
    if (capacity > spareCapacity_) {
      // After the swap, buffer holds the old spare, which the free at the end releases.
      std::swap(buffer, spare_);
      spareCapacity_ = capacity;
    }
  }
  std::free(buffer);
}

char* TConnection::TakeSpare(size_t atLeast, size_t& capacity) {
  std::lock_guard<std::mutex> g(spareLock_);
  // Capacities do not count the extra byte for the closing zero, which every buffer has been
  // allocated with.
  if (spare_ == nullptr || spareCapacity_ < atLeast) return nullptr;
  capacity = spareCapacity_;
  // Set to zero so that the next returned buffer of any size is accepted as the spare.
  spareCapacity_ = 0;
  return std::exchange(spare_, nullptr);
}

void TConnection::Terminate() {
  // The flag is set before the wake-up, so the woken thread finds it and does not go back to
  // waiting.
  terminated_.store(true);
  socket_->Wake();
}

void TConnection::Stop() {
  // Marks the end as wanted, so that EndedEarly does not count it as a failure.
  stopRequested_.store(true);
  Terminate();
}

bool TConnection::EndedEarly() const {
  if (stopRequested_.load() || idleClosed_.load()) return false;
  // True for a connection that was never ready or lived for less than 60 seconds. lifetimeMs_ is
  // set when the thread ends, so the answer has a meaning only after that.
  return !reachedReady_.load() || lifetimeMs_ < 60 * SecondMs();
}

bool TConnection::Detach(const TThreadSafeObject* provider) {
  TRHandler* h;
  {
    // Takes fields_ before handOff_, the same order as in HandOver; the reverse could deadlock
    // with it.
    std::lock_guard<std::mutex> l(fields_);
    if (provider_.load() == provider) provider_ = nullptr;
    h = handler_.get();
    // A piece that waits for the handler is not given to it either.
    std::lock_guard<std::mutex> w(handOff_);
    if (waiting_ && waiting_->provider == provider) waiting_->provider = nullptr;
  }
  // The pointers to the provider are cleared by now, so true means that just the piece in the
  // handler's hands still refers to it.
  return h && h->BusyWith() == provider;
}

// At least 1, so that a setting of 0 cannot turn the waits into a busy loop.
uint32_t TConnection::SecondMs() const { return std::max<uint32_t>(1, gNntpSecondMs.load()); }

void TConnection::SetState(uint8_t s) {
  // state_ steers the connection itself, while the copy in the slot's record is what the status
  // texts read.
  state_.store(s);
  gConnStatus[Slot].State = s;
}

std::string TConnection::LastCommand() const {
  std::lock_guard<std::mutex> l(fields_);
  return lastCommand_;
}

std::string TConnection::StatusLineText() const {
  std::lock_guard<std::mutex> l(fields_);
  return statusLine_;
}

std::string TConnection::Group() const {
  std::lock_guard<std::mutex> l(fields_);
  return group_;
}

void TConnection::Log(const std::string& text) {
  gConnStatus[Slot].AppendLog(text);
  if (auto echo = gNntpLogEcho) echo(Server->Name().c_str(), Letter, text.c_str());
}

int32_t TConnection::Speed() const {
  const TConnStatus& r = gConnStatus[Slot];
  const uint32_t active = r.ActiveTime;
  // Below about three seconds a fixed value stands in for a rate that would not yet mean much. It
  // also keeps the divisor at 2 or more. After that, 2048000 bytes in 10240 ms give 2048000 / 10 =
  // 204800.
  if (active <= 3000) return 10000;
  return static_cast<int32_t>(r.BytesReceived.load() / (active / 1024));
}

bool TConnection::Compressing() const { return socket_->Compressing(); }

void TConnection::EndAnswerMeasure() {
  if (!gNntpMeasureAnswers.load()) return;
  // At least one microsecond, to avoid a division by zero. 500000 bytes in 250000 µs give a rate
  // of 2000000 bytes per second; small and quick answers leave the previous rate in place.
  const int64_t us = std::max<int64_t>(1, NowUs() - answerStartUs_);
  if (answerBytes_ >= kRateAnswerBytes || us >= kRateAnswerUs)
    answerRate_ = static_cast<int64_t>(static_cast<double>(answerBytes_) * 1e6 / static_cast<double>(us));
}

// Compressed data that inflates to more than any answer may hold (a decompression
// bomb) ends the connection before it fills memory or the handler.
bool TConnection::Oversized() {
  const uint32_t limit = sMaxArticleSize.load();
  // Uncompressed answers are not stopped here; ReadAvailable limits them when their buffer has to
  // grow.
  if (answerBytes_ <= limit || !socket_->Compressing()) return false;
  // Reads lastCommand_ directly because ReadAvailable already holds fields_; LastCommand() would
  // lock the same mutex again.
  const std::string text = "Error: the server's compressed answer to \"" + lastCommand_ +
                           "\" inflates to more than " + std::to_string(limit) +
                           " bytes (a decompression bomb); the connection is closed.";
  FreeBuffer();
  lastError_ = 0;
  SetState(kCsError);
  Terminate();
  Log(text);
  Server->Log(text);
  Server->CompressionFailed("an answer inflated beyond the size limit");
  return true;
}

void TConnection::ConnAddTraffic(uint32_t bytes, uint32_t now) {
  TConnStatus& r = gConnStatus[Slot];
  // Adds the time since the last tick. SendLine moves that tick when a command goes out, so the
  // pause before a command does not count as active time.
  r.ActiveTime += now - lastTick_;
  lastTick_ = now;
  r.BytesReceived += bytes;
  Server->AddTraffic(bytes, now);
}

bool TConnection::Allocate(size_t size) {
  // Drops the old contents, and may make the old buffer the spare that TakeSpare returns right
  // away.
  FreeBuffer();
  size_t capacity = 0;
  buffer_ = TakeSpare(size, capacity);
  if (!buffer_) {
    buffer_ = static_cast<char*>(std::malloc(size + 1));
    if (!buffer_) return false;
    capacity = size;
  }
  // bufferSize_ is the part in use and may be smaller than the capacity of a reused spare; Grow
  // later uses up that reserve without a new allocation.
  bufferSize_ = size;
  bufferCapacity_ = capacity;
  writePos_ = 0;
  buffer_[0] = 0;
  return true;
}

bool TConnection::Grow(size_t by) {
  if (bufferSize_ + by > bufferCapacity_) {
    char* grown = static_cast<char*>(std::realloc(buffer_, bufferSize_ + by + 1));
    // When realloc fails the old block is still valid and still owned by buffer_, so the caller
    // must free it.
    if (!grown) return false;
    buffer_ = grown;
    bufferCapacity_ = bufferSize_ + by;
  }
  bufferSize_ += by;
  return true;
}

void TConnection::FreeBuffer() {
  Recycle(buffer_, bufferCapacity_);
  buffer_ = nullptr;
  bufferSize_ = 0;
  bufferCapacity_ = 0;
  writePos_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Thread body

bool TConnection::Resolve() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = ::getaddrinfo(address_.c_str(), nullptr, &hints, &res);
  if (rc != 0 || !res) {
    // The codes of getaddrinfo carry no errno except for EAI_SYSTEM, so both values are passed on.
    const int code = SocketCodeFromResolver(rc, errno);
    lastError_ = code;
    Server->Log(SocketErrorText(code));
    return false;
  }
  // IPv4 first; IPv6 accepted.
  const addrinfo* pick = nullptr;
  for (const addrinfo* a = res; a && !pick; a = a->ai_next)
    if (a->ai_family == AF_INET) pick = a;
  for (const addrinfo* a = res; a && !pick; a = a->ai_next)
    if (a->ai_family == AF_INET6) pick = a;
  char text[INET6_ADDRSTRLEN] = {0};
  if (pick && pick->ai_family == AF_INET) {
    const auto* b = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(pick->ai_addr)->sin_addr);
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  } else if (pick) {
    // Used for IPv6, because the numeric form from getnameinfo also carries the scope of a
    // link-local address.
    getnameinfo(pick->ai_addr, pick->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
  }
  ::freeaddrinfo(res);
  if (!pick) {
    lastError_ = 11004;
    Server->Log(SocketErrorText(11004));
    return false;
  }
  // From here on Run connects to the numeric address. The server gets it too, and the constructor
  // prefers the server's address to a new lookup.
  address_ = text;
  Server->SetIP(address_);
  return true;
}

void TConnection::Execute() {
  try {
    Run();
  } catch (const std::exception& e) {
    // Whatever went wrong (in the session or in a dispatcher run on this thread),
    // it ends this connection, not the program.
    const std::string text = std::string("Exception ") + e.what() + "!";
    Log(text);
    Server->Log(text);
    LogError(text + " in the connection thread of server \"" + Server->Name() + "\"\r\n" + StackTraceText());
    SetState(kCsError);
  } catch (...) {
    Log("Exception!");
    Server->Log("Exception!");
    LogError("Unknown exception in the connection thread of server \"" + Server->Name() + "\"");
    SetState(kCsError);
  }
  // End: no further work requests reach this connection.
  Terminate();
  if (handler_) {
    // Lets the handler finish its current piece before it is told to stop; setting handlerWork_
    // then wakes it so that it notices.
    handlerIdle_.Wait();
    handler_->Stop();
    handlerWork_.Set();
  }
  socket_->Close();
  // Set before finished_, so that whoever sees the thread as finished also finds the lifetime that
  // EndedEarly needs.
  lifetimeMs_ = GetTickCount32() - startTick_;
  finished_ = true;
  // Must be the last step: ThreadEnded joins this thread, which the thread cannot do itself, and
  // then deletes the object.
  Ui().main->Queue([this] { ThreadEnded(); });
}

void TConnection::Run() {
  if (Server->State() == kSrvNotConnected) Server->SetState(kSrvConnecting);
  SetState(kCsConnecting);
  bool run = true;
  if (!IsNumericAddress(address_)) {
    Log("Looking up host name...");
    run = Resolve();
  }
  while (run) {
    // After a failed attempt or a retry the socket was closed, so each round may need a new one.
    if (!socket_->Valid()) {
      if (int e = socket_->Create(address_)) {
        lastError_ = e;
        Server->Log(SocketErrorText(e));
        break;
      }
    }
    Log("Connecting to " + address_ + "...");
    const int e = socket_->Connect(address_, port_, terminated_, SecondMs(), kConnectTimeoutSeconds);
    if (e == TTransport::kStopped || (e == 0 && Terminated())) break;
    if (e != 0) {
      lastError_ = e;
      // Only a time-out (10060) and a refused connection (10061) are worth another attempt; any
      // other error ends the thread.
      if (e != 10060 && e != 10061) {
        Server->Log(SocketErrorText(e));
        break;
      }
      Log(SocketErrorText(e));
      Server->Log(SocketErrorText(e));
      // Additional connections give up, so that only the server's first one keeps retrying.
      if (Server->ConnectionCount() > 1 && !Server->IsFirstConnection(this)) Terminate();
      socket_->Close();  // a new socket for the next attempt
      // Here idle_ is the countdown of the retry wait below; during a session ReceiveLoop uses it
      // to count silent seconds.
      idle_ = 10;
    } else {
      if (Server->HasFlag(kSfUseTls)) {
        const std::string why =
            socket_->StartTls(host_, Server->CertSHA256(), terminated_, SecondMs(), kConnectTimeoutSeconds);
        Server->SetRejectedCertificate(socket_->RejectedCertificate());
        if (!why.empty()) {
          // A certificate or protocol failure does not get better by retrying.
          Log(why);
          Server->Log(why);
          SetState(kCsError);
          if (Server->ConnectionCount() <= 1) Server->SetState(kSrvError);
          break;
        }
      }
      lastError_ = 0;
      Log("Connected " + LogDateTime());
      SetState(kCsConnected);
      Server->Log(std::string("Connection ") + Letter + " connected " + LogDateTime());
      idle_ = 0;
      {
        // The greeting comes without a command, so the fields that SendLine and Request would set
        // are prepared here for a single-line answer.
        std::lock_guard<std::mutex> l(fields_);
        lastCommand_.clear();
        statusLine_.clear();
        statusRead_ = false;
        statusCode_ = 0;
        multiLine_ = false;
        receiveMode_ = kRmPlain;
        // A buffer left over from an earlier attempt is used again.
        if (!buffer_ && !Allocate(kHeaderBufferSize)) {
          Server->Log("Exception Out of memory!");
          break;
        }
        writePos_ = 0;
        lastTick_ = GetTickCount32();
      }
      Server->AddTraffic(0, GetTickCount32());
      ReceiveLoop();
      {
        // A handler thread may have sent a command (and set the tick) meanwhile.
        std::lock_guard<std::mutex> l(fields_);
        gConnStatus[Slot].ActiveTime += GetTickCount32() - lastTick_;
      }
      // ProcessAnswer sets kCsRetrying when the greeting is 400 and automatic retry is on. Every
      // other end of the session ends the thread too.
      if (State() != kCsRetrying) break;
      socket_->Close();
      idle_ = Server->RetryPeriod();
    }
    // Retry wait.
    Log("Retrying after " + std::to_string(idle_.load()) + " seconds...");
    SetState(kCsRetrying);
    Server->RaiseState(kSrvRetrying);
    while (idle_ > 0 && !Terminated()) {
      // Waits in steps of one second so that a stop request is noticed in between.
      socket_->Pause(SecondMs());
      --idle_;
    }
    if (Terminated()) break;
  }
}

void TConnection::ThreadEnded() {
  // Once joined, the connection thread can no longer touch the members, and the rest of the
  // clean-up has them without that competitor.
  if (thread_.joinable()) thread_.join();
  std::unique_ptr<TRHandler> handler;
  {
    std::lock_guard<std::mutex> l(fields_);
    handler = std::move(handler_);
    FreeBuffer();
  }
  // Destroyed after fields_ is released, so that ending the handler does not happen under the
  // lock.
  handler.reset();
  // Still set only if a request's last piece was not handed over; the hook learns from it whose
  // answer is missing.
  TThreadSafeObject* provider = provider_.load();
  Server->ConnectionClosed(this);
  const bool shuttingDown = gServerList && gServerList->ShuttingDown();
  if (!shuttingDown)
    if (auto hook = gConnectionEndedHook) hook(this, provider);
  delete this;
}

void TConnection::ReceiveLoop() {
  while (!Terminated()) {
    int err = 0;
    const int r = socket_->WaitReadable(SecondMs(), err);
    if (r > 0) {
      ReadAvailable();
      const uint8_t st = State();
      if (Terminated() || st == kCsNotConnected || st == kCsRetrying) break;
      if (st == kCsError) {
        // Without a socket error the failure was logged where it was found. A connection that was
        // lost, refused or timed out counts as not connected instead of as an error.
        if (const int e = lastError_) {
          Log(SocketErrorText(e));
          Server->Log(SocketErrorText(e));
          if (e == 10053 || e == 10054 || e == 10060 || e == 10061) SetState(kCsNotConnected);
        }
        break;
      }
      idle_ = 0;
    } else if (r == 0) {
      if (Terminated()) break;  // woken by the stop request
      const uint32_t idle = ++idle_;
      const bool awaited = provider_.load() != nullptr;
      // With a provider waiting, more than 60 silent seconds end the connection. Otherwise it may
      // stay silent until second 240, and idleClosed_ then keeps EndedEarly from treating the end
      // as a failure.
      if (idle > 60 && awaited) break;
      if (idle >= 240) {
        idleClosed_ = true;
        break;
      }
    } else {
      lastError_ = err;
      Server->Log(SocketErrorText(err));
      break;
    }
  }
}

void TConnection::ReadAvailable() {
  std::unique_lock<std::mutex> l(fields_);
  for (;;) {
    // ForgetAnswer gave the buffer away and no command has been sent since, so no answer is due.
    // Whatever made the socket readable, such as the server closing it, ends the session.
    if (!buffer_) {
      SetState(kCsNotConnected);
      return;
    }
    // Recv leaves two bytes free at the end, so three are needed to receive at least one.
    if (bufferSize_ - writePos_ >= 3) break;
    // Make room.
    if (receiveMode_ == kRmArticle) {
      if (bufferSize_ + kGrowStep > sMaxArticleSize.load()) {
        FreeBuffer();
        Log("Exception Article larger than " + std::to_string(sMaxArticleSize.load()) + " bytes!");
        Terminate();
        return;
      }
      if (!Grow(kGrowStep)) {
        FreeBuffer();
        Log("Exception Out of memory!");
        Terminate();
        return;
      }
      continue;
    }
    size_t cr = std::string::npos;
    // Searches backwards for the last complete line, because a piece must not end within a line.
    for (size_t i = writePos_; i >= 2; --i)
      if (buffer_[i - 2] == '\r' && buffer_[i - 1] == '\n') {
        cr = i - 2;
        break;
      }
    // Until the status line has been read the buffer must not be cut, since its code decides how
    // the answer continues.
    if (cr == std::string::npos || !statusRead_) {
      // One line fills the buffer: grow it, up to the longest line accepted.
      if (bufferSize_ >= kMaxLineLength) {
        FreeBuffer();
        Server->Log("Exception Answer line longer than " + std::to_string(kMaxLineLength) + " bytes!");
        Terminate();
        return;
      }
      if (!Grow(kGrowStep)) {
        FreeBuffer();
        Server->Log("Exception Out of memory!");
        Terminate();
        return;
      }
      continue;
    }
    size_t freshCapacity = 0;
    char* fresh = TakeSpare(bufferSize_, freshCapacity);
    if (!fresh) {
      fresh = static_cast<char*>(std::malloc(bufferSize_ + 1));
      freshCapacity = bufferSize_;
    }
    if (!fresh) {
      FreeBuffer();
      Server->Log("Exception Out of memory!");
      Terminate();
      return;
    }
    char* piece = buffer_;
    const size_t capacity = bufferCapacity_;
    // With "211 x\r\nab\r\ncd" in the buffer, cr is 9 and rest is 13 - 11 = 2. The piece ends
    // after "ab", and "cd" starts the fresh buffer.
    const size_t rest = writePos_ - (cr + 2);
    std::memcpy(fresh, piece + cr + 2, rest);
    fresh[rest] = 0;
    piece[cr] = 0;
    buffer_ = fresh;
    bufferCapacity_ = freshCapacity;
    writePos_ = rest;
    // Only the first piece contains the status line, so only there do the data begin after it.
    const size_t offset = pieceIndicator_ == 2 ? statusEnd_ : 0;
    // Records that a piece has already left, so that ProcessAnswer marks the remainder as the last
    // piece and not as a whole answer.
    pieceIndicator_ = 1;
    // The fresh buffer begins at a line start, so a lone ".\r\n" there is the end of the answer
    // although no line feed precedes it.
    lineStart_ = true;
    TThreadSafeObject* prov = provider_.load();
    // HandOver locks fields_ itself and may wait for the handler, so calling it with the lock held
    // would deadlock.
    l.unlock();
    // Without a provider, for example after Detach, the piece is dropped, but reading goes on so
    // that the answer is consumed to its end.
    if (prov)
      HandOver(piece, cr, kPieceMore, offset, capacity);
    else
      Recycle(piece, capacity);
    l.lock();
  }

  int err = 0;
  const long n = socket_->Recv(buffer_ + writePos_, bufferSize_ - writePos_ - 2, err);
  // Not an end: there is simply nothing to process yet. A result of 0 means that the server closed
  // the connection.
  if (n == TTransport::kNothing) return;
  if (n == TTransport::kCorrupt) {
    const std::string text = "Error: the server's compressed data cannot be decompressed (" +
                             socket_->CompressionError() + "); the connection is closed.";
    lastError_ = 0;
    SetState(kCsError);
    Terminate();
    l.unlock();
    Log(text);
    Server->Log(text);
    Server->CompressionFailed("its compressed data could not be decompressed");
    return;
  }
  if (n < 0) {
    lastError_ = err;
    SetState(kCsError);
    return;
  }
  if (n == 0) {
    SetState(kCsNotConnected);
    return;
  }
  const char* received = buffer_ + writePos_;
  writePos_ += static_cast<size_t>(n);
  buffer_[writePos_] = 0;
  answerBytes_ += static_cast<uint64_t>(n);
  if (Oversized()) return;
  std::string statusToLog;
  if (!statusRead_ && writePos_ > 1) {
    // Starts at the second byte so that the look back for a carriage return stays inside the
    // buffer. A line ending in a bare line feed is accepted as well.
    if (const void* lf = std::memchr(buffer_ + 1, '\n', writePos_ - 1)) {
      const size_t lfPos = static_cast<size_t>(static_cast<const char*>(lf) - buffer_);
      const size_t end = buffer_[lfPos - 1] == '\r' ? lfPos - 1 : lfPos;
      statusLine_.assign(buffer_, end);
      statusEnd_ = lfPos + 1;
      // The low four bits of an ASCII digit are its value, so "215" becomes 2 * 100 + 1 * 10 + 5.
      const auto d = [&](size_t i) { return static_cast<uint16_t>(static_cast<unsigned char>(buffer_[i]) & 15); };
      statusCode_ = static_cast<uint16_t>(d(0) * 100 + d(1) * 10 + d(2));
      // An error, or a code other than the one expected, brings no data block. If 503 answers a
      // question that expects 215, waiting for the closing dot would last until the idle limit.
      if (statusCode_ >= 400 || (multiLineCode_ != 0 && statusCode_ != multiLineCode_)) multiLine_ = false;
      pieceIndicator_ = 2;
      statusRead_ = true;
      statusToLog = statusLine_;
    }
  }
  ConnAddTraffic(static_cast<uint32_t>(n), GetTickCount32());
  TConnStatus& rec = gConnStatus[Slot];
  // Progress counts bytes for articles and lines for headers, matching the units in the status
  // texts.
  if (receiveMode_ == kRmArticle)
    rec.CountDone += static_cast<int32_t>(n);
  else if (receiveMode_ == kRmHeaders)
    rec.CountDone += static_cast<int32_t>(std::count(received, received + n, '\n'));

  bool complete = false;
  if (statusRead_) {
    if (!multiLine_) {
      complete = true;
      // Includes anything received after the status line; LoginStepAnswer needs those bytes when
      // compression starts.
      textEnd_ = writePos_;
    } else if (writePos_ >= 4 && std::memcmp(buffer_ + writePos_ - 4, "\n.\r\n", 4) == 0) {
      complete = true;
      // Cuts the closing dot and the line end before it: "ab\r\n.\r\n" has 7 bytes, so the text
      // ends at 2. The bytes from there on are zeroed, which also terminates the text.
      textEnd_ = writePos_ >= 5 ? writePos_ - 5 : 0;
      std::memset(buffer_ + textEnd_, 0, writePos_ - 1 - textEnd_);
    } else if (lineStart_ && writePos_ == 3 && std::memcmp(buffer_, ".\r\n", 3) == 0) {
      complete = true;  // the terminating line alone, after an early piece
      textEnd_ = 0;
      std::memset(buffer_, 0, 2);
    }
  }
  if (complete) EndAnswerMeasure();
  // Released first, because ProcessAnswer locks fields_ itself and sends the next command.
  l.unlock();
  if (!statusToLog.empty()) Log(statusToLog);
  if (complete) ProcessAnswer();
}

// ---------------------------------------------------------------------------------------------
// Sending and the work interface

void TConnection::SendLine(const std::string& command) {
  {
    std::lock_guard<std::mutex> l(fields_);
    // Cleared before anything is sent, so that the new answer is not taken for a continuation of
    // the old one. An empty command does just this reset.
    statusLine_.clear();
    statusRead_ = false;
    statusCode_ = 0;
    pieceIndicator_ = 0;
    lineStart_ = false;
    lastCommand_ = command;
  }
  if (command.empty()) return;
  Log(TextPos("authinfo pass", command) ? "authinfo pass ****" : command);
  // A command carries no line break or NUL of its own: anything built from a
  // server's or a user's text could otherwise smuggle in a second command.
  std::string line = command;
  // One line end at the very end is tolerated and replaced by the one added below.
  if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.resize(line.size() - 2);
  // The length is given explicitly, because the string would otherwise stop before its NUL and
  // that character would go unnoticed.
  if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    Server->Log("Command refused: it contains a line break or a NUL character.");
    Terminate();
    return;
  }
  line += "\r\n";
  {
    std::lock_guard<std::mutex> l(fields_);
    // A single-line answer needs little room. For an article the expected size counts, so 700000
    // bytes ask for 716384. A negative size is raised to 0, since it would turn into a huge number
    // as size_t.
    const size_t required = !multiLine_ ? 512
                            : receiveMode_ == kRmArticle
                                ? static_cast<size_t>(std::max<int32_t>(0, gConnStatus[Slot].TotalExpected)) + kGrowStep
                                : kHeaderBufferSize;
    if (bufferSize_ < required && !Allocate(required)) {
      FreeBuffer();
      Log("Exception Out of memory!");
      Terminate();
      return;
    }
    writePos_ = 0;
    // The times and the write position are set before the command goes out, as the answer may
    // reach the connection thread at once.
    lastTick_ = GetTickCount32();
    answerStartUs_ = NowUs();
    answerBytes_ = 0;
  }
  Server->AddTraffic(0, GetTickCount32());
  socket_->Send(line.data(), line.size());
}

void TConnection::Request(TThreadSafeObject* provider, const std::string& command, uint8_t kind, int32_t expected,
                          bool multiLine) {
  TConnStatus& rec = gConnStatus[Slot];
  {
    std::lock_guard<std::mutex> l(fields_);
    // The request fields must be complete before SendLine, which chooses the buffer size from
    // multiLine_, receiveMode_ and TotalExpected.
    idle_ = 0;
    multiLine_ = multiLine;
    rec.CountDone = 0;
    rec.TotalExpected = expected;
    rec.SetItemDescription("");
    SetState(kind == kReqArticle ? kCsArticle : kind == kReqHeaders ? kCsHeaders : kCsSelectGroup);
    // The request kind is stored as the receive mode, so the values for articles and headers must
    // be equal in both sets of constants.
    receiveMode_ = (!multiLine || kind == kReqGroup) ? kRmPlain : kind;
    if (receiveMode_ == kRmPlain) rec.TotalExpected = 0;
    provider_ = provider;
  }
  SendLine(command);
}

void TConnection::RequestArticle(TThreadSafeObject* provider, const std::string& command,
                                 const std::string& description, int32_t expectedSize) {
  TConnStatus& rec = gConnStatus[Slot];
  {
    std::lock_guard<std::mutex> l(fields_);
    idle_ = 0;
    multiLine_ = true;
    SetState(kCsArticle);
    receiveMode_ = kRmArticle;
    rec.CountDone = 0;
    // Serves twice: as the total in the progress texts and as the base of the buffer size in
    // SendLine.
    rec.TotalExpected = expectedSize;
    rec.SetItemDescription(description);
    provider_ = provider;
  }
  SendLine(command);
}

void TConnection::SetGroup(const std::string& name) {
  {
    std::lock_guard<std::mutex> l(fields_);
    group_ = name;
  }
  gConnStatus[Slot].SetGroupName(name);
}

void TConnection::HandOver(char* piece, size_t length, uint8_t pieceFlag, size_t dataOffset, size_t capacity) {
  // The last piece of an answer need not wait for a busy handler: it is parked in waiting_, and
  // the connection is free for its next command. Earlier pieces wait below, which holds back
  // receiving while the handler is behind.
  if (pieceFlag != kPieceMore) {
    std::lock_guard<std::mutex> l(fields_);
    std::lock_guard<std::mutex> w(handOff_);
    // There is one parking place; when it is taken, this piece waits like the others.
    if (handlerBusy_ && !waiting_) {
      auto p = std::make_unique<TWaitingPiece>();
      p->provider = provider_.load();
      p->data = piece;
      p->length = length;
      p->dataOffset = dataOffset;
      p->capacity = capacity;
      // The texts are copied before ForgetAnswer clears them, and the next command may replace
      // them while the piece waits.
      p->response = statusLine_;
      p->param = lastCommand_;
      p->pieceFlag = pieceFlag;
      waiting_ = std::move(p);
      ForgetAnswer(piece);
      return;
    }
  }
  handlerIdle_.Wait();
  {
    std::lock_guard<std::mutex> l(fields_);
    // The handler is created with the first piece, so a connection that hands over nothing has
    // none.
    if (!handler_) handler_.reset(new TRHandler(this));
    {
      std::lock_guard<std::mutex> w(handOff_);
      handlerBusy_ = true;
    }
    handler_->Give(provider_.load(), piece, length, dataOffset, statusLine_, lastCommand_, pieceFlag, capacity);
    // Skipped for earlier pieces, whose successors still need the provider, the status line and
    // the command.
    if (pieceFlag != kPieceMore) ForgetAnswer(piece);
  }
  handlerWork_.Set();
}

// After the last piece of an answer (fields_ held): the connection forgets
// its provider, its buffer (the piece owns it now), status line and command.
void TConnection::ForgetAnswer(const char* piece) {
  provider_ = nullptr;
  // When a piece was cut from the buffer, or a new command has allocated another one, buffer_
  // differs from the piece and must be kept.
  if (buffer_ == piece) {
    buffer_ = nullptr;
    bufferSize_ = 0;
    bufferCapacity_ = 0;
    writePos_ = 0;
  }
  statusLine_.clear();
  statusRead_ = false;
  lastCommand_.clear();
}

bool TConnection::TakeWaitingPiece(TRHandler* handler) {
  // Under the lock, so that Detach sees the piece either waiting or in the handler.
  std::lock_guard<std::mutex> w(handOff_);
  // The test and the clearing of handlerBusy_ share one lock with HandOver. Otherwise a piece
  // could be parked just after the handler found nothing waiting, and nobody would fetch it.
  if (!waiting_) {
    handlerBusy_ = false;
    return false;
  }
  // Moving it out empties the parking place for the next answer; the data now belong to the
  // handler.
  const std::unique_ptr<TWaitingPiece> p = std::move(waiting_);
  handler->Give(p->provider, p->data, p->length, p->dataOffset, std::move(p->response), std::move(p->param),
                p->pieceFlag, p->capacity);
  return true;
}

void TConnection::ConnectionReady() {
  // Everything is settled before the hook runs, because the hook may issue the next command at
  // once.
  reachedReady_ = true;
  SetState(kCsReady);
  if (auto hook = gConnectionReadyHook) hook(this);
}

// ---------------------------------------------------------------------------------------------
// The login dialogue and the answers of work requests

void TConnection::Fail() {
  SetState(kCsError);
  // StatusLineText locks fields_, so the caller must not hold that lock.
  Server->Log(StatusLineText());
  Terminate();
}

// A refused login is treated like a refused greeting: trying again at once would
// only be refused again (and may lock the account), so the server waits in "Error!"
// until its settings change or the user connects by hand.
void TConnection::RefuseLogin(const std::string& status) {
  Server->Log(status);
  if (Server->ConnectionCount() <= 1)
    Server->SetState(kSrvError);
  else
    Server->SetMaxConn(1);
  SetState(kCsError);
  Terminate();
}

// After the login: what the server offers (once per run), compression (on every
// connection), the overview format (once per run), then "help" on the first
// connection of the run. All of it in state 5, "Checking supported commands...".
void TConnection::AfterLogin() { NextLoginStep(TLoginStep::kCapabilities); }

// Takes the first step from `from` on that is still to be taken.
void TConnection::NextLoginStep(TLoginStep from) {
  // Only `code` opens the data block of these answers; any other is the status line alone.
  const auto send = [this](TLoginStep step, uint16_t code, const char* command) {
    // Stored before sending, because LoginStepAnswer recognises the answer by it.
    loginStep_ = step;
    {
      std::lock_guard<std::mutex> l(fields_);
      // A code of 0 stands for an answer of one line.
      multiLine_ = code != 0;
      multiLineCode_ = code;
      receiveMode_ = kRmPlain;
    }
    SetState(kCsHelp);
    SendLine(command);
  };
  // Asked first, because the answer tells the server object whether compression and the overview
  // format are on offer, on which the later steps depend.
  if (from <= TLoginStep::kCapabilities && !Server->CapabilitiesKnown())
    return send(TLoginStep::kCapabilities, 101, "capabilities");
  if (from <= TLoginStep::kCompress && Server->WantsCompression() && !socket_->Compressing())
    return send(TLoginStep::kCompress, 0, "COMPRESS DEFLATE");
  if (from <= TLoginStep::kOverviewFmt && Server->TakeOverviewFmtQuestion())
    return send(TLoginStep::kOverviewFmt, 215, "list overview.fmt");
  loginStep_ = TLoginStep::kHelp;
  // Later connections of the same run skip the help text, and with it the newsgroup list and the
  // date, and are ready at once.
  if (Server->HelpAsked()) {
    ConnectionReady();
    return;
  }
  Server->SetHelpAsked(true);
  {
    std::lock_guard<std::mutex> l(fields_);
    // No expected code is set here, so any status below 400 opens the data block.
    multiLine_ = true;
    receiveMode_ = kRmPlain;
  }
  SetState(kCsHelp);
  SendLine("help");
}

namespace {

std::string UpperText(std::string s) {
  // The cast is needed because toupper is undefined for negative values other than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The lines of a multi-line answer's text, trimmed of blanks and line ends.
std::vector<std::string> AnswerLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    size_t b = pos, e = eol;
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == '\r' || text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    // Lines that are empty after trimming are left out, so each line returned has at least one
    // word.
    if (e > b) lines.push_back(text.substr(b, e - b));
    pos = eol + 1;
  }
  return lines;
}

// The blank-separated words of a line.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < line.size()) {
    const size_t b = line.find_first_not_of(" \t", pos);
    if (b == std::string::npos) break;
    // Without another blank the search gives npos, which min turns into the end of the line.
    const size_t e = std::min(line.find_first_of(" \t", b), line.size());
    words.push_back(line.substr(b, e - b));
    pos = e;
  }
  return words;
}

}  // namespace

void TConnection::LoginStepAnswer(uint16_t c, const std::string& status, const std::string& data) {
  switch (loginStep_) {
    case TLoginStep::kCapabilities: {
      bool compress = false, overviewFmt = false;
      if (c == 101) {
        for (const std::string& line : AnswerLines(data)) {
          const std::vector<std::string> w = Words(UpperText(line));
          if (w.empty()) continue;
          // Looks from the second word on, so the keyword itself cannot match; "LIST ACTIVE
          // OVERVIEW.FMT" has OVERVIEW.FMT.
          const auto has = [&w](const char* word) { return std::find(w.begin() + 1, w.end(), word) != w.end(); };
          if (w[0] == "COMPRESS" && has("DEFLATE")) compress = true;
          if (w[0] == "LIST" && has("OVERVIEW.FMT")) overviewFmt = true;
        }
      }
      // Without an answer the server is taken to offer none of them.
      Server->SetCapabilities(compress, overviewFmt);
      break;
    }
    case TLoginStep::kCompress:
      if (c == 206) {
        // Whatever follows the status line is the start of the server's compressed stream.
        if (!socket_->StartCompression(data.data(), data.size())) Server->CompressionFailed("zlib cannot start");
      } else {
        // A refusal is not fatal: the login goes on uncompressed with the next step.
        Server->CompressionFailed("\"COMPRESS DEFLATE\" was answered " + status);
      }
      break;
    case TLoginStep::kOverviewFmt:
      // The server's own line count is ":lines"; servers older than RFC 3977 (INN among
      // them) name the same field "Lines:".
      if (c == 215)
        for (const std::string& line : AnswerLines(data))
          if (const std::string u = UpperText(line); u == ":LINES" || u == "LINES:")
            Server->MoveLinesSource(kLinesHeader, kLinesMetaFirst);
      break;
    case TLoginStep::kHelp:
      break;
  }
  // Relies on the values of TLoginStep being consecutive in the order in which the steps are
  // taken.
  NextLoginStep(static_cast<TLoginStep>(static_cast<uint8_t>(loginStep_) + 1));
}

// "newgroups" with the last list date in the form the help text asks for.
void TConnection::SendNewsgroups() {
  // Two-digit years are the default and stay in use when the help text has no line about the
  // command.
  bool fourDigits = false;
  if (helpCode_ == 100) {
    size_t at = helpText_.find("newgroups");
    if (at == std::string::npos) at = helpText_.find("NEWGROUPS");
    if (at != std::string::npos) {
      // Cuts out the one line that names the command, so that a date format mentioned for another
      // command does not count. "newgroups yyyymmdd hhmmss" selects four digits.
      const size_t b = helpText_.rfind('\n', at);
      const size_t begin = b == std::string::npos ? 0 : b + 1;
      const size_t e = helpText_.find('\n', at);
      const std::string line = helpText_.substr(begin, e == std::string::npos ? std::string::npos : e - begin);
      fourDigits = line.find("yyyymmdd") != std::string::npos || line.find("YYYYMMDD") != std::string::npos;
    }
  }
  // The stored date is the server's clock from its "date" answer, which is UTC;
  // without "GMT" a server reads the date as its local time and, west of UTC,
  // skips the groups created in between.
  SendLine("newgroups " + NewgroupsDateText(Server->LastListDate(), fourDigits) + " GMT");
}

// The server's clock from a "111 YYYYMMDDhhmmss" line; false when it is not one.
static bool ParseDateAnswer(const std::string& s, TDateTime& out) {
  // Three digits of code, a blank and 14 digits of date and time make 18 characters.
  if (s.size() < 18) return false;
  for (size_t i = 4; i < 18; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  // The loop above admitted only digits, so stoi cannot throw here.
  const auto num = [&](size_t pos, size_t len) { return std::stoi(s.substr(pos, len)); };
  const TDateParts p{num(4, 4), num(8, 2), num(10, 2), num(12, 2), num(14, 2), num(16, 2)};
  // Second 60 is let through, as it occurs in a leap second.
  if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > 31 || p.hour > 23 || p.minute > 59 || p.second > 60)
    return false;
  out = EncodeDateTime(p);
  return true;
}

void TConnection::ProcessAnswer() {
  uint16_t c;
  std::string status;
  char* text;
  size_t textLength, dataOffset, capacity;
  uint8_t flag;
  {
    std::lock_guard<std::mutex> l(fields_);
    TConnStatus& rec = gConnStatus[Slot];
    // The total is set to what was received, so the progress shows a finished answer even if the
    // estimate was wrong.
    rec.TotalExpected = rec.CountDone.load();
    // Back to single-line answers; a step that expects a data block must ask for it again before
    // it sends.
    multiLine_ = false;
    multiLineCode_ = 0;
    c = statusCode_;
    status = statusLine_;
    text = buffer_;
    capacity = bufferCapacity_;
    textLength = textEnd_;
    dataOffset = pieceIndicator_ == 2 ? statusEnd_ : 0;
    flag = pieceIndicator_ == 2 ? kPieceWhole : kPieceLast;
    writePos_ = 0;
  }
  // Copies the text, and must be called before the next command, which reuses the buffer. An empty
  // data block can end before its start: "215 x\r\n.\r\n" has its text end at 5 and its data at 7,
  // which gives an empty string.
  const auto data = [&] {
    return dataOffset < textLength ? std::string(text + dataOffset, textLength - dataOffset) : std::string();
  };
  const bool onlyConnection = Server->ConnectionCount() <= 1;
  // The state says which question was pending, so each branch sets the new state before it sends
  // the next command.
  switch (State()) {
    case kCsConnected:  // greeting
      if (c == 200 || c == 201) {
        SetState(kCsSwitchingMode);
        Server->RaiseState(kSrvConnected);
        SendLine("mode reader");
      } else if (c == 400) {
        Server->SetMaxConn(1);
        Server->Log(status);
        if (Server->ConnectionCount() > 1 && !Server->IsFirstConnection(this)) {
          SetState(kCsError);
          Terminate();
        } else if (Server->HasFlag(kSfAutoRetry)) {
          // Makes ReceiveLoop return and Run wait for the retry period before it connects again.
          SetState(kCsRetrying);
          Server->RaiseState(kSrvRetrying);
        } else {
          SetState(kCsError);
          Terminate();
          if (onlyConnection) Server->SetState(kSrvError);
        }
      } else {
        Server->Log(status);
        if (onlyConnection)
          Server->SetState(kSrvError);
        else
          Server->SetMaxConn(1);
        SetState(kCsError);
        Terminate();
      }
      break;
    case kCsSwitchingMode:
      // A server that does not know the command answers 500, and one that wants a login first
      // answers 480; both can still be used.
      if (c == 200 || c == 201 || c == 480 || c == 500) {
        if (Server->HasFlag(kSfNeedsAuth)) {
          SetState(kCsAuthUser);
          SendLine("authinfo user " + Server->User());
        } else {
          AfterLogin();
        }
      } else {
        RefuseLogin(status);
      }
      break;
    case kCsAuthUser:
      if (c == 381 && Server->Pass().empty()) {
        // An empty password is never sent: the user must enter one (or enter an unreadable one again).
        Server->Log("The server asks for a password, and none is stored: enter it in the server's settings.");
        Server->SetState(kSrvError);
        SetState(kCsError);
        Terminate();
      } else if (c == 381) {
        SetState(kCsAuthPass);
        SendLine("authinfo pass " + Server->Pass());
      } else if (c == 281) {
        AfterLogin();  // accepted without a password
      } else {
        RefuseLogin(status);
      }
      break;
    case kCsAuthPass:
      if (c == 281)
        AfterLogin();
      else
        RefuseLogin(status);
      break;
    case kCsHelp:
      if (loginStep_ != TLoginStep::kHelp) {
        LoginStepAnswer(c, status, data());
        break;
      }
      helpCode_ = c;
      helpText_ = data();
      if (!gGroupListProvider) {
        ConnectionReady();  // no newsgroup list to update
        break;
      }
      {
        std::lock_guard<std::mutex> l(fields_);
        multiLine_ = true;
        receiveMode_ = kRmPlain;
        // Set by hand because the login uses SendLine directly and not Request.
        provider_ = gGroupListProvider;
      }
      SetState(kCsGroupList);
      // Without a date of an earlier list the whole list is fetched, otherwise only the groups
      // created since then.
      if (Server->LastListDate() != 0)
        SendNewsgroups();
      else
        SendLine("list");
      helpText_.clear();
      break;
    case kCsGroupList:
      // 215 answers "list" and 231 answers "newgroups"; both bring group names, one to a line.
      if (c == 215 || c == 231) {
        try {
          HandOver(text, textLength, flag, dataOffset, capacity);
        } catch (const std::exception& e) {
          Log(std::string("Exception ") + e.what() + "!");
          Terminate();
          break;
        }
        // The buffer now belongs to the handler or the parked piece, so SendLine allocates another
        // for this command.
        SetState(kCsDate);
        SendLine("date");
      } else {
        Fail();
      }
      break;
    case kCsDate: {
      // The list answer is merged on the handler thread: it is in the newsgroup
      // list before the date that stands for it is kept and before "Ready".
      if (handler_) {
        handlerIdle_.Wait();
        // The wait used up the idle signal; it is given back, or the next HandOver would wait
        // forever.
        handlerIdle_.Set();
      }
      TDateTime d = 0;
      // Without a usable answer the local clock in UTC stands in, so that the next login can still
      // ask for just the new groups.
      if (!(c == 111 && ParseDateAnswer(status, d))) d = NowUtcDateTime();
      Server->SetLastListDate(d);
      ConnectionReady();
      break;
    }
    case kCsSelectGroup:
    case kCsHeaders:
    case kCsArticle:
      // With the provider detached nobody wants the answer any more, and the connection is simply
      // free again.
      if (provider_.load())
        HandOver(text, textLength, flag, dataOffset, capacity);
      else
        ConnectionReady();
      break;
    default:
      break;
  }
  std::lock_guard<std::mutex> l(fields_);
  if (buffer_ == text && statusLine_ == status) {
    // Nothing new was sent meanwhile: the status line of this answer is done.
    statusRead_ = false;
  }
}

}  // namespace skerry
