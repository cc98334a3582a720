#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

namespace skerry {

class TArticle;
class TSynchronizer;

// What the background stages that follow the part check (file check,
// kill/want check, plug-in run) need of their article list. The article
// list implements it; tests use small lists of their own.
class TCheckHost {
 public:
  virtual ~TCheckHost() = default;
  // The activity text of the list's windows; empty clears it.
  virtual void SetStatus(std::string_view text) = 0;
  virtual TSynchronizer& ArticleLock() = 0;
  // The articles matching the filter, as the list's selection operation
  // gives them (view 4 takes only the last chained part of a file).
  virtual std::vector<TArticle*> SelectArticles(int view, uint32_t show, uint32_t hide) = 0;
  // The list-changed notification (not forced); it also clears the status text.
  virtual void NotifyChanged() = 0;
  // A want list marked articles: recount the marked articles and run the dispatcher.
  virtual void MarkedByCheck() = 0;
};

// View and filter bits of the selections of the stages.
inline constexpr int kSelectAllViews = 0;
inline constexpr int kSelectLastParts = 4;
inline constexpr uint32_t kHideNoFileName = 0x1000;  // bit 12 of Hide: "Hide articles with no filename"

}  // namespace skerry
