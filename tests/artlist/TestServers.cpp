/*
 * Gives the tests one global server list: CreateServerList must run before AddTestServer, which
 * dereferences gServerList, and FreeServerList resets the pointer to null so that a later test can
 * create a fresh list.
 */
#include "artlist/TestServers.h"

#include "nntp/Server.h"

namespace skerry::test {

void CreateServerList() { gServerList = new TServerList(); }

void FreeServerList() {
  delete gServerList;
  gServerList = nullptr;
}

int AddTestServer(const std::string& name, const std::string& host, uint16_t port, uint16_t extraFlags) {
  TServer* s = gServerList->AddServer();
  s->SetName(name);
  s->SetHost(host);
  s->SetPort(port);
  s->SetIntFlags(static_cast<uint16_t>(kSfAlways | extraFlags));
  s->SetMaxConn(1);
  return s->Index;
}

uint16_t SkipCacheCheckFlag() { return kSfSkipCacheCheck; }
uint16_t MinimizeHeadersFlag() { return kSfMinimizeHeaders; }

}  // namespace skerry::test
