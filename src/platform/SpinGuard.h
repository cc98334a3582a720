#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace skerry {

// A 32-bit flag taken by an atomic compare-exchange with the owner's value; a thread that finds it taken yields
// its time slice and tries again. Meant for sections of a few instructions.
class TSpinFlag {
 public:
  void Acquire(uint32_t owner = 1) noexcept {
    uint32_t expected = 0;
    while (!flag_.compare_exchange_weak(expected, owner, std::memory_order_acquire, std::memory_order_relaxed)) {
      expected = 0;
      std::this_thread::yield();
    }
  }
  void Release() noexcept { flag_.store(0, std::memory_order_release); }
  uint32_t Owner() const noexcept { return flag_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> flag_{0};
};

class TSpinGuard {
 public:
  explicit TSpinGuard(TSpinFlag& f, uint32_t owner = 1) noexcept : f_(f) { f_.Acquire(owner); }
  ~TSpinGuard() { f_.Release(); }
  TSpinGuard(const TSpinGuard&) = delete;
  TSpinGuard& operator=(const TSpinGuard&) = delete;

 private:
  TSpinFlag& f_;
};

}  // namespace skerry
