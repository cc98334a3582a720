#pragma once

// The rules for editing servers that the configuration window and the
// command-line companion share: text fields with their fallbacks, the TLS
// port switch, the certificate pin, the connection count, server names,
// passwords, and adding and removing servers through gServerList.
//
// Functions that can refuse return false and put the message for the user
// into `message`; nothing is changed then.

#include <cstdint>
#include <string>
#include <string_view>

namespace skerry {

class TServer;

// The connection count a user may choose (MaxConn; stored values outside it load unchanged).
inline constexpr int kMinConnections = 1;
inline constexpr int kMaxConnections = 50;
// Servers the user may have; the settings file may hold up to kMaxServers.
inline constexpr int kMaxUserServers = 30;

// Numeric fields. A text that is not a number in the field's range gives the fallback:
// the port 119 (563 for a server that uses TLS), the retry period 1 second,
// the header count 250000.
uint16_t PortFromText(std::string_view text, bool tls);
uint16_t RetryPeriodFromText(std::string_view text);
int32_t HdrCntFromText(std::string_view text);
// A whole decimal number with optional sign and surrounding blanks; false otherwise.
bool ParseWholeNumber(std::string_view text, int64_t& value);

// Texts of refusals.
extern const char* const kCertPinRefusal;
extern const char* const kServersInUseRefusal;
extern const char* const kTooManyServersRefusal;

// Why servers cannot be added or removed now ("" when they can): an article list is open.
std::string ServerListLockedReason();

// Creates a server with the defaults and a name no other server has ("Unnamed",
// "Unnamed 2", ...). None, with the reason, while article lists are open or
// kMaxUserServers servers exist.
TServer* CreateServer(std::string& message);
// Removes the server (and its bits in the newsgroup list) for good.
bool RemoveServer(TServer* server, std::string& message);

// The display name, which is also the settings section: not empty, no control
// character or "]", no blank at either end, and not the name of another server
// (compared without regard to case, as section names are).
bool CheckServerName(const TServer* server, std::string_view name, std::string& message);
bool SetServerName(TServer& server, std::string_view name, std::string& message);
// Host: no blank or control character (it may be empty: the server is then not used).
bool SetServerHost(TServer& server, std::string_view host, std::string& message);
void SetServerPortText(TServer& server, std::string_view text);
// User name and password: no CR, LF or NUL (they are sent in a command line).
bool SetServerUser(TServer& server, std::string_view user, std::string& message);
// The password is kept in memory and written protected by the server's Save.
bool SetServerPassword(TServer& server, std::string_view password, std::string& message);
// TLS on or off; a port that is the default of one moves to the default of the other (119 <-> 563).
void SetServerTls(TServer& server, bool on);

// The pinned certificate: "" removes the pin; otherwise 64 hexadecimal digits,
// colons between byte pairs allowed, stored as 64 upper-case digits.
bool NormalizeCertPin(std::string_view text, std::string& normalized, std::string& message);
bool SetServerCertPin(TServer& server, std::string_view text, std::string& message);
// Pins the certificate the server presented when its last handshake failed
// verification, and writes the settings; false when there is none.
bool TrustRejectedCertificate(TServer& server);

bool SetServerConnections(TServer& server, int64_t count, std::string& message);

// Writes the server's settings (as leaving an edit field does).
void CommitServer(TServer& server);

}  // namespace skerry
