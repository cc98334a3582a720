#pragma once

// What the article list asks about servers and connections. Kept in a unit of
// its own: the server header and the article header cannot be included together.

#include <cstdint>
#include <string>
#include <vector>

namespace skerry {

class TConnection;

namespace artsrv {

int Index(const TConnection* c);          // server index of the connection
std::string Name(const TConnection* c);   // the server's display name
std::string Host(const TConnection* c);   // the server's host name
bool SkipsCacheCheck(const TConnection* c);   // "Skip cached headers availability check"
bool MinimizesHeaders(const TConnection* c);  // "Minimize amount of header download data"
int32_t HdrCnt(const TConnection* c);
// The header that gives the server's Lines values in this run: "Lines" or ":lines";
// "" when the server gives none.
std::string LinesHeader(const TConnection* c);
// An answer to "xhdr <asked>" gave no Lines value for a range that holds articles
// (or ":lines" was refused): the server's Lines values come from the next source
// from now on. Returns the header to ask instead ("" = none).
std::string LinesGaveNothing(const TConnection* c, const std::string& asked);
void SetError(const TConnection* c);      // server state "Error!"
void Log(const TConnection* c, const std::string& text);  // a line in the server's log
int Count();                              // configured servers
bool Usable(int index);                   // state below "Error!"
int FindByHost(const std::string& host);  // index, -1 when none
std::string HostOf(int index);
// The ready connections of the given servers, at most one per server.
std::vector<TConnection*> ReadyConnections(uint32_t servers);

}  // namespace artsrv
}  // namespace skerry
