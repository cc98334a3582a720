#pragma once

// A plain NNTP client for the skerry-newsd tests: blocking socket, optional
// TLS, 20-second receive limit so that a silent server fails the test.

#include <cstdint>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace skerry::test {

class TNewsClient {
 public:
  // Connects to 127.0.0.1:port; with `tls` the handshake is made first.
  explicit TNewsClient(uint16_t port, SSL_CTX* tls = nullptr);
  ~TNewsClient();
  TNewsClient(const TNewsClient&) = delete;
  TNewsClient& operator=(const TNewsClient&) = delete;

  bool Ok() const { return fd_ >= 0 && !failed_; }
  void Send(const std::string& bytes);
  // The next line without CR LF; empty with Closed() when the server is gone.
  std::string Line();
  bool Closed() const { return closed_; }
  // Sends a command and returns the status line.
  std::string Cmd(const std::string& command);
  // The data of a multi-line answer in wire form (dot-stuffed, CR LF), without the final ".".
  std::string RawData();
  // The same with the dot-stuffing undone.
  std::string Data();

 private:
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool failed_ = false, closed_ = false;
  std::string in_;
};

// Whether the server has closed the connection (reads until EOF, within 20 s).
bool WaitClosed(TNewsClient& c);

}  // namespace skerry::test
