#include "ui/group/MarkLogic.h"

#include <unordered_set>

#include "articles/ArtList.h"
#include "articles/Article.h"
#include "articles/Dispatch.h"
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
  list_.SetCountsDirty();
}

bool TThreadWalk::Row(TArticle* article) {
  if (!list_.Ready()) {
    Unlock();
    Ui().dialogs->Information(kPartCheckRunning);
    return false;
  }
  Lock();
  TThreadCase c = MarkThreadCase(article, mark_);
  TArticle* start = article;
  std::string question;
  switch (c) {
    case TThreadCase::Single:
    case TThreadCase::Whole:
      break;
    case TThreadCase::Lonely:
      question = kLonelyPartQuestion;
      c = TThreadCase::Single;  // on Yes
      break;
    case TThreadCase::FirstMissing:
      Unlock();
      return Ui().dialogs->WarnOkCancel(kFirstPartMissing);
    case TThreadCase::Incomplete: {
      start = FirstPartOf(article);
      const TArticle* last = start;
      for (int n = 0; n < kMaxChain; ++n) {
        const TArticle* next = last->NextPart();
        if (!next) break;
        last = next;
      }
      question = MissingPartsQuestion(last->FPart, last->FParts);
      c = TThreadCase::Whole;  // on Yes
      break;
    }
  }
  if (!question.empty()) {
    // Yes goes on, No leaves this row alone, Cancel stops the command.
    Unlock();
    const TAnswer a = Ui().dialogs->ConfirmYesNoCancel(question);
    if (a == TAnswer::Cancel) return false;
    if (a != TAnswer::Yes) return true;
    // A part check that started while the question was open (new headers arrived) is
    // relinking the parts now: marking them under it would be undone by its reset.
    if (!list_.Ready()) {
      Ui().dialogs->Information(kPartCheckRunning);
      return false;
    }
    Lock();
  }
  // Under the write lock again after a question: the walk starts at the part found
  // before it and tests each part's flags as they are now.
  ApplyMarkThread(list_, start, c, mark_);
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
