#pragma once

// Base of an article list's background stages (part check, file check,
// kill/want check, plug-in run): a thread that registers with its list while
// it runs, can be told to stop, and whose end handler runs on the main thread,
// tells the list which stage comes next and frees the thread.

#include <atomic>
#include <mutex>
#include <thread>

namespace skerry {

class TArtList;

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
  // Held by Start until FThread is set: the thread (and so its end handler, which frees
  // this object) waits for it, also when Start runs on another thread than the main one.
  std::mutex FStarting;
  std::thread FThread;
};

}  // namespace skerry
