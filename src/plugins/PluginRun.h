#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "articles/ArtListWorker.h"
#include "plugins/sdk/skerry_plugin.h"

namespace skerry {

class TArticle;
class TCheckHost;
class TPlugin;
class TSynchronizer;

// A group's plug-ins in the order of its list: (path, plug-in or null when
// it could not be loaded). Position k (0..7) owns bit k of the article's
// marks; plug-ins further down the list run too, without marks of their own.
using TGroupPlugins = std::vector<std::pair<std::string, TPlugin*>>;

// Copies of an article's texts for a plug-in call, so that the record stays
// valid while the article lock is released during the call.
struct TPluginCall {
  SkerryArticleRecord record{};
  uint32_t filledFlags = 0;
  std::string subject, fileName, author, volume, dir, name;

  // Fills the record from the article; the caller holds the article lock (read).
  void Fill(const TArticle& article, const std::string& decodeDir);
  // Writes the flags and marks back; the caller holds the article lock (write).
  // Flag bits the plug-in changed take its value; bits it left alone keep
  // what the article holds now (it may have changed during the call).
  void WriteBack(TArticle& article, int k, uint8_t subjectMark, uint8_t nameMark) const;
};

// The plug-in run over a list: every article that is not "Expired" and has
// a subject is handed to each loaded plug-in in turn ("Open", "Item" for
// each article, "Close"), one plug-in at a time program-wide, with the status
// texts "Running plugin "<path>"..." and its per-cent steps every 128
// articles; ends with the list-changed notification. An exception is logged
// and ends the run without it (the plug-in lock released, the status cleared).
void RunPlugins(TCheckHost& list, const std::string& groupName, const std::string& decodeDir,
                const TGroupPlugins& plugins, const std::atomic<bool>& terminated);

// "FeedArticle" of the k-th plug-in for the articles of a group window's
// selection (main thread); nothing when it is not loaded or has no entry.
void FeedArticles(TSynchronizer& articleLock, const std::vector<TArticle*>& articles, TPlugin* plugin, int k,
                  const std::string& decodeDir, uint8_t shiftState);

// The plug-in stage of an article list's worker chain, the last one. Also
// started by the group window's "Run P&lugins" command.
class TPluginRun : public TWorkerThread {
 public:
  // Loads the group's plug-ins (main thread, through gPlugList) and starts the
  // run; none when the group has no plug-ins.
  static TPluginRun* Start(TArtList* list);

 protected:
  TPluginRun(TArtList* list, TGroupPlugins plugins);
  void Execute() override;
  int NextStage() const override;

 private:
  const TGroupPlugins FPlugins;
  std::string FGroupName, FDecodeDir;
};

}  // namespace skerry
