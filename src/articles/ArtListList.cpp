/*
 * Keeps the set of open article lists and pairs ready news server connections with them.
 * Constructing the registry installs the hooks through which connections and lists call in, and
 * the destructor takes them out again. A list enters the set through Open, after its cache has
 * been loaded, and leaves it through Remove. When a connection becomes ready or ends, control
 * reaches Dispatch, which offers ready connections to the lists by score and then starts further
 * connections where lists still call for them. The set is guarded by one recursive mutex, so
 * methods holding it can call each other. Where Dispatch needs the connections too, it takes their
 * lock second.
 */
#include "articles/ArtListList.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <map>
#include <new>
#include <system_error>

#include "articles/ArtList.h"
#include "articles/ArticleDisplay.h"
#include "foundation/ErrorLog.h"
#include "foundation/Globals.h"
#include "foundation/UiBridge.h"
#include "foundation/Utils.h"
#include "groups/Group.h"
#include "nntp/Connection.h"
#include "nntp/Hooks.h"
#include "nntp/RHandler.h"
#include "nntp/Server.h"
#include "platform/Mounts.h"
#include "platform/Thread.h"

namespace skerry {

TArtListList* gArtListList = nullptr;

void gStartDispatch() {
  // The pointer is loaded once into a local, so the test and the call use the same value even if
  // the global is cleared in between.
  if (TArtListList* r = RunningRegistry()) r->Dispatch();
}

namespace {

// Higher scores come first, and equal scores go to the list opened earlier. Scores 5, 9, 5 with
// serials 1, 2, 3 give the order 2, 1, 3.
bool ByScoreThenSerial(const TArtList* a, const TArtList* b) {
  if (a->FScore != b->FScore) return a->FScore > b->FScore;
  return a->FSerial < b->FSerial;
}

}  // namespace

TArtListList::TArtListList() {
  // The connection has set "Ready" itself. Setting it once more here would open
  // a gap: another thread's dispatcher may give it a command in between, and a
  // second "Ready" would let it be given another one while the first answer is
  // still on its way (two answers, each taken for the other's article).
  gConnectionReadyHook = [](TConnection*) {
    if (TArtListList* r = RunningRegistry()) r->Dispatch();
  };
  gConnectionEndedHook = [](TConnection* c, TThreadSafeObject* provider) {
    if (TArtListList* r = RunningRegistry()) r->ConnectionEnded(c, provider);
  };
  gDispatchHook = gStartDispatch;
  gArticleDisplayHook = DisplayArticle;
  gGroupIsOpenHook = [](const TGroup* g) {
    TArtListList* r = RunningRegistry();
    return r && g && r->IsOpen(g->Name);
  };
  gArtListLinks.RemoveList = [](TArtList* l) {
    if (TArtListList* r = RunningRegistry()) r->Remove(l);
  };
  gArtListLinks.SetCountersDirty = [] {
    if (TArtListList* r = RunningRegistry()) r->SetDirty();
  };
  gArtListLinks.Dispatch = gStartDispatch;
  gArtListLinks.ConnectionClosed = [](TConnection* c) {
    if (TArtListList* r = RunningRegistry()) r->ConnectionClosed(c);
  };
  gArtListLinks.DetachConnections = DetachConnections;
  // With no registry the answer is yes; only a registry that has begun StopWorkers says no.
  gArtListLinks.ChecksAllowed = [] {
    TArtListList* r = RunningRegistry();
    return !r || !r->FStopping.load();
  };
}

void TArtListList::StopWorkers() {
  // Set before the first round, so that a list asking ChecksAllowed while its stages wind down is
  // already refused a new one.
  FStopping = true;
  for (;;) {
    bool running = false;
    {
      // The lock covers only the scan. It is released before pending work runs or the thread
      // sleeps, so other threads can use the registry meanwhile, and each round reads FLists
      // afresh because an end handler may have removed a list.
      std::lock_guard<std::recursive_mutex> g(FLock);
      for (TArtList* l : FLists)
        if (l->ThreadCount() > 0) {
          l->TerminateThreads();
          running = true;
        }
    }
    if (!running) return;
    // The end handlers (which may free a list) run on this thread.
    if (Ui().main->ProcessPending() == 0) SleepMs(2);
  }
}

void TArtListList::DetachConnections(TArtList* list) {
  if (!gServerList) return;
  // No connection hands the list a piece from now on; a piece its handler is busy
  // with (which may still send a request for the list) is waited for, letting the
  // main thread's work run meanwhile: the handler may be waiting for it (Display).
  for (;;) {
    bool busy = false;
    {
      std::lock_guard<std::mutex> all(gServerList->ConnectionsLock());
      // The |= evaluates Detach for every connection, even once one has reported busy; a
      // short-circuiting || would leave the later ones attached.
      for (TConnection* c : gServerList->AllConnectionsLocked()) busy |= c->Detach(list);
    }
    if (!busy) return;
    if (Ui().main->ProcessPending() == 0) SleepMs(1);
  }
}

TArtListList::~TArtListList() {
  gConnectionReadyHook = nullptr;
  gConnectionEndedHook = nullptr;
  gDispatchHook = nullptr;
  // Cleared only while it still points to DisplayArticle, so a handler installed by someone else
  // in the meantime stays in place.
  if (gArticleDisplayHook == DisplayArticle) gArticleDisplayHook = nullptr;
  gGroupIsOpenHook = nullptr;
  gArtListLinks.RemoveList = nullptr;
  gArtListLinks.SetCountersDirty = nullptr;
  gArtListLinks.Dispatch = nullptr;
  gArtListLinks.ConnectionClosed = nullptr;
  gArtListLinks.DetachConnections = nullptr;
  gArtListLinks.ChecksAllowed = nullptr;
}

std::vector<TArtList*> TArtListList::Snapshot() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FLists;
}

// ---------------------------------------------------------------- open lists

TArtList* TArtListList::Open(TGroup* settings, IWindowTarget* window) {
  if (!settings) return nullptr;
  {
    // Held just for the lookup. The cache is loaded without the lock, so dispatching for the other
    // lists is not held up by it.
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (TArtList* open = Find(settings->Name)) {
      if (window) open->AddWindow(window);
      return open;
    }
  }
  auto* list = new TArtList(settings, window);
  try {
    // The two specific handlers must precede the one for std::exception, their common base. Only
    // running out of memory gives up the list, which is not registered yet and can simply be
    // deleted; after the other errors it is still opened with whatever was loaded.
    list->LoadCache();
  } catch (const std::bad_alloc&) {
    Ui().dialogs->Error("Out of memory loading articles from cache!");
    // What was loaded is incomplete: the cache file stays as it is.
    list->SetSkipCacheSave();
    delete list;
    return nullptr;
  } catch (const std::system_error& e) {
    Ui().dialogs->Error("I/O error \"" + IOErrorText(IOErrorFromErrno(e.code().value())) +
                        "\" loading articles from cache!");
  } catch (const std::exception& e) {
    const std::string text = std::string("Exception ") + e.what() + " loading articles from cache!";
    LogError(text);
    Ui().dialogs->Error(text);
  }
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Serials only grow, which makes them a stable tie-break between equal scores in Dispatch.
  list->FSerial = ++FOpenCount;
  FLists.push_back(list);
  // The first list takes the process lock and later ones find it held. A failure is only logged,
  // and the next Open tries again.
  if (!FProcessLock.Held() && !gProgramDir.empty()) {
    if (const int e = FProcessLock.Lock(LockPath(), false, true); e != 0)
      LogError("Cannot lock " + LockPath() + ": " + IOErrorText(IOErrorFromErrno(e)));
  }
  list->StartRefresh();
  FDirty = true;
  return list;
}

void TArtListList::Remove(TArtList* list) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FLists.erase(std::remove(FLists.begin(), FLists.end(), list), FLists.end());
  // Dropped with the last list, so that OpenAnywhere in another process stops seeing this one. The
  // list itself is not freed here.
  if (FLists.empty()) FProcessLock.Unlock();
  FDirty = true;
}

std::string TArtListList::LockPath() { return gProgramDir + "lists.lock"; }

bool TArtListList::OpenAnywhere() {
  if (Count() > 0) return true;
  // Another process holds the lock shared while it has lists open; a lock file that
  // cannot be opened at all tells nothing.
  TFileLock probe;
  return !gProgramDir.empty() && probe.Lock(LockPath(), true, false) == EWOULDBLOCK;
}

TArtList* TArtListList::Find(const std::string& group) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  for (TArtList* l : FLists)
    if (l->Name() == group) return l;
  return nullptr;
}

bool TArtListList::IsOpen(const std::string& group) { return Find(group) != nullptr; }

bool TArtListList::Contains(const TThreadSafeObject* list) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  for (TArtList* l : FLists)
    if (static_cast<const TThreadSafeObject*>(l) == list) return true;
  return false;
}

int TArtListList::Count() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return static_cast<int>(FLists.size());
}

std::string TArtListList::GroupCaption(TGroup* settings) {
  if (!settings) return "";
  {
    // Held across the lookup and both counts, so the list cannot be removed from the registry
    // between them.
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (TArtList* l = Find(settings->Name))
      return " (" + std::to_string(l->UnreadCount()) + "/" + std::to_string(l->Count()) + ")";
  }
  return settings->Description();
}

std::string TArtListList::MarkedText(bool full) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // The short form returns the bare sum and leaves the stored totals alone; only the full form
  // refreshes them.
  if (!full) {
    int64_t marked = 0;
    for (TArtList* l : FLists) marked += l->MarkedCount();
    return std::to_string(marked);
  }
  int32_t marked = 0, files = 0, kb = 0;
  for (TArtList* l : FLists) {
    const int32_t m = l->MarkedCount();
    if (m <= 0) continue;
    marked += m;
    files += l->MarkedFiles();
    kb += l->MarkedKB();
  }
  // Stored before the early return for zero, so the totals also fall back to 0 when the last mark
  // goes.
  FMarkedTotal = marked;
  FFilesTotal = files;
  FKBTotal = kb;
  if (marked == 0) return "0  0KB";
  // The file count is shown only if it differs: 12 marked in 12 files starts with "12", while 30
  // marked in 5 files starts with "30 (5)".
  if (marked == files) return std::to_string(marked) + "  " + SizeText(kb);
  return std::to_string(marked) + " (" + std::to_string(files) + ") " + SizeText(kb);
}

int64_t TArtListList::ReserveKB(uint64_t totalBytes) {
  // Dividing by 102400 is 1024 for KB times 100 for one percent. A file system of 5,000,000,000
  // bytes reserves 48828 KB; the cap takes over from 10,240,000,000 bytes.
  return static_cast<int64_t>(std::min<uint64_t>(100000, totalBytes / 102400));
}

bool TArtListList::CheckDiskSpace(std::string& drive, int64_t& neededKB, int64_t& freeKB) {
  std::map<std::string, int64_t> marked;  // by mount point, in name order
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    for (TArtList* l : FLists) {
      if (l->MarkedCount() <= 0 || !l->Group()) continue;
      // Groups on the same mount share one entry: 300 KB and 500 KB marked there are checked as
      // 800 KB together.
      marked[MountPointOf(l->Group()->DecodeDirectory())] += l->MarkedKB();
    }
  }
  for (const auto& [mount, kb] : marked) {
    struct statvfs vfs;
    // A mount that cannot be queried is passed over and does not count as full.
    if (::statvfs(mount.c_str(), &vfs) != 0) continue;
    const uint64_t total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    const int64_t free =
        static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize / 1024, 0xFFFFFFFFu));
    // With a reserve of 48828 KB and 200000 KB marked, anything below 248828 KB free is reported.
    // The first mount in name order that falls short ends the search.
    if (free < ReserveKB(total) + kb) {
      drive = mount;
      neededKB = kb;
      freeKB = free;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- connections

void TArtListList::ConnectionReady(TConnection* connection) {
  // The state must be set before dispatching, since Dispatch passes over connections that are not
  // ready.
  connection->SetState(kCsReady);
  Dispatch();
}

void TArtListList::ConnectionClosed(TConnection* connection) {
  const int s = connection->Server->Index;
  // Works on a copy, so FLock is not held while the lists react.
  for (TArtList* l : Snapshot()) l->ServerFinished(s, true);
  Dispatch();
}

void TArtListList::ConnectionEnded(TConnection* connection, TThreadSafeObject* provider) {
  // Only a list that is still open is told; any other provider ended with it.
  if (provider && Contains(provider)) {
    static_cast<TArtList*>(provider)->ConnectionLost(connection);
    return;
  }
  ConnectionClosed(connection);
}

void TArtListList::Dispatch() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!gServerList) return;
  int counts[kMaxServers] = {};
  {
    std::lock_guard<std::mutex> all(gServerList->ConnectionsLock());
    std::vector<TConnection*> connections = gServerList->AllConnectionsLocked();
    std::vector<int32_t> speed(connections.size());
    // Speeds are read once up front, so the sort compares fixed values even if a speed changes
    // while it runs.
    for (size_t i = 0; i < connections.size(); ++i) speed[i] = connections[i]->Speed();
    std::vector<size_t> order(connections.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return speed[a] > speed[b]; });
    std::vector<TArtList*> lists;
    for (size_t i : order) {
      TConnection* c = connections[i];
      const int s = c->Server->Index;
      // Counted before the ready test: busy connections also use up the server's limit checked
      // below.
      if (s >= 0 && s < kMaxServers) ++counts[s];
      if (!c->IsReady() || FLists.empty()) continue;
      // Scores depend on the connection, so they are computed anew for each one. Sorting a copy
      // keeps FLists in opening order.
      for (TArtList* l : FLists) l->FScore = l->ListScore(c);
      lists = FLists;
      std::stable_sort(lists.begin(), lists.end(), ByScoreThenSerial);
      for (TArtList* l : lists)
        if (l->OfferConnection(c)) break;
    }
  }
  // The servers may change meanwhile on the main thread: a snapshot, each server by
  // the index it has now.
  for (TServer* server : gServerList->Servers()) {
    const int i = server->Index;
    if (i < 0 || i >= kMaxServers) continue;
    if (counts[i] >= server->MaxConn()) continue;
    bool open = false;
    for (TArtList* l : FLists)
      if (l->NeedsServer(i)) {
        open = true;
        break;
      }
    if (!open) {
      // No more lists can want a connection than are open, so the count below could not succeed.
      if (counts[i] >= static_cast<int>(FLists.size())) continue;
      int wanting = 0;
      for (TArtList* l : FLists)
        if (l->WantsConnection(i)) ++wanting;
      // With 2 connections and 3 lists, another is started only if all 3 want one. A pass starts
      // at most one connection per server.
      open = wanting > counts[i];
    }
    if (open && server->CanConnect()) server->StartConnection();
  }
}

}  // namespace skerry
