#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace skerry {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// An event in the manner of the classic threading APIs: manual-reset events
// stay signalled until reset, auto-reset events release one waiter and reset.
// Set on an event nobody waits for costs one atomic exchange and a load;
// Reset is a plain store (callers order it against Wait themselves, as the
// synchronizer does with its write lock).
class TEvent {
 public:
  TEvent(bool manualReset, bool initiallySignalled);
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void Set();
  void Reset() { signalled_.store(false, std::memory_order_relaxed); }
  bool IsSet() const { return signalled_.load(std::memory_order_seq_cst); }

  // Waits until signalled or until timeoutMs have passed; true when signalled.
  bool Wait(uint32_t timeoutMs = kInfinite);

 private:
  const bool manual_;
  std::atomic<bool> signalled_;
  std::atomic<int> waiters_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace skerry
