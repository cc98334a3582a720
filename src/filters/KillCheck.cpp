#include "filters/KillCheck.h"

#include <string>

#include "articles/ArtList.h"
#include "articles/Article.h"
#include "filecheck/FileCheckHost.h"
#include "filters/Killer.h"
#include "filters/Matcher.h"

namespace skerry {

namespace {

constexpr int kBitMarked = 2;
constexpr int kBitWanted = 10;
constexpr int kBitKilled = 11;
constexpr uint32_t kStatusEvery = 512;
// How far ahead the passes ask for articles (the work array is in Message-ID order,
// the articles lie scattered in memory).
constexpr size_t kPrefetchAhead = 12;

bool HasPatterns(const TMatcher& m) { return m.Count() > 0; }

// The file name, else the author, else the subject: the first that matches wins. A
// list without patterns matches nothing, so its field is not even looked at.
bool Matches(const TKiller& killer, bool want, const TArticle& a, const std::string& subject) {
  if (const TMatcher& names = killer.Matcher(want, kKillFileName); HasPatterns(names)) {
    const std::string_view name = a.DisplayName();
    if (!name.empty() && names.Match(name)) return true;
  }
  if (const TMatcher& authors = killer.Matcher(want, kKillFrom); HasPatterns(authors))
    if (!a.FFrom.empty() && authors.Match(a.FFrom.view())) return true;
  const TMatcher& subjects = killer.Matcher(want, kKillSubject);
  return HasPatterns(subjects) && subjects.Match(subject);
}

}  // namespace

void ClearKillWant(TArticle& a) {
  if (!(a.FFlags & afByFileCheck)) a.FFlags &= ~(afKilled | afWanted);
}

void KillWantArticle(const TKiller& killer, TArticle& a) {
  // Rendering a subject costs more than the rest of the test: only for subject patterns.
  const bool subjects = HasPatterns(killer.Matcher(false, kKillSubject)) || HasPatterns(killer.Matcher(true, kKillSubject));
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
    bool patterns = false;
    for (const bool want : {false, true})
      for (const TKillField field : {kKillSubject, kKillFileName, kKillFrom})
        patterns = patterns || HasPatterns(killer.Matcher(want, field));
    auto status = [&](size_t i) {
      list.SetStatus("Killing articles (" + std::to_string(i * 100 / count) + "% done)...");
    };
    // Runs step on every article under the article lock (write).
    auto pass = [&](bool showProgress, auto step) {
      TBatchedWrite write(list.ArtLock());
      for (size_t i = 0; i < count && !stopped(); ++i) {
        if (showProgress && i % kStatusEvery == 0) {
          write.Release();
          status(i);
        }
        if (i + kPrefetchAhead < count) PrefetchArticle(work[i + kPrefetchAhead]);
        write.Step();
        step(*work[i]);
      }
    };
    if (!patterns) {
      // Without patterns nothing matches: clearing the flags is all there is to do.
      pass(true, [](TArticle& a) { ClearKillWant(a); });
    } else {
      // The flags are cleared before any article is tested: a match sets them
      // on every part of a file, and a later part must not clear them again.
      pass(false, [](TArticle& a) { ClearKillWant(a); });
      pass(true, [&](TArticle& a) { KillWantArticle(killer, a); });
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
