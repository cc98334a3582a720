#include "platform/Event.h"

#include <chrono>

namespace skerry {

TEvent::TEvent(bool manualReset, bool initiallySignalled) : manual_(manualReset), signalled_(initiallySignalled) {}

void TEvent::Set() {
  // The exchange is a full barrier: the flag is visible before waiters is read.
  signalled_.exchange(true, std::memory_order_seq_cst);
  // A waiter registers before it tests the flag, so a waiter that missed the
  // store above is counted here and will be woken.
  if (waiters_.load(std::memory_order_seq_cst) > 0) {
    { std::lock_guard<std::mutex> lock(mutex_); }
    if (manual_)
      cv_.notify_all();
    else
      cv_.notify_one();
  }
}

bool TEvent::Wait(uint32_t timeoutMs) {
  auto take = [this] {
    if (manual_) return signalled_.load(std::memory_order_seq_cst);
    bool expected = true;
    return signalled_.compare_exchange_strong(expected, false, std::memory_order_seq_cst);
  };
  if (take()) return true;
  if (timeoutMs == 0) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  bool ok;
  if (timeoutMs == kInfinite) {
    cv_.wait(lock, take);
    ok = true;
  } else {
    ok = cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), take);
  }
  waiters_.fetch_sub(1, std::memory_order_seq_cst);
  return ok;
}

}  // namespace skerry
