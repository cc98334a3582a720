/*
 * Runs the pipeline test's single server through the global list: start, poll for readiness, then
 * free.
 */
#include "pipeline/PipelineServers.h"

#include "nntp/Connection.h"
#include "nntp/Server.h"

namespace skerry::test {

void StartTestServer(uint16_t port) {
  gServerList = new TServerList();
  TServer* s = gServerList->AddServer();
  s->SetName("News0");
  s->SetHost("127.0.0.1");
  s->SetPort(port);
  s->SetIntFlags(kSfAlways);
  s->SetMaxConn(1);
  s->StartConnection();
}

bool TestServerReady() {
  auto c = gServerList->Items(0)->Connections();
  // Having no connection counts as not ready, so polling may begin right after the start.
  return !c.empty() && c.front()->IsReady();
}

void FreeTestServers() {
  delete gServerList;
  gServerList = nullptr;
}

}  // namespace skerry::test
