// The newsgroup list: the input is "grplist.skr", then (after a byte 0x1E) a
// "list" answer of the first server and (after another) a "newgroups" answer
// of the second. The merged list is saved; the file must load again with the
// same groups and servers.

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "groups/GroupList.h"
#include "support/FuzzHome.h"

using namespace skerry;

namespace {

std::vector<TGroupItem> Items(TGroupList& list) {
  TReadLock l(list.Sync());
  std::vector<TGroupItem> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list.Item(static_cast<size_t>(i)));
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::THome& home = fuzz::THome::Get();
  fuzz::MakeServers();
  const auto parts = fuzz::Split(data, size, '\x1e', 3);
  const std::string path = TGroupList::FileName();
  fuzz::WriteFile(path, parts[0]);
  std::vector<TGroupItem> saved;
  {
    TGroupList list;
    list.Load();
    if (parts.size() > 1) list.Merge(0, parts[1]);
    if (parts.size() > 2) list.Merge(1, parts[2]);
    ::unlink(path.c_str());
    try {
      list.Save();
    } catch (const std::exception& e) {
      fuzz::Fail(std::string("saving the newsgroup list: ") + e.what());
    }
    if (access(path.c_str(), F_OK) == 0) saved = Items(list);
  }
  if (!saved.empty()) {
    const size_t before = home.dialogs.messages;
    TGroupList again;
    again.Load();
    fuzz::Check(home.dialogs.messages == before, "a newsgroup list the program wrote is not readable");
    const auto loaded = Items(again);
    fuzz::Check(loaded.size() == saved.size(), "the saved newsgroup list loads with another count");
    for (size_t i = 0; i < loaded.size(); ++i) {
      fuzz::Check(loaded[i].Name == saved[i].Name, "the saved newsgroup list loads with another name");
      fuzz::Check((loaded[i].Servers & kGroupServerBits) == (saved[i].Servers & kGroupServerBits),
                  "the saved newsgroup list loads with other servers");
    }
  }
  ::unlink(path.c_str());
  home.mainQueue.ProcessPending();
  fuzz::KeepErrorLogSmall();
  return 0;
}
