/*
 * Passes articles through the C entry points of plug-in libraries and merges the answers back. An
 * article makes the same round trip in a run and in a feed: Fill copies it under the read lock,
 * the entry point works on the copy with no article lock held, and WriteBack merges the result
 * under the write lock. TPluginRun::Start resolves the plug-ins before the worker thread exists,
 * and Execute then hands them to RunPlugins. There PluginLock() is held for one plug-in's whole
 * pass and taken before the article lock, an order that further locking here must keep.
 */
#include "plugins/PluginRun.h"

#include <mutex>

#include "articles/ArtList.h"
#include "articles/Article.h"
#include "filecheck/FileCheckHost.h"
#include "foundation/ErrorLog.h"
#include "foundation/StackTrace.h"
#include "foundation/Synchronizer.h"
#include "plugins/Plugin.h"

namespace skerry {

namespace {
constexpr size_t kStatusEvery = 128;

const char* OrNull(const std::string& s, bool present) { return present ? s.c_str() : nullptr; }
}  // namespace

void TPluginCall::Fill(const TArticle& a, const std::string& decodeDir) {
  // This local is gone when Fill returns, so its subject is moved into the call, and the other
  // texts are copied before the record's pointers are turned to the copies.
  TArticle::TPluginTexts texts;
  a.FillPluginRecord(decodeDir, record, texts);
  subject = std::move(texts.subject);
  fileName.assign(record.FileName ? record.FileName : "");
  author.assign(record.Author ? record.Author : "");
  volume.assign(record.ExistVolume ? record.ExistVolume : "");
  dir.assign(record.ExistDir ? record.ExistDir : "");
  name.assign(record.ExistName ? record.ExistName : "");
  record.Subject = subject.c_str();
  record.FileName = fileName.c_str();
  record.Author = author.c_str();
  // The old pointer is tested before it is overwritten: a null stays null ("no copy found"), while
  // "" stays an empty string, which the plug-in reads differently.
  record.ExistVolume = OrNull(volume, record.ExistVolume != nullptr);
  record.ExistDir = OrNull(dir, record.ExistDir != nullptr);
  record.ExistName = OrNull(name, record.ExistName != nullptr);
  filledFlags = record.Flags;
}

void TPluginCall::WriteBack(TArticle& a, int k, uint8_t subjectMark, uint8_t nameMark) const {
  // With 0x5 filled in and 0x1 returned, only bit 0x4 changed. If the article holds 0x7 by now, it
  // ends as 0x3: 0x4 is cleared, and the 0x2 set during the call survives.
  const uint32_t changed = record.Flags ^ filledFlags;
  a.FFlags = (a.FFlags & ~changed) | (record.Flags & changed);
  // Positions 0 to 7 own a mark bit; a plug-in further down the list runs without marks.
  if (k < 0 || k > 7) return;
  // Position 2 gives bit 0x04. A zero mark clears that bit, so a mark from an earlier run does not
  // linger, and the other plug-ins' bits stay as they are.
  const auto bit = static_cast<uint8_t>(1u << k);
  a.FSubjMarks = subjectMark ? (a.FSubjMarks | bit) : (a.FSubjMarks & ~bit);
  a.FNameMarks = nameMark ? (a.FNameMarks | bit) : (a.FNameMarks & ~bit);
}

void RunPlugins(TCheckHost& list, const std::string& groupName, const std::string& decodeDir,
                const TGroupPlugins& plugins, const std::atomic<bool>& terminated) {
  if (plugins.empty()) return;
  std::vector<TArticle*> work = list.SelectWork(kSelectAllViews, 0, afExpired);
  if (work.empty()) return;
  const size_t count = work.size();
  // Tells the handlers whether a status text is showing that they must clear.
  bool running = false;
  try {
    for (size_t k = 0; k < plugins.size() && !terminated.load(); ++k) {
      TPlugin* p = plugins[k].second;
      if (!p) continue;
      const std::string& path = plugins[k].first;
      std::lock_guard<std::mutex> pluginLock(PluginLock());
      running = true;
      const std::string head = "Running plugin \"" + path + "\"";
      list.SetStatus(head + "...");
      if (p->Open) p->Open(groupName.c_str(), p->Directory().c_str(), decodeDir.c_str());
      TPluginCall call;
      // A stop request ends only this loop; Close is still called, so a plug-in that was opened
      // gets its matching end.
      for (size_t i = 0; i < count && !terminated.load(std::memory_order_relaxed); ++i) {
        // Count is not zero here, since an empty selection returned earlier. With 1000 articles, i
        // = 256 shows 25%.
        if (i % kStatusEvery == 0) list.SetStatus(head + " (" + std::to_string(i * 100 / count) + "% done)...");
        if (!p->Item) continue;
        {
          TReadLock lock(list.ArtLock());
          call.Fill(*work[i], decodeDir);
        }
        uint8_t subjectMark = 0, nameMark = 0;
        p->Item(&call.record, &subjectMark, &nameMark);
        TWriteLock lock(list.ArtLock());
        call.WriteBack(*work[i], static_cast<int>(k), subjectMark, nameMark);
      }
      list.SetStatus(head + " (100% done)...");
      if (p->Close) p->Close(groupName.c_str());
      running = false;
      list.SetStatus("");
    }
  } catch (const std::exception& e) {
    if (running) list.SetStatus("");
    LogError(std::string("Exception ") + e.what() + " in PluginRun!\r\n" + StackTraceText());
    return;
  } catch (...) {
    if (running) list.SetStatus("");
    LogError("Exception in PluginRun!");
    return;
  }
  // Reached after a stop request too, because articles handled before it may already have changed.
  list.NotifyChanged(false, false);
}

void FeedArticles(TSynchronizer& articleLock, const std::vector<TArticle*>& articles, TPlugin* plugin, int k,
                  const std::string& decodeDir, uint8_t shiftState) {
  // Unlike in a run, a plug-in without a mark bit is not called at all. PluginLock() is not taken,
  // so a feed can overlap a run.
  if (!plugin || !plugin->FeedArticle || k < 0 || k > 7) return;
  TPluginCall call;
  for (TArticle* a : articles) {
    {
      TReadLock lock(articleLock);
      call.Fill(*a, decodeDir);
    }
    uint8_t subjectMark = 0, nameMark = 0;
    plugin->FeedArticle(&call.record, &subjectMark, &nameMark, shiftState);
    TWriteLock lock(articleLock);
    call.WriteBack(*a, k, subjectMark, nameMark);
  }
}

// ---------------------------------------------------------------- the stage

TPluginRun::TPluginRun(TArtList* list, TGroupPlugins plugins) : TWorkerThread(list), FPlugins(std::move(plugins)) {
  // Name and directory are copied here, so Execute does not have to read the group from the worker
  // thread.
  if (const TGroup* g = list->Group()) {
    FGroupName = g->Name;
    FDecodeDir = g->DecodeDirectory();
  }
}

TPluginRun* TPluginRun::Start(TArtList* list) {
  const TGroup* g = list->Group();
  if (!g) return nullptr;
  const std::vector<std::string> paths = g->Plugins;
  if (paths.empty()) return nullptr;
  TGroupPlugins plugins;
  // A plug-in that fails to load keeps its place as null. If the second of three fails, the third
  // still owns bit 2.
  for (const auto& path : paths) plugins.emplace_back(path, gPlugList ? gPlugList->Get(path) : nullptr);
  auto* t = new TPluginRun(list, std::move(plugins));
  // The static Start hides the inherited one, so the base class must be named.
  t->TWorkerThread::Start();
  return t;
}

void TPluginRun::Execute() { RunPlugins(*FList, FGroupName, FDecodeDir, FPlugins, StopRequest()); }

int TPluginRun::NextStage() const { return kNextNone; }

}  // namespace skerry
