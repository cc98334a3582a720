#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace skerry::test {

// A free loopback port below the ephemeral range, so that no other socket of a
// parallel test is given it between this check and the server's own bind.
inline uint16_t FreeFixedPort() {
  static unsigned seed = static_cast<unsigned>(::getpid()) * 7919u;
  for (;;) {
    seed = seed * 1103515245u + 12345u;
    const uint16_t port = static_cast<uint16_t>(20000 + (seed >> 8) % 10000);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return port;
  }
}

}  // namespace skerry::test
