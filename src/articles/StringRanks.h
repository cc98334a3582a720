#pragma once

// Ranks of the distinct values of one string field over many articles, for sorts that
// compare numbers instead of strings.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "articles/SharedString.h"
#include "foundation/Utils.h"

namespace skerry {

// The ranks of one string field. Each distinct string gets a slot: first by its block's
// address (no look at the bytes), and for a block not seen yet by its bytes, so that equal
// strings in separate blocks (as header retrieval leaves them) share a slot and the ranking
// sorts each distinct value once. Then the slots are ordered by the strings' bytes (Rank)
// or by another order of strings (RankBy).
class TStringRanks {
 public:
  // The slot of s; all empty strings share slot 0.
  uint32_t Slot(const TSharedString& s) { return SlotOf(s.Identity()); }
  // The same by the string's Identity() (its bytes are read only for a block not seen yet).
  uint32_t SlotOf(const void* id) {
    if (!id) return 0;
    if ((used_ + 1) * 2 > keys_.size()) GrowBlocks();
    size_t h = Hash(id);
    for (;; h = (h + 1) & mask_) {
      if (keys_[h] == id) return slots_[h];
      if (!keys_[h]) break;
    }
    const uint32_t slot = BytesSlot(TSharedString::ViewOf(id));
    keys_[h] = id;
    slots_[h] = slot;
    ++used_;
    return slot;
  }

  // Turns the slots into ranks: rank(slot) < rank(other) exactly when CompareStr of their
  // strings is negative, equal ranks for equal bytes in different blocks.
  void Rank() {
    RankBy([](std::string_view a, std::string_view b) { return a.compare(b); });
  }

  // The same with another three-way order of strings (e.g. one that ignores case): equal
  // ranks for strings the order holds equal.
  template <typename TOrder>
  void RankBy(TOrder order) {
    std::vector<uint32_t> sorted(strings_.size());
    for (uint32_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
    std::sort(sorted.begin(), sorted.end(),
              [&](uint32_t a, uint32_t b) { return order(strings_[a], strings_[b]) < 0; });
    ranks_.assign(strings_.size(), 0);
    uint32_t rank = 0;
    for (size_t k = 1; k < sorted.size(); ++k) {
      if (order(strings_[sorted[k - 1]], strings_[sorted[k]]) != 0) ++rank;
      ranks_[sorted[k]] = rank;
    }
  }

  // The slot of a string given by its bytes (an empty one: slot 0). The bytes must stay
  // in place while the ranks are in use.
  uint32_t SlotOfBytes(std::string_view v) { return v.empty() ? 0 : BytesSlot(v); }

  // RankBy with the order that folds ASCII letters a..z to upper case (TextOrder): the
  // strings are folded once, then compared byte by byte.
  void RankIgnoringCase() {
    std::vector<size_t> at(strings_.size() + 1, 0);
    for (size_t i = 0; i < strings_.size(); ++i) at[i + 1] = at[i] + strings_[i].size();
    std::string folded(at.back(), '\0');
    for (size_t i = 0; i < strings_.size(); ++i)
      for (size_t k = 0; k < strings_[i].size(); ++k) {
        folded[at[i] + k] = static_cast<char>(UpCase(static_cast<uint8_t>(strings_[i][k])));
      }
    std::vector<std::string_view> views(strings_.size());
    for (size_t i = 0; i < strings_.size(); ++i) views[i] = std::string_view(folded).substr(at[i], strings_[i].size());
    std::vector<uint32_t> sorted(strings_.size());
    for (uint32_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
    std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) { return views[a] < views[b]; });
    ranks_.assign(strings_.size(), 0);
    uint32_t rank = 0;
    for (size_t k = 1; k < sorted.size(); ++k) {
      if (views[sorted[k - 1]] != views[sorted[k]]) ++rank;
      ranks_[sorted[k]] = rank;
    }
  }

  uint64_t RankOf(uint64_t slot) const { return ranks_[static_cast<size_t>(slot)]; }
  // The number of slots (slot 0, the empty string, included) and the string of a slot.
  size_t Count() const { return strings_.size(); }
  std::string_view String(uint32_t slot) const { return strings_[slot]; }

 private:
  uint32_t BytesSlot(std::string_view v) {
    if ((strings_.size() + 1) * 2 > byBytes_.size()) GrowBytes();
    const size_t hv = std::hash<std::string_view>()(v);
    size_t h = hv & bytesMask_;
    for (;; h = (h + 1) & bytesMask_) {
      const uint32_t e = byBytes_[h];
      if (e == 0) break;
      if (hashes_[e] == hv && strings_[e] == v) return e;
    }
    const auto slot = static_cast<uint32_t>(strings_.size());
    byBytes_[h] = slot;
    strings_.push_back(v);
    hashes_.push_back(hv);
    return slot;
  }
  void GrowBytes() {
    const size_t size = byBytes_.empty() ? 1024 : byBytes_.size() * 2;
    byBytes_.assign(size, 0);
    bytesMask_ = size - 1;
    for (uint32_t slot = 1; slot < strings_.size(); ++slot) {
      size_t h = hashes_[slot] & bytesMask_;
      while (byBytes_[h]) h = (h + 1) & bytesMask_;
      byBytes_[h] = slot;
    }
  }
  size_t Hash(const void* id) const {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(id) >> 4) * 0x9E3779B97F4A7C15ull >> 20) & mask_;
  }
  void GrowBlocks() {
    std::vector<const void*> keys = std::move(keys_);
    std::vector<uint32_t> slots = std::move(slots_);
    const size_t size = keys.empty() ? 1024 : keys.size() * 2;
    keys_.assign(size, nullptr);
    slots_.assign(size, 0);
    mask_ = size - 1;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (!keys[i]) continue;
      size_t h = Hash(keys[i]);
      while (keys_[h]) h = (h + 1) & mask_;
      keys_[h] = keys[i];
      slots_[h] = slots[i];
    }
  }

  std::vector<const void*> keys_;
  std::vector<uint32_t> slots_;
  size_t mask_ = 0;
  size_t used_ = 0;
  std::vector<std::string_view> strings_{std::string_view()};  // slot 0: the empty string
  std::vector<size_t> hashes_{0};                               // of strings_
  std::vector<uint32_t> byBytes_;                               // slots by hash of the bytes, 0 = free
  size_t bytesMask_ = 0;
  std::vector<uint32_t> ranks_;
};

}  // namespace skerry
