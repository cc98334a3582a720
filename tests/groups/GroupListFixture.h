#pragma once

#include <string>
#include <utility>
#include <vector>

#include "foundation/IniFile.h"
#include "foundation/Globals.h"
#include "groups/Group.h"
#include "groups/GroupList.h"
#include "nntp/Server.h"
#include "support/TempProgramDir.h"

namespace skerry::test {

// A program directory with servers of the given host names (server i is the
// section "S\srvA" + i and gets Index i) and an empty gGroupList.
class GroupListTest : public ProgramDirTest {
 protected:
  void SetUp() override { gGroupList = new TGroupList(); }
  void TearDown() override {
    delete gSubList;
    gSubList = nullptr;
    delete gGroupList;
    gGroupList = nullptr;
    delete gServerList;
    gServerList = nullptr;
  }

  void Servers(const std::vector<std::string>& hosts) {
    delete gServerList;
    for (size_t i = 0; i < hosts.size(); ++i)
      gTIni->WriteString("S\\srv" + std::string(1, char('A' + i)), "Host", hosts[i]);
    gServerList = new TServerList();
  }

  // The items as (name, set) pairs.
  static std::vector<std::pair<std::string, uint32_t>> Items(TGroupList& list) {
    std::vector<std::pair<std::string, uint32_t>> r;
    const auto n = static_cast<size_t>(list.Count());
    TReadLock l(list.Sync());
    for (size_t i = 0; i < n; ++i) r.emplace_back(list.Item(i).Name, list.Item(i).Servers);
    return r;
  }
};

}  // namespace skerry::test
