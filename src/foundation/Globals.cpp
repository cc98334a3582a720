/*
 * Defines the process-wide settings, which start empty, null or off.
 */
#include "foundation/Globals.h"

namespace skerry {

std::string gProgramDir;
TSKRIniFile* gTIni = nullptr;
bool gDebug = false;
bool gThreadDebug = false;
uint8_t gGlobalFlags = 0;

}  // namespace skerry
