#pragma once

#include <atomic>

#include "articles/ArtListWorker.h"

namespace skerry {

class TArticle;
class TCheckHost;
class TKiller;

// Clears the filter's own "Killed" and "Wanted" flags (not those a
// file-check list set). The caller holds the article lock (write).
void ClearKillWant(TArticle& article);
// The kill/want test of one article: kills on the file name, the author or
// the subject (all parts, unmarking them), and wants an article not yet
// downloaded and without a known file of the same name and size. The
// caller holds the killer's lock (read) and the article lock (write).
void KillWantArticle(const TKiller& killer, TArticle& article);

// The whole check over a list: status "Parsing KillFile and WantFile...",
// then "Killing articles (<n>% done)..." every 512 articles, under the
// killer's read lock, a few articles at a time under the article lock; ends
// with the list-changed notification. Stops early when `terminated` is set.
void RunKillCheck(TCheckHost& list, TKiller& killer, const std::atomic<bool>& terminated);

// The kill/want stage of an article list's worker chain, run with the
// program's filter (gKiller); the plug-in run follows it when the group has
// plug-ins. Also started on its own after kill or want criteria were added.
class TKillCheck : public TWorkerThread {
 public:
  static TKillCheck* Start(TArtList* list);

 protected:
  using TWorkerThread::TWorkerThread;
  void Execute() override;
  int NextStage() const override;
};

}  // namespace skerry
