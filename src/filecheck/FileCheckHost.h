#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skerry {

class TArticle;
class TSynchronizer;

// What the background stages that follow the part check (file check,
// kill/want check, plug-in run) use of their article list. `TArtList`
// implements it; the stage tests use small lists of their own.
class TCheckHost {
 public:
  // The activity text of the list's windows; empty clears it.
  virtual void SetStatus(std::string text) = 0;
  virtual TSynchronizer& ArtLock() = 0;
  // The articles matching the filter, as the list's selection operation
  // gives them (view 4 takes only the last chained part of a file).
  virtual std::vector<TArticle*> SelectWork(int view, uint32_t show, uint32_t hide) = 0;
  // The list-changed notification; it also clears the status text.
  virtual void NotifyChanged(bool newHeaders, bool toTop) = 0;
  // The marked counters must be recomputed.
  virtual void SetCountsDirty() = 0;

 protected:
  ~TCheckHost() = default;
};

// View and filter bits of the selections of the stages.
inline constexpr int kSelectAllViews = 0;
inline constexpr int kSelectLastParts = 4;
inline constexpr uint32_t kHideNoFileName = 0x1000;  // bit 12 of Hide: "Hide articles with no filename"

}  // namespace skerry
