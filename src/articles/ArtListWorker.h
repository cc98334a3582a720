#pragma once

// Base of an article list's background stages (part check, file check,
// kill/want check, plug-in run): a thread that registers with its list while
// it runs, can be told to stop, and whose end handler runs on the main thread,
// tells the list which stage comes next and frees the thread.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

#include "foundation/Synchronizer.h"

namespace skerry {

class TArtList;

// The article lock (write) of a stage's pass, held over a few articles at a time: Step()
// before each article takes it, and gives it up and takes it again after every
// kArticlesPerHold articles, so that the windows and the downloads get in between (a hold
// lasts microseconds) while the pass does not pay for the lock article by article.
class TBatchedWrite {
 public:
  static constexpr size_t kArticlesPerHold = 64;
  explicit TBatchedWrite(TSynchronizer& lock) : lock_(lock) {}
  ~TBatchedWrite() { Release(); }
  TBatchedWrite(const TBatchedWrite&) = delete;
  TBatchedWrite& operator=(const TBatchedWrite&) = delete;
  void Step() {
    if (held_ && ++steps_ < kArticlesPerHold) return;
    Retake();
  }
  void Release() {
    if (held_) lock_.EndWrite();
    held_ = false;
  }

 private:
  [[gnu::noinline]] void Retake() {
    Release();
    lock_.BeginWrite();
    held_ = true;
    steps_ = 0;
  }
  TSynchronizer& lock_;
  bool held_ = false;
  size_t steps_ = 0;
};

class TWorkerThread {
 public:
  explicit TWorkerThread(TArtList* list) : FList(list) {}
  virtual ~TWorkerThread();
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  // Registers with the list and starts the thread; from then on the thread owns itself.
  void Start();
  void Terminate() { FTerminated.store(true, std::memory_order_relaxed); }
  bool Terminated() const { return FTerminated.load(std::memory_order_relaxed); }
  // The stop request itself, for stage bodies that poll it.
  const std::atomic<bool>& StopRequest() const { return FTerminated; }
  TArtList* List() const { return FList; }

 protected:
  virtual void Execute() = 0;
  // The stage after this one, passed to TArtList::ThreadEnded (kNext...).
  virtual int NextStage() const = 0;
  // Runs on the thread before Execute (e.g. to clear the list's ready flag).
  virtual void Starting() {}

  TArtList* const FList;

 private:
  void Run();
  void Ended();  // main thread
  std::atomic<bool> FTerminated{false};
  // Held by Start while it stores FThread (it may run on any thread), so that
  // the end handler never reads FThread before it is stored.
  std::mutex FStartLock;
  std::thread FThread;
};

}  // namespace skerry
