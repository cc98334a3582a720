// Receiving a 100 MB multi-line answer from the fake news server over loopback:
// a plain recv loop, then a Skerry connection (pieces handed to a provider).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Synchronizer.h"
#include "nntp/Connection.h"
#include "nntp/Hooks.h"
#include "nntp/Server.h"
#include "support/FakeNntp.h"
#include "support/TempProgramDir.h"

using namespace skerry;

namespace {

// Compares two ways of receiving the same answer from one fake server: BM_PlainRecvLoop reads it
// from a bare socket, BM_SkerryConnection requests it through a TConnection that hands the pieces
// to a TCountingProvider. Both keep their own clock around request and answer, so connecting is
// left out of the rates. The plain loop has to run first, because it leaves its rate in gPlainMBps
// for the percentage.
constexpr size_t kAnswerBytes = 100u << 20;

const std::string& Answer() {
  static const std::string answer = [] {
    std::string a = "221 Subject header follows\r\n";
    a.reserve(kAnswerBytes + 64);
    char line[128];
    for (unsigned i = 1; a.size() < kAnswerBytes; ++i) {
      int n = std::snprintf(line, sizeof line, "%u Some.Posting.Name.part%03u.rar (%u/99) yEnc 384000\r\n", i,
                            i % 1000, i % 99 + 1);
      a.append(line, static_cast<size_t>(n));
    }
    a += ".\r\n";
    return a;
  }();
  return answer;
}

test::TFakeNntp& Server() {
  static test::TFakeNntp server;
  static bool once = [] {
    server.On("xhdr", Answer());
    return true;
  }();
  (void)once;
  return server;
}

// Stays 0 if the plain loop has not run; of_plain_pct is then left out.
double gPlainMBps = 0;

void BM_PlainRecvLoop(benchmark::State& state) {
  std::vector<char> buf(262144);
  double seconds = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(Server().Port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::recv(fd, buf.data(), buf.size(), 0);  // greeting
    const auto t0 = std::chrono::steady_clock::now();
    // The array ends in a null byte, which the length sizeof cmd - 1 keeps off the wire.
    const char cmd[] = "xhdr subject 1-99999999\r\n";
    ::send(fd, cmd, sizeof cmd - 1, 0);
    size_t got = 0;
    // The last four bytes received, kept across calls because the end mark may be split between
    // two pieces.
    char tail[4] = {0, 0, 0, 0};
    for (;;) {
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (n >= 4) std::memcpy(tail, buf.data() + n - 4, 4);
      else {
        // A short piece shifts the older bytes left and is appended: with "\r\n.\r" held, a single
        // "\n" gives "\n.\r\n", the end mark.
        std::memmove(tail, tail + n, 4 - static_cast<size_t>(n));
        std::memcpy(tail + 4 - n, buf.data(), static_cast<size_t>(n));
      }
      if (std::memcmp(tail, "\n.\r\n", 4) == 0) break;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    bytes += got;
    ::close(fd);
  }
  gPlainMBps = bytes / seconds / 1e6;
  state.counters["rate_MBps"] = gPlainMBps;
}

class TCountingProvider : public TThreadSafeObject {
 public:
  void ProcessResponse(TRHandler*, TConnection*, uint8_t flag, const std::string&, char*, size_t length,
                       const std::string&) override {
    bytes += length;
    // Any flag but kPieceMore ends the wait in BM_SkerryConnection; the provider lives on that
    // loop's stack, so it must not go before then.
    if (flag != kPieceMore) done = true;
  }
  std::atomic<size_t> bytes{0};
  std::atomic<bool> done{false};
};

void BM_SkerryConnection(benchmark::State& state) {
  test::TTempProgramDir home;
  ::setenv("XDG_CONFIG_HOME", home.Dir().c_str(), 1);
  // Shortened for this benchmark only, before the server is created, and set back to 1000 at the
  // end.
  gNntpSecondMs = 50;
  gServerList = new TServerList();
  TServer* s = gServerList->AddServer();
  s->SetHost("127.0.0.1");
  s->SetPort(Server().Port());
  s->StartConnection();
  // Runs the main queue until the first connection is ready, for at most 30000; the test for an
  // empty list must come before the access to its first element.
  home.mainQueue.RunUntil([&] { return !s->Connections().empty() && s->Connections()[0]->IsReady(); }, 30000);
  TConnection* c = s->Connections().at(0);
  double seconds = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    TCountingProvider provider;
    const auto t0 = std::chrono::steady_clock::now();
    c->Request(&provider, "xhdr subject 1-99999999", kReqHeaders, 0, true);
    while (!provider.done) std::this_thread::sleep_for(std::chrono::microseconds(200));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Counts the whole answer with status line and end mark, as the plain loop does.
    bytes += Answer().size();
    c->ConnectionReady();
  }
  const double mbps = bytes / seconds / 1e6;
  state.counters["rate_MBps"] = mbps;
  if (gPlainMBps > 0) state.counters["of_plain_pct"] = 100.0 * mbps / gPlainMBps;
  delete gServerList;
  gServerList = nullptr;
  gNntpSecondMs = 1000;
}

}  // namespace

// Registered first so that it runs first and gPlainMBps is set for the next one.
BENCHMARK(BM_PlainRecvLoop)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SkerryConnection)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_MAIN();
