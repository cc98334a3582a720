#include "articles/SmallPool.h"

#include <sys/mman.h>

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define SKERRY_POOL_USES_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKERRY_POOL_USES_MALLOC 1
#endif
#endif

namespace skerry::smallpool {

namespace {

constexpr size_t kStep = 8;
constexpr size_t kClasses = kMaxBlock / kStep;
constexpr size_t ClassOf(size_t n) { return (n + kStep - 1) / kStep - 1; }
constexpr size_t ClassBytes(size_t cls) { return (cls + 1) * kStep; }

#ifdef SKERRY_POOL_USES_MALLOC
std::atomic<size_t> gMallocBlocks{0};
#endif

}  // namespace

#ifndef SKERRY_POOL_USES_MALLOC
namespace {

constexpr size_t kSlabBytes = 64 * 1024;

// A slab: this header, then blocks of any size class, cut in the order they
// are asked for (so that blocks made together, an article and its
// Message-ID, lie together). Aligned to its size, so that a block finds its
// slab by masking its address. Blocks given back wait in per-class lists of
// their slab, linked through their first word.
struct TSlab {
  uint32_t live;  // blocks in use
  uint32_t bump;  // offset of the untouched rest
  void* free[kClasses];
  TSlab* prev[kClasses];  // in the pool's list of slabs with a free block of the class
  TSlab* next[kClasses];
};
constexpr size_t kHeaderBytes = (sizeof(TSlab) + 63) / 64 * 64;

struct TPool {
  std::mutex lock;
  TSlab* open[kClasses] = {};  // slabs with a free block of the class
  TSlab* current = nullptr;    // the slab new blocks are cut from
  size_t slabs = 0;
  size_t blocks = 0;
};

TPool& Pool() {
  // Never destroyed: blocks may be freed by destructors that run at exit.
  static TPool* const pool = new TPool;
  return *pool;
}

TSlab* SlabOf(void* p) {
  return reinterpret_cast<TSlab*>(reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(kSlabBytes - 1));
}

void ResetSlab(TSlab* s) {
  s->live = 0;
  s->bump = static_cast<uint32_t>(kHeaderBytes);
  for (size_t c = 0; c < kClasses; ++c) {
    s->free[c] = nullptr;
    s->prev[c] = s->next[c] = nullptr;
  }
}

TSlab* MapSlab() {
  // Map twice the size and keep the aligned half.
  void* raw = mmap(nullptr, 2 * kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kSlabBytes - 1) & ~static_cast<uintptr_t>(kSlabBytes - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + 2 * kSlabBytes;
  if (end > aligned + kSlabBytes) munmap(reinterpret_cast<void*>(aligned + kSlabBytes), end - aligned - kSlabBytes);
  TSlab* s = reinterpret_cast<TSlab*>(aligned);
  ResetSlab(s);
  return s;
}

void Unlink(TPool& pool, size_t c, TSlab* s) {
  if (s->prev[c])
    s->prev[c]->next[c] = s->next[c];
  else
    pool.open[c] = s->next[c];
  if (s->next[c]) s->next[c]->prev[c] = s->prev[c];
  s->prev[c] = s->next[c] = nullptr;
}

void PushFront(TPool& pool, size_t c, TSlab* s) {
  s->prev[c] = nullptr;
  s->next[c] = pool.open[c];
  if (pool.open[c]) pool.open[c]->prev[c] = s;
  pool.open[c] = s;
}

}  // namespace
#endif

void* Allocate(size_t n) {
  assert(n > 0 && n <= kMaxBlock);
#ifdef SKERRY_POOL_USES_MALLOC
  void* m = std::malloc(n);
  if (!m) throw std::bad_alloc();
  ++gMallocBlocks;
  return m;
#else
  const size_t c = ClassOf(n);
  const size_t bytes = ClassBytes(c);
  TPool& pool = Pool();
  std::lock_guard<std::mutex> g(pool.lock);
  void* p;
  TSlab* s = pool.open[c];
  if (s) {
    p = s->free[c];
    s->free[c] = *static_cast<void**>(p);
    if (!s->free[c]) Unlink(pool, c, s);
  } else {
    s = pool.current;
    if (!s || s->bump + bytes > kSlabBytes) {
      // The slab left behind (never empty: an empty current slab starts
      // afresh) is unmapped by the free of its last block.
      s = MapSlab();
      ++pool.slabs;
      pool.current = s;
    }
    p = reinterpret_cast<char*>(s) + s->bump;
    s->bump += static_cast<uint32_t>(bytes);
  }
  ++s->live;
  ++pool.blocks;
  return p;
#endif
}

void Free(void* p, size_t n) noexcept {
  if (!p) return;
#ifdef SKERRY_POOL_USES_MALLOC
  (void)n;
  std::free(p);
  --gMallocBlocks;
#else
  const size_t c = ClassOf(n);
  TSlab* s = SlabOf(p);
  TPool& pool = Pool();
  std::lock_guard<std::mutex> g(pool.lock);
  if (!s->free[c]) PushFront(pool, c, s);
  *static_cast<void**>(p) = s->free[c];
  s->free[c] = p;
  --s->live;
  --pool.blocks;
  if (s->live != 0) return;
  // The last block of the slab: it goes back to the system, except the one
  // new blocks are cut from, which starts afresh.
  for (size_t k = 0; k < kClasses; ++k)
    if (s->free[k]) Unlink(pool, k, s);
  if (s == pool.current) {
    ResetSlab(s);
  } else {
    munmap(s, kSlabBytes);
    --pool.slabs;
  }
#endif
}

size_t BlockBytes(size_t n) {
#ifdef SKERRY_POOL_USES_MALLOC
  return n;
#else
  return ClassBytes(ClassOf(n));
#endif
}

TStats Stats() {
  TStats st;
#ifndef SKERRY_POOL_USES_MALLOC
  TPool& pool = Pool();
  std::lock_guard<std::mutex> g(pool.lock);
  st.slabs = pool.slabs;
  st.blocks = pool.blocks;
#else
  st.blocks = gMallocBlocks.load();
#endif
  return st;
}

}  // namespace skerry::smallpool
