#include "foundation/Startup.h"

#include <cstdlib>

#include "articles/ArtListLinks.h"
#include "articles/ArtListList.h"
#include "filters/Killer.h"
#include "filters/PatternLists.h"
#include "foundation/Globals.h"
#include "foundation/IniFile.h"
#include "foundation/UiBridge.h"
#include "foundation/Utils.h"
#include "groups/Group.h"
#include "groups/GroupList.h"
#include "nntp/Hooks.h"
#include "nntp/Server.h"
#include "platform/Files.h"
#include "plugins/Plugin.h"

namespace skerry {

static std::string WithSlash(std::string d) {
  if (d.empty() || d.back() != '/') d += '/';
  return d;
}

bool IsPortableInstall(const std::string& dir) {
  if (dir.empty() || !DirectoryIsWritable(dir)) return false;
  const std::string d = WithSlash(dir);
  return FileExists(d + "SKR.ini") || FileExists(d + "portable");
}

std::string DetermineProgramDir() {
  if (const char* home = std::getenv("SKERRY_HOME"); home && *home) return WithSlash(home);
  // A writable bin/ (such as ~/.local/bin after "cmake --install --prefix ~/.local") is no
  // place for settings and caches: only a directory set up as a portable install is.
  if (const std::string exe = ExecutableDir(); IsPortableInstall(exe)) return WithSlash(exe);
  return WithSlash(XdgDataHome() + "/skerry");
}

void ModuleInitAt(const std::string& programDir) {
  gProgramDir = WithSlash(programDir);
  MakeDirectories(gProgramDir, 0700);
  // There is no older settings layout to import on this platform.
  delete gTIni;
  gTIni = new TSKRIniFile(gProgramDir + "SKR.ini");
}

void ModuleInit() { ModuleInitAt(DetermineProgramDir()); }

void ModuleFinal() {
  delete gTIni;
  gTIni = nullptr;
  gProgramDir.clear();
}

bool IsSwitch(std::string_view arg, std::string_view name) {
  if (arg.size() != name.size() + 1 || (arg[0] != '-' && arg[0] != '/')) return false;
  return TextCompare(arg.substr(1), name) == 0;
}

void EvaluateSwitches(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (IsSwitch(argv[i], "debug")) gDebug = true;
    if (IsSwitch(argv[i], "tdbg")) gThreadDebug = true;
  }
}

void CreateGlobalObjects() {
  gGlobalFlags = 0;
  if (gTIni->ValueExists("SKR", "Flags")) gTIni->ReadBinary("SKR", "Flags", 1, &gGlobalFlags);
  gServerList = new TServerList();
  Ui().shell->SetSplashStatus("Loading newsgroups...");
  // Loading matches the file's host names against the servers.
  gGroupList = new TGroupList();
  gGroupList->Load();
  gGroupListProvider = gGroupList;
  gServerRemovedHook = [](int index) {
    if (gGroupList) gGroupList->RemoveServer(index);
  };
  // Article lists ask the newsgroup list which servers carry their group.
  gArtListLinks.ServerSet = [](const std::string& group) { return gGroupList ? gGroupList->ServerSet(group) : 0u; };
  gArtListLinks.ClearServer = [](int server, const std::string& group) {
    if (gGroupList) gGroupList->ClearServer(server, group);
  };
  gSubList = new TSubList();
  gArtListList = new TArtListList();
  gPlugList = new TPlugList();
  gKiller = new TKiller();
  // The index-file and executable-type patterns.
  gIdxMatcher = new TIdxMatcher;
  gIdxMatcher->Load(*gTIni);
  gExeMatcher = new TExeMatcher;
  gExeMatcher->Load(*gTIni);
}

void FreeGlobalObjects() {
  // The background stages of the open lists use the kill filter, the plug-ins and
  // the pattern lists: they end before any of these is freed.
  if (gArtListList) gArtListList->StopWorkers();
  if (gExeMatcher) gExeMatcher->Save(*gTIni);
  delete gExeMatcher;
  gExeMatcher = nullptr;
  if (gIdxMatcher) gIdxMatcher->Save(*gTIni);
  delete gIdxMatcher;
  gIdxMatcher = nullptr;
  delete gKiller;  // saves the changed kill and want lists
  gKiller = nullptr;
  delete gPlugList;  // every plug-in shuts down and is unloaded
  gPlugList = nullptr;
  // Connection threads may still be in a hook of the registry: it is cleared
  // here and freed once the connections have ended below.
  TArtListList* registry = gArtListList;
  __atomic_store_n(&gArtListList, nullptr, __ATOMIC_RELEASE);
  delete gSubList;  // saves every subscribed group, then the DEFAULT group
  gSubList = nullptr;
  // The file needs the servers' host names and dates, so it is written before
  // they go. The object itself stays until the connections have ended: one of
  // them may still be handing it a list answer.
  if (gGroupList) gGroupList->Save();
  delete gServerList;  // saves every server, stops and awaits its connections
  gServerList = nullptr;
  delete registry;
  gGroupListProvider = nullptr;
  gServerRemovedHook = nullptr;
  gArtListLinks.ServerSet = nullptr;
  gArtListLinks.ClearServer = nullptr;
  delete gGroupList;
  gGroupList = nullptr;
  gTIni->WriteBinary("SKR", "Flags", 1, &gGlobalFlags);
  gTIni->UpdateFile();
}

}  // namespace skerry
