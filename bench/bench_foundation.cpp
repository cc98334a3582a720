// Costs of the lock pair and of error-log entries.

#include <benchmark/benchmark.h>

#include <mutex>

#include "foundation/ErrorLog.h"
#include "foundation/Globals.h"
#include "foundation/Startup.h"
#include "foundation/Synchronizer.h"

using namespace skerry;

// Times an uncontended std::mutex lock and unlock as a yardstick, the read side of TSynchronizer
// alone and with eight threads on one shared object, and a single LogError call. The locks are
// static locals, so repeated calls of a benchmark work on the same object.
static void BM_MutexPair(benchmark::State& state) {
  static std::mutex m;
  for (auto _ : state) {
    m.lock();
    benchmark::ClobberMemory();
    m.unlock();
  }
}
BENCHMARK(BM_MutexPair);

static void BM_ReadPairUncontended(benchmark::State& state) {
  static TSynchronizer sync;
  for (auto _ : state) {
    sync.BeginRead();
    benchmark::ClobberMemory();
    sync.EndRead();
  }
}
BENCHMARK(BM_ReadPairUncontended);

static void BM_ReadPair8Threads(benchmark::State& state) {
  static TSynchronizer sync;
  for (auto _ : state) {
    sync.BeginRead();
    benchmark::ClobberMemory();
    sync.EndRead();
  }
}
BENCHMARK(BM_ReadPair8Threads)->Threads(8)->UseRealTime();

static void BM_LogError(benchmark::State& state) {
  // The library may call this function repeatedly with rising iteration counts; the static makes
  // the setup run once, outside the timed loop.
  static bool init = [] {
    char templ[] = "/tmp/skerry-bench-XXXXXX";
    ModuleInitAt(::mkdtemp(templ));
    return true;
  }();
  (void)init;
  for (auto _ : state) LogError("Connection A closed: benchmark entry of a typical length, no line break");
}
BENCHMARK(BM_LogError);

BENCHMARK_MAIN();
