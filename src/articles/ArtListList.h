#pragma once

// The registry of open article lists: opens lists, answers which groups are
// open, totals their marks, checks the disk space for marked downloads, and
// dispatches every ready connection to the list that wants it most.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Files.h"

namespace skerry {

class IWindowTarget;
class TArtList;
class TConnection;
class TGroup;
class TThreadSafeObject;

class TArtListList {
 public:
  // Connects the registry with the connections (ready, ended, dispatch hooks)
  // and with the article lists; the destructor disconnects it again.
  TArtListList();
  ~TArtListList();
  TArtListList(const TArtListList&) = delete;
  TArtListList& operator=(const TArtListList&) = delete;

  // The group's list, shown by `window` (may be none): the open one, or a new
  // one loaded from its cache and refreshing its headers. None when memory ran out.
  TArtList* Open(TGroup* settings, IWindowTarget* window);
  void Remove(TArtList* list);
  bool IsOpen(const std::string& group);
  int Count();
  // Whether lists are open here or in another process on the same program directory
  // (the running program, a command-line sync): while this registry has lists it
  // holds a shared lock on LockPath().
  bool OpenAnywhere();
  static std::string LockPath();
  // The open list of a group, or none.
  TArtList* Find(const std::string& group);
  // Whether the list is open (a list pointer that may be stale is only compared).
  bool Contains(const TThreadSafeObject* list);
  // " (unread/count)" for an open group; otherwise the text from the cache header.
  std::string GroupCaption(TGroup* settings);
  // The marked articles of all lists for the main window's status bar.
  std::string MarkedText(bool full);
  // True when a file system holding a download directory lacks the space for
  // the marked downloads: its mount point, the marked KB and the free KB.
  bool CheckDiskSpace(std::string& drive, int64_t& neededKB, int64_t& freeKB);

  // Program end, main thread: every list's background stages are told to stop and
  // awaited (their end handlers run meanwhile); no list starts another one.
  void StopWorkers();

  void ConnectionReady(TConnection* connection);
  void ConnectionClosed(TConnection* connection);
  void Dispatch();

  bool Dirty() const { return FDirty.load(); }
  void SetDirty() { FDirty = true; }
  void ClearDirty() { FDirty = false; }
  int32_t MarkedTotal() const { return FMarkedTotal; }
  int32_t FilesTotal() const { return FFilesTotal; }
  int32_t KBTotal() const { return FKBTotal; }

  // The reserve rule of CheckDiskSpace: 1 % of the file system, at most 100000 KB.
  static int64_t ReserveKB(uint64_t totalBytes);

 private:
  void ConnectionEnded(TConnection* connection, TThreadSafeObject* provider);
  // Main thread: no connection names the list as its provider any more, and no
  // answer for it is in progress.
  static void DetachConnections(TArtList* list);
  std::vector<TArtList*> Snapshot();

  std::recursive_mutex FLock;  // serialises every registry operation
  std::vector<TArtList*> FLists;
  TFileLock FProcessLock;      // shared, held while FLists is not empty
  int32_t FMarkedTotal = 0;
  int32_t FFilesTotal = 0;
  int32_t FKBTotal = 0;
  std::atomic<bool> FDirty{false};
  int32_t FOpenCount = 0;
  std::atomic<bool> FStopping{false};
};

extern TArtListList* gArtListList;
// gArtListList as connection threads see it: the teardown clears the pointer
// first and frees the object only after every connection has ended.
inline TArtListList* RunningRegistry() { return __atomic_load_n(&gArtListList, __ATOMIC_ACQUIRE); }

// Runs the dispatcher of gArtListList; nothing when there is none.
void gStartDispatch();

}  // namespace skerry
