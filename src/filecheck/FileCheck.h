#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "articles/ArtListWorker.h"
#include "filecheck/FileList.h"

namespace skerry {

class TArticle;
class TCheckHost;

// Lets one file check run at a time in the whole program.
std::mutex& FileCheckLock();

// The existence check of the articles of one list against the group's
// directories, removable drive database and CSV lists, with the group's
// kill and want lists. The settings are copied when it is made.
class TFileCheckRun {
 public:
  TFileCheckRun(TCheckHost& list, TCheckPlaces places);
  // Runs the whole check, the end step included: when a want list marked an
  // article for download the marked counters are recounted and the
  // dispatcher is run. Exceptions are logged as "Exception <message> in
  // FileCheck!" (also the status text); the run then ends normally. True when
  // a want list marked an article.
  bool Run(const std::atomic<bool>& terminated);

 private:
  enum class TKind { Exist, Want, Kill, Subdir };
  void Execute();
  // Scans a directory (with a trailing '/') and, when asked, its subdirectories.
  void ScanDir(const std::string& dir, bool subdirs);
  void ScanDir(const std::string& dir, bool subdirs, TVisitedDirs& visited);
  void ScanDatabase(const std::string& path);
  void ReadList(const std::string& path, TKind kind);
  // The range of the names array with this name.
  std::pair<size_t, size_t> NameRange(std::string_view name) const;
  void Match(std::string_view name, int32_t size, std::string_view volume, std::string_view dir);
  void SizePass(std::string_view name, int32_t size, std::string_view volume, std::string_view dir);

  TCheckHost& list_;
  TCheckPlaces places_;
  int32_t tolerance_;
  std::vector<TArticle*> names_, sizes_;
  bool marked_ = false;
  const std::atomic<bool>* terminated_ = nullptr;
};

// The file check stage of an article list's worker chain; the kill/want
// check follows it.
class TFileCheck : public TWorkerThread {
 public:
  // Copies the group's settings and starts the check (main thread).
  static TFileCheck* Start(TArtList* list);

 protected:
  TFileCheck(TArtList* list, TCheckPlaces places);
  void Execute() override;
  int NextStage() const override;

 private:
  TFileCheckRun FRun;
};

}  // namespace skerry
