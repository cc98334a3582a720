#pragma once

// An in-process NNTP server on 127.0.0.1 with scripted answers and fault
// injection, optionally over TLS with a certificate the test makes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace skerry::test {

// A self-signed certificate (EC P-256, SAN DNS:localhost and IP:127.0.0.1 unless
// another name is given) written as PEM files into `dir`.
struct TTestCert {
  std::string certFile, keyFile;
  std::string sha256;  // fingerprint of the DER form, 64 upper-case hex digits
};
TTestCert MakeTestCertificate(const std::string& dir, const std::string& dnsName = "localhost");

// Special answers.
inline const std::string kFakeSilence = "<silence>";  // send nothing
inline const std::string kFakeClose = "<close>";      // close the connection
// An answer that begins with this is sent as the bytes after it, past the
// compression of a compressed connection (to break its stream).
inline const std::string kFakeRaw = "<raw>";

class TFakeNntp {
 public:
  // Listens at once on 127.0.0.1 (or ::1 with ipv6; a free port); with a certificate
  // every connection speaks TLS.
  explicit TFakeNntp(const TTestCert* tls = nullptr, bool ipv6 = false);
  ~TFakeNntp();
  TFakeNntp(const TFakeNntp&) = delete;
  TFakeNntp& operator=(const TFakeNntp&) = delete;

  uint16_t Port() const { return port_; }

  // The answer to a command line that starts with `prefix` (without regard to
  // case; the longest matching prefix wins). The answer is sent as it is (give
  // the CR LFs), or kFakeSilence / kFakeClose.
  void On(const std::string& prefix, const std::string& answer);
  // Called first for every command with the connection's number (0 = first
  // connection); a non-empty result is the answer.
  void SetHandler(std::function<std::string(const std::string& command, int connection)> h);
  // The greeting of each connection ("200 ..." by default); per connection number when listed.
  void SetGreeting(const std::string& g);
  void SetGreetings(const std::vector<std::string>& perConnection);
  // The password "authinfo pass" accepts (281); any other gets "481 Authentication failed".
  void SetPassword(const std::string& p);
  // Every answer (and the greeting) is sent in pieces cut at these byte offsets,
  // with a pause between the pieces so that they arrive in separate packets.
  void SetSplits(const std::vector<size_t>& offsets, uint32_t pauseMs = 30);

  // An answer that begins with "206" switches its connection to COMPRESS DEFLATE
  // (raw deflate both ways, every answer flushed) once it is sent. This many did.
  int Compressed() const { return compressed_.load(); }

  // Every command line received, in order, without line ending.
  std::vector<std::string> Commands() const;
  bool HasCommand(const std::string& prefix) const;
  int Connections() const { return connections_.load(); }
  // Connections closed by the client or the server.
  int Closed() const { return closed_.load(); }

 private:
  void AcceptLoop();
  void Serve(int fd, int number);
  std::string Answer(const std::string& command, int number);

  int listenFd_ = -1;
  uint16_t port_ = 0;
  SSL_CTX* ctx_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0}, closed_{0}, compressed_{0};
  mutable std::mutex mutex_;
  std::map<std::string, std::string> answers_;
  std::function<std::string(const std::string&, int)> handler_;
  std::string greeting_ = "200 fake news server ready\r\n";
  std::vector<std::string> greetings_;
  std::string password_ = "secret";
  std::vector<size_t> splits_;
  uint32_t pauseMs_ = 30;
  std::vector<std::string> commands_;
  std::thread acceptThread_;
  std::vector<std::thread> threads_;
  std::vector<int> openFds_;
};

}  // namespace skerry::test
