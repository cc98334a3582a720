// skr sync / mark / get: refresh headers, mark for download and download, with
// the program's article lists, registry and dispatcher.

#include <fnmatch.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "Json.h"
#include "Progress.h"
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

using skr::TClock;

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
  uint32_t seconds = o.timeoutMs / 1000;
  if (!skr::TakeTimeout(args, seconds)) return false;
  o.timeoutMs = seconds * 1000;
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
      skr::Fail("\"" + n + "\" is not a subscribed group (skr subscribe GROUP subscribes to it)");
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
          // Settled: ready, ended, or waiting to retry (a refused or busy server is
          // left to the refresh and its time-out).
          const auto cs = s->Connections();
          if (!cs.empty() && cs.front()->State() != kCsReady && cs.front()->State() != kCsRetrying) return false;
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

// sync and get end once their lists are closed: the articles need not be freed one by one.
void EndsAfterLists() { TArtList::SetLeaveArticlesToExit(true); }

void Finish(const TOptions&) {
  gServerList->DisconnectAll();  // runs the main-thread queue until every connection has ended
}

uint64_t BytesReceived() {
  uint64_t n = 0;
  for (int i = 0; i < gServerList->Count(); ++i) n += gServerList->Items(i)->BytesReceived();
  return n;
}

// ---------------------------------------------------------------- sync

// Servers with a host: the ones a refresh can use.
int ConfiguredServers() {
  int n = 0;
  for (int i = 0; i < gServerList->Count(); ++i) n += !gServerList->Items(i)->Host().empty();
  return n;
}

// The articles a list held when it was closed: the records its cache keeps (expired
// leftovers are not written), from the header of the file it has just written.
int32_t HeldArticles(const std::string& group) {
  TCacheInfo info;
  return std::max(0, PeekCache(group, info));
}

// Progress of a refresh: articles whose headers are complete (they have a subject)
// of the articles known or announced (numbers a server has announced but whose
// Message-IDs have not arrived yet are the empty entries at the end of its array).
std::pair<int64_t, int64_t> RefreshFigures(TArtList* list) {
  TReadLock l(list->ListLock());
  TReadLock a(list->ArtLock());
  int64_t held = 0, done = 0;
  for (int32_t i = 0; i < list->Count(); ++i) {
    const TArticle* x = list->Item(i);
    if (x->FFlags & afExpired) continue;
    ++held;
    done += !x->FSubject.empty();
  }
  int64_t announced = 0;
  for (int s = 0; s < gServerList->Count() && s < kArtListServers; ++s) {
    const auto& arts = list->ServerArts(s);
    size_t k = arts.size();
    while (k > 0 && !arts[k - 1]) --k;
    announced = std::max<int64_t>(announced, static_cast<int64_t>(arts.size() - k));
  }
  return {done, held + announced};
}

// The servers that failed the group's refresh: ones that carry it and did not finish,
// and ones that ended in "Error!" (a refused login, a refused group).
std::vector<std::string> FailedServers(TArtList* list) {
  const uint32_t carried = gGroupList->ServerSet(list->Name());
  const uint32_t done = DoneServers(list);
  std::vector<std::string> failed;
  for (int s = 0; s < gServerList->Count() && s < kArtListServers; ++s) {
    const TServer* server = gServerList->Items(s);
    if (server->Host().empty()) continue;
    const bool unfinished = ((carried >> s) & 1u) && !((done >> s) & 1u);
    if (unfinished || server->State() == kSrvError) failed.push_back(server->Name());
  }
  return failed;
}

// Whether no connection gets into the server: none has logged in during this run, and
// every attempt so far was refused, found no answer or found the server busy
// ("Retrying..."), or the last one ended as soon as it was made (the host name unknown,
// a hang-up) and the server waits before the next. The program keeps trying; skr gives
// it up. A server that has worked in this run is waited for as the program does, and
// so is one that got as far as the login extensions (the next connection goes without
// the one it hung up at).
bool CannotBeReached(const TServer* server) {
  const uint8_t state = server->State();
  if (state >= kSrvError || server->HelpAsked() || server->CapabilitiesKnown()) return false;
  return state == kSrvRetrying || (server->ConnectionCount() == 0 && server->HeldOff());
}

// The servers the refresh still waits for that cannot be reached.
std::vector<TServer*> Unreachable(TArtList* list) {
  const uint32_t carried = gGroupList->ServerSet(list->Name());
  const uint32_t done = DoneServers(list);
  std::vector<TServer*> out;
  for (int s = 0; s < gServerList->Count() && s < kArtListServers; ++s) {
    TServer* server = gServerList->Items(s);
    if (((carried >> s) & 1u) && !((done >> s) & 1u) && CannotBeReached(server)) out.push_back(server);
  }
  return out;
}

std::string JsonNames(const std::vector<std::string>& names) {
  std::string json = "[";
  for (const auto& n : names) json += (json.size() > 1 ? ", " : "") + skr::JsonString(n);
  return json + "]";
}

int CmdSync(const skr::TArgs& in) {
  skr::TArgs args = in;
  TOptions o;
  const bool quiet = skr::TakeFlag(args, "--quiet");
  if (!TakeTimeout(args, o)) return skr::kExitUsage;
  skr::TSession session;
  if (args.empty() && gSubList->Count() == 0) {
    skr::Say("no subscribed groups (skr subscribe GROUP subscribes to one)");
    return skr::kExitOk;
  }
  std::vector<TGroup*> groups;
  if (!ChooseGroups(args, groups)) return skr::kExitFailure;
  if (ConfiguredServers() == 0) return skr::Fail("no servers (skr server add NAME --host HOST adds one)");
  EndsAfterLists();
  LearnServers(groups, o);
  skr::TProgressLine progress(quiet);
  int rc = skr::kExitOk;
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    TGroup* g = groups[gi];
    const auto t0 = TClock::now();
    TCacheInfo info;
    const int32_t before = std::max(0, PeekCache(g->Name, info));
    THeadlessWindow window;
    TArtList* list = gArtListList->Open(g, &window);
    if (!list) {
      rc = skr::kExitFailure;
      continue;
    }
    const std::string label =
        g->Name + (groups.size() > 1 ? " (" + std::to_string(gi + 1) + "/" + std::to_string(groups.size()) + ")" : "");
    skr::TRate articleRate, byteRate;
    const bool refreshing = IsRefreshing(list);
    std::vector<TServer*> unreachable;
    const auto left = [&] {
      const double ms = o.timeoutMs - SecondsSince(t0) * 1000;
      return static_cast<uint32_t>(std::max(0.0, ms));
    };
    bool done = false;
    for (;;) {
      done = Queue().RunUntil(
          [&] {
            unreachable = Unreachable(list);
            if (!unreachable.empty()) return true;
            if (progress.Due()) {
              const auto [n, total] = RefreshFigures(list);
              const auto now = TClock::now();
              articleRate.Add(now, static_cast<double>(n));
              byteRate.Add(now, static_cast<double>(BytesReceived()));
              progress.Show(label + ": " + skr::CountText(n) + " of " + skr::CountText(std::max(n, total)) +
                            " articles, " + skr::RateText(byteRate.PerSecond()) + ", " +
                            (total == 0 ? skr::DurationText(-1)
                                        : skr::TimeLeftText(static_cast<double>(total - n), articleRate.PerSecond())) +
                            " left");
            }
            return (!refreshing || window.headers.load()) && !IsRefreshing(list) && list->ThreadCount() == 0 &&
                   ConnectionsIdle();
          },
          left());
      if (!done || unreachable.empty()) break;
      // Their part of the refresh ends (also for one whose last connection has ended
      // already, which no connection's end reports); the others go on.
      for (TServer* s : unreachable) {
        s->Disconnect();
        list->ServerFinished(s->Index, true);
      }
    }
    const int servers = __builtin_popcount(DoneServers(list));
    std::vector<std::string> failed = FailedServers(list);
    CloseList(list, window, o);
    const int32_t count = HeldArticles(g->Name);
    progress.Clear();
    if (!done) skr::Say(g->Name + ": the refresh did not end within the time-out");
    for (const auto& f : failed) skr::Say(g->Name + ": server \"" + f + "\" failed (skr connect shows why)");
    if (!done || !failed.empty()) rc = skr::kExitFailure;
    std::cout << skr::TJsonObject()
                     .Add("group", g->Name)
                     .Add("articles", count)
                     .Add("new", std::max(0, count - before))
                     .Add("servers", servers)
                     .AddRaw("failed", JsonNames(failed))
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
  if (!TakeTimeout(args, o)) return skr::kExitUsage;
  if (args.size() != 1 || modes != 1) return skr::UsageError();
  skr::TSession session;
  std::vector<TGroup*> groups;
  if (!ChooseGroups(args, groups)) return skr::kExitFailure;
  TGroup* g = groups.front();
  THeadlessWindow window;
  auto* list = new TArtList(g, &window);
  list->LoadCache();
  Queue().RunUntil([&] { return list->Count() == 0 || (list->Ready() && list->ThreadCount() == 0); }, o.timeoutMs);
  if (list->Count() > 0 && !list->Ready()) {
    std::cerr << "skr: PartCheck has not finished yet! Please try again in a few seconds." << std::endl;
    CloseList(list, window, o);
    return skr::kExitFailure;
  }
  if (list->Count() == 0) skr::Say("no articles in the cache of " + g->Name + " (skr sync GROUP fetches its headers)");
  std::vector<TArticle*> rows;
  int32_t n = 0;
  list->SelectArticles(rows, kViewAll, "", n, TArtFilter{g->ShowFlags, g->HideFlags, 0, 0});
  int skipped = 0, threads = 0;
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
        ApplyMarkThread(*list, r, c, true), ++threads;
      else
        ++skipped;
    }
  }
  const int32_t marked = list->MarkedCount(), markedFiles = list->MarkedFiles(), kb = list->MarkedKB();
  CloseList(list, window, o);
  if (threads == 0 && skipped == 0 && !rows.empty()) skr::Say("nothing to mark: no unmarked article matches");
  std::cout << skr::TJsonObject()
                   .Add("group", g->Name)
                   .Add("marked", marked)
                   .Add("files", markedFiles)
                   .Add("kb", kb)
                   .Add("skipped", skipped)
                   .Text()
            << std::endl;
  return skr::kExitOk;
}

// ---------------------------------------------------------------- get

// The decoded size an article contributes to its file.
int64_t ArticleBytes(const TArticle* a) { return a->IsMultiPart() ? a->FPartSize : a->FFileSize; }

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
  if (!TakeTimeout(args, o)) return skr::kExitUsage;
  skr::TSession session;
  std::vector<TGroup*> chosen;
  if (!ChooseGroups(args, chosen)) return skr::kExitFailure;
  std::vector<TGroup*> groups;
  for (TGroup* g : chosen) {
    TCacheInfo info;
    if (!args.empty() || (PeekCache(g->Name, info) >= 0 && info.Marked > 0)) groups.push_back(g);
  }
  if (groups.empty()) skr::Say("nothing marked for download (skr mark GROUP ... marks articles)");
  EndsAfterLists();
  const auto t0 = TClock::now();
  LearnServers(groups, o);
  const uint64_t bytes0 = BytesReceived();
  std::vector<TGetList> lists;
  size_t total = 0;
  int64_t totalBytes = 0;
  for (TGroup* g : groups) {
    TGetList e{g, nullptr, std::make_unique<THeadlessWindow>(), {}};
    e.list = gArtListList->Open(g, e.window.get());
    if (!e.list) continue;
    {
      TReadLock l(e.list->ListLock());
      TReadLock a(e.list->ArtLock());
      for (int32_t i = 0; i < e.list->Count(); ++i)
        if (e.list->Item(i)->FFlags & afMarked) {
          e.marked.push_back(e.list->Item(i));
          totalBytes += ArticleBytes(e.list->Item(i));
        }
    }
    total += e.marked.size();
    lists.push_back(std::move(e));
  }
  struct TDone {
    size_t articles = 0, files = 0;
    int64_t bytes = 0;  // decoded sizes of the articles done
  };
  auto downloaded = [&] {
    TDone d;
    for (auto& e : lists) {
      TReadLock l(e.list->ListLock());
      TReadLock a(e.list->ArtLock());
      for (TArticle* x : e.marked)
        if ((x->FFlags & afDownloaded) && !(x->FFlags & afMarked)) {
          ++d.articles;
          d.bytes += ArticleBytes(x);
          if (!x->IsMultiPart() || x->FPart == x->FParts) ++d.files;
        }
    }
    return d;
  };
  gArtListList->Dispatch();
  skr::TProgressLine live(quiet);
  skr::TRate doneRate, wireRate;
  auto lastPrint = TClock::now();
  bool finished = false;
  // The end of the last download is seen within a few milliseconds: while
  // answers are in flight the loop looks again after a short wait.
  uint32_t waitMs = 100;
  while (SecondsSince(t0) * 1000 < o.timeoutMs) {
    Queue().WaitAndProcess(waitMs);
    // A server no connection gets into is given up, as in a sync; what only it
    // carries counts as not downloaded.
    for (int i = 0; i < gServerList->Count(); ++i) {
      TServer* s = gServerList->Items(i);
      if (!CannotBeReached(s)) continue;
      live.Clear();
      skr::Say("server \"" + s->Name() + "\" cannot be reached; given up (skr connect shows why)");
      s->Disconnect();
    }
    bool work = false, inFlight = false;
    for (auto& e : lists) work = work || HasWork(e, inFlight);
    waitMs = inFlight ? 2 : 100;
    if (!work && ConnectionsIdle()) {
      finished = true;
      break;
    }
    if (live.Due()) {
      const TDone d = downloaded();
      const auto now = TClock::now();
      doneRate.Add(now, static_cast<double>(totalBytes > 0 ? d.bytes : static_cast<int64_t>(d.articles)));
      wireRate.Add(now, static_cast<double>(BytesReceived() - bytes0));
      std::string line = "get: " + skr::CountText(static_cast<int64_t>(d.articles)) + " of " +
                         skr::CountText(static_cast<int64_t>(total)) + " articles, ";
      if (totalBytes > 0)
        line += skr::BytesText(static_cast<double>(d.bytes)) + " of " + skr::BytesText(static_cast<double>(totalBytes)) + ", ";
      const double remaining = totalBytes > 0 ? static_cast<double>(totalBytes - d.bytes)
                                              : static_cast<double>(total - d.articles);
      line += skr::RateText(wireRate.PerSecond()) + ", " + skr::TimeLeftText(remaining, doneRate.PerSecond()) + " left";
      live.Show(line);
    } else if (!quiet && !live.Live() && std::chrono::duration<double>(TClock::now() - lastPrint).count() >= 1.0) {
      // Not a terminal: one line a second, for logs and scripts.
      lastPrint = TClock::now();
      const TDone d = downloaded();
      std::cerr << "progress: " << d.articles << " of " << total << " articles, " << (BytesReceived() - bytes0) / 1024
                << " KB, " << static_cast<int64_t>(SecondsSince(t0)) << " s" << std::endl;
    }
  }
  live.Clear();
  const TDone d = downloaded();
  const size_t n = d.articles, files = d.files;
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
  if (!finished) skr::Say("the downloads did not end within the time-out");
  return finished && errors == 0 ? skr::kExitOk : skr::kExitFailure;
}

// ---------------------------------------------------------------- list

int CmdList(const skr::TArgs& in) {
  skr::TArgs args = in;
  TOptions o;
  const bool markedOnly = skr::TakeFlag(args, "--marked");
  if (args.size() != 1) return skr::UsageError();
  skr::TSession session;
  std::vector<TGroup*> groups;
  if (!ChooseGroups(args, groups)) return skr::kExitFailure;
  THeadlessWindow window;
  auto* list = new TArtList(groups.front(), &window);
  list->LoadCache();
  Queue().RunUntil([&] { return list->Count() == 0 || (list->Ready() && list->ThreadCount() == 0); }, o.timeoutMs);
  if (list->Count() == 0)
    skr::Say("no articles in the cache of " + groups.front()->Name + " (skr sync GROUP fetches its headers)");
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

SKR_COMMAND("list", CmdList, "list the articles of a group's cache", "skr list [--marked] GROUP",
            "Prints one JSON object per article: subject, file name, part and parts,\n"
            "flags and the set of servers that carry it.\n"
            "\n"
            "  --marked  only the articles marked for download\n");
SKR_COMMAND("sync", CmdSync, "refresh the headers of the subscribed (or named) groups",
            "skr sync [--quiet] [--timeout SECONDS] [GROUP...]",
            "Fetches the new headers of each group from every server that carries it,\n"
            "merges them into the group's article list as the program does and saves its\n"
            "cache. Prints one JSON object per group: the articles the list holds after\n"
            "the refresh (\"articles\"), how many more than before (\"new\"), the servers\n"
            "that finished, the servers that failed and the seconds it took. A group the\n"
            "newsgroup list does not know yet first has its servers connected to learn it.\n"
            "\n"
            "On a terminal a progress line on standard error shows the group, the articles\n"
            "done of those announced, the rate and the time left.\n"
            "\n"
            "  --quiet            no progress line\n"
            "  --timeout SECONDS  give up on a group after SECONDS (default 600)\n"
            "\n"
            "A server that no connection gets into (refused, no answer, busy, a hang-up at\n"
            "once) is given up after its first attempt and counts as failed.\n"
            "Exit status 1 when a server failed or a refresh did not end in time.\n");
SKR_COMMAND("mark", CmdMark, "mark whole threads for download",
            "skr mark GROUP (--all | --file PATTERN | --subject PATTERN) [--timeout SECONDS]",
            "Marks every unmarked article of the group's cache that matches, with all the\n"
            "parts of its multi-part file (a file with missing parts is skipped and\n"
            "counted as \"skipped\"). Patterns are shell wildcards, compared without\n"
            "regard to case. Prints the group's marked articles, files and KB.\n"
            "\n"
            "  --all              every article\n"
            "  --file PATTERN     articles whose file name matches\n"
            "  --subject PATTERN  articles whose subject matches\n"
            "  --timeout SECONDS  wait at most SECONDS for the part check (default 600)\n");
SKR_COMMAND("get", CmdGet, "download every marked article",
            "skr get [--quiet] [--timeout SECONDS] [GROUP...]",
            "Downloads the marked articles of the named groups (default: every group with\n"
            "marked articles) over the servers' connections, decodes them and joins the\n"
            "files into each group's download directory, as the program does. Prints\n"
            "the articles and files done, the bytes received, the seconds and the errors.\n"
            "\n"
            "On a terminal a progress line on standard error shows the articles and bytes\n"
            "done of the total, the rate and the time left; otherwise a line a second\n"
            "(\"progress: ...\") goes to standard error.\n"
            "\n"
            "  --quiet            no progress output\n"
            "  --timeout SECONDS  give up after SECONDS (default 600)\n"
            "\n"
            "A server that cannot be reached is given up, as by sync.\n"
            "Exit status 1 when an article was not downloaded or not written.\n");
