// Article cache files ("<group>.skr", versions 1 to 4): the input is loaded
// into an article list and saved; what the list wrote must load again with
// every article it kept, field for field.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "articles/ArtList.h"
#include "groups/Group.h"
#include "support/FuzzHome.h"

using namespace skerry;

namespace {

// The stored fields of every article, in no particular order (articles that sort
// equally may change places from one save to the next, and so may the links that
// the part check makes among such articles).
constexpr uint32_t kLinkFlags = afAllParts | afPartsMissing | afSecondaryPart | afSetMember | afGapAdjacent;
std::vector<std::string> Articles(const TArtList& list) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TArticle* a = list.Item(i);
    std::string d;
    for (const TSharedString* s : {&a->FMessageID, &a->FSubject, &a->FFileName, &a->FFrom})
      d.append(s->view()).push_back('\x1f');
    for (int s = 0; s < kArtListServers; ++s) d += std::to_string(a->ServerNumber(s)) + ',';
    for (int64_t v : {int64_t{a->FFileSize}, int64_t{a->FFlags & ~kLinkFlags}, int64_t{a->FDate}, int64_t{a->FPartSize},
                      int64_t{a->FPart}, int64_t{a->FParts}, int64_t{a->FFileNo}, int64_t{a->FFileCount},
                      int64_t{a->FPriority}})
      d += std::to_string(v) + ',';
    out.push_back(std::move(d));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Loads and saves as the registry does: a load that fails half-way keeps what it read.
// `kept`: the articles the save kept.
void LoadAndSave(TGroup& group, bool& failed, std::vector<std::string>& kept) {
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
  {
    TWriteLock l(list->ListLock());
    list->SaveCache();
    TReadLock art(list->ArtLock());
    kept = Articles(*list);
  }
  list->RemoveWindow(&window);  // frees the list, which saves once more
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
  std::vector<std::string> kept, again;
  LoadAndSave(group, failed, kept);
  if (!kept.empty()) {
    const size_t before = home.dialogs.messages;
    LoadAndSave(group, failed, again);
    fuzz::Check(!failed && home.dialogs.messages == before, "a cache the list wrote is not readable");
    fuzz::Check(again.size() == kept.size(), "a cache the list wrote loads with another article count");
    fuzz::Check(again == kept, "a cache the list wrote loads with other articles");
  }
  ::unlink(path.c_str());
  home.mainQueue.ProcessPending();
  fuzz::KeepErrorLogSmall();
  return 0;
}
