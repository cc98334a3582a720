#pragma once

// The part check: links the parts of each multi-part file and the members of
// each posted file set of one article list, and sets completeness, sizes and
// the row-hiding flags. First stage of the list's worker chain.

#include <cstdint>
#include <vector>

#include "articles/ArtListWorker.h"

namespace skerry {

class TArticle;

class TPartCheck : public TWorkerThread {
 public:
  // Starts a part check of `list`; with `continuePipeline` the later stages follow it.
  static TPartCheck* Start(TArtList* list, bool continuePipeline);

  // The two passes on the calling thread (the thread body; tests call it directly).
  void Run() { Execute(); }

 protected:
  TPartCheck(TArtList* list, bool continuePipeline) : TWorkerThread(list), FContinue(continuePipeline) {}
  void Execute() override;
  int NextStage() const override;
  void Starting() override;

 private:
  friend class TPartCheckTestAccess;
  void LinkParts();
  void LinkSets();
  void KeepLinks(TArticle* a);
  bool FollowKept(TArticle*& r, int32_t& start) const;
  // Chains from the article at i; `groups`, when given, numbers the part groups of the work
  // array (no kept links: every chain from i stays in the group of i).
  void Chain(int32_t i, const uint32_t* groups = nullptr);
  void Complete(TArticle* r);
  void CompleteAt(int32_t i);
  // The head of the set of the article at `at`, looked for from `from` down.
  void FindSetHead(int32_t at, int32_t from);
  // The passes walk the work array in sort order, which jumps around in memory: the article
  // kPrefetchAhead places further on is fetched while the current one is worked on.
  static constexpr int32_t kPrefetchAhead = 16;
  // At the start of a file the parts of it are fetched, up to this many.
  static constexpr int32_t kPrefetchRun = 128;
  void Prefetch(int32_t i) const;
  static constexpr int kWarmBatch = 16;
  void WarmPartChains(int32_t from) const;

  // Completes each run of parts right after chaining it where that gives the result of the
  // two whole passes (no marked parts); tests turn it off to compare the two.
  bool FCompleteByRuns = true;
  std::vector<TArticle*> FWork;
  std::vector<uint32_t> FGroups;  // per work entry: its part group or file set (SortBy...Order)
  int32_t FWorkCount = 0;
  const bool FContinue;
  bool FStarted = false;  // counted in the list's running part checks (Start)
};

}  // namespace skerry
