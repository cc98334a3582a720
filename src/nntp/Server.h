#pragma once

// News servers: settings, state, open connections, traffic and log of each
// server, and the list of all servers with the list of all open connections.

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <string>
#include <vector>

#include "foundation/Globals.h"  // kMaxServers
#include "nntp/Transport.h"      // TCertDetails
#include "platform/SpinGuard.h"

namespace skerry {

class TConnection;
class TServerList;

// Date and time as days since 1899-12-30 (fraction = time of day); 0 = never.
using TDateTime = double;

// Server states.
inline constexpr uint8_t kSrvNotConnected = 0;
inline constexpr uint8_t kSrvConnecting = 1;
inline constexpr uint8_t kSrvRetrying = 2;
inline constexpr uint8_t kSrvConnected = 3;
inline constexpr uint8_t kSrvError = 4;
inline constexpr uint8_t kSrvDisconnected = 5;
// "Not connected", "Connecting...", ...; empty for an unknown state.
const char* ServerStateText(uint8_t state);

// IntFlags bits.
inline constexpr uint16_t kSfNeedsAuth = 0x0001;      // "Server needs authentication"
inline constexpr uint16_t kSfAlways = 0x0002;         // "Always (using a LAN Internet connection)"
inline constexpr uint16_t kSfWhenOnline = 0x0004;     // "When online (using a Dial-Up connection)"
inline constexpr uint16_t kSfAutoRetry = 0x0008;      // "Auto-retry connection every ... seconds if busy"
inline constexpr uint16_t kSfPrefLow = 0x0010;        // preference "Low"
inline constexpr uint16_t kSfPrefHigh = 0x0020;       // preference "High"
inline constexpr uint16_t kSfByMessageID = 0x0040;    // "Download articles by MessageID (instead of article#)"
inline constexpr uint16_t kSfSkipCacheCheck = 0x0080; // "Skip cached headers availability check"
inline constexpr uint16_t kSfMinimizeHeaders = 0x0100;// "Minimize amount of header download data"
inline constexpr uint16_t kSfUseTls = 0x0200;         // "Use SSL/TLS (NNTPS)"
inline constexpr uint16_t kSfNoCompress = 0x0400;     // "Compress headers (when the server offers it)" unchecked

// Where the Lines values of a server come from in this run (TServer::LinesSource).
inline constexpr uint8_t kLinesHeader = 0;       // "xhdr Lines"; ":lines" not tried yet
inline constexpr uint8_t kLinesMetaFirst = 1;    // "xhdr :lines", the server lists it; "Lines" not tried yet
inline constexpr uint8_t kLinesMetaAfter = 2;    // "xhdr :lines": "Lines" gave nothing
inline constexpr uint8_t kLinesHeaderOnly = 3;   // "xhdr Lines": ":lines" gave nothing
inline constexpr uint8_t kLinesNone = 4;         // neither: no Lines values from this server

inline constexpr uint16_t kDefaultPort = 119;
inline constexpr uint16_t kDefaultTlsPort = 563;

class TServer {
 public:
  explicit TServer(TServerList* owner = nullptr);
  ~TServer();  // stops and awaits the connections
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;

  // Position in gServerList: bit number in server sets, index in per-server arrays;
  // -1 once the server was removed from the list.
  std::atomic<int> Index{0};

  void SetDefaults();
  void Load(const std::string& section);
  void Save();

  // The settings are changed on the main thread while connection threads read
  // them: texts are handed out as copies, under FTextLock.
  std::string Name() const;
  std::string Host() const;
  uint16_t Port() const { return FPort.load(); }
  uint16_t IntFlags() const { return FIntFlags.load(); }
  std::string User() const;
  std::string Pass() const;  // the clear password, only for "authinfo pass"
  // The stored password could not be decrypted (Pass() is empty until the user enters it again).
  bool PassUnreadable() const;
  uint16_t RetryPeriod() const { return FRetryPeriod.load(); }
  int32_t HdrCnt() const { return FHdrCnt.load(); }
  int32_t MaxConn() const { return FMaxConn.load(); }
  std::vector<std::string> DUNItems() const;
  // SHA-256 fingerprint of a certificate the user trusts explicitly, as entered ("" = none).
  std::string CertSHA256() const;
  bool Changed() const { return FChanged; }
  const std::string& Section() const { return FSection; }
  std::string IP() const;

  void SetName(const std::string& v);
  void SetHost(const std::string& v);
  void SetPort(uint16_t v);
  void SetUser(const std::string& v);
  void SetPass(const std::string& v);
  void SetRetryPeriod(uint16_t v);
  void SetHdrCnt(int32_t v);
  void SetMaxConn(int32_t v);
  void SetIntFlags(uint16_t v);
  void SetFlag(uint16_t bit, bool on);
  bool HasFlag(uint16_t bit) const { return (FIntFlags.load() & bit) != 0; }
  void AddDUNItem(const std::string& name);
  void ClearDUNItems();
  void SetCertSHA256(const std::string& v);  // stored as entered; validated when used
  // The certificate of this server's last TLS handshake that failed verification
  // (sha256 "" = none): set by connection threads, read by the windows.
  TCertDetails RejectedCertificate() const;
  void SetRejectedCertificate(const TCertDetails& details);

  // State (kSrv...), read and written by every thread.
  uint8_t State() const { return FState.load(); }
  void SetState(uint8_t s) { FState.store(s); }
  void RaiseState(uint8_t atLeast);  // the state becomes at least atLeast

  // The server's clock when its newsgroup list was last fetched; 0 = never.
  TDateTime LastListDate() const { return FLastListDate.load(); }
  void SetLastListDate(TDateTime d) { FLastListDate.store(d); }
  // Set by the first connection of the run that asks for the help text.
  bool HelpAsked() const { return FHelpAsked.load(); }
  void SetHelpAsked(bool v) { FHelpAsked.store(v); }

  // What the connections of this run have learnt of the server's extensions (not
  // stored; a new host or port forgets it). CAPABILITIES is asked until one answer
  // is known; "list overview.fmt" once.
  bool CapabilitiesKnown() const { return FCapsKnown.load(); }
  void SetCapabilities(bool compress, bool overviewFmt);  // from a CAPABILITIES answer (none: both false)
  bool OffersCompression() const { return FOffersCompress.load(); }
  bool ListsOverviewFmt() const { return FListsOverviewFmt.load(); }
  // True once for the run: the caller asks "list overview.fmt".
  bool TakeOverviewFmtQuestion();
  // Whether a connection that logs in now asks for COMPRESS DEFLATE: the server
  // offers it, the user did not switch it off, and it neither was refused nor broke in this run.
  bool WantsCompression() const;
  // COMPRESS was refused, or a compressed stream broke: not asked for again in this run.
  // The first of them goes to the server's log with `why`.
  void CompressionFailed(const std::string& why);

  // The Lines values: from "Lines" or ":lines" (kLines...), moving on as answers show
  // what the server keeps; each move is written once to the server's log.
  uint8_t LinesSource() const { return FLinesSource.load(); }
  // "Lines", ":lines", or "" when the server gives no Lines values.
  static const char* LinesHeaderName(uint8_t source);
  // Moves from `from` to `to` (nothing when another thread moved first); true when this call moved.
  bool MoveLinesSource(uint8_t from, uint8_t to);

  void Log(const std::string& text);
  std::string LogText() const;
  void SetIP(const std::string& address);

  void AddTraffic(uint32_t bytes, uint32_t now);
  uint64_t BytesReceived() const;
  uint32_t ActiveReceiveTime() const;
  int32_t Speed() const;
  double KBPerSec() const;
  int Preference() const;  // 0 low, 1 normal, 2 high

  bool IsAvailable() const;
  bool CanConnect() const;  // false while held off (below)
  // A connection of the server ended early (EndedEarly): the dispatcher opens no
  // new one for `ms` milliseconds, and runs again when they are over. A new
  // setting, Resume and the end of the wait clear it; a connection started by
  // hand is not held off.
  void HoldOff(uint32_t ms);
  bool HeldOff() const;
  void StartConnection();
  void ConnectionClosed(TConnection* connection);  // main thread, after the thread has ended
  void Disconnect();

  // The open connections, oldest first (a snapshot), and their number.
  std::vector<TConnection*> Connections() const;
  int ConnectionCount() const;
  // True when `c` is the first of this server's open connections.
  bool IsFirstConnection(const TConnection* c) const;

  // Whether the connection mode allows a connection now.
  bool ModeAllows() const;

 private:
  friend class TServerList;
  void MarkChanged() { FChanged = true; }
  void BackToIdleAfterError();
  void ClearHoldOff() { FHolding = false; }

  TServerList* FOwner;
  mutable std::mutex FConnLock;  // the server's connection list
  std::vector<TConnection*> FConnections;
  std::atomic<uint8_t> FState{kSrvNotConnected};
  std::atomic<TDateTime> FLastListDate{0};
  std::atomic<bool> FHelpAsked{false};
  std::atomic<bool> FCapsKnown{false}, FOffersCompress{false}, FListsOverviewFmt{false};
  std::atomic<bool> FOverviewFmtAsked{false}, FCompressFailed{false};
  std::atomic<uint8_t> FLinesSource{kLinesHeader};
  void ForgetExtensions();
  std::string FLog;
  mutable TSpinFlag FLogGuard;
  mutable std::mutex FTextLock;  // the texts below (written on the main thread only)
  std::atomic<uint16_t> FRetryPeriod{1};
  std::string FSection;
  std::string FName = "Unnamed";
  std::string FHost;
  std::string FIP;
  mutable TSpinFlag FIPGuard;
  std::atomic<uint16_t> FPort{kDefaultPort};
  std::atomic<uint16_t> FIntFlags{kSfAlways};
  std::vector<std::string> FDUNItems;
  std::string FUser;
  std::string FPass;
  // The stored "Pass" value when it could not be decrypted; written back as it is until
  // the user enters a new password.
  std::string FPassKept;
  std::string FCertSHA256;
  TCertDetails FRejectedCert;
  mutable TSpinFlag FRejectedGuard;
  bool FChanged = false;
  std::atomic<int32_t> FHdrCnt{250000};
  std::atomic<int32_t> FMaxConn{1};
  std::atomic<bool> FHolding{false};
  std::atomic<uint32_t> FHoldUntil{0};
  mutable TSpinFlag FTrafficGuard;
  uint64_t FBytesReceived = 0;
  uint32_t FLastTick = 0;
  uint32_t FActiveTime = 0;
};

class TServerList {
 public:
  TServerList();   // loads every "S\" section of gTIni, sorted by name without regard to case
  ~TServerList();  // saves and frees every server, stopping its connections
  TServerList(const TServerList&) = delete;
  TServerList& operator=(const TServerList&) = delete;

  // The list of servers is changed on the main thread only (AddServer,
  // DeleteServer) while every thread reads it. A removed server is not freed
  // before the list is: a pointer read from the list stays valid.
  TServer* AddServer();
  void DeleteServer(TServer* server);
  int Count() const;
  // None when the index is out of range (the list may have shrunk meanwhile).
  TServer* Items(int index) const;
  TServer* operator[](int index) const { return Items(index); }
  // The servers in index order (a snapshot).
  std::vector<TServer*> Servers() const;
  TServer* FindByHost(const std::string& host) const;
  TServer* FindByName(const std::string& name) const;  // without regard to case
  uint32_t FasterServers(const TServer* server) const;
  uint32_t PreferredServers(const TServer* server) const;
  void DisconnectAll();
  void Resume();

  // The global list of every open connection.
  std::mutex& ConnectionsLock() { return FConnLock; }
  std::vector<TConnection*> AllConnections() const;
  // The same list without a copy, for a caller that holds ConnectionsLock().
  const std::vector<TConnection*>& AllConnectionsLocked() const { return FConnections; }
  // True while the list is being destroyed (program end).
  bool ShuttingDown() const { return FShuttingDown.load(); }
  // Runs the dispatcher (gDispatchHook, on the main thread) once `ms` milliseconds are over.
  void WakeDispatcherAfter(uint32_t ms);
  // Ends the thread behind WakeDispatcherAfter (later calls do nothing): before the
  // main-thread queue it posts to goes away, when the list itself is not freed.
  void StopWaking();

 private:
  friend class TServer;
  void WakeLoop();
  mutable std::shared_mutex FServersLock;  // FServers and FRetired
  std::vector<TServer*> FServers;
  std::vector<TServer*> FRetired;  // removed servers, freed with the list
  std::mutex FWakeLock;
  std::condition_variable FWakeCv;
  std::thread FWakeThread;
  bool FWakeStop = false;
  bool FWakePending = false;
  uint32_t FWakeAt = 0;
  mutable std::mutex FConnLock;
  std::vector<TConnection*> FConnections;
  std::atomic<bool> FShuttingDown{false};
};

extern TServerList* gServerList;

}  // namespace skerry
