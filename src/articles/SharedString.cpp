/*
 * Builds the reference-counted blocks behind TSharedString and the hash table with which
 * TStringShare makes equal strings use one block. A block records no allocator: its length field
 * alone leads Release and Shrink back to the pool or malloc, so length and block must change
 * together. TStringShare looks a string up first and inserts only on a miss, rebuilding beforehand
 * when the table would be more than half full. Each filled slot is itself a reference, so a count
 * of 1 there means nobody outside uses the string.
 */
#include "articles/SharedString.h"

#include "articles/SmallPool.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

namespace skerry {

namespace {

// Blocks up to the pool's largest size come from the small-block pool, longer
// ones from malloc; the byte count decides, so a block's size tells where it
// came from.
size_t RepBytes(size_t n, size_t header) { return header + n + 1; }
// With the 8-byte header and the NUL, 247 characters make 256 bytes and are the longest pooled
// string.
bool Pooled(size_t bytes) { return bytes <= smallpool::kMaxBlock; }

void* AllocBytes(size_t bytes) {
  if (Pooled(bytes)) return smallpool::Allocate(bytes);
  void* mem = std::malloc(bytes);
  if (!mem) throw std::bad_alloc();
  return mem;
}

void FreeBytes(void* p, size_t bytes) noexcept {
  if (Pooled(bytes))
    smallpool::Free(p, bytes);
  else
    std::free(p);
}

}  // namespace

// Returns a block with one reference, its NUL set and its n bytes uninitialized; the caller fills
// them. The limit keeps the length, and the whole block's byte count, within 32 bits.
TSharedString::TRep* TSharedString::NewRep(size_t n) {
  if (n > UINT32_MAX - sizeof(TRep) - 1) throw std::length_error("string too long");
  TRep* rep = static_cast<TRep*>(AllocBytes(RepBytes(n, sizeof(TRep))));
  new (&rep->refs) std::atomic<uint32_t>(1);
  rep->size = static_cast<uint32_t>(n);
  rep->Bytes()[n] = '\0';
  return rep;
}

size_t TSharedString::HeapBytes() const {
  if (!rep_) return 0;
  const size_t bytes = RepBytes(rep_->size, sizeof(TRep));
  // For a malloc block of 300 characters: 309 bytes, plus 8 and rounded up to 16, gives 320.
  if (Pooled(bytes)) return smallpool::BlockBytes(bytes);
  // malloc: the usable size rounded to 16 bytes with its 8-byte chunk header.
  return std::max<size_t>(32, (bytes + 8 + 15) & ~static_cast<size_t>(15));
}

TSharedString::TSharedString(std::string_view s) {
  if (s.empty()) return;
  rep_ = NewRep(s.size());
  std::memcpy(rep_->Bytes(), s.data(), s.size());
}

TSharedString TSharedString::Uninitialized(size_t n) {
  TSharedString s;
  if (n > 0) s.rep_ = NewRep(n);
  return s;
}

TSharedString& TSharedString::operator=(const TSharedString& o) noexcept {
  // Comparing blocks also covers self-assignment and spares the counter two updates.
  if (rep_ != o.rep_) {
    o.AddRef();
    Release();
    rep_ = o.rep_;
  }
  return *this;
}

TSharedString& TSharedString::operator=(TSharedString&& o) noexcept {
  if (this != &o) {
    // If both objects share a block, o's own reference keeps it alive through this Release.
    Release();
    rep_ = o.rep_;
    o.rep_ = nullptr;
  }
  return *this;
}

void TSharedString::Release() noexcept {
  if (!rep_) return;
  // The release half publishes this thread's use of the block, the acquire half lets the last
  // owner see all of it before freeing. The size must be read before the block goes.
  if (rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    const size_t bytes = RepBytes(rep_->size, sizeof(TRep));
    rep_->refs.~atomic();
    FreeBytes(rep_, bytes);
  }
  rep_ = nullptr;
}

char* TSharedString::MutableData() {
  assert(RefCount() <= 1);
  return rep_ ? rep_->Bytes() : nullptr;
}

void TSharedString::Shrink(size_t n) {
  assert(RefCount() <= 1);
  if (!rep_ || n >= rep_->size) return;
  if (n == 0) {
    Release();
    return;
  }
  const size_t oldBytes = RepBytes(rep_->size, sizeof(TRep));
  const size_t newBytes = RepBytes(n, sizeof(TRep));
  // Staying in the same class needs no move, as the new length still leads Free to that class. A
  // malloc block that shrinks to pool size must move, or it would later be given to the pool.
  if (Pooled(newBytes) && smallpool::BlockBytes(oldBytes) != smallpool::BlockBytes(newBytes)) {
    // A pooled block's size tells its class: move to a block of the new size.
    TRep* rep = static_cast<TRep*>(smallpool::Allocate(newBytes));
    new (&rep->refs) std::atomic<uint32_t>(1);
    std::memcpy(rep->Bytes(), rep_->Bytes(), n);
    rep_->refs.~atomic();
    FreeBytes(rep_, oldBytes);
    rep_ = rep;
  }
  rep_->size = static_cast<uint32_t>(n);
  rep_->Bytes()[n] = '\0';
  // A malloc block is not shared, so moving it is safe; a failed shrink keeps it as it is.
  if (!Pooled(newBytes))
    if (void* mem = std::realloc(rep_, newBytes)) rep_ = static_cast<TRep*>(mem);
}

int CompareStr(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  // An empty view may carry a null pointer, which memcmp must not be given.
  if (n > 0) {
    int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool ShareEqual(TSharedString& a, TSharedString& b) {
  if (a.Identity() == b.Identity()) return true;
  if (a.view() != b.view()) return false;
  uint32_t ra = a.RefCount(), rb = b.RefCount();
  // With counts 3 and 1, b takes a's block and its own is freed. The choice doesn't depend on
  // argument order.
  bool keepA = ra > rb || (ra == rb && std::less<const void*>()(a.Identity(), b.Identity()));
  if (keepA)
    b = a;
  else
    a = b;
  return true;
}

namespace {
size_t HashOf(std::string_view s) { return std::hash<std::string_view>()(s); }
}  // namespace

const TSharedString* TStringShare::Find(std::string_view text, size_t hash) const {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  // The probe ends only because at least half the slots stay empty. The returned pointer lies in
  // slots_, so a later Share, Make, Sweep or Clear may invalidate it.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const TSharedString& slot = slots_[i];
    if (slot.empty()) return nullptr;
    if (slot.size() == text.size() && slot.view() == text) return &slot;
  }
}

const TSharedString* TStringShare::Find(std::string_view text) const {
  return text.empty() ? nullptr : Find(text, HashOf(text));
}

size_t TStringShare::Hash(std::string_view text) { return HashOf(text); }

void TStringShare::Share(TSharedString& s) {
  if (!s.empty()) Share(s, HashOf(s.view()));
}

void TStringShare::Share(TSharedString& s, size_t hash) {
  if (s.empty()) return;
  if (const TSharedString* slot = Find(s.view(), hash)) {
    if (slot->Identity() != s.Identity()) s = *slot;
    return;
  }
  // With 16 slots the ninth string triggers this: if all eight are still used, 4 * (8 + 9) = 68
  // gives 128 slots.
  if ((count_ + 1) * 2 > slots_.size()) Rebuild(count_ + 1, 4);
  Insert(s, hash);
}

TSharedString TStringShare::Make(std::string_view text) { return text.empty() ? TSharedString() : Make(text, HashOf(text)); }

TSharedString TStringShare::Make(std::string_view text, size_t hash) {
  if (text.empty()) return {};
  if (const TSharedString* slot = Find(text, hash)) return *slot;
  TSharedString s(text);
  if ((count_ + 1) * 2 > slots_.size()) Rebuild(count_ + 1, 4);
  Insert(s, hash);
  return s;
}

// Doesn't check for duplicates or room: callers have searched and made space first.
void TStringShare::Insert(const TSharedString& s, size_t hash) {
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (!slots_[i].empty()) i = (i + 1) & mask;
  slots_[i] = s;
  ++count_;
}

void TStringShare::Rebuild(size_t room, size_t spread) {
  std::vector<TSharedString> old;
  old.swap(slots_);
  size_t keep = 0;
  // The old table still holds one reference to each string, so above 1 means use elsewhere. The
  // rest are freed when `old` goes out of scope.
  for (const TSharedString& s : old)
    if (s.RefCount() > 1) ++keep;
  count_ = 0;
  if (keep + room == 0) return;
  size_t capacity = 16;
  while (capacity < spread * (keep + room)) capacity *= 2;
  slots_.resize(capacity);
  for (TSharedString& s : old)
    if (s.RefCount() > 1) Insert(s, HashOf(s.view()));
}

// Leaves room for one more string before the next rebuild: 20 kept strings need 2 * 21 = 42, so 64
// slots.
void TStringShare::Sweep() { Rebuild(1, 2); }

void TStringShare::Clear() {
  // Swapping with a temporary gives the slot memory back too; strings referenced elsewhere live
  // on.
  std::vector<TSharedString>().swap(slots_);
  count_ = 0;
}

}  // namespace skerry
