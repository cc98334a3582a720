// skr check GROUP: the background checks of a group over its cached articles
// (part check, file check, kill/want check, plug-in run), as the program runs
// them after loading the cache; saves the cache and prints a JSON summary. A cache
// file that cannot be read to its end is checked as far as it was read, left as it
// is, and the exit code is 1.

#include <chrono>
#include <iostream>

#include "Json.h"
#include "SkrCommand.h"
#include "articles/ArtList.h"
#include "foundation/MainQueue.h"
#include "groups/Group.h"

using namespace skerry;

namespace {

// Stands for the group window that keeps the list open while the checks run.
struct TNoWindow : IWindowTarget {
  void Post(uint32_t, intptr_t, intptr_t) override {}
};

int CmdCheck(const skr::TArgs& args) {
  if (args.size() != 1) return skr::UsageError();
  auto* queue = dynamic_cast<TMainQueue*>(Ui().main);
  if (!queue) return skr::Fail("no main-thread queue");
  skr::TSession session;  // filters, plug-ins and group settings; saves them at the end
  TGroup* group = gSubList->Find(args[0]);
  if (!group || group->IsDefault()) {
    std::cerr << "skr: not a subscribed group: " << args[0] << "\n";
    return 1;
  }
  TCacheInfo info;
  if (PeekCache(group->Name, info) < 0) {
    std::cerr << "skr: no readable cache for " << group->Name << ": " << CachePath(group->Name) << "\n";
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  TNoWindow window;
  auto* list = new TArtList(group, &window);
  // Starts the part check and the checks after it, also over what a damaged file gave
  // before its damage; such a list is not written back.
  const bool complete = list->LoadCache();
  if (!complete) list->SetSkipCacheSave();
  // The end handlers run here; each starts the next stage before the previous one is gone.
  while (!queue->RunUntil([list] { return list->ThreadCount() == 0; }, 60000)) {
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  int64_t articles = 0, killed = 0, wanted = 0, marked = 0;
  int64_t exist[7] = {};
  {
    TReadLock l(list->ListLock());
    TReadLock a(list->ArtLock());
    for (int32_t i = 0; i < list->Count(); ++i) {
      const TArticle* art = list->Item(i);
      if (art->FFlags & afExpired) continue;
      ++articles;
      killed += (art->FFlags & afKilled) != 0;
      wanted += (art->FFlags & afWanted) != 0;
      marked += (art->FFlags & afMarked) != 0;
      const int state = art->ExistState();
      if (state >= 1 && state <= 6) ++exist[state];
    }
  }
  list->RemoveWindow(&window);  // the last window: frees the list and saves the cache

  skr::TJsonObject states;
  for (int s = 1; s <= 6; ++s) states.Add(std::to_string(s), exist[s]);
  skr::TJsonObject o;
  o.Add("group", group->Name).Add("articles", articles).Add("killed", killed).Add("wanted", wanted);
  o.Add("marked", marked).AddRaw("exist", states.Text()).Add("seconds", seconds);
  std::cout << o.Text() << "\n";
  if (!complete) {
    std::cerr << "skr: " << CachePath(group->Name) << " was not read to its end; it is left as it is\n";
    return 1;
  }
  return 0;
}

}  // namespace

SKR_COMMAND("check", CmdCheck, "run a group's background checks over its cache", "skr check GROUP",
            "Loads the group's cache and runs the checks the program runs after loading it\n"
            "(part check, file check, kill/want check, plug-ins); saves the cache and\n"
            "prints a JSON summary (articles, killed, wanted, marked, existence states).\n");
