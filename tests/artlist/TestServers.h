#pragma once

// Servers for the article list tests, in a unit of their own (the server and
// article headers cannot be included together).

#include <cstdint>
#include <string>

namespace skerry::test {

void CreateServerList();
void FreeServerList();
// Adds a server; returns its index.
int AddTestServer(const std::string& name, const std::string& host, uint16_t port = 119, uint16_t extraFlags = 0);
uint16_t SkipCacheCheckFlag();
uint16_t MinimizeHeadersFlag();

}  // namespace skerry::test
