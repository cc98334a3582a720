#include "ui/group/MarkLogic.h"

#include <unordered_set>

#include "articles/ArtList.h"
#include "articles/Article.h"
#include "foundation/UiBridge.h"

namespace skerry {

namespace {

// A chain never holds more parts than a part total can count; the walks stop there
// whatever the links say.
constexpr int kMaxChain = 65536;

TArticle* FirstPartOf(TArticle* a) {
  for (int n = 0; n < kMaxChain; ++n) {
    TArticle* p = a->PrevPart();
    if (!p) break;
    a = p;
  }
  return a;
}

}  // namespace

std::string MissingPartsQuestion(int part, int total) {
  return "Warning! Article thread is missing parts! (The last available part is " + std::to_string(part) + "/" +
         std::to_string(total) + "!) Do you still wish to mark this thread (the resulting file will probably be corrupt)?";
}

std::string DiskSpaceWarning(const std::string& drive, int64_t markedKB, int64_t freeKB) {
  return "Warning! You will run low on disk space on drive " + drive + "! You have marked " +
         std::to_string(markedKB / 1024) + " MB worth of data for download, current free disk space is " +
         std::to_string(freeKB / 1024) + " MB.";
}

TThreadChoice ChooseThreadCase(TArticle* article, bool mark) {
  TThreadChoice c;
  c.start = article;
  if (!article->IsMultiPart() || article->FPart == 0) return c;
  if (!article->PrevPart() && !article->NextPart()) {
    c.kind = mark ? TThreadCase::Lonely : TThreadCase::Single;
    return c;
  }
  TArticle* first = FirstPartOf(article);
  c.start = first;
  if (first->FPart >= 2) {
    c.kind = mark ? TThreadCase::FirstMissing : TThreadCase::Whole;
    return c;
  }
  if (!mark) {
    c.kind = TThreadCase::Whole;
    return c;
  }
  TArticle* last = first;
  for (int n = 0; n < kMaxChain; ++n) {
    TArticle* next = last->NextPart();
    if (!next) break;
    last = next;
  }
  if (last->FPart == last->FParts) {
    c.kind = TThreadCase::Whole;
  } else {
    c.kind = TThreadCase::Incomplete;
    c.lastPart = last->FPart;
    c.lastTotal = last->FParts;
  }
  return c;
}

bool ApplyThreadCase(TArticle* start, bool whole, bool mark) {
  bool changed = false;
  int n = 0;
  for (TArticle* p = start; p && n < kMaxChain; ++n) {
    TArticle* next = whole ? p->NextPart() : nullptr;
    const bool marked = (p->FFlags & afMarked) != 0;
    if (mark && !marked) {
      p->FFlags |= afMarked;
      if (next) next->FPrev = p;
      changed = true;
    } else if (!mark && marked) {
      p->FFlags &= ~afMarked;
      changed = true;
    }
    p = next;
  }
  return changed;
}

TThreadWalk::TThreadWalk(TArtList& list, bool mark) : list_(list), mark_(mark) {}

TThreadWalk::~TThreadWalk() { Unlock(); }

void TThreadWalk::Lock() {
  if (locked_) return;
  list_.ArtLock().BeginWrite();
  locked_ = true;
}

void TThreadWalk::Unlock() {
  if (!locked_) return;
  locked_ = false;
  list_.ArtLock().EndWrite();
}

bool TThreadWalk::IsMarked(const TArticle* article) {
  Lock();
  return (article->FFlags & afMarked) != 0;
}

void TThreadWalk::Single(TArticle* article, bool viewRequested) {
  Lock();
  if (article->FFlags & afMarked) return;
  article->FFlags |= afMarked;
  if (viewRequested)
    article->FFlags |= afViewRequested;
  else
    article->FFlags &= ~afViewRequested;
  ++changed_;
  list_.SetCountsDirty();
}

bool TThreadWalk::Row(TArticle* article) {
  if (!list_.Ready()) {
    Unlock();
    Ui().dialogs->Information(kPartCheckRunning);
    return false;
  }
  Lock();
  const TThreadChoice c = ChooseThreadCase(article, mark_);
  bool whole = false;
  switch (c.kind) {
    case TThreadCase::Single: break;
    case TThreadCase::Whole: whole = true; break;
    case TThreadCase::Lonely: {
      Unlock();
      const TAnswer a = Ui().dialogs->ConfirmYesNoCancel(kLonelyPartQuestion);
      if (a == TAnswer::Cancel) return false;
      if (a != TAnswer::Yes) return true;
      Lock();
      break;
    }
    case TThreadCase::FirstMissing:
      Unlock();
      return Ui().dialogs->WarnOkCancel(kFirstPartMissing);
    case TThreadCase::Incomplete: {
      Unlock();
      const TAnswer a = Ui().dialogs->ConfirmYesNoCancel(MissingPartsQuestion(c.lastPart, c.lastTotal));
      if (a == TAnswer::Cancel) return false;
      if (a != TAnswer::Yes) return true;
      Lock();
      whole = true;
      break;
    }
  }
  // Under the write lock again after a question: the walk starts at the part found
  // before it and tests each part's flags as they are now.
  if (ApplyThreadCase(c.start, whole, mark_)) ++changed_;
  list_.SetCountsDirty();
  return true;
}

bool MarkRows(TArtList& list, const std::vector<TArticle*>& rows, bool threadMode, bool viewRequested) {
  TThreadWalk walk(list, true);
  for (TArticle* a : rows) {
    if (walk.IsMarked(a)) continue;
    if (!threadMode)
      walk.Single(a, viewRequested);
    else if (!walk.Row(a))
      return false;
  }
  return true;
}

bool UnmarkRows(TArtList& list, const std::vector<TArticle*>& rows) {
  TThreadWalk walk(list, false);
  // A thread is unmarked whole from any of its parts: the other selected parts of a
  // thread already walked have nothing left to do (unmarking asks nothing, so the lock
  // is held from the first row to the last).
  std::unordered_set<const TArticle*> walked;
  for (TArticle* a : rows) {
    if (walked.count(a)) continue;
    if (!walk.Row(a)) return false;
    if (a->IsMultiPart() && (a->PrevPart() || a->NextPart())) {
      int n = 0;
      for (TArticle* p = FirstPartOf(a); p && n < kMaxChain; p = p->NextPart(), ++n) walked.insert(p);
    }
  }
  return true;
}

bool AnyMultiPart(TArtList& list, const std::vector<TArticle*>& rows) {
  TReadLock art(list.ArtLock());
  for (const TArticle* a : rows)
    if (a->IsMultiPart()) return true;
  return false;
}

bool AnyMarked(TArtList& list, const std::vector<TArticle*>& rows) {
  TReadLock art(list.ArtLock());
  for (const TArticle* a : rows)
    if (a->FFlags & afMarked) return true;
  return false;
}

bool AnyMarkedOrDownloaded(TArtList& list, const std::vector<TArticle*>& rows) {
  TReadLock art(list.ArtLock());
  for (const TArticle* a : rows)
    if (a->FFlags & (afMarked | afDownloaded)) return true;
  return false;
}

bool SetPriority(TArtList& list, const std::vector<TArticle*>& rows, uint8_t level) {
  bool marked = false;
  std::unordered_set<const TArticle*> walked;
  TWriteLock art(list.ArtLock());
  for (TArticle* a : rows) {
    if (a->FFlags & afMarked) marked = true;
    if (!a->IsMultiPart()) {
      a->FPriority = level;
      continue;
    }
    TArticle* first = FirstPartOf(a);
    if (!walked.insert(first).second) continue;
    int n = 0;
    for (TArticle* p = first; p && n < kMaxChain; p = p->NextPart(), ++n) p->FPriority = level;
  }
  return marked;
}

void SetRead(TArtList& list, const std::vector<TArticle*>& rows, bool read, bool singleRow) {
  {
    TWriteLock art(list.ArtLock());
    for (TArticle* a : rows) {
      int n = 0;
      for (TArticle* p = a; p && n < kMaxChain; ++n) {
        if (read)
          p->FFlags |= afRead;
        else
          p->FFlags &= ~afRead;
        p = singleRow && p->IsMultiPart() ? p->PrevPart() : nullptr;
      }
    }
  }
  list.SetUnreadDirty();
}

}  // namespace skerry
