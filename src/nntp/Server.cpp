/*
 * Keeps the settings, state, traffic figures and log of news servers, and the list that holds
 * them. Load reads a server from its "S\" section of gTIni and Save writes it back once a setter
 * has marked it changed. StartConnection reserves a record in gConnStatus and enters the
 * connection in the server's list and the owner's; ConnectionClosed undoes this on the main
 * thread, so code that waits for connections to end must run the main-thread queue meanwhile.
 * Where both connection locks are held, the server's is taken first. An early hang-up holds a
 * server off until the wake thread posts gDispatchHook.
 */
#include "nntp/Server.h"

#include <algorithm>
#include <chrono>

#include "foundation/ErrorLog.h"
#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "foundation/UiBridge.h"
#include "foundation/Utils.h"
#include "nntp/Connection.h"
#include "nntp/DialUp.h"
#include "nntp/Hooks.h"
#include "nntp/PasswordStore.h"
#include "platform/Thread.h"

namespace skerry {

TServerList* gServerList = nullptr;

// The texts stand in the order of the kSrv constants 0 to 5, which serve as the index, so a new
// state needs its text at the same position and a higher limit in the check.
const char* ServerStateText(uint8_t state) {
  static const char* const texts[] = {"Not connected", "Connecting...", "Retrying...",
                                      "Connected",     "Error!",        "Disconnected (by user)"};
  return state < 6 ? texts[state] : "";
}

// Load, Save and SetIntFlags share this rule: 563 with kSfUseTls, otherwise 119. Save leaves out a
// port equal to it, so Load must come to the same value from the same flags.
static uint16_t DefaultPortFor(uint16_t flags) { return (flags & kSfUseTls) ? kDefaultTlsPort : kDefaultPort; }

// ---------------------------------------------------------------------------------------------
// TServer

TServer::TServer(TServerList* owner) : FOwner(owner) {}

// Stop only asks a thread to end. The count falls when ConnectionClosed runs from the main-thread
// queue, so this loop has to process that queue; sleeping alone would wait forever.
TServer::~TServer() {
  for (TConnection* c : Connections()) c->Stop();
  // The threads end within a second; their bookkeeping runs on the main thread.
  while (ConnectionCount() > 0) {
    if (Ui().main->ProcessPending() == 0) SleepMs(5);
  }
}

// The empty FSection marks a server that was never stored; SetName relies on this to leave other
// sections alone.
void TServer::SetDefaults() {
  FName = "Unnamed";
  FSection.clear();
  FPort = kDefaultPort;
  FLastListDate = 0;
  FRetryPeriod = 1;
  FHdrCnt = 250000;
  FMaxConn = 1;
  FIntFlags = ActiveDialUpName().empty() ? kSfAlways : kSfWhenOnline;
}

void TServer::Load(const std::string& section) {
  TSKRIniFile& ini = *gTIni;
  // Cuts off the two characters "S\": section "S\news" gives the name "news".
  FName = section.size() > 2 ? section.substr(2) : std::string();
  if (ini.SectionExists(section)) FSection = section;
  FHost = ini.ReadString(section, "Host", "");
  if (ini.ValueExists(section, "IntFlags")) {
    FIntFlags = static_cast<uint16_t>(ini.ReadInteger(section, "IntFlags", kSfAlways));
  } else if (ini.ValueExists(section, "Flags")) {
    // The older "Flags" value holds two bytes, low byte first: 0x03, 0x02 becomes 0x0203, that is
    // authentication, always and TLS.
    uint8_t b[2] = {0, 0};
    ini.ReadBinary(section, "Flags", 2, b);
    FIntFlags = static_cast<uint16_t>(b[0] | (b[1] << 8));
  } else {
    FIntFlags = kSfAlways;
  }
  // Must follow the reading of the flags, because the port assumed for a missing key depends on
  // kSfUseTls.
  FPort = static_cast<uint16_t>(ini.ReadInteger(section, "Port", DefaultPortFor(FIntFlags)));
  FRetryPeriod = static_cast<uint16_t>(ini.ReadInteger(section, "RetryPeriod", 1));
  FHdrCnt = static_cast<int32_t>(ini.ReadInteger(section, "HdrCnt", 250000));
  FMaxConn = static_cast<int32_t>(ini.ReadInteger(section, "MaxConn", 1));
  FCertSHA256 = ini.ReadString(section, "CertSHA256", "");
  FUser.clear();
  FPass.clear();
  FPassKept.clear();
  bool clearPassword = false;
  if (FIntFlags & kSfNeedsAuth) {
    FUser = ini.ReadString(section, "User", "");
    const std::string stored = ini.ReadString(section, "Pass", "");
    if (!UnprotectSecret(stored, FPass)) {
      // Kept as it is stored until the user enters a new password: the key may come back.
      FPassKept = stored;
      LogError("The password of server \"" + FName + "\" cannot be decrypted with the key in " + SecretKeyPath() +
               "; please enter it again.");
    }
    // True for a stored, non-empty password that is not in protected form; the rewrite waits until
    // the remaining settings are loaded, since Save writes them too.
    clearPassword = !stored.empty() && !IsProtectedSecret(stored);
  }
  FDUNItems.clear();
  if (!(FIntFlags & (kSfAlways | kSfWhenOnline))) {
    for (auto& item : TSKRIniFile::SplitList(ini.ReadString(section, "DUNItems", "")))
      if (!item.empty()) FDUNItems.push_back(item);
  }
  FChanged = false;
  // A clear-text password of an older settings file is rewritten protected at once.
  if (clearPassword) {
    // Save returns at once unless the server is marked as changed.
    FChanged = true;
    Save();
  }
}

// A server without a host is not written and stays marked as changed. Values equal to their
// default are removed from the section, so the defaults tested here must match those Load uses for
// missing keys.
void TServer::Save() {
  if (!FChanged || FHost.empty()) return;
  TSKRIniFile& ini = *gTIni;
  const std::string section = "S\\" + FName;
  // FSection names the section the server was last stored in. After a rename it differs from the
  // new name, and the old section goes so that the server does not load twice.
  if (FSection != section) {
    if (!FSection.empty()) ini.EraseSection(FSection);
    FSection = section;
  }
  ini.WriteString(section, "Host", FHost);
  // With TLS on, port 563 is left out and 119 is written; with TLS off it is the other way round.
  if (FPort != DefaultPortFor(FIntFlags))
    ini.WriteInteger(section, "Port", FPort);
  else
    ini.DeleteKey(section, "Port");
  if (FRetryPeriod != 1)
    ini.WriteInteger(section, "RetryPeriod", FRetryPeriod);
  else
    ini.DeleteKey(section, "RetryPeriod");
  if (FHdrCnt != 250000)
    ini.WriteInteger(section, "HdrCnt", FHdrCnt);
  else
    ini.DeleteKey(section, "HdrCnt");
  if (FMaxConn != 1)
    ini.WriteInteger(section, "MaxConn", FMaxConn);
  else
    ini.DeleteKey(section, "MaxConn");
  ini.WriteInteger(section, "IntFlags", FIntFlags);
  // Load prefers "IntFlags", so the older key has no further use once that is written.
  ini.DeleteKey(section, "Flags");
  if (FIntFlags & kSfNeedsAuth) {
    ini.WriteString(section, "User", FUser);
    // Tested before FPass, which is empty in this case too: the other order would overwrite the
    // undecryptable value with an empty one.
    if (!FPassKept.empty()) {
      ini.WriteString(section, "Pass", FPassKept);  // still the one that could not be decrypted
    } else if (FPass.empty()) {
      ini.WriteString(section, "Pass", "");
    } else if (const std::string stored = ProtectSecret(FPass); !stored.empty()) {
      ini.WriteString(section, "Pass", stored);
    } else {
      // Never in clear, and never an empty value in place of the one stored before.
      LogError("The password of server \"" + FName + "\" cannot be stored protected (key file " + SecretKeyPath() +
               "); the stored value is left as it is.");
    }
  } else {
    ini.DeleteKey(section, "User");
    ini.DeleteKey(section, "Pass");
  }
  if (!(FIntFlags & (kSfAlways | kSfWhenOnline)) && !FDUNItems.empty())
    ini.WriteString(section, "DUNItems", TSKRIniFile::JoinList(FDUNItems));
  else
    ini.DeleteKey(section, "DUNItems");
  if (!FCertSHA256.empty())
    ini.WriteString(section, "CertSHA256", FCertSHA256);
  else
    ini.DeleteKey(section, "CertSHA256");
  ini.UpdateFile();
  FChanged = false;
}

// Returns a copy made under the lock, because the main thread may replace the string while a
// connection thread reads it. The text getters below do the same.
std::string TServer::Name() const {
  std::lock_guard<std::mutex> l(FTextLock);
  return FName;
}

std::string TServer::Host() const {
  std::lock_guard<std::mutex> l(FTextLock);
  return FHost;
}

std::string TServer::User() const {
  std::lock_guard<std::mutex> l(FTextLock);
  return FUser;
}

bool TServer::PassUnreadable() const {
  std::lock_guard<std::mutex> l(FTextLock);
  return !FPassKept.empty();
}

std::string TServer::Pass() const {
  std::lock_guard<std::mutex> l(FTextLock);
  return FPass;
}

std::vector<std::string> TServer::DUNItems() const {
  std::lock_guard<std::mutex> l(FTextLock);
  return FDUNItems;
}

std::string TServer::CertSHA256() const {
  std::lock_guard<std::mutex> l(FTextLock);
  return FCertSHA256;
}

std::string TServer::IP() const {
  TSpinGuard g(FIPGuard);
  return FIP;
}

// A changed setting deserves a fresh attempt, so the wait is dropped as well. The exchange
// succeeds only from kSrvError; a state that another thread has set meanwhile stays.
void TServer::BackToIdleAfterError() {
  ClearHoldOff();
  uint8_t expected = kSrvError;
  FState.compare_exchange_strong(expected, kSrvNotConnected);
}

// Removes the section of the old name but does not save; the settings reach the new section with
// the next Save. Comparing without the lock is fine here, as the names are written on the main
// thread only.
void TServer::SetName(const std::string& v) {
  if (v == FName) return;
  // A server that was never saved has no section: "S\<old name>" may then be another server's.
  if (!FSection.empty()) gTIni->EraseSection("S\\" + FName);
  {
    std::lock_guard<std::mutex> l(FTextLock);
    FName = v;
  }
  FChanged = true;
}

void TServer::SetHost(const std::string& v) {
  if (v == FHost) return;
  BackToIdleAfterError();
  // Compression, overview format and Lines source were learnt from the old host and may not hold
  // for the new one.
  ForgetExtensions();
  {
    std::lock_guard<std::mutex> l(FTextLock);
    FHost = v;
  }
  {
    TSpinGuard g(FIPGuard);
    FIP.clear();  // a new host needs a new lookup
  }
  FChanged = true;
}

void TServer::SetPort(uint16_t v) {
  if (v == FPort) return;
  BackToIdleAfterError();
  ForgetExtensions();
  FPort = v;
  FChanged = true;
}

void TServer::SetUser(const std::string& v) {
  if (v == FUser) return;
  BackToIdleAfterError();
  std::lock_guard<std::mutex> l(FTextLock);
  FUser = v;
  FChanged = true;
}

// While the stored password is unreadable FPass is empty, so passing an empty text changes nothing
// and FPassKept survives; a non-empty one replaces it.
void TServer::SetPass(const std::string& v) {
  if (v == FPass) return;
  BackToIdleAfterError();
  std::lock_guard<std::mutex> l(FTextLock);
  FPass = v;
  FPassKept.clear();  // the user's new password replaces the one that could not be read
  FChanged = true;
}

void TServer::SetRetryPeriod(uint16_t v) {
  FRetryPeriod = v;
  FChanged = true;
  Save();
}

void TServer::SetHdrCnt(int32_t v) {
  if (v == FHdrCnt) return;
  FHdrCnt = v;
  FChanged = true;
  Save();
}

void TServer::SetMaxConn(int32_t v) {
  if (v == FMaxConn) return;
  FMaxConn = v;
  FChanged = true;
  Save();
}

// The port is adjusted while FIntFlags still holds the old flags, since both are needed to tell
// whether it was the default. Turning TLS on moves 119 to 563, but a port such as 8119 stays.
void TServer::SetIntFlags(uint16_t v) {
  if (v == FIntFlags) return;
  // Switching TLS on or off moves a port that was the default to the other default.
  if (((v ^ FIntFlags) & kSfUseTls) && FPort == DefaultPortFor(FIntFlags)) FPort = DefaultPortFor(v);
  // The dial-up names count only when neither of these two modes is set; ModeAllows does not look
  // at them otherwise.
  if (v & (kSfAlways | kSfWhenOnline)) {
    std::lock_guard<std::mutex> l(FTextLock);
    FDUNItems.clear();
  }
  FIntFlags = v;
  FChanged = true;
  Save();
}

void TServer::SetFlag(uint16_t bit, bool on) { SetIntFlags(on ? (FIntFlags | bit) : (FIntFlags & ~bit)); }

void TServer::AddDUNItem(const std::string& name) {
  {
    std::lock_guard<std::mutex> l(FTextLock);
    FDUNItems.push_back(name);
  }
  FChanged = true;
  Save();
}

void TServer::ClearDUNItems() {
  {
    std::lock_guard<std::mutex> l(FTextLock);
    FDUNItems.clear();
  }
  FChanged = true;
  Save();
}

void TServer::SetCertSHA256(const std::string& v) {
  if (v == FCertSHA256) return;
  BackToIdleAfterError();
  std::lock_guard<std::mutex> l(FTextLock);
  FCertSHA256 = v;
  FChanged = true;
}

TCertDetails TServer::RejectedCertificate() const {
  TSpinGuard g(FRejectedGuard);
  return FRejectedCert;
}

void TServer::SetRejectedCertificate(const TCertDetails& details) {
  TSpinGuard g(FRejectedGuard);
  FRejectedCert = details;
}

// A failed exchange reloads cur, so the loop ends when the state is high enough or this call has
// raised it. As kSrvError and kSrvDisconnected are above kSrvConnected, raising to connected does
// not hide them.
void TServer::RaiseState(uint8_t atLeast) {
  uint8_t cur = FState.load();
  while (cur < atLeast && !FState.compare_exchange_weak(cur, atLeast)) {
  }
}

void TServer::Log(const std::string& text) {
  {
    TSpinGuard g(FLogGuard);
    FLog += text;
    FLog += "\r\n";
    // Drops one line from the front per call once the text passes 4096 characters. The line end
    // just appended guarantees that find succeeds.
    if (FLog.size() > 4096) {
      size_t p = FLog.find("\r\n");
      FLog.erase(0, p + 2);
    }
  }
  // Runs after the log guard is released, so the echo does not hold up other threads that write to
  // this log.
  if (auto echo = gNntpLogEcho) echo(Name().c_str(), 0, text.c_str());
}

std::string TServer::LogText() const {
  TSpinGuard g(FLogGuard);
  return FLog;
}

void TServer::SetIP(const std::string& address) {
  {
    TSpinGuard g(FIPGuard);
    FIP = address;
  }
  Log("Found IP " + address + " for hostname " + Host() + ".");
}

// Time counts only when it ended with received bytes; a call with 0 bytes just restarts the clock,
// which keeps idle time out. After (0, 1000), a call (5000, 1200) adds 5000 bytes and 200 ms. The
// unsigned subtraction stays right when the tick counter wraps. The connections share FLastTick,
// so time in which several receive at once is not counted several times.
void TServer::AddTraffic(uint32_t bytes, uint32_t now) {
  TSpinGuard g(FTrafficGuard);
  if (bytes > 0) {
    FBytesReceived += bytes;
    FActiveTime += now - FLastTick;
  }
  FLastTick = now;
}

uint64_t TServer::BytesReceived() const {
  TSpinGuard g(FTrafficGuard);
  return FBytesReceived;
}

uint32_t TServer::ActiveReceiveTime() const {
  TSpinGuard g(FTrafficGuard);
  return FActiveTime;
}

// Bytes per second, with 1024 ms taken as a second: 8192000 bytes in 4096 ms give 2048000. Up to
// 3000 ms of active time there is too little to measure and a fixed 10000 is returned; beyond that
// the divisor is at least 2.
int32_t TServer::Speed() const {
  TSpinGuard g(FTrafficGuard);
  if (FActiveTime <= 3000) return 10000;
  // Several fast connections together can pass 2 GB a second.
  return static_cast<int32_t>(std::min<uint64_t>(FBytesReceived / (FActiveTime / 1024), INT32_MAX));
}

// Kilobytes of 1024 bytes per second of active time: 1024000 bytes in 1000 ms give 1000. Unlike
// Speed it has no starting value and gives 0 before any time was counted.
double TServer::KBPerSec() const {
  TSpinGuard g(FTrafficGuard);
  if (FActiveTime == 0) return 0;
  return static_cast<double>(FBytesReceived) / (FActiveTime * 1024.0 / 1000.0);
}

// If both bits are set, low wins.
int TServer::Preference() const {
  if (FIntFlags & kSfPrefLow) return 0;
  if (FIntFlags & kSfPrefHigh) return 2;
  return 1;
}

// With neither mode bit set, the active dial-up connection must be one of the names in DUNItems,
// compared exactly. Without an active dial-up connection, only kSfAlways allows connecting.
bool TServer::ModeAllows() const {
  const uint16_t flags = FIntFlags.load();
  if (flags & kSfAlways) return true;
  const std::string active = ActiveDialUpName();
  if (active.empty()) return false;
  if (flags & kSfWhenOnline) return true;
  const std::vector<std::string> items = DUNItems();
  return std::find(items.begin(), items.end(), active) != items.end();
}

// Also accepts a server in error or disconnected by the user, which CanConnect refuses; it looks
// at neither the hold-off nor the number of connections.
bool TServer::IsAvailable() const {
  const uint8_t s = State();
  return !Host().empty() && FPort != 0 && (s == kSrvNotConnected || s == kSrvError || s == kSrvDisconnected) &&
         ModeAllows();
}

void TServer::ForgetExtensions() {
  FCapsKnown = false;
  FOffersCompress = false;
  FListsOverviewFmt = false;
  FOverviewFmtAsked = false;
  FCompressFailed = false;
  FLinesSource = kLinesHeader;
}

void TServer::SetCapabilities(bool compress, bool overviewFmt) {
  FOffersCompress = compress;
  FListsOverviewFmt = overviewFmt;
  // Set last, so that a thread that sees the capabilities as known also sees the two answers
  // stored above.
  FCapsKnown = true;
}

// The exchange gives true to one caller even if several connections ask together. It is reached
// only when the server lists the format, so the question is not used up before that is known.
bool TServer::TakeOverviewFmtQuestion() { return FListsOverviewFmt.load() && !FOverviewFmtAsked.exchange(true); }

bool TServer::WantsCompression() const {
  return FOffersCompress.load() && !FCompressFailed.load() && !HasFlag(kSfNoCompress);
}

void TServer::CompressionFailed(const std::string& why) {
  if (!FCompressFailed.exchange(true)) Log("Compression is not used with this server in this run: " + why);
}

const char* TServer::LinesHeaderName(uint8_t source) {
  switch (source) {
    case kLinesHeader:
    case kLinesHeaderOnly: return "Lines";
    case kLinesMetaFirst:
    case kLinesMetaAfter: return ":lines";
    default: return "";
  }
}

// Several connections can notice the same thing at once; the exchange lets the first one move and
// log, and the others get false.
bool TServer::MoveLinesSource(uint8_t from, uint8_t to) {
  if (!FLinesSource.compare_exchange_strong(from, to)) return false;
  switch (to) {
    case kLinesMetaFirst:
      Log("Lines values are asked for as \":lines\" (the server lists it in its overview format).");
      break;
    case kLinesMetaAfter:
      Log("The server gives no Lines headers: Lines values are asked for as \":lines\" in this run.");
      break;
    case kLinesHeaderOnly:
      Log("The server gives no \":lines\" values: Lines values are asked for as \"Lines\" in this run.");
      break;
    case kLinesNone:
      Log("The server gives no Lines values (neither \"Lines\" nor \":lines\"): no availability check and "
          "no part sizes from it in this run.");
      break;
    default: break;
  }
  return true;
}

// In the states connecting and retrying the answer is no, so no further connection is added until
// the server is either connected or idle again.
bool TServer::CanConnect() const {
  const uint8_t s = State();
  return (s == kSrvNotConnected || s == kSrvConnected) && !HeldOff() && ConnectionCount() < FMaxConn &&
         ModeAllows();
}

void TServer::HoldOff(uint32_t ms) {
  // The end time is stored before the flag, so a reader that sees a first hold also sees its end.
  FHoldUntil = GetTickCount32() + ms;
  FHolding = true;
}

bool TServer::HeldOff() const {
  if (!FHolding.load()) return false;
  // The signed difference works across a wrap of the tick counter: an end at 0x10 seen at
  // 0xFFFFFFF0 gives 32 ms left. It holds for waits below 2^31 ms.
  return static_cast<int32_t>(FHoldUntil.load() - GetTickCount32()) > 0;
}

std::vector<TConnection*> TServer::Connections() const {
  std::lock_guard<std::mutex> l(FConnLock);
  return FConnections;
}

int TServer::ConnectionCount() const {
  std::lock_guard<std::mutex> l(FConnLock);
  return static_cast<int>(FConnections.size());
}

bool TServer::IsFirstConnection(const TConnection* c) const {
  std::lock_guard<std::mutex> l(FConnLock);
  return !FConnections.empty() && FConnections.front() == c;
}

// Starting by hand leaves the error or disconnected state; ModeAllows and the hold-off are not
// checked here. FConnLock is held to the end, so ConnectionClosed cannot look for the connection
// before it is in both lists.
void TServer::StartConnection() {
  const uint8_t s = State();
  if (s == kSrvError || s == kSrvDisconnected) SetState(kSrvConnecting);
  if (!FOwner) return;
  std::lock_guard<std::mutex> serverLock(FConnLock);
  if (static_cast<int>(FConnections.size()) >= FMaxConn) return;
  int slot = -1;
  char letter = 'A';
  {
    // Slot and letter are chosen and recorded under the owner's lock, because the servers share
    // gConnStatus; otherwise two of them could take the same free slot.
    std::lock_guard<std::mutex> globalLock(FOwner->FConnLock);
    for (int i = 0; i < kConnSlots && slot < 0; ++i)
      if (gConnStatus[i].Server.load() == nullptr) slot = i;
    if (slot < 0) return;
    // Takes the first letter this server does not use: with A and C open, the new connection is B.
    for (;; ++letter) {
      bool taken = false;
      for (int i = 0; i < kConnSlots && !taken; ++i)
        taken = gConnStatus[i].Server.load() == this && gConnStatus[i].Letter.load() == letter;
      if (!taken) break;
    }
    TConnStatus& rec = gConnStatus[slot];
    rec.Server = this;
    rec.Letter = letter;
    rec.State = kCsConnecting;
  }
  auto* c = new TConnection(this, slot, letter);
  Log(std::string("Connection ") + letter + " started...");
  FConnections.push_back(c);
  std::lock_guard<std::mutex> globalLock(FOwner->FConnLock);
  FOwner->FConnections.push_back(c);
}

// The connection is taken out of the lists but not freed here; its letter, slot and early-end mark
// are still read after the removal.
void TServer::ConnectionClosed(TConnection* connection) {
  std::lock_guard<std::mutex> serverLock(FConnLock);
  FConnections.erase(std::remove(FConnections.begin(), FConnections.end(), connection), FConnections.end());
  Log(std::string("Connection ") + connection->Letter + " closed " + LogDateTime());
  if (FConnections.empty()) {
    uint8_t s = State();
    // Once the last connection is gone the server is idle again, except that an error or the
    // user's disconnection stays visible and keeps CanConnect false.
    if (s != kSrvError && s != kSrvDisconnected) SetState(kSrvNotConnected);
  }
  // A server that ends connections as soon as they are made (refusals, garbage, a
  // hang-up after the greeting) is not connected to again at once: the next
  // attempt waits as long as a refused connect does.
  if (connection->EndedEarly() && FOwner && !FOwner->ShuttingDown()) {
    // Ten times gNntpSecondMs: a value of 1000 gives 10000 ms. The lower limit of 1 keeps the wait
    // from becoming 0.
    const uint32_t wait = 10 * std::max<uint32_t>(1, gNntpSecondMs.load());
    HoldOff(wait);
    FOwner->WakeDispatcherAfter(wait);
  }
  if (FOwner) {
    std::lock_guard<std::mutex> globalLock(FOwner->FConnLock);
    auto& all = FOwner->FConnections;
    all.erase(std::remove(all.begin(), all.end(), connection), all.end());
    // Wiped under the owner's lock, after the lists are updated; from here on StartConnection may
    // give the slot away again.
    gConnStatus[connection->Slot].Wipe();
  } else {
    gConnStatus[connection->Slot].Wipe();
  }
}

// The state comes first: it makes CanConnect refuse new connections while the old ones end, and
// ConnectionClosed leaves it in place. Like the destructor, this processes the main-thread queue
// until the count is 0.
void TServer::Disconnect() {
  SetState(kSrvDisconnected);
  for (TConnection* c : Connections()) c->Stop();
  while (ConnectionCount() > 0) {
    if (Ui().main->ProcessPending() == 0) SleepMs(5);
  }
}

// ---------------------------------------------------------------------------------------------
// TServerList

TServerList::TServerList() {
  if (!gTIni) {
    Ui().dialogs->Error("Internal error! gTIni not assigned!");
    return;
  }
  std::vector<std::string> sections = gTIni->ReadSections();
  // The sorted order decides each server's Index, and with it the server's bit in server sets.
  std::sort(sections.begin(), sections.end(),
            [](const std::string& a, const std::string& b) { return TextCompare(a, b) < 0; });
  for (const auto& name : sections) {
    // Other sections of the settings file do not describe servers.
    if (name.size() < 2 || name[0] != 'S' || name[1] != '\\') continue;
    if (Count() >= kMaxServers) {
      LogError("More than 31 servers in the settings file; section \"" + name + "\" is ignored.");
      continue;
    }
    auto* s = new TServer(this);
    s->Index = Count();
    // Loaded before it enters the list, so readers do not meet a half-filled server, and the
    // list's lock is not held during file access.
    s->Load(name);
    std::unique_lock<std::shared_mutex> l(FServersLock);
    FServers.push_back(s);
  }
}

// The flag is set first, so that connections closing from here on request no new dispatcher run;
// the wake thread is joined before anything is freed. Settings are saved while the servers still
// exist.
TServerList::~TServerList() {
  FShuttingDown = true;
  StopWaking();
  const std::vector<TServer*> servers = Servers();
  for (TServer* s : servers) s->Save();
  // Every connection ends before any server is freed: a connection thread may read
  // the other servers too.
  for (TServer* s : servers)
    for (TConnection* c : s->Connections()) c->Stop();
  while (!AllConnections().empty())
    if (Ui().main->ProcessPending() == 0) SleepMs(5);
  for (TServer* s : servers) delete s;
  std::vector<TServer*> retired;
  {
    std::unique_lock<std::shared_mutex> l(FServersLock);
    FServers.clear();
    retired.swap(FRetired);
  }
  // Outside the list's lock: a server's own connection lock comes before it.
  for (TServer* s : retired) delete s;
}

int TServerList::Count() const {
  std::shared_lock<std::shared_mutex> l(FServersLock);
  return static_cast<int>(FServers.size());
}

TServer* TServerList::Items(int index) const {
  std::shared_lock<std::shared_mutex> l(FServersLock);
  return index >= 0 && index < static_cast<int>(FServers.size()) ? FServers[static_cast<size_t>(index)] : nullptr;
}

std::vector<TServer*> TServerList::Servers() const {
  std::shared_lock<std::shared_mutex> l(FServersLock);
  return FServers;
}

// Returns null when the list is full. The new server has default settings and is not in the
// settings file until a Save finds a host.
TServer* TServerList::AddServer() {
  auto* s = new TServer(this);
  s->SetDefaults();
  std::unique_lock<std::shared_mutex> l(FServersLock);
  if (FServers.size() >= static_cast<size_t>(kMaxServers)) {
    l.unlock();
    delete s;
    return nullptr;
  }
  s->Index = static_cast<int>(FServers.size());
  FServers.push_back(s);
  return s;
}

// Does nothing for a server that is not in the list. gServerRemovedHook runs first, while the
// server can still be found under its index.
void TServerList::DeleteServer(TServer* server) {
  {
    std::shared_lock<std::shared_mutex> l(FServersLock);
    if (std::find(FServers.begin(), FServers.end(), server) == FServers.end()) return;
  }
  if (auto hook = gServerRemovedHook) hook(server->Index);
  {
    // Out of the list first, so that no dispatcher opens a connection to it any more.
    std::unique_lock<std::shared_mutex> l(FServersLock);
    FServers.erase(std::find(FServers.begin(), FServers.end(), server));
  }
  gTIni->EraseSection("S\\" + server->Name());
  if (!server->Section().empty()) gTIni->EraseSection(server->Section());
  gTIni->UpdateFile();
  // Its connections end while it still has its index, so that the lists they
  // worked for can clean up after them.
  server->Disconnect();
  // Renumbering waits until the connections are gone, as the index selects bits and array entries
  // that they use. Removing index 1 of four servers turns 2 and 3 into 1 and 2.
  std::unique_lock<std::shared_mutex> l(FServersLock);
  server->Index = -1;
  FRetired.push_back(server);
  for (size_t i = 0; i < FServers.size(); ++i) FServers[i]->Index = static_cast<int>(i);
}

// The lock is released before the join, because WakeLoop needs it to see the flag and return. A
// second call finds no joinable thread and does no harm.
void TServerList::StopWaking() {
  {
    std::lock_guard<std::mutex> l(FWakeLock);
    FWakeStop = true;
  }
  FWakeCv.notify_all();
  if (FWakeThread.joinable()) FWakeThread.join();
}

void TServerList::WakeDispatcherAfter(uint32_t ms) {
  std::lock_guard<std::mutex> l(FWakeLock);
  if (FWakeStop) return;
  const uint32_t at = GetTickCount32() + ms;
  // A sooner time replaces the pending one: with 5000 pending, a request for 3000 takes over. The
  // signed difference keeps the comparison right when ticks wrap.
  if (!FWakePending || static_cast<int32_t>(at - FWakeAt) < 0) FWakeAt = at;
  FWakePending = true;
  // The thread starts with the first request, so a run without early hang-ups has none.
  if (!FWakeThread.joinable()) FWakeThread = std::thread([this] { WakeLoop(); });
  FWakeCv.notify_all();
}

// After each wait the loop starts over and tests stop flag, request and time again, so a
// notification, a sooner time or a wake-up without cause needs no handling of its own.
void TServerList::WakeLoop() {
  std::unique_lock<std::mutex> l(FWakeLock);
  while (!FWakeStop) {
    if (!FWakePending) {
      FWakeCv.wait(l);
      continue;
    }
    const int32_t left = static_cast<int32_t>(FWakeAt - GetTickCount32());
    if (left > 0) {
      FWakeCv.wait_for(l, std::chrono::milliseconds(left));
      continue;
    }
    // Cleared before the lock is released, so a request that arrives during the posting counts as
    // a new one and is not lost.
    FWakePending = false;
    l.unlock();
    // Posted without holding FWakeLock, so WakeDispatcherAfter is not blocked meanwhile. The hook
    // is read when the main thread runs the entry, not now.
    Ui().main->Queue([] {
      if (auto hook = gDispatchHook) hook();
    });
    l.lock();
  }
}

// The host must match exactly, including case, whereas FindByName ignores case. If several servers
// share a host, the one with the lowest index is returned.
TServer* TServerList::FindByHost(const std::string& host) const {
  std::shared_lock<std::shared_mutex> l(FServersLock);
  for (TServer* s : FServers)
    if (s->Host() == host) return s;
  return nullptr;
}

TServer* TServerList::FindByName(const std::string& name) const {
  std::shared_lock<std::shared_mutex> l(FServersLock);
  for (TServer* s : FServers)
    if (TextCompare(s->Name(), name) == 0) return s;
  return nullptr;
}

// Bit i stands for the server at index i. For speeds 500, 2000 and 3000, the first server gets
// bits 1 and 2, that is 6. Equal speeds do not count, nor do servers in error or disconnected; an
// idle server does.
uint32_t TServerList::FasterServers(const TServer* server) const {
  uint32_t set = 0;
  const int32_t speed = server->Speed();
  std::shared_lock<std::shared_mutex> l(FServersLock);
  for (int i = 0; i < static_cast<int>(FServers.size()) && i < 32; ++i) {
    const TServer* s = FServers[static_cast<size_t>(i)];
    if (s->State() < kSrvError && s->Speed() > speed) set |= 1u << i;
  }
  return set;
}

// Stricter than FasterServers, as a server must be connected to count. For a low server at index
// 0, a connected normal one at 1 and an idle high one at 2, the result is 2.
uint32_t TServerList::PreferredServers(const TServer* server) const {
  uint32_t set = 0;
  const int pref = server->Preference();
  std::shared_lock<std::shared_mutex> l(FServersLock);
  for (int i = 0; i < static_cast<int>(FServers.size()) && i < 32; ++i) {
    const TServer* s = FServers[static_cast<size_t>(i)];
    if (s->State() == kSrvConnected && s->Preference() > pref) set |= 1u << i;
  }
  return set;
}

// Works on a snapshot, so the list's lock is not held while Disconnect waits and processes the
// main-thread queue.
void TServerList::DisconnectAll() {
  for (TServer* s : Servers()) s->Disconnect();
}

// Makes servers disconnected by the user idle again and ends every hold-off, but leaves the error
// state. The dispatcher runs once at the end, when all servers are ready to be considered.
void TServerList::Resume() {
  for (TServer* s : Servers()) {
    s->ClearHoldOff();
    if (s->State() == kSrvDisconnected) s->SetState(kSrvNotConnected);
  }
  if (auto hook = gDispatchHook) hook();
}

// The copy fixes which connections are listed, not how long they live; a caller that needs the
// list to stand still holds ConnectionsLock and uses AllConnectionsLocked.
std::vector<TConnection*> TServerList::AllConnections() const {
  std::lock_guard<std::mutex> l(FConnLock);
  return FConnections;
}

}  // namespace skerry
