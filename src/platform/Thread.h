#pragma once

#include <cstdint>

namespace skerry {

// Kernel thread id of the calling thread (never 0), cached per thread.
uint32_t CurrentThreadId();

// Millisecond tick of a monotonic clock, wrapping after about 49.7 days.
uint32_t GetTickCount32();

// Milliseconds elapsed from `start` to `now` on the wrapping tick.
inline uint32_t TicksSince(uint32_t start, uint32_t now) { return now - start; }

void SleepMs(uint32_t ms);

}  // namespace skerry
