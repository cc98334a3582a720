#include "filters/KillCheck.h"

#include <string>

#include "articles/ArtList.h"
#include "articles/Article.h"
#include "filecheck/FileCheckHost.h"
#include "filters/Killer.h"

namespace skerry {

namespace {

constexpr int kBitMarked = 2;
constexpr int kBitWanted = 10;
constexpr int kBitKilled = 11;
constexpr uint32_t kStatusEvery = 512;

// The file name, else the author, else the subject: the first that matches wins.
bool Matches(const TKiller& killer, bool want, const TArticle& a, const std::string& subject) {
  const std::string_view name = a.DisplayName();
  if (!name.empty() && killer.Matcher(want, kKillFileName).Match(name)) return true;
  if (!a.FFrom.empty() && killer.Matcher(want, kKillFrom).Match(a.FFrom.view())) return true;
  return killer.Matcher(want, kKillSubject).Match(subject);
}

}  // namespace

void ClearKillWant(TArticle& a) {
  if (!(a.FFlags & afByFileCheck)) a.FFlags &= ~(afKilled | afWanted);
}

void KillWantArticle(const TKiller& killer, TArticle& a) {
  // Rendering a subject costs more than the rest of the test: only for subject patterns.
  const bool subjects =
      killer.Matcher(false, kKillSubject).Count() > 0 || killer.Matcher(true, kKillSubject).Count() > 0;
  const std::string subject = subjects ? a.GetSubject() : std::string();
  if (Matches(killer, false, a, subject)) {
    a.SetFlagAllParts(kBitKilled);
    a.ClearFlagAllParts(kBitMarked);
  }
  if (!(a.FFlags & afDownloaded) && a.ExistState() < 5 && Matches(killer, true, a, subject))
    a.SetFlagAllParts(kBitWanted);
}

void RunKillCheck(TCheckHost& list, TKiller& killer, const std::atomic<bool>& terminated) {
  list.SetStatus("Parsing KillFile and WantFile...");
  {
    TReadLock killerLock(killer.Lock());
    std::vector<TArticle*> work = list.SelectWork(kSelectAllViews, 0, afExpired);
    if (work.empty()) {
      list.SetStatus("");
      return;
    }
    const size_t count = work.size();
    auto stopped = [&] { return terminated.load(std::memory_order_relaxed); };
    // The flags are cleared before any article is tested: a match sets them
    // on every part of a file, and a later part must not clear them again.
    for (size_t i = 0; i < count && !stopped(); ++i) {
      TWriteLock lock(list.ArtLock());
      ClearKillWant(*work[i]);
    }
    for (size_t i = 0; i < count && !stopped(); ++i) {
      if (i % kStatusEvery == 0)
        list.SetStatus("Killing articles (" + std::to_string(i * 100 / count) + "% done)...");
      TWriteLock lock(list.ArtLock());
      KillWantArticle(killer, *work[i]);
    }
  }
  // Also after a stop: the windows show the flags changed so far, and the status text goes.
  list.NotifyChanged(false, false);
}

TKillCheck* TKillCheck::Start(TArtList* list) {
  auto* t = new TKillCheck(list);
  t->TWorkerThread::Start();
  return t;
}

void TKillCheck::Execute() {
  if (gKiller) RunKillCheck(*FList, *gKiller, StopRequest());
}

int TKillCheck::NextStage() const { return kNextAfterKillWant; }

}  // namespace skerry
