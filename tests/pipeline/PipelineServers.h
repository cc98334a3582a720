#pragma once

// The news server of the pipeline test, in a unit of its own (the server and
// article headers cannot be included together).

#include <cstdint>

namespace skerry::test {

// A fresh gServerList with one server on 127.0.0.1:port, one connection started.
void StartTestServer(uint16_t port);
// True when the server's connection is ready for work.
bool TestServerReady();
// Stops the connections and frees gServerList.
void FreeTestServers();

}  // namespace skerry::test
