#pragma once

// Opening a local file the way the windows' Execute commands do: pictures in
// the internal image viewer when the group uses it, other files with the
// desktop's default application, but only types the user allowed
// ("Executable file types" of the configuration, gExeMatcher).

#include <string>
#include <string_view>

namespace skerry {

// Whether Execute shows the file in the image viewer: the group's "Use
// internal JPG viewer" is on and the viewer reads files of this name (JPEG
// and every picture format Qt reads; never a partial download).
bool UseInternalViewer(bool internalViewerFlag, std::string_view path);

// The extension of a path in lower case, with its dot ("" without one).
std::string LowerExtension(std::string_view path);

// Asks the desktop to open the file (working directory gProgramDir) when the
// allowed types accept it. Refused: "File type <ext> is not in the list of
// allowed extensions! (See Configuration/General settings)". Failed: a beep
// with `beepOnFailure`, else "Error executing "<path>" !". True when opened.
bool OpenWithDesktop(const std::string& path, bool beepOnFailure = false);

// Deletes a local file the user chose to delete; a read-only one is made
// writable first. True when the file is gone (also when it was gone already).
bool DeleteLocalFile(const std::string& path);

}  // namespace skerry
