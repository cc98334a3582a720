/*
 * Accepts TCP connections and runs a session for each admitted one on its own thread, over a
 * buffered transport with optional TLS and compression. Start sets up the listener and launches
 * AcceptLoop, which passes sockets to Serve; Serve does the handshake, runs the session and closes
 * the socket. Input goes through Fill, and Inflate when compressing, into in_, where ReadLine cuts
 * lines; output gathers in out_ until Flush. A broken connection sets failed_ for good. mutex_
 * guards the connection list and its done flags, and Stop joins the accept thread before the
 * connection threads.
 */
#include "LineServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace skerry::newsd {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kFlushAt = 256 * 1024;

// Takes the oldest queued OpenSSL error and empties the rest of the queue, so that a later failure
// is not reported with a stale text.
std::string TlsErrorText() {
  char buf[256];
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown TLS error";
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TConnIo

struct TConnIo::TZip {
  z_stream in{}, out{};
  bool inReady = false, outReady = false;
  std::string raw;     // received and not yet inflated (in.next_in points into it)
  std::string packed;  // compressed output of one Flush
  // The flags matter when only the first of the two init calls succeeded: a stream that was not
  // set up must not be ended.
  ~TZip() {
    if (inReady) inflateEnd(&in);
    if (outReady) deflateEnd(&out);
  }
};

TConnIo::TConnIo(int fd, SSL* ssl, int idleSeconds) : fd_(fd), ssl_(ssl), idleSeconds_(idleSeconds) {}
TConnIo::~TConnIo() = default;

bool TConnIo::StartCompression(int level) {
  // The flush comes before zip_ is set, so what is queued still leaves uncompressed. A second call
  // returns false and does not touch the running streams.
  if (zip_ || !Flush()) return false;
  auto z = std::make_unique<TZip>();
  // Negative window bits select raw DEFLATE without a zlib header, here with a 32 KiB window. The
  // streams are set up at their final place on the heap, because zlib's state points back to its
  // z_stream.
  if (inflateInit2(&z->in, -15) != Z_OK) return false;
  z->inReady = true;
  if (deflateInit2(&z->out, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  z->outReady = true;
  zip_ = std::move(z);
  // What the client sent behind the command is already compressed.
  zip_->raw = in_.substr(inPos_);
  in_.clear();
  inPos_ = 0;
  zip_->in.next_in = reinterpret_cast<Bytef*>(zip_->raw.data());
  zip_->in.avail_in = static_cast<uInt>(zip_->raw.size());
  if (zip_->in.avail_in > 0 && !Inflate()) failed_ = true;
  return true;
}

// Inflates what is waiting into in_, at most about 1 MiB at a time (the rest waits
// for the next Fill), so that a small input cannot fill the memory at once.
bool TConnIo::Inflate() {
  z_stream& z = zip_->in;
  size_t made = 0;
  while (z.avail_in > 0 && made < kMaxLineLength) {
    const size_t old = in_.size();
    in_.resize(old + kReadChunk);
    z.next_out = reinterpret_cast<Bytef*>(in_.data() + old);
    z.avail_out = static_cast<uInt>(kReadChunk);
    const int r = inflate(&z, Z_SYNC_FLUSH);
    const size_t got = kReadChunk - z.avail_out;
    in_.resize(old + got);
    made += got;
    // Z_BUF_ERROR only means that no progress was possible. Other results, the end of the client's
    // stream included, make the caller treat the connection as broken.
    if (r != Z_OK && r != Z_BUF_ERROR) return false;
    if (got == 0 && r == Z_BUF_ERROR) break;
  }
  return true;
}

// Gets more bytes into in_, from left-over compressed input first and then from the socket. False
// without failed_ means that the idle time ran out, a difference ReadLine relies on. True does not
// promise new bytes: a fragment of compressed data may yield nothing yet.
bool TConnIo::Fill() {
  if (failed_) return false;
  if (inPos_ > 0 && inPos_ == in_.size()) {
    in_.clear();
    inPos_ = 0;
  }
  if (zip_ && zip_->in.avail_in > 0) {
    // Input left from the last time first: the socket may have nothing more to say.
    if (Inflate()) return true;
    failed_ = true;
    return false;
  }
  // Bytes that OpenSSL has already decrypted no longer make the socket readable, so poll could
  // wait while a whole command is at hand.
  if (!(ssl_ && SSL_pending(ssl_) > 0)) {
    pollfd p{fd_, POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, idleSeconds_ > 0 ? idleSeconds_ * 1000 : -1);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;  // idle: the caller sees no new bytes
    if (r < 0) {
      failed_ = true;
      return false;
    }
  }
  const size_t old = in_.size();
  char* dest;
  if (zip_) {
    // Overwriting raw is possible only because avail_in is 0 here; otherwise the branch above has
    // returned.
    zip_->raw.resize(kReadChunk);
    dest = zip_->raw.data();
  } else {
    in_.resize(old + kReadChunk);
    dest = in_.data() + old;
  }
  long n;
  do {
    n = ssl_ ? SSL_read(ssl_, dest, static_cast<int>(kReadChunk)) : ::recv(fd_, dest, kReadChunk, 0);
  } while (n < 0 && !ssl_ && errno == EINTR);
  if (n <= 0) {
    if (!zip_) in_.resize(old);
    failed_ = true;
    return false;
  }
  if (zip_) {
    zip_->in.next_in = reinterpret_cast<Bytef*>(zip_->raw.data());
    zip_->in.avail_in = static_cast<uInt>(n);
    if (!Inflate()) {
      failed_ = true;
      return false;
    }
    return true;
  }
  in_.resize(old + static_cast<size_t>(n));
  return true;
}

// Searches in_ for a LF and calls Fill until there is one. tooLong remembers that the start of the
// line was dropped, so the LF that comes at last ends the skipping and yields no line.
TConnIo::TRead TConnIo::ReadLine(std::string& line) {
  bool tooLong = false;
  for (;;) {
    const char* begin = in_.data() + inPos_;
    const size_t avail = in_.size() - inPos_;
    const void* lf = avail ? std::memchr(begin, '\n', avail) : nullptr;
    if (lf) {
      size_t len = static_cast<size_t>(static_cast<const char*>(lf) - begin);
      inPos_ += len + 1;
      if (tooLong) return TRead::kTooLong;
      if (len > 0 && begin[len - 1] == '\r') --len;
      if (len > kMaxLineLength) return TRead::kTooLong;
      line.assign(begin, len);
      return TRead::kLine;
    }
    // The extra byte leaves room for the CR of a line of exactly the limit whose LF has not come
    // yet.
    if (avail > kMaxLineLength + 1) {
      // Drop what has come of the over-long line and keep reading to its end.
      tooLong = true;
      in_.clear();
      inPos_ = 0;
    } else if (inPos_ > 0 && avail < in_.size() / 2) {
      // This moves fewer bytes than were consumed: with 100 bytes in in_ and inPos_ at 60, the 40
      // unread ones go to the front.
      in_.erase(0, inPos_);
      inPos_ = 0;
    }
    if (!Fill()) {
      if (failed_) return TRead::kClosed;
      // A line whose start was dropped cannot be resumed, so idling in it ends the connection.
      // Otherwise the part received stays in in_ for the next call.
      return tooLong ? TRead::kClosed : TRead::kIdle;
    }
  }
}

void TConnIo::Write(std::string_view bytes) {
  if (failed_) return;
  out_.append(bytes);
  if (out_.size() >= kFlushAt) Flush();
}

bool TConnIo::SendRaw(const char* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    long w;
    if (ssl_) {
      // SSL_write takes an int length, so one call gets at most 1 GiB and the loop sends the rest.
      w = SSL_write(ssl_, data + done, static_cast<int>(std::min<size_t>(n - done, 1 << 30)));
    } else {
      w = ::send(fd_, data + done, n - done, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
    }
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

bool TConnIo::Flush() {
  if (failed_) return false;
  // An empty queue does not reach deflate, so a Flush with nothing to send puts no sync marker on
  // the wire.
  if (zip_ && !out_.empty()) {
    z_stream& z = zip_->out;
    z.next_in = reinterpret_cast<Bytef*>(out_.data());
    z.avail_in = static_cast<uInt>(out_.size());
    std::string& packed = zip_->packed;
    do {
      const size_t old = packed.size();
      packed.resize(old + kReadChunk);
      z.next_out = reinterpret_cast<Bytef*>(packed.data() + old);
      z.avail_out = static_cast<uInt>(kReadChunk);
      if (deflate(&z, Z_SYNC_FLUSH) == Z_STREAM_ERROR) failed_ = true;
      // Keeps only what deflate wrote. A completely filled chunk may mean that more output is
      // waiting, so the loop goes on until a chunk has room left.
      packed.resize(old + kReadChunk - z.avail_out);
    } while (!failed_ && (z.avail_out == 0 || z.avail_in > 0));
    if (!failed_ && !SendRaw(packed.data(), packed.size())) failed_ = true;
    packed.clear();
  } else if (!out_.empty() && !SendRaw(out_.data(), out_.size())) {
    failed_ = true;
  }
  out_.clear();
  return !failed_;
}

// ---------------------------------------------------------------------------------------------
// TLineServer

TLineServer::TLineServer(TListenOptions options, TFactory factory)
    : options_(std::move(options)), factory_(std::move(factory)) {}

TLineServer::~TLineServer() {
  // The connection threads use ctx_, so they must have ended before it is freed.
  Stop();
  if (ctx_) SSL_CTX_free(ctx_);
}

void TLineServer::Start() {
  // A peer that goes away mid-answer must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  if (!options_.certFile.empty() || !options_.keyFile.empty()) {
    if (options_.certFile.empty() || options_.keyFile.empty())
      throw std::runtime_error("TLS needs both a certificate and a key");
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_) throw std::runtime_error("cannot create the TLS context: " + TlsErrorText());
    if (SSL_CTX_use_certificate_chain_file(ctx_, options_.certFile.c_str()) != 1)
      throw std::runtime_error("cannot load the certificate " + options_.certFile + ": " + TlsErrorText());
    if (SSL_CTX_use_PrivateKey_file(ctx_, options_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("cannot load the key " + options_.keyFile + ": " + TlsErrorText());
    if (SSL_CTX_check_private_key(ctx_) != 1)
      throw std::runtime_error("the key does not belong to the certificate: " + TlsErrorText());
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const std::string port = std::to_string(options_.port);
  const int gai = ::getaddrinfo(options_.address.empty() ? nullptr : options_.address.c_str(), port.c_str(), &hints,
                                &res);
  if (gai != 0) throw std::runtime_error("cannot resolve " + options_.address + ": " + ::gai_strerror(gai));
  std::string error = "no address";
  for (addrinfo* a = res; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The first address that can be bound and listened on is used; later ones are not tried.
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 128) == 0) {
      listenFd_ = fd;
      break;
    }
    error = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(res);
  if (listenFd_ < 0)
    throw std::runtime_error("cannot listen on " + options_.address + " port " + port + ": " + error);
  // Asks the socket for its port, because with options_.port 0 the system has chosen one.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len);
  port_ = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  // The pipe must exist before the accept thread starts, since that thread polls its read end.
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void TLineServer::Stop() {
  // Only the first call does the work. stopping_ is not cleared again, so a stopped server cannot
  // resume accepting.
  if (stopping_.exchange(true)) return;
  if (wakeFds_[1] >= 0) {
    const char c = 'x';
    [[maybe_unused]] auto w = ::write(wakeFds_[1], &c, 1);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    // Serve closes its socket and sets done under this same lock, so shutdown cannot hit a
    // descriptor number that has been reused. The shutdown wakes threads that wait for their
    // client.
    std::lock_guard<std::mutex> l(mutex_);
    for (auto& c : conns_)
      if (!c.done) ::shutdown(c.fd, SHUT_RDWR);
  }
  // No thread is added any more; join them all outside the lock.
  for (auto& c : conns_)
    if (c.thread.joinable()) c.thread.join();
  conns_.clear();
  for (int& fd : wakeFds_)
    if (fd >= 0) ::close(std::exchange(fd, -1));
  if (listenFd_ >= 0) ::close(std::exchange(listenFd_, -1));
}

// Moves finished entries out of conns_ under the lock and joins them without it. A thread whose
// done is set has little more to do than lower open_, so the join is short.
void TLineServer::ReapFinished() {
  std::list<TConn> finished;
  {
    std::lock_guard<std::mutex> l(mutex_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), conns_, it);
      it = next;
    }
  }
  for (auto& c : finished) c.thread.join();
}

void TLineServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    // The timeout of one second lets finished threads be joined even when no new client comes.
    if (::poll(p, 2, 1000) <= 0) {
      ReapFinished();
      continue;
    }
    if (p[1].revents) break;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ReapFinished();
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++accepted_;
    // Only this thread raises open_, so the count cannot pass the limit between the test and the
    // increment. With TLS no greeting is sent, as plain text ahead of the handshake would mean
    // nothing to the client.
    if (open_.load() >= options_.maxConnections) {
      if (!ctx_) {
        const std::string busy = options_.busyGreeting + "\r\n";
        [[maybe_unused]] auto w = ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
      }
      ::close(fd);
      continue;
    }
    ++open_;
    // The lock is held until c.thread is stored, so even a very short session cannot set done
    // before that. A std::list keeps its elements in place, so the pointer given to Serve stays
    // valid while other entries come and go.
    std::lock_guard<std::mutex> l(mutex_);
    TConn& c = conns_.emplace_back();
    c.fd = fd;
    c.thread = std::thread([this, conn = &c] { Serve(conn); });
  }
}

void TLineServer::Serve(TConn* conn) {
  SSL* ssl = nullptr;
  bool ok = true;
  if (ctx_) {
    // The handshake may not hang a thread for ever.
    timeval tv{30, 0};
    ::setsockopt(conn->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, conn->fd);
    ok = SSL_accept(ssl) == 1;
    ERR_clear_error();
    // A zero timeout lifts the limit again; from here on the poll in Fill measures the idle time.
    tv = timeval{0, 0};
    ::setsockopt(conn->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  if (ok) {
    try {
      // io and session live inside this block, so both are gone before ssl is freed below. The
      // session, made last, is destroyed first and may use io until then.
      TConnIo io(conn->fd, ssl, options_.idleSeconds);
      std::unique_ptr<TSession> session = factory_();
      session->Run(io);
      // Sends what the session left queued, such as a last reply written just before it returned.
      io.Flush();
    } catch (const std::exception&) {
      // A session that fails ends its connection only.
    }
  }
  if (ssl) {
    if (ok) SSL_shutdown(ssl);
    SSL_free(ssl);
    ERR_clear_error();
  }
  {
    std::lock_guard<std::mutex> l(mutex_);
    ::close(conn->fd);
    conn->done = true;
  }
  --open_;
}

}  // namespace skerry::newsd
