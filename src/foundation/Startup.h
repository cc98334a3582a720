#pragma once

#include <string>
#include <string_view>

namespace skerry {

// The program directory: $SKERRY_HOME when set, else the executable's
// directory when it is a portable installation (IsPortableInstall), else
// $XDG_DATA_HOME/skerry/. Always ends in '/'.
std::string DetermineProgramDir();
// A portable installation: a writable directory that holds "SKR.ini" or a
// file named "portable" already.
bool IsPortableInstall(const std::string& dir);

// Module initialisation: the program directory (created when missing) and the
// settings file in it. ModuleInitAt uses the given directory instead.
void ModuleInit();
void ModuleInitAt(const std::string& programDir);
// Finalisation: frees gTIni (without flushing it) and clears gProgramDir.
void ModuleFinal();

// True when arg is "-name" or "/name", compared without regard to case.
bool IsSwitch(std::string_view arg, std::string_view name);
// Sets gDebug and gThreadDebug from the switches "debug" and "tdbg".
void EvaluateSwitches(int argc, const char* const* argv);

// The core part of the entry sequence: reads gGlobalFlags and creates the
// global objects in their order, reporting progress through the splash status.
void CreateGlobalObjects();
// The core part of the teardown, in reverse order; ends by writing
// gGlobalFlags and flushing the settings file.
void FreeGlobalObjects();

}  // namespace skerry
