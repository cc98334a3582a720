/*
 * Answers the article list's questions about servers, either through a connection's server or
 * through the global server list by index or host. While that list does not exist, the lookups
 * give neutral answers: zero, false, -1, an empty string or no connections.
 */
#include "articles/ArtListServers.h"

#include "nntp/Connection.h"
#include "nntp/Server.h"

namespace skerry::artsrv {

int Index(const TConnection* c) { return c->Server->Index; }
std::string Name(const TConnection* c) { return c->Server->Name(); }
std::string Host(const TConnection* c) { return c->Server->Host(); }
bool SkipsCacheCheck(const TConnection* c) { return c->Server->HasFlag(kSfSkipCacheCheck); }
bool MinimizesHeaders(const TConnection* c) { return c->Server->HasFlag(kSfMinimizeHeaders); }
int32_t HdrCnt(const TConnection* c) { return c->Server->HdrCnt(); }
std::string LinesHeader(const TConnection* c) { return TServer::LinesHeaderName(c->Server->LinesSource()); }

std::string LinesGaveNothing(const TConnection* c, const std::string& asked) {
  TServer* server = c->Server;
  const uint8_t now = server->LinesSource();
  // The source moves on only if the caller asked for the header still in use, so a late report
  // about an earlier header changes nothing and just returns the current one. kLinesHeader goes to
  // kLinesMetaAfter, kLinesMetaFirst to kLinesHeaderOnly, and other sources to kLinesNone.
  if (asked == TServer::LinesHeaderName(now)) {
    const uint8_t next = now == kLinesHeader ? kLinesMetaAfter : now == kLinesMetaFirst ? kLinesHeaderOnly : kLinesNone;
    server->MoveLinesSource(now, next);
  }
  return TServer::LinesHeaderName(server->LinesSource());
}

void SetError(const TConnection* c) { c->Server->SetState(kSrvError); }
void Log(const TConnection* c, const std::string& text) { c->Server->Log(text); }
int Count() { return gServerList ? gServerList->Count() : 0; }
bool Usable(int index) {
  TServer* s = gServerList ? gServerList->Items(index) : nullptr;
  return s && s->State() < kSrvError;
}

int FindByHost(const std::string& host) {
  TServer* s = gServerList ? gServerList->FindByHost(host) : nullptr;
  return s ? s->Index.load() : -1;
}

std::string HostOf(int index) {
  TServer* s = gServerList ? gServerList->Items(index) : nullptr;
  return s ? s->Host() : std::string();
}

std::vector<TConnection*> ReadyConnections(uint32_t servers) {
  std::vector<TConnection*> out;
  if (!gServerList) return out;
  uint32_t taken = 0;
  // AllConnections takes the connection list's lock itself (a snapshot).
  for (TConnection* c : gServerList->AllConnections()) {
    const int s = c->Server->Index;
    // Server numbers are bits here: servers = 5 admits servers 0 and 2. A server is marked as
    // taken only after IsReady, so a busy connection does not use up its server's place.
    if (s < 0 || s > 30 || !((servers >> s) & 1u) || ((taken >> s) & 1u) || !c->IsReady()) continue;
    taken |= 1u << s;
    out.push_back(c);
  }
  return out;
}

}  // namespace skerry::artsrv
