#pragma once

#include <cstddef>

namespace skerry {

// Memory for the many small blocks of the article lists: article records and
// short string blocks. Blocks come in size classes 8 bytes apart, with no
// per-block header, cut one after the other from 64 KB slabs in the order
// they are asked for (a record and the strings made with it stay close);
// freed blocks are reused by their class, and a slab goes back to the system
// as soon as its last block is freed. Any thread may allocate and free (one
// lock guards the pool).
//
// Under the address sanitizer every block comes from malloc, so that the
// sanitizer keeps watching each one.
namespace smallpool {

// The largest block the pool serves; larger ones come from malloc.
inline constexpr size_t kMaxBlock = 256;

// A block of n bytes (1..kMaxBlock), 8-byte aligned. Throws std::bad_alloc.
void* Allocate(size_t n);
// Frees a block from Allocate; n is the size it was asked for.
void Free(void* p, size_t n) noexcept;
// The bytes the pool really takes for a block of n bytes.
size_t BlockBytes(size_t n);

// Statistics (all size classes): slabs held and blocks in use (under the
// address sanitizer: no slabs, the malloc blocks in use).
struct TStats {
  size_t slabs = 0;
  size_t blocks = 0;
};
TStats Stats();

}  // namespace smallpool
}  // namespace skerry
