#pragma once

// The program's global objects for window tests and benchmarks: the server list (the
// caller adds servers), the subscription list with its DEFAULT group and the registry of
// open article lists; freed in the order of the program's teardown. Needs a program
// directory (TTempProgramDir) made before it.

#include "articles/ArtListLinks.h"
#include "articles/ArtListList.h"
#include "groups/Group.h"
#include "nntp/Server.h"

namespace skerry::test {

struct TProgramObjects {
  TProgramObjects() {
    gServerList = new TServerList();
    gSubList = new TSubList();
    gArtListList = new TArtListList();
  }
  ~TProgramObjects() {
    delete gArtListList;
    gArtListList = nullptr;
    gArtListLinks.ServerSet = nullptr;
    delete gSubList;
    gSubList = nullptr;
    delete gServerList;
    gServerList = nullptr;
  }
  TProgramObjects(const TProgramObjects&) = delete;
  TProgramObjects& operator=(const TProgramObjects&) = delete;
};

}  // namespace skerry::test
