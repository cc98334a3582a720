/*
 * Loads plug-ins as shared libraries and calls their C entry points. TPlugList::Get loads a
 * plug-in on first use and keeps it under its resolved path; Setup and FileDelete go through it.
 * Load fills the entry pointers and then calls StartUp, and Unload calls ShutDown before closing
 * the library. A library may lack some entries, so each pointer is tested before it is called.
 */
#include "plugins/Plugin.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "foundation/UiBridge.h"

namespace skerry {

TPlugList* gPlugList = nullptr;

// The local static is created on first use, so the lock is ready even during static
// initialisation.
std::mutex& PluginLock() {
  static std::mutex lock;
  return lock;
}

namespace {

// The file a path names (absolute, links resolved), or the path itself when
// it names nothing.
std::string CanonicalPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  return path;
}

// Null when the library does not export the name.
template <class F>
F Lookup(void* handle, const char* name) {
  return reinterpret_cast<F>(::dlsym(handle, name));
}

}  // namespace

TPlugin::~TPlugin() { Unload(); }

void TPlugin::ClearEntries() {
  Setup = nullptr;
  Open = nullptr;
  Close = nullptr;
  Item = nullptr;
  FileDelete = nullptr;
  FeedArticle = nullptr;
  StartUp = nullptr;
  ShutDown = nullptr;
}

void TPlugin::Unload() {
  if (!handle_) return;
  // ShutDown must run while the library is still mapped. The pointers are cleared afterwards
  // because they would lead into unmapped code.
  if (ShutDown) ShutDown();
  ::dlclose(handle_);
  handle_ = nullptr;
  ClearEntries();
}

bool TPlugin::Load(const std::string& path) {
  Unload();
  ClearEntries();
  loadError_.clear();
  // An absolute path, so that the loader never searches its library
  // directories for a plug-in named without one.
  path_ = CanonicalPath(path);
  // CanonicalPath returns its input when nothing is found, so a relative path here names no
  // existing file.
  if (path_.empty() || path_[0] != '/') {
    loadError_ = "not found";
    return false;
  }
  // RTLD_NOW makes an unresolved symbol fail here instead of in a later call. RTLD_LOCAL keeps the
  // plug-ins' equal names, such as "Setup", apart.
  handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* e = ::dlerror();
    loadError_ = e ? e : "cannot be loaded";
    return false;
  }
  dir_ = path_.substr(0, path_.rfind('/') + 1);
  Setup = Lookup<SkerrySetupProc>(handle_, "Setup");
  Open = Lookup<SkerryOpenProc>(handle_, "Open");
  Close = Lookup<SkerryCloseProc>(handle_, "Close");
  Item = Lookup<SkerryItemProc>(handle_, "Item");
  FileDelete = Lookup<SkerryFileDeleteProc>(handle_, "FileDelete");
  FeedArticle = Lookup<SkerryFeedArticleProc>(handle_, "FeedArticle");
  StartUp = Lookup<SkerryStartUpProc>(handle_, "StartUp");
  ShutDown = Lookup<SkerryShutDownProc>(handle_, "ShutDown");
  if (StartUp) StartUp(dir_.c_str());
  return true;
}

TPlugList::~TPlugList() {
  // Destroying a plug-in unloads it, so the ShutDown calls run in list order.
  for (auto& [path, plugin] : list_) plugin.reset();
  list_.clear();
}

TPlugin* TPlugList::Get(const std::string& path) {
  // Different links to one file give the same key and so share one loaded plug-in.
  const std::string key = CanonicalPath(path);
  for (auto& [p, plugin] : list_)
    if (p == key) return plugin.get();
  auto plugin = std::make_unique<TPlugin>();
  // A failed load is not stored, so the next call tries again. The list owns the plug-in; callers
  // only borrow the pointer.
  if (!plugin->Load(key)) return nullptr;
  list_.emplace_back(key, std::move(plugin));
  return list_.back().second.get();
}

void TPlugList::Setup(const std::string& path, const std::string& groupName) {
  TPlugin* p = Get(path);
  if (!p) {
    Ui().dialogs->Error("Unable to load plugin " + path + "!");
    return;
  }
  const std::string group = groupName.empty() ? "???" : groupName;
  // A missing Setup entry and a result of 0 are both reported as failure.
  if (!p->Setup || p->Setup(group.c_str()) == 0) Ui().dialogs->Error("Unable to setup plugin " + path + "!");
}

void TPlugList::FileDelete(const std::vector<std::string>& plugins, const std::string& groupName,
                           const std::string& fileDir, const std::string& fileName) {
  // Plug-ins get the directory with a trailing '/'. Those that cannot be loaded or have no
  // FileDelete entry are passed over silently.
  std::string dir = fileDir;
  if (dir.empty() || dir.back() != '/') dir += '/';
  for (const auto& path : plugins)
    if (TPlugin* p = Get(path); p && p->FileDelete) p->FileDelete(groupName.c_str(), dir.c_str(), fileName.c_str());
}

}  // namespace skerry
