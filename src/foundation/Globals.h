#pragma once

#include <cstdint>
#include <string>

namespace skerry {

class TSKRIniFile;

// Directory of every data file of the program, always ending in '/'.
extern std::string gProgramDir;
// The settings file "SKR.ini" in gProgramDir.
extern TSKRIniFile* gTIni;
// Switch "debug": extra diagnostic lines in the error log.
extern bool gDebug;
// Switch "tdbg": lock tracing of every TSynchronizer created afterwards.
extern bool gThreadDebug;

// gGlobalFlags bits.
inline constexpr uint8_t kGfStrictMultipartSize = 0x01;
inline constexpr uint8_t kGfNoConfirmations = 0x02;
extern uint8_t gGlobalFlags;

// Servers are numbered 0..30: a server set is a 32-bit word whose bit 31 has another use.
inline constexpr int kMaxServers = 31;

}  // namespace skerry
