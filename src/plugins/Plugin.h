#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/sdk/skerry_plugin.h"

namespace skerry {

// One loaded plug-in library and its entry points (each null when the
// library does not export it).
class TPlugin {
 public:
  TPlugin() = default;
  ~TPlugin();  // "ShutDown", then unloads
  TPlugin(const TPlugin&) = delete;
  TPlugin& operator=(const TPlugin&) = delete;

  // Loads the library (shutting down and unloading one loaded before), looks
  // up the entry points and calls "StartUp" with the library's directory.
  // False when the library cannot be loaded.
  bool Load(const std::string& path);
  void Unload();

  const std::string& Path() const { return path_; }
  // The library's directory with a trailing '/'.
  const std::string& Directory() const { return dir_; }
  // The loader's text of the last failed Load.
  const std::string& LoadError() const { return loadError_; }

  SkerrySetupProc Setup = nullptr;
  SkerryOpenProc Open = nullptr;
  SkerryCloseProc Close = nullptr;
  SkerryItemProc Item = nullptr;
  SkerryFileDeleteProc FileDelete = nullptr;
  SkerryFeedArticleProc FeedArticle = nullptr;
  SkerryStartUpProc StartUp = nullptr;
  SkerryShutDownProc ShutDown = nullptr;

 private:
  void ClearEntries();
  void* handle_ = nullptr;
  std::string path_, dir_, loadError_;
};

// The loaded plug-ins by path: each library is loaded once, on first use, and
// stays loaded until the list is freed. Used from the main thread.
class TPlugList {
 public:
  TPlugList() = default;
  ~TPlugList();  // every plug-in shuts down and is unloaded
  TPlugList(const TPlugList&) = delete;
  TPlugList& operator=(const TPlugList&) = delete;

  // The plug-in loaded for this path, loading it when needed; null when it
  // cannot be loaded. Paths are taken by the file they name, so two spellings
  // of one file share one plug-in.
  TPlugin* Get(const std::string& path);
  // "Setup..." of the configuration window; an empty group name stands for
  // "no group selected" and is passed as "???". Problems are shown as
  // "Unable to load plugin <path>!" and "Unable to setup plugin <path>!".
  void Setup(const std::string& path, const std::string& groupName);
  // Calls "FileDelete" of each of the group's plug-ins after the user deleted a file.
  void FileDelete(const std::vector<std::string>& plugins, const std::string& groupName, const std::string& fileDir,
                  const std::string& fileName);

  size_t Count() const { return list_.size(); }

 private:
  std::vector<std::pair<std::string, std::unique_ptr<TPlugin>>> list_;
};

// Lets one plug-in at a time process an article list, across all runs.
std::mutex& PluginLock();

// Created by the entry sequence, freed by the teardown.
extern TPlugList* gPlugList;

}  // namespace skerry
