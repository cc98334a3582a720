// skerry-newsd's command parser: the input is what a client sends on one
// connection. A session over a small spool answers it, once as an open server
// and once as one that asks for a login; the answers are read and dropped.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "NntpSession.h"
#include "Spool.h"
#include "support/FuzzHome.h"

using namespace skerry;

namespace {

const newsd::TSpool& Spool() {
  static newsd::TSpool* spool = [] {
    auto* s = new newsd::TSpool(fuzz::THome::Get().Path("spool"));
    s->Load(nullptr);
    s->Post("From: poster <p@example>\r\nNewsgroups: alt.binaries.fuzz\r\nSubject: file.rar (1/2)\r\n"
            "Message-ID: <one@example>\r\nLines: 1\r\n\r\nbegin 644 file.rar\r\n.. dotted\r\n");
    s->Post("From: poster <p@example>\r\nNewsgroups: alt.binaries.fuzz,alt.test\r\nSubject: file.rar (2/2)\r\n"
            "Message-ID: <two@example>\r\n\r\nend\r\n");
    s->Post("From: someone <s@example>\r\nNewsgroups: alt.test\r\nSubject: text\r\n\r\nhello\r\n");
    return s;
  }();
  return *spool;
}

void RunSession(const uint8_t* data, size_t size, const newsd::TCredentials* credentials) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fuzz::Fail("no socket pair");
  // The client: sends the input, then reads every answer until the server closes.
  std::thread client([fd = fds[1], data, size] {
    size_t done = 0;
    while (done < size) {
      const long n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char buf[65536];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  });
  {
    newsd::TNntpConfig config;
    config.spool = &Spool();
    config.credentials = credentials;
    newsd::TNntpSession session(config);
    newsd::TConnIo io(fds[0], nullptr, 5);
    session.Run(io);
    io.Flush();
  }
  ::shutdown(fds[0], SHUT_RDWR);
  client.join();
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::LeakChecksOnlyAtExit(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const newsd::TCredentials* login = [] {
    auto* c = new newsd::TCredentials();
    c->Add("user", "secret");
    return c;
  }();
  RunSession(data, size, nullptr);
  RunSession(data, size, login);
  return 0;
}
