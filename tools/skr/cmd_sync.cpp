// skr sync / mark / get: refresh headers, mark for download and download, with
// the program's article lists, registry and dispatcher.

#include <fnmatch.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "Json.h"
#include "SkrCommand.h"
#include "articles/ArtList.h"
#include "articles/ArtListList.h"
#include "articles/Dispatch.h"
#include "foundation/MainQueue.h"
#include "foundation/UiBridge.h"
#include "groups/Group.h"
#include "groups/GroupList.h"
#include "nntp/Connection.h"
#include "nntp/Server.h"

using namespace skerry;

namespace {

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point t0) {
  return std::chrono::duration<double>(TClock::now() - t0).count();
}

// The group window of a headless run: it only notes that new headers arrived.
struct THeadlessWindow : IWindowTarget {
  void Post(uint32_t message, intptr_t newHeaders, intptr_t) override {
    if (message == WM_LIST_CHANGED && newHeaders) headers = true;
  }
  std::atomic<bool> headers{false};
};

struct TOptions {
  uint32_t timeoutMs = 600000;
};

bool TakeTimeout(skr::TArgs& args, TOptions& o) {
  const auto v = skr::TakeOption(args, "--timeout");
  if (v.empty()) return true;
  char* end = nullptr;
  const long s = std::strtol(v.back().c_str(), &end, 10);
  if (v.back().empty() || *end || s <= 0 || s > 86400) return false;
  o.timeoutMs = static_cast<uint32_t>(s) * 1000;
  return true;
}

TMainQueue& Queue() { return *dynamic_cast<TMainQueue*>(Ui().main); }

// The named subscribed groups, or all of them.
bool ChooseGroups(const skr::TArgs& names, std::vector<TGroup*>& out) {
  if (names.empty()) {
    for (int i = 0; i < gSubList->Count(); ++i) out.push_back(gSubList->Items(i));
    return true;
  }
  for (const auto& n : names) {
    TGroup* g = gSubList->Find(n);
    if (!g || g->IsDefault()) {
      skr::UsageError("\"" + n + "\" is not a subscribed group");
      return false;
    }
    out.push_back(g);
  }
  return true;
}

bool IsRefreshing(TArtList* list) {
  TReadLock l(list->ListLock());
  return list->Refreshing();
}

uint32_t DoneServers(TArtList* list) {
  TReadLock l(list->ListLock());
  return list->Done();
}

bool ConnectionsIdle() {
  for (TConnection* c : gServerList->AllConnections())
    if (!c->IsReady() && !c->Terminated()) return false;
  return true;
}

// A group the newsgroup list does not know has no servers yet: one connection to
// every server fetches the newsgroup lists, as connecting from the configuration
// window does in the program.
void LearnServers(const std::vector<TGroup*>& groups, const TOptions& o) {
  bool unknown = false;
  for (TGroup* g : groups) unknown = unknown || gGroupList->ServerSet(g->Name) == 0;
  if (!unknown) return;
  std::vector<TServer*> started;
  for (int i = 0; i < gServerList->Count(); ++i) {
    TServer* s = gServerList->Items(i);
    if (s->Host().empty() || s->ConnectionCount() > 0 || !s->CanConnect()) continue;
    s->StartConnection();
    started.push_back(s);
  }
  Queue().RunUntil(
      [&] {
        for (TServer* s : started) {
          const auto cs = s->Connections();
          if (!cs.empty() && cs.front()->State() != kCsReady) return false;
        }
        return true;
      },
      o.timeoutMs);
}

// Lets go of a list (the cache is written when it is freed) and waits until it is gone.
void CloseList(TArtList* list, THeadlessWindow& window, const TOptions& o) {
  const std::string name = list->Name();
  Queue().RunUntil([&] { return list->ThreadCount() == 0; }, o.timeoutMs);
  list->RemoveWindow(&window);
  Queue().RunUntil([&] { return !gArtListList->IsOpen(name); }, o.timeoutMs);
}

void Finish(const TOptions&) {
  gServerList->DisconnectAll();  // runs the main-thread queue until every connection has ended
}

uint64_t BytesReceived() {
  uint64_t n = 0;
  for (int i = 0; i < gServerList->Count(); ++i) n += gServerList->Items(i)->BytesReceived();
  return n;
}

// ---------------------------------------------------------------- sync

int CmdSync(const skr::TArgs& in) {
  skr::TArgs args = in;
  TOptions o;
  if (!TakeTimeout(args, o)) return skr::UsageError("usage: skr sync [--timeout SECONDS] [GROUP...]");
  skr::TSession session;
  std::vector<TGroup*> groups;
  if (!ChooseGroups(args, groups)) return 2;
  LearnServers(groups, o);
  int rc = 0;
  for (TGroup* g : groups) {
    const auto t0 = TClock::now();
    TCacheInfo info;
    const int32_t before = std::max(0, PeekCache(g->Name, info));
    THeadlessWindow window;
    TArtList* list = gArtListList->Open(g, &window);
    if (!list) {
      rc = 1;
      continue;
    }
    const bool refreshing = IsRefreshing(list);
    const bool done = Queue().RunUntil(
        [&] {
          return (!refreshing || window.headers.load()) && !IsRefreshing(list) && list->ThreadCount() == 0 &&
                 ConnectionsIdle();
        },
        o.timeoutMs);
    if (!done) rc = 1;
    const int32_t count = list->Count();
    const int servers = __builtin_popcount(DoneServers(list));
    CloseList(list, window, o);
    std::cout << skr::TJsonObject()
                     .Add("group", g->Name)
                     .Add("articles", count)
                     .Add("new", std::max(0, count - before))
                     .Add("servers", servers)
                     .Add("seconds", SecondsSince(t0))
                     .Text()
              << std::endl;
  }
  Finish(o);
  return rc;
}

// ---------------------------------------------------------------- mark

int CmdMark(const skr::TArgs& in) {
  skr::TArgs args = in;
  TOptions o;
  const bool all = skr::TakeFlag(args, "--all");
  const auto files = skr::TakeOption(args, "--file");
  const auto subjects = skr::TakeOption(args, "--subject");
  const size_t modes = (all ? 1 : 0) + files.size() + subjects.size();
  if (!TakeTimeout(args, o) || args.size() != 1 || modes != 1)
    return skr::UsageError("usage: skr mark GROUP (--all | --file PATTERN | --subject PATTERN)");
  skr::TSession session;
  std::vector<TGroup*> groups;
  if (!ChooseGroups(args, groups)) return 2;
  TGroup* g = groups.front();
  THeadlessWindow window;
  auto* list = new TArtList(g, &window);
  list->LoadCache();
  Queue().RunUntil([&] { return list->Count() == 0 || (list->Ready() && list->ThreadCount() == 0); }, o.timeoutMs);
  if (list->Count() > 0 && !list->Ready()) {
    std::cerr << "skr: PartCheck has not finished yet! Please try again in a few seconds." << std::endl;
    CloseList(list, window, o);
    return 1;
  }
  std::vector<TArticle*> rows;
  int32_t n = 0;
  list->SelectArticles(rows, kViewAll, "", n, TArtFilter{g->ShowFlags, g->HideFlags, 0, 0});
  int skipped = 0;
  {
    TReadLock l(list->ListLock());
    TWriteLock a(list->ArtLock());
    for (TArticle* r : rows) {
      if (r->FFlags & (afMarked | afDownloaded)) continue;
      bool match = all;
      if (!files.empty()) match = fnmatch(files[0].c_str(), std::string(r->DisplayName()).c_str(), FNM_CASEFOLD) == 0;
      if (!subjects.empty()) match = fnmatch(subjects[0].c_str(), r->GetSubject().c_str(), FNM_CASEFOLD) == 0;
      if (!match) continue;
      // Whole threads, as with "download all parts"; a thread with missing parts is left alone.
      const TThreadCase c = MarkThreadCase(r, true);
      if (c == TThreadCase::Single || (c == TThreadCase::Whole && !(r->FFlags & afPartsMissing)))
        ApplyMarkThread(*list, r, c, true);
      else
        ++skipped;
    }
  }
  const int32_t marked = list->MarkedCount(), markedFiles = list->MarkedFiles(), kb = list->MarkedKB();
  CloseList(list, window, o);
  std::cout << skr::TJsonObject()
                   .Add("group", g->Name)
                   .Add("marked", marked)
                   .Add("files", markedFiles)
                   .Add("kb", kb)
                   .Add("skipped", skipped)
                   .Text()
            << std::endl;
  return 0;
}

// ---------------------------------------------------------------- get

struct TGetList {
  TGroup* group;
  TArtList* list;
  std::unique_ptr<THeadlessWindow> window;
  std::vector<TArticle*> marked;  // marked when the command started
};

// Whether a list still has work: headers being fetched, a download outstanding
// or being decoded, or a marked article some usable server can deliver.
// `inFlight` is set when the work is an answer being handled or a download
// outstanding, which ends without anything being posted to the main thread.
bool HasWork(TGetList& g, bool& inFlight) {
  TArtList* l = g.list;
  if (l->AnswersInProgress() > 0) {
    inFlight = true;
    return true;
  }
  // Marked parts of multi-part files are not chosen until the part check has linked them.
  if (!l->Ready() && !g.marked.empty()) return true;
  TReadLock list(l->ListLock());
  if (l->Refreshing()) return true;
  TReadLock art(l->ArtLock());
  for (TArticle* a : g.marked)
    if (a->FFlags & afDownloading) {
      inFlight = true;
      return true;
    }
  for (int i = 0; i < gServerList->Count() && i < kArtListServers; ++i) {
    if (gServerList->Items(i)->State() >= kSrvError) continue;
    int32_t score;
    if (l->ChooseArticle(i, score)) return true;
  }
  return false;
}

int CmdGet(const skr::TArgs& in) {
  skr::TArgs args = in;
  TOptions o;
  const bool quiet = skr::TakeFlag(args, "--quiet");
  if (!TakeTimeout(args, o)) return skr::UsageError("usage: skr get [--quiet] [--timeout SECONDS] [GROUP...]");
  skr::TSession session;
  std::vector<TGroup*> chosen;
  if (!ChooseGroups(args, chosen)) return 2;
  std::vector<TGroup*> groups;
  for (TGroup* g : chosen) {
    TCacheInfo info;
    if (!args.empty() || (PeekCache(g->Name, info) >= 0 && info.Marked > 0)) groups.push_back(g);
  }
  const auto t0 = TClock::now();
  LearnServers(groups, o);
  const uint64_t bytes0 = BytesReceived();
  std::vector<TGetList> lists;
  size_t total = 0;
  for (TGroup* g : groups) {
    TGetList e{g, nullptr, std::make_unique<THeadlessWindow>(), {}};
    e.list = gArtListList->Open(g, e.window.get());
    if (!e.list) continue;
    {
      TReadLock l(e.list->ListLock());
      TReadLock a(e.list->ArtLock());
      for (int32_t i = 0; i < e.list->Count(); ++i)
        if (e.list->Item(i)->FFlags & afMarked) e.marked.push_back(e.list->Item(i));
    }
    total += e.marked.size();
    lists.push_back(std::move(e));
  }
  auto downloaded = [&] {
    size_t n = 0, files = 0;
    for (auto& e : lists) {
      TReadLock l(e.list->ListLock());
      TReadLock a(e.list->ArtLock());
      for (TArticle* x : e.marked)
        if ((x->FFlags & afDownloaded) && !(x->FFlags & afMarked)) {
          ++n;
          if (!x->IsMultiPart() || x->FPart == x->FParts) ++files;
        }
    }
    return std::pair<size_t, size_t>(n, files);
  };
  gArtListList->Dispatch();
  auto lastPrint = TClock::now();
  bool finished = false;
  // The end of the last download is seen within a few milliseconds: while
  // answers are in flight the loop looks again after a short wait.
  uint32_t waitMs = 100;
  while (SecondsSince(t0) * 1000 < o.timeoutMs) {
    Queue().WaitAndProcess(waitMs);
    bool work = false, inFlight = false;
    for (auto& e : lists) work = work || HasWork(e, inFlight);
    waitMs = inFlight ? 2 : 100;
    if (!work && ConnectionsIdle()) {
      finished = true;
      break;
    }
    if (!quiet && std::chrono::duration<double>(TClock::now() - lastPrint).count() >= 1.0) {
      lastPrint = TClock::now();
      const auto [n, f] = downloaded();
      std::cout << "progress: " << n << " of " << total << " articles, " << (BytesReceived() - bytes0) / 1024
                << " KB, " << static_cast<int64_t>(SecondsSince(t0)) << " s" << std::endl;
    }
  }
  const auto [n, files] = downloaded();
  // Not downloaded, or not written (a text article that is not decoded is no error).
  int64_t errors = static_cast<int64_t>(total - n);
  for (auto& e : lists) errors += e.list->WriteFailures();
  const uint64_t bytes = BytesReceived() - bytes0;
  const double seconds = SecondsSince(t0);
  for (auto& e : lists) CloseList(e.list, *e.window, o);
  Finish(o);
  std::cout << skr::TJsonObject()
                   .Add("downloaded", static_cast<int64_t>(n))
                   .Add("files", static_cast<int64_t>(files))
                   .Add("bytes", bytes)
                   .Add("seconds", seconds)
                   .Add("errors", errors)
                   .Text()
            << std::endl;
  return finished && errors == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- list

int CmdList(const skr::TArgs& in) {
  skr::TArgs args = in;
  TOptions o;
  const bool markedOnly = skr::TakeFlag(args, "--marked");
  if (args.size() != 1) return skr::UsageError("usage: skr list [--marked] GROUP");
  skr::TSession session;
  std::vector<TGroup*> groups;
  if (!ChooseGroups(args, groups)) return 2;
  THeadlessWindow window;
  auto* list = new TArtList(groups.front(), &window);
  list->LoadCache();
  Queue().RunUntil([&] { return list->Count() == 0 || (list->Ready() && list->ThreadCount() == 0); }, o.timeoutMs);
  {
    TReadLock l(list->ListLock());
    TReadLock a(list->ArtLock());
    for (int32_t i = 0; i < list->Count(); ++i) {
      const TArticle* x = list->Item(i);
      if (markedOnly && !(x->FFlags & afMarked)) continue;
      std::cout << skr::TJsonObject()
                       .Add("subject", x->GetSubject())
                       .Add("file", std::string(x->DisplayName()))
                       .Add("part", int{x->FPart})
                       .Add("parts", int{x->FParts})
                       .Add("flags", x->FFlags)
                       .Add("servers", x->ServerMask())
                       .Text()
                << "\n";
    }
  }
  CloseList(list, window, o);
  return 0;
}

}  // namespace

SKR_COMMAND("list", "[--marked] GROUP   the articles of a group's cache", CmdList);
SKR_COMMAND("sync", "[--timeout SECONDS] [GROUP...]   refresh the headers of the subscribed (or named) groups", CmdSync);
SKR_COMMAND("mark", "GROUP (--all | --file PATTERN | --subject PATTERN)   mark whole threads for download", CmdMark);
SKR_COMMAND("get", "[--quiet] [--timeout SECONDS] [GROUP...]   download every marked article", CmdGet);
