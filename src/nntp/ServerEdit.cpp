/*
 * Checks the texts and numbers entered for a news server and hands accepted values to TServer's
 * setters. A check runs before its setter, so a refusal leaves the server as it was and puts a
 * text in `message`, while success clears `message`. The numeric text fields refuse nothing and
 * fall back to a default instead. Adding and removing go through gServerList and are blocked while
 * gArtListList reports an open list. After its edits a caller runs CommitServer to save;
 * TrustRejectedCertificate saves by itself.
 */
#include "nntp/ServerEdit.h"

#include <limits>

#include "articles/ArtListList.h"
#include "foundation/Utils.h"
#include "nntp/Server.h"
#include "nntp/Transport.h"

namespace skerry {

const char* const kCertPinRefusal =
    "The certificate fingerprint must be a SHA-256 fingerprint: 64 hexadecimal digits, "
    "optionally with colons between the byte pairs.";
const char* const kServersInUseRefusal = "Servers cannot be added or removed while a group is open.";
// The 30 is spelled out and has to follow kMaxUserServers, just as the "1 and 50" in
// SetServerConnections has to follow kMinConnections and kMaxConnections.
const char* const kTooManyServersRefusal = "No more than 30 servers can be configured.";

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The cast matters where char is signed: without it the bytes of a UTF-8 letter would be negative
// and count as control characters.
bool HasControl(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
  return false;
}

bool HasLineBreakOrNul(std::string_view s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return true;
  return false;
}

}  // namespace

// `value` is written only on success. Blanks are skipped around the number but not behind the
// sign: " -5 " gives -5, while "+ 5" and a lone "-" fail.
bool ParseWholeNumber(std::string_view text, int64_t& value) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  bool negative = false;
  if (b < e && (text[b] == '+' || text[b] == '-')) negative = text[b++] == '-';
  if (b == e) return false;
  int64_t v = 0;
  for (size_t i = b; i < e; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    // Tested before multiplying, because signed overflow is undefined. At v = 922337203685477580 a
    // further 7 still fits and an 8 is refused. The lowest int64_t is refused too, as its
    // magnitude is built as a positive number first.
    if (v > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return false;
    v = v * 10 + (c - '0');
  }
  value = negative ? -v : v;
  return true;
}

uint16_t PortFromText(std::string_view text, bool tls) {
  int64_t v = 0;
  if (ParseWholeNumber(text, v) && v >= 1 && v <= 65535) return static_cast<uint16_t>(v);
  return tls ? kDefaultTlsPort : kDefaultPort;
}

// Zero is a valid period and is kept; "", "-1" and "70000" give 1.
uint16_t RetryPeriodFromText(std::string_view text) {
  int64_t v = 0;
  if (ParseWholeNumber(text, v) && v >= 0 && v <= 65535) return static_cast<uint16_t>(v);
  return 1;
}

int32_t HdrCntFromText(std::string_view text) {
  int64_t v = 0;
  if (ParseWholeNumber(text, v) && v >= 1 && v <= std::numeric_limits<int32_t>::max()) return static_cast<int32_t>(v);
  return 250000;
}

std::string ServerListLockedReason() {
  if (gArtListList && gArtListList->OpenAnywhere()) return kServersInUseRefusal;
  return {};
}

TServer* CreateServer(std::string& message) {
  message = ServerListLockedReason();
  if (!message.empty()) return nullptr;
  if (!gServerList || gServerList->Count() >= kMaxUserServers) {
    message = kTooManyServersRefusal;
    return nullptr;
  }
  // Two servers of one name would share one settings section.
  std::string name = "Unnamed";
  // With "Unnamed" and "Unnamed 2" taken, the loop stops at "Unnamed 3". The name is settled
  // before AddServer, so the search cannot meet the new server itself.
  for (int n = 2; gServerList->FindByName(name); ++n) name = "Unnamed " + std::to_string(n);
  TServer* s = gServerList->AddServer();
  if (!s) {
    message = kTooManyServersRefusal;
    return nullptr;
  }
  s->SetName(name);
  return s;
}

bool RemoveServer(TServer* server, std::string& message) {
  message = ServerListLockedReason();
  if (!message.empty()) return false;
  gServerList->DeleteServer(server);
  return true;
}

// The empty test has to come first, since front() and back() need at least one character. `server`
// is left out of the duplicate test, so a server may keep its own name or change only its case.
bool CheckServerName(const TServer* server, std::string_view name, std::string& message) {
  if (name.empty()) {
    message = "A server needs a name.";
  } else if (HasControl(name) || name.find(']') != std::string_view::npos) {
    message = "A server name cannot contain \"]\" or control characters.";
  } else if (IsBlank(name.front()) || IsBlank(name.back())) {
    message = "A server name cannot begin or end with a blank.";
  } else if (const TServer* other = gServerList ? gServerList->FindByName(std::string(name)) : nullptr;
             other && other != server) {
    message = "Another server is already named \"" + other->Name() + "\".";
  } else {
    message.clear();
    return true;
  }
  return false;
}

bool SetServerName(TServer& server, std::string_view name, std::string& message) {
  if (!CheckServerName(&server, name, message)) return false;
  server.SetName(std::string(name));
  return true;
}

bool SetServerHost(TServer& server, std::string_view host, std::string& message) {
  for (char c : host) {
    if (IsBlank(c) || static_cast<unsigned char>(c) < 32 || c == 127) {
      message = "A host name cannot contain blanks or control characters.";
      return false;
    }
  }
  message.clear();
  server.SetHost(std::string(host));
  return true;
}

// The fallback depends on the TLS flag at this moment, so a caller changing both sets TLS first:
// "abc" then gives kDefaultTlsPort.
void SetServerPortText(TServer& server, std::string_view text) {
  server.SetPort(PortFromText(text, server.HasFlag(kSfUseTls)));
}

bool SetServerUser(TServer& server, std::string_view user, std::string& message) {
  if (HasLineBreakOrNul(user)) {
    message = "A user name cannot contain line breaks or NUL characters.";
    return false;
  }
  message.clear();
  server.SetUser(std::string(user));
  return true;
}

bool SetServerPassword(TServer& server, std::string_view password, std::string& message) {
  if (HasLineBreakOrNul(password)) {
    message = "A password cannot contain line breaks or NUL characters.";
    return false;
  }
  message.clear();
  server.SetPass(std::string(password));
  return true;
}

void SetServerTls(TServer& server, bool on) { server.SetFlag(kSfUseTls, on); }

bool NormalizeCertPin(std::string_view text, std::string& normalized, std::string& message) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  text = text.substr(b, e - b);
  // Blank text has to be caught here: NormalizeFingerprint also returns "" for bad text, and the
  // two could not be told apart afterwards.
  if (text.empty()) {
    normalized.clear();
    message.clear();
    return true;
  }
  std::string hex = TTransport::NormalizeFingerprint(std::string(text));
  if (hex.empty()) {
    message = kCertPinRefusal;
    return false;
  }
  normalized = std::move(hex);
  message.clear();
  return true;
}

bool SetServerCertPin(TServer& server, std::string_view text, std::string& message) {
  std::string pin;
  if (!NormalizeCertPin(text, pin, message)) return false;
  server.SetCertSHA256(pin);
  return true;
}

bool TrustRejectedCertificate(TServer& server) {
  // A copy, because the server's own record is cleared below before the settings are saved.
  const TCertDetails rejected = server.RejectedCertificate();
  if (rejected.sha256.empty()) return false;
  server.SetCertSHA256(rejected.sha256);
  server.SetRejectedCertificate({});
  server.Save();
  return true;
}

bool SetServerConnections(TServer& server, int64_t count, std::string& message) {
  // The range is tested on the 64-bit value, before the cast: 4294967297 cut to 32 bits would pass
  // as 1.
  if (count < kMinConnections || count > kMaxConnections) {
    message = "The number of connections must be between 1 and 50.";
    return false;
  }
  message.clear();
  server.SetMaxConn(static_cast<int32_t>(count));
  return true;
}

void CommitServer(TServer& server) { server.Save(); }

}  // namespace skerry
