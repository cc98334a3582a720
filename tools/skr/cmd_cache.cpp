// Commands over a group's article cache: cache dump, cache resave.

#include <cstring>
#include <iostream>

#include "Json.h"
#include "SkrCommand.h"
#include "articles/ArtList.h"
#include "foundation/MainQueue.h"
#include "groups/Group.h"
#include "nntp/Server.h"
#include "platform/Files.h"

using namespace skerry;

namespace {

struct TNoWindow : IWindowTarget {
  void Post(uint32_t, intptr_t, intptr_t) override {}
};

// The list of a subscribed group, loaded from its cache as the program opens it; the
// part check that follows the load has ended when it returns. nullptr on failure;
// `complete` is false when the file could not be read to its end (the list holds
// what was read before, and is not written back).
TArtList* OpenList(const std::string& name, TNoWindow& window, bool& complete) {
  TGroup* group = gSubList ? gSubList->Find(name) : nullptr;
  if (!group) {
    skr::Fail("group \"" + name + "\" is not subscribed");
    return nullptr;
  }
  if (!FileExists(CachePath(name))) {
    std::cerr << "skr: no cache file " << CachePath(name) << "\n";
    return nullptr;
  }
  auto* queue = dynamic_cast<TMainQueue*>(Ui().main);
  auto* list = new TArtList(group, &window);
  try {
    complete = list->LoadCache();
  } catch (...) {
    if (queue) queue->RunUntil([list] { return list->ThreadCount() == 0; }, 60000);
    list->SetSkipCacheSave();
    list->RemoveWindow(&window);
    throw;
  }
  // Saving what a damaged file gave would lose the records after the damage.
  if (!complete) list->SetSkipCacheSave();
  if (queue) queue->RunUntil([list] { return list->ThreadCount() == 0; }, 60000);
  return list;
}

int32_t I32At(const std::string& b, size_t at) {
  int32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The file's header as stored: version, counts, fetch date and the slots.
std::string HeaderJson(const std::string& file, const std::string& group) {
  TCacheInfo info;
  const int32_t records = PeekCache(group, info);
  const int version = file.size() >= 284 ? static_cast<uint8_t>(file[283]) : 0;
  size_t hostAt = 284 + (version == 4 ? 16 : 0);
  std::string slots = "[";
  for (int i = 0; i < kArtListServers && file.size() >= 284; ++i) {
    const size_t len = static_cast<uint8_t>(file[252 + static_cast<size_t>(i)]);
    if (!len) continue;
    const std::string host = hostAt + len <= file.size() ? file.substr(hostAt, len) : std::string();
    hostAt += len;
    if (slots.size() > 1) slots += ", ";
    slots += skr::TJsonObject()
                 .Add("slot", i)
                 .Add("base", I32At(file, 4 + 4 * static_cast<size_t>(i)))
                 .Add("count", I32At(file, 128 + 4 * static_cast<size_t>(i)))
                 .Add("host", host)
                 .Text();
  }
  slots += "]";
  return skr::TJsonObject()
      .Add("version", version)
      .Add("records", records)
      .Add("marked", info.Marked)
      .Add("unread", info.Unread)
      .Add("fetched", info.FetchedAt)
      .AddRaw("slots", slots)
      .Text();
}

std::string ArticleJson(const TArticle* a) {
  skr::TJsonObject numbers;
  for (int i = 0; i < gServerList->Count() && i < kArtListServers; ++i)
    if (const int32_t n = a->ServerNumber(i); n > 0) numbers.Add(gServerList->Items(i)->Name(), n);
  return skr::TJsonObject()
      .Add("msgid", a->FMessageID.view())
      .Add("subject", a->GetSubject())
      .Add("file", a->FFileName.view())
      .Add("from", a->FFrom.view())
      .Add("subdir", a->SubDir().view())
      .Add("flags", a->FFlags)
      .Add("date", a->FDate)
      .Add("filesize", a->FFileSize)
      .Add("partsize", a->FPartSize)
      .Add("part", int{a->FPart})
      .Add("parts", int{a->FParts})
      .Add("fileno", int{a->FFileNo})
      .Add("filecount", int{a->FFileCount})
      .Add("priority", int{a->FPriority})
      .AddRaw("numbers", numbers.Text())
      .Text();
}

int CmdCache(const skr::TArgs& args) {
  if (args.size() != 2 || (args[0] != "dump" && args[0] != "resave"))
    return skr::UsageError();
  const std::string& name = args[1];
  skr::TSession session;
  const std::string path = CachePath(name);
  std::string original;
  ReadWholeFile(path, original);
  TNoWindow window;
  bool complete = true;
  TArtList* list = OpenList(name, window, complete);
  if (!list) return 1;
  if (args[0] == "resave") {
    if (!complete) {
      list->RemoveWindow(&window);
      std::cerr << "skr: " << path << " was not read to its end; it is left as it is\n";
      return 1;
    }
    int rc = 0;
    try {
      TWriteLock lock(list->ListLock());
      list->SaveCache();
    } catch (const std::exception& e) {
      std::cerr << "skr: cannot write " << path << ": " << e.what() << " (the previous file is kept)\n";
      rc = 1;
    }
    list->SetSkipCacheSave();  // written above, or kept as it was
    list->RemoveWindow(&window);
    if (rc != 0) return rc;
    TCacheInfo info;
    std::cout << skr::TJsonObject().Add("group", name).Add("records", PeekCache(name, info)).Text() << "\n";
    return 0;
  }
  std::cout << HeaderJson(original, name) << "\n";
  {
    TReadLock l(list->ListLock());
    TReadLock a(list->ArtLock());
    for (int32_t i = 0; i < list->Count(); ++i) std::cout << ArticleJson(list->Item(i)) << "\n";
  }
  // A dump leaves the file as it was: the list writes its cache when it is freed.
  list->RemoveWindow(&window);
  if (complete && !original.empty() && WriteFileAtomic(path, original) != 0) {
    std::cerr << "skr: cannot restore " << path << "\n";
    return 1;
  }
  return complete ? 0 : 1;
}

}  // namespace

SKR_COMMAND("cache", CmdCache, "show or rewrite a group's article cache",
            "skr cache dump GROUP\nskr cache resave GROUP",
            "dump prints the cache file's header and then one JSON object per article and\n"
            "leaves the file as it was; resave loads the cache as the program does and\n"
            "writes it again in the current format.\n");
