/*
 * Carries one server connection over a non-blocking socket, optionally through TLS and then
 * DEFLATE. The order of calls is Create, Connect, StartTls if wanted, then StartCompression if
 * agreed; Close undoes them all, and Create starts with it. Incoming bytes go from RecvRaw through
 * inflate in Recv, outgoing ones from deflate in Send to SendRaw. ioLock_ guards the SSL object,
 * which reading and sending share. Waits for connecting, the handshake and incoming data also
 * watch the eventfd wake_, so that Wake can cut them short. Socket failures are reported as the
 * numeric codes that SocketCodeFromErrno yields.
 */
#include "nntp/Transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "nntp/Connection.h"

namespace skerry {

// Slot in which StartTls stores the TTransport pointer of an SSL object, so that
// TransportVerifyCallback can find its way back. One index serves the whole process and is
// allocated once.
static int sExIndex = -1;
static std::once_flag sExOnce;

// The two DEFLATE streams of a compressing connection.
struct TTransport::TZip {
  // zlib's internal state points back to its z_stream, so these must stay at one address after
  // initialisation; the struct is therefore held by pointer and never copied.
  z_stream in{}, out{};
  // Set after each init succeeds, so that the destructor ends just the streams that were really
  // set up, even when StartCompression gives up halfway.
  bool inReady = false, outReady = false;
  std::vector<unsigned char> raw;  // received, not yet inflated: raw[rawPos, rawEnd)
  size_t rawPos = 0, rawEnd = 0;
  bool outputLeft = false;  // the last inflate filled its output: more may be waiting
  bool needInput = false;   // the bytes in raw cannot be inflated before more arrive
  bool ended = false;       // the server ended its stream
  std::string error;
  std::vector<unsigned char> sendBuf;
  ~TZip() {
    if (inReady) inflateEnd(&in);
    if (outReady) deflateEnd(&out);
  }
};

static constexpr size_t kRawChunk = 64 * 1024;

// If eventfd fails, wake_ is negative and the polls watch the socket alone; a stop request is then
// noticed when the current step runs out.
TTransport::TTransport() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// wake_ belongs to the object and not to one connection: Close leaves it open, so a transport can
// be connected again.
TTransport::~TTransport() {
  Close();
  if (wake_ >= 0) ::close(wake_);
}

void TTransport::Wake() {
  if (wake_ < 0) return;
  const uint64_t one = 1;
  // Never read back: the eventfd stays readable. A full counter (EAGAIN) is readable too.
  [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

// Returns true if woken and false if the time ran out. As the eventfd is not drained, each call
// after a Wake returns true at once.
bool TTransport::Pause(uint32_t timeoutMs) {
  if (wake_ < 0) {
    ::poll(nullptr, 0, static_cast<int>(timeoutMs));
    return false;
  }
  pollfd p{wake_, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(timeoutMs)) > 0;
}

// Accepts numeric addresses only, IPv4 first and then IPv6; there is no name lookup here. An IPv6
// address with a zone such as "%eth0" fails, because inet_pton takes none.
static bool ToSockaddr(const std::string& address, uint16_t port, sockaddr_storage& sa, socklen_t& len) {
  std::memset(&sa, 0, sizeof sa);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&sa);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&sa);
  if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

int TTransport::Create(const std::string& numericAddress) {
  // TLS writes go through write(), which raises SIGPIPE on a connection the
  // server has closed; the program handles that as a send error instead.
  static std::once_flag noSigpipe;
  std::call_once(noSigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });
  Close();
  // A colon occurs in IPv6 addresses but never in dotted IPv4 ones, so it is enough to choose the
  // family. Connect must get an address of the same family.
  const int family = numericAddress.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return SocketCodeFromErrno(errno);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = fd;
  return 0;
}

// Returns 0, kStopped or an error code, waiting up to `steps` polls of stepMs each: 40 steps of
// 250 ms make about 10 seconds, then 10060. `stop` is read before each poll, so stepMs limits the
// delay of a stop without a Wake.
int TTransport::Connect(const std::string& numericAddress, uint16_t port, const std::atomic<bool>& stop,
                        uint32_t stepMs, uint32_t steps) {
  sockaddr_storage sa;
  socklen_t len;
  if (!ToSockaddr(numericAddress, port, sa, len)) return 10022;
  const int fd = fd_;
  if (fd < 0) return 10038;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return SocketCodeFromErrno(errno);
  for (uint32_t i = 0; i < steps; ++i) {
    if (stop.load()) return kStopped;
    pollfd p[2] = {{fd, POLLOUT, 0}, {wake_, POLLIN, 0}};
    int r = ::poll(p, wake_ >= 0 ? 2 : 1, static_cast<int>(stepMs));
    if (r < 0 && errno != EINTR) return SocketCodeFromErrno(errno);
    if (r > 0 && p[0].revents == 0) continue;  // woken: the stop flag is checked above
    if (r > 0) {
      // The socket also becomes writable when connecting has failed; SO_ERROR tells the two apart.
      int soerr = 0;
      socklen_t sl = sizeof soerr;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl);
      return soerr == 0 ? 0 : SocketCodeFromErrno(soerr);
    }
  }
  return 10060;
}

// Returns 64 upper-case digits, or "" for anything else. Colons are optional at each pair
// boundary: "AB:CD" and "ABCD" read alike, while "A:BC" fails at the colon because one digit is
// half a pair. The length is tested last, so a well-formed but short text fails too.
std::string TTransport::NormalizeFingerprint(const std::string& text) {
  std::string hex;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') {
      // only between byte pairs
      if (hex.empty() || hex.size() % 2 != 0 || i + 1 == text.size() || text[i + 1] == ':') return {};
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return hex.size() == 64 ? hex : std::string();
}

static std::string NameText(const X509_NAME* name) {
  std::string text;
  BIO* bio = BIO_new(BIO_s_mem());
  // Without the ESC_MSB flag, letters beyond ASCII stay readable UTF-8 instead of becoming
  // backslash escapes. The text belongs to the BIO and must be copied before BIO_free.
  if (!bio) return text;
  if (X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    if (n > 0 && data) text.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return text;
}

// OpenSSL calls this for the certificates of the chain; returning 0 ends the handshake. A problem
// may concern an issuer further up, yet the digest is taken from the server's own certificate, as
// that is what a pin names. Setting X509_V_OK keeps an overridden problem out of
// SSL_get_verify_result.
int TransportVerifyCallback(int preverifyOk, X509_STORE_CTX* store) {
  if (preverifyOk) return 1;
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* self = ssl ? static_cast<TTransport*>(SSL_get_ex_data(ssl, sExIndex)) : nullptr;
  if (!self) return 0;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  const bool digest = leaf && X509_digest(leaf, EVP_sha256(), md, &mdLen) == 1 && mdLen == 32;
  // A certificate the user pinned is trusted whatever its chain and name.
  if (digest && self->pinned_ && std::memcmp(md, self->pin_, 32) == 0) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  // Kept so that the user can look at it and decide to trust it.
  if (digest && self->rejected_.sha256.empty()) {
    // Two digits per byte, high half first: 0xAB becomes "AB". This is the form
    // NormalizeFingerprint produces, so the text can be used as a pin unchanged.
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned i = 0; i < 32; ++i) {
      self->rejected_.sha256 += kHex[md[i] >> 4];
      self->rejected_.sha256 += kHex[md[i] & 15];
    }
    self->rejected_.subject = NameText(X509_get_subject_name(leaf));
    self->rejected_.issuer = NameText(X509_get_issuer_name(leaf));
  }
  return 0;
}

// Must directly follow the failed call, with errno untouched, because SSL_get_error and the error
// queue describe the latest operation of this thread. A queued error is the most exact reason, so
// it comes before the errno text; a failed verification is added in brackets. The queue is emptied
// at the end so that it cannot colour the next call.
std::string TTransport::TlsErrorText(int sslResult) {
  const int kind = SSL_get_error(ssl_, sslResult);
  std::string reason;
  if (unsigned long e = ERR_peek_last_error()) {
    const char* r = ERR_reason_error_string(e);
    reason = r ? r : "error " + std::to_string(ERR_GET_REASON(e));
  } else if (kind == SSL_ERROR_SYSCALL) {
    reason = errno != 0 ? SocketErrorName(SocketCodeFromErrno(errno)) : "connection closed by the server";
  } else if (kind == SSL_ERROR_ZERO_RETURN) {
    reason = "connection closed by the server";
  } else {
    reason = "error " + std::to_string(kind);
  }
  const long verify = SSL_get_verify_result(ssl_);
  if (verify != X509_V_OK) reason += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
  ERR_clear_error();
  return reason;
}

// Returns "" on success, otherwise the text for the user. It needs the connected socket of Create
// and Connect, and ssl_ and ctx_ must be null, since they are overwritten without being freed.
// After a failure they stay set until Close.
std::string TTransport::StartTls(const std::string& host, const std::string& pinHex, const std::atomic<bool>& stop,
                                 uint32_t stepMs, uint32_t steps) {
  std::call_once(sExOnce, [] { sExIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
  std::lock_guard<std::mutex> l(ioLock_);
  ERR_clear_error();
  pinned_ = false;
  // Emptied for each handshake, because the callback records a certificate only while this is
  // empty.
  rejected_ = TCertDetails{};
  if (!pinHex.empty()) {
    const std::string hex = NormalizeFingerprint(pinHex);
    if (hex.empty()) return "TLS handshake failed: CertSHA256 is not a SHA-256 fingerprint (64 hexadecimal digits)";
    // Two digits make one byte: "AB" gives 171. NormalizeFingerprint has ensured 64 digits, so
    // substr and stoi cannot throw.
    for (size_t i = 0; i < 32; ++i) pin_[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    pinned_ = true;
  }
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ctx_) return "TLS handshake failed: cannot create the TLS context";
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // A server that drops the connection without a TLS close message is then reported as an ordinary
  // end, which RecvRaw returns as 0.
  SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_default_verify_paths(ctx_);
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, TransportVerifyCallback);
  ssl_ = SSL_new(ctx_);
  if (!ssl_) return "TLS handshake failed: cannot create the TLS session";
  SSL_set_ex_data(ssl_, sExIndex, this);
  in6_addr a6;
  in_addr a4;
  // An address is compared with the IP entries of the certificate and sent without SNI, which
  // carries host names only. A name is sent as SNI, so that the server can choose its certificate,
  // and is then compared with the names in it.
  const bool numeric = inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
  if (numeric) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    SSL_set1_host(ssl_, host.c_str());
  }
  SSL_set_fd(ssl_, fd_);
  // Only a poll that times out uses up a step. Handshake traffic does not, so the limit applies to
  // silence and not to the number of round trips.
  for (uint32_t i = 0; i < steps;) {
    if (stop.load()) return "TLS handshake failed: connection stopped";
    errno = 0;
    const int r = SSL_connect(ssl_);
    if (r == 1) return {};
    const int kind = SSL_get_error(ssl_, r);
    if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) return "TLS handshake failed: " + TlsErrorText(r);
    pollfd p[2] = {{fd_, static_cast<short>(kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0}, {wake_, POLLIN, 0}};
    if (::poll(p, wake_ >= 0 ? 2 : 1, static_cast<int>(stepMs)) == 0) ++i;
  }
  return "TLS handshake failed: " + SocketErrorName(10060);
}

// Returns 1 when Recv is worth calling, 0 after a timeout, signal or wake, and -1 with `err` set.
// Data already held in memory is checked first, since poll knows only the socket. Bytes marked
// needInput do not count: Recv could do nothing with them, and the caller would spin.
int TTransport::WaitReadable(uint32_t timeoutMs, int& err) {
  // Inflated bytes may be waiting without anything new on the socket.
  if (zip_ && ((zip_->rawPos < zip_->rawEnd && !zip_->needInput) || zip_->outputLeft)) return 1;
  {
    std::lock_guard<std::mutex> l(ioLock_);
    // OpenSSL may have decrypted a whole record of which the caller took just a part; the socket
    // shows nothing of the rest.
    if (ssl_ && SSL_pending(ssl_) > 0) return 1;
  }
  pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
  int r = ::poll(p, wake_ >= 0 ? 2 : 1, static_cast<int>(timeoutMs));
  if (r < 0) {
    if (errno == EINTR) return 0;
    err = SocketCodeFromErrno(errno);
    return -1;
  }
  // Any event counts, also a hang-up or an error, so that the following read can find out what
  // happened.
  return r > 0 && p[0].revents != 0 ? 1 : 0;
}

// Returns the number of bytes stored, 0 at the end, or what RecvRaw reports when it brings none;
// kCorrupt means a broken compressed stream. The error text is kept, so later calls return
// kCorrupt as well.
long TTransport::Recv(char* dest, size_t size, int& err) {
  TZip* z = zip_.get();
  if (!z) return RecvRaw(dest, size, err);
  if (!z->error.empty()) return kCorrupt;
  for (;;) {
    // With outputLeft set, inflate runs again before any read, even without input, as it may still
    // hold output. If nothing was left it gives Z_BUF_ERROR and no bytes, outputLeft becomes
    // false, and the next round reads.
    if (z->rawPos == z->rawEnd && !z->outputLeft) {
      const long n = RecvRaw(reinterpret_cast<char*>(z->raw.data()), z->raw.size(), err);
      if (n <= 0) return n;
      z->rawPos = 0;
      z->rawEnd = static_cast<size_t>(n);
      if (z->ended) {
        z->error = "data after the end of the compressed stream";
        return kCorrupt;
      }
    }
    z->in.next_in = z->raw.data() + z->rawPos;
    z->in.avail_in = static_cast<uInt>(z->rawEnd - z->rawPos);
    z->in.next_out = reinterpret_cast<Bytef*>(dest);
    z->in.avail_out = static_cast<uInt>(size > 0x40000000 ? 0x40000000 : size);
    const uInt room = z->in.avail_out;
    const size_t before = z->rawPos;
    const int r = inflate(&z->in, Z_SYNC_FLUSH);
    z->rawPos = z->rawEnd - z->in.avail_in;
    const size_t produced = room - z->in.avail_out;
    if (produced == 0 && z->rawPos == before && z->rawPos < z->rawEnd && r != Z_STREAM_END &&
        (r == Z_OK || r == Z_BUF_ERROR)) {
      // zlib needs more input than it holds: keep the rest and read on behind it.
      std::memmove(z->raw.data(), z->raw.data() + z->rawPos, z->rawEnd - z->rawPos);
      z->rawEnd -= z->rawPos;
      z->rawPos = 0;
      // After the move the unread bytes may still fill the buffer, which would leave no room to
      // read; it then doubles, for example from 64 KB to 128 KB.
      if (z->rawEnd == z->raw.size()) z->raw.resize(z->raw.size() * 2);
      // Set before reading and cleared only when bytes arrive. If RecvRaw brings nothing, it stays
      // set and WaitReadable waits for the socket.
      z->needInput = true;
      z->outputLeft = false;
      const long n = RecvRaw(reinterpret_cast<char*>(z->raw.data()) + z->rawEnd, z->raw.size() - z->rawEnd, err);
      if (n <= 0) return n;
      z->rawEnd += static_cast<size_t>(n);
      z->needInput = false;
      continue;
    }
    z->outputLeft = z->in.avail_out == 0;
    if (r == Z_STREAM_END) {
      z->ended = true;
      if (z->rawPos < z->rawEnd) {
        z->error = "data after the end of the compressed stream";
        return kCorrupt;
      }
    } else if (r != Z_OK && r != Z_BUF_ERROR) {
      z->error = z->in.msg ? z->in.msg : "inflate error " + std::to_string(r);
      return kCorrupt;
    }
    if (produced > 0) return static_cast<long>(produced);
    // The stream ended without output in this round. Had there been some, it was returned above
    // and the end is reported by a later call.
    if (z->ended) return 0;
    // Only stream bookkeeping (a flush marker): read on.
  }
}

std::string TTransport::CompressionError() const { return zip_ ? zip_->error : std::string(); }

// `pending` holds compressed bytes that the caller has already received; they become the first
// input of inflate and would otherwise be lost. On failure the connection stays uncompressed, and
// the half-built TZip cleans up after itself.
bool TTransport::StartCompression(const char* pending, size_t n) {
  auto z = std::make_unique<TZip>();
  // Negative window bits select raw DEFLATE with a 32 KB window, without zlib header or checksum.
  // The deflate side below has to match.
  if (inflateInit2(&z->in, -15) != Z_OK) return false;
  z->inReady = true;
  if (deflateInit2(&z->out, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  z->outReady = true;
  z->raw.resize(std::max(kRawChunk, n));
  if (n > 0) std::memcpy(z->raw.data(), pending, n);
  z->rawEnd = n;
  // The lock is taken once everything is ready, so that Send sees either no compression or two
  // complete streams.
  std::lock_guard<std::mutex> l(ioLock_);
  zip_ = std::move(z);
  compressing_ = true;
  return true;
}

// Takes no lock itself: Close calls it with ioLock_ held, and a std::mutex cannot be locked twice
// by one thread.
void TTransport::EndCompression() {
  zip_.reset();
  compressing_ = false;
}

// Reads what is there without waiting: a count, 0 when the server has closed, kNothing when no
// data is ready, or -1 with `err` set. wireReceived_ grows here, before inflating, so it counts
// compressed bytes; TLS overhead is not included.
long TTransport::RecvRaw(char* dest, size_t size, int& err) {
  if (!ssl_) {
    const ssize_t n = ::recv(fd_, dest, size, 0);
    if (n >= 0) {
      wireReceived_ += static_cast<uint64_t>(n);
      return static_cast<long>(n);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kNothing;
    err = SocketCodeFromErrno(errno);
    return -1;
  }
  std::lock_guard<std::mutex> l(ioLock_);
  ERR_clear_error();
  errno = 0;
  const int n = SSL_read(ssl_, dest, static_cast<int>(size > 0x40000000 ? 0x40000000 : size));
  if (n > 0) {
    wireReceived_ += static_cast<uint64_t>(n);
    return n;
  }
  // A TLS read may also have to wait for writing, so both WANT results mean "try again later" and
  // not an error.
  switch (SSL_get_error(ssl_, n)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return kNothing;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    case SSL_ERROR_SYSCALL:
      if (errno == 0) return 0;
      err = SocketCodeFromErrno(errno);
      return -1;
    default:
      ERR_clear_error();
      err = 10053;  // a broken TLS stream counts as an aborted connection
      return -1;
  }
}

bool TTransport::Send(const char* data, size_t size) {
  std::lock_guard<std::mutex> l(ioLock_);
  TZip* z = zip_.get();
  if (!z) return SendRaw(data, size);
  // Each command is flushed so that the server can read it at once.
  z->out.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z->out.avail_in = static_cast<uInt>(size);
  for (;;) {
    if (z->sendBuf.size() < size + 1024) z->sendBuf.resize(size + 1024);
    z->out.next_out = z->sendBuf.data();
    z->out.avail_out = static_cast<uInt>(z->sendBuf.size());
    // Z_BUF_ERROR is no failure: it comes up in an extra round when the previous one had exactly
    // filled the buffer and nothing was left to flush.
    if (deflate(&z->out, Z_SYNC_FLUSH) == Z_STREAM_ERROR) return false;
    const size_t have = z->sendBuf.size() - z->out.avail_out;
    if (have > 0 && !SendRaw(reinterpret_cast<const char*>(z->sendBuf.data()), have)) return false;
    // Spare room in the output shows that the flush is complete. A full buffer may hide more, so
    // the loop goes round again even when all input is used.
    if (z->out.avail_out != 0 && z->out.avail_in == 0) return true;
  }
}

// Called with ioLock_ held by Send. Returns true once all bytes are handed over; false can also
// come after a part of them has gone out, so the data cannot simply be sent again.
bool TTransport::SendRaw(const char* data, size_t size) {
  const int fd = fd_;
  if (fd < 0) return false;
  size_t done = 0;
  int waits = 0;
  while (done < size) {
    long n;
    short want = POLLOUT;
    if (ssl_) {
      ERR_clear_error();
      // After a WANT result OpenSSL expects the same call again. `done` does not move in that
      // case, so the pointer and length are repeated exactly.
      n = SSL_write(ssl_, data + done, static_cast<int>(size - done));
      if (n <= 0) {
        const int kind = SSL_get_error(ssl_, static_cast<int>(n));
        if (kind == SSL_ERROR_WANT_READ) want = POLLIN;
        else if (kind != SSL_ERROR_WANT_WRITE) return false;
        n = 0;
      }
    } else {
      n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        n = 0;
      }
    }
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // Waits for the direction TLS asked for, which may be reading. Timeouts of one second are
    // counted over the whole call and not reset by progress; the 61st gives up.
    pollfd p{fd, want, 0};
    if (::poll(&p, 1, 1000) == 0 && ++waits > 60) return false;
  }
  return true;
}

// May be called repeatedly, as each part is released only if present. The socket is closed last
// and separately, because SSL_set_fd leaves its ownership here; fd_ is then -1, which makes
// Connect and SendRaw fail at once.
void TTransport::Close() {
  std::lock_guard<std::mutex> l(ioLock_);
  EndCompression();
  if (ssl_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (ctx_) {
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

}  // namespace skerry
