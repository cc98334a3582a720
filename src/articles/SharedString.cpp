#include "articles/SharedString.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

namespace skerry {

TSharedString::TRep* TSharedString::NewRep(size_t n) {
  if (n > UINT32_MAX - sizeof(TRep) - 1) throw std::length_error("string too long");
  void* mem = std::malloc(sizeof(TRep) + n + 1);
  if (!mem) throw std::bad_alloc();
  TRep* rep = static_cast<TRep*>(mem);
  new (&rep->refs) std::atomic<uint32_t>(1);
  rep->size = static_cast<uint32_t>(n);
  rep->Bytes()[n] = '\0';
  return rep;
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
  if (rep_ != o.rep_) {
    o.AddRef();
    Release();
    rep_ = o.rep_;
  }
  return *this;
}

TSharedString& TSharedString::operator=(TSharedString&& o) noexcept {
  if (this != &o) {
    Release();
    rep_ = o.rep_;
    o.rep_ = nullptr;
  }
  return *this;
}

void TSharedString::Release() noexcept {
  if (!rep_) return;
  if (rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    rep_->refs.~atomic();
    std::free(rep_);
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
  rep_->size = static_cast<uint32_t>(n);
  rep_->Bytes()[n] = '\0';
  // The block is not shared, so moving it is safe; a failed shrink keeps it as it is.
  if (void* mem = std::realloc(rep_, sizeof(TRep) + n + 1)) rep_ = static_cast<TRep*>(mem);
}

int CompareStr(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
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
  bool keepA = ra > rb || (ra == rb && std::less<const void*>()(a.Identity(), b.Identity()));
  if (keepA)
    b = a;
  else
    a = b;
  return true;
}

}  // namespace skerry
