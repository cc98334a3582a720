/*
 * Small wrappers for the Linux thread id, a monotonic millisecond tick and sleeping.
 */
#include "platform/Thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace skerry {

uint32_t CurrentThreadId() {
  // Initialised on a thread's first call; later calls skip the system call.
  thread_local uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
  return id;
}

uint32_t GetTickCount32() {
  using namespace std::chrono;
  // The cast keeps the low 32 bits, which makes the tick wrap.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace skerry
