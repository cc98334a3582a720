/*
 * Runs a scripted news server for tests inside the test process, and makes the certificate it
 * needs for TLS. The constructor listens and starts an accept thread, which gives each connection
 * its own thread running Serve. Serve collects bytes into command lines, asks Answer for the reply
 * to each and sends it, by way of TLS, deflate and the configured cuts where these apply. The
 * mutex guards the script, the command log and the lists of threads and descriptors, since the
 * test may change or read them while connections run. The destructor stops accepting first and
 * then ends the connections.
 */
#include "support/FakeNntp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace skerry::test {

TTestCert MakeTestCertificate(const std::string& dir, const std::string& dnsName) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* x = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, which the extensions below require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 4711);
  // Starting an hour in the past keeps the certificate valid at once, even if the clocks compared
  // differ a little.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 30);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(dnsName.c_str()), -1,
                             -1, 0);
  // Issuer and subject are the same name and the key signs itself, so a client can trust this one
  // file as its own root.
  X509_set_issuer_name(x, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
  // Clients that connect by address compare it with an IP entry, not a DNS one, so localhost also
  // gets 127.0.0.1.
  const std::string san = "DNS:" + dnsName + (dnsName == "localhost" ? ",IP:127.0.0.1" : "");
  for (auto [nid, value] : {std::pair<int, std::string>{NID_subject_alt_name, san},
                            {NID_basic_constraints, "critical,CA:TRUE"},
                            {NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers every field and extension set above.
  X509_sign(x, key, EVP_sha256());

  TTestCert c;
  c.certFile = dir + "/test-cert-" + dnsName + ".pem";
  c.keyFile = dir + "/test-key-" + dnsName + ".pem";
  FILE* f = std::fopen(c.certFile.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(c.keyFile.c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  unsigned char md[32];
  unsigned int len = 0;
  X509_digest(x, EVP_sha256(), md, &len);
  char hex[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", md[i]);
    c.sha256 += hex;
  }
  X509_free(x);
  EVP_PKEY_free(key);
  return c;
}

TFakeNntp::TFakeNntp(const TTestCert* tls, bool ipv6) {
  ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up is not the end of the test
  listenFd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Both addresses are filled in but only the one chosen by ipv6 is used. The port stays 0, so the
  // system picks a free one, and getsockname then reads it back for Port().
  sockaddr_in a{};
  sockaddr_in6 a6{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a6.sin6_family = AF_INET6;
  a6.sin6_addr = in6addr_loopback;
  sockaddr* addr = ipv6 ? reinterpret_cast<sockaddr*>(&a6) : reinterpret_cast<sockaddr*>(&a);
  socklen_t len = ipv6 ? sizeof a6 : sizeof a;
  if (::bind(listenFd_, addr, len) != 0 || ::listen(listenFd_, 64) != 0)
    throw std::runtime_error("fake news server: cannot listen");
  ::getsockname(listenFd_, addr, &len);
  port_ = ntohs(ipv6 ? a6.sin6_port : a.sin_port);
  if (tls) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(ctx_, tls->certFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("fake news server: cannot load the certificate");
  }
  On("mode reader", "200 reader mode\r\n");
  On("authinfo user", "381 password required\r\n");
  On("help", "100 help text follows\r\nlist\r\nnewgroups yymmdd hhmmss\r\n.\r\n");
  On("list", "215 list of newsgroups follows\r\nalt.test 0000000010 0000000001 y\r\n.\r\n");
  On("newgroups", "231 list of new newsgroups follows\r\n.\r\n");
  On("date", "111 20240102030405\r\n");
  On("quit", "205 bye\r\n");
  // Started last, so that the TLS context and default answers are in place before the first
  // connection is served.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TFakeNntp::~TFakeNntp() {
  // The order matters: once the accept thread is joined, no new thread or descriptor can be added.
  // The shutdown then wakes connection threads blocked on their sockets, even in a TLS handshake.
  // The lock is released before joining them because they take it themselves while answering.
  stop_ = true;
  acceptThread_.join();
  {
    std::lock_guard<std::mutex> l(mutex_);
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  // Closed only after the joins, so that a descriptor number cannot be reused while a connection
  // thread still works with it.
  for (int fd : openFds_) ::close(fd);
  ::close(listenFd_);
  if (ctx_) SSL_CTX_free(ctx_);
}

void TFakeNntp::On(const std::string& prefix, const std::string& answer) {
  std::string key;
  // Keys are stored in lower case because Answer compares them with the lower-cased command. A
  // second call with the same prefix replaces the answer.
  for (char c : prefix) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::lock_guard<std::mutex> l(mutex_);
  answers_[key] = answer;
}

void TFakeNntp::SetHandler(std::function<std::string(const std::string&, int)> h) {
  std::lock_guard<std::mutex> l(mutex_);
  handler_ = std::move(h);
}

void TFakeNntp::SetGreeting(const std::string& g) {
  std::lock_guard<std::mutex> l(mutex_);
  greeting_ = g;
}

void TFakeNntp::SetGreetings(const std::vector<std::string>& g) {
  std::lock_guard<std::mutex> l(mutex_);
  greetings_ = g;
}

void TFakeNntp::SetPassword(const std::string& p) {
  std::lock_guard<std::mutex> l(mutex_);
  password_ = p;
}

void TFakeNntp::SetSplits(const std::vector<size_t>& offsets, uint32_t pauseMs) {
  std::lock_guard<std::mutex> l(mutex_);
  splits_ = offsets;
  pauseMs_ = pauseMs;
}

std::vector<std::string> TFakeNntp::Commands() const {
  std::lock_guard<std::mutex> l(mutex_);
  return commands_;
}

bool TFakeNntp::HasCommand(const std::string& prefix) const {
  for (const auto& c : Commands())
    if (c.rfind(prefix, 0) == 0) return true;
  return false;
}

void TFakeNntp::AcceptLoop() {
  while (!stop_) {
    // The 50 ms limit lets the loop notice stop_ even when nobody connects.
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int number = connections_++;
    std::lock_guard<std::mutex> l(mutex_);
    openFds_.push_back(fd);
    threads_.emplace_back([this, fd, number] { Serve(fd, number); });
  }
}

std::string TFakeNntp::Answer(const std::string& command, int number) {
  // The handler is copied and called without the lock, so it may itself call On, Commands or other
  // locking methods of the server. The command is logged first, so the handler already finds it in
  // Commands().
  std::function<std::string(const std::string&, int)> h;
  {
    std::lock_guard<std::mutex> l(mutex_);
    commands_.push_back(command);
    h = handler_;
  }
  if (h) {
    std::string a = h(command, number);
    if (!a.empty()) return a;
  }
  std::string lower;
  for (char c : command) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::lock_guard<std::mutex> l(mutex_);
  // Checked before the table, so an answer set with On cannot replace it; only the handler can.
  // The password is cut from the original command after the 14 characters of the prefix, which
  // keeps its case.
  if (lower.rfind("authinfo pass ", 0) == 0)
    return command.substr(14) == password_ ? "281 authentication accepted\r\n" : "481 Authentication failed\r\n";
  std::string best;
  const std::string* answer = nullptr;
  // With "list" and "list active" both registered, "LIST ACTIVE alt.*" matches both and gets the
  // longer one's answer.
  for (const auto& [prefix, a] : answers_)
    if (lower.rfind(prefix, 0) == 0 && prefix.size() >= best.size()) {
      best = prefix;
      answer = &a;
    }
  return answer ? *answer : "500 command not recognized\r\n";
}

void TFakeNntp::Serve(int fd, int number) {
  SSL* ssl = nullptr;
  if (ctx_) {
    ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    // A client that rejects the certificate ends up here, and still counts in Closed().
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      ++closed_;
      return;  // the descriptor is closed by the destructor
    }
  }
  // COMPRESS DEFLATE, after an answer "206".
  struct TZ {
    z_stream in{}, out{};
    bool on = false;
    ~TZ() {
      if (on) {
        inflateEnd(&in);
        deflateEnd(&out);
      }
    }
  } z;
  // The sync flush ends each answer on a byte boundary, so the client can decode it without
  // waiting for more. A completely filled chunk may mean that output is still waiting, hence
  // another round.
  auto deflated = [&](const std::string& plain) {
    std::string out;
    z.out.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.out.avail_in = static_cast<uInt>(plain.size());
    unsigned char chunk[65536];
    do {
      z.out.next_out = chunk;
      z.out.avail_out = sizeof chunk;
      deflate(&z.out, Z_SYNC_FLUSH);
      out.append(reinterpret_cast<char*>(chunk), sizeof chunk - z.out.avail_out);
    } while (z.out.avail_out == 0 || z.out.avail_in > 0);
    return out;
  };
  // Sends the text in pieces and returns false once the connection fails. For 8 bytes with offsets
  // 3 and 10, the sorted cuts are 3, 8 and 10: bytes 0-2 go out, then after the pause 3-7, and the
  // 10 is clipped to 8 and skipped as empty. With compression on, the offsets count compressed
  // bytes.
  auto sendAll = [&](const std::string& s) {
    std::vector<size_t> cuts;
    uint32_t pause;
    {
      std::lock_guard<std::mutex> l(mutex_);
      cuts = splits_;
      pause = pauseMs_;
    }
    cuts.push_back(s.size());
    std::sort(cuts.begin(), cuts.end());
    size_t from = 0;
    for (size_t cut : cuts) {
      cut = std::min(cut, s.size());
      if (cut <= from) continue;
      if (from > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      size_t done = from;
      while (done < cut) {
        long n = ssl ? SSL_write(ssl, s.data() + done, static_cast<int>(cut - done))
                     : ::send(fd, s.data() + done, cut - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
      }
      from = cut;
    }
    return true;
  };
  std::string greeting;
  {
    std::lock_guard<std::mutex> l(mutex_);
    greeting = static_cast<size_t>(number) < greetings_.size() ? greetings_[static_cast<size_t>(number)] : greeting_;
  }
  bool open = greeting == kFakeClose ? false : sendAll(greeting);
  std::string pending;
  char buf[4096];
  while (open && !stop_) {
    pollfd p{fd, POLLIN, 0};
    // TLS may already hold decrypted bytes that no longer show as readable on the socket, so
    // polling then could wait for data that has already arrived.
    if (!(ssl && SSL_pending(ssl) > 0) && ::poll(&p, 1, 50) <= 0) continue;
    long n = ssl ? SSL_read(ssl, buf, sizeof buf) : ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    if (z.on) {
      z.in.next_in = reinterpret_cast<Bytef*>(buf);
      z.in.avail_in = static_cast<uInt>(n);
      char plain[16384];
      do {
        z.in.next_out = reinterpret_cast<Bytef*>(plain);
        z.in.avail_out = sizeof plain;
        // Z_BUF_ERROR only says that no progress was possible, for example when the last round
        // exactly filled the buffer. Other results, including an end of stream, close the
        // connection.
        if (const int r = inflate(&z.in, Z_SYNC_FLUSH); r != Z_OK && r != Z_BUF_ERROR) open = false;
        pending.append(plain, sizeof plain - z.in.avail_out);
      } while (open && z.in.avail_out == 0);
    } else {
      pending.append(buf, static_cast<size_t>(n));
    }
    size_t eol;
    // One read may bring several commands or part of one. Complete lines are answered in order,
    // and an unfinished one stays in pending for the next read.
    while (open && (eol = pending.find("\r\n")) != std::string::npos) {
      const std::string command = pending.substr(0, eol);
      pending.erase(0, eol + 2);
      const std::string answer = Answer(command, number);
      if (answer == kFakeClose) open = false;
      else if (answer.rfind(kFakeRaw, 0) == 0) open = sendAll(answer.substr(kFakeRaw.size()));
      else if (answer != kFakeSilence) open = sendAll(z.on ? deflated(answer) : answer);
      // The switch follows the sending, so the 206 itself goes out uncompressed. The window value
      // -15 selects raw deflate without a zlib header.
      if (open && !z.on && answer.rfind("206", 0) == 0) {
        z.on = inflateInit2(&z.in, -15) == Z_OK;
        if (z.on && deflateInit2(&z.out, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
          // The destructor of z cleans up only when on is set, so the half that did initialize is
          // released here.
          inflateEnd(&z.in);
          z.on = false;
        }
        if (z.on) ++compressed_;
      }
    }
  }
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::shutdown(fd, SHUT_RDWR);
  ++closed_;
}

}  // namespace skerry::test
