// Article cache files ("<group>.skr", versions 1 to 4): the input is loaded
// into an article list and saved; what the list wrote must load again with
// every article it kept, and be written back byte for byte.

#include <unistd.h>

#include <cstdint>
#include <exception>

#include "articles/ArtList.h"
#include "groups/Group.h"
#include "support/FuzzHome.h"

using namespace skerry;

namespace {

// Loads and saves as the registry does: a load that fails half-way keeps what it read.
int32_t LoadAndSave(TGroup& group, bool& failed) {
  fuzz::TNullWindow window;
  auto* list = new TArtList(&group, &window);
  failed = false;
  try {
    list->LoadCache();
  } catch (const std::exception&) {
    failed = true;
  }
  // The load starts the part check: the list is freed once it has ended.
  fuzz::THome::Get().mainQueue.RunUntil([list] { return list->ThreadCount() == 0; }, 60000);
  int32_t kept;
  {
    TWriteLock l(list->ListLock());
    list->SaveCache();
    kept = list->Count();
  }
  list->RemoveWindow(&window);  // frees the list, which saves once more
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::THome& home = fuzz::THome::Get();
  fuzz::MakeServers();
  TGroup group;
  group.Name = "alt.binaries.fuzz";
  group.Flags = 0;
  const std::string path = CachePath(group.Name);
  fuzz::WriteFile(path, data, size);
  TCacheInfo info;
  (void)PeekCache(group.Name, info);
  bool failed;
  const int32_t kept = LoadAndSave(group, failed);
  if (kept > 0) {
    const std::string written = fuzz::ReadFile(path);
    const size_t before = home.dialogs.messages;
    const int32_t again = LoadAndSave(group, failed);
    fuzz::Check(!failed && home.dialogs.messages == before, "a cache the list wrote is not readable");
    fuzz::Check(again == kept, "a cache the list wrote loads with another article count");
    fuzz::Check(fuzz::ReadFile(path) == written, "a cache the list wrote is written back otherwise");
  }
  ::unlink(path.c_str());
  home.mainQueue.ProcessPending();
  fuzz::KeepErrorLogSmall();
  return 0;
}
