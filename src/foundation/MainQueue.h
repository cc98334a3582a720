#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "foundation/UiBridge.h"

namespace skerry {

// The main-thread queue of programs without an event loop (the command-line
// tool, the tests): the thread that creates it is the main thread and drains
// it with ProcessPending or WaitAndProcess.
class TMainQueue : public IMainThread {
 public:
  TMainQueue();
  void Queue(std::function<void()> fn) override;
  void RunAndWait(std::function<void()> fn) override;
  bool IsMainThread() const override;
  size_t ProcessPending() override;

  // Waits up to timeoutMs for work, then runs what is queued. Returns the number of items run.
  size_t WaitAndProcess(uint32_t timeoutMs);
  // Runs queued work until pred() holds or timeoutMs have passed; true when pred() held.
  bool RunUntil(const std::function<bool()>& pred, uint32_t timeoutMs);

 private:
  void RunOne(std::function<void()>& fn);
  const uint32_t mainThread_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace skerry
