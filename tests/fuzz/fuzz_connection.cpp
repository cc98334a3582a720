// The connection's receive path against a hostile server: the input is an
// option byte (bit 0: the server needs a login; bit 1: new groups since a date
// are asked for instead of the whole list), then the server's side of one
// session cut at the byte 0x1E: the greeting, then the answer to each command
// in turn; once the script is used up the server closes. The connection logs
// in, fetches the newsgroup list or the new groups, and is then given a GROUP,
// an XHDR and a BODY request by a provider that checks every piece it is handed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Synchronizer.h"
#include "groups/GroupList.h"
#include "nntp/Connection.h"
#include "nntp/Hooks.h"
#include "nntp/Server.h"
#include "support/FuzzHome.h"

using namespace skerry;

namespace {

// The hostile server: one listening socket on 127.0.0.1; for each input the
// first connection gets the greeting and one scripted answer per command line,
// and is closed once the script is used up; any further connection of the
// same input (a reconnect) is closed at once.
class THostilePeer {
 public:
  THostilePeer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      fuzz::Fail("no listening socket for the hostile server");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
    thread_.detach();
  }
  uint16_t Port() const { return port_; }
  // The session of the next input: greeting and answers.
  void Script(std::vector<std::string> script) {
    std::lock_guard<std::mutex> l(mutex_);
    script_ = std::move(script);
    fresh_ = true;
  }

 private:
  void Serve() {
    for (;;) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::vector<std::string> script;
      {
        std::lock_guard<std::mutex> l(mutex_);
        if (fresh_) script.swap(script_);
        fresh_ = false;
      }
      Session(fd, script);
      ::close(fd);
    }
  }
  static bool Send(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      const long n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Greeting, then an answer after each received line; closes when the script ends.
  static void Session(int fd, const std::vector<std::string>& script) {
    std::string in;
    char buf[4096];
    for (size_t i = 0; i < script.size(); ++i) {
      if (i > 0) {
        while (in.find('\n') == std::string::npos) {
          // The connection sends its next command at once once an answer is complete;
          // when it does not, it waits for more of the answer: the server ends instead.
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 20) <= 0) return;
          const long n = ::recv(fd, buf, sizeof buf, 0);
          if (n <= 0) return;
          in.append(buf, static_cast<size_t>(n));
        }
        in.erase(0, in.find('\n') + 1);
      }
      if (!Send(fd, script[i])) return;
    }
    ::shutdown(fd, SHUT_WR);
    // Read what the client still sends until it closes, so that it sees the end of the answers.
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0 || ::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
  }

  int listen_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> script_;
  bool fresh_ = false;
  std::thread thread_;
};

THostilePeer& Peer() {
  static THostilePeer* peer = new THostilePeer();
  return *peer;
}

class TCheckingProvider : public TThreadSafeObject {
 public:
  void ProcessResponse(TRHandler*, TConnection* connection, uint8_t flag, const std::string&, char* data,
                       size_t length, const std::string&) override {
    fuzz::Check(flag <= kPieceWhole, "unknown piece flag");
    if (length) {
      fuzz::Check(data != nullptr, "a piece with a length and no data");
      fuzz::Check(data[length] == '\0', "a piece that is not NUL-terminated");
      volatile char sum = 0;
      for (size_t i = 0; i < length; ++i) sum = static_cast<char>(sum + data[i]);  // every byte is readable
    }
    if (flag != kPieceMore) connection->ConnectionReady();
  }
};

TCheckingProvider gProvider;
std::atomic<int> gStep{0};

// The work of a ready connection: three requests, one per receive mode, then the end.
void OnReady(TConnection* c) {
  switch (gStep++) {
    case 0:
      c->Request(&gProvider, "group alt.binaries.fuzz", kReqGroup, 0, false);
      break;
    case 1:
      c->Request(&gProvider, "xhdr Subject 1-100", kReqHeaders, 100, true);
      break;
    case 2:
      c->RequestArticle(&gProvider, "body <a@b>", "a", 1000);
      break;
    default:
      c->Terminate();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::LeakChecksOnlyAtExit(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::THome& home = fuzz::THome::Get();
  static TGroupList* groups = [] {
    gNntpSecondMs = 5;  // idle limits and retry waits in a few milliseconds
    gServerList = new TServerList();
    std::atexit([] { gServerList->StopWaking(); });  // before the main-thread queue goes
    TServer* s = gServerList->AddServer();
    s->SetName("Hostile");
    s->SetHost("127.0.0.1");
    s->SetPort(Peer().Port());
    s->SetUser("user");
    s->SetPass("secret");
    s->SetMaxConn(1);
    gConnectionReadyHook = OnReady;
    auto* g = new TGroupList();
    gGroupListProvider = g;
    return g;
  }();
  (void)groups;
  const uint8_t options = size ? data[0] : 0;
  const auto parts = size ? fuzz::Split(data + 1, size - 1, '\x1e', 64) : std::vector<std::string_view>{};
  Peer().Script(std::vector<std::string>(parts.begin(), parts.end()));
  TServer* server = gServerList->Items(0);
  server->SetIntFlags(static_cast<uint16_t>(kSfAlways | (options & 1 ? kSfNeedsAuth : 0)));
  server->SetLastListDate(options & 2 ? 45000.5 : 0);  // newgroups since then, else the whole list
  server->SetHelpAsked(false);
  server->SetState(kSrvNotConnected);
  gStep = 0;
  server->StartConnection();
  // A bounded session: the script ends it, or the harness stops it.
  if (!home.mainQueue.RunUntil([server] { return server->ConnectionCount() == 0; }, 2000)) {
    for (TConnection* c : server->Connections()) c->Terminate();
    if (!home.mainQueue.RunUntil([server] { return server->ConnectionCount() == 0; }, 30000))
      fuzz::Fail("a stopped connection does not end");
  }
  home.mainQueue.ProcessPending();
  fuzz::KeepErrorLogSmall();
  return 0;
}
