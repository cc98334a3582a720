// plain_nntp_client: the least work a newsreader could do for the end-to-end
// benchmark, as a yardstick for skr.
//
//   plain_nntp_client xhdr PORT GROUP [HEADERS]  XHDR Message-ID, Lines, Subject, From
//                                                and Date (or the comma-separated
//                                                HEADERS) over the whole group, one
//                                                command after the other on one connection
//   plain_nntp_client body PORT GROUP CONNECTIONS [LOW-HIGH]
//                                                BODY of every article of the group (or
//                                                of those numbered LOW to HIGH), the
//                                                numbers shared out among the
//                                                connections, the answers thrown away
//
// The server is 127.0.0.1:PORT. Prints one line "seconds S bytes B answers N"
// (wall time from the first connect to the last answer, answer bytes received).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

class TConnection {
 public:
  explicit TConnection(uint16_t port) : buf_(kBufSize) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Expect(ReadLine(), '2', "greeting");
  }
  ~TConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  void Send(const std::string& command) {
    const std::string line = command + "\r\n";
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
      done += static_cast<size_t>(n);
    }
  }

  // The status line of the answer (without CR LF).
  std::string ReadLine() {
    for (;;) {
      for (size_t i = begin_; i + 1 < end_; ++i)
        if (buf_[i] == '\r' && buf_[i + 1] == '\n') {
          std::string line(&buf_[begin_], i - begin_);
          begin_ = i + 2;
          return line;
        }
      Fill();
    }
  }

  // Reads and drops a multi-line data block up to its "." line. The status
  // line has been read; a block that is only "." ends at once.
  void SkipData() {
    // Watch for CR LF "." CR LF; the status line's CR LF starts the pattern.
    static const char kEnd[] = "\r\n.\r\n";
    int matched = 2;  // just after a CR LF
    for (;;) {
      while (begin_ < end_) {
        const char c = buf_[begin_++];
        if (c == kEnd[matched]) {
          if (++matched == 5) return;
        } else {
          matched = c == '\r' ? 1 : 0;
          if (matched == 0) {
            // Jump to the next CR: the common case inside a long line.
            const void* cr = std::memchr(&buf_[begin_], '\r', end_ - begin_);
            begin_ = cr ? static_cast<size_t>(static_cast<const char*>(cr) - buf_.data()) : end_;
          }
        }
      }
      Fill();
    }
  }

  uint64_t Received() const { return received_; }

  static void Expect(const std::string& line, char first, const std::string& what) {
    if (line.empty() || line[0] != first) throw std::runtime_error(what + ": unexpected answer \"" + line + "\"");
  }

 private:
  static constexpr size_t kBufSize = 256 * 1024;

  void Fill() {
    if (begin_ == end_) {
      begin_ = end_ = 0;
    } else if (end_ == buf_.size()) {
      std::memmove(buf_.data(), &buf_[begin_], end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      if (end_ == buf_.size()) throw std::runtime_error("answer line too long");
    }
    for (;;) {
      const ssize_t n = ::recv(fd_, &buf_[end_], buf_.size() - end_, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error(std::string("recv: ") + std::strerror(errno));
      if (n == 0) throw std::runtime_error("the server closed the connection");
      end_ += static_cast<size_t>(n);
      received_ += static_cast<uint64_t>(n);
      return;
    }
  }

  int fd_ = -1;
  std::vector<char> buf_;
  size_t begin_ = 0, end_ = 0;
  uint64_t received_ = 0;
};

struct TRange {
  uint64_t low = 0, high = 0;
};

TRange SelectGroup(TConnection& c, const std::string& group) {
  c.Send("MODE READER");
  TConnection::Expect(c.ReadLine(), '2', "MODE READER");
  c.Send("GROUP " + group);
  const std::string line = c.ReadLine();
  TConnection::Expect(line, '2', "GROUP " + group);
  unsigned long long count = 0, low = 0, high = 0;
  if (std::sscanf(line.c_str(), "211 %llu %llu %llu", &count, &low, &high) != 3)
    throw std::runtime_error("GROUP: cannot read \"" + line + "\"");
  return {low, high};
}

using TClock = std::chrono::steady_clock;

int Xhdr(uint16_t port, const std::string& group, const std::vector<std::string>& headers) {
  const auto t0 = TClock::now();
  TConnection c(port);
  const TRange r = SelectGroup(c, group);
  uint64_t answers = 0;
  for (const std::string& header : headers) {
    c.Send(std::string("XHDR ") + header + " " + std::to_string(r.low) + "-" + std::to_string(r.high));
    TConnection::Expect(c.ReadLine(), '2', std::string("XHDR ") + header);
    c.SkipData();
    ++answers;
  }
  const double seconds = std::chrono::duration<double>(TClock::now() - t0).count();
  std::printf("seconds %.3f bytes %llu answers %llu\n", seconds, static_cast<unsigned long long>(c.Received()),
              static_cast<unsigned long long>(answers));
  return 0;
}

int Body(uint16_t port, const std::string& group, int connections, TRange only) {
  const auto t0 = TClock::now();
  std::atomic<uint64_t> next{0}, bytes{0}, answers{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i)
    threads.emplace_back([&] {
      try {
        TConnection c(port);
        TRange r = SelectGroup(c, group);
        if (only.high > 0) r = {std::max(r.low, only.low), std::min(r.high, only.high)};
        uint64_t expected = 0;
        next.compare_exchange_strong(expected, r.low);
        for (uint64_t n; (n = next.fetch_add(1)) <= r.high && !failed;) {
          if (n < r.low) continue;
          c.Send("BODY " + std::to_string(n));
          const std::string line = c.ReadLine();
          if (line.rfind("423", 0) == 0) continue;  // a gap in the numbers
          TConnection::Expect(line, '2', "BODY " + std::to_string(n));
          c.SkipData();
          ++answers;
        }
        bytes += c.Received();
        c.Send("QUIT");
      } catch (const std::exception& e) {
        std::fprintf(stderr, "plain_nntp_client: %s\n", e.what());
        failed = true;
      }
    });
  for (auto& t : threads) t.join();
  if (failed) return 1;
  const double seconds = std::chrono::duration<double>(TClock::now() - t0).count();
  std::printf("seconds %.3f bytes %llu answers %llu\n", seconds, static_cast<unsigned long long>(bytes.load()),
              static_cast<unsigned long long>(answers.load()));
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: plain_nntp_client xhdr PORT GROUP [HEADER,...]\n"
               "       plain_nntp_client body PORT GROUP CONNECTIONS [LOW-HIGH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string mode = argv[1];
  const long port = std::atol(argv[2]);
  if (port <= 0 || port > 65535) return Usage();
  try {
    if (mode == "xhdr" && (argc == 4 || argc == 5)) {
      std::vector<std::string> headers = {"Message-ID", "Lines", "Subject", "From", "Date"};
      if (argc == 5) {
        headers.clear();
        const std::string list = argv[4];
        for (size_t pos = 0; pos <= list.size();) {
          const size_t comma = std::min(list.find(',', pos), list.size());
          if (comma > pos) headers.push_back(list.substr(pos, comma - pos));
          pos = comma + 1;
        }
        if (headers.empty()) return Usage();
      }
      return Xhdr(static_cast<uint16_t>(port), argv[3], headers);
    }
    if (mode == "body" && (argc == 5 || argc == 6)) {
      const int n = std::atoi(argv[4]);
      if (n < 1 || n > 256) return Usage();
      TRange only;
      if (argc == 6) {
        unsigned long long lo = 0, hi = 0;
        if (std::sscanf(argv[5], "%llu-%llu", &lo, &hi) != 2 || lo < 1 || hi < lo) return Usage();
        only = {lo, hi};
      }
      return Body(static_cast<uint16_t>(port), argv[3], n, only);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "plain_nntp_client: %s\n", e.what());
    return 1;
  }
  return Usage();
}
