#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skerry {

// An immutable, reference-counted byte string: one pointer wide. Copies share
// one heap block (reference count, length, the bytes and a terminating NUL);
// the empty string holds no block at all. Any thread may copy and release a
// string; the bytes never change once the string is shared.
//
// Article fields (subjects, file names, authors, Message-IDs, subdirectories)
// use this type, so that equal values of many articles cost one allocation.
class TSharedString {
 public:
  TSharedString() noexcept = default;
  TSharedString(std::string_view s);  // NOLINT: implicit on purpose
  TSharedString(const char* s) : TSharedString(std::string_view(s)) {}
  TSharedString(const std::string& s) : TSharedString(std::string_view(s)) {}
  TSharedString(const TSharedString& o) noexcept : rep_(o.rep_) { AddRef(); }
  TSharedString(TSharedString&& o) noexcept : rep_(o.rep_) { o.rep_ = nullptr; }
  ~TSharedString() { Release(); }
  TSharedString& operator=(const TSharedString& o) noexcept;
  TSharedString& operator=(TSharedString&& o) noexcept;

  // A new unshared string of n bytes for the caller to fill (MutableData)
  // before handing it on.
  static TSharedString Uninitialized(size_t n);

  const char* data() const { return rep_ ? rep_->Bytes() : ""; }
  const char* c_str() const { return data(); }
  size_t size() const { return rep_ ? rep_->size : 0; }
  bool empty() const { return rep_ == nullptr; }
  std::string_view view() const { return {data(), size()}; }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  uint8_t operator[](size_t i) const { return static_cast<uint8_t>(data()[i]); }
  void clear() { Release(); }

  // Writable bytes; only while this is the only reference (RefCount() == 1).
  char* MutableData();
  // Cuts an unshared string to its first n bytes (n <= size()), giving the
  // spare memory back; n == 0 leaves the empty string.
  void Shrink(size_t n);

  // Number of TSharedString objects sharing the block (0 for the empty string).
  uint32_t RefCount() const { return rep_ ? rep_->refs.load(std::memory_order_relaxed) : 0; }
  // The block's address: equal for two strings exactly when they share it.
  const void* Identity() const { return rep_; }
  // The bytes of the string whose Identity() is `identity` (none: empty), while it lives.
  static std::string_view ViewOf(const void* identity) {
    const TRep* rep = static_cast<const TRep*>(identity);
    return rep ? std::string_view(rep->Bytes(), rep->size) : std::string_view();
  }
  // Bytes asked for the block (0 for the empty string).
  size_t BlockBytes() const { return rep_ ? sizeof(TRep) + rep_->size + 1 : 0; }
  // Bytes the block takes from the allocator (its size class, or malloc's chunk).
  size_t HeapBytes() const;

  friend bool operator==(const TSharedString& a, const TSharedString& b) {
    return a.rep_ == b.rep_ || a.view() == b.view();
  }
  friend bool operator==(const TSharedString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const TSharedString& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const TSharedString& a, const char* b) { return a.view() == b; }

 private:
  struct TRep {
    std::atomic<uint32_t> refs;
    uint32_t size;
    char* Bytes() { return reinterpret_cast<char*>(this + 1); }
    const char* Bytes() const { return reinterpret_cast<const char*>(this + 1); }
  };
  static TRep* NewRep(size_t n);
  void AddRef() const {
    if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void Release() noexcept;

  TRep* rep_ = nullptr;
};

static_assert(sizeof(TSharedString) == sizeof(void*));

// Byte-wise comparison, the shorter string first on a common prefix:
// negative, zero or positive.
int CompareStr(std::string_view a, std::string_view b);

// True when a and b hold the same bytes. Equal strings in different blocks
// are made to share one: the block with the higher reference count, on a tie
// the one at the lower address. Changes both objects: the caller must be the
// only one using them (the article list's exclusive lock).
bool ShareEqual(TSharedString& a, TSharedString& b);

// Shares equal strings across many articles: each string handed to Share is
// replaced by an equal one it already holds, or kept as the one to share. It
// holds a reference to each string it keeps; a string that only it still
// holds is let go when it grows or at Sweep. Not thread-safe: its owner
// guards it (the article list's exclusive article lock).
class TStringShare {
 public:
  void Share(TSharedString& s);
  // The string it holds with these bytes, or none.
  const TSharedString* Find(std::string_view text) const;
  // The string it holds with these bytes; without one, a new string that it keeps.
  TSharedString Make(std::string_view text);
  // The same with the hash of the bytes (Hash) worked out beforehand, e.g. on other threads.
  static size_t Hash(std::string_view text);
  void Share(TSharedString& s, size_t hash);
  const TSharedString* Find(std::string_view text, size_t hash) const;
  TSharedString Make(std::string_view text, size_t hash);
  // Asks the processor to fetch the slot where a string of this hash is looked for first.
  void Prefetch(size_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  // Lets go of the strings nobody else holds and gives back spare room.
  void Sweep();
  void Clear();
  size_t Count() const { return count_; }
  size_t SlotBytes() const { return slots_.capacity() * sizeof(TSharedString); }

 private:
  void Insert(const TSharedString& s, size_t hash);
  // Keeps the strings still used elsewhere, with `spread` slots for each of
  // them and of `room` more.
  void Rebuild(size_t room, size_t spread);

  std::vector<TSharedString> slots_;  // open addressing, linear probing; size a power of 2
  size_t count_ = 0;
};

}  // namespace skerry
