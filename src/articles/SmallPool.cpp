#include "articles/SmallPool.h"

#include <sys/mman.h>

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
constexpr size_t kSlabBytes = 64 * 1024;
constexpr size_t kHeaderBytes = 64;

size_t ClassOf(size_t n) { return (n + kStep - 1) / kStep - 1; }
size_t ClassBytes(size_t cls) { return (cls + 1) * kStep; }

// A slab: this header, then blocks of one size class. Aligned to its size, so
// that a block finds its slab by masking its address.
struct TSlab {
  TSlab* prev;
  TSlab* next;      // slabs of the class with a free block
  void* free;       // blocks given back, linked through their first word
  uint32_t live;    // blocks in use
  uint32_t bump;    // blocks handed out from the untouched end so far
  uint32_t capacity;
  uint32_t cls;
  bool Full() const { return free == nullptr && bump == capacity; }
};
static_assert(sizeof(TSlab) <= kHeaderBytes);

struct TClass {
  std::mutex lock;
  TSlab* open = nullptr;  // slabs with a free block, most recently freed into first
  size_t slabs = 0;
  size_t blocks = 0;
};

TClass* Classes() {
  // Never destroyed: blocks may be freed by destructors that run at exit.
  static TClass* const classes = new TClass[kClasses];
  return classes;
}

TSlab* SlabOf(void* p) {
  return reinterpret_cast<TSlab*>(reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(kSlabBytes - 1));
}

TSlab* MapSlab(size_t cls) {
  // Map twice the size and keep the aligned half.
  void* raw = mmap(nullptr, 2 * kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kSlabBytes - 1) & ~static_cast<uintptr_t>(kSlabBytes - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + 2 * kSlabBytes;
  if (end > aligned + kSlabBytes) munmap(reinterpret_cast<void*>(aligned + kSlabBytes), end - aligned - kSlabBytes);
  TSlab* s = reinterpret_cast<TSlab*>(aligned);
  s->prev = s->next = nullptr;
  s->free = nullptr;
  s->live = s->bump = 0;
  s->capacity = static_cast<uint32_t>((kSlabBytes - kHeaderBytes) / ClassBytes(cls));
  s->cls = static_cast<uint32_t>(cls);
  return s;
}

void Unlink(TClass& c, TSlab* s) {
  if (s->prev)
    s->prev->next = s->next;
  else
    c.open = s->next;
  if (s->next) s->next->prev = s->prev;
  s->prev = s->next = nullptr;
}

void PushFront(TClass& c, TSlab* s) {
  s->prev = nullptr;
  s->next = c.open;
  if (c.open) c.open->prev = s;
  c.open = s;
}

}  // namespace

void* Allocate(size_t n) {
  assert(n > 0 && n <= kMaxBlock);
#ifdef SKERRY_POOL_USES_MALLOC
  void* m = std::malloc(n);
  if (!m) throw std::bad_alloc();
  return m;
#else
  const size_t cls = ClassOf(n);
  TClass& c = Classes()[cls];
  std::lock_guard<std::mutex> g(c.lock);
  TSlab* s = c.open;
  if (!s) {
    s = MapSlab(cls);
    PushFront(c, s);
    ++c.slabs;
  }
  void* p;
  if (s->free) {
    p = s->free;
    s->free = *static_cast<void**>(p);
  } else {
    p = reinterpret_cast<char*>(s) + kHeaderBytes + static_cast<size_t>(s->bump) * ClassBytes(cls);
    ++s->bump;
  }
  ++s->live;
  ++c.blocks;
  if (s->Full()) Unlink(c, s);
  return p;
#endif
}

void Free(void* p, size_t n) noexcept {
  if (!p) return;
#ifdef SKERRY_POOL_USES_MALLOC
  (void)n;
  std::free(p);
#else
  TSlab* s = SlabOf(p);
  assert(s->cls == ClassOf(n));
  (void)n;
  TClass& c = Classes()[s->cls];
  std::lock_guard<std::mutex> g(c.lock);
  const bool wasFull = s->Full();
  *static_cast<void**>(p) = s->free;
  s->free = p;
  --s->live;
  --c.blocks;
  if (s->live == 0) {
    // An empty slab goes back to the system, unless it is the class's only
    // open one (which saves mapping a new slab at once when a block at the
    // edge is freed and asked for again and again).
    if (!wasFull && c.open == s && s->next == nullptr) return;
    if (!wasFull) Unlink(c, s);
    munmap(s, kSlabBytes);
    --c.slabs;
    return;
  }
  if (wasFull) PushFront(c, s);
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
  for (size_t i = 0; i < kClasses; ++i) {
    TClass& c = Classes()[i];
    std::lock_guard<std::mutex> g(c.lock);
    st.slabs += c.slabs;
    st.blocks += c.blocks;
  }
  return st;
}

}  // namespace skerry::smallpool
