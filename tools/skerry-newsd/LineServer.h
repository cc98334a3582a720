#pragma once

// A line-oriented TCP server: one listening socket, one thread per connection,
// optional TLS, bounded command lines and buffered replies. The protocol lives
// in a TSession that the server creates for every connection.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace skerry::newsd {

// The longest command line a client may send (CR LF not counted).
inline constexpr size_t kMaxLineLength = 1024 * 1024;

// The transport of one connection as the session sees it.
class TConnIo {
 public:
  enum class TRead { kLine, kTooLong, kClosed, kIdle };

  TConnIo(int fd, SSL* ssl, int idleSeconds);
  ~TConnIo();
  TConnIo(const TConnIo&) = delete;
  TConnIo& operator=(const TConnIo&) = delete;

  // The next line without its CR LF (a bare LF ends a line too). kTooLong: the
  // line exceeded kMaxLineLength; the rest of it has been read and dropped.
  TRead ReadLine(std::string& line);
  // Queues bytes; they are sent when the buffer fills or on Flush.
  void Write(std::string_view bytes);
  // Sends what is queued; false when the peer is gone.
  bool Flush();
  bool Failed() const { return failed_; }
  // Bytes queued and not yet sent.
  size_t Pending() const { return out_.size(); }

  // From here on both directions are one raw DEFLATE stream each (COMPRESS
  // DEFLATE, RFC 8054): what is queued now is sent as it is first, every Flush
  // ends with a sync flush, and bytes the client sent after the command are
  // inflated. `level` is zlib's compression level. False when zlib cannot start.
  bool StartCompression(int level);
  bool Compressing() const { return zip_ != nullptr; }

 private:
  bool Fill();
  bool SendRaw(const char* data, size_t n);
  bool Inflate();  // what waits of the client's stream into in_; false when it is broken

  struct TZip;
  std::unique_ptr<TZip> zip_;

  int fd_;
  SSL* ssl_;
  int idleSeconds_;
  bool failed_ = false;
  std::string in_;
  size_t inPos_ = 0;
  std::string out_;
};

class TSession {
 public:
  virtual ~TSession() = default;
  // Runs the dialogue until the client or the session ends it.
  virtual void Run(TConnIo& io) = 0;
};

struct TListenOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;  // 0 = a free port
  std::string certFile, keyFile;  // both set = every connection speaks TLS
  int maxConnections = 256;
  int idleSeconds = 600;
  // Sent (with CR LF) to a client beyond maxConnections before it is closed.
  std::string busyGreeting = "400 too many connections, try again later";
};

class TLineServer {
 public:
  using TFactory = std::function<std::unique_ptr<TSession>()>;

  TLineServer(TListenOptions options, TFactory factory);
  ~TLineServer();  // Stop()
  TLineServer(const TLineServer&) = delete;
  TLineServer& operator=(const TLineServer&) = delete;

  // Binds, listens and starts accepting; throws std::runtime_error with the reason.
  void Start();
  uint16_t Port() const { return port_; }
  // Closes the listener and every connection, and waits for their threads.
  void Stop();
  int OpenConnections() const { return open_.load(); }
  uint64_t AcceptedConnections() const { return accepted_.load(); }

 private:
  struct TConn {
    int fd = -1;
    std::thread thread;
    bool done = false;
  };
  void AcceptLoop();
  void Serve(TConn* conn);
  void ReapFinished();

  TListenOptions options_;
  TFactory factory_;
  SSL_CTX* ctx_ = nullptr;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> open_{0};
  std::atomic<uint64_t> accepted_{0};
  std::thread acceptThread_;
  std::mutex mutex_;
  std::list<TConn> conns_;
};

}  // namespace skerry::newsd
