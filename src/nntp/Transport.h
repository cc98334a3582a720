#pragma once

// The byte stream of one connection: a non-blocking TCP socket, optionally
// with TLS on top. Errors are reported as socket error codes (see
// SocketErrorText). Send and Close may be called from another thread than the
// one that receives.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace skerry {

// What a TLS handshake saw of the server's certificate.
struct TCertDetails {
  std::string sha256;   // fingerprint of the DER form, 64 upper-case hex digits; "" = none
  std::string subject;  // distinguished names in one-line form (RFC 2253)
  std::string issuer;
};

class TTransport {
 public:
  TTransport();
  ~TTransport();
  TTransport(const TTransport&) = delete;
  TTransport& operator=(const TTransport&) = delete;

  static constexpr int kStopped = -1;  // Connect gave up because `stop` was set

  // Creates the socket for a numeric address. 0 or a socket error code.
  int Create(const std::string& numericAddress);
  // Connects, waiting in steps of stepMs (checking `stop`) for at most `steps` steps.
  // 0, a socket error code (10060 on time-out) or kStopped.
  int Connect(const std::string& numericAddress, uint16_t port, const std::atomic<bool>& stop, uint32_t stepMs,
              uint32_t steps);
  // TLS handshake with SNI, chain and host name checks against the system's CA
  // store; `pinHex` (may be empty) is a SHA-256 fingerprint that is accepted
  // whatever the chain. "" on success, else the text for the logs.
  std::string StartTls(const std::string& host, const std::string& pinHex, const std::atomic<bool>& stop,
                       uint32_t stepMs, uint32_t steps);
  // The server's certificate when the last StartTls failed because it could not
  // be verified (sha256 "" otherwise). Read by the thread that ran StartTls.
  const TCertDetails& RejectedCertificate() const { return rejected_; }
  // 1 readable, 0 time-out or woken by Wake, -1 error (code in err).
  int WaitReadable(uint32_t timeoutMs, int& err);
  // Ends every wait of this transport at once, now and later (Connect,
  // StartTls, WaitReadable, Pause): the owner asks its thread to stop. Any thread.
  void Wake();
  // Waits timeoutMs, or less when woken; true when woken.
  bool Pause(uint32_t timeoutMs);
  // >0 bytes received, 0 closed by the peer, -1 error (code in err), kNothing: no data yet.
  static constexpr long kNothing = -2;
  // The compressed stream from the server cannot be inflated (CompressionError tells why).
  static constexpr long kCorrupt = -3;
  long Recv(char* dest, size_t size, int& err);
  // Sends everything (waiting while the socket is full); the result is not needed by the callers.
  bool Send(const char* data, size_t size);
  void Close();
  bool Valid() const { return fd_.load() >= 0; }
  bool IsTls() const { return ssl_ != nullptr; }

  // From now on both directions are one raw DEFLATE stream each (NNTP COMPRESS
  // DEFLATE): what is sent is compressed and flushed at once, what is received is
  // inflated. `pending` are bytes already received after the answer that started
  // it (they belong to the server's stream). Receiving thread. False when zlib
  // cannot start (nothing changes then).
  bool StartCompression(const char* pending, size_t n);
  bool Compressing() const { return compressing_.load(); }
  // Why Recv answered kCorrupt.
  std::string CompressionError() const;
  // Bytes as they came over the wire (compressed while compressing).
  uint64_t WireBytesReceived() const { return wireReceived_.load(); }

  // The SHA-256 fingerprint of a certificate as 64 upper-case hex digits, from
  // user text (either case, colons between byte pairs allowed); "" when malformed.
  static std::string NormalizeFingerprint(const std::string& text);

 private:
  std::string TlsErrorText(int sslResult);
  long RecvRaw(char* dest, size_t size, int& err);
  bool SendRaw(const char* data, size_t size);  // ioLock_ held
  void EndCompression();                        // ioLock_ held

  struct TZip;
  std::unique_ptr<TZip> zip_;  // the two streams while compressing
  std::atomic<bool> compressing_{false};
  std::atomic<uint64_t> wireReceived_{0};
  std::atomic<int> fd_{-1};
  int wake_ = -1;  // eventfd, readable once Wake was called; lives as long as the transport
  std::mutex ioLock_;  // TLS state and sending; the receiving thread takes it only briefly
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  unsigned char pin_[32] = {};
  bool pinned_ = false;
  TCertDetails rejected_;
  friend int TransportVerifyCallback(int, X509_STORE_CTX*);
};

}  // namespace skerry
