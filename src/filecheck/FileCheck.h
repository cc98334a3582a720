#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "filecheck/FileList.h"

namespace skerry {

class TArticle;
class TCheckHost;

// The result operations of the article module that the file check reports
// its findings through; the callers hold the article lock (write).
struct TExistOps {
  void (*applyExistMatch)(TArticle& a, std::string_view volume, std::string_view dir, int32_t tolerance,
                          int32_t size, std::string_view name) = nullptr;
  bool (*applyWantMatch)(TArticle& a, std::string_view volume, std::string_view dir, bool autoMark,
                         int32_t size) = nullptr;
  void (*applyKillMatch)(TArticle& a, int32_t size) = nullptr;
  void (*applyCsvSubdir)(TArticle& a, std::string_view subdir, int32_t size) = nullptr;
  bool (*numberedNameMatch)(const TArticle& a, std::string_view name) = nullptr;
};
// The operations in use; installed by the article module.
TExistOps& ExistOps();

// Lets one file check run at a time in the whole program.
std::mutex& FileCheckLock();

// True when a directory taken from a CSV list can serve as a download
// subdirectory: it begins with a delimiter and has no "." or ".." part, so
// it never leads out of the group's decode directory.
bool SafeCsvSubdir(std::string_view dir);

// The existence check of the articles of one list against the group's
// directories, removable drive database and CSV lists, with the group's
// kill and want lists. The settings are copied when it is made.
class TFileCheckRun {
 public:
  TFileCheckRun(TCheckHost& list, TCheckPlaces places);
  // Runs the whole check, the end step included. Exceptions are logged as
  // "Exception <message> in FileCheck!" (also the status text); the run then
  // ends normally. True when a want list marked an article for download.
  bool Run(const std::atomic<bool>& terminated);

 private:
  enum class TKind { Exist, Want, Kill, Subdir };
  void Execute();
  void ScanDir(const std::string& dir, bool subdirs);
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

}  // namespace skerry
