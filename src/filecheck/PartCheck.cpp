#include "filecheck/PartCheck.h"

#include <cstdlib>
#include <limits>

#include "articles/ArtList.h"

namespace skerry {

TPartCheck* TPartCheck::Start(TArtList* list, bool continuePipeline) {
  auto* t = new TPartCheck(list, continuePipeline);
  t->TWorkerThread::Start();
  return t;
}

void TPartCheck::Starting() {
  FList->PartCheckStarted();
  FStarted = true;
}

int TPartCheck::NextStage() const { return FContinue ? kNextAfterPartCheck : kNextNone; }

void TPartCheck::Execute() {
  // The end step runs however the passes end (finished, stopped or by an exception):
  // "part check done" is never left false once no part check runs any more.
  struct TEnd {
    TPartCheck& check;
    ~TEnd() {
      check.FWork.clear();
      check.FWork.shrink_to_fit();
      std::vector<uint32_t>().swap(check.FGroups);
      check.FList->SetStatus("");
      if (check.FStarted) {
        check.FList->PartCheckEnded();
        check.FStarted = false;
      } else {
        check.FList->SetReady(true);  // run on the calling thread, never started as a stage
      }
      check.FList->NotifyChanged(false, false);
    }
  } end{*this};
  FList->SetStatus("Calculating multipart and fileset threads...");
  LinkParts();
  if (!Terminated()) LinkSets();
}

void TPartCheck::Prefetch(int32_t i) const {
  if (i < FWorkCount) PrefetchArticle(FWork[static_cast<size_t>(i)]);
}

// ---------------------------------------------------------------- pass 1: parts of multi-part files

// Moves r to the end of the kept run of links that starts at it, and start just past that end in
// the work array; false when the end is not in the work array.
bool TPartCheck::FollowKept(TArticle*& r, int32_t& start) const {
  for (TArticle* n = r->NextPart(); n && n->FPart > r->FPart; n = r->NextPart()) r = n;
  while (start < FWorkCount && FWork[static_cast<size_t>(start)] != r &&
         SamePartGroupValues(FWork[static_cast<size_t>(start)], r))
    ++start;
  if (start >= FWorkCount || FWork[static_cast<size_t>(start)] != r) return false;
  ++start;
  return true;
}

void TPartCheck::Chain(int32_t i, const uint32_t* groups) {
  TArticle* r = FWork[static_cast<size_t>(i)];
  int32_t start = i + 1;
  // A run of links kept from the last check (marked parts) is continued from its end, by the
  // chain that reaches its first part or else from that first part itself.
  if (r->NextPart()) {
    const TArticle* before = r->PrevPart();
    if (before && before->NextPart() == r) return;
    if (!FollowKept(r, start)) return;
  }
  while (r->FPart < r->FParts && !r->NextPart()) {
    TArticle* best = nullptr;
    int32_t bestAt = -1;
    int64_t smallest = std::numeric_limits<int32_t>::max();
    for (int32_t k = start; k < FWorkCount; ++k) {
      Prefetch(k + kPrefetchAhead);
      TArticle* s = FWork[static_cast<size_t>(k)];
      // Another group ends the search without a look at the strings.
      if (groups && groups[k] != groups[i]) break;
      if (!SamePartGroup(r, s)) break;
      if (s->FPart == r->FPart) continue;
      if (best && s->FPart != r->FPart + 1) break;
      if (s->PrevPart() == r) {
        best = s;
        bestAt = k;
        break;
      }
      const int64_t diff = std::llabs(static_cast<int64_t>(r->FPartSize) - s->FPartSize);
      if (diff < smallest && !s->PrevPart()) {
        best = s;
        bestAt = k;
        smallest = diff;
      }
    }
    if (!best) break;
    r->FNext = best;
    best->FPrev = r;
    r = best;
    start = bestAt + 1;
    if (r->NextPart() && !FollowKept(r, start)) break;
  }
}

void TPartCheck::KeepLinks(TArticle* a) {
  if (TArticle* n = a->NextPart(); n && !(n->FFlags & afMarked) && n->FPart > a->FPart) n->FPrev = a;
  // FPrev of a part is a part link only when it names an earlier part of the same file; the first
  // part of an incomplete file holds its set link there instead.
  TArticle* p = a->FPrev;
  if (p && a->FPart >= 2 && !(p->FFlags & afMarked) && p->IsMultiPart() && p->FPart < a->FPart && !p->FNext &&
      SamePartGroupValues(p, a))
    p->FNext = a;
}

void TPartCheck::Complete(TArticle* r) {
  TArticle* p = r;
  while (TArticle* q = p->PrevPart()) p = q;
  bool unread = false, complete = false;
  int64_t total = 0;
  if (p->FPart == 1) {
    complete = true;
    while (TArticle* n = p->NextPart()) {
      if (!(p->FFlags & afRead)) unread = true;
      total += p->FPartSize;
      if (n->FPart != p->FPart + 1) complete = false;
      p = n;
    }
  }
  if (complete && p->FPart == p->FParts) {
    // The last part counts too: one unread part makes the whole file unread.
    if (!(p->FFlags & afRead)) unread = true;
    total += p->FPartSize;
    if (p->FFlags & (afApproxSize | afExactSize)) total = p->FFileSize;
    for (TArticle* q = p; q; q = q->PrevPart()) {
      if (q->FPart > 0) {
        q->FFileSize = static_cast<int32_t>(total);
        if (q->FPart < q->FParts) q->FFlags |= afSecondaryPart;
      }
      q->FFlags |= afAllParts;
      if (unread) q->FFlags &= ~afRead;
    }
    return;
  }
  TArticle* q = r;
  while (TArticle* n = q->NextPart()) q = n;
  q->FFlags = (q->FFlags | afPartsMissing) & ~afMarked;
  TArticle* prev = q->PrevPart();
  int64_t estimate;
  if (q->FPart != q->FParts)
    estimate = static_cast<int64_t>(q->FParts) * q->FPartSize;
  else if (prev)
    estimate = static_cast<int64_t>(q->FParts - 1) * prev->FPartSize + q->FPartSize;
  else
    estimate = static_cast<int64_t>(q->FParts) * q->FPartSize;
  const auto size = static_cast<int32_t>(estimate);
  if (prev) q->FFileSize = size;
  for (TArticle* e = prev; e; e = e->PrevPart()) {
    e->FFileSize = size;
    e->FFlags = (e->FFlags | afPartsMissing | afSecondaryPart) & ~afMarked;
  }
}

void TPartCheck::CompleteAt(int32_t i) {
  TArticle* r = FWork[static_cast<size_t>(i)];
  if (!(r->FFlags & (afAllParts | afPartsMissing)) && r->FPart != 0) Complete(r);
}

void TPartCheck::LinkParts() {
  TArtFilter f;
  f.Show = afMultiPart;
  f.Hide = afAllParts | afExpired;
  FList->SelectArticles(FWork, kViewAll, {}, FWorkCount, f);
  if (FWorkCount < 2) return;
  TSynchronizer& lock = FList->ArtLock();
  {
    TReadLock read(lock);
    SortByPartChainOrder(FWork.data(), static_cast<size_t>(FWorkCount), FGroups);
  }
  // Each article is worked on under the article lock (write), a few at a time.
  TBatchedWrite write(lock);
  std::vector<TArticle*> marked;
  for (int32_t i = 0; i < FWorkCount; ++i) {
    Prefetch(i + kPrefetchAhead);
    write.Step();
    TArticle* a = FWork[static_cast<size_t>(i)];
    a->FFlags &= ~(afPartsMissing | afSecondaryPart);
    if (a->FFlags & afMarked) {
      marked.push_back(a);
    } else {
      a->FPrev = nullptr;
      a->FNext = nullptr;
    }
  }
  // A marked part kept its links, but its unmarked neighbours lost theirs: point them back at
  // it, so the kept chain reads the same from both ends and no other copy is chained in its place.
  for (TArticle* a : marked) {
    write.Step();
    KeepLinks(a);
  }
  if (!marked.empty() || !FCompleteByRuns) {
    for (int32_t i = 0; i < FWorkCount && !Terminated(); ++i) {
      Prefetch(i + kPrefetchAhead);
      write.Step();
      Chain(i);
    }
    for (int32_t i = 0; i < FWorkCount && !Terminated(); ++i) {
      Prefetch(i + kPrefetchAhead);
      write.Step();
      CompleteAt(i);
    }
    return;
  }
  // Without kept links every chain lies within one run of the sorted array (the parts of one
  // file group are neighbours in PartChainOrder, and chaining looks no further than the end of
  // the run), and completing a run reads and writes nothing outside it. So each run is
  // completed as soon as it is chained, while its articles are still in the cache: the same
  // steps on each run in the same order as two passes over the whole array.
  int32_t runStart = 0;
  for (int32_t i = 0; i < FWorkCount && !Terminated(); ++i) {
    Prefetch(i + kPrefetchAhead);
    // Chaining the first part of a file looks at all of them: they are fetched at once.
    if (i == runStart)
      for (int32_t k = i + 1; k < FWorkCount && k - i <= kPrefetchRun && FGroups[static_cast<size_t>(k)] == FGroups[static_cast<size_t>(i)]; ++k)
        Prefetch(k);
    write.Step();
    Chain(i, FGroups.data());
    const bool runEnds = i + 1 == FWorkCount || FGroups[static_cast<size_t>(i)] != FGroups[static_cast<size_t>(i + 1)];
    if (!runEnds) continue;
    for (int32_t k = runStart; k <= i && !Terminated(); ++k) {
      write.Step();
      CompleteAt(k);
    }
    runStart = i + 1;
  }
}

// ---------------------------------------------------------------- pass 2: file sets

namespace {
void StoreSetLink(TArticle* r, TArticle* link) {
  TArticle* first = r;
  if (r->IsMultiPart())
    while (TArticle* p = first->PrevPart()) first = p;
  first->FPrev = link;
}
}  // namespace

void TPartCheck::FindSetHead(int32_t at, int32_t from) {
  TArticle* r = FWork[static_cast<size_t>(at)];
  for (int32_t k = from; k >= 0; --k) {
    TArticle* s = FWork[static_cast<size_t>(k)];
    if (FGroups[static_cast<size_t>(k)] != FGroups[static_cast<size_t>(at)] || !SameFileSet(r, s)) return;
    if (s->FFlags & (afPartsMissing | afSecondaryPart)) continue;
    r->FFlags |= afSetMember;
    s->FFlags &= ~afSetMember;
    return;
  }
}

// Storing a set link walks from the visible row of a file back to its first part, one part
// after the other, each a fetch from memory. This walks the chains of the next few rows side
// by side, so that their fetches overlap, and leaves the parts in the cache for the real walks.
// It reads links only and stops after a bounded number of steps (links may be in any state).
void TPartCheck::WarmPartChains(int32_t from) const {
  const TArticle* at[kWarmBatch];
  int count = 0;
  for (int32_t k = from; k < FWorkCount && count < kWarmBatch; ++k) at[count++] = FWork[static_cast<size_t>(k)];
  for (int step = 0, left = count; step < 128 && left > 0; ++step) {
    left = 0;
    for (int j = 0; j < count; ++j) {
      const TArticle* a = at[j];
      if (!a) continue;
      a = a->IsMultiPart() && static_cast<int16_t>(a->FPart) >= 2 ? a->FPrev : nullptr;
      at[j] = a;
      if (a) {
        PrefetchArticle(a);
        // Keeps the compiler from dropping the walk, whose only effect is on the cache.
        __asm__ volatile("" : : "r"(a));
        ++left;
      }
    }
  }
}

void TPartCheck::LinkSets() {
  TArtFilter f;
  f.Hide = afExpired | afSecondaryPart;
  FList->SelectArticles(FWork, kViewAll, {}, FWorkCount, f);
  if (FWorkCount < 2) return;
  TSynchronizer& lock = FList->ArtLock();
  {
    TReadLock read(lock);
    SortByFileSetOrder(FWork.data(), static_cast<size_t>(FWorkCount), FGroups);
  }
  TBatchedWrite write(lock);
  TArticle* link = nullptr;
  for (int32_t k = 0; k + 1 < FWorkCount; ++k) {
    if (Terminated()) return;
    Prefetch(k + kPrefetchAhead);
    write.Step();
    if (k % kWarmBatch == 0) WarmPartChains(k);
    TArticle* r = FWork[static_cast<size_t>(k)];
    TArticle* n = FWork[static_cast<size_t>(k + 1)];
    StoreSetLink(r, link);
    // Another set follows without a look at the strings.
    if (FGroups[static_cast<size_t>(k)] == FGroups[static_cast<size_t>(k + 1)] && SameFileSet(r, n)) {
      r->FFlags |= afSetMember;
      if (!r->IsMultiPart() || r->FPart == r->FParts) link = r;
    } else {
      link = nullptr;
      r->FFlags &= ~afSetMember;
      if (k >= 1 && (r->FFlags & (afPartsMissing | afSecondaryPart))) FindSetHead(k, k - 1);
    }
  }
  write.Step();
  TArticle* r = FWork[static_cast<size_t>(FWorkCount - 1)];
  r->FFlags &= ~afSetMember;
  StoreSetLink(r, link);
  if (r->FFlags & (afPartsMissing | afSecondaryPart)) FindSetHead(FWorkCount - 1, FWorkCount - 2);
}

}  // namespace skerry
