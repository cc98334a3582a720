#pragma once

#include <string>
#include <string_view>

namespace skerry {

// Appends one entry to gProgramDir + "errlog.log": date and time, " (",
// VersionText(), "): ", the text, a line break. Entries from concurrent
// threads never interleave. Never fails towards the caller.
void LogError(std::string_view text);

// The text of an entry as LogError writes it, without the final line break.
std::string FormatLogEntry(std::string_view text);

// Full path of the error log.
std::string ErrorLogPath();

}  // namespace skerry
