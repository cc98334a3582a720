/*
 * Passes work from other threads to the thread that constructed the queue. Queue stores a function
 * and wakes waiters; ProcessPending, called directly or through WaitAndProcess and RunUntil, runs
 * it. RunOne hands exceptions to TZExHandler, so a failing function does not stop the others.
 */
#include "foundation/MainQueue.h"

#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>

#include "foundation/ExHandler.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace skerry {

TMainQueue::TMainQueue() : mainThread_(CurrentThreadId()) {}

bool TMainQueue::IsMainThread() const { return CurrentThreadId() == mainThread_; }

void TMainQueue::Queue(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

void TMainQueue::RunAndWait(std::function<void()> fn) {
  // The main thread runs the function at once; waiting would block the thread that has to process
  // the queue.
  if (IsMainThread()) {
    RunOne(fn);
    return;
  }
  auto done = std::make_shared<TEvent>(true, false);
  Queue([fn = std::move(fn), done]() mutable {
    // The destructor sets the event even when fn throws, so the waiting thread is released.
    struct Signal {
      TEvent& e;
      ~Signal() { e.Set(); }
    } signal{*done};
    fn();
  });
  done->Wait(kInfinite);
}

void TMainQueue::RunOne(std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    TZExHandler::Handle(e);
  } catch (...) {
    TZExHandler::Handle(std::runtime_error("unknown exception"));
  }
}

size_t TMainQueue::ProcessPending() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking the whole queue lets functions run without the lock; work they add waits for the next
    // pass.
    work.swap(queue_);
  }
  for (auto& fn : work) RunOne(fn);
  return work.size();
}

size_t TMainQueue::WaitAndProcess(uint32_t timeoutMs) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !queue_.empty(); });
  }
  return ProcessPending();
}

bool TMainQueue::RunUntil(const std::function<bool()>& pred, uint32_t timeoutMs) {
  const uint32_t start = GetTickCount32();
  for (;;) {
    ProcessPending();
    if (pred()) return true;
    uint32_t elapsed = TicksSince(start, GetTickCount32());
    if (elapsed >= timeoutMs) return false;
    uint32_t slice = timeoutMs - elapsed;
    // Waiting at most 10 ms rechecks pred even when nothing is queued.
    WaitAndProcess(slice < 10 ? slice : 10);
  }
}

}  // namespace skerry
