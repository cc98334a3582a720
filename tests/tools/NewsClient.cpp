/*
 * Speaks a line protocol over one blocking loopback socket, through TLS when a context is given.
 * Received bytes collect in in_, and Line() cuts lines from its front; Cmd(), RawData() and Data()
 * read through it. A failed connect, handshake or write sets failed_, and a read that brings no
 * bytes sets closed_.
 */
#include "NewsClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace skerry::test {

TNewsClient::TNewsClient(uint16_t port, SSL_CTX* tls) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{20, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    failed_ = true;
    return;
  }
  if (tls) {
    ssl_ = SSL_new(tls);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) failed_ = true;
    // Entries left in OpenSSL's per-thread error queue could be taken for the result of a later
    // TLS call.
    ERR_clear_error();
  }
}

TNewsClient::~TNewsClient() {
  if (ssl_) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
}

void TNewsClient::Send(const std::string& bytes) {
  size_t done = 0;
  while (!failed_ && done < bytes.size()) {
    long n = ssl_ ? SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done))
                  : ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) failed_ = true;
    else done += static_cast<size_t>(n);
  }
}

std::string TNewsClient::Line() {
  for (;;) {
    const size_t eol = in_.find("\r\n");
    if (eol != std::string::npos) {
      std::string line = in_.substr(0, eol);
      in_.erase(0, eol + 2);
      return line;
    }
    // Tested after the buffer, so lines that came in before the connection ended are still handed
    // out.
    if (failed_ || closed_) return {};
    char buf[65536];
    long n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return {};
    }
    in_.append(buf, static_cast<size_t>(n));
  }
}

std::string TNewsClient::Cmd(const std::string& command) {
  Send(command + "\r\n");
  return Line();
}

std::string TNewsClient::RawData() {
  std::string data;
  for (;;) {
    std::string line = Line();
    if (closed_ || line == ".") return data;
    data += line;
    data += "\r\n";
  }
}

std::string TNewsClient::Data() {
  std::string data;
  for (;;) {
    std::string line = Line();
    if (closed_ || line == ".") return data;
    // Copying from index 1 drops the stuffed dot: "...two" becomes "..two".
    data.append(line, line.rfind("..", 0) == 0 ? 1 : 0);
    data += "\r\n";
  }
}

bool WaitClosed(TNewsClient& c) {
  while (!c.Closed()) {
    c.Line();
    // After a failure without closed_, Line() returns at once, and the loop would spin for ever.
    if (!c.Ok() && !c.Closed()) return false;
  }
  return true;
}

}  // namespace skerry::test
