#pragma once

// The quicksort of SortRange (Article.h) on several threads, with the same result.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "articles/Article.h"

namespace skerry {

// Threads worth using for a sort or a pass over `count` elements: one below 100,000, else
// half the cores, at most four (the machine has other work; memory is shared anyway).
inline int SortWorkers(size_t count) {
  if (count < 100000) return 1;
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

// SortRange(items, 0, n - 1, order, descending) with its independent parts shared among
// `workers` threads, the calling one among them: every part is partitioned exactly as
// SortRange partitions it, and the two parts of a partition never overlap, so the result is
// the same element for element. Each thread orders with its own copy of `prototype`.
template <typename T, typename TOrder>
void SortRangeShared(T* items, ptrdiff_t n, const TOrder& prototype, bool descending, int workers) {
  if (n < 2) return;
  if (workers <= 1) {
    TOrder order = prototype;
    SortRange(items, 0, n - 1, order, descending);
    return;
  }
  // Parts below this size are sorted whole by the thread that takes them.
  const ptrdiff_t serial = std::max<ptrdiff_t>(64, n / (8 * workers));
  std::mutex lock;
  std::condition_variable wake;
  std::vector<std::pair<ptrdiff_t, ptrdiff_t>> parts{{0, n - 1}};
  int busy = 0;
  auto work = [&] {
    TOrder order = prototype;
    std::unique_lock<std::mutex> l(lock);
    for (;;) {
      wake.wait(l, [&] { return !parts.empty() || busy == 0; });
      if (parts.empty()) return;
      auto [lo, hi] = parts.back();
      parts.pop_back();
      ++busy;
      l.unlock();
      std::pair<ptrdiff_t, ptrdiff_t> more[2];
      int found = 0;
      if (hi - lo < serial) {
        SortRange(items, lo, hi, order, descending);
      } else {
        ptrdiff_t i, j;
        PartitionRange(items, lo, hi, order, descending, i, j);
        if (lo < j) more[found++] = {lo, j};
        if (i < hi) more[found++] = {i, hi};
      }
      l.lock();
      for (int k = 0; k < found; ++k) parts.push_back(more[k]);
      --busy;
      wake.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (int t = 1; t < workers; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
}

}  // namespace skerry
