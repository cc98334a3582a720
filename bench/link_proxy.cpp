// link_proxy: a TCP proxy on loopback that behaves like a real network link
// between a news client and its server, for the end-to-end benchmarks.
//
//   link_proxy --target PORT --rtt MS --mbit N [--port-file FILE]
//
// Listens on 127.0.0.1 (a free port, written to FILE) and forwards every
// connection to 127.0.0.1:PORT. Each direction of the link carries N Mbit/s,
// shared by all connections as one line is (first come, first served), and
// delivers every byte half the round-trip time after it has been sent onto the
// link. Runs until SIGTERM or SIGINT.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// One direction of the link, shared by every connection.
class TLine {
 public:
  TLine(double bytesPerSecond, TClock::duration delay) : rate_(bytesPerSecond), delay_(delay) {}
  // When `n` bytes handed to the line now arrive at the other end.
  TClock::time_point Arrival(size_t n) {
    std::lock_guard<std::mutex> l(mutex_);
    const auto now = TClock::now();
    if (free_ < now) free_ = now;
    free_ += std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(static_cast<double>(n) / rate_));
    return free_ + delay_;
  }

 private:
  const double rate_;
  const TClock::duration delay_;
  std::mutex mutex_;
  TClock::time_point free_{};
};

struct TChunk {
  TClock::time_point arrival;
  std::string bytes;  // empty: the sender closed its side
};

// Bytes on their way in one direction of one connection.
class TPipe {
 public:
  explicit TPipe(size_t limit) : limit_(limit) {}
  void Push(TChunk c) {
    std::unique_lock<std::mutex> l(mutex_);
    // A full pipe stops the reading, so the sender's TCP window closes as on a real line.
    room_.wait(l, [&] { return queued_ < limit_ || stop_; });
    queued_ += c.bytes.size();
    chunks_.push_back(std::move(c));
    ready_.notify_one();
  }
  bool Pop(TChunk& c) {
    std::unique_lock<std::mutex> l(mutex_);
    ready_.wait(l, [&] { return !chunks_.empty() || stop_; });
    if (chunks_.empty()) return false;
    c = std::move(chunks_.front());
    chunks_.pop_front();
    queued_ -= c.bytes.size();
    room_.notify_one();
    return true;
  }
  void Stop() {
    std::lock_guard<std::mutex> l(mutex_);
    stop_ = true;
    ready_.notify_all();
    room_.notify_all();
  }

 private:
  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<TChunk> chunks_;
  size_t queued_ = 0;
  bool stop_ = false;
};

bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

constexpr size_t kChunk = 16 * 1024;

// Carries one direction: reads from `from`, hands the bytes to the line, and a
// second thread writes them to `to` when they arrive.
void Carry(int from, int to, TLine& line, size_t limit) {
  TPipe pipe(limit);
  std::thread writer([&] {
    TChunk c;
    while (pipe.Pop(c)) {
      std::this_thread::sleep_until(c.arrival);
      if (c.bytes.empty()) {
        ::shutdown(to, SHUT_WR);
        break;
      }
      if (!SendAll(to, c.bytes.data(), c.bytes.size())) {
        ::shutdown(from, SHUT_RD);
        break;
      }
    }
    pipe.Stop();
  });
  std::string buf(kChunk, '\0');
  for (;;) {
    const ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      pipe.Push({line.Arrival(0), {}});
      break;
    }
    pipe.Push({line.Arrival(static_cast<size_t>(n)), buf.substr(0, static_cast<size_t>(n))});
  }
  writer.join();
}

int Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int Usage() {
  std::fprintf(stderr, "usage: link_proxy --target PORT --rtt MS --mbit N [--port-file FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long target = 0;
  double rttMs = -1, mbit = 0;
  std::string portFile;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--target") target = std::atol(v.c_str());
    else if (a == "--rtt") rttMs = std::atof(v.c_str());
    else if (a == "--mbit") mbit = std::atof(v.c_str());
    else if (a == "--port-file") portFile = v;
    else return Usage();
  }
  if (argc % 2 == 0 || target <= 0 || target > 65535 || rttMs < 0 || mbit <= 0) return Usage();
  ::signal(SIGPIPE, SIG_IGN);

  const double bytesPerSecond = mbit * 1e6 / 8;
  const auto oneWay = std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double, std::milli>(rttMs / 2));
  TLine down(bytesPerSecond, oneWay), up(bytesPerSecond, oneWay);
  // Twice what the line holds in one round trip may wait in each direction.
  const size_t limit = std::max<size_t>(256 * 1024, static_cast<size_t>(2 * bytesPerSecond * rttMs / 1000));

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("link_proxy: listen");
    return 1;
  }
  if (!portFile.empty()) {
    const std::string tmp = portFile + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "%u\n", ntohs(a.sin_port));
    std::fclose(f);
    std::rename(tmp.c_str(), portFile.c_str());
  }

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::atomic<bool> stopping{false};
  std::thread acceptor([&] {
    while (!stopping) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = Connect(static_cast<uint16_t>(target));
      if (server < 0) {
        ::close(client);
        continue;
      }
      for (int fd : {client, server}) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::thread([client, server, &down, &up, limit] {
        std::thread toServer([&] { Carry(client, server, up, limit); });
        Carry(server, client, down, limit);
        toServer.join();
        ::close(client);
        ::close(server);
      }).detach();
    }
  });
  int sig = 0;
  sigwait(&stop, &sig);
  stopping = true;
  acceptor.join();
  ::close(listener);
  return 0;
}
